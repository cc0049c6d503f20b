/*
 * Turns made-up users into the bytes of a user file and writes them to disk with a matching
 * configuration. GenerateDemoUsers draws the users, BuildUserFileImage lays them out behind a
 * header record with the help of BuildUserRecord, and WriteWholeFile stores the result;
 * WriteDemoFolder runs that whole path. One SplitMix64 is passed by reference through the Pick
 * functions, so its state is shared and adding, removing or moving a draw changes what later draws
 * give. The file helpers turn a failed open, read, write or close into an exception.
 */
#include "tools/user_file_builder.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "files/io_errors.h"
#include "files/posix_io.h"
#include "text/errors.h"

namespace quevis {
namespace {

// The transfer-total format, as userfile/transfer_total.cpp decodes it.
constexpr int kExponentBias = 129;
// Bits stored after the leading 1, which is implied and has no place in the bytes.
constexpr int kMantissaBits = 39;
// Shares byte 6 with the top seven mantissa bits, so those are masked with 0x7F before the sign is
// added.
constexpr uint8_t kSignBit = 0x80;

// Writes all kUserNameSize bytes whatever the name's length, so no filler from BuildUserRecord is
// left behind a short name; a longer name is cut.
void PutName(UserRecord& record, std::string_view name) {
  for (size_t i = 0; i < kUserNameSize; ++i) {
    record.bytes[kUserNameOffset + i] =
        i < name.size() ? static_cast<uint8_t>(name[i]) : uint8_t{' '};
  }
}

void PutTotal(UserRecord& record, size_t offset, double value) {
  const std::array<uint8_t, 8> bytes = EncodeTransferTotal(value);
  std::copy(bytes.begin(), bytes.end(), record.bytes.begin() + offset);
}

// A small generator with a fixed definition, so a seed gives the same users
// on every platform and library version.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  // The state moves on before it is mixed, so a seed of 0 works like any other. The arithmetic
  // relies on unsigned 64-bit wraparound.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1.
  uint64_t Below(uint64_t bound) { return Next() % bound; }
  template <typename T, size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[Below(N)];
  }

 private:
  uint64_t state_;
};

// Made-up names; "\x81" and "\x94" are the code-page-437 u and o umlauts.
constexpr std::array<std::string_view, 40> kFirstNames = {
    "Alan",  "Brenda", "Carl",    "Denise", "Edgar",  "Fiona",     "Gordon",
    "Helen", "Ivan",   "Janet",   "Keith",  "Linda",  "Martin",    "Nora",
    "Oscar", "Paula",  "Quentin", "Rita",   "Stuart", "Tina",      "Ulrich",
    "Vera",  "Walter", "Yvonne",  "Zack",   "Bernd",  "Chantal",   "Dirk",
    "Elke",  "Frank",  "Gwen",    "Henrik", "Ingrid", "J\x81rgen", "Karin",
    "Lars",  "Monika", "Nils",    "Olaf",   "Petra"};
// A hex escape takes in every hex digit that follows it. It ends here because n is not one; before
// a letter from a to f the literal would have to be split.
constexpr std::array<std::string_view, 36> kSurnames = {
    "Abbott",  "Barlow",  "Crane",     "Dawson", "Ellison",   "Fairley",
    "Garner",  "Hadley",  "Ingram",    "Jarvis", "Kendall",   "Lowell",
    "Mercer",  "Norbury", "Oakes",     "Pruitt", "Quayle",    "Radcliff",
    "Sutter",  "Thorne",  "Upton",     "Vance",  "Whitby",    "Yardley",
    "Brenner", "Dahl",    "Eckhardt",  "Falk",   "Gr\x94ner", "Holm",
    "Ivarsen", "Kessler", "Lindqvist", "Maurer", "Nyberg",    "Ostrander"};
constexpr std::array<std::string_view, 36> kHandles = {
    "Night Owl",       "Byte Bandit",   "Carrier Lost", "Data Drifter",
    "Echo Mail",       "Fido Runner",   "Gray Modem",   "Hex Wizard",
    "Iron Packet",     "Jolly Roger",   "Kilobaud",     "Line Noise",
    "Midnight Caller", "Null Modem",    "Octal Outlaw", "Phone Phreak",
    "Quiet Storm",     "Ring Detect",   "Static Sam",   "Token Ring",
    "Upload King",     "Vector Viper",  "Warez Hunter", "Xmodem Xavier",
    "Zmodem Zed",      "Baud Rate Bob", "Cyber Nomad",  "Dial Tone",
    "Sysop's Pal",     "ANSI Artist",   "Parity Error", "Stop Bit",
    "Handshake",       "Busy Signal",   "Packet Rat",   "Leech Lord"};

