# Sources and tests of src/driver.
list(APPEND QUEVIS_SOURCES
  src/driver/error_box.cpp
  src/driver/history.cpp
  src/driver/night.cpp
  src/driver/pass.cpp
  src/driver/run.cpp
  src/driver/run_as.cpp
  src/driver/run_journal.cpp
  src/driver/setup_check.cpp
  src/driver/undo.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/driver/pass_test.cpp
  src/driver/run_as_test.cpp
  src/driver/setup_check_test.cpp
)
list(APPEND QUEVIS_SOURCES src/driver/command_line.cpp)
list(APPEND QUEVIS_TEST_SOURCES src/driver/command_line_test.cpp)
