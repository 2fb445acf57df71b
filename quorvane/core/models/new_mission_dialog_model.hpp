// The new-mission form without a window: the table of its 37 fields, the
// labels, units and messages in Japanese and English, the notice shown while
// a mission built here is open, the parsers of the typed texts, the form
// error, and `form_values_to_spec`, which turns the form's texts into the
// builder's NewMissionSpec (quorvane/core/mission/new_mission.hpp).
//
// Only the form of each text is tested here: blank required fields,
// over-long texts, fractions or exponents in whole-number fields, malformed
// clock times and malformed ID lists. Ranges, real calendar dates, duplicate
// countries, UTF-8, control characters and decimal places are the builder's
// to refuse (in English), so no value is coerced or clamped here; a number
// keeps its written form (1.50 keeps two decimal places, 1e3 its exponent).
//
// The starting values are the form's own (start 12:00, coordinates 0, map
// zoom 100000, 20 °C, QNH 760, visibility 80000, calm wind, no clouds, no
// dust), not values the simulator would choose; the terrain and the date
// start blank, and nothing is taken from the machine (no current date).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/new_mission.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"

namespace quorvane::new_mission_dialog {

// "ja" and "en"; a language's index selects the element of every text pair.
// Any other language is refused with ValueError "language must be one of
// ('ja', 'en')".
using form_dialog::LANGUAGES;

// The notice of a mission built here, by language code: the dialog's footer,
// the route table window and the main window's notice row show it.
extern const std::map<std::string_view, std::string_view> NOTICE;
// NOTICE of the language; refuses another language as above.
std::string notice_text(std::string_view language);

// Limits of the typed texts, in characters.
inline constexpr std::size_t MAX_NUMBER_CHARS = 40;     // a number, or one item of an ID list
inline constexpr std::size_t MAX_ID_LIST_CHARS = 4096;  // a whole ID list
inline constexpr std::size_t MAX_THEATRE_CHARS = 64;

// The tabs of the form, in this order.
enum class Tab { general, positions, weather, briefings };
// "general", "positions", "weather" or "briefings".
std::string_view to_text(Tab tab);
inline constexpr std::array<Tab, 4> TABS = {Tab::general, Tab::positions, Tab::weather, Tab::briefings};

// How a field's text is read: `int_` a whole number, `clock` a time of day,
// `number` a number, `ids` a list of country IDs, `text` and `multiline`
// texts (single-line and multi-line).
enum class FieldKind { text, int_, clock, number, ids, multiline };
// "text", "int", "clock", "number", "ids" or "multiline".
std::string_view to_text(FieldKind kind);

// One row of the form: key, tab, kind, the key of its unit in UNITS (empty
// for none) and its starting value (empty where none is shown).
struct FormField {
    std::string_view key;
    Tab tab;
    FieldKind kind;
    std::string_view unit;
    std::string_view start;
};

// The 37 fields in form order.
inline constexpr std::array<FormField, 37> FORM_FIELDS = {{
    {"theatre_id", Tab::general, FieldKind::text, "", ""},
    {"year", Tab::general, FieldKind::int_, "", ""},
    {"month", Tab::general, FieldKind::int_, "", ""},
    {"day", Tab::general, FieldKind::int_, "", ""},
    {"start_seconds", Tab::general, FieldKind::clock, "clock", "12:00"},
    {"red_ids", Tab::general, FieldKind::ids, "ids", ""},
    {"blue_ids", Tab::general, FieldKind::ids, "ids", ""},
    {"neutral_ids", Tab::general, FieldKind::ids, "ids", ""},
    {"bullseye_red_x", Tab::positions, FieldKind::number, "m", "0"},
    {"bullseye_red_y", Tab::positions, FieldKind::number, "m", "0"},
    {"bullseye_blue_x", Tab::positions, FieldKind::number, "m", "0"},
    {"bullseye_blue_y", Tab::positions, FieldKind::number, "m", "0"},
    {"bullseye_neutrals_x", Tab::positions, FieldKind::number, "m", "0"},
    {"bullseye_neutrals_y", Tab::positions, FieldKind::number, "m", "0"},
    {"map_center_x", Tab::positions, FieldKind::number, "m", "0"},
    {"map_center_y", Tab::positions, FieldKind::number, "m", "0"},
    {"map_zoom", Tab::positions, FieldKind::number, "", "100000"},
    {"temperature_c", Tab::weather, FieldKind::number, "°C", "20"},
    {"qnh_mmhg", Tab::weather, FieldKind::number, "mmHg", "760"},
    {"visibility_m", Tab::weather, FieldKind::number, "m", "80000"},
    {"wind_ground_speed", Tab::weather, FieldKind::number, "m/s", "0"},
    {"wind_ground_direction", Tab::weather, FieldKind::int_, "deg", "0"},
    {"wind_2000_speed", Tab::weather, FieldKind::number, "m/s", "0"},
    {"wind_2000_direction", Tab::weather, FieldKind::int_, "deg", "0"},
    {"wind_8000_speed", Tab::weather, FieldKind::number, "m/s", "0"},
    {"wind_8000_direction", Tab::weather, FieldKind::int_, "deg", "0"},
    {"cloud_base_m", Tab::weather, FieldKind::number, "m", "300"},
    {"cloud_thickness_m", Tab::weather, FieldKind::number, "m", "200"},
    {"cloud_density", Tab::weather, FieldKind::int_, "0-10", "0"},
    {"precipitation", Tab::weather, FieldKind::int_, "0-4", "0"},
    {"ground_turbulence", Tab::weather, FieldKind::number, "", "0"},
    {"dust_density", Tab::weather, FieldKind::number, "", "0"},
    {"description_text", Tab::briefings, FieldKind::multiline, "", ""},
    {"red_task", Tab::briefings, FieldKind::multiline, "", ""},
    {"blue_task", Tab::briefings, FieldKind::multiline, "", ""},
    {"neutrals_task", Tab::briefings, FieldKind::multiline, "", ""},
    {"sortie", Tab::briefings, FieldKind::text, "", ""},
}};

// The dust switch beside the fields, off at first.
inline constexpr std::string_view ENABLE_DUST = "enable_dust";
inline constexpr bool FORM_STARTING_ENABLE_DUST = false;

// The field of a key, or nullptr for a key that is no field.
const FormField* form_field(std::string_view key);
// Key to starting value, key to kind and key to tab, over FORM_FIELDS.
extern const std::map<std::string_view, std::string_view> FORM_STARTING_VALUES;
extern const std::map<std::string_view, FieldKind> FIELD_KINDS;
extern const std::map<std::string_view, Tab> FIELD_TABS;

// Every label of the dialog (64): the 37 field labels, `enable_dust`, and
// the dialog's own texts (title, tabs, buttons, hints, map texts); some hold
// named placeholders ("{count}").
extern const form_dialog::TextTable LABELS;
// The unit texts shown beside a field, by unit key (9).
extern const form_dialog::TextTable UNITS;
// The codes of a form error with their messages (6).
extern const form_dialog::TextTable FORM_MESSAGES;

// The label of a key in a language, its placeholders filled when params are
// given; refuses another language as above and an unknown key.
std::string label_text(std::string_view key, std::string_view language, const form_dialog::TextParams& params = {});
// The unit text of a unit key (empty for the empty key).
std::string unit_text(std::string_view unit, std::string_view language);

// What is wrong with a field's text: a key of FORM_MESSAGES.
enum class FormCode { required, integer, clock, number, too_long, id_list };
// "required", "integer", "clock", "number", "too_long" or "id_list".
std::string_view to_text(FormCode code);

// A form error of one field (a key of FORM_FIELDS, or `enable_dust`); its
// own text is the field, ": " and the code.
class FormError : public form_dialog::FieldError<std::string, FormCode> {
  public:
    FormError(const std::string& field, FormCode code);

