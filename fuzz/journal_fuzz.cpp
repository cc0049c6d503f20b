// The journal's reader on arbitrary bytes: it reads whole lines only, never
// past the first it cannot take, and what it reads is what its writer
// would have written for the same entries; read from the end, as a run
// reads it, it finds the same last entry.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "journal/journal.h"
#include "journal/journal_file.h"

namespace {

// A private folder for the journal file the reading from the end works on.
const std::string& FuzzFolder() {
  // Never destroyed, so that it is still there when the folder is removed
  // at exit.
  static const std::string* folder = [] {
    char name[] = "quevis-journal-fuzz.XXXXXX";
    const char* made = mkdtemp(name);
    quevis::Require(made != nullptr, "a folder to work in");
    std::atexit([] { std::filesystem::remove_all(FuzzFolder()); });
    return new std::string(made);
  }();
  return *folder;
}

// The bytes as a journal file, read from its end as a run reads it: the
// entry found is the last one the bytes from its begin line read as, and
// where every byte reads whole from the start it is the last entry read so.
void CheckReadFromTheEnd(std::string_view bytes,
                         const quevis::JournalRead& read) {
  using quevis::Require;
  const std::string users = FuzzFolder() + "/USERS";
  {
    std::ofstream out(users + ".quevis-journal",
                      std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const quevis::JournalScan scan =
      quevis::ScanJournalFile(users, quevis::JournalItems::kLastHeaders);
  Require(scan.size == bytes.size(), "the whole file seen");
  Require(scan.read.entries.size() <= 1, "one entry at most");
  if (scan.read.entries.empty()) {
    Require(bytes.find("begin ") == std::string_view::npos ||
                read.entries.empty() || read.whole_bytes < bytes.size(),
            "an entry found where the bytes read whole");
    return;
  }
  const quevis::JournalEntry& last = scan.read.entries.back();
  const quevis::JournalRead alone =
      quevis::ParseJournal(bytes.substr(last.offset));
  Require(!alone.entries.empty() &&
              alone.entries.back().number == last.number &&
              last.offset + alone.whole_bytes == scan.read.whole_bytes,
          "the entry from the end reads so alone");
  if (read.whole_bytes == bytes.size() && !read.entries.empty()) {
    Require(read.entries.back().offset == last.offset &&
                read.entries.back().number == last.number &&
                read.entries.back().complete == last.complete,
            "the same last entry from either end");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quevis::Require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quevis::JournalRead read = quevis::ParseJournal(bytes);
  CheckReadFromTheEnd(bytes, read);
  Require(read.whole_bytes <= bytes.size(), "whole bytes within the input");
  Require(read.whole_bytes == 0 || bytes[read.whole_bytes - 1] == '\n',
          "the whole part ends with a line");
  std::string again;
  int64_t last = 0;
  for (const quevis::JournalEntry& entry : read.entries) {
    Require(entry.number > last, "entries numbered upwards");
    last = entry.number;
    Require(entry.offset < read.whole_bytes, "each entry in the whole part");
    again += quevis::EntryText(entry);
  }
  // Written again, the entries read back the same.
  const quevis::JournalRead reread = quevis::ParseJournal(again);
  Require(reread.whole_bytes == again.size(), "the writer's text is whole");
  Require(reread.entries.size() == read.entries.size(), "as many entries");
  // A total of more digits than the writer gives (only a hand-made line
  // holds one) is written to fifteen, so entries compare by their text.
  for (size_t i = 0; i < read.entries.size(); ++i) {
    Require(quevis::EntryText(read.entries[i]) ==
                quevis::EntryText(reread.entries[i]),
            "every field read back");
  }
  // Nothing past the whole part changes what was read.
  const quevis::JournalRead prefix =
      quevis::ParseJournal(bytes.substr(0, read.whole_bytes));
  Require(prefix.entries == read.entries, "the whole part reads alone");
  // A run's read stops where it does and holds the last entry's header,
  // and the last entry's lines read again line by line are the ones it
  // holds.
  const quevis::JournalRead run_read =
      quevis::ParseJournal(bytes, quevis::JournalItems::kLastHeaders);
  Require(run_read.whole_bytes == read.whole_bytes, "a run reads as far");
  Require(run_read.entries.empty() == read.entries.empty(),
          "an entry for a run");
  if (!read.entries.empty()) {
    const quevis::JournalEntry& last = read.entries.back();
    Require(run_read.entries.back().number == last.number &&
                run_read.entries.back().offset == last.offset &&
                run_read.entries.back().complete == last.complete,
            "the last entry's header for a run");
    std::vector<quevis::JournalMove> moves;
    std::vector<quevis::JournalLeftAlone> left_alone;
    const std::string_view entry =
        bytes.substr(last.offset, read.whole_bytes - last.offset);
    for (size_t at = 0, end; (end = entry.find('\n', at)) != entry.npos;
         at = end + 1) {
      if (auto move =
              quevis::MoveOfLine(entry.substr(at, end - at), last.number)) {
        moves.push_back(*move);
      }
      if (auto left = quevis::LeftAloneOfLine(entry.substr(at, end - at),
                                              last.number)) {
        left_alone.push_back(*left);
      }
    }
    Require(moves == last.moves, "the last entry's moves read again");
    Require(left_alone == last.left_alone,
            "the last entry's records left alone read again");
  }
  return 0;
}
