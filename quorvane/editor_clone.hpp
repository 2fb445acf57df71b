// Whether a group may be cloned (copied, pasted, duplicated) or, in the
// transform profile, moved and rotated.
//
// A clone rewrites only IDs, names, coordinates and the few fields that the
// simulator's mission editor itself rewrites when it copies a group; every
// other byte is copied unchanged. So the rule refuses every shape whose copy
// would need another rewrite, or whose meaning is not established: scripts,
// links, airfield and parking starts, helipads, ID references that would keep
// pointing at the source, task structures outside a known profile, and
// copy-time resets that need the simulator's own data.
//
// Every function here is pure: it reads one parsed group table (and, for an
// aircraft group of an eastern country, its country table) and returns the
// first reason as an English sentence, or the empty text. "The same node"
// always means the very node of the parsed tree (pointer identity).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/editor_base.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"

namespace quorvane::editor {

// An immutable set of identifier texts.
template <std::size_t N>
struct TextSet {
    std::array<std::u32string_view, N> items;

    constexpr bool contains(TextView text) const {
        for (std::u32string_view item : items) {
            if (item == text) return true;
        }
        return false;
    }
    constexpr std::size_t size() const { return N; }
    constexpr auto begin() const { return items.begin(); }
    constexpr auto end() const { return items.end(); }
};

// The task identifiers that the task profile recognises.
inline constexpr TextSet<40> TASK_IDS{{
    U"AWACS", U"Aerobatics", U"AttackGroup", U"AttackMapObject", U"AttackUnit", U"Bombing", U"BombingRunway",
    U"CarpetBombing", U"CargoTransportation", U"CargoTransportationPlane", U"CargoUnloadPlane", U"ComboTask",
    U"ControlledTask", U"Disembarking", U"Embarking", U"EmbarkToTransport", U"EngageGroup", U"EngageTargets",
    U"EngageTargetsInZone", U"EngageUnit", U"EWR", U"Escort", U"FAC", U"FAC_AttackGroup", U"FAC_EngageGroup",
    U"FireAtPoint", U"Follow", U"FollowBigFormation", U"GoToWaypoint", U"GroundEscort", U"Hold", U"Land",
    U"NoTask", U"Orbit", U"RecoveryTanker", U"Refueling", U"ShipHoldPoint", U"Strafing", U"Tanker",
    U"WrappedAction"}};

// Tasks that name a group or unit; the clone profile refuses them.
inline constexpr TextSet<12> CLONE_EXCLUDED_TASK_IDS{{
    U"AttackGroup", U"AttackUnit", U"CargoTransportation", U"EngageGroup", U"EngageUnit", U"Escort",
    U"FAC_AttackGroup", U"FAC_EngageGroup", U"Follow", U"FollowBigFormation", U"GroundEscort",
    U"RecoveryTanker"}};

// The actions a "WrappedAction" task may carry.
inline constexpr TextSet<18> ACTION_IDS{{
    U"ActivateACLS", U"ActivateBeacon", U"ActivateICLS", U"ActivateLink4", U"DeactivateACLS",
    U"DeactivateBeacon", U"DeactivateICLS", U"DeactivateLink4", U"EPLRS", U"LoadingShip", U"Option",
    U"SMOKE_ON_OFF", U"SetCallsign", U"SetFrequency", U"SetFrequencyForUnit", U"SetImmortal", U"SetInvisible",
    U"SetUnlimitedFuel"}};

// The keys a task table may have.
inline constexpr TextSet<9> TASK_KEYS{
    {U"auto", U"enabled", U"id", U"key", U"name", U"number", U"params", U"priority", U"valid"}};

inline constexpr TextSet<2> CARGO_TASK_IDS{{U"CargoTransportationPlane", U"CargoUnloadPlane"}};
inline constexpr TextSet<3> EMBARK_TASK_IDS{{U"Disembarking", U"Embarking", U"EmbarkToTransport"}};
inline constexpr TextSet<1> ROAD_ACTIONS{{U"On Road"}};

// The message shared by every malformed task.
namespace detail {
inline constexpr std::string_view UNSUPPORTED_TASK = "Unsupported task structure cannot be cloned safely";
}  // namespace detail

// Unit fields that the copy profile refuses when they are not absent, in
// order; the key is matched exactly as spelled.
namespace detail {
inline constexpr std::array<std::pair<std::u32string_view, std::string_view>, 8> UNIT_KEY_REASONS{{
    {U"parking", "Aircraft parking fields are cleared on copy; cloning is disabled"},
    {U"parking_id", "Aircraft parking fields are cleared on copy; cloning is disabled"},
    {U"parking_landing", "Aircraft parking fields are cleared on copy; cloning is disabled"},
    {U"parking_landing_id", "Aircraft parking fields are cleared on copy; cloning is disabled"},
    {U"AddPropAircraft", "Aircraft additional properties get ME default values on copy; cloning is disabled"},
    {U"datalinks", "Datalink data is rewritten on copy by a descriptor hook; cloning is disabled"},
    {U"linkChildren", "Link children are cleared on copy; cloning is disabled"},
    {U"linkChildrenTZone", "Link children are cleared on copy; cloning is disabled"},
}};
}  // namespace detail

// The rewrite that the paste applies to a task entry.
enum class SlotKind { eplrs, unit, cargo_unit, cargo_group, plain };

// Task entries with a slot, keyed by the entry itself (pointer identity).
using TaskSlots = std::unordered_map<const lua::TableEntry*, SlotKind>;

// Group-level and waypoint-level direct tasks, each in source order.
struct DirectTasks {
    std::vector<const lua::LuaTable*> group_level;
    std::vector<const lua::LuaTable*> waypoint_level;
};

// ---------------------------------------------------------------------------
// The rule

// What the clone rule reads from a whole country, kept for one group scan.
// Every aircraft group of an eastern country asks whether the country's
// callsigns read exactly; without this the scan of a country would read all
// its aircraft once per aircraft group. The verdicts are keyed by the country
// table itself, so a cache is valid only while the document it was filled
// from lives and must not outlive one scan of that document.
class CloneScanCache {
public:
    // The eastern air-state refusal of the country with "; cloning is
    // disabled" appended, or the empty text when its callsigns read.
    const std::string& eastern_reason(const lua::LuaTable& country);

private:
    std::unordered_map<const lua::LuaTable*, std::string> eastern_;
};

// The first reason why the group may not be cloned (or, with `transform`,
// moved and rotated), or the empty text. `category` is one of detail::CATEGORIES;
// `localized_names_ok` skips the two DictKey_ name rules; `country` is the
// group's country table, read only by the clone profile of an aircraft group
// (without it the group is treated as not eastern). `cache`, when given,
// carries the country verdicts from one group to the next within one scan;
// the result is the same with or without it. Never throws for a parsed group.
std::string _clone_reason(const lua::LuaTable& node, std::string_view category, bool localized_names_ok = false,
                          bool transform = false, const lua::LuaTable* country = nullptr,
                          CloneScanCache* cache = nullptr);

// The first reference refusal of a group, given its own unit IDs and the
// group and unit IDs of the whole copied selection; empty when none.
std::string _reference_reason(const lua::LuaTable& group, const std::set<std::int64_t>& own_units,
                              const std::set<std::int64_t>& copied_groups,
                              const std::set<std::int64_t>& copied_units);

// The `unitId` ID values of the group's units (entries of `units` that are
// tables).
std::set<std::int64_t> _unit_ids(const lua::LuaTable& group);

// ---------------------------------------------------------------------------
// Where the tasks of a group live

// The group's `tasks` when it is a table, then each route point's `task`
// when it is a table.
std::vector<const lua::LuaTable*> task_containers(const lua::LuaTable& node);

// True exactly for the group table's own `linkOffset` entry holding false.
bool _inert_group_link_offset(const lua::LuaTable& group, const lua::TableEntry& entry);

// Every value of the group's `tasks` table, then each route point's `task`
// value where that key is present (values of any kind).
std::vector<const lua::Node*> _task_roots(const lua::LuaTable& group);

// The group-level and waypoint-level direct tasks.
DirectTasks _direct_tasks(const lua::LuaTable& group);

// Every task table reachable from the task roots through `params.tasks`
// entries and `params.task`.
std::vector<const lua::LuaTable*> _all_tasks(const lua::LuaTable& group);

// The entries of the direct tasks that the paste rewrites, by kind.
TaskSlots _task_slots(const lua::LuaTable& group);

// Every entry below a table, depth first, each entry before the entries
// below it, in source order.
std::vector<const lua::TableEntry*> _subtree_entries(const lua::LuaTable& table);

// The task's `id` text when the task is a table and its `id` a string.
std::optional<TextView> _task_name(const lua::Node* task);

// For a task whose `params` is a table holding an `action` table: the
// action's `id` text (or nothing) and its `params` node (or nullptr); else
// (nothing, nullptr).
std::pair<std::optional<TextView>, const lua::Node*> _action_params(const lua::Node* task);

// ---------------------------------------------------------------------------
// Steps of the rule

std::string _span_shape_reason(const lua::LuaTable& node);
std::string _task_reason(const lua::LuaTable& group, bool transform);
std::string _task_key_reason(const lua::LuaTable& group);
std::string _nested_eplrs_reason(const lua::LuaTable& group);
std::string _route_copy_reason(const lua::LuaTable& group);
std::string _copy_profile_reason(const lua::LuaTable& group, std::string_view category,
                                 const lua::LuaTable* country, CloneScanCache* cache = nullptr);
std::string _supercarrier_reason(const lua::LuaTable& unit);
std::string _embark_reason(const lua::LuaTable& group, const std::set<std::int64_t>& copied_groups,
                           const std::set<std::int64_t>& copied_units);

}  // namespace quorvane::editor