    // The user's text: the `intro.form` label, the field's label, a space and
    // the code's message, in the language.
    std::string message(std::string_view language) const;
};

// The form's texts by field key; a missing key counts as the empty text.
using FormValues = std::map<std::string, Text, std::less<>>;

// The builder's mission spec of the form: every field parsed in form order,
// so the first failing field is the one reported; the briefing texts are
// taken exactly as entered, with the empty-warehouse policy and the
// builder's schema profile. Refuses with FormError.
new_mission::NewMissionSpec form_values_to_spec(const FormValues& values, bool enable_dust);

// What a successful Create gives the window: the built candidate and the
// dialog's language at that moment ("ja" or "en").
struct NewMissionDialogResult {
    new_mission::NewMissionCandidate candidate;
    std::string language;
};

namespace detail {

// Field keys of the three ID lists to their side.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ID_SIDES = {{
    {"red_ids", "red"},
    {"blue_ids", "blue"},
    {"neutral_ids", "neutrals"},
}};

// The bounds of the date spin boxes (the year from the builder's bounds).
struct DateRange {
    std::string_view key;
    std::int64_t low;
    std::int64_t high;
};
inline constexpr std::array<DateRange, 3> DATE_RANGES = {{
    {"year", new_mission::YEAR_BOUNDS.low, new_mission::YEAR_BOUNDS.high},
    {"month", 1, 12},
    {"day", 1, 31},
}};

// The whole-text patterns of the parsers, over ASCII digits only (with
// Unicode-aware classes \d would take full-width digits too): an integer
// (optional sign, 1 to 20 digits); a number (optional sign, digits with an
// optional point and fraction, or a point and digits, then an optional
// exponent of 1 to 10 digits); a clock time (one or two hour digits, a colon,
// two minute digits, optionally a colon and two second digits, each colon
// ASCII or the full-width U+FF1A; groups `h`, `m`, `s`).
extern const regex::Regex INT_RE;
extern const regex::Regex NUMBER_RE;
extern const regex::Regex CLOCK_RE;

// The parsers, each (field key, text) → value, or FormError of that key.
// Trimming removes surrounding Unicode white space (the ideographic space
// included).
// Trimmed; blank: required; over 40 characters: too_long; not an optional
// sign and 1 to 20 ASCII digits: integer.
new_mission::Integer _parse_int(std::string_view key, TextView text);
// Trimmed; blank: required; "h:mm" or "h:mm:ss" (one or two hour digits,
// the ASCII colon or U+FF1A), hours to 23, minutes and seconds to 59, else
// clock; the seconds after midnight.
new_mission::Integer _parse_clock(std::string_view key, TextView text);
// Trimmed; blank: required; over 40 characters: too_long; not a number
// (sign, digits with an optional point, or a point and digits, an optional
// exponent of 1 to 10 digits): number. An integer text gives the integer,
// any other the exact decimal as written.
new_mission::Number _parse_number(std::string_view key, TextView text);
// Over 4096 characters (untrimmed): too_long; blank: the empty list;
// otherwise comma-separated integers (each trimmed, non-empty, at most 40
// characters), else id_list. Duplicates are kept.
std::vector<new_mission::Integer> _parse_ids(std::string_view key, TextView text);
// Trimmed; blank: required; over 64 characters: too_long; else the trimmed
// text.
Text _parse_theatre(std::string_view key, TextView text);

}  // namespace detail

}  // namespace quorvane::new_mission_dialog
