# src/present: what is shown and written: the status screen, the error
# boxes, the report lines and their fields, the bulletins and their files.
# It includes the tallies (adjust), the settings (config), the record
# (userfile) and the screen and the line sink (terminal).
# May include: adjust config userfile terminal files text
list(APPEND QUEVIS_SOURCES
  src/present/bulletin_files.cpp
  src/present/bulletins.cpp
  src/present/error_box.cpp
  src/present/night_lines.cpp
  src/present/pass_lines.cpp
  src/present/report.cpp
  src/present/report_fields.cpp
  src/present/status_screen.cpp
  src/present/summary.cpp
  src/present/undo_lines.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/present/bulletins_test.cpp
  src/present/error_box_test.cpp
  src/present/night_lines_test.cpp
  src/present/pass_lines_test.cpp
  src/present/report_fields_test.cpp
  src/present/report_test.cpp
  src/present/status_screen_test.cpp
  src/present/summary_test.cpp
  src/present/undo_lines_test.cpp
)
