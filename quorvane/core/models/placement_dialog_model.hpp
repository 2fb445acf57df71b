// The window-free half of the group placement dialog: its bilingual text
// tables, the country and unit type choices, the parsers that turn each form
// text into a checked value, `group_arguments`, which turns the whole form
// into the arguments of the placement core (`add_group` and
// `describe_add_group`), the values of the aircraft support probe, and the
// readings of the core's English refusals, assumptions and type provenance.
//
// Degrees become radians here, because the core takes radians. Nothing here
// touches the toolkit or an Editor: the dialog calls these functions, and the
// window adds the expected text and the catalogs when it runs the core.
//
// A reading of a refusal is the Japanese (or English) sentence of its key,
// one space, "原文: " and the English original cut to 400 characters on one
// line: the core's text is never hidden. A message that no pattern knows
// reads as the general sentence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::placement_dialog {

using form_dialog::LANGUAGES;
using form_dialog::TextParams;

inline constexpr std::array<std::string_view, 3> SIDE_CODES = {"blue", "red", "neutrals"};
inline constexpr std::array<std::string_view, 3> CATEGORY_CODES = {"vehicle", "ship", "static"};
inline constexpr std::array<std::string_view, 2> AIRCRAFT_CODES = {"plane", "helicopter"};
inline constexpr std::array<std::string_view, 5> ALL_CATEGORY_CODES = {"vehicle", "ship", "static", "plane",
                                                                       "helicopter"};
// The altitude and speed of a support probe, and the starting texts of the
// altitude and speed fields.
inline constexpr std::string_view AIR_PROBE_ALTITUDE = "1000";
inline constexpr std::string_view AIR_PROBE_SPEED = "150";
// The most types one aircraft category probe tries.
inline constexpr std::size_t AIR_PROBE_LIMIT = 24;
inline constexpr std::size_t MAX_UNIT_TYPE_CHARS = 80;
inline constexpr std::int64_t MAX_HEADING_DEGREES = 360;
// The most decimal places of a number field, trailing zeros not counted.
inline constexpr std::size_t MAX_DECIMALS = 6;
// The longest number text, after trimming.
inline constexpr std::size_t MAX_NUMBER_CHARS = 40;
// A core message is cut to this length, on one line, before it is read.
inline constexpr std::size_t MAX_DETAIL_CHARS = 1200;
// How much of the English original a reading shows.
inline constexpr std::size_t ORIGINAL_CHARS = 400;

// ---------------------------------------------------------------------------
// Texts

// Message key to (Japanese, English): the form labels, the window texts and
// the texts of the readings (88 keys).
extern const form_dialog::TextTable TEXT;
// Rule code to (Japanese, English).
extern const form_dialog::TextTable FORM_MESSAGES;
// Refusal key to (Japanese, English), with the general "refusal.unknown".
extern const form_dialog::TextTable REFUSAL_TEXT;
// Form key to the TEXT key of its label: each of the 15 form keys names the
// entry of the same name.
extern const std::map<std::string_view, std::string_view> FIELD_LABEL_KEYS;

// The key's text in the language; the fields in braces are filled only when
// at least one parameter is given. Refuses a language other than "ja" and
// "en" with ValueError "language must be one of ('ja', 'en')".
std::string text(std::string_view message_id, std::string_view language, const TextParams& params = {});

// ---------------------------------------------------------------------------
// Form errors

// One form field that cannot be converted: the form key and the rule that
// failed. Its own message ("field: code") is for diagnostics only.
class FormError : public form_dialog::FieldError<std::string> {
  public:
    FormError(const std::string& field, const std::string& code);
    // The text shown: "form.intro", the field's label (the side label for an
    // unknown field), one space and the rule's text.
    std::string message(std::string_view language) const;
};

// ---------------------------------------------------------------------------
// Choices

struct CountryChoice {
    std::int64_t country_id = 0;
    Text name;           // empty when unnamed
    std::string source;  // "mission" or "install"

    // "2: USA", or the ID and "名称なし" for an empty name.
    std::string label(std::string_view language) const;
    bool operator==(const CountryChoice&) const = default;
};

// The mission's countries with an ID (the first of each ID), then the
// catalog's countries not yet listed, sorted by ID; the mission's name wins.
std::vector<CountryChoice> country_choices(const catalog::MissionTypes& types, const catalog::InstallCatalog* catalog);

// The distinct type names the mission shows in the category, by code points.
std::vector<Text> observed_type_names(const catalog::MissionTypes& types, std::string_view category);
// The observed names, joined for a vehicle, ship or static category by the
// harvest's names of that category; distinct, by code points. An aircraft
// category offers only the mission's own types.
std::vector<Text> offered_type_names(const catalog::MissionTypes& types, std::string_view category,
                                     const catalog::TypeCatalog* type_catalog);
// Whether the open mission shows the trimmed type in the category; false for
// a blank type. A harvested type is not observed in this sense.
bool type_is_observed(const catalog::MissionTypes& types, std::string_view category, TextView unit_type);

// ---------------------------------------------------------------------------
// Form values and their conversion

// The form as texts (UTF-8) by form key ("side", "country", "category",
// "unit_type", "count", "x", "y", "heading", "name", "skill",
// "static_category", "altitude", "alt_type", "speed"; side and category hold
// codes), and the unverified box. A missing key reads as the empty text.
struct FormValues {
    std::map<std::string, std::string, std::less<>> texts;
    bool unverified = false;

