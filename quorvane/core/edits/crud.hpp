// Deleting groups and trigger zones, removing units from a group and adding
// copies of a group's last unit, each after checking every reference to what
// would change.
//
// The simulator stores group, unit and zone IDs as plain numbers in trigger
// rules, goals, tasks, link fields, embarking lists, datalinks,
// supercarrier squadrons, the separate `warehouses` member and the saved
// compiled trigger strings, and loads its group, unit, point and zone arrays
// by counting up from 1. So an edit here never leaves a number pointing at
// nothing: a typed ID reference from outside the removed entries always
// refuses and is never edited; a name or script reference, a localized name
// without text and a member that could not be searched refuse unless the
// caller acknowledges them, and are then left as they are. A deletion
// renumbers the later keys of its list (and the "-- end of [N]" comment the
// simulator writes after each entry) so the list stays dense from 1.
//
// Each edit is a pair: a read-only preview (`describe_*`) that reports what
// blocks and what needs acknowledgement, and an apply that takes the mission
// text the preview was read from, refuses a changed text ("Stale plan: ..."),
// runs every check again on the current document and records exactly one
// history step. Every refusal is an EditorError; nothing changes when one is
// raised.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/mission/zones.hpp"

namespace quorvane::crud {

// Most units one unit addition appends.
inline constexpr std::int64_t MAX_ADDED_UNITS = 16;
// Metres between the default positions of added units.
inline constexpr std::int64_t UNIT_SPACING = 40;
// Prefix of a localized name, a key into the dictionary members.
inline constexpr std::u32string_view DICT_PREFIX = U"DictKey_";
// Appended to the history label of a removal that went ahead over
// references that needed acknowledgement.
inline constexpr std::string_view ACKNOWLEDGED_SUFFIX = " (name and script references left unchanged)";

// The kind of place a typed reference sits in.
enum class Location : std::uint8_t {
    trigger_rule,      // typed fields of trigger rules and goals
    compiled_trig,     // a typed argument in a saved compiled string the rules do not regenerate
    compiled_unknown,  // an integer of a compiled call that cannot be typed
    warehouse,         // the `warehouses` member
    datalink,          // below a key `datalinks`
    supercarrier,      // below a key `supercarrier`
    zone_link,         // below the mission's `triggers`, and a unit's `linkChildrenTZone`
    embarking,         // embarking distributions and group lists
    task,              // below a key `tasks`, `task`, `action` or `actions`
    link,              // the link fields outside the places above
    other,             // a group or unit ID field anywhere else
    unclassified,      // a value equal to a target in a field no rule typed
};
// The locations in the order above; the window keys its labels by them.
inline constexpr std::array<Location, 12> LOCATIONS = {
    Location::trigger_rule, Location::compiled_trig, Location::compiled_unknown, Location::warehouse,
    Location::datalink,     Location::supercarrier,  Location::zone_link,        Location::embarking,
    Location::task,         Location::link,          Location::other,            Location::unclassified};
// The location's own name ("trigger_rule", ...).
std::string_view to_text(Location location);

// What a typed reference names; declared in the order of their texts.
enum class IdNamespace : std::uint8_t { group, unclassified, unit, zone };
// "group", "unclassified", "unit" or "zone".
std::string_view to_text(IdNamespace id_namespace);

// The blocking typed references of one kind: counts only, never a value.
struct ReferenceCount {
    IdNamespace id_namespace = IdNamespace::group;
    Location location = Location::other;
    std::int64_t count = 0;
    bool operator==(const ReferenceCount&) const = default;
};

// What a removal would meet.
enum class Subject : std::uint8_t { groups, zones, units };
// "groups", "zones" or "units".
std::string_view to_text(Subject subject);

// The read-only preview of a group, zone or unit removal.
struct DeletePreview {
    Subject subject = Subject::groups;
    std::int64_t group_count = 0;  // groups selected (0 for zones and units)
    // Units that go: every entry of the selected groups' unit tables, or the
    // distinct keys of a unit removal (0 for zones).
    std::int64_t unit_count = 0;
    // Typed ID references outside the removed entries, ordered by namespace
    // then location (by their texts); they always block.
    std::vector<ReferenceCount> id_references;
    // Every name hit, blocking or not.
    std::vector<name_refs::NameReference> name_references;
    // Localized names for which no dictionary member holds a text.
    std::int64_t unresolved_names = 0;
    // Archive members the name scan could not read, sorted, each once.
    std::vector<Text> unscanned;
    // Structural refusals, in the order found.
    std::vector<std::string> refusals;
    // ID-like fields of unknown meaning the walk saw (informational).
    std::int64_t unclassified_fields = 0;
    std::int64_t zone_count = 0;  // trigger zones selected (0 for groups and units)
    // A unit removal that takes the first unit, which stood at the group's
    // position: the same step moves the group's x and y to the new first
    // unit, and route point 1 too when it stood there as well.
    bool moves_group_position = false;
    bool moves_first_point = false;
    // When route point 1 follows: the stored times and unlocked speeds of
    // its route that the same step writes again by the ETA rule.
    std::int64_t rewritten_times = 0;
    std::int64_t rewritten_speeds = 0;

