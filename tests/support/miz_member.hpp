// Test-only reader of one member of a .miz (ZIP) file, so that tests of the
// Lua layer can read real missions without the archive module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testsupport {

// The bytes of the member `name` (stored or deflated), or nothing when the
// archive has no such member. Throws std::runtime_error on a broken archive.
std::optional<std::string> read_miz_member(const std::filesystem::path& miz, std::string_view name);

}  // namespace quorvane::testsupport
