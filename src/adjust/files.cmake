# src/adjust: the level rules a run decides by and a move's reason reads
# (level_rules), what an undo sets back (level_undo) and the run's tallies
# (run_tallies). It includes the settings (config) and the record and its
# fields (userfile).
# May include: config userfile
list(APPEND QUEVIS_SOURCES
  src/adjust/level_rules.cpp
  src/adjust/level_undo.cpp
  src/adjust/run_tallies.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/adjust/level_rules_test.cpp
  src/adjust/level_undo_test.cpp
  src/adjust/run_tallies_test.cpp
)
