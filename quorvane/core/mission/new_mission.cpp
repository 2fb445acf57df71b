/*
 * Turns the specification of a new mission into the member texts of a small mission archive.
 * `build_new_mission` first runs the value checks, which stop at the first refusal, then fills
 * OutTable trees and renders them as Lua text through `_document` and `_lua`. Before encoding the
 * texts as UTF-8, it has `_self_check` parse them again and follow each briefing key to its text.
 * The range checks must come first, because later steps convert integers to `long` and index by
 * month. BRIEFING_SLOTS ties the briefing steps together: its index links text, mission key and
 * dictionary key.
 */
#include "quorvane/core/mission/new_mission.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/quoted.hpp"

namespace quorvane::new_mission {

namespace {

using decimal::Decimal;

using text::u8;

// Writes a bound in messages with the formatter of the Lua writer, so a limit reads the same way
// as a number in the mission file.
std::string plain(const Decimal& d) { return text::to_utf8(lua::format_decimal(d)); }

std::string range_text(const std::string& label, const Decimal& low, const Decimal& high) {
    return label + ": application range is " + plain(low) + " to " + plain(high);
}

// --- the value checks ------------------------------------------------------

// An integer within [low, high].
void check_integer(const std::string& label, const Integer& value, const Decimal& low, const Decimal& high) {
    // The comparison is made in Decimal, so an integer too large for a machine type is refused
    // here and never narrowed.
    const Decimal v = Decimal::from_integer(value);
    if (v < low || v > high) refuse<NewMissionError>(range_text(label, low, high));
}

void check_integer(const std::string& label, const Integer& value, IntegerBounds bounds) {
    check_integer(label, value, Decimal(bounds.low), Decimal(bounds.high));
}

// A number that must hold an integer.
void check_integer(const std::string& label, const Number& value, const Decimal& low, const Decimal& high) {
    const auto* integer = std::get_if<mpz_class>(&value);
    // The test is on the stored alternative, not on the value: a double 5.0 is refused although it
    // is whole.
    if (integer == nullptr)
        refuse<NewMissionError>(label + ": expected a whole number (int); booleans, floats and text are refused");
    check_integer(label, *integer, low, high);
}

// Any finite number within the bounds (the lower one excluded when asked);
// an exact decimal must also keep its last written digit within the exponent
// bounds, checked after the range.
void check_number(const std::string& label, const Number& value, const Decimal& low, const Decimal& high,
                  bool exclude_low = false) {
    // Brings the three kinds of number to one exact decimal, so that one comparison serves them
    // all. The value is only checked; the caller's number keeps its own kind and is later written
    // from that.
    Decimal v;
    if (const auto* integer = std::get_if<mpz_class>(&value)) {
        v = Decimal::from_integer(*integer);
    } else if (const auto* d = std::get_if<double>(&value)) {
        // Infinity and NaN have no decimal value, so they must be refused before the exact
        // conversion.
        if (!std::isfinite(*d)) refuse<NewMissionError>(label + ": must be finite");
        v = Decimal::from_double_exact(*d);
    } else {
        v = std::get<Decimal>(value);
    }
    // With bounds 0 to 10 and `exclude_low`, 0 is refused while 0.5 and 10 pass. Without the flag
    // 0 passes too.
    if (exclude_low ? (v <= low || v > high) : (v < low || v > high)) {
        if (exclude_low)
            refuse<NewMissionError>(label + ": application range is greater than " + plain(low) + " and at most " +
                                    plain(high));
        refuse<NewMissionError>(range_text(label, low, high));
    }
    // Applies only to values given as Decimal; integers and doubles are done after the range
    // check.
    if (const auto* d = std::get_if<Decimal>(&value)) {
        if (d->exponent() < DECIMAL_EXPONENT_BOUNDS.low || d->exponent() > DECIMAL_EXPONENT_BOUNDS.high)
            refuse<NewMissionError>(label + ": Decimal input must use at most 6 decimal places and a bounded exponent");
    }
}

void check_number(const std::string& label, const Number& value, IntegerBounds bounds, bool exclude_low = false) {
    check_number(label, value, Decimal(bounds.low), Decimal(bounds.high), exclude_low);
}

// Keeps the same rules in the same order as `localization::_validate_text`, but refuses with
// NewMissionError. The two have to agree, or a new mission could hold a text that the briefing
// editor would refuse.
void check_text(const std::string& label, TextView value, std::size_t limit, bool multiline) {
    if (value.size() > limit) refuse<NewMissionError>(label + ": at most " + std::to_string(limit) + " characters");
    for (char32_t c : value) {
        if (text::is_surrogate(c) || c > 0x10FFFF)
            refuse<NewMissionError>(label + ": text contains invalid surrogate characters");
    }
    for (char32_t c : value) {
        const bool control = c < 32 || c == 127 || (c >= 128 && c <= 159);
        if (!control || (multiline && (c == U'\n' || c == U'\t'))) continue;
        refuse<NewMissionError>(label + ": control characters are not permitted" +
                                (multiline ? " (newline and tab are allowed)" : " (single line)"));
    }
    // The text becomes a dictionary entry. With this prefix the briefing editor would take it for
    // a chained reference and make the field read-only.
    if (value.starts_with(localization::DICT_PREFIX_TEXT))
        refuse<NewMissionError>(label + ": text must not begin with DictKey_");
}

// Accepts 1 to 64 characters, the first an ASCII letter, the others ASCII letters, digits or
// underscores. `Map_2` passes; `2Map`, `_Map` and the empty text do not. The emptiness test must
// come before `id[0]`.
bool theatre_id_matches(TextView id) {
    auto letter = [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); };
    auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    if (id.empty() || id.size() > 64 || !letter(id[0])) return false;
    return std::all_of(id.begin() + 1, id.end(), [&](char32_t c) { return letter(c) || digit(c) || c == U'_'; });
}

// The month must already be within 1 to 12, as it indexes DAYS. February has 29 days in 2000,
// which is divisible by 400, and 28 in 1900, which is divisible by 100 only.
bool real_date(long year, long month, long day) {
    static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long last = month == 2 && leap ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
    return day >= 1 && day <= last;
}

// A key without a bound is an error in the program, not in the input, hence `logic_error` instead
// of a refusal. The reference points into WEATHER_BOUNDS, so it may be kept.
const WeatherBound& bound(std::string_view key) {
    for (const WeatherBound& b : WEATHER_BOUNDS) {
        if (b.key == key) return b;
    }
    throw std::logic_error("unknown weather bound");
}

// The profile's value of a bound key (the wind keys excluded).
const Number* number_field(const StaticWeatherProfile& w, std::string_view key) {
    if (key == "temperature_c") return &w.temperature_c;
    if (key == "qnh_mmhg") return &w.qnh_mmhg;
    if (key == "visibility_m") return &w.visibility_m;
    if (key == "cloud_base_m") return &w.cloud_base_m;
    if (key == "cloud_thickness_m") return &w.cloud_thickness_m;
    if (key == "ground_turbulence") return &w.ground_turbulence;
    if (key == "dust_density") return &w.dust_density;
    return nullptr;
}

// These two fields are of type Integer and not Number. `check_weather` asks here first, and
// nullptr sends it on to `number_field`.
const Integer* integer_field(const StaticWeatherProfile& w, std::string_view key) {
    if (key == "cloud_density") return &w.cloud_density;
    if (key == "precipitation") return &w.precipitation;
    return nullptr;
}

// The exact decimal of a number's text: a floating value by its shortest
// round-trip text.
Decimal decimal_of(const Number& value) {
    if (const auto* integer = std::get_if<mpz_class>(&value)) return Decimal::from_integer(*integer);
    // Unlike the range check, which uses the exact binary value, this takes the text a person
    // would read: the double 0.1 gives exactly 0.1. The result of `parse` is dereferenced, so the
    // value has to be finite, which `check_number` makes sure of beforehand.
    if (const auto* d = std::get_if<double>(&value)) return *Decimal::parse(floats::shortest(*d));
    return std::get<Decimal>(value);
}

// Checks each value on its own first and then the rules that join several values. The joined rules
// read their operands without further tests and rely on that order.
void check_weather(const StaticWeatherProfile& w) {
    for (const WeatherBound& b : WEATHER_BOUNDS) {
        // One pair of wind bounds serves three layers, so these keys are checked per layer below,
        // under labels such as `weather.wind_at_2000.speed`.
        if (b.key == "wind_speed" || b.key == "wind_direction") continue;
        const std::string label = "weather." + std::string(b.key);
        if (const Integer* integer = integer_field(w, b.key)) {
            check_integer(label, *integer, b.low, b.high);
        } else if (b.kind == BoundKind::integer) {
            check_integer(label, *number_field(w, b.key), b.low, b.high);
        } else {
            check_number(label, *number_field(w, b.key), b.low, b.high);
        }
    }
    const WeatherBound& speed = bound("wind_speed");
    const WeatherBound& direction = bound("wind_direction");
    const std::array<std::pair<std::string_view, const WindLayer*>, 3> layers = {
        {{"wind_at_ground", &w.wind_at_ground}, {"wind_at_2000", &w.wind_at_2000}, {"wind_at_8000", &w.wind_at_8000}}};
    for (const auto& [name, layer] : layers) {
        const std::string label = "weather." + std::string(name);
        check_number(label + ".speed", layer->speed, speed.low, speed.high);
        check_integer(label + ".direction", layer->direction, direction.low, direction.high);
    }
    // `std::get` throws `bad_variant_access` for any other kind of number, so the loop above must
    // already have refused dust that is not an integer.
    const mpz_class& dust = std::get<mpz_class>(w.dust_density);
    // The loop has checked the general range; this narrows it by the switch. With dust on the
    // density must reach DUST_MIN_ON, with dust off it must be exactly 0, so a leftover density is
    // refused, not ignored.
    if (w.enable_dust && dust < weather::DUST_MIN_ON)
        refuse<NewMissionError>(
            "weather.dust_density: with dust on, the application range is 300 to 20000 (me_weather.lua:1156-1157)");
    if (!w.enable_dust && dust != 0)
        refuse<NewMissionError>("weather.dust_density: must be 0 while dust is off (me_weather.lua:1152-1155)");
    // `get_si` yields the true value only for a number that fits a `long`, which the range check
    // of `precipitation` has settled.
    if (!weather::precipitation_allowed(w.precipitation.get_si(), Decimal::from_integer(w.cloud_density),
                                        decimal_of(w.temperature_c)))
        refuse<NewMissionError>(
            "weather.precipitation: not allowed for this cloud density and temperature (me_weather.lua:243-271)");
}

void check_countries(const CoalitionCountries& countries) {
    const std::array<std::pair<std::string_view, const std::vector<Integer>*>, 3> sides = {
        {{"red", &countries.red}, {"blue", &countries.blue}, {"neutrals", &countries.neutrals}}};
    // Maps each country ID to the side that named it first, across all sides. With red {2, 5} and
    // blue {5}, the second 5 is not inserted, `it->second` is still red, and the message names red
    // and blue. A repeat within one side is caught the same way.
    std::map<mpz_class, std::string_view> seen;
    for (const auto& [side, ids] : sides) {
        const std::string label = "coalition_country_ids." + std::string(side);
        if (ids->size() > MAX_COUNTRIES_PER_SIDE)
            refuse<NewMissionError>(label + ": at most " + std::to_string(MAX_COUNTRIES_PER_SIDE) + " country IDs");
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const Integer& id = (*ids)[i];
            check_integer(label + "[" + std::to_string(i) + "]", id, COUNTRY_ID_BOUNDS);
            auto [it, fresh] = seen.emplace(id, side);
            if (!fresh)
                refuse<NewMissionError>("coalition_country_ids: country ID " + id.get_str() + " is assigned to " +
                                        std::string(it->second) + " and again to " + std::string(side) +
                                        "; each ID may appear once across all sides");
        }
    }
}

