// The run's settings, as read from the five lines of QUEVIS.CFG.
#ifndef QUEVIS_CONFIG_SETTINGS_H_
#define QUEVIS_CONFIG_SETTINGS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quevis {

// The watched security levels, in configuration order.
using LevelList = std::vector<uint8_t>;

// The fields keep the names the five lines have in the program's manual
// and messages. The member LevelList is of the type LevelList, named with
// its namespace so that the two never stand for each other inside the
// struct.
struct Settings {
  std::string UsersPath;          // line 1: the user file
  std::string BulletinPath;       // line 2: the plain bulletin, or "NONE"
  int32_t DownloadThreshold = 0;  // line 3
  uint8_t MinimumRatio = 0;       // line 4
  ::quevis::LevelList LevelList;  // line 5: the watched levels
};

}  // namespace quevis

#endif  // QUEVIS_CONFIG_SETTINGS_H_