// Levels around the demo's watched 20 and 30, with weights out of 100.
struct WeightedLevel {
  uint8_t level;
  int weight;
};
constexpr std::array<WeightedLevel, 12> kLevels = {{{20, 24},
                                                    {19, 14},
                                                    {21, 5},
                                                    {30, 14},
                                                    {29, 10},
                                                    {31, 4},
                                                    {10, 12},
                                                    {5, 5},
                                                    {50, 6},
                                                    {100, 3},
                                                    {0, 2},
                                                    {255, 1}}};

// Download over upload: many under the demo's minimum of 10, many over it,
// some exactly at it.
constexpr std::array<double, 14> kRatios = {0.25, 0.5, 1,  2,  3,  5,  8,
                                            9.5,  10,  10, 12, 20, 45, 150};

// Walks the table, taking each weight off the roll until the rest falls inside an entry. A roll of
// 40 becomes 16 after level 20 and 2 after level 19, which is under 5 and gives level 21.
uint8_t PickLevel(SplitMix64& random) {
  int roll = static_cast<int>(random.Below(100));
  for (const WeightedLevel& entry : kLevels) {
    if (roll < entry.weight) return entry.level;
    roll -= entry.weight;
  }
  // The weights add up to 100 and the roll is at most 99, so this is reached only if the table is
  // changed to add up to less.
  return kLevels[0].level;
}

// Four names in ten are handles, a third of those with a number from 0 to 99 added; the others
// pair a first name with a surname. Nothing keeps names unique, so two users can share one.
std::string PickName(SplitMix64& random) {
  std::string name;
  const uint64_t kind = random.Below(10);
  if (kind < 4) {
    name = random.Pick(kHandles);
    if (random.Below(3) == 0) name += " " + std::to_string(random.Below(100));
  } else {
    name = std::string(random.Pick(kFirstNames)) + " " +
           std::string(random.Pick(kSurnames));
  }
  // One name in four goes to upper case. Only a to z are changed, which leaves the umlaut bytes as
  // they are.
  if (random.Below(4) == 0) {
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
  }
  return name.substr(0, kUserNameSize);
}

UserSpec PickUser(SplitMix64& random) {
  UserSpec user;
  user.name = PickName(random);
  user.level = PickLevel(random);
  const uint64_t shape = random.Below(100);
  if (shape < 5) return user;  // never transferred anything
  if (shape < 35) {
    user.download = static_cast<double>(random.Below(500));  // below 500 KB
  } else {
    // 500 KB to about 60 MB, spread evenly on a log scale.
    const double exponent =
        std::log(500.0) + (std::log(60000.0) - std::log(500.0)) *
                              static_cast<double>(random.Below(10000)) /
                              10000.0;
    user.download = std::floor(std::exp(exponent));
  }
  if (random.Below(100) < 6) return user;  // downloads only
  // Rounding the upload down can only raise the real ratio above the one picked: 505 KB at ratio
  // 10 gives 50 KB, a ratio of 10.1. A small download with a large ratio ends with an upload of 0.
  user.upload = std::floor(user.download / random.Pick(kRatios));
  return user;
}

int OpenForWriting(const std::string& path, mode_t mode) {
  int fd = posix::Open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) ThrowIoError(errno, IoDirection::kWrite, "open", path);
  return fd;
}

void WriteOrThrow(int fd, std::span<const uint8_t> bytes,
                  const std::string& path) {
  if (!posix::WriteFully(fd, bytes.data(), bytes.size())) {
    ThrowIoError(errno, IoDirection::kWrite, "write", path);
  }
}

void CloseOrThrow(FileDescriptor& file, const std::string& path) {
  if (int error = file.Close(); error != 0) {
    ThrowIoError(error, IoDirection::kWrite, "close", path);
  }
}

}  // namespace

