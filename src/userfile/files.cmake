# Sources and tests of src/userfile.
list(APPEND QUEVIS_SOURCES
)
list(APPEND QUEVIS_TEST_SOURCES
)
