// Group copy and paste of the editor.
//
// A pasted group is the copied group's source text with exactly the fields
// rewritten that the simulator's mission editor rewrites when it copies a
// group: IDs, names, coordinates, route spans, the task IDs that name the
// group's own units or its EPLRS network, aircraft identities and a few
// copy-time resets. Every other character of the group is carried over.
// Everything is planned first; the mission changes only in the final commit.
#include "quorvane/editor.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/aircraft_ids.hpp"

namespace quorvane::editor {

namespace {

using decimal::Decimal;

// Marked noreturn so that a check such as a null test can end in this call and the code after it
// may rely on the check.
[[noreturn]] void refuse(const std::string& message) { throw EditorError(message); }

std::string u8(TextView t) { return text::to_utf8(t); }

const lua::LuaTable* as_table(const lua::Node* node) { return node ? node->as<lua::LuaTable>() : nullptr; }
const lua::LuaString* as_string(const lua::Node* node) { return node ? node->as<lua::LuaString>() : nullptr; }

bool is_aircraft(std::string_view category) { return category == "plane" || category == "helicopter"; }

// Replaces the value of an entry.
lua::Patch replace_value(const lua::TableEntry& entry, Text replacement) {
    // The patch spans the value alone, so the key, the spacing and the separator keep their source
    // text. Offsets count from the start of the text the entry was parsed from, and the patch must
    // be applied to that same text.
    return lua::Patch{entry.value->start, entry.value->end, std::move(replacement)};
}

Text decimal_text(std::int64_t value) { return lua::format_number(value); }

// Before entries are added at a table's closing brace: a comma right after
// its last entry when that entry has no separator.
void separate_last_entry(const lua::LuaTable& table, std::vector<lua::Patch>& patches) {
    // An empty table needs no comma, and a second one after an existing separator would break the
    // Lua syntax. The patch has equal start and end, so it inserts without replacing: {a = 1}
    // becomes {a = 1,}.
    if (table.empty() || table.entries.back().has_separator) return;
    const std::size_t at = table.entries.back().end;
    patches.push_back(lua::Patch{at, at, U","});
}

// Dense 1..n array whose values are all tables.
bool dense_tables(const lua::LuaTable& table) {
    const std::vector<const lua::TableEntry*> entries = table.array_entries();
    // A count that differs means that some key lies outside the array part. An empty table passes
    // all the checks.
    if (entries.size() != table.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i]->key.as_int64() != static_cast<std::int64_t>(i + 1)) return false;
        if (!entries[i]->value->is_table()) return false;
    }
    return true;
}

// The next free name: the old name cut so that name and suffix " copy {i}"
// hold at most 120 characters, for the first i that is not reserved.
Text new_name(TextView old, std::set<Text>& reserved) {
    constexpr std::size_t LIMIT = 120;
    for (std::uint64_t i = 1;; ++i) {
        // The suffix is built first because its length decides the cut: " copy 1" has 7 characters
        // and leaves 113 of the old name, " copy 10" leaves 112.
        const Text suffix = text::from_ascii(" copy " + std::to_string(i));
        Text candidate(old.substr(0, LIMIT - suffix.size()));
        candidate += suffix;
        // The insertion tests and reserves in one step, so later names of the same paste cannot
        // collide with this one.
        if (reserved.insert(candidate).second) return candidate;
    }
}

const Text EMPTY_TABLE = U"{}";

// The country of a group: the first four keys of its parent path.
std::vector<lua::LuaKey> country_path(const detail::Copied& c) {
    // A parent path shorter than four keys gives a shorter result, which _paste refuses by its
    // length.
    const std::size_t n = std::min<std::size_t>(4, c.parent.size());
    return std::vector<lua::LuaKey>(c.parent.begin(), c.parent.begin() + static_cast<std::ptrdiff_t>(n));
}

bool eastern_country(const lua::LuaTable& country) {
    // A country whose name is missing or not a string counts as not eastern.
    const lua::LuaString* name = as_string(country.value(U"name"));
    return name != nullptr && aircraft_ids::is_eastern(name->value);
}

