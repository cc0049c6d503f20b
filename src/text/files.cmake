# src/text: the small text helpers every layer above may use, and nothing
# else: the error vocabulary (the boxes, run-time errors, errno to the
# program's numbers, paths shown quoted), the conversions QUEVIS.CFG is read
# by, whole numbers in decimal, and code page 437 as glyphs (cp437). The
# leaf: it includes only the standard library, and touches no file system
# or account database.
# May include:
list(APPEND QUEVIS_SOURCES
  src/text/conversions.cpp
  src/text/cp437.cpp
  src/text/errors.cpp
  src/text/number_text.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/text/conversions_test.cpp
  src/text/cp437_test.cpp
  src/text/errors_test.cpp
  src/text/number_text_test.cpp
)
