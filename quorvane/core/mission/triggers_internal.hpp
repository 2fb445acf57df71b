// Helpers shared by the files of the triggers module; not for other modules.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane::triggers::detail {

// The prefix under which a rule table may keep a dictionary argument's key.
inline constexpr TextView KEY_DICT_PREFIX = U"KeyDict_";

// Absent or nil: what Lua cannot tell apart.
bool lua_absent(const lua::Node* node);

// The integer-keyed entries of a table in ascending key order, and whether
// the table's keys are exactly 1..N with nothing else.
struct IntKeys {
    std::vector<const lua::TableEntry*> entries;
    bool contiguous = true;
};
IntKeys _int_keys(const lua::LuaTable& table);

// The entry's integer key when it lies within 64 bits.
std::optional<std::int64_t> int64_key(const lua::TableEntry& entry);

}  // namespace quorvane::triggers::detail
