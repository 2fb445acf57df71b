/*
 * Offers the stored numbers of a mission as field specs and turns a batch of typed texts into
 * literal patches. The path through a batch runs from path checks and specs for the mission and
 * each named group, through parsing and the calendar rule, to patches built against the current
 * document. The second half is first-leg geometry: a gate decided from a route point, the heading
 * and psi of a leg, and tests and patches for how units face it. No state is kept between calls.
 * The document changes only in the commit that ends the batch edit, so a refusal before that point
 * leaves it untouched.
 */
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/details_internal.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "quorvane/core/editor/precipitation.hpp"

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::details {

using namespace detail;

namespace {

// Returns a pointer into the given vector, or null when no spec has the path. Growing the vector
// can invalidate it, so apply_fields searches again once the route specs are appended.
const FieldSpec* find_spec(const std::vector<FieldSpec>& specs, const FieldPath& path) {
    for (const FieldSpec& spec : specs) {
        if (spec.path == path) return &spec;
    }
    return nullptr;
}

// A path of the route form: the 7-key group selector, "route", "points", the
// point index and one of the four point fields.
bool route_field_path(const FieldPath& path) {
    // The size test comes first because the indexing after it needs all 11 keys. The first seven
    // keys and the point index are not examined here, so a match proves only the shape, not that
    // the group or point exists.
    if (path.size() != 11 || !is_text_key(path[7], U"route") || !is_text_key(path[8], U"points")) return false;
    const lua::LuaKey& field = path[10];
    return is_text_key(field, U"x") || is_text_key(field, U"y") || is_text_key(field, U"alt") ||
           is_text_key(field, U"speed");
}

// Gives null both when nothing is stored at the path and when the value there is not a number
// literal.
const lua::LuaNumber* number_at(const editor::Editor& editor, const FieldPath& path) {
    const lua::Node* node = editor.document()->lookup(path);
    return node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
}

// Century years are leap years only when divisible by 400: 1900 is not one, 2000 is.
bool is_leap_year(const mpz_class& year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid_date(const decimal::Decimal& year, const decimal::Decimal& month, const decimal::Decimal& day) {
    const std::optional<mpz_class> y = year.to_integer();
    const std::optional<mpz_class> m = month.to_integer();
    const std::optional<mpz_class> d = day.to_integer();
    // The month range is settled before the table lookup below, which keeps the index within 0 to
    // 11. A part with no integer value makes the date invalid.
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) return false;
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const long month_index = m->get_si() - 1;
    long days = DAYS[month_index];
    // February 29 passes for 2024 because the limit is raised to 29; for 2023 the limit stays 28
    // and the date fails.
    if (month_index == 1 && is_leap_year(*y)) days = 29;
    return *d <= days;
}

// These paths both build the specs and recognise the same fields in a batch, so the two uses
// cannot drift apart.
const FieldPath START_TIME_PATH{U"start_time"};
const FieldPath YEAR_PATH{U"date", U"Year"};
const FieldPath MONTH_PATH{U"date", U"Month"};
const FieldPath DAY_PATH{U"date", U"Day"};
const FieldPath TEMPERATURE_PATH{U"weather", U"season", U"temperature"};

// The key goes into the field path and the name into the label.
struct WindLevel {
    const char32_t* key;
    const char* name;
};
constexpr WindLevel WIND_LEVELS[] = {{U"atGround", "Ground"}, {U"at2000", "2000 m"}, {U"at8000", "8000 m"}};

constexpr std::string_view TEMPERATURE_HELP =
    "Stored static-weather temperature in degrees Celsius, in 0.1 degree steps (me_weather.lua:607). Changing it "
    "also resets precipitation that the new temperature no longer allows (me_weather.lua:341-364). The Mission "
    "Editor narrows this range by season and terrain date (me_weather.lua:292-306, "
    "Terrain.getTempratureRangeByDate); that terrain range needs terrain data and is not checked here, so the "
    "application range is kept.";

}  // namespace

std::vector<FieldSpec> describe_mission(const editor::Editor& editor) {
    std::vector<FieldSpec> specs;
    auto add = [&](const FieldPath& path, std::string label, long minimum, long maximum, std::string_view help,
                   fields::NumberKind kind) {
        // A field for which no spec comes back is simply left out of the form; it is not an error.
        if (auto spec = fields::_spec(editor, path, std::move(label), decimal::Decimal(minimum), decimal::Decimal(maximum),
                              help, kind)) {
            specs.push_back(std::move(*spec));
        }
    };
    add(START_TIME_PATH, "Start time (seconds after midnight)", 0, 86399,
        "Local mission time, whole seconds in the same calendar day.", fields::NumberKind::integer);
    if (number_at(editor, YEAR_PATH) != nullptr && number_at(editor, MONTH_PATH) != nullptr &&
        number_at(editor, DAY_PATH) != nullptr) {
        add(YEAR_PATH, "Year", 1900, 2100, "Gregorian calendar year.", fields::NumberKind::integer);
        add(MONTH_PATH, "Month", 1, 12, "Gregorian calendar month.", fields::NumberKind::integer);
        add(DAY_PATH, "Day", 1, 31, "Must form a valid date with year and month.", fields::NumberKind::integer);
    }
    // Only static weather stores these numbers as the values the simulator
    // uses; any other mode (or no mode at all) offers none of them.
    const lua::LuaNumber* mode = number_at(editor, {U"weather", U"atmosphere_type"});
    // The early returns from here on still hand back the start time and calendar specs collected
    // so far.
    if (mode == nullptr) return specs;
    // Only a mode equal to zero goes on to the weather fields. A mode literal that cannot be
    // converted counts as another mode instead of failing the whole form.
    try {
        if (!lua::number_to_decimal(*mode, *editor.document()).is_zero()) return specs;
    } catch (const ValueError&) {
        return specs;
    }
    add({U"weather", U"qnh"}, "QNH (mmHg)", 600, 900, "Stored pressure is millimetres of mercury; not hPa or inHg.",
        fields::NumberKind::number);
    add(TEMPERATURE_PATH, "Temperature (C)", -50, 50, TEMPERATURE_HELP, fields::NumberKind::number);
    add({U"weather", U"visibility", U"distance"}, "Visibility (m)", 100, 100000,
        "Static-weather visibility distance in metres.", fields::NumberKind::number);
    // Each level yields two fields: `atGround` gives weather/wind/atGround/speed, labelled "Wind
    // at Ground: speed (m/s)", and the matching `dir`.
    for (const WindLevel& level : WIND_LEVELS) {
        const std::string name(level.name);
        add({U"weather", U"wind", level.key, U"speed"}, "Wind at " + name + ": speed (m/s)", 0, 100,
            "Stored static-weather wind speed in metres per second.", fields::NumberKind::number);
        add({U"weather", U"wind", level.key, U"dir"}, "Wind at " + name + ": direction (degrees)", 0, 359,
            "Stored DCS wind direction, whole degrees; no direction conversion is applied.",
            fields::NumberKind::integer);
    }
    return specs;
}

// An empty result means no objection. An index that does not fit 64 bits gives an empty optional,
// which differs from 1, so the path passes on to the later checks.
std::string detail::_start_point_refusal(const FieldPath& path) {
    if (!route_field_path(path) || !path[9].is_integer() || path[9].as_int64() != std::optional<std::int64_t>(1)) {
        return {};
    }
    const std::string field = text::to_utf8(path[10].text());
    if (field == "speed") {
        return "Route point 1 speed is read-only: the start speed is copied to every unit on save and has no "
               "synchronised editor yet";
    }
    return "Route point 1 (start point) " + field +
           " is not editable here: change the start with quorvane.start_point.move_start, which moves the group, "
           "units and route point 1 together; describe_start reports whether the group is eligible and why not";
}

// Every check that can refuse runs before the single commit at the end, and that order is what
// makes the batch all or nothing. False means that there was nothing to change; otherwise the
// result is that of the commit.
bool apply_fields(editor::Editor& editor, const FieldChanges& changes) {
    if (changes.empty()) return false;
    // A batch is a map: a repeated path keeps its first place and its last
    // text, so no literal is ever patched twice.
    FieldChanges batch;
    for (const auto& [path, value] : changes) {
        // Given A=1, B=2, A=3, the batch becomes A=3, B=2. Later steps rely on each path occurring
        // once.
        auto it = std::find_if(batch.begin(), batch.end(), [&path = path](const auto& entry) { return entry.first == path; });
        if (it != batch.end()) {
            it->second = value;
        } else {
            batch.emplace_back(path, value);
        }
    }
    // The key kinds of the whole batch are checked before any other rule, so a malformed path is
    // reported even when an earlier entry would be refused for another reason.
    for (const auto& [path, value] : batch) {
        bool ok = !path.empty();
        for (const lua::LuaKey& key : path) ok = ok && (key.is_text() || key.is_integer());
        if (!ok) throw editor::EditorError("Field paths must be nonempty tuples of string/integer keys");
    }
    // Runs before the spec lookup so that route point 1 gets its own explanation instead of the
    // general message for a field without a spec.
    for (const auto& [path, value] : batch) {
        const std::string refusal = _start_point_refusal(path);
        if (!refusal.empty()) throw editor::EditorError(refusal);
    }
    std::vector<FieldSpec> specs = describe_mission(editor);
    // Route fields are described per group, under the partial contract, for
    // every group the batch names; a group that is gone or whose route cannot
    // be indexed safely refuses the whole batch.
    std::vector<FieldPath> selectors;
    for (const auto& [path, value] : batch) {
        if (find_spec(specs, path) != nullptr) continue;
        if (!route_field_path(path)) {
            throw editor::EditorError("Unsupported, missing or read-only field: " + path_notation(path));
        }
        // The first seven keys select the group. Edits to x and y of the same point share one
        // selector, so the group's route is described once.
        FieldPath selector(path.begin(), path.begin() + 7);
        if (std::find(selectors.begin(), selectors.end(), selector) == selectors.end()) {
            selectors.push_back(std::move(selector));
        }
    }
    // Marks where the mission specs end. It is an index because the inserts below may move the
    // vector's storage.
    const std::size_t mission_spec_count = specs.size();
    for (const FieldPath& selector : selectors) {
        std::vector<FieldSpec> route = describe_route(editor, editor::GroupRef(selector), true);
        specs.insert(specs.end(), std::make_move_iterator(route.begin()), std::make_move_iterator(route.end()));
    }
    FieldValues parsed;
    parsed.reserve(batch.size());
    for (const auto& [path, text] : batch) {
        const FieldSpec* spec = find_spec(specs, path);
        // Reached by a path of the route form that the group's description did not offer, such as
        // x or y of point 2 while the first-leg rule withholds them.
        if (spec == nullptr) throw editor::EditorError(_unavailable_field_text(editor, path));
        parsed.emplace_back(path, fields::_parse_value(*spec, std::string_view(text)));
    }
    const std::vector<FieldSpec> mission_specs(specs.begin(),
                                               specs.begin() + static_cast<std::ptrdiff_t>(mission_spec_count));

    // The calendar is checked as a whole: the stored parts count where the
    // batch leaves them, and must pass their own field rules first.
    const FieldPath* calendar[3] = {&YEAR_PATH, &MONTH_PATH, &DAY_PATH};
    bool touches_calendar = false;
    for (const auto& [path, value] : batch) {
        for (const FieldPath* part : calendar) touches_calendar = touches_calendar || path == *part;
    }
    if (touches_calendar) {
        std::vector<decimal::Decimal> date;
        for (const FieldPath* part : calendar) {
            std::optional<decimal::Decimal> value;
            for (const auto& [path, parsed_value] : parsed) {
                if (path == *part) value = parsed_value;
            }
            // A part that the batch does not name comes from the document. With 2024-01-31 stored,
            // changing only the month to 2 gives February 31 and is refused; sending day 29 along
            // with it is accepted.
            if (!value) {
                const FieldSpec* spec = find_spec(mission_specs, *part);
                value = fields::_parse_value(*spec, std::string_view(spec->value));
            }
            date.push_back(std::move(*value));
        }
        if (!valid_date(date[0], date[1], date[2])) {
            throw editor::EditorError("Year, month and day must form a valid Gregorian calendar date");
        }
    }

    std::vector<lua::Patch> patches;
    std::optional<decimal::Decimal> new_temperature;
    for (const auto& [path, value] : parsed) {
        const lua::LuaNumber* node = number_at(editor, path);
        const std::optional<decimal::Decimal> stored = lua::exact_decimal(node, *editor.document());
        if (!stored) throw editor::EditorError("Field schema changed; reopen the details dialog");
        // An unchanged value produces no patch, so its stored literal keeps its spelling. It also
        // skips the temperature step rule below, which therefore applies only to a new
        // temperature.
        if (value == *stored) continue;
        if (path == TEMPERATURE_PATH) {
            // Rounding to one decimal place must not alter the value: 20.1 stays equal, while
            // 20.15 becomes a different number and is refused.
            if (value.quantize(-1) != value) {
                throw editor::EditorError("Temperature: enter at most one decimal place (0.1 degree steps)");
            }
            new_temperature = value;
        }
        patches.push_back(lua::node_patch(*editor.document(), node, lua::format_decimal(value)));
    }
    // Counted before the follow-up patches are added, so the label counts only the edited fields.
    // One temperature change that clears precipitation reads "Edit 1 mission/route field(s) and
    // reset precipitation to none".
    const std::size_t field_count = patches.size();
    std::string label = "Edit " + std::to_string(field_count) + " mission/route field(s)";
    if (new_temperature) {
        if (std::optional<lua::Patch> reset =
                precipitation::temperature_precipitation_patch(editor, *new_temperature)) {
            patches.push_back(std::move(*reset));
            label += " and reset precipitation to none";
        }
    }
    // Moving route point 2 turns the first leg; units that faced the old leg
    // are turned to the new one in the same step.
    std::vector<lua::Patch> orientation = _point_two_patches(editor, parsed);
    // These patches join the same list, so the turned units and the moved point are committed
    // together.
    if (!orientation.empty()) {
        patches.insert(patches.end(), std::make_move_iterator(orientation.begin()),
                       std::make_move_iterator(orientation.end()));
        label += " and first-leg heading/psi";
    }
    // A batch that repeats the stored numbers ends here and records no history step.
    if (patches.empty()) return false;
    return editor.commit_patches(patches, label);
}

namespace {

// A missing key and a value that is not a string both read as empty text, which equals none of the
// names compared below. The view borrows the string from the table's node and must not outlive it.
TextView text_value(const lua::LuaTable& table, const char32_t* key) {
    const lua::Node* node = table.value(key);
    const auto* string = node != nullptr ? node->as<lua::LuaString>() : nullptr;
    return string != nullptr ? string->value : TextView();
}

// Searched for inside case-folded keys, so a new word has to be written in its folded, lower-case
// form.
constexpr std::u32string_view LINK_WORDS[] = {U"link",    U"airdrome", U"helipad", U"heliport", U"runway",
                                              U"parking", U"carrier",  U"takeoff", U"landing"};

constexpr double PI = 3.14159265358979323846;

}  // namespace

// Both texts must match exactly; a point that lacks either one is not ordinary.
bool detail::_is_ordinary(const lua::LuaTable& point) {
    return text_value(point, U"type") == U"Turning Point" && text_value(point, U"action") == U"Turning Point";
}

// Looks at the names of text keys, never at their values. A word may sit anywhere in the key:
// `helipadId` folds to `helipadid` and matches "helipad".
bool detail::_has_link_marker(const lua::LuaTable& table) {
    for (const lua::TableEntry& entry : table) {
        if (!entry.key.is_text()) continue;
        const Text folded = unicode::case_fold(entry.key.text);
        for (std::u32string_view word : LINK_WORDS) {
            if (folded.find(word) != Text::npos) return true;
        }
    }
    return false;
}

std::string_view to_text(FirstLegGate gate) {
    switch (gate) {
        case FirstLegGate::none:
            return "none";
        case FirstLegGate::rederive:
            return "rederive";
        case FirstLegGate::refuse:
            break;
    }
    return "refuse";
}

// The order of the tests decides the result. A helipad refuses even a ground-area start. The
// `airdromeId` test must stay ahead of the marker scan, because that key contains "airdrome" and
// the scan would turn its `none` into `refuse`.
FirstLegGate first_leg_gate(const lua::LuaTable& point) {
    if (point.get(U"helipadId") != nullptr) return FirstLegGate::refuse;
    const TextView action = text_value(point, U"action");
    if (action == U"From Ground Area" || action == U"From Ground Area Hot") return FirstLegGate::none;
    if (point.get(U"airdromeId") != nullptr) return FirstLegGate::none;
    if (_has_link_marker(point)) return FirstLegGate::refuse;
    const TextView type = text_value(point, U"type");
    // These searches are case-sensitive. A point whose type and action are both missing matches
    // none of them and falls through to `rederive`.
    if (type.find(U"Take") != TextView::npos || type.find(U"Land") != TextView::npos ||
        action.starts_with(U"From") || action == U"Landing") {
        return FirstLegGate::refuse;
    }
    return FirstLegGate::rederive;
}

// Psi is the heading mirrored about the x axis: an extent of (100, 100) gives pi/4 and -pi/4. A
// leg of zero length gives 0 for both.
std::pair<double, double> bearing(const decimal::Decimal& dx, const decimal::Decimal& dy) {
    // An exact zero converts to +0, so a leg along negative x gives +pi twice.
    const double x = dx.is_zero() ? 0.0 : dx.to_double();
    const double y = dy.is_zero() ? 0.0 : dy.to_double();
    // Subtracting from 0.0 keeps a zero y positive, whereas a plain negation would make it -0 and
    // turn the psi of a leg along negative x into -pi.
    return {std::atan2(y, x), std::atan2(0.0 - y, x)};
}

// Shifts by pi, reduces to one turn and shifts back: 3pi/2 becomes 5pi/2, then pi/2, then -pi/2.
// An input of pi comes out as -pi, since the upper end is excluded.
double wrap_angle(double angle) {
    const double turn = 2 * PI;
    double r = std::fmod(angle + PI, turn);
    if (r < 0) r += turn;  // the modulo takes the sign of the divisor
    return r - PI;
}

bool angle_matches(const editor::Editor& editor, const lua::Node* node, double expected) {
    const std::optional<decimal::Decimal> exact = lua::exact_decimal(node, *editor.document());
    if (!exact) return false;
    const double value = exact->to_double();
    // The range is tested on the stored value before any wrapping, so 7 radians never matches,
    // even where it would name the expected direction.
    if (!std::isfinite(value) || std::fabs(value) > 2 * PI + ANGLE_TOLERANCE) return false;
    // Wrapping the difference, not each angle, lets values on both sides of the seam agree: a
    // stored -pi against an expected pi differs by a whole turn, which wraps to about 0.
    return std::fabs(wrap_angle(value - expected)) <= ANGLE_TOLERANCE;
}

// Entries with other keys or values that are not tables are dropped without an error. The pointers
// borrow from the group's table and are valid only as long as it is.
std::vector<const lua::LuaTable*> unit_tables(const lua::LuaTable& group) {
    std::vector<std::pair<double, const lua::LuaTable*>> keyed;
    const lua::Node* units = group.value(U"units");
    const auto* table = units != nullptr ? units->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return {};
    for (const lua::TableEntry& entry : *table) {
        const auto* unit = entry.value->as<lua::LuaTable>();
        if (entry.key.is_integer() && unit != nullptr) keyed.emplace_back(entry.key.number, unit);
    }
    // Sorts by number, so units written in the order 2, 10, 1 come out as 1, 2, 10. The stable
    // sort keeps table order among equal keys.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const lua::LuaTable*> out;
    out.reserve(keyed.size());
    for (const auto& [key, unit] : keyed) out.push_back(unit);
    return out;
}

std::string_view to_text(OrientationState state) {
    switch (state) {
        case OrientationState::derived:
            return "derived";
        case OrientationState::not_derived:
            return "not_derived";
        case OrientationState::refused:
            break;
    }
    return "refused";
}

// Each flag covers all units, so one unit that is off clears it for the group. If every heading
// matches but one psi does not, the result is `refused`. With no units both flags stay true, which
// gives `derived`.
OrientationState orientation_state(const editor::Editor& editor, const std::vector<const lua::LuaTable*>& units,
                                   double heading, double psi) {
    bool heading_match = true;
    bool psi_match = true;
    for (const lua::LuaTable* unit : units) {
        heading_match = heading_match && angle_matches(editor, unit->value(U"heading"), heading);
        psi_match = psi_match && angle_matches(editor, unit->value(U"psi"), psi);
    }
    if (heading_match && psi_match) return OrientationState::derived;
    if (!heading_match && !psi_match) return OrientationState::not_derived;
    return OrientationState::refused;
}

// Only builds the patches; committing them is left to the caller.
std::vector<lua::Patch> orientation_patches(const editor::Editor& editor,
                                            const std::vector<const lua::LuaTable*>& units, double heading,
                                            double psi) {
    std::vector<lua::Patch> patches;
    for (const lua::LuaTable* unit : units) {
        for (const auto& [key, target] : {std::pair{U"heading", heading}, std::pair{U"psi", psi}}) {
            const lua::Node* node = unit->value(key);
            const auto* number = node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
            // Compares exactly, without ANGLE_TOLERANCE, so an angle that already counts as
            // matching is still rewritten when its number differs from the target.
            if (number != nullptr && number->value != target) {
                patches.push_back(lua::node_patch(*editor.document(), node, lua::format_number(target)));
            }
        }
    }
    return patches;
}

}  // namespace quorvane::details
