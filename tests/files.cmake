# Integration tests: the real binary under a pseudo-terminal and end to end.
list(APPEND QUEVIS_TEST_SOURCES
)
