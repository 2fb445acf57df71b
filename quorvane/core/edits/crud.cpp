// The four checked edits: group deletion, zone deletion, unit removal and
// unit addition, each a read-only preview and an apply that checks again on
// the current document before its one commit.
#include "quorvane/core/edits/crud.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/route_timing.hpp"
#include "quorvane/core/edits/start_point.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"

namespace quorvane::crud {

namespace {

using decimal::Decimal;
using namespace detail;

// Deletes groups and zones, and removes or adds units, by patching the mission text. Each preview
// collects hard refusals, ID references and name hits without changing anything. The matching
// apply first compares the text with the one the caller previewed, then builds the preview again,
// turns its findings into errors, and only then computes patches from the current tables. All
// patches of one edit go into a single commit, so an error before it leaves the mission as it was.
// Removing a first unit may also shift the group position, route point 1 and stored route times.
constexpr std::string_view GROUP_LIST = "Group list";
constexpr std::string_view UNIT_LIST = "Unit list";
constexpr std::string_view ZONE_LIST = "Trigger-zone list";
constexpr std::string_view NO_ZONE = "Selected zone no longer exists";
constexpr std::size_t MAX_NAME_CHARS = 120;

using text::u8;

using lua::as_string;
using lua::as_table;

// The apply functions call this before anything else. Selectors, unit keys and zone indexes are
// positions in the text the caller saw, so after another edit the same key could name a different
// entry.
void _check_stale(const editor::Editor& editor, TextRef expected_text) {
    if (!expected_text.matches(editor.text()))
        refuse<editor::EditorError>("Stale plan: the mission text changed since the preview was prepared");
}

editor::GroupInfo _single_group(const editor::Editor& editor, const editor::GroupRef& selector) {
    return editor.select_groups(std::span<const editor::GroupRef>(&selector, 1)).front();
}

const lua::LuaTable* _group_units(const editor::GroupInfo& group) { return as_table(group.node->value(U"units")); }

// The distinct keys, ascending; refuses an empty request.
std::set<std::int64_t> _unit_keys(std::span<const std::int64_t> unit_keys) {
    // An empty request is an error and not a silent no-op. Repeated keys collapse in the set, so
    // {3, 1, 3} becomes {1, 3} and later counts are of distinct units.
    if (unit_keys.empty()) refuse<editor::EditorError>("Select at least one unit");
    return std::set<std::int64_t>(unit_keys.begin(), unit_keys.end());
}

// The zone indexes of a selection, first occurrence kept.
std::vector<std::int64_t> _zone_selectors(std::span<const ZoneRef> selectors) {
    std::vector<std::int64_t> out;
    for (const ZoneRef& ref : selectors) {
        const zones::Selector selector = std::visit([](const auto& s) { return zones::_zone_selector(s); }, ref);
        // An index beyond 64 bits names no zone, like any index past the end.
        const std::int64_t index = selector[2].as_int64().value_or(std::numeric_limits<std::int64_t>::max());
        // The linear search keeps the caller's order while dropping repeats: 4, 2, 4 becomes 4, 2.
        // Refusals are later listed in this order.
        if (std::find(out.begin(), out.end(), index) == out.end()) out.push_back(index);
    }
    if (out.empty()) refuse<editor::EditorError>("Select at least one trigger zone");
    return out;
}

// The typed and name checks of one request put into a preview.
void _preview(const editor::Editor& editor, Shared& shared, DeletePreview& preview, const Targets& targets,
              const NodeSet& skip, const std::set<Text>& names, bool zone_index, bool check_names) {
    // With no target IDs a null pointer is passed, and shared.uncovered() is not asked for at all.
    const std::vector<triggers::CompiledReference>* uncovered = targets.empty() ? nullptr : &shared.uncovered();
    IdCheck check = _id_references(editor, targets, skip, uncovered);
    preview.id_references = std::move(check.references);
    preview.unclassified_fields = check.unknown_fields;
    for (std::string& refusal : check.refusals) preview.refusals.push_back(std::move(refusal));
    // Returning here leaves the name fields of the preview at their defaults, so a zone selection
    // without any name asks for no acknowledgement on account of names.
    if (!check_names) return;
    NameHits hits = shared.name_hits(names, zone_index);
    preview.name_references = std::move(hits.references);
    preview.unresolved_names = hits.unresolved;
    preview.unscanned = std::move(hits.unscanned);
}

std::string _name_refusal(const DeletePreview& preview) {
    std::map<std::string_view, std::int64_t> kinds;
    for (const name_refs::NameReference& reference : preview.name_references) {
        // Counts blocking references only, grouped by kind; the map puts the kinds in alphabetical
        // order, so the message is the same for the same findings.
        if (name_refs::is_blocking(reference)) ++kinds[name_refs::to_text(reference.kind)];
    }
    std::vector<std::string> parts;
    for (const auto& [kind, count] : kinds) parts.push_back(std::string(kind) + ": " + std::to_string(count));
    if (preview.unresolved_names > 0)
        parts.push_back(std::to_string(preview.unresolved_names) + " localized name(s) without resolvable text");
    if (!preview.unscanned.empty())
        parts.push_back(std::to_string(preview.unscanned.size()) + " archive member(s) could not be scanned");
    std::string detail;
    // Joins the parts with semicolons. Two blocking hits of one kind and one unresolved name give
    // the kind followed by ": 2; 1 localized name(s) without resolvable text".
    for (const std::string& part : parts) detail += (detail.empty() ? "" : "; ") + part;
    return "Delete refused: the name occurs outside its declaration (" + detail +
           "). Pass acknowledge_references=True to delete and leave those references unchanged.";
}

// The blocking order of the three removals; returns the label suffix.
std::string _apply_checks(const DeletePreview& preview, bool acknowledge_references) {
    // Only the first refusal is reported, so the order in which a preview pushes its refusals
    // decides which message the user sees.
    if (!preview.refusals.empty()) refuse<editor::EditorError>(preview.refusals.front());
    // References by ID block the edit even when the caller acknowledges references; the flag
    // covers name hits, unresolved names and unscanned members only.
    if (!preview.id_references.empty()) {
        std::string items;
        for (const ReferenceCount& reference : preview.id_references) {
            if (!items.empty()) items += ", ";
            items += std::string(to_text(reference.location)) + " x" + std::to_string(reference.count);
        }
        refuse<editor::EditorError>("Delete refused: typed ID references to the selected entries remain (" + items +
                                    "). Triggers, tasks and other fields are never edited automatically.");
    }
    if (preview.needs_acknowledgement() && !acknowledge_references) refuse<editor::EditorError>(_name_refusal(preview));
    // Reaching this line with the need still set means the caller acknowledged it, and the suffix
    // records that in the edit's label.
    return preview.needs_acknowledgement() ? std::string(ACKNOWLEDGED_SUFFIX) : std::string();
}

// The table at a group's path without its last key.
const lua::LuaTable* group_list(const editor::Editor& editor, const editor::Selector& selector) {
    // Looks up the path without the group's own key, so the selector must have at least one key;
    // for an empty one the size would wrap around.
    return as_table(editor.document()->lookup(std::span<const lua::LuaKey>(selector.data(), selector.size() - 1)));
}

// An index without a table, or a zone without a string name, gives an empty text, so a label can
// still be built.
Text _zone_name(const lua::LuaTable& zones, std::int64_t index) {
    const auto* zone = as_table(zones.value(index));
    const auto* name = zone != nullptr ? as_string(zone->value(U"name")) : nullptr;
    return name != nullptr ? Text(name->value) : Text();
}

// ---------------------------------------------------------------------------
// Unit copies

// Empty: absent, an empty table or false.
bool _empty(const lua::Node* node) {
    if (node == nullptr) return true;
    if (const auto* table = node->as<lua::LuaTable>()) return table->empty();
    if (const auto* boolean = node->as<lua::LuaBoolean>()) return !boolean->value;
    return false;
}

// Compared whole with what editor::key_letters returns, so a new entry must be spelled in that
// form. The array size must match the list: too few entries would leave empty views at the end,
// and those would match a key whose letters are empty.
constexpr std::array<std::string_view, 17> CLONE_BLOCKING_KEYS = {
    "linkunit",          "linkchildren",      "linkchildrentzone",  "helipadid",
    "grassairfieldid",   "heliportcallsignid", "heliportfrequency", "heliportmodulation",
    "grassairfieldcallsignid", "grassairfieldfrequency", "grassairfieldmodulation", "parking",
    "parkingid",         "airdromeid",        "datalinks",          "supercarrier",
    "linkparent"};

// Returns the reason why a unit cannot serve as the template for new ones, or an empty text when
// it can. The category tests come first and need no look at the fields; the rest walks the whole
// unit, because a link or an ID may sit in a nested table.
std::string _clone_refusal(std::string_view category, const lua::LuaTable& unit) {
    if (category == "plane" || category == "helicopter")
        return "Aircraft units need callsign and onboard-number allocation, which this editor does not implement";
    if (category == "ship") return "Ship units need carrier warehouse registration, which this editor does not implement";
    if (category == "static") {
        const auto* type = as_string(unit.value(U"type"));
        // The type is case-folded, so the words below match in any letter case and anywhere within
        // the type name. A static without a string type passes this test.
        const std::string folded = type != nullptr ? u8(unicode::case_fold(type->value)) : std::string();
        for (std::string_view word : {"farp", "helipad", "heliport", "grass airfield"}) {
            if (folded.find(word) != std::string::npos)
                return "Helipad and FARP statics need heliport fields that this editor does not copy";
        }
    }
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
    // order of visits decides only which reason is returned when several apply.
    std::vector<const lua::LuaTable*> stack{&unit};
    while (!stack.empty()) {
        const lua::LuaTable* table = stack.back();
        stack.pop_back();
        for (const lua::TableEntry& entry : *table) {
            if (const auto* child = entry.value->as<lua::LuaTable>()) stack.push_back(child);
            // Just the unit's own top-level unitId is exempt, because _cloned_unit replaces it. A
            // unitId deeper down would be copied unchanged and would still point at the old unit,
            // so it falls through to the test below.
            if (table == &unit && entry.key.is_text() && entry.key.text == U"unitId") continue;
            if (_empty(entry.value)) continue;
            const std::string key = editor::key_letters(entry.key);
            if (std::find(CLONE_BLOCKING_KEYS.begin(), CLONE_BLOCKING_KEYS.end(), key) != CLONE_BLOCKING_KEYS.end())
                return "The last unit has link, datalink or airfield fields that cannot be copied safely";
            // A substring test, so any key whose letters contain unitid or groupid is taken as a
            // reference, whatever stands around it.
            if (key.find("unitid") != std::string::npos || key.find("groupid") != std::string::npos)
                return "The last unit carries ID references that cannot be copied safely";
            if (key.find("script") != std::string::npos)
                return "The last unit carries script fields that cannot be copied safely";
        }
    }
    const lua::Node* x = unit.value(U"x");
    const lua::Node* y = unit.value(U"y");
    // _cloned_unit writes new x and y over the existing values, so both must be there before a
    // copy is offered.
    if (x == nullptr || !x->is_number() || y == nullptr || !y->is_number()) return "The last unit has no numeric position";
    return std::string();
}

// False when the unit has no usable ID or no warehouse table can be read; true only when that
// table has an entry under the unit's ID.
bool _warehouse_entry_for(const editor::Editor& editor, const lua::LuaTable& unit) {
    const auto id = _identifier(unit.value(U"unitId"));
    if (!id) return false;
    const WarehouseState& state = _warehouse_root(editor);
    if (!state.first) return false;
    const lua::LuaTable* table = editor::_table(&state.first->root(), U"warehouses");
    return table != nullptr && table->contains(*id);
}

// Every string name of every unit table and every group name.
std::set<Text> reserved_names(const editor::Editor& editor) {
    // Group and unit names share one set, so a new unit can take neither the name of another unit
    // nor that of a group.
    std::set<Text> out;
    for (const editor::GroupInfo& group : editor.groups()) {
        if (const auto* name = as_string(group.node->value(U"name"))) out.emplace(name->value);
        if (const lua::LuaTable* units = _group_units(group)) {
            for (const lua::TableEntry& entry : *units) {
                const auto* unit = as_table(entry.value);
                if (const auto* name = unit != nullptr ? as_string(unit->value(U"name")) : nullptr)
                    out.emplace(name->value);
            }
        }
    }
    return out;
}

// Counts up from 1 and passes over names in use. For group Alpha with Alpha-1 taken, a count of 2
// gives Alpha-2 and Alpha-3. The number only rises and the reserved set is finite, so the loop
// ends, either with enough names or at the length limit.
std::vector<Text> _new_names(const editor::Editor& editor, TextView group_name, std::int64_t count) {
    std::set<Text> reserved = reserved_names(editor);
    std::vector<Text> out;
    std::int64_t number = 1;
    while (static_cast<std::int64_t>(out.size()) < count) {
        Text candidate = Text(group_name) + U"-" + text::from_ascii(std::to_string(number++));
        // Checked before the name is compared with the reserved ones, so a group name that is too
        // long is refused at its first candidate.
        if (candidate.size() > MAX_NAME_CHARS)
            refuse<editor::EditorError>("Unit name would exceed 120 characters; rename the group first");
        if (reserved.contains(candidate)) continue;
        reserved.insert(candidate);
        out.push_back(std::move(candidate));
    }
    return out;
}

// Copies a unit as text and replaces just the values of four fields, so the other fields, comments
// and layout of the source stay as they are. All patches refer to offsets in the unchanged source
// and are applied together.
Text _cloned_unit(const Text& source, std::int64_t id, TextView name, const Decimal& x, const Decimal& y) {
    const lua::LuaFragment fragment = lua::parse_fragment(source);
    const auto* table = fragment.node().as<lua::LuaTable>();
    std::vector<lua::Patch> patches;
    const std::array<std::pair<const char32_t*, Text>, 4> fields = {{
        {U"unitId", lua::format_number(id)},
        {U"name", lua::lua_quote(name)},
        {U"x", lua::format_decimal(x)},
        {U"y", lua::format_decimal(y)},
    }};
    for (const auto& [field, replacement] : fields) {
        const lua::Node* value = table != nullptr ? table->value(field) : nullptr;
        // The fields are replaced and not added, so a source unit that lacks one of them cannot be
        // copied. A missing name is found here, since _clone_refusal looks at the position but not
        // at the name.
        if (value == nullptr) refuse<editor::EditorError>("Unit field " + u8(field) + " is missing");
        patches.push_back(lua::node_patch(fragment, value, replacement));
    }
    // The patched text is parsed once more and that result thrown away: the call serves to catch a
    // copy that no longer parses before it gets into the mission.
    Text out = lua::apply_patches(source, patches);
    (void)lua::parse_fragment(out);
    return out;
}

}  // namespace

std::int64_t DeletePreview::blocking_name_hits() const {
    return std::count_if(name_references.begin(), name_references.end(),
                         [](const name_refs::NameReference& r) { return name_refs::is_blocking(r); });
}

// Tests deletable() first, so a preview that cannot go ahead anyway does not ask for an
// acknowledgement that would not help.
bool DeletePreview::needs_acknowledgement() const {
    return deletable() && (blocking_name_hits() > 0 || unresolved_names > 0 || !unscanned.empty());
}

// ---------------------------------------------------------------------------
// Group deletion

DeletePreview describe_delete(const editor::Editor& editor, std::span<const editor::GroupRef> selectors) {
    // The Shared object lives for this one preview. A caller that makes several on the same text
    // can pass its own to detail::_describe_delete.
    Shared shared(editor);
    return _describe_delete(editor, selectors, shared);
}

void prepare_delete(const editor::Editor& editor, std::stop_token stop, bool zones) {
    // A stop requested beforehand avoids even the construction of Shared; a later one is left to
    // prepare_groups, which gets the same token.
    if (stop.stop_requested()) return;
    Shared shared(editor);
    shared.prepare_groups(stop, zones);
}

// Collects refusals in a fixed order: trouble with the IDs, then the shape of the affected lists,
// then what the reference checks add. IDs and names of the groups and of their units are gathered
// first, so a single check covers the whole selection.
DeletePreview detail::_describe_delete(const editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                                       Shared& shared) {
    const std::vector<editor::GroupInfo> groups = editor.select_groups(selectors);
    DeletePreview preview;
    preview.subject = Subject::groups;
    preview.group_count = static_cast<std::int64_t>(groups.size());
    if (const std::string& refusal = shared.ids_refusal(); !refusal.empty()) preview.refusals.push_back(refusal);
    std::vector<editor::Selector> lists;
    for (const editor::GroupInfo& group : groups) {
        editor::Selector list(group.selector.begin(), group.selector.end() - 1);
        // Groups of the same country and category share a list. Its shape is checked once, so the
        // same refusal does not appear for every selected group.
        if (std::find(lists.begin(), lists.end(), list) != lists.end()) continue;
        lists.push_back(list);
        if (const lua::LuaTable* table = group_list(editor, group.selector)) {
            if (std::string refusal = _shape_refusal(*table, GROUP_LIST); !refusal.empty())
                preview.refusals.push_back(std::move(refusal));
        }
    }
    Targets targets;
    NodeSet skip;
    std::set<Text> names;
    for (const editor::GroupInfo& group : groups) {
        // The deleted nodes go into `skip`, which is handed to the ID check together with the
        // target IDs.
        skip.insert(group.node.get());
        if (group.group_id) targets.group.insert(*group.group_id);
        if (const auto* name = as_string(group.node->value(U"name"))) names.emplace(name->value);
        const lua::LuaTable* units = _group_units(group);
        if (units == nullptr) continue;
        // Counts all entries of the list, including any that are not tables and are passed over
        // below.
        preview.unit_count += static_cast<std::int64_t>(units->size());
        for (const lua::TableEntry& entry : *units) {
            const auto* unit = as_table(entry.value);
            if (unit == nullptr) continue;
            if (auto id = _identifier(unit->value(U"unitId"))) targets.unit.insert(*id);
            if (const auto* name = as_string(unit->value(U"name"))) names.emplace(name->value);
        }
    }
    _preview(editor, shared, preview, targets, skip, names, false, true);
    return preview;
}

// Deletes across several lists in one step. The preview is built again here from the current
// document, so the checks do not rest on what the caller was shown, and the groups are then
// resolved and sorted by the list they stand in.
std::int64_t delete_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                           bool acknowledge_references, TextRef expected_text) {
    _check_stale(editor, expected_text);
    const DeletePreview preview = describe_delete(editor, selectors);
    const std::string suffix = _apply_checks(preview, acknowledge_references);
    const std::vector<editor::GroupInfo> groups = editor.select_groups(selectors);
    std::vector<std::pair<editor::Selector, std::set<std::int64_t>>> lists;
    for (const editor::GroupInfo& group : groups) {
        editor::Selector list(group.selector.begin(), group.selector.end() - 1);
        auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == list; });
        // One key set per list, because _removal_patches works on a single list and has to know
        // all keys leaving it at once. Two groups of one country's vehicles and one of another's
        // ships give two entries with 2 and 1 keys.
        if (it == lists.end()) it = lists.insert(lists.end(), {list, {}});
        it->second.insert(*group.selector.back().as_int64());
    }
    std::vector<lua::Patch> patches;
    for (const auto& [list, keys] : lists) {
        const auto* table = as_table(editor.document()->lookup(std::span<const lua::LuaKey>(list)));
        // Thrown while patches are still being collected, so nothing has been committed for the
        // lists handled earlier.
        if (table == nullptr) refuse<editor::EditorError>("Selection no longer exists; select a group again");
        for (lua::Patch& patch : _removal_patches(*editor.document(), *table, keys, GROUP_LIST))
            patches.push_back(std::move(patch));
    }
    // A single group is named in the label, several are only counted; the acknowledgement suffix
    // follows in both cases.
    const std::string label = (groups.size() == 1 ? "Delete group " + u8(groups.front().name)
                                                   : "Delete " + std::to_string(groups.size()) + " groups") +
                              suffix;
    editor.commit_patches(patches, label);
    return static_cast<std::int64_t>(groups.size());
}

