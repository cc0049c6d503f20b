// Running the real quevis binary without a terminal, as a nightly job
// would: standard input from /dev/null, output and error captured.
#ifndef QUEVIS_TESTS_RUN_BINARY_H_
#define QUEVIS_TESTS_RUN_BINARY_H_

#include <map>
#include <string>
#include <vector>

namespace quevis::testing {

struct BinaryResult {
  int exit_status = -1;  // the exit status, or -1 when killed by a signal
  int signal = 0;        // the terminating signal, or 0
  std::string out;
  std::string err;
};

// Runs argv[0] with argv in folder. The environment is the test's own with
// TERM removed, then `environment` applied (an empty value unsets).
BinaryResult RunBinary(const std::vector<std::string>& argv,
                       const std::string& folder,
                       const std::map<std::string, std::string>& environment = {});

// The quevis under test.
std::string QuevisBinary();

// A fresh, empty folder under the test temporary folder, removed by the
// caller (or left for inspection when a test fails).
std::string MakeTemporaryFolder(const std::string& stem);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace quevis::testing

#endif  // QUEVIS_TESTS_RUN_BINARY_H_
