#include "userfile/transfer_total.h"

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
  // 1 + m / 2^39 has 40 significant bits, so both steps are exact.
  const double fraction =
      1.0 + std::ldexp(static_cast<double>(mantissa), -kMantissaBits);
  const double magnitude = std::ldexp(fraction, exponent - kExponentBias);
  return (bytes[6] & kSignBit) ? -magnitude : magnitude;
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
