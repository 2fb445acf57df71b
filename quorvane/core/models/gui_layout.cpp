/*
 * Tells whether a change to the mission has shifted what group, unit and zone selectors stand for,
 * so that unapplied input is not applied to the wrong thing. A snapshot is taken before the
 * change, either as maps of IDs or as a mark that keeps the old document and nodes, and the
 * matching `_moved` function compares it with the editor afterwards. A selection is carried over
 * by group ID instead of by selector. Before an undo or redo, the history label alone decides
 * which confirmation is asked. The snapshot functions also share a per-thread count of readings.
 */
#include "quorvane/core/models/gui_layout.hpp"
#include "quorvane/core/models/gui_layout_internal.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "quorvane/core/base/regex.hpp"

namespace quorvane::gui {

namespace {

thread_local std::uint64_t layout_reads = 0;

// A missing node and an explicit nil give the same value. The kind is part of the value, so the
// number 5 and the string "5" differ, and anything that is not a plain literal is compared by its
// source text.
LiteralValue literal_value(const lua::Node* node, const lua::LuaDocument& document) {
    if (node == nullptr || node->is_nil()) return std::monostate{};
    if (const auto* number = node->as<lua::LuaNumber>()) return number->value;
    if (const auto* string = node->as<lua::LuaString>()) return Text(string->value);
    if (const auto* boolean = node->as<lua::LuaBoolean>()) return boolean->value;
    return LiteralSource{document.source(node)};
}

template <class Map>
bool any_key_moved(const Map& before, const Map& after) {
    using Value = typename Map::mapped_type;
    for (const auto& [key, value] : before) {
        const auto it = after.find(key);
        // A vanished key reads as the default value, here no ID, so losing an entry that had no ID
        // is not a move. Only keys from before are visited: {A:1, B:2} becoming {A:1, B:2, C:3}
        // has not moved, becoming {A:2} has.
        const Value now = it == after.end() ? Value{} : it->second;
        if (!(now == value)) return true;
    }
    return false;
}

bool starts_with_any(std::string_view label, std::span<const std::string_view> prefixes) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return label.starts_with(prefix); });
}

// Calls `take(key, unit ID)` for each entry of the `units` table of a
// group's table, in order.
template <class Take>
void each_unit(const lua::LuaTable* group, Take take) {
    if (group == nullptr) return;
    const lua::Node* units = group->value(U"units");
    const auto* table = units != nullptr ? units->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return;
    for (const lua::TableEntry& entry : *table) {
        // An entry that is not a table, or whose `unitId` is not a number, is still passed on
        // without an ID, so its key takes part in the comparison.
        std::optional<double> unit_id;
        if (const auto* unit = entry.value->as<lua::LuaTable>()) {
            const lua::Node* id = unit->value(U"unitId");
            if (const auto* number = id != nullptr ? id->as<lua::LuaNumber>() : nullptr) unit_id = number->value;
        }
        take(entry.key.to_key(), unit_id);
    }
}

// The unit IDs of one group's table by unit key.
std::map<lua::LuaKey, std::optional<double>> unit_ids(const lua::LuaTable* group) {
    std::map<lua::LuaKey, std::optional<double>> out;
    each_unit(group, [&out](lua::LuaKey key, std::optional<double> id) { out[std::move(key)] = id; });
    return out;
}

// The `zones` table of `triggers` in `document`, or none.
const lua::LuaTable* zones_table(const lua::LuaDocument& document) {
    // The result points into `document` and is valid only as long as that lives.
    const lua::Node* triggers = document.root().value(U"triggers");
    const auto* triggers_table = triggers != nullptr ? triggers->as<lua::LuaTable>() : nullptr;
    if (triggers_table == nullptr) return nullptr;
    const lua::Node* zones = triggers_table->value(U"zones");
    return zones != nullptr ? zones->as<lua::LuaTable>() : nullptr;
}