// --- the table writer ------------------------------------------------------

using detail::LuaOut;
using detail::OutTable;

template <class V>
LuaOut make(V v) {
    LuaOut o;
    o.value.template emplace<V>(std::move(v));
    return o;
}
// A bare `U"..."` literal passed to `out` would land here, since pointer to bool is a standard
// conversion and beats the text overloads. Pass text as Text or TextView.
LuaOut out(bool v) { return make<bool>(v); }
LuaOut out(const mpz_class& v) { return make<mpz_class>(v); }
// `mpz_class` has no constructor for `long long`, which is what `int64_t` is on platforms with a
// 32-bit `long`, so the value goes through its decimal text.
LuaOut out(std::int64_t v) { return make<mpz_class>(mpz_class(std::to_string(v))); }
LuaOut out(const Text& v) { return make<Text>(v); }
LuaOut out(TextView v) { return make<Text>(Text(v)); }
LuaOut out(OutTable v) { return make<OutTable>(std::move(v)); }
LuaOut out(const Number& v) {
    // Keeps the stored kind, so an integer is written as an integer and a Decimal as a Decimal.
    // Each alternative of Number must also be one of LuaOut, or this does not compile.
    return std::visit([](const auto& x) { return make<std::decay_t<decltype(x)>>(x); }, v);
}
LuaOut empty() { return make<OutTable>(OutTable{}); }

