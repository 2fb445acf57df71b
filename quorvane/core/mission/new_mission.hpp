// The builder of a new, structural mission: a complete, typed mission spec
// (terrain, date and start time, the sides' countries, bullseyes, the
// initial map view, a static weather profile and five briefing texts) is
// checked in a fixed order and turned into the six members of a new `.miz`
// (mission version 23, no groups, triggers or zones), held in memory.
//
// Nothing is taken from the machine: no clock, installation, environment or
// sample content is read, and the same mission spec always gives the same
// bytes. Every refusal is a NewMissionError naming the value by its dotted
// label (never quoting it, except a country ID); nothing is built then and
// the caller's records never change. Bounds are the program's input limits,
// not a check against terrain, country or weather catalogues.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/weather.hpp"

namespace quorvane::new_mission {

// The refusal of a mission spec (or of a build that would not read back):
// a value error of its own, not an editor refusal.
class NewMissionError : public quorvane::ValueError {
public:
    using ValueError::ValueError;
};

// ---------------------------------------------------------------------------
// Mission spec records

// A whole number of any size.
using Integer = mpz_class;
// An integer, a floating-point value or an exact decimal.
using Number = std::variant<mpz_class, double, decimal::Decimal>;

struct CalendarDate {
    Integer year;
    Integer month;
    Integer day;
    bool operator==(const CalendarDate&) const = default;
};

// Local terrain coordinates in metres (no terrain lookup).
struct Position {
    Number x;
    Number y;
    bool operator==(const Position&) const = default;
};

struct Bullseyes {
    Position red;
    Position blue;
    Position neutrals;
    bool operator==(const Bullseyes&) const = default;
};

// The simulator's mission editor's initial map centre and zoom; not a
// placement.
struct InitialMapView {
    Number center_x;
    Number center_y;
    Number zoom;
    bool operator==(const InitialMapView&) const = default;
};

struct WindLayer {
    Number speed;         // m/s
    Integer direction;    // whole degrees, as stored
    bool operator==(const WindLayer&) const = default;
};

// Always static weather. The cloud base and thickness, the turbulence (in
// tenths of m/s) and the dust density are numbers here, but only integers
// pass validation.
struct StaticWeatherProfile {
    Number temperature_c;
    Number qnh_mmhg;
    Number visibility_m;
    WindLayer wind_at_ground;
    WindLayer wind_at_2000;
    WindLayer wind_at_8000;
    Number cloud_base_m;
    Number cloud_thickness_m;
    Integer cloud_density;
    Integer precipitation;
    Number ground_turbulence;
    bool enable_dust = false;
    Number dust_density;
    bool operator==(const StaticWeatherProfile&) const = default;
};

// Each side's country IDs, written to the mission's `coalitions`.
struct CoalitionCountries {
    std::vector<Integer> red;
    std::vector<Integer> blue;
    std::vector<Integer> neutrals;
    bool operator==(const CoalitionCountries&) const = default;
};

struct Briefings {
    Text description_text;
    Text red_task;
    Text blue_task;
    Text neutrals_task;
    Text sortie;
    bool operator==(const Briefings&) const = default;
};

// The one accepted schema profile and warehouse policy.
inline constexpr std::u32string_view SCHEMA_PROFILE = U"dcs-2.9.30.28536/mission-version-23";
inline constexpr std::u32string_view WAREHOUSE_POLICY_EMPTY = U"empty_candidate";
inline constexpr std::array<std::u32string_view, 1> WAREHOUSE_POLICIES = {WAREHOUSE_POLICY_EMPTY};

struct NewMissionSpec {
    Text theatre_id;
    CalendarDate date;
    Integer start_seconds;  // seconds after midnight
    CoalitionCountries coalition_country_ids;
    Bullseyes bullseyes;
    InitialMapView map_view;
    StaticWeatherProfile weather;
    Briefings briefings;
    Text warehouse_policy;
    Text schema_profile = Text(SCHEMA_PROFILE);
    bool operator==(const NewMissionSpec&) const = default;
};

// ---------------------------------------------------------------------------
// Constants

inline constexpr std::int64_t MISSION_VERSION = 23;
// A letter, then 0 to 63 letters, digits or underscores (ASCII), the whole
// text.
inline constexpr std::string_view THEATRE_ID_PATTERN = "[A-Za-z][A-Za-z0-9_]{0,63}";

// Inclusive bounds unless said otherwise.
struct IntegerBounds {
    std::int64_t low;
    std::int64_t high;
};
inline constexpr IntegerBounds YEAR_BOUNDS{1900, 2100};
inline constexpr IntegerBounds START_SECONDS_BOUNDS{0, 86399};
inline constexpr IntegerBounds COORDINATE_BOUNDS{-10000000, 10000000};
// The lower bound is excluded.
inline constexpr IntegerBounds ZOOM_BOUNDS{0, 10000000};
inline constexpr IntegerBounds COUNTRY_ID_BOUNDS{0, 65535};
inline constexpr std::size_t MAX_COUNTRIES_PER_SIDE = 256;
// The power of ten of an exact decimal's last written digit.
inline constexpr IntegerBounds DECIMAL_EXPONENT_BOUNDS{-6, 9};

// Whether a weather value must be whole or may be any number.
enum class BoundKind { integer, number };
// "integer" or "number".
std::string_view to_text(BoundKind kind);

struct WeatherBound {
    std::string_view key;
    BoundKind kind;
    decimal::Decimal low;
    decimal::Decimal high;
};

// The weather bounds in checking order; the cloud, turbulence and dust
// bounds are the weather fields' own.
inline const std::array<WeatherBound, 11> WEATHER_BOUNDS = {{
    {"temperature_c", BoundKind::number, -50, 50},
    {"qnh_mmhg", BoundKind::number, 600, 900},
    {"visibility_m", BoundKind::number, 100, 100000},
    {"wind_speed", BoundKind::number, 0, 100},
    {"wind_direction", BoundKind::integer, 0, 359},
    {"cloud_base_m", BoundKind::integer, weather::BASE_RANGE.minimum, weather::BASE_RANGE.maximum},
    {"cloud_thickness_m", BoundKind::integer, weather::THICKNESS_RANGE.minimum, weather::THICKNESS_RANGE.maximum},
    {"cloud_density", BoundKind::integer, 0, weather::DENSITY_RANGE.maximum},
    {"precipitation", BoundKind::integer, 0, 4},
    {"ground_turbulence", BoundKind::integer, 0, weather::TURBULENCE_RANGE.maximum * decimal::Decimal(10)},
    {"dust_density", BoundKind::integer, 0, weather::DUST_RANGE.maximum},
}};

// One briefing field of a new mission, in the builder's order (red before
// blue, unlike the briefing tab).
struct BriefingSlot {
    std::u32string_view mission_key;
    std::string_view field;
    Text Briefings::*member;
    bool multiline;
    std::size_t limit;
};
inline constexpr std::array<BriefingSlot, 5> BRIEFING_SLOTS = {{
    {U"descriptionText", "description_text", &Briefings::description_text, true, localization::MAX_BRIEFING_CHARS},
    {U"descriptionRedTask", "red_task", &Briefings::red_task, true, localization::MAX_BRIEFING_CHARS},
    {U"descriptionBlueTask", "blue_task", &Briefings::blue_task, true, localization::MAX_BRIEFING_CHARS},
    {U"descriptionNeutralsTask", "neutrals_task", &Briefings::neutrals_task, true, localization::MAX_BRIEFING_CHARS},
    {U"sortie", "sortie", &Briefings::sortie, false, localization::MAX_TITLE_CHARS},
}};

// The candidate's members in the order written, and the Lua root of each
// (the `theatre` member is plain text).
inline constexpr std::array<std::u32string_view, 6> CANDIDATE_MEMBER_NAMES = {
    U"mission", U"options", U"warehouses", U"theatre", U"l10n/DEFAULT/dictionary", U"l10n/DEFAULT/mapResource"};
inline constexpr std::array<std::pair<std::u32string_view, std::string_view>, 5> MEMBER_ROOTS = {{
    {U"mission", "mission"},
    {U"options", "options"},
    {U"warehouses", "warehouses"},
    {U"l10n/DEFAULT/dictionary", "dictionary"},
    {U"l10n/DEFAULT/mapResource", "mapResource"},
}};
inline constexpr std::int64_t CURRENT_KEY_CANDIDATE = 7;

// ---------------------------------------------------------------------------
// Validation and building

// Checks the whole mission spec in its fixed order and returns a validated
// copy; refuses the first problem with NewMissionError.
NewMissionSpec validate_new_mission_spec(const NewMissionSpec& spec);

// The six members of a new mission built from a valid mission spec.
struct NewMissionCandidate {
    NewMissionSpec spec;  // the validated copy
    // (member name, UTF-8 bytes) in member order.
    std::vector<std::pair<Text, std::string>> members;
    // (mission key, dictionary key) in briefing order.
    std::vector<std::pair<Text, Text>> briefing_keys;
    std::int64_t max_dict_id = 5;

