// A small user file written out byte by byte, so that the record layout is
// fixed by the bytes themselves and not by the offset constants the code and
// the record builder share: the name at 0 (25 bytes), the level at 107, the
// download total at 208 and the upload total at 216 (8-byte MBF, exponent
// last), every other byte 0xAA. Record 0 is the system operator's.
//
// With threshold 100, minimum ratio 10 and levels 20 and 30, ALICE (level
// 20, 250 down, 20 up: ratio 12.5) drops to 19, and BOB (level 19, 1000 down,
// 50 up: ratio 20) stays at 19; with the totals swapped or read from the
// wrong bytes, neither holds.
#ifndef QUEVIS_TESTS_LITERAL_USER_FILE_H_
#define QUEVIS_TESTS_LITERAL_USER_FILE_H_

#include <cctype>
#include <string>
#include <string_view>

namespace quevis::test {

// The bytes written as hex pairs; spaces between them are passed over.
inline std::string BytesFromHex(std::string_view hex) {
  auto digit = [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                       : (c & ~0x20) - 'A' + 10;
  };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    ++i;
  }
  return bytes;
}

constexpr std::string_view kSystemOperator =
    "53 59 53 54 45 4D 20 4F 50 45 52 41 54 4F 52 20"  // name
    "20 20 20 20 20 20 20 20 20 AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA FF AA AA AA AA"  // 107: level
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA 00 00 60 20 71 91 AA AA 00 00 00 00 00 80"  // 208: down, 216: up
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA";

constexpr std::string_view kAlice =
    "41 4C 49 43 45 20 20 20 20 20 20 20 20 20 20 20"  // name
    "20 20 20 20 20 20 20 20 20 AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA 14 AA AA AA AA"  // 107: level
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "00 00 00 00 00 00 7A 88 00 00 00 00 00 00 20 85"  // 208: down, 216: up
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA";

constexpr std::string_view kBob =
    "42 4F 42 20 20 20 20 20 20 20 20 20 20 20 20 20"  // name
    "20 20 20 20 20 20 20 20 20 AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA 13 AA AA AA AA"  // 107: level
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "00 00 00 00 00 00 7A 8A 00 00 00 00 00 00 48 86"  // 208: down, 216: up
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA"
    "AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA AA";

// The three records in file order.
inline std::string LiteralUserFile() {
  return BytesFromHex(kSystemOperator) + BytesFromHex(kAlice) +
         BytesFromHex(kBob);
}

}  // namespace quevis::test

#endif  // QUEVIS_TESTS_LITERAL_USER_FILE_H_
