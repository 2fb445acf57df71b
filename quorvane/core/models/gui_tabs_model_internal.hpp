// Internals of the tab models shared by their source and its tests.
#pragma once

#include <string>
#include <string_view>

namespace quorvane::gui::detail {

// The label of a release by its version: "" when the version does not have
// `VERSION_SHAPE` as a whole; "未リリースのソース" with a ".dev" part; else
// "アルファ版", "ベータ版" or "リリース候補" for a, b and rc, and "" for a
// final release.
std::string _release_label(std::string_view version);

}  // namespace quorvane::gui::detail
