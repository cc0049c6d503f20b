# src/files: the one thin layer over the file system and the account
# database: the system calls (posix_io), the accounts by id and name and
# the one way a message names one (accounts), a failed access said with
# what the file system shows of its path (io_errors), paths looked up by
# the link rule and files opened once (safe_path), the one way to replace a
# file whole (replacement_file), the one rule for the files a run writes
# (run_files), and text kept out of memory until a run's end (spill_file).
# May include: text
list(APPEND QUEVIS_SOURCES
  src/files/accounts.cpp
  src/files/io_errors.cpp
  src/files/posix_io.cpp
  src/files/replacement_file.cpp
  src/files/run_files.cpp
  src/files/safe_path.cpp
  src/files/spill_file.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/files/accounts_test.cpp
  src/files/io_errors_test.cpp
  src/files/posix_io_test.cpp
  src/files/replacement_file_test.cpp
  src/files/run_files_test.cpp
  src/files/safe_path_test.cpp
  src/files/spill_file_test.cpp
)