// One country's aircraft state, read once per paste.
struct AirCountry {
    // The sets and the list start from the mission and grow with each pasted group, so a second
    // group of the same country sees what the first one took. The used callsign names are filled
    // for countries that are not eastern.
    bool eastern = false;
    std::set<Text> taken;
    std::vector<mpz_class> numbers;
    std::set<Text> used_names;
};

bool has_waypoint_eplrs(const lua::LuaTable& group) {
    // Group-level EPLRS actions are left out on purpose: _paste uses this answer to decide whether
    // a new network number is reserved.
    for (const lua::LuaTable* task : _direct_tasks(group).waypoint_level) {
        const auto name = _task_name(task);
        if (!name || *name != U"WrappedAction") continue;
        const auto action = _action_params(task).first;
        if (action && *action == U"EPLRS") return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces

EplrsPools _eplrs_pools(std::span<const GroupInfo> groups) {
    EplrsPools pools;
    for (const GroupInfo& g : groups) {
        // Planes have a pool of their own and all other categories share the second, so the same
        // number may be in use once in each.
        std::set<std::int64_t>& pool = g.category == "plane" ? pools.plane : pools.other;
        const lua::LuaTable* points = _table(_table(g.node.get(), U"route"), U"points");
        if (points == nullptr) continue;
        for (const lua::TableEntry& point : *points) {
            const lua::LuaTable* tasks = _table(_table(_table(point.value, U"task"), U"params"), U"tasks");
            if (tasks == nullptr) continue;
            for (const lua::TableEntry& entry : *tasks) {
                const auto name = _task_name(entry.value);
                if (!name || *name != U"WrappedAction") continue;
                const auto [action, params] = _action_params(entry.value);
                if (!action || *action != U"EPLRS") continue;
                const lua::LuaTable* action_params = as_table(params);
                if (action_params == nullptr) continue;
                // This groupId belongs to the action's parameters and is an EPLRS number, separate
                // from the ID of the mission group. Values that are not integers are passed over.
                if (auto id = _integer(action_params->value(U"groupId"))) pool.insert(*id);
            }
        }
    }
    return pools;
}

std::int64_t _allocate_eplrs(const std::set<std::int64_t>& pool) {
    // Takes the lowest free number: a pool of 1, 2 and 4 gives 3. The pool is not changed here;
    // the caller decides whether the number becomes reserved.
    for (std::int64_t id = 1; id <= 99; ++id) {
        if (!pool.contains(id)) return id;
    }
    refuse("No free EPLRS group ID (1-99) remains; cloning is disabled");
}

std::int64_t _allocate_id(std::set<std::int64_t>& reserved, std::int64_t max_id) {
    // Normally the new ID is one above the highest in use, so gaps stay unused: 1, 2 and 5 give 6.
    // Gaps are searched once that number would pass max_id.
    std::int64_t id = reserved.empty() ? 1 : *reserved.rbegin() + 1;
    if (id > max_id) {
        id = 1;
        // The set is sorted, so the first ID that does not match the running number marks a gap.
        // With 1, 2 and 5 in use and max_id 5, the number goes from 1 to 2 to 3 and stops at 5,
        // giving 3. Values below 1 are skipped.
        for (std::int64_t used : reserved) {
            if (used < id) continue;
            if (used != id) break;
            ++id;
        }
        if (id > max_id) refuse("No free IDs remain");
    }
    // Reserving here lets the caller ask repeatedly on the same set and get a different ID each
    // time.
    reserved.insert(id);
    return id;
}

std::optional<Decimal> _shift_coordinate(const lua::Node* node, TextView raw, const Decimal& offset,
                                         std::vector<lua::Patch>& patches) {
    // A missing coordinate is no fault here: no patch is added, and the empty result lets the
    // caller decide whether the value was needed.
    if (node == nullptr) return std::nullopt;
    const auto* number = node->as<lua::LuaNumber>();
    if (number == nullptr) refuse("Group, unit and route coordinates must be numbers");
    const std::size_t length = number->end - number->start;
    // The precision grows with the literal so that a long one is not cut to a fixed width: 10
    // characters give 200 digits, 100 characters give 250.
    const int digits = static_cast<int>(std::max<std::size_t>(200, length + 150));
    static const Decimal BOUND = *Decimal::parse(std::string_view("1e12"));
    Decimal moved;
    Text written;
    try {
        moved = Decimal::add_rounded(lua::number_to_decimal(*number, raw), offset, digits);
        // The bound applies to the moved value, in both directions, and a value of exactly the
        // bound passes.
        if (moved.abs() > BOUND) refuse("Coordinate is outside the supported numeric range");
        written = lua::format_decimal(moved);
    } catch (const EditorError&) {
        // The range refusal above is thrown inside this try block. This handler comes first and
        // passes it on unchanged, ahead of the handler for number faults.
        throw;
    } catch (const ValueError&) {
        // A literal beyond the exact range (an infinity, an absurd exponent)
        // or a value too long to write plainly.
        refuse("Coordinate is outside the supported numeric range");
    }
    // Added last, so a refused coordinate leaves no patch behind. The moved value is returned
    // because the route spans are rebuilt from it.
    patches.push_back(lua::Patch{number->start, number->end, std::move(written)});
    return moved;
}

Text _span_text(std::span<const std::pair<Decimal, Decimal>> points) {
    Text out = U"{";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& from = points[i];
        // Each span runs from its point to the next one, and the last point is paired with itself,
        // so there are as many spans as points. Points (0, 0) and (5, 7) give [1] from (0, 0) to
        // (5, 7) and [2] from (5, 7) to (5, 7). No points give an empty table.
        const auto& to = points[i + 1 < points.size() ? i + 1 : i];
        if (i > 0) out += U", ";
        // Appended piece by piece (GCC 12 warns falsely on literal + temporary).
        out += U"[";
        out += text::from_ascii(std::to_string(i + 1));
        out += U"] = {{x = ";
        out += lua::format_decimal(from.first);
        out += U", y = ";
        out += lua::format_decimal(from.second);
        out += U"}, {x = ";
        out += lua::format_decimal(to.first);
        out += U", y = ";
        out += lua::format_decimal(to.second);
        out += U"}}";
    }
    out += U"}";
    return out;
}

// Renumbers the callsigns of a whole group or of none: the patches are built after every unit's
// callsign has been read and the new ones have been found. An empty result leaves the copied
// callsigns as they are.
std::vector<lua::Patch> _western_copy_patches(const lua::LuaTable& root, std::set<Text>& used) {
    const lua::LuaTable* units = _table(&root, U"units");
    if (units == nullptr) return {};
    std::vector<const lua::LuaTable*> callsigns;
    std::vector<aircraft_ids::WesternCallsign> tables;
    for (const lua::TableEntry* entry : units->array_entries()) {
        const lua::LuaTable* unit = as_table(entry->value);
        const lua::Node* callsign = unit ? unit->value(U"callsign") : nullptr;
        auto table = aircraft_ids::western_table(callsign);
        // One unit without a readable callsign table stops the renumbering for the group, so its
        // units cannot end up with a mixture of old and new callsigns.
        if (!table) return {};
        callsigns.push_back(callsign->as<lua::LuaTable>());
        tables.push_back(std::move(*table));
    }
    auto renumbered = aircraft_ids::reallocate_western(tables, used);
    if (!renumbered) return {};
    std::vector<lua::Patch> patches;
    for (std::size_t i = 0; i < callsigns.size(); ++i) {
        const aircraft_ids::WesternCallsign& next = (*renumbered)[i];
        // Key 2 and the name are dereferenced without a test, relying on western_table having
        // accepted this table.
        patches.push_back(replace_value(*callsigns[i]->get(2), lua::format_number(next.group)));
        patches.push_back(replace_value(*callsigns[i]->get(U"name"), lua::lua_quote(next.name)));
        // Recorded so that the next group pasted into the same country avoids these names.
        used.insert(next.name);
    }
    return patches;
}

std::vector<lua::Patch> _insert_fields(const lua::LuaTable& table, std::span<const std::pair<Text, Text>> fields) {
    std::vector<lua::Patch> patches;
    // Returning early matters: without fields to add, the table must not get a separating comma.
    if (fields.empty()) return patches;
    // The comma is queued before the fields because both can fall on the same offset when nothing
    // stands before the brace. Adding y = 2 to {x = 1} gives {x = 1, y = 2,}.
    separate_last_entry(table, patches);
    for (const auto& [key, value] : fields) {
        patches.push_back(lua::Patch{table.close_start, table.close_start, U" " + key + U" = " + value + U","});
    }
    return patches;
}

std::vector<lua::Patch> _profile_patches(const lua::LuaTable& root, std::string_view category, std::set<Text>& taken,
                                         const std::optional<mpz_class>& callsign) {
    // The resets touch fields that are present and of the expected kind; a missing field is not
    // created. The aircraft fields further down are the exception, since they are inserted where
    // absent.
    std::vector<lua::Patch> patches;
    if (const lua::TableEntry* e = root.get(U"uncontrolled")) {
        // A literal false, or a value of another kind, keeps its source text.
        if (const auto* b = e->value->as<lua::LuaBoolean>(); b != nullptr && b->value)
            patches.push_back(replace_value(*e, U"false"));
    }
    for (const char32_t* key : {U"INUFixPoints", U"NavTargetPoints"}) {
        if (const lua::TableEntry* e = root.get(key); e != nullptr && e->value->is_table())
            patches.push_back(replace_value(*e, EMPTY_TABLE));
    }
    if (const lua::LuaTable* points = _table(_table(&root, U"route"), U"points")) {
        for (const lua::TableEntry& point : *points) {
            const lua::LuaTable* p = as_table(point.value);
            if (p == nullptr) continue;
            if (const lua::TableEntry* e = p->get(U"targets"); e != nullptr && e->value->is_table())
                patches.push_back(replace_value(*e, EMPTY_TABLE));
        }
    }
    const lua::LuaTable* units = _table(&root, U"units");
    if (units == nullptr) return patches;
    const bool aircraft = is_aircraft(category);
    std::optional<Text> previous;
    std::int64_t index = 0;
    for (const lua::TableEntry* entry : units->array_entries()) {
        const lua::LuaTable* unit = as_table(entry->value);
        if (unit == nullptr) continue;
        // Counts unit tables from 1, so an entry that is not a table leaves no gap in the
        // positions passed on for the onboard numbers.
        ++index;
        if (const lua::TableEntry* skill = unit->get(U"skill")) {
            // This runs before the aircraft test below, so it applies to units of every category.
            if (const lua::LuaString* s = as_string(skill->value); s != nullptr && s->value == U"Player")
                patches.push_back(replace_value(*skill, lua::lua_quote(U"Client")));
        }
        if (!aircraft) continue;
        // The number is chosen from the unit's position, the number given to the unit before it
        // and those taken in the country. It is then marked as taken, so neither the next unit nor
        // a later group of that country gets it again.
        Text onboard = aircraft_ids::_onboard_value(index, previous, taken);
        taken.insert(onboard);
        previous = onboard;
        // Absent fields are collected and inserted by one call per unit. Two calls would each add
        // the separating comma after the last entry and produce a double comma.
        std::vector<std::pair<Text, Text>> missing;
        if (const lua::TableEntry* e = unit->get(U"onboard_num")) {
            patches.push_back(replace_value(*e, lua::lua_quote(onboard)));
        } else {
            missing.emplace_back(U"onboard_num", lua::lua_quote(onboard));
        }
        // A callsign is passed in for groups of eastern countries, and every unit of the group
        // gets this same number.
        if (callsign) {
            if (const lua::TableEntry* e = unit->get(U"callsign")) {
                patches.push_back(replace_value(*e, lua::format_number(*callsign)));
            } else {
                missing.emplace_back(U"callsign", lua::format_number(*callsign));
            }
        }
        for (lua::Patch& p : _insert_fields(*unit, missing)) patches.push_back(std::move(p));
    }
    return patches;
}

// ---------------------------------------------------------------------------
// Editor: copy and paste

std::vector<detail::Copied> Editor::_capture(std::span<const GroupRef> selectors) const {
    const std::vector<GroupInfo> selected = _select(selectors);
    _ids_and_names();
    // All groups are checked before any text is taken, so one refused group refuses the whole
    // selection.
    for (const GroupInfo& g : selected) {
        if (!g.clone_block_reason().empty()) refuse(u8(g.name) + ": " + g.clone_block_reason());
    }
    std::set<std::int64_t> group_ids;
    std::set<std::int64_t> unit_ids;
    std::vector<std::set<std::int64_t>> own_units;
    own_units.reserve(selected.size());
    // The IDs of the whole selection must be known before the first reference check, because a
    // group may refer to one that comes later in the selection.
    for (const GroupInfo& g : selected) {
        if (g.group_id) group_ids.insert(*g.group_id);
        own_units.push_back(_unit_ids(*g.node));
        unit_ids.insert(own_units.back().begin(), own_units.back().end());
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        std::string reason = _reference_reason(*selected[i].node, own_units[i], group_ids, unit_ids);
        if (!reason.empty()) refuse(u8(selected[i].name) + ": " + reason);
    }
    const Text& source = text();
    std::vector<detail::Copied> out;
    out.reserve(selected.size());
    for (const GroupInfo& g : selected) {
        detail::Copied c;
        // The clipboard holds its own copy of the source text, so later edits of the mission do
        // not alter what is pasted.
        c.raw = Text(g.node->source(source));
        // The last key of the selector is the group's own place in its parent. It is dropped
        // because a paste picks a new one.
        c.parent.assign(g.selector.begin(), g.selector.end() - 1);
        c.category = g.category;
        out.push_back(std::move(c));
    }
    return out;
}

std::size_t Editor::copy_groups(std::span<const GroupRef> selectors) {
    // Captured into a local first: if the capture refuses, the previous clipboard content stays.
    std::vector<detail::Copied> captured = _capture(selectors);
    clipboard_ = std::move(captured);
    return clipboard_.size();
}

std::vector<Selector> Editor::paste_groups(const Value& dx, const Value& dy) {
    // The clipboard survives a paste, so the same groups can be pasted again; IDs and names are
    // planned afresh from the current mission each time.
    if (clipboard_.empty()) refuse("Copy one or more supported groups first");
    // The clipboard is not touched by the paste, so it may be read in place.
    return _paste(clipboard_, dx, dy, "Paste");
}

std::vector<Selector> Editor::duplicate_groups(std::span<const GroupRef> selectors, const Value& dx,
                                               const Value& dy) {
    // Works on a capture of its own, so duplicating leaves the clipboard untouched.
    const std::vector<detail::Copied> captured = _capture(selectors);
    return _paste(captured, dx, dy, "Duplicate");
}

std::vector<Selector> Editor::_paste(std::span<const detail::Copied> copied, const Value& dx_value,
                                     const Value& dy_value, std::string_view label) {
    const Decimal dx = _number(dx_value, "X offset");
    const Decimal dy = _number(dy_value, "Y offset");
    const Decimal limit(100000);
    // The limit holds for each axis separately and includes the end values: 100000 passes,
    // 100000.5 is refused.
    if (dx.abs() > limit || dy.abs() > limit) refuse("Offsets must be within ±100000 metres");

    // This is a working copy. IDs handed out below are added to it, so groups of one paste cannot
    // get the same ID.
    IdsAndNames ids = _ids_and_names();
    std::set<Text> names = ids.group_names;
    // Group and unit names share one set, so a new unit name cannot repeat a group name either.
    names.insert(ids.unit_names.begin(), ids.unit_names.end());

    // The unit plans and task slots below point into these parsed trees, so the fragments must
    // live until the last patch is built.
    std::vector<lua::LuaFragment> fragments;
    fragments.reserve(copied.size());
    for (const detail::Copied& c : copied) {
        lua::LuaFragment fragment = lua::parse_fragment(c.raw);
        if (!fragment.node().is_table()) throw TypeError("A clipboard entry is not a group table");
        fragments.push_back(std::move(fragment));
    }

    // New IDs, each group before its units.
    struct UnitPlan {
        const lua::LuaTable* unit;
        std::int64_t id;
    };
    std::vector<std::int64_t> new_group_ids;
    std::vector<std::vector<UnitPlan>> new_unit_ids(copied.size());
    // Maps old unit IDs to new ones across all pasted groups. It is completed before any task is
    // rewritten, because a task in the first group may name a unit of the last.
    std::map<std::int64_t, std::int64_t> unit_map;
    std::set<std::int64_t> seen_groups;
    for (std::size_t i = 0; i < copied.size(); ++i) {
        const auto& root = *fragments[i].node().as<lua::LuaTable>();
        const std::optional<std::int64_t> old_group = _integer(root.value(U"groupId"));
        if (!old_group) throw TypeError("A clipboard group has no group ID");
        if (!seen_groups.insert(*old_group).second) refuse("Clipboard group IDs are duplicated");
        new_group_ids.push_back(_allocate_id(ids.group_ids));
        const lua::LuaTable* units = _table(&root, U"units");
        if (units == nullptr) continue;
        for (const lua::TableEntry& entry : *units) {
            const lua::LuaTable* unit = as_table(entry.value);
            if (unit == nullptr) continue;
            const std::optional<std::int64_t> old_unit = _integer(unit->value(U"unitId"));
            // A unit without an integer ID gets no plan, so the ID and name step below passes it
            // over.
            if (!old_unit) continue;
            // Two units with one old ID would make the map ambiguous, since a task naming that ID
            // could mean either.
            if (unit_map.contains(*old_unit)) refuse("Clipboard unit IDs are duplicated");
            const std::int64_t id = _allocate_id(ids.unit_ids);
            unit_map.emplace(*old_unit, id);
            new_unit_ids[i].push_back(UnitPlan{unit, id});
        }
    }

    EplrsPools pools = _eplrs_pools(groups());

    // Aircraft countries: present, and at most one group per eastern country.
    const lua::LuaDocument& document = *this->document();
    std::map<std::vector<lua::LuaKey>, int> aircraft_per_country;
    for (const detail::Copied& c : copied) {
        if (!is_aircraft(c.category)) continue;
        const std::vector<lua::LuaKey> path = country_path(c);
        // The clipboard may be older than the current document, so the country is looked up again.
        // The unchecked table accesses further down rely on this test.
        if (path.size() != 4 || as_table(document.lookup(path)) == nullptr)
            refuse("Aircraft country table is missing or unsupported");
        ++aircraft_per_country[path];
    }
    for (const auto& [path, count] : aircraft_per_country) {
        // Plane and helicopter groups count together when the first four keys of their paths
        // agree. Other countries may receive several groups, since their state is carried from one
        // to the next.
        if (count > 1 && eastern_country(*as_table(document.lookup(path))))
            refuse("Several aircraft groups of one country in one paste cannot be cloned safely: eastern "
                   "callsigns depend on the order ME copies them");
    }

    struct ParentPlan {
        // The table belongs to the current document and stays unchanged while the new groups are
        // collected beside it.
        const lua::LuaTable* table;
        std::vector<std::pair<mpz_class, Text>> added;
    };
    std::vector<std::pair<std::vector<lua::LuaKey>, ParentPlan>> parents;  // in order of first use
    std::map<std::vector<lua::LuaKey>, AirCountry> countries;
    std::vector<Selector> selectors;
    selectors.reserve(copied.size());

    for (std::size_t i = 0; i < copied.size(); ++i) {
        const detail::Copied& c = copied[i];
        const lua::LuaFragment& fragment = fragments[i];
        const TextView raw = fragment.text();
        const auto& root = *fragment.node().as<lua::LuaTable>();

        const lua::LuaTable* parent = as_table(document.lookup(c.parent));
        // The new key is derived from the highest existing one, so a parent with any other kind of
        // key is refused.
        if (parent == nullptr || !parent->all_keys_positive_integers())
            refuse("Original parent group table is missing or unsupported");

        // These patches use offsets into this fragment's text, unlike the patches at the end,
        // which refer to the mission text.
        std::vector<lua::Patch> patches;
        const lua::LuaString* old_name_node = as_string(root.value(U"name"));
        const Text old_name = old_name_node ? Text(old_name_node->value) : Text();

        // IDs and names: the group first, then its units in source order.
        patches.push_back(replace_value(*root.get(U"groupId"), decimal_text(new_group_ids[i])));
        if (old_name_node != nullptr)
            patches.push_back(replace_value(*root.get(U"name"), lua::lua_quote(new_name(old_name, names))));
        for (const UnitPlan& plan : new_unit_ids[i]) {
            patches.push_back(replace_value(*plan.unit->get(U"unitId"), decimal_text(plan.id)));
            if (const lua::LuaString* name = as_string(plan.unit->value(U"name")))
                patches.push_back(replace_value(*plan.unit->get(U"name"), lua::lua_quote(new_name(name->value, names))));
        }

        // Coordinates of the group, its units and its route points.
        _shift_coordinate(root.value(U"x"), raw, dx, patches);
        _shift_coordinate(root.value(U"y"), raw, dy, patches);
        if (const lua::LuaTable* units = _table(&root, U"units")) {
            for (const lua::TableEntry& entry : *units) {
                const lua::LuaTable* unit = as_table(entry.value);
                if (unit == nullptr) continue;
                _shift_coordinate(unit->value(U"x"), raw, dx, patches);
                _shift_coordinate(unit->value(U"y"), raw, dy, patches);
            }
        }
        const lua::LuaTable* route = _table(&root, U"route");
        std::vector<std::pair<std::optional<Decimal>, std::optional<Decimal>>> moved;
        if (const lua::LuaTable* points = _table(route, U"points")) {
            // The spans are numbered by position, so the points must sit under 1 to n without gaps
            // or extra keys.
            if (!dense_tables(*points)) refuse("Route points are malformed");
            for (const lua::TableEntry* entry : points->array_entries()) {
                const auto& point = *entry->value->as<lua::LuaTable>();
                auto x = _shift_coordinate(point.value(U"x"), raw, dx, patches);
                auto y = _shift_coordinate(point.value(U"y"), raw, dy, patches);
                moved.emplace_back(std::move(x), std::move(y));
            }
        }

        // Route spans follow the moved points.
        if (route != nullptr && moved.size() >= 2) {
            // An existing spans entry is replaced, but none is added to a route without one. With
            // fewer than two points the copied entry stays as it is.
            if (const lua::TableEntry* spans = route->get(U"spans")) {
                std::vector<std::pair<Decimal, Decimal>> points;
                points.reserve(moved.size());
                for (const auto& [x, y] : moved) {
                    if (!x || !y)
                        refuse("Route points without numeric x and y cannot regenerate spans; cloning is disabled");
                    points.emplace_back(*x, *y);
                }
                patches.push_back(replace_value(*spans, _span_text(points)));
            }
        }

        // Task slots, in source order.
        const TaskSlots slots = _task_slots(root);
        // The map has no fixed order. Sorting by source position makes the patches, and the first
        // refusal when several slots fail, the same on every run.
        std::vector<std::pair<const lua::TableEntry*, SlotKind>> ordered(slots.begin(), slots.end());
        std::sort(ordered.begin(), ordered.end(),
                  [](const auto& a, const auto& b) { return a.first->start < b.first->start; });
        std::optional<std::int64_t> eplrs;
        std::set<std::int64_t>& pool = c.category == "plane" ? pools.plane : pools.other;
        for (const auto& [entry, kind] : ordered) {
            const std::optional<std::int64_t> value = _integer(entry->value);
            switch (kind) {
                case SlotKind::eplrs:
                    if (!eplrs) {
                        // One number serves all EPLRS slots of the group. With 1 and 2 in use the
                        // group gets 3; the next group of that pool gets 4 if this one has a
                        // waypoint-level action, otherwise 3 again.
                        eplrs = _allocate_eplrs(pool);
                        // Only a waypoint-level EPLRS action reserves its network.
                        if (has_waypoint_eplrs(root)) pool.insert(*eplrs);
                    }
                    patches.push_back(replace_value(*entry, decimal_text(*eplrs)));
                    break;
                case SlotKind::unit:
                case SlotKind::cargo_unit:
                    if (value) {
                        // An ID that is not in the map names no pasted unit, so the reference
                        // keeps its number.
                        if (auto it = unit_map.find(*value); it != unit_map.end())
                            patches.push_back(replace_value(*entry, decimal_text(it->second)));
                    }
                    break;
                case SlotKind::cargo_group:
                    // The group number itself is not rewritten, so it must be among the known
                    // group IDs.
                    if (!value || !ids.group_ids.contains(*value))
                        refuse(u8(old_name) + ": cargo task references a missing group; cloning is disabled");
                    break;
                case SlotKind::plain:
                    break;
            }
        }

        // Aircraft identities and the copy-time resets.
        std::set<Text> no_taken;
        // Groups that are not aircraft take no onboard numbers; the empty set merely fills the
        // argument.
        std::set<Text>* taken = &no_taken;
        std::optional<mpz_class> callsign;
        if (is_aircraft(c.category)) {
            const std::vector<lua::LuaKey> path = country_path(c);
            // The country is read at its first group and reused afterwards. Reading it again would
            // lose the numbers and names given out earlier in this paste, because the document has
            // not changed yet.
            auto it = countries.find(path);
            if (it == countries.end()) {
                const lua::LuaTable& country = *as_table(document.lookup(path));
                AirCountry state;
                state.eastern = eastern_country(country);
                try {
                    aircraft_ids::AirState air = aircraft_ids::_air_state(country, state.eastern);
                    state.taken = std::move(air.onboard_texts);
                    state.numbers = std::move(air.callsign_numbers);
                } catch (const EditorError& e) {
                    refuse(std::string(e.what()) + "; cloning is disabled");
                }
                if (!state.eastern) state.used_names = aircraft_ids::western_names(country);
                it = countries.emplace(path, std::move(state)).first;
            }
            AirCountry& state = it->second;
            taken = &state.taken;
            if (state.eastern) {
                callsign = aircraft_ids::_eastern_callsign(state.numbers);
                state.numbers.push_back(*callsign);
            } else {
                // The callsign stays empty on this path, so _profile_patches leaves the callsign
                // fields alone and no callsign is patched twice.
                for (lua::Patch& p : _western_copy_patches(root, state.used_names)) patches.push_back(std::move(p));
            }
        }
        for (lua::Patch& p : _profile_patches(root, c.category, *taken, callsign)) patches.push_back(std::move(p));

        Text patched = lua::apply_patches(raw, patches);
        // The result is dropped; parsing the rewritten text makes a malformed group fail here,
        // before the mission is changed.
        lua::parse_fragment(patched);

        auto slot = std::find_if(parents.begin(), parents.end(), [&](const auto& p) { return p.first == c.parent; });
        if (slot == parents.end()) {
            parents.emplace_back(c.parent, ParentPlan{parent, {}});
            slot = parents.end() - 1;
        }
        // The document still lacks the groups planned so far, so their count is added. With a
        // highest key of 3 the first new group gets 4 and the second 5.
        mpz_class key = parent->max_integer_key().as_integer() + static_cast<unsigned long>(slot->second.added.size()) + 1;
        Selector selector = c.parent;
        // The caller receives the full path of each new group, in clipboard order.
        selector.emplace_back(key);
        selectors.push_back(std::move(selector));
        slot->second.added.emplace_back(std::move(key), std::move(patched));
    }

    // Each parent array gets its new groups before its closing brace.
    std::vector<lua::Patch> patches;
    for (const auto& [path, plan] : parents) {
        const lua::LuaTable& parent = *plan.table;
        // Called once per parent, however many groups it receives, so that a single comma is
        // added.
        separate_last_entry(parent, patches);
        Text block = U"\n";
        for (const auto& [key, group_text] : plan.added) {
            block += U"[" + text::from_ascii(key.get_str()) + U"] = ";
            block += group_text;
            block += U",\n";
        }
        patches.push_back(lua::Patch{parent.close_start, parent.close_start, std::move(block)});
    }
    // All parents are changed by this one commit, so a refusal for any group above leaves the
    // whole mission as it was.
    commit_patches(patches, std::string(label) + " " + std::to_string(copied.size()) + " group(s)");
    return selectors;
}

}  // namespace quorvane::editor
