# Integration tests: the real binary under a pseudo-terminal and end to end.

# The pseudo-terminal harness and the terminal's own tests. The probe is a
# small program that drives the real Console under the harness.
list(APPEND QUEVIS_TEST_SOURCES
  tests/pty_harness.cpp
  tests/pty_harness_test.cpp
  tests/console_terminal_test.cpp
)
add_executable(console_probe tests/console_probe.cpp)
target_link_libraries(console_probe PRIVATE quevis_core)
# quevis_tests is made after this file is read, so these wait until then.
cmake_language(DEFER CALL target_compile_definitions quevis_tests PRIVATE
  QUEVIS_CONSOLE_PROBE="$<TARGET_FILE:console_probe>")
cmake_language(DEFER CALL add_dependencies quevis_tests console_probe)

# Whole runs of the binary without a terminal.
list(APPEND QUEVIS_TEST_SOURCES
  tests/run_binary.cpp
  tests/run_test.cpp
  tests/undo_test.cpp
)

# The screen as a terminal shows it, through the harness.
list(APPEND QUEVIS_TEST_SOURCES
  tests/screen_test.cpp
)

# The command line, installing and packaging.
list(APPEND QUEVIS_TEST_SOURCES
  tests/example_configuration_test.cpp
)
