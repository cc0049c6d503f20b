# Sources and tests of src/config.
list(APPEND QUEVIS_SOURCES
)
list(APPEND QUEVIS_TEST_SOURCES
)