// ---------------------------------------------------------------------------
// Zone deletion

DeletePreview describe_delete_zones(const editor::Editor& editor, std::span<const ZoneRef> selectors) {
    // Repeated selectors are already merged here, so zone_count is the number of different zones.
    // An empty selection throws and does not become a refusal in the preview.
    const std::vector<std::int64_t> indexes = _zone_selectors(selectors);
    DeletePreview preview;
    preview.subject = Subject::zones;
    preview.zone_count = static_cast<std::int64_t>(indexes.size());
    const lua::LuaTable* table = nullptr;
    // An EditorError from reading the zone table becomes a refusal, so the caller gets a preview
    // with a reason. The table then stays null, and no zone is examined below.
    try {
        table = zones::_zone_table(editor);
        if (table == nullptr) preview.refusals.emplace_back(NO_ZONE);
    } catch (const editor::EditorError& e) {
        preview.refusals.emplace_back(e.what());
    }
    Targets targets;
    NodeSet skip;
    std::set<Text> names;
    if (table != nullptr) {
        if (std::string refusal = _shape_refusal(*table, ZONE_LIST); !refusal.empty())
            preview.refusals.push_back(std::move(refusal));
        const std::map<std::int64_t, std::string> reasons = zones::_delete_reasons(*table, indexes);
        std::set<std::string> seen;
        for (std::int64_t index : indexes) {
            const std::string& reason = reasons.at(index);
            // Several zones can fail for the same reason; `seen` lets each distinct text through
            // once, at the place of the first zone that has it.
            if (!reason.empty() && seen.insert(reason).second) preview.refusals.push_back(reason);
        }
        for (std::int64_t index : indexes) {
            const lua::TableEntry* entry = table->get(index);
            if (entry == nullptr) continue;
            skip.insert(entry->value);
            const auto* zone = as_table(entry->value);
            if (zone == nullptr) continue;
            if (auto id = zones::_id(zone->value(U"zoneId"))) targets.zone.insert(*id);
            const auto* name = as_string(zone->value(U"name"));
            // An empty name is left out, since searching for it would say nothing about this zone.
            if (name != nullptr && !name->value.empty()) names.emplace(name->value);
        }
    }
    Shared shared(editor);
    // Names are checked only when some zone has one. The flag before it is true here and false in
    // the group and unit previews.
    _preview(editor, shared, preview, targets, skip, names, true, !names.empty());
    return preview;
}