ZoneLayout zone_layout(const std::shared_ptr<const lua::LuaDocument>& document) {
    try {
        // No value means the zones could not be read, while an empty map means there are none; the
        // comparison treats the two differently.
        if (!document) return std::nullopt;
        std::map<editor::Selector, ZoneIdentity> out;
        const lua::LuaTable* zones_table_ = zones_table(*document);
        if (zones_table_ == nullptr) return out;
        for (const lua::TableEntry& entry : *zones_table_) {
            ZoneIdentity identity;
            const auto* zone = entry.value->as<lua::LuaTable>();
            // A zone without a `zoneId` is known by its name instead, so renaming such a zone
            // reads as a move. `by_id` records which of the two the value came from.
            if (zone != nullptr && zone->contains(U"zoneId")) {
                identity.by_id = true;
                identity.value = literal_value(zone->value(U"zoneId"), *document);
            } else {
                identity.value = literal_value(zone != nullptr ? zone->value(U"name") : nullptr, *document);
            }
            out[editor::Selector{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), entry.key.to_key()}] =
                std::move(identity);
        }
        return out;
    } catch (const std::exception&) {
        // A partly filled map is dropped here, so a failed reading counts as moved and not as a
        // shorter list of zones.
        return std::nullopt;
    }
}

}  // namespace

std::uint64_t detail::layout_reads_on_this_thread() { return layout_reads; }

GroupLayout _layout(const editor::Editor& editor) {
    ++layout_reads;
    GroupLayout out;
    for (const editor::GroupInfo& group : editor.groups()) {
        // Only selectors and IDs are copied, so the result stays usable after the editor has
        // changed.
        out.groups[group.selector] = group.group_id;
        each_unit(group.node.get(), [&](lua::LuaKey key, std::optional<double> id) {
            out.units[{group.selector, std::move(key)}] = id;
        });
    }
    return out;
}

bool _layout_moved(const GroupLayout& before, const GroupLayout& after) {
    return any_key_moved(before.groups, after.groups) || any_key_moved(before.units, after.units);
}

bool _layout_moved(const GroupLayout& before, const editor::Editor& editor) {
    return _layout_moved(before, _layout(editor));
}

ZoneLayout _zone_layout(const editor::Editor& editor) {
    ++layout_reads;
    return zone_layout(editor.document());
}

bool _zone_layout_moved(const ZoneLayout& before, const ZoneLayout& after) {
    // An unreadable side counts as moved, even when both are unreadable. Zones that exist only
    // afterwards are not looked at, so adding one is no move by itself.
    if (!before || !after) return true;
    for (const auto& [key, identity] : *before) {
        const auto it = after->find(key);
        // A vanished zone counts as moved: its drafts would name another
        // zone or none.
        if (it == after->end() || !(it->second == identity)) return true;
    }
    return false;
}

bool _zone_layout_moved(const ZoneLayout& before, const editor::Editor& editor) {
    return _zone_layout_moved(before, _zone_layout(editor));
}

LayoutMark _layout_mark(const editor::Editor& editor) {
    ++layout_reads;
    LayoutMark mark;
    mark.document = editor.document();
    const std::vector<editor::GroupInfo>& groups = editor.groups();
    mark.groups.reserve(groups.size());
    // Keeping the nodes themselves spares reading the units now and lets the later check recognise
    // an untouched group by its pointer.
    for (const editor::GroupInfo& group : groups) mark.groups.push_back({group.selector, group.group_id, group.node});
    return mark;
}

bool _layout_moved(const LayoutMark& before, const editor::Editor& editor) {
    const std::vector<editor::GroupInfo>& after = editor.groups();
    // The groups after the edit by selector, made when a group is not found
    // at its former place.
    struct Hash {
        // Hash and equality look through the pointers at the selectors' contents, so the map needs
        // no copies. The pointers refer to the editor's groups, which must not change during the
        // call.
        std::size_t operator()(const editor::Selector* selector) const { return editor::SelectorHash{}(*selector); }
    };
    struct Same {
        bool operator()(const editor::Selector* a, const editor::Selector* b) const { return *a == *b; }
    };
    std::optional<std::unordered_map<const editor::Selector*, const editor::GroupInfo*, Hash, Same>> by_selector;
    for (std::size_t at = 0; at < before.groups.size(); ++at) {
        const LayoutMark::Group& group = before.groups[at];
        const editor::GroupInfo* now = nullptr;
        // While the order is unchanged each group is found at its old place and the map is never
        // built; otherwise it is built once, at the first mismatch.
        if (at < after.size() && after[at].selector == group.selector) {
            now = &after[at];
        } else {
            if (!by_selector) {
                by_selector.emplace();
                by_selector->reserve(after.size());
                for (const editor::GroupInfo& info : after) by_selector->emplace(&info.selector, &info);
            }
            const auto found = by_selector->find(&group.selector);
            if (found != by_selector->end()) now = found->second;
        }
        // A group that is gone maps to no ID and its units to none.
        const std::optional<std::int64_t> id = now != nullptr ? now->group_id : std::nullopt;
        // If the first of two groups with IDs 5 and 6 is deleted and the second takes over its
        // selector, that selector now gives 6 instead of 5, which is a move.
        if (id != group.group_id) return true;
        // The same node means the same units. This holds only if an edit gives a changed group a
        // new node and does not alter the old one in place.
        if (now != nullptr && now->node == group.node) continue;
        if (any_key_moved(unit_ids(group.node.get()), unit_ids(now != nullptr ? now->node.get() : nullptr)))
            return true;
    }
    return false;
}

