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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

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

// ---------------------------------------------------------------------------
// Where the tasks of a group live

// The group's `tasks` when it is a table, then each route point's `task`
// when it is a table.
std::vector<const lua::LuaTable*> task_containers(const lua::LuaTable& node);

// ---------------------------------------------------------------------------
// What the group moves read of the clone rule

// The first reason why the group may not be cloned or, with `transform`,
// moved and rotated; empty when it can. The rule of the group read model,
// read without a country table.
std::string _clone_reason(const lua::LuaTable& node, std::string_view category, bool localized_names_ok,
                          bool transform);

// The route spans text for points (x, y): span i runs from point i to point
// i+1, the last one from the last point to itself; one line.
Text _span_text(std::span<const std::pair<decimal::Decimal, decimal::Decimal>> points);

}  // namespace quorvane::editor
