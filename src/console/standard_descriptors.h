// Standard input, output and error as the run relies on them.
//
// A program started with one of descriptors 0, 1 and 2 closed (`quevis >&-`)
// would hand that number to the next file it opens: the user file opened as
// descriptor 1 would then receive the plain output lines. So before anything
// else each closed one is opened on /dev/null.
#ifndef QUEVIS_CONSOLE_STANDARD_DESCRIPTORS_H_
#define QUEVIS_CONSOLE_STANDARD_DESCRIPTORS_H_

namespace quevis {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// false when one stays closed (no /dev/null): the caller must not go on.
bool OpenClosedStandardDescriptors();

}  // namespace quevis

#endif  // QUEVIS_CONSOLE_STANDARD_DESCRIPTORS_H_
