# src/journal: the journal's lines written and read back (journal), its
# file on disk (journal_file) and the questions an undo asks of its entries
# (journal_entries). It includes src/adjust (a level change and the rules'
# reading of the totals), src/config (the settings), src/files and
# src/text.
list(APPEND QUEVIS_SOURCES
  src/journal/journal.cpp
  src/journal/journal_entries.cpp
  src/journal/journal_file.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/journal/journal_entries_test.cpp
  src/journal/journal_test.cpp
)
