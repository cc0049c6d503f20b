# src/terminal: the screen as a cell model (screen), the diff renderer
# (render), the terminal itself (terminal_posix), the console the run draws
# and prints through (console, line_sink) and the stop signals (signals).
# May include: files text
list(APPEND QUEVIS_SOURCES
  src/terminal/console.cpp
  src/terminal/render.cpp
  src/terminal/screen.cpp
  src/terminal/signals.cpp
  src/terminal/terminal_posix.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/terminal/console_test.cpp
  src/terminal/render_test.cpp
  src/terminal/screen_cells_test.cpp
  src/terminal/terminal_posix_test.cpp
)
