// The folder rule of src/, checked over the sources of this clone.
//
// Each folder under src/ has a place in the build's folder order (the
// QUEVIS_FOLDERS of CMakeLists.txt, bottom up) and says, on one line of its
// files.cmake, "# May include: files text", the folders its sources may
// include: only folders before it, so that no folder includes one above
// it. A source may always include its own folder, and a test
// (NAME_test.cpp) also tests/ and tools/. text/, the leaf, includes nothing
// but the standard library, and not the standard library's file system
// either. The check reads every .h, .cpp and .c file on disk in each
// folder, listed in files.cmake or not, and names each file and line that
// breaks the rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/test_support.h"

namespace quevis {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "# May include:";
// The folder that includes only the standard library.
constexpr std::string_view kLeafFolder = "text";

std::vector<std::string> Words(std::string_view text) {
  std::istringstream stream{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// The headers of the C++20 standard library and of the C library it
// takes in, less those that reach the file system.
bool IsStandardHeader(const std::string& header) {
  static const std::vector<std::string> kHeaders = Words(
      "algorithm any array atomic barrier bit bitset cassert cctype "
      "cerrno cfenv cfloat charconv chrono cinttypes climits clocale "
      "cmath compare complex concepts condition_variable coroutine "
      "csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring "
      "ctime cuchar cwchar cwctype deque exception execution format "
      "forward_list functional future initializer_list iomanip ios iosfwd "
      "iostream istream iterator latch limits list locale map memory "
      "memory_resource mutex new numbers numeric optional ostream queue "
      "random ranges ratio regex scoped_allocator semaphore set "
      "shared_mutex source_location span sstream stack stdexcept "
      "stop_token streambuf string string_view syncstream system_error "
      "thread tuple type_traits typeindex typeinfo unordered_map "
      "unordered_set utility valarray variant vector version assert.h "
      "ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h "
      "setjmp.h signal.h stdarg.h stddef.h stdint.h stdio.h stdlib.h "
      "string.h time.h uchar.h wchar.h wctype.h");
  return std::find(kHeaders.begin(), kHeaders.end(), header) != kHeaders.end();
}

// An include directive's header and its form: '"' or '<'; none when the
// line is not one (a comment that quotes one is not).
struct Include {
  char form = 0;
  std::string header;
};

Include IncludeOn(std::string_view line) {
  const size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return {};
  std::string_view rest = line.substr(hash + 1);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (!rest.starts_with("include")) return {};
  rest.remove_prefix(7);
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  if (rest.empty() || (rest[0] != '"' && rest[0] != '<')) return {};
  const char close = rest[0] == '"' ? '"' : '>';
  const size_t end = rest.find(close, 1);
  if (end == std::string_view::npos) return {};
  return {rest[0], std::string(rest.substr(1, end - 1))};
}

std::vector<std::string> LinesOf(const std::string& path) {
  std::istringstream stream(test::ReadFileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// What a folder may include, as its files.cmake says, or why it says
// nothing the check can read.
struct FolderRule {
  std::vector<std::string> folders;
  std::vector<std::string> problems;
};

FolderRule ReadFolderRule(const fs::path& root, const std::string& folder,
                          const std::vector<std::string>& before) {
  FolderRule rule;
  const std::string list = "src/" + folder + "/files.cmake";
  if (!fs::exists(root / list)) {
    rule.problems.push_back(list + ": missing");
    return rule;
  }
  int markers = 0;
  const std::vector<std::string> lines = LinesOf(root / list);
  for (size_t index = 0; index < lines.size(); ++index) {
    if (!lines[index].starts_with(kMarker)) continue;
    ++markers;
    const std::string where = list + ":" + std::to_string(index + 1) + ": ";
    for (const std::string& named :
         Words(std::string_view(lines[index]).substr(kMarker.size()))) {
      if (std::find(before.begin(), before.end(), named) == before.end()) {
        rule.problems.push_back(where + "may include " + named +
                                ", which is not listed before " + folder);
      } else {
        rule.folders.push_back(named);
      }
    }
  }
  if (markers != 1) {
    rule.problems.push_back(list + ": " + std::to_string(markers) +
                            " lines \"" + std::string(kMarker) +
                            "\", where one says what the folder may include");
  }
  return rule;
}

// Every break of the folder rule in the tree at root, for the folders in
// order, bottom up, as "path:line: what"; none when the tree keeps it.
std::vector<std::string> FolderRuleProblems(
    const fs::path& root, const std::vector<std::string>& order) {
  std::vector<std::string> problems;
  for (const auto& entry : fs::directory_iterator(root / "src")) {
    const std::string name = entry.path().filename();
    if (entry.is_directory() &&
        std::find(order.begin(), order.end(), name) == order.end()) {
      problems.push_back("src/" + name + ": no place in the folder order");
    }
  }
  for (auto folder = order.begin(); folder != order.end(); ++folder) {
    const std::vector<std::string> before(order.begin(), folder);
    FolderRule rule = ReadFolderRule(root, *folder, before);
    problems.insert(problems.end(), rule.problems.begin(), rule.problems.end());
    rule.folders.push_back(*folder);
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(root / "src" / *folder)) {
      const std::string extension = entry.path().extension();
      if (extension == ".h" || extension == ".cpp" || extension == ".c") {
        sources.push_back(entry.path());
      }
    }
    std::sort(sources.begin(), sources.end());
    for (const fs::path& source : sources) {
      const std::string shown =
          "src/" + *folder + "/" + source.filename().string();
      const bool is_test = source.stem().string().ends_with("_test");
      std::vector<std::string> allowed = rule.folders;
      if (is_test) allowed.insert(allowed.end(), {"tests", "tools"});
      const std::vector<std::string> lines = LinesOf(source);
      for (size_t index = 0; index < lines.size(); ++index) {
        const Include include = IncludeOn(lines[index]);
        const std::string where =
            shown + ":" + std::to_string(index + 1) + ": includes ";
        const size_t slash = include.header.find('/');
        // A quoted name without a folder is a generated header of the
        // build, not one of src/'s folders.
        if (include.form == '"' && slash != std::string::npos &&
            std::find(allowed.begin(), allowed.end(),
                      include.header.substr(0, slash)) == allowed.end()) {
          problems.push_back(where + "\"" + include.header + "\", which src/" +
                             *folder + "/files.cmake does not allow");
        }
        if (include.form == '<' && *folder == kLeafFolder && !is_test &&
            !IsStandardHeader(include.header)) {
          problems.push_back(where + "<" + include.header + ">, but src/" +
                             std::string(kLeafFolder) +
                             " includes only the standard library");
        }
      }
    }
  }
  return problems;
}

std::string Listed(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += problem + "\n";
  return text;
}

// A tree of two folders, text below files, that keeps the rule, and each
// way of breaking it: the check names the file and line of each break and
// nothing else.
TEST(FolderRuleTest, NamesEachIncludeTheFolderMayNotMake) {
  const test::FolderImage kept = {
      {"src/text/files.cmake", "# src/text: the leaf.\n# May include:\n"},
      {"src/files/files.cmake", "# May include: text\nlist(APPEND X)\n"},
      {"src/text/a.h", "#include <string>\n#include <errno.h>\n"},
      {"src/text/a.cpp",
       "#include \"text/a.h\"\n// #include \"files/b.h\" in a comment\n"},
      {"src/text/a_test.cpp",
       "#include <gtest/gtest.h>\n#include <iconv.h>\n"
       "#include \"tests/test_support.h\"\n"},
      {"src/files/b.cpp",
       "#include \"files/b.h\"\n#include \"text/a.h\"\n#include <pwd.h>\n"
       "#include \"generated_version.h\"\n"},
      {"src/files/b_test.cpp", "#include \"tools/builder.h\"\n"},
      {"src/files/notes.txt", "#include \"driver/run.h\"\n"},
  };
  const struct {
    const char* what;
    test::FolderImage changed;
    std::vector<std::string> problems;
  } cases[] = {
      {"the rule kept", {}, {}},
      {"a folder below includes one above",
       {{"src/text/a.cpp", "\n\n  #  include \"files/b.h\" // why\n"}},
       {"src/text/a.cpp:3: includes \"files/b.h\", which "
        "src/text/files.cmake does not allow"}},
      {"a folder its files.cmake does not name",
       {{"src/files/c.h", "#pragma once\n#include \"driver/run.h\"\n"}},
       {"src/files/c.h:2: includes \"driver/run.h\", which "
        "src/files/files.cmake does not allow"}},
      {"a source that is no test includes the tests' helpers",
       {{"src/files/b.cpp", "#include \"tests/test_support.h\"\n"}},
       {"src/files/b.cpp:1: includes \"tests/test_support.h\", which "
        "src/files/files.cmake does not allow"}},
      {"the leaf includes a system header",
       {{"src/text/a.h", "#include <string>\n#include <pwd.h>\n"}},
       {"src/text/a.h:2: includes <pwd.h>, but src/text includes only the "
        "standard library"}},
      {"the leaf includes the standard library's file system",
       {{"src/text/a.cpp", "#include <filesystem>\n"}},
       {"src/text/a.cpp:1: includes <filesystem>, but src/text includes "
        "only the standard library"}},
      {"a files.cmake names a folder above it",
       {{"src/text/files.cmake", "# May include: files\n"}},
       {"src/text/files.cmake:1: may include files, which is not listed "
        "before text"}},
      {"a files.cmake that does not say",
       {{"src/files/files.cmake", "# It includes src/text.\n"}},
       {"src/files/files.cmake: 0 lines \"# May include:\", where one says "
        "what the folder may include",
        "src/files/b.cpp:2: includes \"text/a.h\", which "
        "src/files/files.cmake does not allow"}},
      {"a folder the order leaves out",
       {{"src/extra/x.cpp", "#include \"driver/run.h\"\n"}},
       {"src/extra: no place in the folder order"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder tree("quevis-folders");
    test::FolderImage files = kept;
    for (const auto& [name, bytes] : c.changed) files[name] = bytes;
    for (const auto& [name, bytes] : files) {
      fs::create_directories(fs::path(tree / name).parent_path());
    }
    test::PlaceFiles(tree.path(), files);
    EXPECT_EQ(Listed(FolderRuleProblems(tree.path(), {"text", "files"})),
              Listed(c.problems));
  }
}

// This clone's own sources keep the rule.
TEST(FolderRuleTest, TheSourcesKeepIt) {
  const std::vector<std::string> order = Words(QUEVIS_FOLDERS);
  ASSERT_FALSE(order.empty());
  ASSERT_EQ(order.front(), kLeafFolder);
  EXPECT_EQ(Listed(FolderRuleProblems(QUEVIS_SOURCE_DIR, order)), "");
}

}  // namespace
}  // namespace quevis
