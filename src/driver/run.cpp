#include "driver/run.h"

namespace quevis {

int RealMain(int, char**) { return 0; }

}  // namespace quevis
