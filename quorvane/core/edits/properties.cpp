// Group and unit properties: which existing fields are offered, how they are
// shown, and the one-step apply that checks every entry against fresh specs.
#include "quorvane/core/edits/properties.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/fields.hpp"

namespace quorvane::properties {

// The names differ from the enumerators in places: enumeration reads "enum". The last return
// covers a value outside the enumerators.
std::string_view to_text(PropertyKind kind) {
    switch (kind) {
        case PropertyKind::boolean: return "boolean";
        case PropertyKind::enumeration: return "enum";
        case PropertyKind::number: return "number";
    }
    return "unknown";
}

namespace {

using decimal::Decimal;

// The categories with an AI skill; static is left out, so it is offered neither a skill nor late
// activation.
constexpr std::array<std::string_view, 4> MOBILE = {"plane", "helicopter", "vehicle", "ship"};
// Parts of field names, in lower case because _linked compares them with case-folded keys.
constexpr std::array<std::string_view, 6> LINK_WORDS = {"link", "parking", "airdrome", "helipad", "heliport", "carrier"};
// One full turn plus a little slack, so a stored angle that rounding pushed just over 2π is still
// shown.
constexpr double MAX_SHOWN_HEADING = 2 * std::numbers::pi + 1e-10;
constexpr std::string_view KEY_RULE =
    "Property paths must be tuples of string/integer keys; boolean keys are not permitted";

// The key is the field name in the group table; label and help are shown to the user. The pointers
// refer to string literals, so they need no owner.
struct Flag {
    const char32_t* key;
    const char* label;
    const char* help;
};
// The order here is the order in which describe_properties offers the flags.
constexpr std::array<Flag, 5> FLAGS = {{
    {U"hidden", "Hidden on mission map",
     "Changes the existing mission-map visibility flag; the unit remains in the mission."},
    {U"hiddenOnPlanner", "Hidden on planner", "Changes the existing planner visibility flag."},
    {U"hiddenOnMFD", "Hidden on MFD",
     "Changes the existing MFD visibility flag; actual display behavior is aircraft-dependent."},
    {U"lateActivation", "Late activation (empty route)",
     "Also updates the existing routeRelativeTOT flag in the same undo step. Offered only for empty routes; "
     "triggers remain unchanged."},
    {U"uncontrolled", "Uncontrolled cold AI start",
     "Only all-AI aircraft groups with an existing cold parking/ground start are supported. Activation and route "
     "fields remain unchanged."},
}};

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

using lua::as_table;

// A missing node and a node of another type both give nothing, so callers can pass the result of a
// lookup straight in. boolean_of and number_of behave alike.
std::optional<std::string> string_of(const lua::Node* node) {
    const auto* s = node != nullptr ? node->as<lua::LuaString>() : nullptr;
    if (s == nullptr) return std::nullopt;
    return text::to_utf8(s->value);
}

const lua::LuaBoolean* boolean_of(const lua::Node* node) {
    return node != nullptr ? node->as<lua::LuaBoolean>() : nullptr;
}

std::optional<double> number_of(const lua::Node* node) {
    const auto* n = node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    if (n == nullptr) return std::nullopt;
    return n->value;
}

bool is_aircraft(std::string_view category) { return category == "plane" || category == "helicopter"; }

// Refuses booleans and also fractional numbers, since neither is text nor an integer.
void check_keys(const PropertyPath& path) {
    for (const lua::LuaKey& key : path) {
        if (!key.is_text() && !key.is_integer()) refuse<editor::EditorError>(std::string(KEY_RULE));
    }
}

std::string notation(const PropertyPath& path) {
    std::vector<quoted::PathKey> keys;
    for (const lua::LuaKey& key : path) {
        if (key.is_text()) {
            keys.emplace_back(key.text());
        } else if (key.is_integer()) {
            keys.emplace_back(key.as_integer());
        } else {
            keys.emplace_back(key.number());
        }
    }
    return quoted::tuple_notation(keys);
}

// Keys are checked before the editor resolves the selector, whichever of the two path-bearing
// forms was passed. The result is a seven-key selector whose positions 3 and 6 are the country and
// group indices, a layout apply_properties relies on when it cuts and indexes paths.
editor::GroupInfo select_group(const editor::Editor& editor, const editor::GroupRef& selector) {
    if (const auto* path = std::get_if<editor::Selector>(&selector.value())) check_keys(*path);
    if (const auto* info = std::get_if<editor::GroupInfo>(&selector.value())) check_keys(info->selector);
    editor::GroupInfo group = editor.select_groups(std::span<const editor::GroupRef>(&selector, 1)).front();
    const editor::Selector& s = group.selector;
    // Zero, negative and text indices fail, even if the editor itself could resolve them.
    auto positive = [](const lua::LuaKey& key) { return key.is_integer() && key.number() > 0; };
    if (s.size() != 7 || !positive(s[3]) || !positive(s[6]))
        refuse<editor::EditorError>("Properties require ordinary positive numeric country/group indices");
    return group;
}

using Keyed = std::vector<std::pair<std::int64_t, const lua::LuaTable*>>;

// The unit tables by key, when every key is a positive integer and every
// value a table (at least one).
std::optional<Keyed> _units(const lua::LuaTable& group) {
    // Gaps are accepted here, so the keys 1 and 3 are fine, unlike in _points. One bad key or one
    // value that is no table rejects the whole set.
    const lua::LuaTable* units = as_table(group.value(U"units"));
    if (units == nullptr || units->empty()) return std::nullopt;
    Keyed out;
    for (const lua::TableEntry& entry : *units) {
        const auto key = entry.key.is_integer() ? entry.key.as_int64() : std::nullopt;
        const lua::LuaTable* unit = as_table(entry.value);
        if (!key || *key < 1 || unit == nullptr) return std::nullopt;
        out.emplace_back(*key, unit);
    }
    // Sorted by key so that the properties come out in unit order, whatever order the mission text
    // has.
    std::sort(out.begin(), out.end());
    return out;
}

// The route point tables under the keys 1 to n (possibly none).
std::optional<std::vector<const lua::LuaTable*>> _points(const lua::LuaTable& group) {
    // A missing points table and an empty one are different results: the first gives nothing, the
    // second an empty list. Late activation depends on that difference.
    const lua::LuaTable* route = as_table(group.value(U"route"));
    const lua::LuaTable* points = route != nullptr ? as_table(route->value(U"points")) : nullptr;
    if (points == nullptr) return std::nullopt;
    const std::optional<std::vector<const lua::Node*>> values = lua::sequence_values(*points);
    if (!values) return std::nullopt;
    std::vector<const lua::LuaTable*> out;
    out.reserve(values->size());
    for (const lua::Node* value : *values) {
        const lua::LuaTable* point = as_table(value);
        if (point == nullptr) return std::nullopt;
        out.push_back(point);
    }
    return out;
}

// Looks for the words anywhere in a key, so both linkUnit and airdromeId count, whatever their
// values are. Nested tables are not searched, which is why _heading_allowed calls this for the
// group, each unit, the route and each point.
bool _linked(const lua::LuaTable& table) {
    for (const lua::TableEntry& entry : table) {
        if (!entry.key.is_text()) continue;
        const std::string folded = text::to_utf8(unicode::case_fold(entry.key.text));
        for (std::string_view word : LINK_WORDS) {
            if (folded.find(word) != std::string::npos) return true;
        }
    }
    return false;
}

// The tolerance is relative with an absolute floor: near 3 it is about 3e-9, near 0 it is 1e-10.
// Angles are not wrapped, so 0 and 2π do not count as close.
bool close_headings(double a, double b) {
    return std::abs(a - b) <= std::max(1e-9 * std::max(std::abs(a), std::abs(b)), 1e-10);
}

// Decides for the group as a whole whether its units may be turned. Only vehicles and statics can
// qualify; other categories fall through to the last return.
bool _heading_allowed(const editor::GroupInfo& group, const std::optional<Keyed>& units) {
    const lua::LuaTable& node = *group.node;
    if (!units || _linked(node)) return false;
    for (const auto& [key, unit] : *units) {
        if (_linked(*unit)) return false;
    }
    if (group.category == "vehicle") {
        const auto points = _points(node);
        if (!points) return false;
        // The dereference relies on _points having succeeded, which proves that route is a table.
        if (_linked(*as_table(node.value(U"route")))) return false;
        for (const lua::LuaTable* point : *points) {
            if (_linked(*point)) return false;
            const auto type = string_of(point->value(U"type"));
            const auto action = string_of(point->value(U"action"));
            // A missing type or action compares unequal to any text, so it disqualifies the group
            // as a wrong one does.
            if (type != "Turning Point" || (action != "Off Road" && action != "On Road")) return false;
        }
        const auto* manual = boolean_of(node.value(U"manualHeading"));
        // With two or more points the stored heading is offered only if manualHeading exists and
        // is true. With no point or one, the flag does not matter.
        return points->size() <= 1 || (manual != nullptr && manual->value);
    }
    if (group.category == "static") {
        // The group heading is rewritten together with the unit's, which makes sense only for a
        // single unit, stored under key 1.
        if (units->size() != 1 || units->front().first != 1) return false;
        const lua::LuaTable& unit = *units->front().second;
        const auto type = string_of(unit.value(U"type"));
        const std::string folded = type ? text::to_utf8(unicode::case_fold(text::from_utf8(*type))) : std::string();
        // A missing type leaves folded empty and passes this test; the heliport fields below are
        // checked separately from the name.
        for (std::string_view word : {"farp", "helipad", "heliport"}) {
            if (folded.find(word) != std::string::npos) return false;
        }
        for (const char32_t* key : {U"heliport_frequency", U"heliport_callsign_id", U"heliport_modulation"}) {
            if (unit.contains(key)) return false;
        }
        // Both headings must exist, be finite and agree. apply_properties writes one value to
        // both, so a group where they differ would lose one of them.
        const auto group_heading = number_of(node.value(U"heading"));
        const auto unit_heading = number_of(unit.value(U"heading"));
        return group_heading && unit_heading && std::isfinite(*group_heading) && std::isfinite(*unit_heading) &&
               close_headings(*group_heading, *unit_heading);
    }
    return false;
}

std::string six_places(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

// The result takes the sign of the modulus, unlike std::fmod: -90 with 360 gives -90 + 360 = 270.
double floored_mod(double value, double modulus) { return value - modulus * std::floor(value / modulus); }

// The shown degrees of a stored heading, or nothing.
std::optional<std::string> _heading_display(const lua::LuaTable& unit) {
    const auto radians = number_of(unit.value(U"heading"));
    if (!radians || !std::isfinite(*radians) || std::abs(*radians) > MAX_SHOWN_HEADING) return std::nullopt;
    // Negative angles are brought into 0 to 360 first, so -π/2 is shown as 270.
    const double degrees = floored_mod(*radians * 180.0 / std::numbers::pi, 360.0);
    // Rounding can reach the full turn again: 359.9999999 becomes 360.000000, and the second
    // modulo turns that into 0, which _heading_input accepts whereas 360 would be refused.
    const double rounded = floored_mod(std::strtod(six_places(degrees).c_str(), nullptr), 360.0);
    // Trailing zeros and then a bare point are dropped: 90.500000 becomes 90.5 and 90.000000
    // becomes 90.
    std::string text = six_places(rounded);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty() || text == "-") text = "0";
    return text;
}

std::vector<std::string> texts(std::span<const std::string_view> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

// Builds the full path of a property: seven selector keys plus one for a group field, or plus
// three for a unit field.
PropertyPath with(const editor::Selector& selector, std::initializer_list<lua::LuaKey> keys) {
    PropertyPath path(selector.begin(), selector.end());
    path.insert(path.end(), keys.begin(), keys.end());
    return path;
}

// The degrees typed for a heading, exactly.
Decimal _heading_input(const std::string& label, const std::string& text) {
    static const fields::InputRule rule{9, "use at most six decimal places and a bounded exponent", ""};
    fields::FieldSpec spec;
    spec.label = label;
    // These bounds are far wider than any heading; the real range is the test after parsing, which
    // has its own message.
    spec.minimum = -*Decimal::parse(std::string_view("1e200"), 300);
    spec.maximum = *Decimal::parse(std::string_view("1e200"), 300);
    const Decimal value = fields::_parse_value(spec, text::from_utf8(text), rule);
    // 360 is excluded because it is the same direction as 0. The comparison is on the exact
    // decimal, before any conversion to a double.
    if (value < Decimal(0L) || value >= Decimal(360L))
        refuse<editor::EditorError>(label + ": enter degrees from 0 inclusive to 360 exclusive");
    return value;
}

}  // namespace

// The list is also the permission list of apply_properties: a path without a spec here cannot be
// written. A field is offered only if it already exists with the expected type.
std::vector<PropertySpec> describe_properties(const editor::Editor& editor, const editor::GroupRef& selector) {
    const editor::GroupInfo group = select_group(editor, selector);
    const lua::LuaTable& node = *group.node;
    const bool mobile = one_of(group.category, MOBILE);
    // Either may be empty-handed without stopping the function: the flags with no special
    // condition need neither units nor points.
    const auto units = _units(node);
    const auto points = _points(node);
    std::vector<PropertySpec> out;
    for (const Flag& flag : FLAGS) {
        const lua::LuaBoolean* value = boolean_of(node.value(flag.key));
        if (value == nullptr) continue;
        const std::u32string_view key = flag.key;
        if (key == U"lateActivation") {
            const lua::LuaTable* route = as_table(node.value(U"route"));
            const lua::LuaBoolean* tot = route != nullptr ? boolean_of(route->value(U"routeRelativeTOT")) : nullptr;
            // Both flags are written together later, so they must exist and agree now. The route
            // must be present and have no points; a points table that could not be read does not
            // count as empty.
            if (!mobile || !points || !points->empty() || tot == nullptr || tot->value != value->value) continue;
        }
        if (key == U"uncontrolled") {
            if (!is_aircraft(group.category) || !units || !points || points->empty()) continue;
            // One unit with a missing skill, or one not in AI_AIR, such as a player slot,
            // withholds the flag from the whole group.
            const bool all_ai = std::all_of(units->begin(), units->end(), [](const auto& unit) {
                const auto skill = string_of(unit.second->value(U"skill"));
                return skill && one_of(*skill, AI_AIR);
            });
            const auto type = string_of(points->front()->value(U"type"));
            const auto action = string_of(points->front()->value(U"action"));
            // Type and action must match as a pair, and only the first route point is looked at.
            const bool cold = (type == "TakeOffParking" && action == "From Parking Area") ||
                              (type == "TakeOffGround" && action == "From Ground Area");
            if (!all_ai || !cold) continue;
        }
        PropertySpec spec;
        spec.path = with(group.selector, {Text(flag.key)});
        spec.label = flag.label;
        spec.value = value->value ? "true" : "false";
        spec.kind = PropertyKind::boolean;
        spec.choices = {"false", "true"};
        spec.help = flag.help;
        out.push_back(std::move(spec));
    }
    // Without readable units the group flags are still returned.
    if (!units) return out;
    // Computed once, since the rule concerns the whole group and not a single unit.
    const bool headings = _heading_allowed(group, units);
    const bool aircraft = is_aircraft(group.category);
    for (const auto& [key, unit] : *units) {
        const std::string prefix = "Unit " + std::to_string(key) + ": ";
        if (mobile) {
            const auto skill = string_of(unit->value(U"skill"));
            // Aircraft and surface units have different skill lists. A stored skill outside the
            // right list gives no property, so it cannot be overwritten.
            const std::vector<std::string> choices = aircraft ? texts(AI_AIR) : texts(AI_COMMON);
            if (skill && std::find(choices.begin(), choices.end(), *skill) != choices.end()) {
                PropertySpec spec;
                spec.path = with(group.selector, {U"units", key, U"skill"});
                spec.label = prefix + "AI skill";
                spec.value = *skill;
                spec.kind = PropertyKind::enumeration;
                spec.choices = choices;
                spec.help = "Stored DCS AI skill ID. Client/Player slots and aircraft type are not changed.";
                out.push_back(std::move(spec));
            }
        }
        if (!headings) continue;
        // Even in a group that qualifies, a unit whose heading is missing, not finite or beyond
        // one turn is skipped.
        if (auto shown = _heading_display(*unit)) {
            PropertySpec spec;
            spec.path = with(group.selector, {U"units", key, U"heading"});
            spec.label = prefix + "Heading (degrees)";
            spec.value = *shown;
            spec.kind = PropertyKind::number;
            spec.minimum = 0;
            // The largest value below 360 that six decimal places can express.
            spec.maximum = 359.999999;
            spec.units = "degrees";
            spec.help = std::string("Initial unit orientation; route geometry and unit coordinates are unchanged. "
                                    "Stored as radians. Application input precision: six decimal places.") +
                        (group.category == "static"
                             ? " The existing single-unit group heading is updated to match."
                             : " Available only with no/one route point or existing manualHeading=true.");
            out.push_back(std::move(spec));
        }
    }
    return out;
}

// Everything is checked and gathered before the single commit at the end, so a refused entry
// leaves the mission unchanged. The order is: merge duplicates, check path shapes, describe the
// groups afresh, collect the writes, turn them into patches, commit.
bool apply_properties(editor::Editor& editor, const PropertyChanges& changes) {
    if (changes.empty()) return false;
    // A path given twice keeps its first place and its last text.
    std::vector<std::pair<PropertyPath, std::string>> entries;
    for (const auto& [path, value] : changes) {
        auto it = std::find_if(entries.begin(), entries.end(), [&path = path](const auto& e) { return e.first == path; });
        if (it == entries.end()) {
            entries.emplace_back(path, value);
        } else {
            it->second = value;
        }
    }
    for (const auto& [path, value] : entries) {
        check_keys(path);
        // Group fields have 7 + 1 = 8 keys, unit fields 7 + 3 = 10 with "units" in eighth place.
        // The size tests come first, so a short path is refused without being indexed.
        const bool units_path = path.size() == 10 && path[7] == lua::LuaKey(U"units");
        if ((path.size() != 8 && !units_path) || path[0] != lua::LuaKey(U"coalition"))
            refuse<editor::EditorError>("Unsupported property path: " + notation(path));
    }
    // Built from the present document, so a property that was offered earlier but no longer
    // qualifies is refused below.
    std::map<PropertyPath, PropertySpec> specs;
    std::vector<editor::Selector> groups;
    for (const auto& [path, value] : entries) {
        // The cut is valid because the shape check left only paths of 8 or 10 keys. Each group is
        // described once, however many of its properties change.
        editor::Selector selector(path.begin(), path.begin() + 7);
        if (std::find(groups.begin(), groups.end(), selector) != groups.end()) continue;
        groups.push_back(selector);
        for (PropertySpec& spec : describe_properties(editor, selector)) specs.emplace(spec.path, std::move(spec));
    }
    std::vector<std::pair<PropertyPath, Text>> writes;
    for (const auto& [path, value] : entries) {
        auto it = specs.find(path);
        if (it == specs.end()) refuse<editor::EditorError>("Missing, unsupported or read-only property: " + notation(path));
        const PropertySpec& spec = it->second;
        if (spec.kind != PropertyKind::number) {
            if (std::find(spec.choices.begin(), spec.choices.end(), value) == spec.choices.end()) {
                std::string joined;
                for (const std::string& choice : spec.choices) joined += (joined.empty() ? "" : ", ") + choice;
                refuse<editor::EditorError>(spec.label + ": choose one of " + joined);
            }
            // An unchanged choice writes nothing, so the existing source text of that field stays
            // as it is.
            if (value == spec.value) continue;
            // A boolean is written as the bare Lua word, a skill as a quoted string.
            const Text written = spec.kind == PropertyKind::boolean ? text::from_utf8(value)
                                                                    : lua::lua_quote(text::from_utf8(value));
            writes.emplace_back(path, written);
            // The companion flag gets the same value, keeping the pair equal; otherwise
            // describe_properties would stop offering the property. Its spec already proved that
            // routeRelativeTOT exists.
            if (path.size() == 8 && path[7] == lua::LuaKey(U"lateActivation")) {
                PropertyPath tot(path.begin(), path.begin() + 7);
                tot.push_back(U"route");
                tot.push_back(U"routeRelativeTOT");
                writes.emplace_back(tot, written);
            }
            continue;
        }
        const Decimal degrees = _heading_input(spec.label, value);
        // Compares with the shown, rounded degrees rather than the stored radians. A stored
        // 1.5707963 is shown as 89.999998; confirming that text must not replace the stored value
        // with a rounded one.
        if (degrees == *Decimal::parse(spec.value)) continue;
        // Exact decimal degrees become a double only here: 90 gives about 1.5708.
        const Text radians = lua::format_number(degrees.to_double() * (std::numbers::pi / 180.0));
        writes.emplace_back(path, radians);
        // Key 4 of the selector is the category. The group heading has to follow the unit's, or
        // the two would differ and _heading_allowed would refuse the next edit.
        if (path[4] == lua::LuaKey(U"static")) {
            PropertyPath heading(path.begin(), path.begin() + 7);
            heading.push_back(U"heading");
            writes.emplace_back(heading, radians);
        }
    }
    std::vector<lua::Patch> patches;
    for (const auto& [path, written] : writes) {
        // Each write replaces an existing node, companion fields included; a path that leads
        // nowhere stops the whole change. The patches are made against the same document, so their
        // positions fit together in one commit.
        const lua::Node* node = editor.document()->lookup(std::span<const lua::LuaKey>(path));
        if (node == nullptr) refuse<editor::EditorError>("Property schema changed; reopen the property dialog");
        patches.push_back(lua::node_patch(*editor.document(), node, written));
    }
    // Counts the merged entries, not the writes: turning one static makes two patches but reads as
    // one property, and unchanged entries count too.
    const std::size_t n = entries.size();
    return editor.commit_patches(patches,
                                 "Edit " + std::to_string(n) + (n == 1 ? " group/unit property" : " group/unit properties"));
}

}  // namespace quorvane::properties
