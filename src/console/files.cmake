# Sources and tests of src/console.

# The cell model, code page 437 and the diff renderer.
list(APPEND QUEVIS_SOURCES
  src/console/cp437.cpp
  src/console/render.cpp
  src/console/screen.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/cp437_test.cpp
  src/console/render_test.cpp
  src/console/screen_cells_test.cpp
)

# The error vocabulary and the file-system layer.
list(APPEND QUEVIS_SOURCES
  src/console/errors.cpp
  src/console/posix_io.cpp
  src/console/replacement_file.cpp
  src/console/safe_path.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/errors_test.cpp
  src/console/posix_io_test.cpp
  src/console/replacement_file_test.cpp
  src/console/safe_path_test.cpp
)

# The conversions the configuration relies on.
list(APPEND QUEVIS_SOURCES
  src/console/conversions.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/conversions_test.cpp
)

# Number texts and justification.
list(APPEND QUEVIS_SOURCES
  src/console/number_text.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/number_text_test.cpp
)

# The terminal, plain output and signals.
list(APPEND QUEVIS_SOURCES
  src/console/console.cpp
  src/console/signals.cpp
  src/console/terminal_posix.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/console/console_test.cpp
  src/console/terminal_posix_test.cpp
)
