// The one-line Lua texts of new ground groups, their units and routes, and
// the patches that insert an entry at the end of a table.
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace quorvane::placement {

namespace {

using decimal::Decimal;
using editor::EditorError;

using detail::t;

using detail::array_text;
using detail::Fields;
// These two forward to detail::number_text, so the builders below can write number(...) for
// coordinates and for IDs alike.
Text number(const Decimal& value) { return detail::number_text(value); }
Text number(std::int64_t value) { return detail::number_text(value); }

// Gives nothing both when there is no observed unit and when that unit lacks the field, so callers
// need a single fallback.
std::optional<Text> observed_value(const catalog::MissionUnitType* observed, std::string_view field) {
    return observed ? observed->value(field) : std::nullopt;
}

}  // namespace

namespace detail {

// Key and value go in as they are: the key must be usable as a bare Lua name and the value must
// already be Lua source, quoted where it is a string. Returning the object allows chained calls,
// and fields appear in call order.
Fields& Fields::add(std::string_view key, const Text& value) {
    if (!body_.empty()) body_ += U", ";
    body_ += t(key);
    body_ += U" = ";
    body_ += value;
    return *this;
}

// Adding x as 1 and then y as 2 gives { x = 1, y = 2 }.
Text Fields::text() const { return body_.empty() ? Text(U"{}") : U"{ " + body_ + U" }"; }

// Writes explicit keys counted from 1, as Lua sequences expect: the entries a and b become { [1] =
// a, [2] = b }. The entries must already be Lua source.
Text array_text(const std::vector<Text>& entries) {
    Text body;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) body += U", ";
        body += U"[" + number_text(static_cast<std::int64_t>(i + 1)) + U"] = " + entries[i];
    }
    return entries.empty() ? Text(U"{}") : U"{ " + body + U" }";
}

Text number_text(const decimal::Decimal& value) { return lua::format_decimal(value); }
Text number_text(std::int64_t value) { return lua::format_number(value); }

// Lets the parser decide, so a table is refused although it parses, and source that does not parse
// gives false instead of an exception.
bool is_single_literal(TextView source) {
    try {
        const lua::LuaFragment fragment = lua::parse_fragment(Text(source));
        const lua::Node& node = fragment.node();
        return node.is_string() || node.is_number() || node.is_boolean();
    } catch (const lua::LuaError&) {
        return false;
    }
}

// Guards text that is to be copied verbatim into the mission: anything but one string, number or
// boolean stops the placement.
void _scalar_literal(TextView source) {
    if (!is_single_literal(source)) refuse<EditorError>("An observed value is not a single literal; placement refused");
}

// Returns up to two patches against the same mission text: a separator after the present last
// entry, if one is needed, and the new entry just before the closing brace. They belong together,
// since without the separator the table would not parse.
std::vector<lua::Patch> _append_patches(const lua::LuaDocument& mission, const lua::LuaTable& table, TextView entry,
                                        const EntryHead& head) {
    // A single CRLF anywhere in the mission selects CRLF for the inserted lines.
    const Text eol = mission.text().find(U"\r\n") != TextView::npos ? Text(U"\r\n") : Text(U"\n");
    std::vector<lua::Patch> patches;
    if (std::optional<lua::Patch> comma = lua::separator_patch(mission, table)) patches.push_back(std::move(*comma));
    Text head_text;
    // An integer head becomes a bracketed key, so 3 gives [3]. A string head is inserted as
    // written, so it must already be valid as a Lua table key.
    if (const auto* index = std::get_if<std::int64_t>(&head)) {
        head_text = U"[" + number(*index) + U"]";
    } else {
        head_text = t(std::get<std::string>(head));
    }
    const std::size_t close = mission.close_start(table);
    // Start and end are equal, so nothing is replaced. The entry gets its own line and a trailing
    // comma, which Lua permits before a closing brace.
    patches.push_back({close, close, eol + head_text + U" = " + Text(entry) + U"," + eol});
    return patches;
}

