// The display order of table entries that the group, unit and route edits
// list: integer keys first, ascending; then every other key (texts and
// non-integral numbers) by its text, in code-point order.
#pragma once

#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::key_order {

// The key as text: a text as it is, a number in its Lua number form.
Text key_text(const lua::LuaKey& key);

// True when `a` is listed before `b`.
bool key_before(const lua::LuaKey& a, const lua::LuaKey& b);

// The entries of `table` in display order (entries of equal keys keep their
// source order).
std::vector<const lua::TableEntry*> in_key_order(const lua::LuaTable& table);

}  // namespace quorvane::key_order