std::int64_t delete_zones(editor::Editor& editor, std::span<const ZoneRef> selectors, bool acknowledge_references,
                          TextRef expected_text) {
    _check_stale(editor, expected_text);
    const std::vector<std::int64_t> indexes = _zone_selectors(selectors);
    const DeletePreview preview = describe_delete_zones(editor, selectors);
    const std::string suffix = _apply_checks(preview, acknowledge_references);
    const lua::LuaTable* table = zones::_zone_table(editor);
    if (table == nullptr) refuse<editor::EditorError>(std::string(NO_ZONE));
    // The indexes have no repeats, so the set has the same size; it only puts them in ascending
    // order for the removal.
    const std::set<std::int64_t> removed(indexes.begin(), indexes.end());
    const std::vector<lua::Patch> patches = _removal_patches(*editor.document(), *table, removed, ZONE_LIST);
    const std::string label = (removed.size() == 1 ? "Delete trigger zone " + u8(_zone_name(*table, *removed.begin()))
                                                   : "Delete " + std::to_string(removed.size()) + " trigger zones") +
                              suffix;
    editor.commit_patches(patches, label);
    return static_cast<std::int64_t>(removed.size());
}

// ---------------------------------------------------------------------------
// Unit removal

// When the removal takes the first unit and that unit stood exactly at the
// group's position, the position (and route point 1 when it stood there too)
// follows the new first unit in the same step, so the group stays movable;
// when point 1 follows, the stored times and unlocked speeds that its first
// leg decides are written again by the ETA rule, as a route edit writes
// them. Where point 1 cannot follow, the removal is refused only for a group
// that the move rules accept now (it would be left immovable); any other
// group loses the unit and keeps its position and route as they are.
struct FirstUnitFollow {
    std::string refusal;                        // why the first unit cannot go
    const lua::LuaTable* unit = nullptr;        // the new first unit, when the position follows it
    const lua::LuaTable* point = nullptr;       // route point 1, when it follows too
    const lua::LuaTable* points = nullptr;      // the route's points, when point 1 follows
    route_timing::TimingWrites timing;          // the times and speeds rewritten, by point number;
                                                // a new time of point 1 is the group's start_time too
};

