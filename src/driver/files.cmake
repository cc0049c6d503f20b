# src/driver: the program's entry (program), the run order (run), the
# night a run and an undo share, from its start to its one end (night),
# the pass (pass), the undo (undo), the journal as a night keeps it
# (run_journal), --check (setup_check), --history (history), the exit
# statuses, the run's account (run_as), the error box waited on
# (error_box) and the command line. The top of the program: it may include
# every other folder under src/, and none includes it.
# May include: text files terminal config userfile adjust present journal
list(APPEND QUEVIS_SOURCES
  src/driver/error_box.cpp
  src/driver/history.cpp
  src/driver/night.cpp
  src/driver/pass.cpp
  src/driver/program.cpp
  src/driver/run.cpp
  src/driver/run_as.cpp
  src/driver/run_journal.cpp
  src/driver/setup_check.cpp
  src/driver/undo.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/driver/pass_test.cpp
  src/driver/run_as_test.cpp
  src/driver/setup_check_test.cpp
)
list(APPEND QUEVIS_SOURCES src/driver/command_line.cpp)
list(APPEND QUEVIS_TEST_SOURCES src/driver/command_line_test.cpp)
