// A read-only, partial inspection of the group and unit IDs and names that
// the open mission declares, and of the ID references held by a small set of
// known AI tasks.
//
// The result is a flat list of issues with a severity, a dotted code, the
// exact key path and a Japanese message. It never changes the editor and never
// runs or parses script text; it says what it did not examine: the list
// always starts with a coverage row, and every key that looks like an ID
// outside the known places is listed as unchecked rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::references {

// Most rows of a result, the coverage and truncation rows included.
inline constexpr std::size_t MAX_ISSUES = 2000;

// What an issue is about: an ID (or the omitted count of the truncation row)
// or a shortened text (a name or a task kind).
using Target = std::variant<std::int64_t, std::string>;

// How much an issue matters, most first.
enum class Severity { error, warning, info };

// "error", "warning" or "info".
std::string_view to_text(Severity severity);

struct ReferenceIssue {
    Severity severity = Severity::info;
    // Dotted issue code, such as "reference.dangling".
    std::string code;
    // From the root of the `mission` table; empty for the list-wide rows.
    std::vector<lua::LuaKey> path;
    // Japanese, UTF-8.
    std::string message;
    std::optional<Target> target;

    bool operator==(const ReferenceIssue&) const = default;
};

// The issues of the editor's current `mission` document: the coverage row,
// then errors, warnings and infos in the order found, at most MAX_ISSUES rows
// (the last one then says how many were left out). Reads only; never fails
// on mission content.
std::vector<ReferenceIssue> inspect_references(const editor::Editor& editor);

}  // namespace quorvane::references
