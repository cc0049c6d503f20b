// The fixed texts the status screen and the bulletins share: the title, the
// version and date, the copyright notices and the contact number.
#ifndef QUEVIS_PRESENT_BANNER_TEXTS_H_
#define QUEVIS_PRESENT_BANNER_TEXTS_H_

#include <string_view>

namespace quevis {

constexpr std::string_view kTitle = "Z U D O Z A Z U   V E D O V U Z E";
constexpr std::string_view kVersion = "v1.0";
constexpr std::string_view kReleaseDate = "04/16/89";

// The screen's panel has room for 34 characters, the bulletins' notice line
// for 38.
constexpr std::string_view kScreenCopyrightNotice =
    "quevis (c) 2026 the quevis authors";
constexpr std::string_view kBulletinCopyrightNotice =
    "Copyright (c) 2026 the quevis authors.";
// A number from the range set aside for fiction.
constexpr std::string_view kContactTelephone = "(555) 010-0142";

static_assert(kTitle.size() == 33);
static_assert(kScreenCopyrightNotice.size() == 34);
static_assert(kBulletinCopyrightNotice.size() == 38);
static_assert(kContactTelephone.size() == 14);

}  // namespace quevis

#endif  // QUEVIS_PRESENT_BANNER_TEXTS_H_