LuaOut sequence(const std::vector<Integer>& values) {
    OutTable t;
    // Lua sequences count from 1: the values 7 and 9 become the entries `[1] = 7` and `[2] = 9`.
    for (std::size_t i = 0; i < values.size(); ++i) t.add(static_cast<std::int64_t>(i + 1), out(values[i]));
    return out(std::move(t));
}

LuaOut xy(const Number& x, const Number& y) {
    OutTable t;
    t.add(U"x", out(x));
    t.add(U"y", out(y));
    return out(std::move(t));
}

LuaOut wind_layer(const WindLayer& layer) {
    OutTable t;
    t.add(U"speed", out(layer.speed));
    t.add(U"dir", out(layer.direction));
    return out(std::move(t));
}

// Expects a profile that passed `check_weather`, as the values are written unchanged. The calls to
// `add` set the order of the entries in the file.
LuaOut weather_table(const StaticWeatherProfile& w) {
    OutTable wind;
    wind.add(U"atGround", wind_layer(w.wind_at_ground));
    wind.add(U"at2000", wind_layer(w.wind_at_2000));
    wind.add(U"at8000", wind_layer(w.wind_at_8000));
    OutTable season;
    season.add(U"temperature", out(w.temperature_c));
    OutTable visibility;
    visibility.add(U"distance", out(w.visibility_m));
    OutTable clouds;
    clouds.add(U"base", out(w.cloud_base_m));
    clouds.add(U"thickness", out(w.cloud_thickness_m));
    clouds.add(U"density", out(w.cloud_density));
    clouds.add(U"iprecptns", out(w.precipitation));
    OutTable t;
    t.add(U"atmosphere_type", out(std::int64_t{0}));
    t.add(U"wind", out(std::move(wind)));
    t.add(U"season", out(std::move(season)));
    t.add(U"qnh", out(w.qnh_mmhg));
    t.add(U"visibility", out(std::move(visibility)));
    t.add(U"clouds", out(std::move(clouds)));
    t.add(U"groundTurbulence", out(w.ground_turbulence));
    t.add(U"enable_dust", out(w.enable_dust));
    t.add(U"dust_density", out(w.dust_density));
    t.add(U"cyclones", empty());
    return out(std::move(t));
}