// For 10, frexp gives f = 0.625 and e = 4, so the exponent byte is 4 - 1 + 129 = 132. The mantissa
// is 0.25 x 2^39 = 2^37, which puts 0x20 in byte 6 and leaves the lower bytes 0.
std::array<uint8_t, 8> EncodeTransferTotal(double value) {
  std::array<uint8_t, 8> bytes{};
  if (value == 0 || std::isnan(value)) return bytes;
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);

  // magnitude = f x 2^e with f in [0.5, 1), that is (2f) x 2^(e - 1).
  int e = 0;
  // frexp leaves the exponent unspecified for infinity, so it is not called then; the branch below
  // sets the exponent itself.
  const double f = std::isinf(magnitude) ? 0.5 : std::frexp(magnitude, &e);
  int exponent = e - 1 + kExponentBias;
  uint64_t mantissa = 0;
  // Magnitudes from 2^127 up become the largest one the format holds, with the sign kept.
  if (std::isinf(magnitude) || exponent > 255) {
    exponent = 255;
    mantissa = (uint64_t{1} << kMantissaBits) - 1;
  } else if (exponent < 1) {
    // Magnitudes below 2^-128 end here, and a negative one loses its sign.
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

uint8_t FillerByte(size_t offset, uint32_t salt) {
  // The remainder plus 1 lies between 1 and 255. The salt >> 8 term tells apart salts such as 1
  // and 256, which the 97 term alone would make equal because they differ by 255: at offset 0 they
  // give 98 and 111.
  const uint32_t mixed =
      static_cast<uint32_t>(offset) * 31u + salt * 97u + (salt >> 8) * 13u;
  return static_cast<uint8_t>(mixed % 255u + 1u);
}

UserRecord BuildUserRecord(const UserSpec& user, uint32_t salt) {
  UserRecord record;
  // The filler covers the whole record, so it has to go in before the four fields or it would
  // overwrite them.
  for (size_t i = 0; i < kRecordSize; ++i) {
    record.bytes[i] = FillerByte(i, salt);
  }
  PutName(record, user.name);
  SetSecurityLevel(record, user.level);
  PutTotal(record, kDownloadTotalOffset, user.download);
  PutTotal(record, kUploadTotalOffset, user.upload);
  return record;
}

UserRecord BuildHeaderRecord() {
  return BuildUserRecord(UserSpec{"SYSTEM OPERATOR", 255, 0, 0}, 0);
}

std::vector<uint8_t> BuildUserFileImage(const std::vector<UserSpec>& users) {
  std::vector<uint8_t> image;
  image.reserve((users.size() + 1) * kRecordSize);
  const UserRecord header = BuildHeaderRecord();
  image.insert(image.end(), header.bytes.begin(), header.bytes.end());
  for (size_t i = 0; i < users.size(); ++i) {
    // users[i] becomes record i + 1, starting at byte (i + 1) x kRecordSize, because the header
    // takes place 0 and salt 0.
    const UserRecord record =
        BuildUserRecord(users[i], static_cast<uint32_t>(i + 1));
    image.insert(image.end(), record.bytes.begin(), record.bytes.end());
  }
  return image;
}

std::vector<UserSpec> GenerateDemoUsers(size_t count, uint64_t seed) {
  // One generator runs through all users, so a smaller count with the same seed gives the first
  // users of a larger one. A count of 0 gives an empty list, and a file with just the header.
  SplitMix64 random(seed);
  std::vector<UserSpec> users;
  users.reserve(count);
  for (size_t i = 0; i < count; ++i) users.push_back(PickUser(random));
  return users;
}

std::string DemoConfigurationText() {
  return "USERS\r\nBLT3\r\n500\r\n10\r\n20 30\r\n";
}

void WriteDemoFolder(const std::string& folder, size_t count, uint64_t seed) {
  const std::string users_path = folder + "/USERS";
  // The folder must already exist. If this write throws, the configuration is not touched.
  WriteWholeFile(users_path,
                 BuildUserFileImage(GenerateDemoUsers(count, seed)));
  // The span below only points into this string, so it needs a name that outlives the call.
  const std::string text = DemoConfigurationText();
  WriteWholeFile(
      folder + "/QUEVIS.CFG",
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Opening empties an existing file, so a later failure leaves it cut short rather than restored.
// The mode counts only when the file is created.
void WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes,
                    mode_t mode) {
  FileDescriptor file(OpenForWriting(path, mode));
  WriteOrThrow(file.get(), bytes, path);
  // Closed explicitly because an error can first show up at close, and here it still reaches the
  // caller.
  CloseOrThrow(file, path);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  FileDescriptor file(posix::Open(path, O_RDONLY));
  if (!file.valid()) ThrowIoError(errno, IoDirection::kRead, "open", path);
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 65536> block;
  for (;;) {
    ssize_t got = posix::ReadFully(file.get(), block.data(), block.size());
    if (got < 0) ThrowIoError(errno, IoDirection::kRead, "read", path);
    // Only a read of 0 bytes ends the loop; a short block is kept and followed by another read. An
    // empty file gives an empty vector.
    if (got == 0) break;
    bytes.insert(bytes.end(), block.begin(), block.begin() + got);
  }
  return bytes;
}

}  // namespace quevis