    // No refusal and no typed ID reference.
    bool deletable() const { return refusals.empty() && id_references.empty(); }
    // The name references that block.
    std::int64_t blocking_name_hits() const;
    // Deletable, and a blocking name hit, an unresolved localized name or an
    // unscanned member.
    bool needs_acknowledgement() const;

    bool operator==(const DeletePreview&) const = default;
};

// Whether a unit addition may copy the last unit of one group.
struct UnitAddPreview {
    bool eligible = false;
    std::string reason;  // empty when eligible
    std::string category;
    std::int64_t unit_count = 0;  // entries of the unit table; 0 without one

    bool operator==(const UnitAddPreview&) const = default;
};

// ---------------------------------------------------------------------------
// Group deletion

// The preview of deleting the selected groups. Refuses only a selection that
// cannot be resolved.
DeletePreview describe_delete(const editor::Editor& editor, std::span<const editor::GroupRef> selectors);
// Makes the deletion analysis of the editor's current state that
// `describe_delete` reads, so that the first preview of that state finds it
// made; with `zones` also the name index that `describe_delete_zones`
// reads. A part that fails is left for the preview to meet. Once `stop` is
// asked no further part starts (what is made stays, whole). Only reads the
// editor (the access of a preview).
void prepare_delete(const editor::Editor& editor, std::stop_token stop = {}, bool zones = false);
// Deletes them in one step ("Delete group {name}" or "Delete {count}
// groups"); returns the number deleted.
std::int64_t delete_groups(editor::Editor& editor, std::span<const editor::GroupRef> selectors,
                           bool acknowledge_references, TextRef expected_text);

// ---------------------------------------------------------------------------
// Trigger-zone deletion

// A zone selector: a (triggers, zones, index) path, or a zone record.
using ZoneRef = std::variant<zones::Selector, zones::ZoneInfo>;

DeletePreview describe_delete_zones(const editor::Editor& editor, std::span<const ZoneRef> selectors);
// Deletes them in one step ("Delete trigger zone {name}" or "Delete {count}
// trigger zones"); zone IDs are never renumbered, only the list's keys.
std::int64_t delete_zones(editor::Editor& editor, std::span<const ZoneRef> selectors, bool acknowledge_references,
                          TextRef expected_text);

// ---------------------------------------------------------------------------
// Units of one group (keys of its `units` table, not unit IDs)

DeletePreview describe_remove_units(const editor::Editor& editor, const editor::GroupRef& selector,
                                    std::span<const std::int64_t> unit_keys);
// Removes them in one step ("Remove {count} unit(s) from {group name}");
// returns the number of distinct keys.
std::int64_t remove_units(editor::Editor& editor, const editor::GroupRef& selector,
                          std::span<const std::int64_t> unit_keys, bool acknowledge_references,
                          TextRef expected_text);

UnitAddPreview describe_add_units(const editor::Editor& editor, const editor::GroupRef& selector);
// Appends `count` copies of the group's last unit in one step ("Add {count}
// unit(s) to {group name}") and returns the new keys in ascending order.
std::vector<std::int64_t> add_units(editor::Editor& editor, const editor::GroupRef& selector, std::int64_t count,
                                    TextRef expected_text);
// A boolean is no count.
template <std::same_as<bool> B>
std::vector<std::int64_t> add_units(editor::Editor& editor, const editor::GroupRef& selector, B count,
                                    TextRef expected_text) = delete;

}  // namespace quorvane::crud
