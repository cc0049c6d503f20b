// Building user files for the demo, the tests and the benchmarks.
#ifndef QUEVIS_TOOLS_USER_FILE_BUILDER_H_
#define QUEVIS_TOOLS_USER_FILE_BUILDER_H_

#include <cstdint>
#include <string>

namespace quevis {

// placeholder until the generator lands
std::string UserFileBuilderVersion();

}  // namespace quevis

#endif  // QUEVIS_TOOLS_USER_FILE_BUILDER_H_
