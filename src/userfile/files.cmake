# src/userfile: the record layout and its fields (user_record), the
# transfer totals (transfer_total) and the user file: its lock, its record
# access and the backup (user_file).
# May include: files text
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
