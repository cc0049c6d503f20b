/*
 * Starts a program for a test by turning the environment map into a list of changes for
 * safety::RunProgram and repacking its result; the file helpers set up and read back whole files.
 */
#include "tests/run_binary.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/safety_support.h"

namespace quevis::testing {

BinaryResult RunBinary(const std::vector<std::string>& argv,
                       const std::string& folder,
                       const std::map<std::string, std::string>& environment) {
  std::vector<std::string> changes = {"TERM"};
  for (const auto& [name, value] : environment) {
    // A bare name stands for removal, as with TERM above: {"A", "1"} becomes "A=1", {"A", ""}
    // becomes "A".
    changes.push_back(value.empty() ? name : name + "=" + value);
  }
  safety::RunResult run = safety::RunProgram(argv, folder, changes);
  BinaryResult result;
  if (run.exited) result.exit_status = run.exit_code;
  result.signal = run.signal;
  result.out = std::move(run.out);
  result.err = std::move(run.err);
  return result;
}

std::string QuevisBinary() { return QUEVIS_BINARY; }

std::string MakeTemporaryFolder(const std::string& stem) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/quevis-" + stem + "-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern holds the created folder's name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  // An empty file sets failbit on bytes here, yet str() still returns "".
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  // Truncation keeps no tail of a longer old file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace quevis::testing
