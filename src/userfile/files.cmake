# Sources and tests of src/userfile.
list(APPEND QUEVIS_SOURCES
  src/userfile/transfer_total.cpp
  src/userfile/user_file.cpp
  src/userfile/user_record.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/userfile/transfer_total_test.cpp
  src/userfile/user_file_test.cpp
  src/userfile/user_record_test.cpp
)
