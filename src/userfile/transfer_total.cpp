#include "userfile/transfer_total.h"

#include <bit>
#include <cmath>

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

std::array<uint8_t, 8> EncodeTransferTotal(double value) {
  std::array<uint8_t, 8> bytes{};
  if (value == 0 || std::isnan(value)) return bytes;
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);

  // magnitude = f x 2^e with f in [0.5, 1), that is (2f) x 2^(e - 1).
  int e = 0;
  const double f = std::isinf(magnitude) ? 0.5 : std::frexp(magnitude, &e);
  int exponent = e - 1 + kExponentBias;
  uint64_t mantissa = 0;
  if (std::isinf(magnitude) || exponent > 255) {
    exponent = 255;
    mantissa = (uint64_t{1} << kMantissaBits) - 1;
  } else if (exponent < 1) {
    return bytes;  // nearer to 0 than to anything the format holds
  } else {
    // The upper 39 bits after the leading 1, the rest dropped.
    mantissa = static_cast<uint64_t>(std::ldexp(2 * f - 1, kMantissaBits));
  }
  bytes[7] = static_cast<uint8_t>(exponent);
  bytes[6] = static_cast<uint8_t>(((mantissa >> 32) & 0x7F) |
                                  (negative ? kSignBit : 0));
  bytes[5] = static_cast<uint8_t>(mantissa >> 24);
  bytes[4] = static_cast<uint8_t>(mantissa >> 16);
  bytes[3] = static_cast<uint8_t>(mantissa >> 8);
  bytes[2] = static_cast<uint8_t>(mantissa);
  return bytes;
}

}  // namespace quevis
