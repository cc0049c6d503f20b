#include "tools/user_file_builder.h"

namespace quevis {

std::string UserFileBuilderVersion() { return "1"; }

}  // namespace quevis