// Observed values are inserted as source text, whereas values from the request pass through
// lua_quote or number. Defaults that stand in for missing observations of a vehicle or ship are
// reported through sentences.
Text _unit_text(const Request& req, const catalog::MissionUnitType* observed, std::int64_t unit_id,
               const Text& unit_name, const decimal::Decimal& x, const decimal::Decimal& y,
               std::vector<std::string>& sentences) {
    Fields unit;
    unit.add("unitId", number(unit_id)).add("name", lua::lua_quote(unit_name)).add("type", lua::lua_quote(req.unit_type));
    if (req.category == "static") {
        // The observed category wins, and the one from the request is used only without it. With
        // neither, the placement is refused rather than given a guessed category.
        std::optional<Text> category = observed_value(observed, "category");
        if (!category && req.static_category) category = lua::lua_quote(*req.static_category);
        if (!category) refuse<EditorError>("Static category is not observed on this type; placement refused");
        unit.add("category", *category);
        // These have no default: a field that was not observed is left out.
        for (std::string_view field : {"shape_name", "rate"})
            if (std::optional<Text> value = observed_value(observed, field)) unit.add(field, *value);
        const std::optional<Text> can_cargo = observed_value(observed, "canCargo");
        // An observed mass brings canCargo with it, true unless observed otherwise. Without a
        // mass, canCargo is written only if it was observed itself.
        if (std::optional<Text> mass = observed_value(observed, "mass")) {
            unit.add("mass", *mass).add("canCargo", can_cargo.value_or(Text(U"true")));
        } else if (can_cargo) {
            unit.add("canCargo", *can_cargo);
        }
        unit.add("x", number(x)).add("y", number(y)).add("heading", number(req.heading));
        return unit.text();
    }
    // Needs a request from _normalize, which ensures a skill for anything but a static.
    unit.add("skill", lua::lua_quote(*req.skill)).add("x", number(x)).add("y", number(y)).add("heading", number(req.heading));
    if (req.category == "vehicle") {
        std::optional<Text> drive = observed_value(observed, "playerCanDrive");
        if (!drive) sentences.emplace_back("playerCanDrive defaulted to false (no observed value for this type)");
        // Vehicle fields come from this branch; any other category that gets here is written with
        // the ship fields below.
        unit.add("playerCanDrive", drive.value_or(Text(U"false"))).add("coldAtStart", U"false");
    } else {
        std::optional<Text> frequency = observed_value(observed, "frequency");
        if (!frequency) sentences.emplace_back("frequency defaulted to 127500000 (no observed value for this type)");
        unit.add("frequency", frequency.value_or(number(DEFAULT_SHIP_FREQUENCY))).add("modulation", U"0");
    }
    return unit.text();
}

// Builds a route of exactly one point at x and y. Strings here are Lua source, so "\"\"" yields an
// empty Lua string rather than an empty value.
Text _route_text(std::string_view category, const decimal::Decimal& x, const decimal::Decimal& y) {
    Fields point;
    if (category == "static") {
        point.add("action", U"\"\"").add("alt", U"0").add("formation_template", U"\"\"").add("name", U"\"\"");
        point.add("speed", U"0").add("type", U"\"\"").add("x", number(x)).add("y", number(y));
        // A static gets its own shorter set of point fields, with neither a task nor a spans
        // table.
        return Fields().add("points", array_text({point.text()})).text();
    }
    point.add("alt", U"0").add("alt_type", U"\"BARO\"").add("speed", U"0").add("speed_locked", U"true");
    point.add("ETA", U"0").add("ETA_locked", U"true").add("type", U"\"Turning Point\"");
    point.add("action", category == "vehicle" ? U"\"Off Road\"" : U"\"Turning Point\"");
    point.add("x", number(x)).add("y", number(y)).add("formation_template", U"\"\"").add("task", COMBO_TASK);
    Fields route;
    route.add("points", array_text({point.text()}));
    // Only vehicles carry spans, empty because a single point has no leg to describe.
    if (category == "vehicle") route.add("spans", U"{}");
    return route.text();
}

// The units arrive as finished Lua texts, in the order that fixes their keys. The same x and y go
// to the group and to its route, so the only route point lies at the group position.
Text _group_text(const Request& req, std::int64_t group_id, const Text& group_name, const std::vector<Text>& units,
                const decimal::Decimal& x, const decimal::Decimal& y) {
    Fields group;
    group.add("groupId", number(group_id)).add("name", lua::lua_quote(group_name));
    if (req.category == "static") {
        // A static group stores a heading of its own, equal to the one _unit_text writes for its
        // unit. The properties code offers heading edits for a static only while the two agree.
        group.add("dead", U"false").add("hidden", U"false").add("heading", number(req.heading));
    } else {
        group.add("start_time", U"0");
        if (req.category == "vehicle") group.add("task", lua::lua_quote(text::from_utf8(VEHICLE_TASK)));
        group.add("tasks", U"{}").add("hidden", U"false").add("visible", U"false").add("uncontrollable", U"false");
    }
    group.add("x", number(x)).add("y", number(y)).add("units", array_text(units));
    group.add("route", _route_text(req.category, x, y));
    return group.text();
}

}  // namespace detail

}  // namespace quorvane::placement
