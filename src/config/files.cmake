# src/config: finding QUEVIS.CFG and deciding whether it may be trusted
# (config_file), reading its bytes as settings (config_reader, pure) and
# the settings themselves (settings.h). The stop check a read acts on is
# handed in by the driver.
# May include: files text
list(APPEND QUEVIS_SOURCES
  src/config/config_file.cpp
  src/config/config_reader.cpp
)
list(APPEND QUEVIS_TEST_SOURCES
  src/config/config_file_test.cpp
  src/config/config_reader_test.cpp
)
