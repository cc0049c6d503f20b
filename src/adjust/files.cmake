# Sources and tests of src/adjust.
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
