// The risk of restructuring one aircraft route: before waypoint numbers move,
// prove that the route and the whole mission hold only structures whose
// relation to waypoint numbers is known.
//
// The assessment walks the route, the edited group, every other group and
// the mission-wide tables of the `mission` member and ends in one of three
// ways: a refusal (`EditorError`, at the first structure that is not
// recognised or could address a waypoint untyped); script findings (content
// the simulator runs as code, which an edit never changes and so needs the
// caller's acknowledgement); and reference findings (typed waypoint numbers
// of the edited route, which the route edit renumbers in the same step).
// Nothing is executed: schema checks and key scans over the parsed text plus
// one comparison of stored generated trigger and goal strings with the
// generator's.
//
// What every assessment of one document reads alike whichever group is
// edited (each group's script counts, the group IDs its tasks name, whether
// its own keys and the mission outside the groups refuse anything) is read
// once per mission document and kept with the editor; the next document
// takes over what its changes did not touch. An assessment then reads only
// the edited group, the groups naming it and the mission root, with the
// same result as reading everything.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace quorvane::route_risk {

// The kinds of findings: script kinds first (they need acknowledgement),
// then reference kinds (they are renumbered).
enum class RiskKind {
    trigger_script,
    trigger_lua_predicate,
    start_condition_script,
    stop_condition_script,
    group_script,
    group_script_file,
    point_script,
    point_script_file,
    init_script,
    custom_startup,
    ext_loader,
    derived_unverified,
    derived_without_source,
    point_switch_waypoint,
    point_switch_waypoint_nested,
    group_switch_waypoint,
    group_switch_waypoint_nested,
    point_stop_last_waypoint,
    group_stop_last_waypoint,
    cross_group_last_waypoint,
};

inline constexpr std::array<std::string_view, 20> RISK_KIND_TEXTS = {
    "trigger-script",
    "trigger-lua-predicate",
    "start-condition-script",
    "stop-condition-script",
    "group-script",
    "group-script-file",
    "point-script",
    "point-script-file",
    "init-script",
    "custom-startup",
    "ext-loader",
    "derived-unverified",
    "derived-without-source",
    "point-switch-waypoint",
    "point-switch-waypoint-nested",
    "group-switch-waypoint",
    "group-switch-waypoint-nested",
    "point-stop-last-waypoint",
    "group-stop-last-waypoint",
    "cross-group-last-waypoint",
};

// "trigger-script", "cross-group-last-waypoint", ...
std::string_view to_text(RiskKind kind);
std::optional<RiskKind> risk_kind_from_text(std::string_view text);
// True for the kinds that need acknowledgement.
bool is_script_kind(RiskKind kind);

// One (kind, count) pair.
using KindCount = std::pair<RiskKind, std::int64_t>;

// The script risks and waypoint references of one route. Both sequences are
// sorted by the kind's text; compared by value.
struct RouteRisk {
    std::vector<KindCount> scripts;
    std::vector<KindCount> references;
    bool needs_acknowledgement = false;

    bool operator==(const RouteRisk&) const = default;
};

// The refusal of a script-bearing edit without acknowledgement:
// "Script-bearing content requires acknowledge_script_risk=True ({summary})",
// the summary listing the script pairs as "{kind} x{count}", joined by ", ".
class RouteAcknowledgementRequired : public editor::EditorError {
public:
    explicit RouteAcknowledgementRequired(RouteRisk risk_);
    RouteRisk risk;
};

// A group ID, or a group path of seven components.
using RouteSelector = std::variant<std::int64_t, editor::Selector>;

// The RouteRisk of one route, without changing anything; refuses with
// EditorError.
RouteRisk describe_route_risk(const editor::Editor& editor, const RouteSelector& selector);

// Reads what the assessments of the current document share, so that the
// next assessment finds it ready (a reader: see the editor's thread rule).
void prepare_route_risk(const editor::Editor& editor);

// --- the steps the route edit and the route table share --------------------

namespace detail {

// One typed waypoint reference: its kind, the number of the route point
// whose task holds it (none for group tasks and other groups) and the number
// literal naming the waypoint.
struct Ref {
    RiskKind kind;
    std::optional<std::int64_t> holder;
    const lua::LuaNumber* literal = nullptr;
};

// The verdict on the stored generated strings of one assessment, computed
// per source on first request.
struct GeneratedText {
    std::optional<bool> trig;
    std::optional<bool> goals;
};

// The findings of one assessment.
struct Found {
    std::map<RiskKind, std::int64_t> scripts;
    std::vector<Ref> refs;
    GeneratedText generated;

    void script(RiskKind kind) { ++scripts[kind]; }
    void ref(RiskKind kind, std::optional<std::int64_t> holder, const lua::LuaNumber* literal) {
        refs.push_back(Ref{kind, holder, literal});
    }
};

// What the shared reads of this process did: summaries made, group tables
// read, group summaries taken over from an earlier document, outside scans
// taken over.
struct SummaryCounts {
    std::uint64_t made = 0;
    std::uint64_t groups_read = 0;
    std::uint64_t groups_taken = 0;
    std::uint64_t outsides_taken = 0;
};
SummaryCounts summary_counts();
// While set, every assessment reads the whole mission instead of the shared
// reads (tests compare the two ways).
void set_whole_reads(bool whole);

}  // namespace detail

// The selector in canonical form, or a refusal ("selector: ...").
RouteSelector _validate_selector(const RouteSelector& selector);

// The group reference of a selector.
editor::GroupRef group_ref(const RouteSelector& selector);

// The route's path (the group's selector and "route"), its table and its
// `points` table; "An existing route.points table is required" otherwise.
struct RouteTables {
    editor::Selector path;
    const lua::LuaTable* route = nullptr;
    const lua::LuaTable* points = nullptr;
};
RouteTables _route_tables(const editor::Editor& editor, const editor::GroupInfo& group);

// The route shape check; adds the point tasks' findings to `found`, or to
// fresh findings that are discarded when it is null.
void _check_route_shape(const editor::Editor& editor, const lua::LuaTable& route, const lua::LuaTable& points,
                        detail::Found* found = nullptr);

// The mission-wide checks for the edited group; adds every finding.
detail::Found& _assess(const editor::Editor& editor, const editor::GroupInfo& group, detail::Found& found);

// The RouteRisk of the findings.
RouteRisk _risk(const detail::Found& found);

}  // namespace quorvane::route_risk
