# src/journal: the journal's lines written and read back (journal), its
# file on disk (journal_file) and the questions an undo asks of its entries
# (journal_entries). It includes a level change and the rules' reading of
# the totals (adjust) and the settings (config).
# May include: adjust config files text
list(APPEND QUEVIS_SOURCES
  src/journal/journal.cpp
  src/journal/journal_entries.cpp
  src/journal/journal_file.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/journal/journal_entries_test.cpp
  src/journal/journal_test.cpp
)
