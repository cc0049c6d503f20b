# Integration tests: the real binary under a pseudo-terminal and end to end.

# The pseudo-terminal harness and the terminal's own tests.
list(APPEND QUEVIS_TEST_SOURCES
)

# Whole runs of the binary without a terminal.
list(APPEND QUEVIS_TEST_SOURCES
  tests/run_binary.cpp
  tests/run_test.cpp
)

# The screen as a terminal shows it, through the harness.
list(APPEND QUEVIS_TEST_SOURCES
)

# The command line, installing and packaging.
list(APPEND QUEVIS_TEST_SOURCES
  tests/example_configuration_test.cpp
)
