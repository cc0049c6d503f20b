// make_demo_users DIR [COUNT] [SEED]: writes DIR/USERS with COUNT made-up
// users (3000 unless given) and a DIR/QUEVIS.CFG to run quevis on them.
// --help (-h) prints the usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "text/errors.h"
#include "tools/user_file_builder.h"

namespace {

bool ParseNumber(const char* text, unsigned long long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *text != '-' && *end == '\0' && errno == 0;
}

}  // namespace

constexpr char kUsage[] =
    "usage: make_demo_users DIR [COUNT] [SEED]\n"
    "Writes DIR/USERS with COUNT made-up users (3000 unless given; SEED picks\n"
    "them, 1 unless given) and a DIR/QUEVIS.CFG to run quevis on them. DIR is\n"
    "made when it does not exist.\n";

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // No option is taken, so a word that looks like one is never a folder.
  bool looks_like_option = argc > 1 && argv[1][0] == '-';
  if (argc < 2 || argc > 4 || looks_like_option) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  unsigned long long count = 3000;
  unsigned long long seed = 1;
  if ((argc > 2 && !ParseNumber(argv[2], count)) ||
      (argc > 3 && !ParseNumber(argv[3], seed))) {
    std::fprintf(stderr, "%s: COUNT and SEED are whole numbers\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  try {
    std::filesystem::create_directories(folder);
    quevis::WriteDemoFolder(folder, count, seed);
  } catch (const quevis::RunTimeError& error) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], error.location().c_str(),
                 error.detail().c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  std::printf("%s/USERS: %llu users; %s/QUEVIS.CFG written\n", folder.c_str(),
              count, folder.c_str());
  return 0;
}
