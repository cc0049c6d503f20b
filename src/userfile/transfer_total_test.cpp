/*
 * Pins the decoder to hand-written byte patterns, then uses it to check EncodeTransferTotal.
 * Because the round-trip, clamping and truncation tests read their results back through the
 * decoder, a decoder fault can show up as an encoder failure. Look at the DecodeTransferTotalTest
 * results first.
 */
#include "userfile/transfer_total.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/user_file_builder.h"

namespace quevis {
namespace {

using Bytes = std::array<uint8_t, 8>;

TEST(DecodeTransferTotalTest, DecodesTheKnownValues) {
  // For 76, exponent byte 0x87 is 135, giving 2^(135 - 129) = 64, and 0x18 adds 24/128, so the
  // value is 64 * 1.1875. Setting bit 7 of byte 6 changes only the sign, as the rows for 1 and -1
  // show.
  const struct {
    Bytes bytes;
    double value;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0x00, 0x00}, 0},
      {{0, 0, 0, 0, 0, 0, 0x00, 0x81}, 1},
      {{0, 0, 0, 0, 0, 0, 0x18, 0x87}, 76},
      {{0, 0, 0, 0, 0, 0, 0x7A, 0x8A}, 1000},
      {{0, 0, 0, 0, 0, 0, 0x80, 0x81}, -1},
      {{0, 0, 0, 0, 0, 0, 0x48, 0x83}, 6.25},
      {{0, 0, 0, 0, 0, 0, 0x00, 0x80}, 0.5},
      // The lowest kept bit, b2 bit 0, at exponent 129 + 39 is worth 1.
      {{0, 0, 1, 0, 0, 0, 0x00, 0xA8}, std::ldexp(1.0, 39) + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeTransferTotal(c.bytes), c.value) << c.value;
  }
}

TEST(DecodeTransferTotalTest, KeepsAllThirtyNineMantissaBits) {
  // Exponent 0xA8 = 129 + 39: the value is 2^39 + m, every mantissa bit an
  // integer place, so a dropped or misplaced byte shows in the result.
  const Bytes bytes = {0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x85, 0xA8};
  // Bytes 2 to 6 supply 01, 02, 03, 04 and 05 from lowest to highest, the 0x80 in 0x85 being the
  // sign. All differ, so swapping two of them changes the sum.
  const double mantissa = 0x05'0403'0201;
  EXPECT_EQ(DecodeTransferTotal(bytes), -(std::ldexp(1.0, 39) + mantissa));
}

TEST(DecodeTransferTotalTest, IgnoresTheLowTwoBytes) {
  EXPECT_EQ(DecodeTransferTotal(Bytes{0x12, 0x34, 0, 0, 0, 0, 0x7A, 0x8A}),
            1000);
  EXPECT_EQ(DecodeTransferTotal(Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x81}), 1);
}

TEST(DecodeTransferTotalTest, ZeroExponentIsZeroWhateverTheMantissa) {
  // The exponent alone decides this, so neither mantissa bits nor a set sign bit may matter.
  EXPECT_EQ(DecodeTransferTotal(Bytes{1, 2, 3, 4, 5, 6, 0xFF, 0x00}), 0);
  EXPECT_EQ(DecodeTransferTotal(Bytes{0, 0, 0, 0, 0, 0, 0x80, 0x00}), 0);
}

TEST(EncodeTransferTotalTest, RoundTripsThroughTheDecoder) {
  // Exact equality is fair because each value fits in 40 significant bits; 2^39 + 1 uses all of
  // them. 2^126 needs the top exponent byte, 126 + 129 = 255.
  const double values[] = {1,
                           -1,
                           76,
                           1000,
                           0.5,
                           12.5,
                           499,
                           500,
                           65535,
                           1e6,
                           -3.75,
                           123456789,
                           1e12,
                           0.001953125,
                           std::ldexp(1.0, 39) + 1,
                           std::ldexp(1.0, 126)};
  for (const double value : values) {
    const Bytes bytes = EncodeTransferTotal(value);
    EXPECT_EQ(bytes[0], 0) << value;
    EXPECT_EQ(bytes[1], 0) << value;
    EXPECT_EQ(DecodeTransferTotal(bytes), value) << value;
  }
}

TEST(EncodeTransferTotalTest, GivesTheStoredBytesOfTheKnownValues) {
  EXPECT_EQ(EncodeTransferTotal(0), (Bytes{}));
  EXPECT_EQ(EncodeTransferTotal(76), (Bytes{0, 0, 0, 0, 0, 0, 0x18, 0x87}));
  EXPECT_EQ(EncodeTransferTotal(-1), (Bytes{0, 0, 0, 0, 0, 0, 0x80, 0x81}));
}

TEST(EncodeTransferTotalTest, ClampsWhatTheFormatCannotHold) {
  // This is exponent byte 255 with all 39 mantissa bits set. Larger magnitudes, infinity included,
  // clamp to it with their sign kept, while 1e-300 lies below the smallest magnitude, 2^-128
  // (exponent byte 1), and becomes zero.
  const double largest = std::ldexp(2.0 - std::ldexp(1.0, -39), 255 - 129);
  EXPECT_EQ(DecodeTransferTotal(EncodeTransferTotal(1e300)), largest);
  EXPECT_EQ(DecodeTransferTotal(EncodeTransferTotal(-HUGE_VAL)), -largest);
  EXPECT_EQ(EncodeTransferTotal(1e-300), (Bytes{}));
  // The smallest magnitude the format holds still encodes.
  EXPECT_EQ(DecodeTransferTotal(EncodeTransferTotal(std::ldexp(1.0, -128))),
            std::ldexp(1.0, -128));
}

// From 2^40 the kept values are 2^40 / 2^39 = 2 apart, so the added 1 lies half way and rounding
// it up would give 2^40 + 2.
TEST(EncodeTransferTotalTest, DropsBitsBelowTheThirtyNineKept) {
  // 2^40 + 1 needs 41 bits; the last one is dropped, not rounded up.
  EXPECT_EQ(DecodeTransferTotal(EncodeTransferTotal(std::ldexp(1.0, 40) + 1)),
            std::ldexp(1.0, 40));
}

}  // namespace
}  // namespace quevis