// Builds the whole `mission` root from a validated specification. Values come from the
// specification and a few constants; tables with nothing to hold yet are written as empty ones, so
// their keys still exist in the file.
OutTable mission_tree(const NewMissionSpec& spec, const std::vector<std::pair<Text, Text>>& keys) {
    OutTable date;
    date.add(U"Year", out(spec.date.year));
    date.add(U"Month", out(spec.date.month));
    date.add(U"Day", out(spec.date.day));

    const CoalitionCountries& c = spec.coalition_country_ids;
    // Two tables with similar names: `coalitions` lists the country IDs of each side, while
    // `coalition` below holds each side's name, bullseye and its still empty country list.
    OutTable coalitions;
    coalitions.add(U"red", sequence(c.red));
    coalitions.add(U"blue", sequence(c.blue));
    coalitions.add(U"neutrals", sequence(c.neutrals));

    OutTable coalition;
    const std::array<std::pair<std::u32string_view, const Position*>, 3> sides = {
        {{U"red", &spec.bullseyes.red}, {U"blue", &spec.bullseyes.blue}, {U"neutrals", &spec.bullseyes.neutrals}}};
    for (const auto& [side, bullseye] : sides) {
        OutTable t;
        t.add(U"name", out(side));
        t.add(U"country", empty());
        t.add(U"bullseye", xy(bullseye->x, bullseye->y));
        t.add(U"nav_points", empty());
        coalition.add(Text(side), out(std::move(t)));
    }

    OutTable map;
    map.add(U"centerX", out(spec.map_view.center_x));
    map.add(U"centerY", out(spec.map_view.center_y));
    map.add(U"zoom", out(spec.map_view.zoom));

    OutTable triggers;
    triggers.add(U"zones", empty());
    OutTable trig;
    for (std::u32string_view k :
         {U"actions", U"conditions", U"custom", U"customStartup", U"events", U"flag", U"func", U"funcStartup"})
        trig.add(Text(k), empty());
    OutTable result;
    result.add(U"total", out(std::int64_t{0}));
    for (std::u32string_view side : {U"offline", U"blue", U"red"}) {
        OutTable t;
        t.add(U"conditions", empty());
        t.add(U"actions", empty());
        t.add(U"func", empty());
        result.add(Text(side), out(std::move(t)));
    }
    OutTable ground;
    ground.add(U"isPilotControlVehicles", out(false));
    ground.add(U"roles", empty());
    ground.add(U"passwords", empty());

    OutTable root;
    root.add(U"version", out(MISSION_VERSION));
    root.add(U"theatre", out(spec.theatre_id));
    root.add(U"date", out(std::move(date)));
    root.add(U"start_time", out(spec.start_seconds));
    root.add(U"currentKey", out(CURRENT_KEY_CANDIDATE));
    // Equals the highest number that `build_new_mission` appended to a dictionary key, because
    // those numbers run from 1 to the count of keys.
    root.add(U"maxDictId", out(static_cast<std::int64_t>(keys.size())));
    root.add(U"requiredModules", empty());
    root.add(U"coalitions", out(std::move(coalitions)));
    root.add(U"coalition", out(std::move(coalition)));
    root.add(U"weather", weather_table(spec.weather));
    root.add(U"map", out(std::move(map)));
    // The mission holds only the dictionary keys. The briefing texts themselves go into the
    // DEFAULT dictionary under the same keys.
    for (const auto& [mission_key, dict_key] : keys) root.add(mission_key, out(dict_key));
    for (std::u32string_view k : {U"pictureFileNameR", U"pictureFileNameB", U"pictureFileNameN",
                                  U"pictureFileNameServer", U"failures", U"goals", U"trigrules", U"forcedOptions"})
        root.add(Text(k), empty());
    root.add(U"triggers", out(std::move(triggers)));
    root.add(U"trig", out(std::move(trig)));
    root.add(U"result", out(std::move(result)));
    root.add(U"groundControl", out(std::move(ground)));
    return root;
}

