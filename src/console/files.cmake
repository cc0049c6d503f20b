# Sources and tests of src/console.
list(APPEND QUEVIS_SOURCES
  src/console/posix_io.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/posix_io_test.cpp
)
