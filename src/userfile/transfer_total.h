// Transfer totals: 8-byte Microsoft Binary Format doubles, of which the
// exponent, the sign and the upper 39 mantissa bits are used.
#ifndef QUEVIS_USERFILE_TRANSFER_TOTAL_H_
#define QUEVIS_USERFILE_TRANSFER_TOTAL_H_

#include <cstdint>
#include <span>

namespace quevis {

// Exact for every value the decoder gives (40 significant bits).
using TransferTotal = double;

// bytes b0 (lowest address) to b7 as stored. b7 is the exponent biased by
// 129 (0 means 0); b6 bit 7 is the sign; b6 bits 6-0 and b5..b2 are the
// upper 39 mantissa bits; b1 and b0 are ignored.
TransferTotal DecodeTransferTotal(std::span<const uint8_t, 8> bytes);

}  // namespace quevis

#endif  // QUEVIS_USERFILE_TRANSFER_TOTAL_H_