    std::string get(std::string_view key, std::string_view missing = {}) const;
    void set(std::string_view key, std::string_view value) { texts[std::string(key)] = std::string(value); }
    bool operator==(const FormValues&) const = default;
};

// The converted form: the arguments of one placement.
struct GroupArguments {
    std::string side;
    std::int64_t country_id = 0;
    std::string category;
    Text unit_type;
    decimal::Decimal x;
    decimal::Decimal y;
    std::int64_t count = 1;
    decimal::Decimal heading;  // radians, 9 decimal places
    std::optional<Text> name;  // absent: the core names the group
    std::string skill;
    bool allow_unverified_type = false;
    std::optional<Text> static_category;
    std::optional<decimal::Decimal> altitude;  // aircraft only
    std::optional<std::string> alt_type;       // aircraft only
    std::optional<decimal::Decimal> speed;     // aircraft only

    // The arguments of `add_group` and `describe_add_group`: the twelve
    // common ones, and altitude, alt_type and speed for a plane or a
    // helicopter only (left unset otherwise). The catalogs and the label stay
    // unset; the window adds the catalogs.
    placement::PlacementArgs core_kwargs() const;
    bool operator==(const GroupArguments&) const = default;
};

// Each parser refuses with a FormError naming its field and rule.
std::int64_t parse_country(std::string_view raw);
decimal::Decimal parse_heading(std::string_view raw);
std::int64_t parse_count(std::string_view raw, std::string_view category);
decimal::Decimal parse_coordinate(std::string_view field, std::string_view raw);
decimal::Decimal parse_altitude(std::string_view raw, std::string_view alt_type);
std::string parse_alt_type(std::string_view raw);
decimal::Decimal parse_speed(std::string_view raw);
std::optional<Text> parse_name(std::string_view raw);
Text parse_unit_type(std::string_view raw);
std::optional<Text> parse_static_category(std::string_view raw);

// A copy of the form for one aircraft at the origin of the given category and
// type: count "1", x, y and heading "0", no name, no static category, the box
// unticked, altitude "1000", "BARO", speed "150", skill "Average"; side and
// country as typed. Only ever previewed, never submitted.
FormValues air_probe_values(const FormValues& values, std::string_view category, std::string_view unit_type);

// Converts the whole form in a fixed order, so that the first failing field
// is the one reported; refuses with a FormError.
GroupArguments group_arguments(const FormValues& values, const catalog::MissionTypes& types);

namespace detail {

// The answer of a support or preview check that raised an error instead of
// answering: the error's type name, ": " and its message cut to 300
// characters.
struct CheckFailure {
    std::string detail;
    bool operator==(const CheckFailure&) const = default;
};

// Whether the category is "plane" or "helicopter".
bool is_aircraft(std::string_view category);

// Pi as an exact decimal, 40 significant digits.
extern const decimal::Decimal PI;

// A number field: required; the decimal pattern within 40 characters
// ("decimal"); at most 6 decimal places once trailing zeros are dropped
// ("decimals"); the exact decimal of the trimmed text.
decimal::Decimal _plain_decimal(std::string_view field, std::string_view raw);

// The refusal patterns, in the order they are tried on each candidate.
extern const std::vector<form_dialog::RefusalPattern> REFUSALS;
// The refusal keys that do not depend on the unit type: the aircraft support
// probe stops at the first of them.
extern const std::set<std::string, std::less<>> COUNTRY_LEVEL_KEYS;

// An assumption pattern (searched anywhere; a leading ^ tests the beginning)
// and the TEXT key of its reading.
struct AssumptionPattern {
    regex::Regex pattern;
    std::string key;
};
// The assumption patterns, in table order; only the western callsign has a
// named group (`names`).
extern const std::vector<AssumptionPattern> ASSUMPTIONS;
// A whole assumption that names a defaulted value (`label`, `default`).
extern const regex::Regex DEFAULT_ASSUMPTION;
// A provenance source kind to the TEXT key of its reading; a kind that is
// not here reads as "provenance.install".
extern const std::map<std::string_view, std::string_view> PROVENANCE;

}  // namespace detail

// ---------------------------------------------------------------------------
// Readings of the core's texts

// The key of an English refusal (one line, cut to 1200 characters, read whole
// and then by each tail after ": "); "refusal.unknown" when no pattern knows
// it.
std::string refusal_key(std::string_view detail);
// The sentence of the refusal's key.
std::string refusal_sentence(std::string_view detail, std::string_view language);
// The sentence, one space, "原文: " and the English message cut to 400
// characters.
std::string explain_group_refusal(std::string_view detail, std::string_view language);
// One line per English assumption, in their order; an assumption no pattern
// knows is shown after "原文: ".
std::vector<std::string> explain_assumptions(const std::vector<std::string>& assumptions, std::string_view language);
// "型の出所: " and the text of the provenance's source kind (the install text
// for a missing provenance).
std::string provenance_text(const std::optional<catalog::Provenance>& provenance, std::string_view language);

// The short name of an error's type ("EditorError", "runtime_error") for the
// messages of unexpected failures.
std::string error_type_name(const std::exception& error);

}  // namespace quorvane::placement_dialog