    std::int64_t mission_version() const { return MISSION_VERSION; }
    std::vector<Text> member_names() const;
    std::map<Text, Text> briefing_key_map() const;
    // Refuses any other name with "'{name}' is not one of the six candidate
    // members".
    const std::string& member_bytes(TextView name) const;
    Text member_text(TextView name) const;
    Text mission_text() const;

    // The `.miz` bytes: every member stored (no compression) with the
    // default attributes, in member order, no archive comment.
    std::string to_miz_bytes() const;
    // What the archive reader makes of those bytes; refuses as it does.
    std::shared_ptr<const archive::MissionArchive> to_archive() const;
};

// Validates, builds and checks that every generated member reads back as
// meant; refuses with NewMissionError and then builds nothing.
NewMissionCandidate build_new_mission(const NewMissionSpec& spec);

namespace detail {

// A value of the table writer. A sequence is a table keyed 1, 2, 3, ...
struct LuaOut;
using OutKey = std::variant<Text, std::int64_t>;
struct OutTable {
    std::vector<std::pair<OutKey, LuaOut>> entries;
    OutTable& add(OutKey key, LuaOut value);
};
struct LuaOut {
    std::variant<bool, mpz_class, double, decimal::Decimal, Text, OutTable> value;
};

// A value written at `depth`: tables over lines, four spaces per level.
Text _lua(const LuaOut& value, std::size_t depth);
// `{root} = {table}` and one line feed.
Text _document(std::string_view root, const OutTable& table);

// Parses the five Lua members (name, text) under their roots and checks that
// every briefing key resolves to its text; refuses with the "internal error"
// texts.
void _self_check(const std::vector<std::pair<Text, Text>>& lua_members,
                 const std::vector<std::pair<Text, Text>>& briefing_keys, const Briefings& briefings);

}  // namespace detail

}  // namespace quorvane::new_mission
