// --history: what the journal beside the user file says, as plain text on
// standard output; nothing is locked or written.
#ifndef QUEVIS_DRIVER_HISTORY_H_
#define QUEVIS_DRIVER_HISTORY_H_

#include "config/config_file.h"
#include "driver/command_line.h"

namespace quevis {

// 0 when the text was written; 1 when the journal could not be read, or
// when a query matched nothing.
int ShowHistory(const CommandLine& command_line,
                const ConfigurationSource& configuration);

}  // namespace quevis

#endif  // QUEVIS_DRIVER_HISTORY_H_
