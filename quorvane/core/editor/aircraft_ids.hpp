// Callsigns and onboard numbers of aircraft, allocated by the same fixed rules
// that the simulator's mission editor follows when it creates or copies
// aircraft.
//
// Eastern countries (EASTERN_COUNTRIES) give their aircraft a plain numeric
// callsign, taken by a gap rule over every aircraft callsign of the country;
// every other country is western and gives a callsign table of a callname
// index, a flight, an element and a name made of the three. Onboard numbers
// work alike for both. Whenever the mission holds a value that cannot be read
// exactly enough to follow the rules, the allocation is refused with
// EditorError rather than guessed.
//
// Nothing here changes a document: every function reads the parsed `mission`
// document (or country table) it is given and returns fresh values.
// Callsign numbers, callname indices, flights and elements are arbitrary
// integers (a stored 1e300 is that integer), so they are held as mpz_class.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::aircraft_ids {

using quorvane::Text;
using quorvane::TextView;
using editor::EditorError;

// ---------------------------------------------------------------------------
// Constants

// Countries whose aircraft carry plain numeric callsigns, compared with the
// country's `name` exactly.
inline constexpr std::array<std::u32string_view, 10> EASTERN_COUNTRIES = {
    U"Russia", U"Ukraine", U"Belarus", U"Insurgents", U"Abkhazia", U"South Ossetia",
    U"China",  U"USSR",    U"Yugoslavia", U"GDR"};
bool is_eastern(TextView country_name);

inline constexpr std::array<std::string_view, 2> AIRCRAFT_CATEGORIES = {"plane", "helicopter"};
inline constexpr std::array<std::string_view, 3> SIDES = {"blue", "red", "neutrals"};

inline constexpr int FIRST_ONBOARD = 10;
inline constexpr int EASTERN_CALLSIGN_BASE = 100;

// True for a text that reads as a floating-point literal: after optional
// white space and an optional sign, "inf", "infinity" or "nan"; a hexadecimal
// numeral (0x, hexadecimal digits, optionally a point and more of them,
// optionally a binary exponent p[sign]digits); or a decimal numeral (digits
// with an optional point and fraction, or a point and digits, optionally
// e[sign]digits); then optional white space. Letters in either case.
bool is_numeric_looking(TextView text);

// ---------------------------------------------------------------------------
// Records

// A country of the mission, or one to be added to it. The name is needed only
// when the mission does not hold the country yet; when given for a present
// country it must equal the mission's name for it.
struct CountryRef {
    std::string side;  // blue, red or neutrals
    std::int64_t country_id = 0;
    std::optional<Text> name;

    bool operator==(const CountryRef&) const = default;
};

// One callname: the index written as a callsign's [1], and its name.
struct Callname {
    mpz_class index;
    Text name;

    bool operator==(const Callname& other) const { return index == other.index && name == other.name; }
};

// The complete callname list of one country and unit type (indices 1..n).
struct CallnameList {
    std::int64_t country_id = 0;
    Text unit_type;
    std::vector<Callname> entries;
};

// A western callsign table: { [1] = callname, [2] = group, [3] = element,
// ["name"] = name }.
struct WesternCallsign {
    Text name;
    mpz_class callname;
    mpz_class group;
    mpz_class element;

    // The table as one line of Lua, the name quoted by lua_quote.
    Text lua_text() const;

    bool operator==(const WesternCallsign& other) const {
        return name == other.name && callname == other.callname && group == other.group &&
               element == other.element;
    }
};

using Callsign = std::variant<mpz_class, WesternCallsign>;

// The identity of one new aircraft unit.
struct AircraftIdentity {
    std::int64_t index = 0;  // 1..count, the unit's position in its group
    Text onboard_num;        // at least three digits, leading zeros
    Callsign callsign;       // an integer (eastern) or a table (western)

    // ("callsign", the callsign's Lua text) then ("onboard_num", the quoted
    // onboard text).
    std::vector<std::pair<std::string, Text>> lua_fields() const;
};

// A country's aircraft state: the onboard texts in use and, for an eastern
// country, its callsign numbers in scan order.
struct AirState {
    std::set<Text> onboard_texts;
    std::vector<mpz_class> callsign_numbers;
};

// ---------------------------------------------------------------------------
// Allocation for new aircraft

// Identities for `count` units of one new group of `category` ("plane" or
// "helicopter") in `country`. A western country needs `callnames` (which
// wins) or `observed`; an eastern one uses neither. Refuses with EditorError.
std::vector<AircraftIdentity> allocate_aircraft_identities(
    const lua::LuaDocument& document, const CountryRef& country, std::string_view category, std::int64_t count,
    const std::optional<CallnameList>& callnames = std::nullopt,
    const std::optional<std::vector<Callname>>& observed = std::nullopt);

// The same over an editor's current document.
template <class E>
    requires requires(const E& e) { *e.document(); }
std::vector<AircraftIdentity> allocate_aircraft_identities(
    const E& editor, const CountryRef& country, std::string_view category, std::int64_t count,
    const std::optional<CallnameList>& callnames = std::nullopt,
    const std::optional<std::vector<Callname>>& observed = std::nullopt) {
    return allocate_aircraft_identities(*editor.document(), country, category, count, callnames, observed);
}

// The callnames, sorted by index, that the mission's own callsign tables
// show for aircraft of `unit_type` in `country`; empty for an absent or
// eastern country. Refuses with the country-finding refusals.
std::vector<Callname> observed_callnames(const lua::LuaDocument& document, const CountryRef& country,
                                         TextView unit_type);

template <class E>
    requires requires(const E& e) { *e.document(); }
std::vector<Callname> observed_callnames(const E& editor, const CountryRef& country, TextView unit_type) {
    return observed_callnames(*editor.document(), country, unit_type);
}

// ---------------------------------------------------------------------------
// Western callsign tables

// The callsign of a node that reads exactly as a western table: [1], [2] and
// [3] integral numbers of at least 1 and a string `name`. Else no value.
std::optional<WesternCallsign> western_table(const lua::Node* node);

// New callsigns for the units of one copied western group: the group keeps
// its callnames and elements and takes the first flight whose names are all
// free (and whose first-element name is free). No value when there are no
// tables or a callname cannot be told.
std::optional<std::vector<WesternCallsign>> reallocate_western(std::span<const WesternCallsign> tables,
                                                               const std::set<Text>& used);

// The text names of the callsign tables of a country's aircraft units; other
// values are skipped.
std::set<Text> western_names(const lua::LuaTable& country);

// ---------------------------------------------------------------------------
// Pieces shared with the copy and the clone rules

// The country's aircraft state (callsigns read for an eastern one only).
AirState _air_state(const lua::LuaTable& country, bool eastern);

// Only the callsign reading of the eastern state: refuses exactly when
// _air_state(country, true) would.
void _check_eastern_callsigns(const lua::LuaTable& country);

// The gap rule over a country's callsign numbers (any order, repeats
// allowed).
mpz_class _eastern_callsign(std::span<const mpz_class> numbers);

// The onboard number of unit `index` (1-based) given the previous unit's
// onboard text and the taken texts.
Text _onboard_value(std::int64_t index, const std::optional<Text>& previous, const std::set<Text>& taken);

}  // namespace quorvane::aircraft_ids
