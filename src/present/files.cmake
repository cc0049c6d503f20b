# Sources and tests of src/present.
list(APPEND QUEVIS_SOURCES
)
list(APPEND QUEVIS_TEST_SOURCES
)
