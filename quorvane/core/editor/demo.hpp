// The demo mission: a small synthetic .miz that needs no DCS installation and
// no file. The window opens it on request and the self-checks start from it.
// Every text in it says that it is synthetic and not a proven DCS mission.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quorvane/core/base/version.hpp"

namespace quorvane::demo {

// The mission text (UTF-8, LF line ends).
extern const std::string_view DEMO_TEXT;
// The locale texts, each `root = {`, one `    ["key"] = "value",` line per
// entry and `}`, every line ending with LF.
extern const std::string_view DEMO_DICTIONARY_DEFAULT;
extern const std::string_view DEMO_DICTIONARY_JP;
extern const std::string_view DEMO_MAP_RESOURCE;

// The archive comment.
inline constexpr std::string_view DEMO_COMMENT = "Quorvane synthetic fixture";

struct DemoMember {
    std::string_view name;
    std::string_view data;  // UTF-8 bytes
};

// The members before `mission`, in archive order; the writer appends
// `mission` (DEMO_TEXT) last. Each member has the member defaults: deflate,
// 1980-01-01 00:00:00, attributes 0, no extras.
extern const std::array<DemoMember, 5> DEMO_MEMBERS;

// The demo .miz as bytes; every call builds the same bytes anew.
std::string create_demo_bytes();

}  // namespace quorvane::demo
