// The journal's reader on arbitrary bytes: it reads whole lines only, never
// past the first it cannot take, and what it reads is what its writer
// would have written for the same entries.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "journal/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quevis::Require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const quevis::JournalRead read = quevis::ParseJournal(bytes);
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
    std::vector<std::string> fields;
    const std::string_view entry =
        bytes.substr(last.offset, read.whole_bytes - last.offset);
    for (size_t at = 0, end; (end = entry.find('\n', at)) != entry.npos;
         at = end + 1) {
      if (auto move = quevis::MoveOfLine(entry.substr(at, end - at),
                                         last.number, fields)) {
        moves.push_back(*move);
      }
      if (auto left = quevis::LeftAloneOfLine(entry.substr(at, end - at),
                                              last.number, fields)) {
        left_alone.push_back(*left);
      }
    }
    Require(moves == last.moves, "the last entry's moves read again");
    Require(left_alone == last.left_alone,
            "the last entry's records left alone read again");
  }
  return 0;
}
