# Sources and tests of src/adjust.
list(APPEND QUEVIS_SOURCES
)
list(APPEND QUEVIS_TEST_SOURCES
)
