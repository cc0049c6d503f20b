# Sources and tests of src/journal.
list(APPEND QUEVIS_SOURCES
  src/journal/journal.cpp
  src/journal/journal_entries.cpp
  src/journal/journal_file.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/journal/journal_entries_test.cpp
  src/journal/journal_test.cpp
)
