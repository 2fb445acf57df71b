// The program's version, the one definition every user of it reads.
#pragma once

#include <string_view>

namespace quorvane {

inline constexpr std::string_view VERSION = "0.4.0a6";
inline constexpr std::string_view PACKAGE_VERSION = VERSION;

}  // namespace quorvane