Text indent(std::size_t depth) { return Text(depth * 4, U' '); }

}  // namespace

std::string_view to_text(BoundKind kind) { return kind == BoundKind::integer ? "integer" : "number"; }

// ---------------------------------------------------------------------------
// Validation

NewMissionSpec validate_new_mission_spec(const NewMissionSpec& spec) {
    // Profile and policy are settled first, since the remaining checks are written for this one
    // combination. The first failing check throws, so a caller learns of one problem at a time,
    // and a valid specification comes back unchanged.
    if (spec.schema_profile != SCHEMA_PROFILE)
        refuse<NewMissionError>("schema_profile: only 'dcs-2.9.30.28536/mission-version-23' is supported");
    if (std::find(WAREHOUSE_POLICIES.begin(), WAREHOUSE_POLICIES.end(), TextView(spec.warehouse_policy)) ==
        WAREHOUSE_POLICIES.end())
        refuse<NewMissionError>(
            "warehouse_policy: only 'empty_candidate' is offered in this stage; verified_local_airport_catalog is not "
            "available yet");
    if (!theatre_id_matches(spec.theatre_id))
        refuse<NewMissionError>(
            "theatre_id: must match [A-Za-z][A-Za-z0-9_]{0,63}; this is a syntactic check, not terrain catalogue "
            "validation");

    const CalendarDate& date = spec.date;
    check_integer("date.year", date.year, YEAR_BOUNDS);
    check_integer("date.month", date.month, IntegerBounds{1, 12});
    check_integer("date.day", date.day, IntegerBounds{1, 31});
    // The separate ranges let 31 April through; only the three values together show that it does
    // not exist. They also guarantee that `get_si` is exact and that the month is a valid index in
    // `real_date`.
    if (!real_date(date.year.get_si(), date.month.get_si(), date.day.get_si()))
        refuse<NewMissionError>("date: year, month and day must form a real Gregorian calendar date");

    check_integer("start_seconds", spec.start_seconds, START_SECONDS_BOUNDS);
    check_countries(spec.coalition_country_ids);

    const std::array<std::pair<std::string_view, const Position*>, 3> bullseyes = {
        {{"red", &spec.bullseyes.red}, {"blue", &spec.bullseyes.blue}, {"neutrals", &spec.bullseyes.neutrals}}};
    for (const auto& [side, position] : bullseyes) {
        const std::string label = "bullseyes." + std::string(side);
        check_number(label + ".x", position->x, COORDINATE_BOUNDS);
        check_number(label + ".y", position->y, COORDINATE_BOUNDS);
    }

    check_number("map_view.center_x", spec.map_view.center_x, COORDINATE_BOUNDS);
    check_number("map_view.center_y", spec.map_view.center_y, COORDINATE_BOUNDS);
    // The final argument excludes the lower bound, so a zoom equal to it is refused.
    check_number("map_view.zoom", spec.map_view.zoom, ZOOM_BOUNDS, true);

    check_weather(spec.weather);

    // Each slot carries a pointer to its member of Briefings together with its limit.
    // `build_new_mission` and `_self_check` loop over the same slots, so a briefing field takes
    // part in checking and writing only through its slot.
    for (const BriefingSlot& slot : BRIEFING_SLOTS)
        check_text("briefings." + std::string(slot.field), spec.briefings.*slot.member, slot.limit, slot.multiline);
    return spec;
}