bool _zone_layout_moved(const LayoutMark& before, const editor::Editor& editor) {
    const std::shared_ptr<const lua::LuaDocument>& now = editor.document();
    if (before.document && now) {
        try {
            // The same table in both documents cannot have moved, and two documents without a
            // zones table compare equal as null pointers. If the lookup throws, the full
            // comparison below decides.
            if (zones_table(*before.document) == zones_table(*now)) return false;
        } catch (const std::exception&) {
        }
    }
    return _zone_layout_moved(zone_layout(before.document), zone_layout(now));
}

std::vector<editor::Selector> _remapped_selection(std::span<const editor::GroupInfo> groups,
                                                  const editor::Editor* editor) {
    std::vector<editor::Selector> out;
    if (editor == nullptr) return out;
    std::map<std::int64_t, std::vector<const editor::Selector*>> by_id;
    for (const editor::GroupInfo& group : editor->groups()) {
        if (group.group_id) by_id[*group.group_id].push_back(&group.selector);
    }
    for (const editor::GroupInfo& group : groups) {
        if (!group.group_id) continue;
        const auto it = by_id.find(*group.group_id);
        // Only an ID that exactly one group carries now is followed. With IDs 3, 4 and 9 selected,
        // 4 now occurring twice and 9 gone, just the current selector of 3 is returned, so the
        // result can be shorter than the input.
        if (it == by_id.end() || it->second.size() != 1) continue;
        out.push_back(*it->second.front());
    }
    return out;
}

bool detail::_zone_step(std::string_view label) {
    // History labels of the zone edits; digits are ASCII digits.
    static const regex::Regex ZONE_STEP(
        "^(?:Edit geometry of [0-9]+ trigger zone|Add (?:circle|polygon) trigger zone |Rename trigger zone |"
        "Move vertex [0-9]+ of |Delete trigger zone |Delete [0-9]+ trigger zones)");
    return ZONE_STEP.search(text::from_utf8(label));
}

bool detail::_renumbering_step(std::string_view label, bool redo) {
    static constexpr std::array<std::string_view, 5> UNDO_PREFIXES = {"Delete ", "Remove ", "Add ", "Duplicate ",
                                                                      "Paste "};
    static constexpr std::array<std::string_view, 2> REDO_PREFIXES = {"Delete ", "Remove "};
    // This must come first, since "Delete trigger zone " also begins with the general prefix
    // "Delete ".
    if (_zone_step(label)) return false;
    // Undoing "Add ", "Duplicate " or "Paste " counts as renumbering and redoing it does not;
    // "Delete " and "Remove " count both ways.
    return redo ? starts_with_any(label, REDO_PREFIXES) : starts_with_any(label, UNDO_PREFIXES);
}

bool _step_may_proceed(std::string_view label, bool redo, bool zone_drafts,
                       const std::function<bool()>& confirm_zone_drafts,
                       const std::function<bool()>& confirm_layout_change) {
    // At most one question is asked per step. The zone question depends on `zone_drafts`, but the
    // layout callback is called without any test for drafts, so it has to judge that itself. An
    // empty callback would throw when called.
    if (detail::_zone_step(label)) return !zone_drafts || confirm_zone_drafts();
    if (!detail::_renumbering_step(label, redo)) return true;
    return confirm_layout_change();
}

// The count is inserted as given, 0 included, so whether there is anything to ask about is for the
// caller to decide.
std::string layout_change_question(std::size_t count) {
    return "未適用の入力が " + std::to_string(count) +
           " 件あります。グループやユニットの並びが変わる操作では、これらは破棄されます。続行しますか？\n"
           "「OK」で続行、「キャンセル」で中止します。";
}

std::string zone_drafts_question(std::size_t count) {
    return "ゾーン画面の未適用の入力が " + std::to_string(count) +
           " 件あります。ゾーンの番号が変わる操作では、これらは破棄されます。続行しますか？\n"
           "「OK」で続行、「キャンセル」で中止します。";
}

}  // namespace quorvane::gui
