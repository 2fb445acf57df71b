/*
 * Sorts the entries of a Lua table by converted key. in_key_order converts each key once, sorts
 * the pairs with key_before and returns pointers into the table, so the result is usable only
 * while those entries stay in place.
 */
#include "quorvane/core/edits/key_order.hpp"

#include <algorithm>

namespace quorvane::key_order {

Text key_text(const lua::LuaKey& key) {
    if (key.is_text()) return key.text();
    if (key.is_integer()) return lua::format_number(key.as_integer());
    return lua::format_number(key.number());
}

bool key_before(const lua::LuaKey& a, const lua::LuaKey& b) {
    if (a.is_integer() != b.is_integer()) return a.is_integer();
    if (a.is_integer()) return a.number() < b.number();
    // Neither key is an integer here, so 10.5 comes before 2.5: the texts are compared, not the
    // values.
    return key_text(a) < key_text(b);
}

std::vector<const lua::TableEntry*> in_key_order(const lua::LuaTable& table) {
    std::vector<std::pair<lua::LuaKey, const lua::TableEntry*>> keyed;
    keyed.reserve(table.size());
    for (const lua::TableEntry& entry : table.entries) keyed.emplace_back(entry.key.to_key(), &entry);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return key_before(a.first, b.first); });
    std::vector<const lua::TableEntry*> entries;
    entries.reserve(keyed.size());
    for (const auto& [key, entry] : keyed) entries.push_back(entry);
    return entries;
}

}  // namespace quorvane::key_order
