// The start-point move: the ordered plan rules, the description and the
// move with its altitude coupling and first-leg orientation.
#include "quorvane/core/edits/start_point.hpp"

#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/edits/spatial_internal.hpp"

namespace quorvane::start_point {

std::string_view to_text(HeadingState state) {
    switch (state) {
        case HeadingState::refused: return "refused";
        case HeadingState::single_point: return "single_point";
        case HeadingState::derived: return "derived";
        case HeadingState::not_derived: return "not_derived";
    }
    // Reached only when the value is none of the four enumerators, for instance one cast from an
    // integer.
    return "unknown";
}

namespace {

using decimal::Decimal;
using spatial::detail::folded_key;
using spatial::detail::has_token;
using spatial::detail::Pair;

using lua::as_string;
using lua::as_table;

using text::u8;

// Entries under these keys are skipped by both scans, so a position or coordinate inside a task
// neither refuses the start move nor moves with it. The match is exact and case-sensitive.
bool is_task_key(const lua::TableEntry& entry) {
    return entry.key.is_text() && (entry.key.text == U"task" || entry.key.text == U"tasks");
}

// Tests for the presence of both keys only; the values may be of any type, so a malformed pair
// still counts as coordinates.
bool holds_xy(const lua::LuaTable& table) { return table.contains(U"x") && table.contains(U"y"); }

std::string position_text(std::string_view scope) {
    return "Unknown " + std::string(scope) + " key has no established start-move semantics; the start move is refused";
}
std::string coordinate_text(std::string_view scope) {
    return "Unknown coordinate-bearing " + std::string(scope) +
           " table has no established start-move semantics; the start move is refused";
}

// Walks everything below a table depth first and returns the first refusal, or an empty string
// when there is none. Link markers are tested at each level, while orientation keys are looked for
// only by _scope_refusal, in the top table.
std::string _nested_refusal(const lua::LuaTable& table, std::string_view scope) {
    if (details::link_marker(table))
        return "Linked or parking keys inside the " + std::string(scope) + " are read-only; the start move is refused";
    for (const lua::TableEntry& entry : table) {
        if (is_task_key(entry)) continue;
        // The key is judged before the value, so a plain number under a key containing "offset"
        // refuses as surely as a table does. Integer keys fold to an empty text and match no
        // token.
        if (has_token(folded_key(entry.key), spatial::detail::POSITION_TOKENS)) return position_text(scope);
        const lua::LuaTable* child = as_table(entry.value);
        if (child == nullptr) continue;
        if (holds_xy(*child)) return coordinate_text(scope);
        if (std::string refusal = _nested_refusal(*child, scope); !refusal.empty()) return refusal;
    }
    return std::string();
}

// Judges one table of the group by its own keys, then hands each child table to _nested_refusal.
// The keys in pass_over are left out because the plan examines those tables itself. An empty
// result means the scope is acceptable.
std::string _scope_refusal(const lua::LuaTable& table, std::string_view scope,
                           std::initializer_list<std::u32string_view> pass_over = {}) {
    for (const lua::TableEntry& entry : table) {
        if (is_task_key(entry)) continue;
        if (entry.key.is_text() &&
            std::find(pass_over.begin(), pass_over.end(), entry.key.text) != pass_over.end())
            continue;
        const std::string folded = folded_key(entry.key);
        if (has_token(folded, spatial::detail::POSITION_TOKENS)) return position_text(scope);
        // Unit heading and psi are the orientation fields the move can rewrite, so only they are
        // let through. The exception hangs on the scope text being exactly "unit" and on the exact
        // key spelling: "Heading" on a unit still refuses, as does psi on a route point.
        if (has_token(folded, spatial::detail::ORIENTATION_TOKENS) &&
            !(scope == "unit" && (entry.key.text == U"heading" || entry.key.text == U"psi")))
            return "Orientation field " + lua::quote_key(entry.key) +
                   " has no established start-move semantics; the start move is refused";
        const lua::LuaTable* child = as_table(entry.value);
        if (child == nullptr) continue;
        if (holds_xy(*child)) return coordinate_text(scope);
        if (std::string refusal = _nested_refusal(*child, scope); !refusal.empty()) return refusal;
    }
    return std::string();
}

// An empty result stands for no usable number; callers pass in whatever value() returned and test
// the optional.
std::optional<Decimal> _decimal(const editor::Editor& editor, const lua::Node* node) {
    return lua::exact_decimal(node, *editor.document());
}

const lua::LuaTable* _route_points(const lua::LuaTable& group) {
    const lua::LuaTable* route = as_table(group.value(U"route"));
    return route != nullptr ? as_table(route->value(U"points")) : nullptr;
}

// Lua sequences count from 1, so key 1 is the start point. Null when the route, its points or that
// entry is missing or is not a table.
const lua::LuaTable* _first_point(const lua::LuaTable& group) {
    const lua::LuaTable* points = _route_points(group);
    return points != nullptr ? as_table(points->value(1)) : nullptr;
}

// Coupling is exact equality without tolerance: with the start point at 2000 and units at 2000 and
// 2000.5, the result is false. One missing or unreadable altitude also breaks it.
bool _alt_coupled(const editor::Editor& editor, const lua::LuaTable& group) {
    const lua::LuaTable* first = _first_point(group);
    const auto alt = first != nullptr ? _decimal(editor, first->value(U"alt")) : std::nullopt;
    if (!alt) return false;
    const std::vector<const lua::LuaTable*> units = details::unit_tables(group);
    // Without this test a group with no units would fall through the loop and count as coupled.
    if (units.empty()) return false;
    for (const lua::LuaTable* unit : units) {
        const auto unit_alt = _decimal(editor, unit->value(U"alt"));
        if (!unit_alt || *unit_alt != *alt) return false;
    }
    return true;
}

// An empty reason means the group can be moved; otherwise the other members are not to be used.
// The table and number pointers are borrowed from the editor's document, so a plan belongs to that
// document only.
struct Plan {
    std::string reason;
    HeadingState state = HeadingState::refused;
    // With n units the route points sit at n + 1 and n + 2. For two units that gives group 0,
    // units 1 and 2, route point 1 at 3 and route point 2 at 4.
    std::vector<Pair> pairs;  // group, units 1..n, route point 1, route point 2 when there is one
    std::size_t point_count = 0;
    std::vector<const lua::LuaTable*> units;
};

Plan _refused(std::string reason) {
    Plan plan;
    plan.reason = std::move(reason);
    return plan;
}

// Only chooses the wording; the caller has already decided to refuse. A type such as
// "TakeOffParking" or an action such as "From Parking Area" gets the placement message, anything
// else the general one.
std::string _start_kind_reason(const lua::LuaTable& point) {
    const auto* type = as_string(point.value(U"type"));
    const auto* action = as_string(point.value(U"action"));
    if ((type != nullptr && type->value.find(U"Take") != TextView::npos) ||
        (action != nullptr && action->value.starts_with(U"From")))
        return "Takeoff and parking starts require a dedicated placement editor";
    return "Only ordinary Turning Point starts can be moved; landing and other start types are refused";
}

// One coordinate pair of the plan, read as mission numbers.
Pair _coordinate(const editor::Editor& editor, const lua::LuaTable& table, const std::string& label) {
    Pair pair;
    pair.label = label;
    pair.x = spatial::detail::_source_number(editor, table.value(U"x"), label + " x");
    spatial::detail::_check_coordinate(pair.x, label + " x");
    pair.y = spatial::detail::_source_number(editor, table.value(U"y"), label + " y");
    spatial::detail::_check_coordinate(pair.y, label + " y");
    // The nodes are fetched after both values have been read and bounded, so a refusal leaves by
    // exception before these pointers are followed.
    pair.x_node = table.value(U"x")->as<lua::LuaNumber>();
    pair.y_node = table.value(U"y")->as<lua::LuaNumber>();
    return pair;
}

// Runs the rules in a fixed order and stops at the first that fails, so the order decides which
// reason the user sees. It changes nothing, and describe_start and move_start both use it, which
// keeps the description and the move in agreement.
Plan _plan(const editor::Editor& editor, const editor::GroupInfo& group) {
    const lua::LuaTable& node = *group.node;
    if (group.category != "plane" && group.category != "helicopter")
        return _refused("Start moves support aircraft and helicopter groups only");
    if (!group.group_id) return _refused("Group ID is missing or invalid");
    const spatial::detail::Links links = spatial::detail::_incoming_links(editor);
    if (links.groups.contains(*group.group_id))
        return _refused("A legacy linkParent refers to the selected group; coordinated geometry editing is required");
    // Must precede the group scan, which would also catch this key but report it as a general
    // orientation field.
    if (node.contains(U"heading")) return _refused("Group heading is present; its start-move semantics are not established");
    if (details::link_marker(node))
        return _refused("Linked or parking keys on the group are read-only; the start move is refused");
    // Units and route have to be passed over: their entries carry x and y, so the nested scan
    // would refuse any ordinary group. Both are examined separately below.
    if (std::string r = _scope_refusal(node, "group", {U"units", U"route"}); !r.empty()) return _refused(r);
    const lua::LuaTable* units = as_table(node.value(U"units"));
    // The loop over the units reads keys 1 to size(), which is complete only for a table without
    // gaps. Being nonempty also guarantees that pairs[1] exists.
    const bool dense = units != nullptr && !units->empty() && lua::is_sequence(*units);
    if (!dense) return _refused("Units must be a nonempty consecutive table");
    const lua::LuaTable* route = as_table(node.value(U"route"));
    if (route == nullptr) return _refused("An existing route.points table is required");
    // An empty spans table is accepted; one with entries, or a value that is not a table, refuses.
    if (route->contains(U"spans")) {
        const lua::LuaTable* spans = as_table(route->value(U"spans"));
        if (spans == nullptr || !spans->empty())
            return _refused("Route spans are rewritten by the editor; the start move is refused");
    }
    if (std::string r = _scope_refusal(*route, "route", {U"points"}); !r.empty()) return _refused(r);
    if (std::string r = details::layered_route_refusal(editor, group); !r.empty()) return _refused(r);
    const lua::LuaTable* points = _route_points(node);
    const lua::LuaTable* first = _first_point(node);
    if (first == nullptr) return _refused("A route point 1 is required for a start move");
    const auto* type = as_string(first->value(U"type"));
    const auto* action = as_string(first->value(U"action"));
    if (type == nullptr || type->value != U"Turning Point" || action == nullptr || action->value != U"Turning Point")
        return _refused(_start_kind_reason(*first));
    if (details::link_marker(*first))
        return _refused("Airfield parking and linked route starts require a dedicated placement editor");
    if (first->contains(U"depth"))
        return _refused("Route point 1 depth is clamped by the editor against terrain; the start move is refused");
    if (std::string r = _scope_refusal(*first, "start point"); !r.empty()) return _refused(r);
    // Only the first two points matter, since they define the leg whose bearing orients the units.
    // Later points are neither checked nor changed.
    const lua::LuaTable* second = points->size() >= 2 ? as_table(points->value(2)) : nullptr;
    if (second != nullptr) {
        if (details::link_marker(*second))
            return _refused(
                "Linked route point 2 is read-only: the first leg it defines is not established for a start move");
        if (std::string r = _scope_refusal(*second, "route point 2"); !r.empty()) return _refused(r);
    }
    Plan plan;
    for (std::int64_t key = 1; key <= static_cast<std::int64_t>(units->size()); ++key) {
        const lua::LuaTable* unit = as_table(units->value(key));
        if (unit == nullptr) return _refused("Unit entries must be tables");
        const auto* id = unit->value(U"unitId") != nullptr ? unit->value(U"unitId")->as<lua::LuaNumber>() : nullptr;
        const auto value = id != nullptr ? id->as_int64() : std::nullopt;
        if (!value) return _refused("Unit ID is missing or invalid");
        if (links.units.contains(*value))
            return _refused("A linked object refers to a selected unit; coordinated geometry editing is required");
        if (details::link_marker(*unit))
            return _refused("Linked or parking unit keys are read-only; the start move is refused");
        if (std::string r = _scope_refusal(*unit, "unit"); !r.empty()) return _refused(r);
        plan.units.push_back(unit);
    }
    // Number and bound refusals are thrown as EditorError. Turning them into a reason lets
    // describe_start report them instead of failing.
    try {
        // The order of these insertions is the index layout that the checks below and move_start
        // rely on.
        plan.pairs.push_back(_coordinate(editor, node, "Group"));
        for (std::size_t k = 0; k < plan.units.size(); ++k)
            plan.pairs.push_back(_coordinate(editor, *plan.units[k], "Unit " + std::to_string(k + 1)));
        plan.pairs.push_back(_coordinate(editor, *first, "Route point 1"));
        if (second != nullptr) plan.pairs.push_back(_coordinate(editor, *second, "Route point 2"));
    } catch (const editor::EditorError& e) {
        return _refused(e.what());
    }
    const Pair& origin = plan.pairs[0];
    // The move writes one target to the group, the first unit and route point 1, which would
    // silently erase any difference between them. They must therefore agree exactly beforehand.
    if (plan.pairs[1].x != origin.x || plan.pairs[1].y != origin.y)
        return _refused("Group position and first unit position differ; initial placement must be reconciled first");
    const Pair& start = plan.pairs[1 + plan.units.size()];
    if (start.x != origin.x || start.y != origin.y)
        return _refused(
            "First route point differs from initial group position; initial placement must be reconciled first");
    plan.point_count = points->size();
    // With no leg there is no bearing to compare, so the orientation is left as it stands.
    if (second == nullptr) {
        plan.state = HeadingState::single_point;
        return plan;
    }
    const Pair& next = plan.pairs.back();
    const Decimal dx = next.x - origin.x;
    const Decimal dy = next.y - origin.y;
    if (dx.is_zero() && dy.is_zero()) return _refused("The first route leg has zero length, so its bearing is undefined");
    const auto [heading, psi] = details::bearing(dx, dy);
    // Compares the stored orientation with the bearing of the present leg. Derived headings are
    // recomputed by the move; those not derived are kept and the user is warned.
    switch (details::orientation_state(editor, plan.units, heading, psi)) {
        case details::OrientationState::refused:
            return _refused("Heading and psi do not both match the current first-leg bearing; the start move is refused");
        case details::OrientationState::derived: plan.state = HeadingState::derived; break;
        case details::OrientationState::not_derived: plan.state = HeadingState::not_derived; break;
    }
    return plan;
}

editor::GroupInfo single(const editor::Editor& editor, const editor::GroupRef& selector) {
    return spatial::detail::_selection(editor, std::span<const editor::GroupRef>(&selector, 1)).front();
}

}  // namespace

// A group that cannot be moved is still described. Position, altitude and point count are
// therefore read from the tables, because a refused plan carries no pairs and a point count of 0.
StartInfo describe_start(const editor::Editor& editor, const editor::GroupRef& selector) {
    const editor::GroupInfo group = single(editor, selector);
    const lua::LuaTable& node = *group.node;
    const Plan plan = _plan(editor, group);
    StartInfo info;
    info.selector = group.selector;
    info.group_id = group.group_id;
    info.name = group.name;
    info.category = group.category;
    info.x = _decimal(editor, node.value(U"x"));
    info.y = _decimal(editor, node.value(U"y"));
    if (const lua::LuaTable* first = _first_point(node)) {
        info.alt = _decimal(editor, first->value(U"alt"));
        if (const auto* alt_type = as_string(first->value(U"alt_type"))) info.alt_type = Text(alt_type->value);
    }
    const lua::LuaTable* points = _route_points(node);
    info.point_count = points != nullptr ? static_cast<std::int64_t>(points->size()) : 0;
    info.alt_coupled = _alt_coupled(editor, node);
    info.heading_state = plan.state;
    info.reason = plan.reason;
    info.movable = plan.reason.empty();
    if (plan.state == HeadingState::not_derived) info.warning = NOT_DERIVED_WARNING;
    return info;
}

// Returns false when nothing would change and throws for every refusal. All patches are gathered
// first and committed at the end, so a refusal on the way leaves the mission untouched.
bool move_start(editor::Editor& editor, const editor::GroupRef& selector, const spatial::Number& x,
                const spatial::Number& y, const std::optional<spatial::Number>& alt, TextRef expected_text) {
    // Tested first, so that the selector is not resolved against a text the caller has not seen.
    if (!expected_text.matches(editor.text()))
        refuse<editor::EditorError>("Stale plan: the mission text changed since the plan was prepared");
    const editor::GroupInfo group = single(editor, selector);
    const Decimal tx = spatial::detail::_input(x, "Start X", START_LIMIT);
    const Decimal ty = spatial::detail::_input(y, "Start Y", START_LIMIT);
    std::optional<Decimal> new_alt;
    if (alt) {
        new_alt = spatial::detail::_input(*alt, "Start altitude", ALT_LIMIT);
        // The limit of _input is symmetric, so negative altitudes need their own test.
        if (*new_alt < Decimal(0L)) refuse<editor::EditorError>("Start altitude: must be within 0 to 30000 m");
    }
    const std::string name = u8(group.name);
    // Planned afresh from the current document, not from an earlier description.
    const Plan plan = _plan(editor, group);
    if (!plan.reason.empty()) refuse<editor::EditorError>(name + ": " + plan.reason);
    const Pair& origin = plan.pairs[0];
    const Decimal dx = tx - origin.x;
    const Decimal dy = ty - origin.y;
    const Decimal limit = decimal::whole(spatial::MAX_OFFSET);
    // The bound is on the displacement, not the target: from x = 1000, a start at 101000 is
    // accepted and one at 101001 is refused.
    if (dx.abs() > limit || dy.abs() > limit)
        refuse<editor::EditorError>(name + ": start offset must be within +/-100000 m per axis");
    const bool moves = !dx.is_zero() || !dy.is_zero();
    const lua::LuaTable& first = *_first_point(*group.node);
    const auto old_alt = _decimal(editor, first.value(U"alt"));
    // A missing old altitude counts as a change, which leads to the refusal below. Entering the
    // present altitude is no change, so it is allowed even for an uncoupled group.
    const bool alt_changes = new_alt && (!old_alt || *old_alt != *new_alt);
    if (!moves && !alt_changes) return false;
    // Coupling also guarantees that each unit has a readable alt, which set_alt needs as the node
    // to patch.
    if (alt_changes && (!old_alt || !_alt_coupled(editor, *group.node)))
        refuse<editor::EditorError>(name + ": altitude moves only when every unit altitude equals the start point altitude");
    const std::size_t n = plan.units.size();
    const bool has_second = plan.pairs.size() == n + 3;
    // The last pair is route point 2 only when has_second holds; otherwise it is the start point
    // itself.
    if (moves && has_second && plan.pairs.back().x == tx && plan.pairs.back().y == ty)
        refuse<editor::EditorError>(name + ": the new start would coincide with route point 2; the bearing is undefined");

    std::vector<lua::Patch> patches;
    auto set = [&](const Pair& pair, const Decimal& nx, const Decimal& ny) {
        spatial::detail::patch_number(*editor.document(), patches, pair.x_node, pair.x, nx);
        spatial::detail::patch_number(*editor.document(), patches, pair.y_node, pair.y, ny);
    };
    set(plan.pairs[0], tx, ty);
    set(plan.pairs[1], tx, ty);
    set(plan.pairs[1 + n], tx, ty);
    // Starts at 1 because the first unit already took the target. The others keep their place in
    // the formation: moving the start from (1000, 2000) to (1500, 1800) shifts a unit at (1040,
    // 1960) by 500 and -200 to (1540, 1760).
    for (std::size_t k = 1; k < n; ++k) {
        const Pair& unit = plan.pairs[1 + k];
        const Decimal ux = unit.x + dx;
        const Decimal uy = unit.y + dy;
        // The typed target was bounded on input, but a unit far from the start could still be
        // carried past the coordinate limit by the offset.
        spatial::detail::_check_coordinate(ux, "Unit " + std::to_string(k + 1) + " x");
        spatial::detail::_check_coordinate(uy, "Unit " + std::to_string(k + 1) + " y");
        set(unit, ux, uy);
    }
    if (alt_changes) {
        auto set_alt = [&](const lua::LuaTable& table) {
            const lua::Node* node = table.value(U"alt");
            const auto value = _decimal(editor, node);
            if (value && *value == *new_alt) return;
            patches.push_back(lua::node_patch(*editor.document(), node, lua::format_decimal(*new_alt)));
        };
        set_alt(first);
        for (const lua::LuaTable* unit : plan.units) set_alt(*unit);
    }
    // Route point 2 stays put, so moving the start turns the first leg. With that point at (5000,
    // 2000), the move above changes the leg from (4000, 0) to (3500, 200), and the bearing is
    // taken from the latter. An altitude change alone leaves the headings as they are.
    if (moves && plan.state == HeadingState::derived) {
        const Pair& next = plan.pairs.back();
        const auto [heading, psi] = details::bearing(next.x - tx, next.y - ty);
        for (lua::Patch& patch : details::orientation_patches(editor, plan.units, heading, psi))
            patches.push_back(std::move(patch));
    }
    // Positions, altitudes and headings go into a single step, so undoing it restores them
    // together.
    return spatial::detail::_commit(editor, patches, "Move start point of " + name);
}

}  // namespace quorvane::start_point
