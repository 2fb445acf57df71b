// Group copy, paste and duplicate. The paste runs as named steps: offsets,
// clipboard parse, new IDs, aircraft countries, room for the new keys, then
// each group's rewrites and its re-parse, and finally one insertion per
// parent table and one commit.
#include "quorvane/core/editor/editor_copy.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/editor_internal.hpp"

namespace quorvane::editor {

namespace {

using decimal::Decimal;

using detail::as_string;
using detail::as_table;
using detail::u8;

bool is_aircraft(std::string_view category) { return category == "plane" || category == "helicopter"; }

// Replaces the value of an entry.
lua::Patch replace_value(const lua::LuaFragment& fragment, const lua::TableEntry& entry, Text replacement) {
    return lua::node_patch(fragment, entry.value, std::move(replacement));
}

Text decimal_text(std::int64_t value) { return lua::format_number(value); }

// Dense 1..n array whose values are all tables.
bool dense_tables(const lua::LuaTable& table) {
    return lua::is_sequence(table) && std::all_of(table.entries.begin(), table.entries.end(),
                                                  [](const lua::TableEntry& e) { return e.value->is_table(); });
}

// The next free name: the old name cut so that name and suffix " copy {i}"
// hold at most 120 characters, for the first i that is not reserved.
Text new_name(TextView old, std::set<Text>& reserved) {
    constexpr std::size_t LIMIT = 120;
    for (std::uint64_t i = 1;; ++i) {
        const Text suffix = text::from_ascii(" copy " + std::to_string(i));
        Text candidate(old.substr(0, LIMIT - suffix.size()));
        candidate += suffix;
        if (reserved.insert(candidate).second) return candidate;
    }
}

const Text EMPTY_TABLE = U"{}";

// The country of a group: the first four keys of its parent path.
std::vector<lua::LuaKey> country_path(const detail::Copied& c) {
    const std::size_t n = std::min<std::size_t>(4, c.parent.size());
    return std::vector<lua::LuaKey>(c.parent.begin(), c.parent.begin() + static_cast<std::ptrdiff_t>(n));
}

bool eastern_country(const lua::LuaTable& country) {
    const lua::LuaString* name = as_string(country.value(U"name"));
    return name != nullptr && aircraft_ids::is_eastern(name->value);
}

// One country's aircraft state, read once per paste.
struct AirCountry {
    bool eastern = false;
    std::set<Text> taken;
    std::vector<mpz_class> numbers;
    std::set<Text> used_names;
};

bool has_waypoint_eplrs(const lua::LuaTable& group) {
    for (const lua::LuaTable* task : detail::direct_tasks(group).waypoint_level) {
        const auto name = detail::task_name(task);
        if (!name || *name != U"WrappedAction") continue;
        const auto action = detail::action_params(task).first;
        if (action && *action == U"EPLRS") return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces

detail::EplrsPools detail::eplrs_pools(std::span<const GroupInfo> groups) {
    detail::EplrsPools pools;
    for (const GroupInfo& g : groups) {
        std::set<std::int64_t>& pool = g.category == "plane" ? pools.plane : pools.other;
        const lua::LuaTable* points = _table(_table(g.node.get(), U"route"), U"points");
        if (points == nullptr) continue;
        for (const lua::TableEntry& point : *points) {
            const lua::LuaTable* tasks = _table(_table(_table(point.value, U"task"), U"params"), U"tasks");
            if (tasks == nullptr) continue;
            for (const lua::TableEntry& entry : *tasks) {
                const auto name = detail::task_name(entry.value);
                if (!name || *name != U"WrappedAction") continue;
                const auto [action, params] = detail::action_params(entry.value);
                if (!action || *action != U"EPLRS") continue;
                const lua::LuaTable* action_params = as_table(params);
                if (action_params == nullptr) continue;
                if (auto id = _integer(action_params->value(U"groupId"))) pool.insert(*id);
            }
        }
    }
    return pools;
}

std::int64_t detail::allocate_eplrs(const std::set<std::int64_t>& pool) {
    for (std::int64_t id = 1; id <= 99; ++id) {
        if (!pool.contains(id)) return id;
    }
    refuse<EditorError>("No free EPLRS group ID (1-99) remains; cloning is disabled");
}

std::int64_t detail::allocate_id(std::set<std::int64_t>& reserved, std::int64_t max_id) {
    std::int64_t id = reserved.empty() ? 1 : *reserved.rbegin() + 1;
    if (id > max_id) {
        id = 1;
        for (std::int64_t used : reserved) {
            if (used < id) continue;
            if (used != id) break;
            ++id;
        }
        if (id > max_id) refuse<EditorError>("No free IDs remain");
    }
    reserved.insert(id);
    return id;
}

namespace {

// Moves one coordinate value (nullptr: the key is missing, nothing to do) of
// a text `raw` by `offset`, adds its patch and returns the new value.
std::optional<Decimal> shift_coordinate(const lua::LuaFragment& raw, const lua::Node* node, const Decimal& offset,
                                        std::vector<lua::Patch>& patches) {
    if (node == nullptr) return std::nullopt;
    const auto* number = node->as<lua::LuaNumber>();
    if (number == nullptr) refuse<EditorError>("Group, unit and route coordinates must be numbers");
    const std::size_t length = raw.end(number) - raw.start(number);
    const int digits = static_cast<int>(std::max<std::size_t>(200, length + 150));
    static const Decimal BOUND = *Decimal::parse(std::string_view("1e12"));
    Decimal moved;
    Text written;
    try {
        moved = Decimal::add_rounded(lua::number_to_decimal(*number, raw), offset, digits);
        if (moved.abs() > BOUND) refuse<EditorError>("Coordinate is outside the supported numeric range");
        written = lua::format_decimal(moved);
    } catch (const EditorError&) {
        throw;
    } catch (const ValueError&) {
        // A literal beyond the exact range (an infinity, an absurd exponent)
        // or a value too long to write plainly.
        refuse<EditorError>("Coordinate is outside the supported numeric range");
    }
    patches.push_back(lua::node_patch(raw, number, std::move(written)));
    return moved;
}

}  // namespace

Text detail::span_text(std::span<const std::pair<Decimal, Decimal>> points) {
    Text out = U"{";
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto& from = points[i];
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

namespace {

// Renumbers the western callsign tables of a copied aircraft group (flight
// and name), adding the new names to `used`; no patches when the group's
// callsigns cannot all be read and renumbered.
std::vector<lua::Patch> western_copy_patches(const lua::LuaFragment& fragment, const lua::LuaTable& root,
                                             std::set<Text>& used) {
    const lua::LuaTable* units = _table(&root, U"units");
    if (units == nullptr) return {};
    std::vector<const lua::LuaTable*> callsigns;
    std::vector<aircraft_ids::WesternCallsign> tables;
    for (const lua::TableEntry* entry : units->array_entries()) {
        const lua::LuaTable* unit = as_table(entry->value);
        const lua::Node* callsign = unit ? unit->value(U"callsign") : nullptr;
        auto table = aircraft_ids::western_table(callsign);
        if (!table) return {};
        callsigns.push_back(callsign->as<lua::LuaTable>());
        tables.push_back(std::move(*table));
    }
    auto renumbered = aircraft_ids::reallocate_western(tables, used);
    if (!renumbered) return {};
    std::vector<lua::Patch> patches;
    for (std::size_t i = 0; i < callsigns.size(); ++i) {
        const aircraft_ids::WesternCallsign& next = (*renumbered)[i];
        patches.push_back(replace_value(fragment, *callsigns[i]->get(2), lua::format_number(next.group)));
        patches.push_back(replace_value(fragment, *callsigns[i]->get(U"name"), lua::lua_quote(next.name)));
        used.insert(next.name);
    }
    return patches;
}

// Inserts `key = value` fields before the table's closing brace, with a
// comma after its last entry first when that entry has none.
std::vector<lua::Patch> insert_fields(const lua::LuaFragment& fragment, const lua::LuaTable& table,
                                      std::span<const std::pair<Text, Text>> fields) {
    std::vector<lua::Patch> patches;
    if (fields.empty()) return patches;
    if (!table.empty() && !table.entries.back().has_separator) {
        const std::size_t at = fragment.end(table.entries.back());
        patches.push_back(lua::Patch{at, at, U","});
    }
    for (const auto& [key, value] : fields) {
        const std::size_t at = fragment.close_start(table);
        patches.push_back(lua::Patch{at, at, U" " + key + U" = " + value + U","});
    }
    return patches;
}

// The copy-time resets of a group and, for a plane or helicopter group, the
// onboard numbers (taken from and added to `taken`) and an eastern callsign.
std::vector<lua::Patch> profile_patches(const lua::LuaFragment& fragment, const lua::LuaTable& root,
                                        std::string_view category, std::set<Text>& taken,
                                        const std::optional<mpz_class>& callsign) {
    std::vector<lua::Patch> patches;
    if (const lua::TableEntry* e = root.get(U"uncontrolled")) {
        if (const auto* b = e->value->as<lua::LuaBoolean>(); b != nullptr && b->value)
            patches.push_back(replace_value(fragment, *e, U"false"));
    }
    for (const char32_t* key : {U"INUFixPoints", U"NavTargetPoints"}) {
        if (const lua::TableEntry* e = root.get(key); e != nullptr && e->value->is_table())
            patches.push_back(replace_value(fragment, *e, EMPTY_TABLE));
    }
    if (const lua::LuaTable* points = _table(_table(&root, U"route"), U"points")) {
        for (const lua::TableEntry& point : *points) {
            const lua::LuaTable* p = as_table(point.value);
            if (p == nullptr) continue;
            if (const lua::TableEntry* e = p->get(U"targets"); e != nullptr && e->value->is_table())
                patches.push_back(replace_value(fragment, *e, EMPTY_TABLE));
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
        ++index;
        if (const lua::TableEntry* skill = unit->get(U"skill")) {
            if (const lua::LuaString* s = as_string(skill->value); s != nullptr && s->value == U"Player")
                patches.push_back(replace_value(fragment, *skill, lua::lua_quote(U"Client")));
        }
        if (!aircraft) continue;
        Text onboard = aircraft_ids::_onboard_value(index, previous, taken);
        taken.insert(onboard);
        previous = onboard;
        std::vector<std::pair<Text, Text>> missing;
        if (const lua::TableEntry* e = unit->get(U"onboard_num")) {
            patches.push_back(replace_value(fragment, *e, lua::lua_quote(onboard)));
        } else {
            missing.emplace_back(U"onboard_num", lua::lua_quote(onboard));
        }
        if (callsign) {
            if (const lua::TableEntry* e = unit->get(U"callsign")) {
                patches.push_back(replace_value(fragment, *e, lua::format_number(*callsign)));
            } else {
                missing.emplace_back(U"callsign", lua::format_number(*callsign));
            }
        }
        for (lua::Patch& p : insert_fields(fragment, *unit, missing)) patches.push_back(std::move(p));
    }
    return patches;
}

// ---------------------------------------------------------------------------
// Copy

// The clipboard records of the selected groups, after the clone checks.
std::vector<detail::Copied> capture(const Editor& editor, std::span<const GroupRef> selectors) {
    const std::vector<GroupInfo> selected = editor.select_groups(selectors);
    // Only its refusals matter here: the scan kept with the groups is read
    // where it stands, not copied.
    editor.ids_and_names();
    for (const GroupInfo& g : selected) {
        if (!g.clone_block_reason().empty()) refuse<EditorError>(u8(g.name) + ": " + g.clone_block_reason());
    }
    std::set<std::int64_t> group_ids;
    std::set<std::int64_t> unit_ids;
    std::vector<std::set<std::int64_t>> own_units;
    own_units.reserve(selected.size());
    for (const GroupInfo& g : selected) {
        if (g.group_id) group_ids.insert(*g.group_id);
        own_units.push_back(detail::unit_ids(*g.node));
        unit_ids.insert(own_units.back().begin(), own_units.back().end());
    }
    for (std::size_t i = 0; i < selected.size(); ++i) {
        std::string reason = detail::reference_reason(*selected[i].node, own_units[i], group_ids, unit_ids);
        if (!reason.empty()) refuse<EditorError>(u8(selected[i].name) + ": " + reason);
    }
    std::vector<detail::Copied> out;
    out.reserve(selected.size());
    for (const GroupInfo& g : selected) {
        detail::Copied c;
        c.raw = editor.document()->source(*g.node);
        c.parent.assign(g.selector.begin(), g.selector.end() - 1);
        c.category = g.category;
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace

std::size_t copy_groups(Editor& editor, std::span<const GroupRef> selectors) {
    std::vector<detail::Copied> captured = capture(editor, selectors);
    const std::size_t count = captured.size();
    editor.set_clipboard(std::move(captured));
    return count;
}

std::vector<Selector> paste_groups(Editor& editor, const Value& dx, const Value& dy) {
    if (editor.clipboard().empty()) refuse<EditorError>("Copy one or more supported groups first");
    // The clipboard is not touched by the paste, so it may be read in place.
    return detail::paste(editor, editor.clipboard(), dx, dy, "Paste");
}

std::vector<Selector> duplicate_groups(Editor& editor, std::span<const GroupRef> selectors, const Value& dx,
                                       const Value& dy) {
    const std::vector<detail::Copied> captured = capture(editor, selectors);
    return detail::paste(editor, captured, dx, dy, "Duplicate");
}

// ---------------------------------------------------------------------------
// Paste, step by step

namespace {

// The first integer key a Lua number cannot hold exactly: a new group key
// must stay below it.
const mpz_class KEY_LIMIT = mpz_class(1) << 53;

struct Offsets {
    Decimal dx;
    Decimal dy;
};

Offsets read_offsets(const Value& dx_value, const Value& dy_value) {
    Offsets offsets{_number(dx_value, "X offset"), _number(dy_value, "Y offset")};
    const Decimal limit(100000);
    if (offsets.dx.abs() > limit || offsets.dy.abs() > limit)
        refuse<EditorError>("Offsets must be within ±100000 metres");
    return offsets;
}

// The clipboard texts as group tables.
std::vector<lua::LuaFragment> parse_clipboard(std::span<const detail::Copied> copied) {
    std::vector<lua::LuaFragment> fragments;
    fragments.reserve(copied.size());
    for (const detail::Copied& c : copied) {
        lua::LuaFragment fragment = lua::parse_fragment(c.raw);
        if (!fragment.node().is_table()) throw TypeError("A clipboard entry is not a group table");
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

const lua::LuaTable& group_root(const lua::LuaFragment& fragment) { return *fragment.node().as<lua::LuaTable>(); }

struct UnitPlan {
    const lua::LuaTable* unit;
    std::int64_t id;
};

// The new IDs of the pasted groups and units, and the map from old to new
// unit IDs that their tasks follow.
struct IdPlan {
    std::vector<std::int64_t> group_ids;
    std::vector<std::vector<UnitPlan>> unit_ids;
    std::map<std::int64_t, std::int64_t> unit_map;
};

// New IDs, each group before its units.
IdPlan plan_new_ids(std::span<const lua::LuaFragment> fragments, IdsAndNames& ids) {
    IdPlan plan;
    plan.unit_ids.resize(fragments.size());
    std::set<std::int64_t> seen_groups;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const lua::LuaTable& root = group_root(fragments[i]);
        const std::optional<std::int64_t> old_group = _integer(root.value(U"groupId"));
        if (!old_group) throw TypeError("A clipboard group has no group ID");
        if (!seen_groups.insert(*old_group).second) refuse<EditorError>("Clipboard group IDs are duplicated");
        plan.group_ids.push_back(detail::allocate_id(ids.group_ids));
        const lua::LuaTable* units = _table(&root, U"units");
        if (units == nullptr) continue;
        for (const lua::TableEntry& entry : *units) {
            const lua::LuaTable* unit = as_table(entry.value);
            if (unit == nullptr) continue;
            const std::optional<std::int64_t> old_unit = _integer(unit->value(U"unitId"));
            if (!old_unit) continue;
            if (plan.unit_map.contains(*old_unit)) refuse<EditorError>("Clipboard unit IDs are duplicated");
            const std::int64_t id = detail::allocate_id(ids.unit_ids);
            plan.unit_map.emplace(*old_unit, id);
            plan.unit_ids[i].push_back(UnitPlan{unit, id});
        }
    }
    return plan;
}

// Aircraft countries: present, and at most one group per eastern country.
void check_aircraft_countries(const lua::LuaDocument& document, std::span<const detail::Copied> copied) {
    std::map<std::vector<lua::LuaKey>, int> aircraft_per_country;
    for (const detail::Copied& c : copied) {
        if (!is_aircraft(c.category)) continue;
        const std::vector<lua::LuaKey> path = country_path(c);
        if (path.size() != 4 || as_table(document.lookup(path)) == nullptr)
            refuse<EditorError>("Aircraft country table is missing or unsupported");
        ++aircraft_per_country[path];
    }
    for (const auto& [path, count] : aircraft_per_country) {
        if (count > 1 && eastern_country(*as_table(document.lookup(path))))
            refuse<EditorError>(
                "Several aircraft groups of one country in one paste cannot be cloned safely: eastern "
                "callsigns depend on the order ME copies them");
    }
}

// The parent group table of a copied group, or a refusal.
const lua::LuaTable& parent_table(const lua::LuaDocument& document, const detail::Copied& c) {
    const lua::LuaTable* parent = as_table(document.lookup(c.parent));
    if (parent == nullptr || !parent->all_keys_positive_integers())
        refuse<EditorError>("Original parent group table is missing or unsupported");
    return *parent;
}

// Room for the new keys: every new key of a parent group table (its largest
// key plus one per group pasted there) must stay below 2^53, where a Lua
// number stops holding every integer. A parent that cannot be used is left
// to the group's own step, which refuses it in order.
void check_key_room(const lua::LuaDocument& document, std::span<const detail::Copied> copied) {
    std::map<std::vector<lua::LuaKey>, unsigned long> added;
    for (const detail::Copied& c : copied) ++added[c.parent];
    for (const auto& [path, count] : added) {
        const lua::LuaTable* parent = as_table(document.lookup(path));
        if (parent == nullptr || !parent->all_keys_positive_integers()) continue;
        if (parent->max_integer_key().as_integer() + count >= KEY_LIMIT)
            refuse<EditorError>("Original parent group table keys are too large for a new group key");
    }
}

// What the whole paste shares while it rewrites one group after another.
struct PasteState {
    const lua::LuaDocument& document;
    Offsets offsets;
    IdsAndNames ids;
    std::set<Text> names;  // group and unit names, new ones added
    IdPlan id_plan;
    detail::EplrsPools pools;
    std::map<std::vector<lua::LuaKey>, AirCountry> countries;
};

// IDs and names: the group first, then its units in source order.
void id_and_name_patches(PasteState& state, std::size_t i, const lua::LuaFragment& fragment, const lua::LuaTable& root,
                         std::vector<lua::Patch>& patches) {
    patches.push_back(replace_value(fragment, *root.get(U"groupId"), decimal_text(state.id_plan.group_ids[i])));
    if (const lua::LuaString* old_name = as_string(root.value(U"name")))
        patches.push_back(
            replace_value(fragment, *root.get(U"name"), lua::lua_quote(new_name(old_name->value, state.names))));
    for (const UnitPlan& plan : state.id_plan.unit_ids[i]) {
        patches.push_back(replace_value(fragment, *plan.unit->get(U"unitId"), decimal_text(plan.id)));
        if (const lua::LuaString* name = as_string(plan.unit->value(U"name")))
            patches.push_back(
                replace_value(fragment, *plan.unit->get(U"name"), lua::lua_quote(new_name(name->value, state.names))));
    }
}

using MovedPoints = std::vector<std::pair<std::optional<Decimal>, std::optional<Decimal>>>;

// Coordinates of the group, its units and its route points; returns the
// moved route points.
MovedPoints shift_coordinates(const Offsets& offsets, const lua::LuaFragment& raw, const lua::LuaTable& root,
                              std::vector<lua::Patch>& patches) {
    shift_coordinate(raw, root.value(U"x"), offsets.dx, patches);
    shift_coordinate(raw, root.value(U"y"), offsets.dy, patches);
    if (const lua::LuaTable* units = _table(&root, U"units")) {
        for (const lua::TableEntry& entry : *units) {
            const lua::LuaTable* unit = as_table(entry.value);
            if (unit == nullptr) continue;
            shift_coordinate(raw, unit->value(U"x"), offsets.dx, patches);
            shift_coordinate(raw, unit->value(U"y"), offsets.dy, patches);
        }
    }
    MovedPoints moved;
    if (const lua::LuaTable* points = _table(_table(&root, U"route"), U"points")) {
        if (!dense_tables(*points)) refuse<EditorError>("Route points are malformed");
        for (const lua::TableEntry* entry : points->array_entries()) {
            const auto& point = *entry->value->as<lua::LuaTable>();
            auto x = shift_coordinate(raw, point.value(U"x"), offsets.dx, patches);
            auto y = shift_coordinate(raw, point.value(U"y"), offsets.dy, patches);
            moved.emplace_back(std::move(x), std::move(y));
        }
    }
    return moved;
}

// Route spans follow the moved points.
void route_span_patches(const lua::LuaFragment& fragment, const lua::LuaTable& root, const MovedPoints& moved,
                        std::vector<lua::Patch>& patches) {
    const lua::LuaTable* route = _table(&root, U"route");
    if (route == nullptr || moved.size() < 2) return;
    const lua::TableEntry* spans = route->get(U"spans");
    if (spans == nullptr) return;
    std::vector<std::pair<Decimal, Decimal>> points;
    points.reserve(moved.size());
    for (const auto& [x, y] : moved) {
        if (!x || !y)
            refuse<EditorError>("Route points without numeric x and y cannot regenerate spans; cloning is disabled");
        points.emplace_back(*x, *y);
    }
    patches.push_back(replace_value(fragment, *spans, detail::span_text(points)));
}

// Task slots, in source order.
void task_slot_patches(PasteState& state, const detail::Copied& c, const lua::LuaFragment& fragment,
                       const lua::LuaTable& root, std::vector<lua::Patch>& patches) {
    const TaskSlots slots = detail::task_slots(root);
    std::vector<std::pair<const lua::TableEntry*, SlotKind>> ordered(slots.begin(), slots.end());
    std::sort(ordered.begin(), ordered.end(),
              [&](const auto& a, const auto& b) { return fragment.start(a.first) < fragment.start(b.first); });
    std::optional<std::int64_t> eplrs;
    std::set<std::int64_t>& pool = c.category == "plane" ? state.pools.plane : state.pools.other;
    for (const auto& [entry, kind] : ordered) {
        const std::optional<std::int64_t> value = _integer(entry->value);
        switch (kind) {
            case SlotKind::eplrs:
                if (!eplrs) {
                    eplrs = detail::allocate_eplrs(pool);
                    // Only a waypoint-level EPLRS action reserves its network.
                    if (has_waypoint_eplrs(root)) pool.insert(*eplrs);
                }
                patches.push_back(replace_value(fragment, *entry, decimal_text(*eplrs)));
                break;
            case SlotKind::unit:
            case SlotKind::cargo_unit:
                if (value) {
                    if (auto it = state.id_plan.unit_map.find(*value); it != state.id_plan.unit_map.end())
                        patches.push_back(replace_value(fragment, *entry, decimal_text(it->second)));
                }
                break;
            case SlotKind::cargo_group:
                if (!value || !state.ids.group_ids.contains(*value)) {
                    const lua::LuaString* name = as_string(root.value(U"name"));
                    refuse<EditorError>(u8(name ? TextView(name->value) : TextView()) +
                                        ": cargo task references a missing group; cloning is disabled");
                }
                break;
            case SlotKind::plain: break;
        }
    }
}

// The aircraft state of a copied group's country, read once per paste.
AirCountry& air_country(PasteState& state, const detail::Copied& c) {
    const std::vector<lua::LuaKey> path = country_path(c);
    auto it = state.countries.find(path);
    if (it != state.countries.end()) return it->second;
    const lua::LuaTable& country = *as_table(state.document.lookup(path));
    AirCountry air;
    air.eastern = eastern_country(country);
    try {
        aircraft_ids::AirState read = aircraft_ids::_air_state(country, air.eastern);
        air.taken = std::move(read.onboard_texts);
        air.numbers = std::move(read.callsign_numbers);
    } catch (const EditorError& e) {
        refuse<EditorError>(std::string(e.what()) + "; cloning is disabled");
    }
    if (!air.eastern) air.used_names = aircraft_ids::western_names(country);
    return state.countries.emplace(path, std::move(air)).first->second;
}

// Aircraft identities and the copy-time resets.
void aircraft_and_reset_patches(PasteState& state, const detail::Copied& c, const lua::LuaFragment& fragment,
                                const lua::LuaTable& root, std::vector<lua::Patch>& patches) {
    std::set<Text> no_taken;
    std::set<Text>* taken = &no_taken;
    std::optional<mpz_class> callsign;
    if (is_aircraft(c.category)) {
        AirCountry& air = air_country(state, c);
        taken = &air.taken;
        if (air.eastern) {
            callsign = aircraft_ids::_eastern_callsign(air.numbers);
            air.numbers.push_back(*callsign);
        } else {
            for (lua::Patch& p : western_copy_patches(fragment, root, air.used_names)) patches.push_back(std::move(p));
        }
    }
    for (lua::Patch& p : profile_patches(fragment, root, c.category, *taken, callsign)) patches.push_back(std::move(p));
}

// The rewritten text of one group, re-parsed so that a fault of the rewrite
// is refused before anything changes.
Text rewrite_group(PasteState& state, std::size_t i, const detail::Copied& c, const lua::LuaFragment& fragment) {
    const TextView raw = fragment.text();
    const lua::LuaTable& root = group_root(fragment);
    std::vector<lua::Patch> patches;
    id_and_name_patches(state, i, fragment, root, patches);
    const MovedPoints moved = shift_coordinates(state.offsets, fragment, root, patches);
    route_span_patches(fragment, root, moved, patches);
    task_slot_patches(state, c, fragment, root, patches);
    aircraft_and_reset_patches(state, c, fragment, root, patches);
    Text patched = lua::apply_patches(raw, patches);
    lua::parse_fragment(patched);
    return patched;
}

// The new groups of one parent group table, in paste order, with their keys.
struct ParentPlan {
    std::vector<lua::LuaKey> path;
    const lua::LuaTable* table;
    std::vector<std::pair<mpz_class, Text>> added;
};

// Places a rewritten group after the parent's largest key and the groups
// placed there before; returns its selector.
Selector place_in_parent(std::vector<ParentPlan>& parents, const detail::Copied& c, const lua::LuaTable& parent,
                         Text group_text) {
    auto slot = std::find_if(parents.begin(), parents.end(), [&](const ParentPlan& p) { return p.path == c.parent; });
    if (slot == parents.end()) {
        parents.push_back(ParentPlan{c.parent, &parent, {}});
        slot = parents.end() - 1;
    }
    mpz_class key = parent.max_integer_key().as_integer() + static_cast<unsigned long>(slot->added.size()) + 1;
    Selector selector = c.parent;
    selector.emplace_back(key);
    slot->added.emplace_back(std::move(key), std::move(group_text));
    return selector;
}

// Each parent array gets its new groups before its closing brace.
std::vector<lua::Patch> insertion_patches(const lua::LuaDocument& document, std::span<const ParentPlan> parents) {
    std::vector<lua::Patch> patches;
    for (const ParentPlan& plan : parents) {
        const lua::LuaTable& parent = *plan.table;
        if (auto comma = lua::separator_patch(document, parent)) patches.push_back(std::move(*comma));
        Text block = U"\n";
        for (const auto& [key, group_text] : plan.added) {
            block += U"[" + text::from_ascii(key.get_str()) + U"] = ";
            block += group_text;
            block += U",\n";
        }
        const std::size_t at = document.close_start(parent);
        patches.push_back(lua::Patch{at, at, std::move(block)});
    }
    return patches;
}

}  // namespace

std::vector<Selector> detail::paste(Editor& editor, std::span<const Copied> copied, const Value& dx_value,
                                    const Value& dy_value, std::string_view label) {
    const Offsets offsets = read_offsets(dx_value, dy_value);
    IdsAndNames ids = detail::ids_and_names(editor);
    std::set<Text> names = ids.group_names;
    names.insert(ids.unit_names.begin(), ids.unit_names.end());
    const std::vector<lua::LuaFragment> fragments = parse_clipboard(copied);
    IdPlan id_plan = plan_new_ids(fragments, ids);
    PasteState state{*editor.document(),
                     offsets,
                     std::move(ids),
                     std::move(names),
                     std::move(id_plan),
                     detail::eplrs_pools(editor.groups()),
                     {}};
    check_aircraft_countries(state.document, copied);
    check_key_room(state.document, copied);

    std::vector<ParentPlan> parents;  // in order of first use
    std::vector<Selector> selectors;
    selectors.reserve(copied.size());
    for (std::size_t i = 0; i < copied.size(); ++i) {
        const lua::LuaTable& parent = parent_table(state.document, copied[i]);
        Text group_text = rewrite_group(state, i, copied[i], fragments[i]);
        selectors.push_back(place_in_parent(parents, copied[i], parent, std::move(group_text)));
    }
    editor.commit_patches(insertion_patches(state.document, parents),
                          std::string(label) + " " + std::to_string(copied.size()) + " group(s)");
    return selectors;
}

}  // namespace quorvane::editor