constexpr std::string_view NO_NEXT_POSITION =
    "The first unit cannot be removed: the next unit has no numeric position for the group position to take";
constexpr std::string_view POINT_CANNOT_FOLLOW =
    "The first unit cannot be removed: route point 1 stands at the group position and cannot follow the next unit";

// Reads both coordinates as decimals or gives nothing at all. A conversion that throws counts like
// a missing position, so callers compare either two whole pairs or none.
std::optional<std::pair<Decimal, Decimal>> _numeric_position(const lua::LuaDocument& document,
                                                             const lua::LuaTable& table) {
    const lua::Node* x = table.value(U"x");
    const lua::Node* y = table.value(U"y");
    if (x == nullptr || !x->is_number() || y == nullptr || !y->is_number()) return std::nullopt;
    try {
        return std::pair{lua::number_to_decimal(*x->as<lua::LuaNumber>(), document),
                         lua::number_to_decimal(*y->as<lua::LuaNumber>(), document)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True for the boolean true alone; a missing field, a number or a string counts as not set.
bool _true_value(const lua::Node* node) {
    return node != nullptr && node->is_boolean() && node->as<lua::LuaBoolean>()->value;
}

std::string _with_code(std::string message, route_timing::EtaReason reason) {
    return message + " [" + std::string(route_timing::to_text(reason)) + "]";
}

// Puts into `follow` the times and speeds a route stores that point 1's move
// to `target` (a unit table) changes, as the ETA rule recomputes them, with
// the group's start_time when point 1's own time changes; returns why they
// cannot be recomputed, or nothing. A route of one point, or whose points
// store no time the legs decide, has nothing to rewrite.
std::string _timing_follow(const lua::LuaDocument& document, const lua::LuaTable& group, const lua::LuaTable& route,
                           const lua::LuaTable& points, const lua::LuaTable& target, FirstUnitFollow& follow) {
    // With fewer than two points there is no leg whose length could change.
    if (points.size() < 2) return std::string();
    // Unlocked times and speeds follow from the legs and the locked times:
    // without a locked time nothing stored is derived.
    bool unlocked_time = false;
    bool locked_time = false;
    bool unlocked_speed = false;
    for (const lua::TableEntry& entry : points) {
        const auto* point = as_table(entry.value);
        if (point == nullptr) continue;
        const bool locked = _true_value(point->value(U"ETA_locked"));
        // A time counts as unlocked only where an ETA is stored, but a speed counts as unlocked
        // even where the field is missing. Two points with both time and speed locked leave
        // nothing to rewrite, and so does a route without any locked time.
        unlocked_time = unlocked_time || (point->contains(U"ETA") && !locked);
        locked_time = locked_time || locked;
        unlocked_speed = unlocked_speed || !_true_value(point->value(U"speed_locked"));
    }
    if (!locked_time || !(unlocked_time || unlocked_speed)) return std::string();
    if (_true_value(route.value(U"routeRelativeTOT")))
        return "routeRelativeTOT=true: relative timing synchronization is unsupported";
    route_timing::RouteTiming timing;
    try {
        timing = route_timing::read_timing(document, group, route, points);
    } catch (const route_timing::EtaUnsupported& refused) {
        return _with_code(refused.what(), refused.reason);
    }
    const route_timing::EtaCheck check = route_timing::check_stored(timing);
    // If the stored values did not already fit the rule, recomputing would change them for reasons
    // that have nothing to do with the moved point, so the removal reports this cause and rewrites
    // nothing.
    if (!check.ok) return _with_code("the stored times do not follow the ETA rule", *check.reason);
    // The edit goes into a copy; the timing as read is still needed for the start_time comparison
    // below.
    route_timing::RouteTiming edited = timing;
    try {
        edited.points.front().x = route_timing::read_number(document, target.value(U"x"), "next unit x");
        edited.points.front().y = route_timing::read_number(document, target.value(U"y"), "next unit y");
    } catch (const route_timing::EtaUnsupported& refused) {
        return _with_code(refused.what(), refused.reason);
    }
    route_timing::TimingRewrite rewrite = route_timing::rewrite_timing(edited);
    // This failure has a message of its own; the others bring a message and a reason code, which
    // _with_code puts in brackets at the end.
    if (rewrite.failure == route_timing::RewriteFailure::before_start)
        return "a recomputed time would fall before the mission start";
    if (rewrite.failure) return _with_code(rewrite.message, *rewrite.reason);
    // A new time for point 1 is also written to the group's start_time. That is right only if the
    // two agree now, so a group where they differ is not rewritten.
    if (rewrite.writes.eta.contains(1)) {
        if (!route_timing::start_time_matches(document, group, timing))
            return "Group start_time does not equal the first point ETA";
    }
    follow.timing = std::move(rewrite.writes);
    return std::string();
}

// Why route point 1 cannot follow the next unit: one cause, or nothing.
std::string _point_refusal(const lua::LuaDocument& document, const lua::LuaTable& group, const lua::LuaTable& route,
                           const lua::LuaTable& points, const lua::LuaTable& start, const lua::LuaTable& target,
                           FirstUnitFollow& follow) {
    // The causes are tested from the plainest to the most costly, and the first one found is
    // returned. Only the last test can fill `follow`.
    if (details::link_marker(start)) return std::string(POINT_CANNOT_FOLLOW) + " (a linked start)";
    const auto* spans = route.contains(U"spans") ? as_table(route.value(U"spans")) : nullptr;
    // An empty spans table is accepted. One with content, or a spans value that is not a table,
    // stops the point from following.
    if (route.contains(U"spans") && (spans == nullptr || !spans->empty()))
        return std::string(POINT_CANNOT_FOLLOW) + " (drawn route spans)";
    if (std::string cause = _timing_follow(document, group, route, points, target, follow); !cause.empty())
        return std::string(POINT_CANNOT_FOLLOW) + " (stored route times that cannot be recomputed: " + cause + ")";
    return std::string();
}

// Whether a group translation or a start-point move accepts the group now.
bool _movable(const editor::Editor& editor, const editor::GroupInfo& group) {
    // Either rule is enough. An EditorError from the first is not the answer but leads on to the
    // second; an error there means not movable.
    try {
        if (spatial::transform_summary(editor, std::span<const editor::Selector>(&group.selector, 1)).translatable())
            return true;
    } catch (const editor::EditorError&) {
    }
    try {
        return start_point::describe_start(editor, editor::GroupRef(group.selector)).movable;
    } catch (const editor::EditorError&) {
        return false;
    }
}

// `units` has the dense keys 1 to n (its shape check passed).
FirstUnitFollow _first_unit_follow(const editor::Editor& editor, const editor::GroupInfo& info,
                                   const lua::LuaTable& units, const std::set<std::int64_t>& keys) {
    FirstUnitFollow follow;
    // Removing other units leaves the first one in place, so there is nothing to follow.
    if (!keys.contains(1)) return follow;
    const lua::LuaDocument& document = *editor.document();
    const lua::LuaTable& group = *info.node;
    const auto* removed = as_table(units.value(1));
    const auto origin = _numeric_position(document, group);
    const auto first = removed != nullptr ? _numeric_position(document, *removed) : std::nullopt;
    // The comparison is exact, with no tolerance. A group placed even slightly off its first unit
    // keeps its own position, and so does one where either position cannot be read.
    if (!origin || !first || *origin != *first) return follow;
    const lua::LuaTable* next = nullptr;
    // Finds the lowest remaining key that holds a table. With four units and keys {1, 2} removed,
    // unit 3 is taken.
    for (std::int64_t key = 2; key <= static_cast<std::int64_t>(units.size()) && next == nullptr; ++key) {
        if (!keys.contains(key)) next = as_table(units.value(key));
    }
    if (next == nullptr) return follow;  // refused as a missing unit or as every unit
    // Where nothing can follow, only a group the move rules accept now
    // refuses: it would be left immovable. Any other keeps its position.
    const auto cannot_follow = [&](std::string refusal) {
        // Starts from an empty result, so a unit already noted in `follow` is dropped and the
        // group's position is not moved without its route point.
        FirstUnitFollow kept;
        if (_movable(editor, info)) kept.refusal = std::move(refusal);
        return kept;
    };
    const auto target = _numeric_position(document, *next);
    if (!target) return cannot_follow(std::string(NO_NEXT_POSITION));
    // The new first unit stands on the same spot, so the group position is right already and no
    // patch is needed.
    if (*target == *origin) return follow;
    follow.unit = next;
    const auto* route = as_table(group.value(U"route"));
    const auto* points = route != nullptr ? as_table(route->value(U"points")) : nullptr;
    const auto* start = points != nullptr ? as_table(points->value(1)) : nullptr;
    const auto start_position = start != nullptr ? _numeric_position(document, *start) : std::nullopt;
    // Point 1 stands somewhere else or has no readable position. The group position still follows
    // the unit, while the route and its times stay as they are.
    if (!start_position || *start_position != *origin) return follow;
    if (std::string refusal = _point_refusal(document, group, *route, *points, *start, *next, follow); !refusal.empty())
        return cannot_follow(std::move(refusal));
    follow.point = start;
    follow.points = points;
    return follow;
}

// The patches that put the group's position (and route point 1) on the new
// first unit: its own literals' texts, so the values are equal exactly; and
// the times and speeds the ETA rule gives the moved route.
void _follow_patches(const lua::LuaDocument& document, const lua::LuaTable& group, const FirstUnitFollow& follow,
                     std::vector<lua::Patch>& patches) {
    // No new first unit means that nothing follows. When there is one, _first_unit_follow has read
    // numeric x and y from both it and the group, so the values used below exist.
    if (follow.unit == nullptr) return;
    for (const char32_t* axis : {U"x", U"y"}) {
        // The literal is copied as text and not formatted from a number, so no rounding can creep
        // in between the unit, the group and the point.
        const Text value = document.source(follow.unit->value(axis));
        patches.push_back(lua::node_patch(document, group.value(axis), value));
        if (follow.point != nullptr) patches.push_back(lua::node_patch(document, follow.point->value(axis), value));
    }
    if (follow.point == nullptr) return;
    for (const auto& [k, text] : follow.timing.eta)
        patches.push_back(lua::node_patch(document, as_table(follow.points->value(k))->value(U"ETA"), text));
    for (const auto& [k, text] : follow.timing.speed)
        patches.push_back(lua::node_patch(document, as_table(follow.points->value(k))->value(U"speed"), text));
    // Point 1's new time is written a second time as the group's start_time; _timing_follow has
    // made sure that the two were equal before.
    if (auto first = follow.timing.eta.find(1); first != follow.timing.eta.end())
        patches.push_back(lua::node_patch(document, group.value(U"start_time"), first->second));
}

DeletePreview describe_remove_units(const editor::Editor& editor, const editor::GroupRef& selector,
                                    std::span<const std::int64_t> unit_keys) {
    // A selector that matches no group and an empty key list are errors at once; problems with the
    // units themselves are gathered as refusals in the preview.
    const editor::GroupInfo group = _single_group(editor, selector);
    const std::set<std::int64_t> keys = _unit_keys(unit_keys);
    DeletePreview preview;
    preview.subject = Subject::units;
    preview.unit_count = static_cast<std::int64_t>(keys.size());
    const lua::LuaTable* units = _group_units(group);
    if (units == nullptr) {
        preview.refusals.emplace_back("Unit list is missing or unsupported");
    } else {
        if (std::string refusal = _shape_refusal(*units, UNIT_LIST); !refusal.empty())
            preview.refusals.push_back(std::move(refusal));
        // Compares counts of distinct keys: three units with keys {1, 2, 3} are refused, with {1,
        // 3} they are not.
        if (keys.size() >= units->size())
            preview.refusals.emplace_back("Every unit cannot be removed; a group needs at least one unit");
        for (std::int64_t key : unit_keys) {
            if (as_table(units->value(key)) == nullptr) preview.refusals.emplace_back("Unit is missing or not a table");
        }
        // The follow logic counts on dense keys 1 to n and on a unit that remains, so it runs only
        // when the checks above found nothing.
        if (preview.refusals.empty()) {
            const FirstUnitFollow follow = _first_unit_follow(editor, group, *units, keys);
            if (!follow.refusal.empty()) preview.refusals.push_back(follow.refusal);
            preview.moves_group_position = follow.unit != nullptr;
            preview.moves_first_point = follow.point != nullptr;
            preview.rewritten_times = static_cast<std::int64_t>(follow.timing.eta.size());
            preview.rewritten_speeds = static_cast<std::int64_t>(follow.timing.speed.size());
        }
    }
    Shared shared(editor);
    if (const std::string& refusal = shared.ids_refusal(); !refusal.empty()) preview.refusals.push_back(refusal);
    Targets targets;
    NodeSet skip;
    std::set<Text> names;
    if (units != nullptr) {
        for (std::int64_t key : keys) {
            // Units that are missing or not tables add no target; their refusal is already in the
            // preview, which is still filled with what the other units give.
            const auto* unit = as_table(units->value(key));
            if (unit == nullptr) continue;
            skip.insert(unit);
            if (auto id = _identifier(unit->value(U"unitId"))) targets.unit.insert(*id);
            if (const auto* name = as_string(unit->value(U"name"))) names.emplace(name->value);
        }
    }
    _preview(editor, shared, preview, targets, skip, names, false, true);
    return preview;
}

std::int64_t remove_units(editor::Editor& editor, const editor::GroupRef& selector,
                          std::span<const std::int64_t> unit_keys, bool acknowledge_references,
                          TextRef expected_text) {
    _check_stale(editor, expected_text);
    const std::set<std::int64_t> keys = _unit_keys(unit_keys);
    const DeletePreview preview = describe_remove_units(editor, selector, unit_keys);
    const std::string suffix = _apply_checks(preview, acknowledge_references);
    const editor::GroupInfo group = _single_group(editor, selector);
    // Cannot be null here: the preview refuses a missing unit list, and _apply_checks has thrown
    // in that case.
    const lua::LuaTable& units = *_group_units(group);
    std::vector<lua::Patch> patches = _removal_patches(*editor.document(), units, keys, UNIT_LIST);
    // The follow is computed again from the same document the removal patches come from, and both
    // sets go into one commit. The group is therefore at no point left with its position on a unit
    // that is gone.
    _follow_patches(*editor.document(), *group.node, _first_unit_follow(editor, group, units, keys), patches);
    editor.commit_patches(patches, "Remove " + std::to_string(keys.size()) + " unit(s) from " + u8(group.name) + suffix);
    return static_cast<std::int64_t>(keys.size());
}

// ---------------------------------------------------------------------------
// Unit addition

UnitAddPreview describe_add_units(const editor::Editor& editor, const editor::GroupRef& selector) {
    // Eligibility is decided by a chain of tests, each of which returns with its own reason;
    // `eligible` is set only after the last one has passed. add_units relies on these tests when
    // it reads the last unit and the group position.
    const editor::GroupInfo group = _single_group(editor, selector);
    UnitAddPreview preview;
    preview.category = group.category;
    const lua::LuaTable* units = _group_units(group);
    if (units == nullptr || units->empty()) {
        preview.reason = "The group has no unit to copy";
        return preview;
    }
    preview.unit_count = static_cast<std::int64_t>(units->size());
    auto refused = [&preview](std::string reason) {
        preview.reason = std::move(reason);
        return preview;
    };
    // New entries are written as [key] = {...} with the keys that follow the unit count, so the
    // existing list must use bracket keys throughout and run without gaps.
    const bool dense = std::all_of(units->entries.begin(), units->entries.end(), [](const lua::TableEntry& e) {
        return e.key_kind == lua::EntryKeyKind::bracket;
    }) && _shape_refusal(*units, UNIT_LIST).empty();
    if (!dense) return refused("The unit list is not a dense bracket-keyed array");
    // New unit names are made from the group name. One that starts with DICT_PREFIX is not plain
    // text, and adding a number to it would not give a usable name.
    const auto* name = as_string(group.node->value(U"name"));
    if (name != nullptr && name->value.starts_with(DICT_PREFIX))
        return refused("Localized group names require coordinated dictionary editing");
    // The refusal is copied into a string because the temporary Shared object ends with this
    // statement.
    if (std::string refusal = Shared(editor).ids_refusal(); !refusal.empty()) return refused(std::move(refusal));
    // The last entry of the list is the template. Its place in the text matters as well, since the
    // new units are inserted after it.
    const auto* source = as_table(units->entries.back().value);
    if (source == nullptr) return refused("The last unit is not a table");
    if (std::string reason = _clone_refusal(group.category, *source); !reason.empty()) return refused(reason);
    const lua::Node* x = group.node->value(U"x");
    const lua::Node* y = group.node->value(U"y");
    if (x == nullptr || !x->is_number() || y == nullptr || !y->is_number())
        return refused("The group position is missing, so the default unit placement cannot be computed");
    if (_warehouse_entry_for(editor, *source))
        return refused("The last unit has a warehouse registration, which cannot be copied");
    preview.eligible = true;
    return preview;
}

// Builds all new entries as one piece of text and inserts it before the closing brace of the unit
// list. Names, IDs and positions are settled first; whatever fails along the way throws before the
// commit. Returns the keys of the new units in the order they were added.
std::vector<std::int64_t> add_units(editor::Editor& editor, const editor::GroupRef& selector, std::int64_t count,
                                    TextRef expected_text) {
    _check_stale(editor, expected_text);
    if (count < 1 || count > MAX_ADDED_UNITS)
        refuse<editor::EditorError>("Add between 1 and " + std::to_string(MAX_ADDED_UNITS) + " units at a time");
    const UnitAddPreview preview = describe_add_units(editor, selector);
    if (!preview.eligible) refuse<editor::EditorError>(preview.reason);
    const editor::GroupInfo group = _single_group(editor, selector);
    const lua::LuaTable& units = *_group_units(group);
    const lua::LuaDocument& document = *editor.document();
    const CompactText& text = document.text();
    const auto n = static_cast<std::int64_t>(units.size());
    const Text source = document.source(units.entries.back().value);

    const std::vector<Text> names = _new_names(editor, group.name, count);
    const editor::IdsAndNames ids = editor.ids_and_names();
    // New IDs continue after the last known one: with base 12 and a count of 3 they are 13, 14 and
    // 15. A mission without units starts at 1.
    const std::int64_t base = ids.unit_ids.empty() ? 0 : *ids.unit_ids.rbegin();
    if (base + count > editor::MAX_ID) refuse<editor::EditorError>("No free unit IDs remain");
    Targets targets;
    for (std::int64_t k = 1; k <= count; ++k) targets.unit.insert(base + k);
    // A reference left over from an earlier unit may still name an ID that is free now. The new
    // unit would silently become its target, so the whole addition is refused.
    const IdCheck check = _id_references(editor, targets, NodeSet());
    if (!check.references.empty() || !check.refusals.empty())
        refuse<editor::EditorError>(
            "Add refused: an existing reference already names a unit ID that a new unit would take, or ID "
            "references could not be checked");

    const Decimal gx = lua::number_to_decimal(*group.node->value(U"x")->as<lua::LuaNumber>(), document);
    const Decimal gy = lua::number_to_decimal(*group.node->value(U"y")->as<lua::LuaNumber>(), document);
    // One CRLF anywhere in the mission makes the new lines end in CRLF, otherwise they end in LF.
    const Text eol = text.find(U"\r\n") != TextView::npos ? Text(U"\r\n") : Text(U"\n");
    Text insertion = eol;
    std::vector<std::int64_t> keys;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t key = n + 1 + i;
        // The distance grows with the key and not with the loop counter, so units added later
        // continue the diagonal. With four units present, keys 5 and 6 lie 4 and 5 spacings from
        // the group position, towards smaller x and larger y.
        const Decimal step = decimal::whole(UNIT_SPACING) * decimal::whole(key - 1);
        const Text unit = _cloned_unit(source, base + 1 + i, names[static_cast<std::size_t>(i)], gx - step, gy + step);
        insertion += U"[" + text::from_ascii(std::to_string(key)) + U"] = " + unit + U"," + eol;
        keys.push_back(key);
    }
    std::vector<lua::Patch> patches;
    // The inserted text begins with a line end and not with a comma, so a separator missing after
    // the present last unit has to come from this patch.
    if (auto separator = lua::separator_patch(document, units)) patches.push_back(std::move(*separator));
    // Start and end are the same offset, so nothing is replaced: the text goes in right before the
    // closing brace.
    patches.push_back(lua::Patch{document.close_start(units), document.close_start(units), insertion});
    editor.commit_patches(patches, "Add " + std::to_string(count) + " unit(s) to " + u8(group.name));
    return keys;
}

}  // namespace quorvane::crud