// ---------------------------------------------------------------------------
// The table writer

namespace detail {

// Appends without looking for an equal key, so adding a key twice would write it twice. Entries
// stay in the order of the calls, and the returned reference allows chained calls.
OutTable& OutTable::add(OutKey key, LuaOut value) {
    entries.emplace_back(std::move(key), std::move(value));
    return *this;
}

// Recurses through nested tables; `depth` is the level of the line on which the value starts.
// Entries are indented one level deeper and the closing brace returns to `depth`, so a table with
// `x` = 1 at depth 0 gives `{`, then `["x"] = 1,` indented by four spaces, then `}`.
Text _lua(const LuaOut& value, std::size_t depth) {
    return std::visit(
        [depth](const auto& v) -> Text {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, bool>) {
                return v ? U"true" : U"false";
            } else if constexpr (std::is_same_v<V, Text>) {
                return lua::lua_quote(v);
            } else if constexpr (std::is_same_v<V, OutTable>) {
                // An empty table stays on one line as `{}`, where the code below would put a line
                // break between the braces.
                if (v.entries.empty()) return U"{}";
                Text s = U"{";
                for (const auto& [key, item] : v.entries) {
                    s += U'\n';
                    s += indent(depth + 1);
                    s += U'[';
                    // Text keys are quoted and integer keys are written bare, as in `["x"]` and
                    // `[1]`. Lua treats `["1"]` and `[1]` as different keys, so the kind must
                    // survive.
                    if (const auto* k = std::get_if<Text>(&key)) {
                        s += lua::lua_quote(*k);
                    } else {
                        s += lua::format_number(std::get<std::int64_t>(key));
                    }
                    s += U"] = ";
                    s += _lua(item, depth + 1);
                    s += U',';
                }
                s += U'\n';
                s += indent(depth);
                s += U'}';
                return s;
            } else {
                // Takes the numeric alternatives that are left. A new alternative of LuaOut needs
                // its own branch above unless `format_number` accepts it.
                return lua::format_number(v);
            }
        },
        value.value);
}

