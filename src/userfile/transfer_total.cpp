#include "userfile/transfer_total.h"

#include <bit>

namespace quevis {
namespace {

constexpr int kExponentBias = 129;
constexpr int kMantissaBits = 39;  // the ones the program keeps
constexpr uint8_t kSignBit = 0x80;

}  // namespace

TransferTotal DecodeTransferTotal(std::span<const uint8_t, 8> bytes) {
  const uint8_t exponent = bytes[7];
  if (exponent == 0) return 0;
  const uint64_t mantissa = (uint64_t{bytes[6] & 0x7Fu} << 32) |
                            (uint64_t{bytes[5]} << 24) |
                            (uint64_t{bytes[4]} << 16) |
                            (uint64_t{bytes[3]} << 8) | uint64_t{bytes[2]};
  // (1 + m / 2^39) x 2^(exponent - 129) is a normal IEEE double for every
  // exponent byte, so its bits are put together directly: the sign, the
  // exponent rebiased, and the 39 mantissa bits at the top of the 52.
  constexpr int kDoubleExponentBias = 1023;
  constexpr int kDoubleMantissaBits = 52;
  const uint64_t sign = (bytes[6] & kSignBit) ? uint64_t{1} << 63 : 0;
  const uint64_t biased =
      static_cast<uint64_t>(exponent - kExponentBias + kDoubleExponentBias);
  const uint64_t bits = sign | (biased << kDoubleMantissaBits) |
                        (mantissa << (kDoubleMantissaBits - kMantissaBits));
  return std::bit_cast<double>(bits);
}

}  // namespace quevis
