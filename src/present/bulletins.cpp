#include "present/bulletins.h"

#include <algorithm>

#include "present/banner_texts.h"
#include "present/bulletin_files.h"
#include "text/conversions.h"

namespace quevis {

namespace {

constexpr char kTopLeft = '\xD5';      // 213
constexpr char kHorizontal = '\xCD';   // 205
constexpr char kTopRight = '\xB8';     // 184
constexpr char kVertical = '\xB3';     // 179
constexpr char kBottomLeft = '\xD4';   // 212
constexpr char kBottomRight = '\xBE';  // 190
constexpr size_t kInterior = 75;
constexpr std::string_view kLineEnd = "\r\n";

// The colours of the colour bulletin, as ANSI sequences.
constexpr std::string_view kBrightWhite = "\x1b[37;1m";
constexpr std::string_view kBrightCyan = "\x1b[36;1m";
constexpr std::string_view kBrightYellow = "\x1b[33;1m";
constexpr std::string_view kBrightBlue = "\x1b[34;1m";
constexpr std::string_view kBrightMagenta = "\x1b[35;1m";
constexpr std::string_view kBrightGreen = "\x1b[32;1m";
constexpr std::string_view kBrightRed = "\x1b[31;1m";

constexpr std::string_view kHeaderInterior =
    "    Name                       Upload   /   Download    Ratio   Old    "
    "New ";
static_assert(kHeaderInterior.size() == kInterior);

// How one bulletin dresses the shared layout: the plain one has no colours
// and its title one column further left.
struct BulletinStyle {
  std::string_view frame;  // the frame's colour, back after each coloured part
  std::string_view title;
  std::string_view notice;  // the notice and telephone lines
  std::string_view header;
  size_t title_lead;  // spaces before the title
  size_t title_gap;   // spaces between the title and the version
  ReportLinePalette line;
  std::string_view closing;  // after the last line
};

constexpr BulletinStyle kPlainStyle{{}, {}, {}, {}, 17, 3, {}, {}};
constexpr BulletinStyle kColourStyle{
    kBrightWhite,
    kBrightCyan,
    kBrightYellow,
    kBrightBlue,
    18,
    2,
    {kBrightYellow, kBrightWhite, kBrightMagenta, kBrightGreen, kBrightRed},
    "\x1b[0m\r\n"};  // the colours reset, on a line of its own

std::string Spaces(size_t count) { return std::string(count, ' '); }

// A control byte, which a bulletin does not show as itself.
bool IsControlByte(char byte) {
  const auto code = static_cast<unsigned char>(byte);
  return code < 32 || code == 127;
}

// NUL bytes as spaces, every other control byte as "?".
void MakeNameSafe(std::string& name) {
  for (char& byte : name) {
    if (IsControlByte(byte)) byte = byte == '\0' ? ' ' : '?';
  }
}

std::string EdgeLine(char left, char right) {
  return std::string(1, left) + std::string(kInterior, kHorizontal) + right;
}

// A space, then the text between two vertical frame lines, then the line end.
void AppendFramedLine(std::string& out, std::string_view inside) {
  out += ' ';
  out += kVertical;
  out += inside;
  out += kVertical;
  out += kLineEnd;
}

// inside in a colour, back to the frame's colour before the frame; inside
// alone without a colour.
std::string Coloured(const BulletinStyle& style, std::string_view colour,
                     std::string_view inside) {
  if (colour.empty()) return std::string(inside);
  return std::string(colour) + std::string(inside) + std::string(style.frame);
}

// The seven banner lines, the same for both bulletins but for the style.
std::string Banner(const BulletinStyle& style) {
  std::string out;
  out += ' ';
  out += style.frame;
  out += EdgeLine(kTopLeft, kTopRight);
  out += kLineEnd;
  AppendFramedLine(out,
                   Spaces(style.title_lead) +
                       Coloured(style, style.title,
                                std::string(kTitle) + Spaces(style.title_gap) +
                                    std::string(kVersion) + Spaces(18)));
  AppendFramedLine(out,
                   Coloured(style, style.notice,
                            Spaces(18) + std::string(kBulletinCopyrightNotice) +
                                Spaces(19)));
  AppendFramedLine(
      out, Coloured(style, style.notice,
                    Spaces(30) + std::string(kContactTelephone) + Spaces(31)));
  AppendFramedLine(out, Spaces(kInterior));
  AppendFramedLine(out, Coloured(style, style.header, kHeaderInterior));
  out += ' ';
  out += EdgeLine(kBottomLeft, kBottomRight);
  out += kLineEnd;
  return out;
}

// The entry as the bulletins' callers see it, its name made safe: entry
// itself when its name holds no control byte, else a copy in shown (whose
// storage is reused).
const ReportEntry& EntryForCallers(ReportEntry& shown,
                                   const ReportEntry& entry) {
  if (std::none_of(entry.Name.begin(), entry.Name.end(), IsControlByte)) {
    return entry;
  }
  shown = entry;
  MakeNameSafe(shown.Name);
  return shown;
}

// An entry's line: three spaces, the report line, the line end. shown is
// the entry EntryForCallers gave.
void AppendEntryLine(std::string& out, const ReportEntry& shown,
                     const BulletinStyle& style) {
  out += "   ";
  AppendReportLine(out, shown, style.line);
  out += kLineEnd;
}

}  // namespace

BulletinLayout::BulletinLayout(BulletinWrite plain, BulletinWrite colour)
    : plain_(std::move(plain)), colour_(std::move(colour)) {
  plain_(Banner(kPlainStyle));
  colour_(Banner(kColourStyle));
}

void BulletinLayout::AddEntry(const ReportEntry& entry) {
  const ReportEntry& shown = EntryForCallers(shown_, entry);
  line_.clear();
  AppendEntryLine(line_, shown, kPlainStyle);
  plain_(line_);
  line_.clear();
  AppendEntryLine(line_, shown, kColourStyle);
  colour_(line_);
}

void BulletinLayout::Close() {
  plain_(kPlainStyle.closing);
  colour_(kColourStyle.closing);
}

namespace {

struct BulletinTexts {
  std::string plain;
  std::string colour;
};

BulletinTexts BothBulletins(const ReportList& list) {
  BulletinTexts texts;
  BulletinLayout layout(
      [&texts](std::string_view bytes) { texts.plain += bytes; },
      [&texts](std::string_view bytes) { texts.colour += bytes; });
  for (const ReportEntry& entry : list) layout.AddEntry(entry);
  layout.Close();
  return texts;
}

}  // namespace

std::string PlainBulletin(const ReportList& list) {
  return BothBulletins(list).plain;
}

std::string ColourBulletin(const ReportList& list) {
  return BothBulletins(list).colour;
}

std::string BulletinName(std::string_view name) {
  std::string shown(name);
  MakeNameSafe(shown);
  return shown;
}

bool BulletinsSuppressed(std::string_view bulletin_path) {
  return UpperCaseAscii(bulletin_path) == "NONE";
}

std::string ColourBulletinPath(const std::string& bulletin_path) {
  return bulletin_path + "G";
}

Bulletins::Bulletins(const RunFileNames& names) {
  plain_ = std::make_unique<BulletinFile>(names, RunFile::kPlainBulletin);
  plain_->Open(names);
  colour_ = std::make_unique<BulletinFile>(names, RunFile::kColourBulletin);
  colour_->Open(names);
  layout_ = std::make_unique<BulletinLayout>(
      [this](std::string_view bytes) { plain_->Write(bytes); },
      [this](std::string_view bytes) { colour_->Write(bytes); });
}

Bulletins::~Bulletins() = default;

void Bulletins::AddEntry(const ReportEntry& entry) { layout_->AddEntry(entry); }

void Bulletins::RemoveLeftNewFiles() {
  plain_->RemoveLeftNewFiles();
  colour_->RemoveLeftNewFiles();
}

// Both files replaced together, so that their syncs and their folder's
// share the waits. A plain bulletin for standard output goes first, so that
// a failed output leaves the colour one as it was.
void Bulletins::Finish(const StandardOutputWriter* standard_output) {
  layout_->Close();
  const bool to_output = plain_->is_standard_output();
  if (to_output && standard_output != nullptr) {
    plain_->SendTo(*standard_output);
  }
  BulletinFile::CommitAll({plain_.get(), colour_.get()});
  plain_held_ = to_output && standard_output == nullptr;
}

void Bulletins::SendHeldPlain(const StandardOutputWriter& standard_output) {
  if (!plain_held_) return;
  plain_held_ = false;
  plain_->SendTo(standard_output);
}

void AddBulletinNames(const std::string& bulletin_path, RunFileNames& names) {
  if (BulletinsSuppressed(bulletin_path)) return;
  names.path(RunFile::kPlainBulletin) = bulletin_path;
  names.path(RunFile::kColourBulletin) = ColourBulletinPath(bulletin_path);
}

std::unique_ptr<Bulletins> OpenBulletins(const Settings& settings,
                                         const RunFileNames& names) {
  if (BulletinsSuppressed(settings.BulletinPath)) return nullptr;
  return std::make_unique<Bulletins>(names);
}

PathRefusal BulletinRefusal(const RunFileNames& names, RunFile bulletin) {
  BulletinFile file(names, bulletin);
  return file.Check(names);
}

void WriteBulletins(const std::string& bulletin_path, const ReportList& list,
                    const StandardOutputWriter& standard_output) {
  if (BulletinsSuppressed(bulletin_path)) return;
  RunFileNames names;
  AddBulletinNames(bulletin_path, names);
  Bulletins bulletins(names);
  for (const ReportEntry& entry : list) bulletins.AddEntry(entry);
  bulletins.Finish(&standard_output);
}

}  // namespace quevis
