# Sources and tests of src/config.
list(APPEND QUEVIS_SOURCES
  src/config/config_file.cpp
  src/config/config_reader.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/config/config_file_test.cpp
  src/config/config_reader_test.cpp
)