// Writes one assignment to a global and a final newline; the root `options` with an empty table
// gives `options = {}`.
Text _document(std::string_view root, const OutTable& table) {
    Text s = text::from_ascii(root);
    s += U" = ";
    s += _lua(make<OutTable>(table), 0);
    s += U'\n';
    return s;
}

// Tests the finished texts by reading them back, not the trees they came from, so a mistake in
// quoting or layout shows up as well. A failure here means an error in the writer, hence the
// wording `internal error`.
void _self_check(const std::vector<std::pair<Text, Text>>& lua_members,
                 const std::vector<std::pair<Text, Text>>& briefing_keys, const Briefings& briefings) {
    std::map<Text, std::shared_ptr<const lua::LuaDocument>> documents;
    for (const auto& [name, text] : lua_members) {
        std::string_view root;
        for (const auto& [member, member_root] : MEMBER_ROOTS) {
            if (member == name) root = member_root;
        }
        try {
            documents[name] = lua::parse_document(text, root);
        } catch (const lua::LuaError& e) {
            refuse<NewMissionError>("internal error: generated " + u8(name) + " is not data-only: " + e.what());
        }
    }
    // A name that was not generated gives nullptr. The look-ups below pass that on, and it ends in
    // a refusal instead of a null dereference.
    auto document = [&](std::u32string_view name) -> const lua::LuaDocument* {
        auto it = documents.find(Text(name));
        return it == documents.end() ? nullptr : it->second.get();
    };
    const lua::LuaDocument* mission = document(U"mission");
    const lua::LuaDocument* dictionary = document(U"l10n/DEFAULT/dictionary");
    for (std::size_t i = 0; i < briefing_keys.size(); ++i) {
        const auto& [mission_key, dict_key] = briefing_keys[i];
        // Follows the path a reader takes: the mission field must hold the dictionary key, and the
        // dictionary entry under that key must equal the text that was asked for, character by
        // character.
        const auto* reference = mission ? mission->lookup({mission_key}) : nullptr;
        const auto* entry = dictionary ? dictionary->lookup({dict_key}) : nullptr;
        const auto* ref_string = reference ? reference->as<lua::LuaString>() : nullptr;
        const auto* entry_string = entry ? entry->as<lua::LuaString>() : nullptr;
        // Pairs key and text by position, so `briefing_keys` must be in the order of
        // BRIEFING_SLOTS. A key beyond the last slot has no text to compare with and is refused.
        const Text* wanted = i < BRIEFING_SLOTS.size() ? &(briefings.*BRIEFING_SLOTS[i].member) : nullptr;
        if (ref_string == nullptr || ref_string->value != dict_key || entry_string == nullptr || wanted == nullptr ||
            entry_string->value != *wanted)
            refuse<NewMissionError>("internal error: " + u8(mission_key) + " does not resolve through " + u8(dict_key));
    }
    std::set<Text> distinct;
    for (const auto& pair : briefing_keys) distinct.insert(pair.second);
    const lua::Node* coalitions = mission ? mission->lookup({U"coalitions"}) : nullptr;
    // The set drops repeats: three keys of which two are equal leave 2 in the set against 3 in the
    // list. Two fields on one key would share a single text.
    if (distinct.size() != briefing_keys.size() || coalitions == nullptr || !coalitions->is_table())
        refuse<NewMissionError>("internal error: dictionary keys or coalitions table malformed");
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Building

NewMissionCandidate build_new_mission(const NewMissionSpec& spec) {
    NewMissionCandidate candidate;
    candidate.spec = validate_new_mission_spec(spec);
    // Refers to the candidate's own copy, so the texts are built from the same specification that
    // the candidate reports in `spec`.
    const NewMissionSpec& valid = candidate.spec;

    for (std::size_t i = 0; i < BRIEFING_SLOTS.size(); ++i) {
        // The key is the prefix, the mission key, an underscore and the slot's position counted
        // from 1: a slot at index 1 with the mission key `sortie` would give `DictKey_sortie_2`.
        // The number keeps the keys distinct.
        Text key = text::from_ascii(localization::DICT_PREFIX);
        key += BRIEFING_SLOTS[i].mission_key;
        key += U'_';
        key += text::from_ascii(std::to_string(i + 1));
        candidate.briefing_keys.emplace_back(Text(BRIEFING_SLOTS[i].mission_key), std::move(key));
    }
    candidate.max_dict_id = static_cast<std::int64_t>(candidate.briefing_keys.size());

    OutTable warehouses;
    warehouses.add(U"airports", empty());
    warehouses.add(U"warehouses", empty());
    // Has to use the keys made above, not new ones; `mission_tree` writes the same strings as
    // references, and the two must match exactly.
    OutTable dictionary;
    for (std::size_t i = 0; i < BRIEFING_SLOTS.size(); ++i)
        dictionary.add(candidate.briefing_keys[i].second, out(valid.briefings.*BRIEFING_SLOTS[i].member));

    std::vector<std::pair<Text, Text>> lua_members = {
        {U"mission", detail::_document("mission", mission_tree(valid, candidate.briefing_keys))},
        {U"options", detail::_document("options", OutTable{})},
        {U"warehouses", detail::_document("warehouses", warehouses)},
        {U"l10n/DEFAULT/dictionary", detail::_document("dictionary", dictionary)},
        {U"l10n/DEFAULT/mapResource", detail::_document("mapResource", OutTable{})},
    };
    // Runs before any member is encoded, so a failed check throws and no candidate is returned.
    detail::_self_check(lua_members, candidate.briefing_keys, valid.briefings);

    // CANDIDATE_MEMBER_NAMES decides the order of the members, not the list above. `theatre` is
    // handled apart because its content is the bare id, without a Lua assignment.
    for (std::u32string_view name : CANDIDATE_MEMBER_NAMES) {
        if (name == U"theatre") {
            candidate.members.emplace_back(Text(name), text::to_utf8_strict(valid.theatre_id));
            continue;
        }
        for (const auto& [member, text] : lua_members) {
            if (member == name) candidate.members.emplace_back(member, text::to_utf8_strict(text));
        }
    }
    return candidate;
}

std::vector<Text> NewMissionCandidate::member_names() const {
    std::vector<Text> out;
    for (const auto& m : members) out.push_back(m.first);
    return out;
}

// The map sorts by mission key, so the slot order is lost; code that needs it should read
// `briefing_keys`.
std::map<Text, Text> NewMissionCandidate::briefing_key_map() const {
    return std::map<Text, Text>(briefing_keys.begin(), briefing_keys.end());
}

const std::string& NewMissionCandidate::member_bytes(TextView name) const {
    for (const auto& m : members) {
        if (m.first == name) return m.second;
    }
    refuse<NewMissionError>(quoted::quote_text(name) + " is not one of the six candidate members");
}

Text NewMissionCandidate::member_text(TextView name) const { return text::text_from_bytes(member_bytes(name)); }

Text NewMissionCandidate::mission_text() const { return member_text(archive::MISSION_MEMBER_NAME); }

// Builds the archive anew in memory at each call from the stored member bytes; the candidate
// itself does not change.
std::string NewMissionCandidate::to_miz_bytes() const {
    std::vector<archive::ArchiveMember> records;
    records.reserve(members.size());
    for (const auto& [name, bytes] : members) {
        archive::ArchiveMember m;
        m.name = name;
        m.data = bytes;
        // Stored: a new mission is small, and stored members keep the
        // reader's compression-ratio limit out of play.
        m.compress_type = 0;
        records.push_back(std::move(m));
    }
    archive::MemoryFile file;
    // The mission text is passed as an argument of its own, although `records` also has an entry
    // for that member.
    archive::write_miz(file, mission_text(), records, {});
    return file.take();
}

// Goes through the written bytes instead of handing over the members, so the result has passed the
// same reader as an archive loaded from bytes.
std::shared_ptr<const archive::MissionArchive> NewMissionCandidate::to_archive() const {
    return archive::MissionArchive::from_bytes(to_miz_bytes());
}

}  // namespace quorvane::new_mission
