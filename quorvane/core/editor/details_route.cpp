// Route-point contracts, route field specs and the point-two rule of the
// first leg.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/details_internal.hpp"
#include "quorvane/core/base/errors.hpp"

namespace quorvane::details {

using namespace detail;

namespace {

// These texts become EditorError messages as they stand, and layered_route_refusal hands them back
// unchanged, so each has to read as a complete explanation to the user.
const char* const NOT_AIRCRAFT = "Route details support aircraft and helicopter groups only";
const char* const NO_POINTS = "An existing route.points table is required";
const char* const LINKED_ROUTE = "Linked routes or unknown point indices are read-only";
const char* const NOT_CONSECUTIVE = "Route point indices must be consecutive from 1";
const char* const LINKED_POINT = "Linked or unknown route points are read-only";
const char* const NOT_ORDINARY =
    "Only routes consisting of ordinary Turning Point points can be edited; takeoff and landing are read-only";
const char* const NOT_NUMERIC = "Every route point requires existing numeric x, y, alt and speed";
const char* const UNKNOWN_ALT_TYPE = "Unknown route altitude reference is read-only";
const char* const SPANS = "Route spans are rewritten by the editor; this route is read-only here";

constexpr std::string_view RETAINED_NOTE = "Group/unit initial positions, ETA, locks and tasks are retained.";
constexpr std::string_view POINT_ONE_NOTE =
    "Read-only here: change the start with quorvane.start_point.move_start, which moves the group, units and "
    "route point 1 together. ";
constexpr std::string_view READ_ONLY_NOTE =
    "Read-only here: this point is linked, a takeoff or landing, or otherwise nonordinary, so the details screen "
    "never changes it. ";

// _point_two_status picks one of these. The texts that begin with "Read-only" go with offered =
// false, and _unavailable_field_text then puts them after its own sentence; the other three
// accompany x and y that stay offered.
constexpr std::string_view STATUS_START_KEEPS =
    "Route point 1 is an airdrome or ground-area start, so unit heading and psi are kept.";
constexpr std::string_view STATUS_GATE_REFUSED =
    "Read-only: route point 1 has link keys, is a helipad start, or is a takeoff or landing without airdromeId, so "
    "the first-leg heading rule is not established.";
constexpr std::string_view STATUS_GROUP_HEADING =
    "Read-only: the group heading is present, so the first-leg heading rule is not established.";
constexpr std::string_view STATUS_NO_XY = "Read-only: route points 1 and 2 require numeric x and y.";
constexpr std::string_view STATUS_ZERO_LEG =
    "Read-only: the first route leg has zero length, so its bearing is undefined.";
constexpr std::string_view STATUS_HALF_MATCH = "Read-only: unit heading and psi do not both match the first-leg bearing.";
constexpr std::string_view STATUS_NOT_DERIVED =
    "Unit heading and psi match neither first-leg bearing, so this edit leaves them unchanged.";
constexpr std::string_view STATUS_DERIVED =
    "Unit heading and psi follow the first leg (point 1 to point 2) when this edit changes it.";

// The selector has seven keys, so the result has eight. route_specs appends "points", the index
// and the field name, which gives the eleven keys that point_two_xy_path expects.
FieldPath route_path_of(const editor::GroupInfo& group) {
    FieldPath path(group.selector.begin(), group.selector.end());
    path.emplace_back(U"route");
    return path;
}

// The group's route table and its points table, or nullptr for either.
std::pair<const lua::LuaTable*, const lua::LuaTable*> route_tables(const editor::GroupInfo& group) {
    // Both results are borrowed pointers into the document that group.node keeps alive, so the
    // group record, or another owner of that document, must outlive their use. Without a route,
    // the points lookup is skipped.
    const lua::LuaTable* route = editor::_table(group.node.get(), U"route");
    const lua::LuaTable* points = route != nullptr ? editor::_table(route, U"points") : nullptr;
    return {route, points};
}

// Category, route and points tables, the route's link marker and the kind of
// every point key: the checks both contracts start with.
std::pair<const lua::LuaTable*, const lua::LuaTable*> checked_route(const editor::GroupInfo& group) {
    // The order decides which refusal the user sees, since the first fault ends the check. Later
    // lines dereference route and points, so they rely on refuse leaving the function.
    if (group.category != "plane" && group.category != "helicopter") refuse<editor::EditorError>(NOT_AIRCRAFT);
    const auto [route, points] = route_tables(group);
    if (route == nullptr || points == nullptr) refuse<editor::EditorError>(NO_POINTS);
    if (_has_link_marker(*route)) refuse<editor::EditorError>(LINKED_ROUTE);
    // This looks at the kind of each key, not at gaps. A text key or the index 0 is refused here,
    // while the keys 1 and 3 pass and are left to consecutive_points.
    for (const lua::TableEntry& entry : *points) {
        if (!entry.key.is_integer() || entry.key.number < 1) refuse<editor::EditorError>(LINKED_ROUTE);
    }
    return {route, points};
}

// The points in key order; their keys must be exactly 1 to n.
std::vector<std::pair<std::int64_t, const lua::Node*>> consecutive_points(const lua::LuaTable& points) {
    const std::optional<std::vector<const lua::Node*>> values = lua::sequence_values(points);
    if (!values) refuse<editor::EditorError>(NOT_CONSECUTIVE);
    std::vector<std::pair<std::int64_t, const lua::Node*>> out;
    out.reserve(values->size());
    // The value at position 0 belongs to Lua key 1, hence the + 1.
    for (std::size_t i = 0; i < values->size(); ++i) out.emplace_back(static_cast<std::int64_t>(i) + 1, (*values)[i]);
    return out;
}

// A missing key and a value of another kind both give false, so check_point_values has one refusal
// for the two cases.
bool is_number(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    return node != nullptr && node->is_number();
}

// The numeric fields and the altitude reference of a point that may be
// edited.
void check_point_values(const lua::LuaTable& point) {
    // These are the four fields that route_specs offers for a point, so a point that passes has a
    // number behind each of them.
    for (const char32_t* key : {U"x", U"y", U"alt", U"speed"}) {
        if (!is_number(point, key)) refuse<editor::EditorError>(NOT_NUMERIC);
    }
    // A point without alt_type is accepted, and route_specs then shows its reference as
    // "existing/unspecified". A value that is present must be one of the two known texts; a number
    // or a boolean there is refused as well.
    if (const lua::TableEntry* entry = point.get(U"alt_type")) {
        const auto* text = entry->value->as<lua::LuaString>();
        if (text == nullptr || (text->value != U"BARO" && text->value != U"RADIO"))
            refuse<editor::EditorError>(UNKNOWN_ALT_TYPE);
    }
}

// Index 1 is tested before the flag because the two contracts disagree on it: the strict one marks
// point 1 editable, the layered one does not. Either way its note must point to the start-point
// move.
std::string point_note(std::int64_t index, bool editable) {
    if (index == 1) return std::string(POINT_ONE_NOTE);
    if (editable) return "Only this route value changes; " + std::string(RETAINED_NOTE);
    return std::string(READ_ONLY_NOTE);
}

// The text of a string node, or nothing.
std::optional<std::string> text_of(const lua::Node* node) {
    const auto* text = node != nullptr ? node->as<lua::LuaString>() : nullptr;
    if (text == nullptr) return std::nullopt;
    return text::to_utf8(text->value);
}

// The bound is parsed from text because 0.1 has no exact binary form. The static is built once, on
// first use, so the returned reference stays valid for later calls.
const decimal::Decimal& speed_minimum() {
    static const decimal::Decimal value = *decimal::Decimal::parse(std::string_view("0.1"));
    return value;
}

// The specs of the points of one route, from `first_index` on; read-outs
// list every point and skip the point-two status.
std::vector<FieldSpec> route_specs(const editor::Editor& editor, const editor::GroupInfo& group,
                                   const RoutePoints& route, std::int64_t first_index, bool readout) {
    std::vector<FieldSpec> specs;
    for (const RoutePoint& point : route.points) {
        // Editing lists drop points that are not editable, while read-outs keep them and explain
        // the reason through the note.
        if (point.index < first_index || (!readout && !point.editable)) continue;
        const std::string note = point_note(point.index, point.editable);
        std::string xy_note = note;
        bool offer_xy = true;
        // The first-leg rule concerns just x and y of point 2. When it withholds them, those two
        // specs are left out and altitude and speed are still offered. An empty status note leaves
        // the general note in place.
        if (!readout && point.index == 2) {
            const PointTwoStatus status = _point_two_status(editor, group);
            offer_xy = status.offered;
            if (!status.note.empty()) xy_note = std::string(RETAINED_NOTE) + " " + status.note;
        }
        FieldPath base = route.route;
        base.emplace_back(U"points");
        base.emplace_back(point.index);
        const std::string lead = "Point " + std::to_string(point.index) + ": ";
        // Captures by reference, so it must not outlive this pass of the loop. When _spec gives
        // nothing the field is left out of the list without a refusal.
        auto add = [&](const char32_t* field, const std::string& label, const decimal::Decimal& minimum,
                       const decimal::Decimal& maximum, const std::string& help) {
            FieldPath path = base;
            path.emplace_back(field);
            if (auto spec = fields::_spec(editor, path, lead + label, minimum, maximum, help)) {
                specs.push_back(std::move(*spec));
            }
        };
        if (offer_xy) {
            add(U"x", "X (m)", -10000000L, 10000000L, "DCS local terrain X coordinate in metres. " + xy_note);
            add(U"y", "Y (m)", -10000000L, 10000000L, "DCS local terrain Y coordinate in metres. " + xy_note);
        }
        const std::string reference = text_of(point.table->value(U"alt_type")).value_or("existing/unspecified");
        add(U"alt", "Altitude (m)", 0L, 30000L,
            "Existing altitude reference (" + reference + ") is retained; terrain clearance is not checked. " + note);
        add(U"speed", "Speed (m/s)", speed_minimum(), 1000L,
            "Metres per second; no airframe performance, ETA or fuel calculation. " + note);
    }
    return specs;
}

// A path naming x or y of route point 2.
bool point_two_xy_path(const FieldPath& path) {
    // Keys 0 to 6 are the group selector, 7 and 8 the tables, 9 the point index and 10 the field.
    // The size test comes first so that none of these lookups runs past the end of a shorter path.
    return path.size() == 11 && is_text_key(path[7], U"route") && is_text_key(path[8], U"points") &&
           path[9].is_integer() && path[9].as_int64() == std::optional<std::int64_t>(2) &&
           (is_text_key(path[10], U"x") || is_text_key(path[10], U"y"));
}

// Route points 1 and 2 of a group when both are tables.
std::optional<std::pair<const lua::LuaTable*, const lua::LuaTable*>> first_two_points(
    const editor::GroupInfo& group) {
    // No contract is checked here. _point_two_patches and _unavailable_field_text arrive with a
    // group they have just selected, so either point may be missing or may not be a table.
    const lua::LuaTable* points = route_tables(group).second;
    if (points == nullptr) return std::nullopt;
    const lua::LuaTable* one = editor::_table(points, lua::LuaKey(1));
    const lua::LuaTable* two = editor::_table(points, lua::LuaKey(2));
    if (one == nullptr || two == nullptr) return std::nullopt;
    return std::pair{one, two};
}

}  // namespace

RoutePoints detail::_strict_route_points(const editor::Editor& /*editor*/, const editor::GroupInfo& group) {
    const lua::LuaTable* points = checked_route(group).second;
    RoutePoints out{route_path_of(group), {}};
    for (const auto& [index, node] : consecutive_points(*points)) {
        const auto* point = node->as<lua::LuaTable>();
        // The null test must come first, as the tests after it dereference the point. Links are
        // tested before the point's type, so a linked takeoff is reported as linked, not as
        // nonordinary.
        if (point == nullptr || _has_link_marker(*point)) refuse<editor::EditorError>(LINKED_POINT);
        if (!_is_ordinary(*point)) refuse<editor::EditorError>(NOT_ORDINARY);
        check_point_values(*point);
        // The shared pointer points at the point's table but shares ownership with group.node, so
        // the whole document stays alive as long as the RoutePoint does. Point 1 is marked
        // editable too; describe_route leaves it out by its first index.
        out.points.push_back(RoutePoint{index, std::shared_ptr<const lua::LuaTable>(group.node, point), true});
    }
    return out;
}

RoutePoints detail::_layered_route_points(const editor::Editor& /*editor*/, const editor::GroupInfo& group) {
    const auto [route, points] = checked_route(group);
    // The editor rewrites a route's spans whenever its points move; a route
    // that carries spans of its own cannot be kept consistent here.
    if (const lua::TableEntry* spans = route->get(U"spans")) {
        // No spans entry and an empty table both pass. A table with entries, or a value that is no
        // table at all, refuses the route.
        const auto* table = spans->value->as<lua::LuaTable>();
        if (table == nullptr || !table->empty()) refuse<editor::EditorError>(SPANS);
    }
    RoutePoints out{route_path_of(group), {}};
    for (const auto& [index, node] : consecutive_points(*points)) {
        const auto* point = node->as<lua::LuaTable>();
        if (point == nullptr) refuse<editor::EditorError>(LINKED_POINT);
        // The index test keeps the start point read-only even when it is an ordinary turning
        // point. A linked or nonordinary point is no fault here, unlike under the strict contract;
        // it just loses its editable flag.
        const bool editable = index >= 2 && _is_ordinary(*point) && !_has_link_marker(*point);
        // Points that cannot be edited skip the value checks, so a takeoff without a numeric speed
        // does not block edits to the points after it.
        if (editable) check_point_values(*point);
        out.points.push_back(
            RoutePoint{index, std::shared_ptr<const lua::LuaTable>(group.node, point), editable});
    }
    return out;
}

std::optional<std::pair<decimal::Decimal, decimal::Decimal>> detail::_xy(const editor::Editor& editor,
                                                                         const lua::LuaTable& point) {
    // Exact decimals let the callers test for a zero-length leg and for an unchanged coordinate by
    // plain equality, with no rounding tolerance. The point must come from the editor's current
    // document, which is passed along with the node.
    std::optional<decimal::Decimal> x = lua::exact_decimal(point.value(U"x"), *editor.document());
    std::optional<decimal::Decimal> y = lua::exact_decimal(point.value(U"y"), *editor.document());
    if (!x || !y) return std::nullopt;
    return std::pair{std::move(*x), std::move(*y)};
}

std::vector<FieldSpec> describe_route(const editor::Editor& editor, const editor::GroupRef& selector, bool partial) {
    const editor::GroupInfo group = editor.select_group(selector);
    // A contract that fails throws before any spec is made, so the caller gets the full list or a
    // refusal. The first index 2 below keeps the start point out under both contracts.
    const RoutePoints route =
        partial ? _layered_route_points(editor, group) : _strict_route_points(editor, group);
    return route_specs(editor, group, route, 2, false);
}

std::vector<FieldSpec> route_point_readouts(const editor::Editor& editor, const editor::GroupRef& selector) {
    const editor::GroupInfo group = editor.select_group(selector);
    // Uses the layered contract, so takeoffs, landings and linked points can be shown, and starts
    // from point 1. A route that fails that contract, for example through its spans, has no
    // read-outs either.
    return route_specs(editor, group, _layered_route_points(editor, group), 1, true);
}

// The checks follow those of _point_two_patches, so that the form offers x and y where a commit
// could accept them. Change the two functions together, or the form and the commit will disagree.
PointTwoStatus detail::_point_two_status(const editor::Editor& editor, const editor::GroupInfo& group) {
    const auto first_two = first_two_points(group);
    // With either point missing there is no first leg to judge. The empty note tells route_specs
    // to keep its general text.
    if (!first_two) return {true, {}};
    const auto [one, two] = *first_two;
    const auto withheld = [](std::string_view note) { return PointTwoStatus{false, std::string(note)}; };
    // With the gate none, the unit headings do not depend on the leg, so x and y are offered
    // before the coordinates are even read. Only rederive goes on to the bearing checks.
    switch (first_leg_gate(*one)) {
        case FirstLegGate::none:
            return {true, std::string(STATUS_START_KEEPS)};
        case FirstLegGate::refuse:
            return withheld(STATUS_GATE_REFUSED);
        case FirstLegGate::rederive:
            break;
    }
    if (group.node->get(U"heading") != nullptr) return withheld(STATUS_GROUP_HEADING);
    const auto xy1 = _xy(editor, *one);
    const auto xy2 = _xy(editor, *two);
    if (!xy1 || !xy2) return withheld(STATUS_NO_XY);
    const decimal::Decimal dx = xy2->first - xy1->first;
    const decimal::Decimal dy = xy2->second - xy1->second;
    // Both differences must be zero for the leg to have no direction. From (100, 200) to (100,
    // 500) dx is 0 and dy is 300, which still has a bearing.
    if (dx.is_zero() && dy.is_zero()) return withheld(STATUS_ZERO_LEG);
    const auto [heading, psi] = bearing(dx, dy);
    // Compares the units with the bearing of the leg as it now stands. Units that match neither
    // value leave the fields offered, with a note that they will not turn; a partial match
    // withholds the fields.
    switch (orientation_state(editor, unit_tables(*group.node), heading, psi)) {
        case OrientationState::refused:
            return withheld(STATUS_HALF_MATCH);
        case OrientationState::not_derived:
            return {true, std::string(STATUS_NOT_DERIVED)};
        case OrientationState::derived:
            break;
    }
    return {true, std::string(STATUS_DERIVED)};
}

// Returns just the orientation patches; the new x and y values themselves are not among them. The
// patches gather in a local vector, so a refusal for one group also discards those made for
// earlier groups.
std::vector<lua::Patch> detail::_point_two_patches(const editor::Editor& editor, const FieldValues& values) {
    struct Moved {
        FieldPath selector;
        std::optional<decimal::Decimal> x;
        std::optional<decimal::Decimal> y;
    };
    std::vector<Moved> moved;
    for (const auto& [path, value] : values) {
        if (!point_two_xy_path(path)) continue;
        FieldPath selector(path.begin(), path.begin() + 7);
        // A linear search in a vector keeps the groups in the order the batch first names them,
        // which is the order the patches come out in.
        auto it = std::find_if(moved.begin(), moved.end(), [&](const Moved& m) { return m.selector == selector; });
        // The x and y of one group share one entry, so the new bearing is worked out once from
        // both. If a batch names the same field twice, the later value replaces the earlier one.
        if (it == moved.end()) it = moved.insert(moved.end(), Moved{std::move(selector), {}, {}});
        (path[10].text() == U"x" ? it->x : it->y) = value;
    }
    std::vector<lua::Patch> patches;
    for (const Moved& group_move : moved) {
        const editor::GroupInfo group = editor.select_group(editor::GroupRef(group_move.selector));
        const auto first_two = first_two_points(group);
        if (!first_two) refuse<editor::EditorError>("Route points 1 and 2 are required for a point 2 edit");
        const auto [one, two] = *first_two;
        const FirstLegGate gate = first_leg_gate(*one);
        // Nothing to turn for such a start, so the group is passed over before the numeric checks,
        // which could otherwise refuse it.
        if (gate == FirstLegGate::none) continue;
        const auto xy1 = _xy(editor, *one);
        const auto xy2 = _xy(editor, *two);
        if (!xy1 || !xy2)
            refuse<editor::EditorError>("Route points 1 and 2 require numeric x and y for a point 2 edit");
        // A coordinate absent from the batch keeps its current value. With point 2 at (300, 400)
        // and a batch that sets only x to 500, the new point is (500, 400).
        const decimal::Decimal new_x = group_move.x.value_or(xy2->first);
        const decimal::Decimal new_y = group_move.y.value_or(xy2->second);
        // Resubmitting the current coordinates is no move. This test stands before the rule's
        // refusals, so a batch that repeats unchanged values still passes on a route where a real
        // move would be refused.
        if (new_x == xy2->first && new_y == xy2->second) continue;
        if (gate == FirstLegGate::refuse || group.node->get(U"heading") != nullptr) {
            refuse<editor::EditorError>(
                "The first-leg heading rule is not established for this route; point 2 x/y is refused");
        }
        // The old leg decides whether the units follow the route at all; the new leg further down
        // only supplies the values to turn them to.
        const decimal::Decimal dx = xy2->first - xy1->first;
        const decimal::Decimal dy = xy2->second - xy1->second;
        if (dx.is_zero() && dy.is_zero()) {
            refuse<editor::EditorError>(
                "The first route leg has zero length, so its bearing is undefined; point 2 x/y is refused");
        }
        const std::vector<const lua::LuaTable*> units = unit_tables(*group.node);
        const auto [heading, psi] = bearing(dx, dy);
        const OrientationState state = orientation_state(editor, units, heading, psi);
        if (state == OrientationState::refused) {
            refuse<editor::EditorError>(
                "Heading and psi do not both match the current first-leg bearing; point 2 x/y is refused");
        }
        const decimal::Decimal new_dx = new_x - xy1->first;
        const decimal::Decimal new_dy = new_y - xy1->second;
        // Stands before the not_derived exit, so moving point 2 onto point 1 is refused even when
        // no unit would have been turned.
        if (new_dx.is_zero() && new_dy.is_zero()) {
            refuse<editor::EditorError>(
                "The new route point 2 would coincide with route point 1; the bearing is undefined");
        }
        if (state == OrientationState::not_derived) continue;
        const auto [new_heading, new_psi] = bearing(new_dx, new_dy);
        std::vector<lua::Patch> turned = orientation_patches(editor, units, new_heading, new_psi);
        // Moves the patches out of turned, which is not used again after this.
        patches.insert(patches.end(), std::make_move_iterator(turned.begin()), std::make_move_iterator(turned.end()));
    }
    return patches;
}

std::string detail::_unavailable_field_text(const editor::Editor& editor, const FieldPath& path) {
    if (point_two_xy_path(path)) {
        std::optional<PointTwoStatus> status;
        // The path may name a group that no longer exists. status then stays empty and the general
        // text below is returned, so building a message does not itself raise an EditorError.
        try {
            const FieldPath selector(path.begin(), path.begin() + 7);
            status = _point_two_status(editor, editor.select_group(editor::GroupRef(selector)));
        } catch (const editor::EditorError&) {
            // A group that cannot be selected says nothing about point 2.
        }
        // When x and y are offered, the first-leg rule is not what stops the field, so the text
        // falls through to the general one.
        if (status && !status->offered) return "Route point 2 is read-only here. " + status->note;
    }
    return "Unsupported, missing or read-only field: " + path_notation(path);
}

bool link_marker(const lua::LuaTable& table) { return _has_link_marker(table); }

// Runs the layered contract just for its verdict and discards the points. An empty text means the
// route passes; otherwise it is the first fault found. Exceptions other than EditorError go on to
// the caller. A point 2 withheld by the first-leg rule does not count as a refusal here.
std::string layered_route_refusal(const editor::Editor& editor, const editor::GroupInfo& group) {
    try {
        (void)_layered_route_points(editor, group);
    } catch (const editor::EditorError& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace quorvane::details
