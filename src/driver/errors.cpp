/*
 * Turns I/O error numbers into message text and boxes. ReportIoError throws such a box as a
 * BoxedError carrying the caller's detail, while the two missing-file functions only return
 * theirs.
 */
#include "driver/errors.h"

namespace quevis {

std::string IoErrorMessage(int code) {
  switch (code) {
    case 2: return "File Not Found";
    case 100: return "Disk Read Error";
    case 101: return "Disk Write Error";
    case 102: return "File Not Assigned";
    case 103: return "File Not Open";
    case 150: return "Disk is Write-Protected";
    case 151: return "Unknown Unit";
    case 152: return "Drive Not Ready";
    case 153: return "Unknown Command";
    case 154: return "CRC Error in Data";
    case 155: return "Bad Drive Request Structure Length";
    case 156: return "Disk Seek Error";
    case 157: return "Unknown Media Type";
    case 158: return "Sector Not Found";
    // An unlisted code keeps its number in the text: 5 gives "Unknown I/O Error: 5".
    default: return "Unknown I/O Error: " + std::to_string(code);
  }
}

ErrorBox IoErrorBox(int code) {
  return ErrorBox{1, 1, 15, 4, "\x07" + IoErrorMessage(code)};
}

void ReportIoError(int code, std::string detail) {
  // Zero means success, so a caller can pass a result through here without testing it first.
  if (code == 0) return;
  throw BoxedError(IoErrorBox(code), std::move(detail));
}

ErrorBox ConfigurationMissingBox() {
  return ErrorBox{28, 12, 14, 0, " QUEVIS.CFG file missing! "};
}

ErrorBox UsersFileMissingBox() {
  return ErrorBox{30, 12, 14, 0, " USERS file not found! "};
}

}  // namespace quevis
