// Fuzz target of the typed-value readers of the forms: the text a user types
// into a field becomes a value or a refusal.
//
// The first byte picks the form (modulo the number of forms, in the order of
// FORMS below), the second the reader of that form and its setting (a range,
// a kind, a category); the rest is the typed text, or several texts split at
// line feeds for a reader of several fields (a missing one is empty).
//
// Every input either gives a value or is refused with a ValueError (the
// forms' own errors and the editor's refusals derive from it); any other
// exception, undefined behaviour or a sanitizer finding is a crash. A value
// is finite, lies in the reader's range, and read again from the text the
// form shows for it gives the same value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/edits/spatial_internal.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/models/ai_task_dialog_model.hpp"
#include "quorvane/core/models/detail_forms_model.hpp"
#include "quorvane/core/models/flow_dialog_model.hpp"
#include "quorvane/core/models/new_mission_dialog_model.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"
#include "quorvane/core/models/trigger_rules_dialog_model.hpp"
#include "quorvane/core/models/weather_panel_model.hpp"
#include "quorvane/core/models/zone_form_model.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
using decimal::Decimal;

namespace {

// The typed texts of a reader of several fields.
std::vector<std::string> fields_of(std::string_view rest, std::size_t count) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // At most count - 1 line feeds split the text; later ones stay inside the last field. With a
    // count of 3, "a\nb\nc\nd" gives "a", "b" and "c\nd".
    while (out.size() + 1 < count) {
        const std::size_t end = rest.find('\n', start);
        if (end == std::string_view::npos) break;
        out.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    // What is left after the last split is a field too, so empty input still gives one empty text.
    // A final line feed leaves start equal to the size, which substr accepts and turns into an
    // empty field.
    out.emplace_back(start <= rest.size() ? rest.substr(start) : std::string_view());
    // Pads the missing fields with empty strings, so callers may index up to count - 1 without a
    // check: "a\nb" with a count of 3 becomes "a", "b", "".
    out.resize(count);
    return out;
}

// A decimal read back from the form's plain text is the same number.
template <class Read>
void same_decimal(const Decimal& value, Read read) {
    // The caller's reader must apply the same settings that gave the value; otherwise the
    // comparison would mix two different readers.
    const Decimal again = read(value.to_plain());
    check(again == value, "a decimal shown again reads back another value");
}

// The bounds passed in this file reach at most 10000000 in magnitude, so the cast keeps them exact
// even where long has 32 bits. A larger bound would need another conversion there.
Decimal whole(std::int64_t n) { return Decimal(static_cast<long>(n)); }

// ---------------------------------------------------------------------------
// The forms

void weather(std::uint8_t pick, std::string_view typed) {
    weather::WeatherField field;
    field.path = {lua::LuaKey(U"weather"), lua::LuaKey(U"clouds"), lua::LuaKey(U"base")};
    field.label = "Cloud base";
    field.editable = true;
    switch (pick % 4) {
        case 0: field.kind = weather::FieldKind::integer; break;
        case 1: field.kind = weather::FieldKind::number; break;
        case 2:
            field.kind = weather::FieldKind::choice;
            field.choices = {"0", "1", "2"};
            break;
        default: field.kind = weather::FieldKind::number; break;
    }
    // Bit 2 is independent of the two low bits that pick the kind, so each kind runs both with and
    // without a range. A pick of 5, for example, is a number held to -1000..5000.
    if (pick & 4) {
        field.minimum = whole(-1000);
        field.maximum = whole(5000);
    }
    // A refusal leaves this function as an exception, so the checks below see only text that was
    // accepted.
    const std::string sent = weather_panel::check_text(field, typed);
    // A choice sends one of its options rather than a number to be measured, so it skips to the
    // last check.
    if (field.kind != weather::FieldKind::choice) {
        // A number sent is a finite decimal (no NaN, no infinity) in range.
        const std::optional<Decimal> value = Decimal::parse(std::string_view(sent));
        // Must come before the range check, which dereferences the value.
        check(value.has_value(), "a weather number sent is no finite decimal");
        // The two bounds are set together above, so testing the minimum is enough before reading
        // both.
        if (field.minimum) check(*value >= *field.minimum && *value <= *field.maximum, "a weather value out of range");
    }
    // What is sent is what the check gives for it again.
    check(weather_panel::check_text(field, sent) == sent, "a weather value checked again changes");
}

void trigger_rules(std::uint8_t pick, std::string_view typed) {
    trigger_rules_dialog::RuleRow row;
    row.key = U"value";
    row.label = "value";
    row.editable = true;
    switch (pick % 5) {
        case 0: row.kind = trigger_rules::K_INT; break;
        case 1:
            row.kind = trigger_rules::K_DECIMAL;
            // Since 5 and 7 share no factor, the picks that land in this case cover all of 0 to 6
            // places: 1 gives 1, 6 gives 6, 11 gives 4.
            row.places = pick % 7;
            break;
        case 2: row.kind = trigger_rules::K_FLAG; break;
        case 3:
            row.kind = trigger_rules::K_ENUM;
            row.choices = {{"一", Text(U"one")}, {"二", Text(U"two")}};
            break;
        default: row.kind = trigger_rules::K_UNIT; row.choices = {{"Unit 1", std::int64_t{1}}}; break;
    }
    // Bit 3 adds the bounds whatever the kind. A pick of 10 is an integer row (10 % 5 is 0)
    // limited to 0..100, while a pick of 5 is one without bounds.
    if (pick & 8) {
        row.low = 0;
        row.high = 100;
    }
    // The result is a variant, and the alternative it holds depends on the row's kind and on the
    // text. The tests below therefore ask which one came back rather than assume it.
    const trigger_rules::RuleValue value = trigger_rules_dialog::parse_value(row, std::string(typed));
    if (const auto* d = std::get_if<double>(&value)) check(std::isfinite(*d), "a rule value is not finite");
    if (const auto* n = std::get_if<mpz_class>(&value)) {
        if (row.kind == trigger_rules::K_INT) {
            // A flag's bound is its digit count; an integer row has its range.
            if (row.low) check(*n >= *row.low && *n <= *row.high, "a rule integer outside its range");
            // The digits are written from the big integer itself, so values beyond 64 bits are
            // read back without loss.
            const trigger_rules::RuleValue again = trigger_rules_dialog::parse_value(row, n->get_str());
            // Had the second reading given another alternative, std::get would throw
            // bad_variant_access. That is not a ValueError, so it ends the run as a crash instead
            // of passing for a refusal.
            check(std::get<mpz_class>(again) == *n, "a rule integer shown again reads back another value");
        }
    }
    if (const auto* d = std::get_if<Decimal>(&value)) {
        same_decimal(*d, [&](const std::string& shown) {
            return std::get<Decimal>(trigger_rules_dialog::parse_value(row, shown));
        });
    }
}

void ai_task(std::uint8_t pick, std::string_view typed) {
    static constexpr std::pair<std::int64_t, std::int64_t> RANGES[] = {
        {0, 100}, {1, 1000000}, {0, 2147483647}, {-1000, 1000}};
    // The structured binding copies the pair, and the same two limits serve both readings below.
    const auto [low, high] = RANGES[pick % 4];
    const std::optional<std::int64_t> value = ai_task_dialog::parse_whole_number(typed, low, high);
    // This reader reports a refusal as an empty optional, so there is nothing left to check.
    if (!value) return;
    check(*value >= low && *value <= high, "an AI task number outside its range");
    // Compares optional with optional, so a second reading that comes back empty fails the check
    // as well.
    check(ai_task_dialog::parse_whole_number(std::to_string(*value), low, high) == value,
          "an AI task number shown again reads back another value");
}

void radio(std::uint8_t pick, std::string_view typed) {
    const radio_presets::FrequencyInput input = text::from_utf8(typed);
    // Bit 0 chooses between the two entry points, but both results are read back through
    // parse_frequency. It therefore has to understand the plain text of whatever check_frequency
    // lets through.
    const Decimal value = (pick & 1) ? radio_presets::parse_frequency(input) : radio_presets::check_frequency(input);
    same_decimal(value, [](const std::string& shown) {
        return radio_presets::parse_frequency(radio_presets::FrequencyInput(text::from_utf8(shown)));
    });
}

fields::FieldSpec route_spec(std::uint8_t pick) {
    fields::FieldSpec spec;
    spec.label = "Point 3: x";
    // Two of the four cases share the widest range, so half of the picks use it.
    switch (pick % 4) {
        case 0:
        case 1:
            spec.minimum = whole(-10000000);
            spec.maximum = whole(10000000);
            break;
        case 2:
            spec.minimum = whole(0);
            spec.maximum = whole(30000);
            break;
        default:
            // Parsed from text so that the bound is exactly one tenth; a double could only hold a
            // value near it. The literal is well formed, which is why the optional is dereferenced
            // directly.
            spec.minimum = *Decimal::parse(std::string_view("0.1"));
            spec.maximum = whole(1000);
            break;
    }
    return spec;
}

void route_table(std::uint8_t pick, std::string_view typed) {
    const fields::FieldSpec spec = route_spec(pick);
    // No InputRule is passed here, so this runs the reader under its default rule; detail_forms
    // calls the same reader with a rule of its own.
    const Decimal value = fields::_parse_value(spec, typed);
    // Both ends belong to the range, so a value equal to a bound is accepted.
    check(value >= spec.minimum && value <= spec.maximum, "a route value outside its range");
    same_decimal(value, [&](const std::string& shown) { return fields::_parse_value(spec, std::string_view(shown)); });
}

void detail_forms(std::uint8_t pick, std::string_view typed) {
    // Bit 0 separates the start time from the plain numbers; bits 1 and 2 matter only for the
    // numbers.
    if (pick & 1) {
        const std::optional<std::int64_t> seconds = detail_forms::parse_start_time(typed);
        if (!seconds) return;
        // A day has 24 * 3600 = 86400 seconds, so the last value allowed is 86399, which is
        // 23:59:59.
        check(*seconds >= 0 && *seconds < 86400, "a start time outside the day");
        // start_time_text takes the seconds as decimal text, hence to_string. Its output goes
        // through the parser again and must give the same optional, so an empty result fails too.
        check(detail_forms::parse_start_time(detail_forms::start_time_text(std::to_string(*seconds))) == seconds,
              "a start time shown again reads back another value");
        return;
    }
    fields::FieldSpec spec;
    spec.label = "QNH";
    spec.kind = (pick & 2) ? fields::NumberKind::integer : fields::NumberKind::number;
    spec.minimum = whole(-100000);
    spec.maximum = whole(100000);
    fields::InputRule rule;
    // The exponent limit and the value range are separate: 1e5 lies inside the range although its
    // exponent is above 3, and 1e9 keeps to an exponent of 9 but lies outside the range. Using
    // both settings exercises the two limits apart from each other.
    rule.max_written_exponent = (pick & 4) ? 9 : 3;
    const Decimal value = fields::_parse_value(spec, text::from_utf8(typed), rule);
    check(value >= spec.minimum && value <= spec.maximum, "a detail value outside its range");
    // Uses the same spec and rule as the first reading, so the kind and the exponent limit hold
    // for the shown text as well.
    same_decimal(value, [&](const std::string& shown) {
        return fields::_parse_value(spec, text::from_utf8(shown), rule);
    });
}

void new_mission(std::uint8_t pick, std::string_view typed) {
    namespace d = new_mission_dialog::detail;
    // The variable has the name of the namespace, which is allowed: a name before :: is looked up
    // without regard to variables, so text:: below still means the namespace.
    const Text text = text::from_utf8(typed);
    switch (pick % 5) {
        case 0: {
            const new_mission::Integer value = d::_parse_int("year", text);
            // get_str yields only digits and perhaps a minus sign, so from_ascii is enough for the
            // way back.
            check(d::_parse_int("year", text::from_ascii(value.get_str())) == value,
                  "an integer shown again reads back another value");
            break;
        }
        case 1: {
            const new_mission::Integer value = d::_parse_clock("start_seconds", text);
            // Must precede get_si: once the value is known to be below 86400, the conversion to
            // long cannot truncate it.
            check(value >= 0 && value < 86400, "a clock outside the day");
            const long s = value.get_si();
            char shown[32];
            // Minutes and seconds are padded to two digits and hours are not: 3725 becomes
            // 1:02:05. The longest text, such as 23:59:59, takes 9 bytes with its terminator and
            // fits the buffer easily.
            std::snprintf(shown, sizeof shown, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
            check(d::_parse_clock("start_seconds", text::from_ascii(shown)) == value,
                  "a clock shown again reads back another value");
            break;
        }
        case 2: {
            // The number may come back as a double, a Decimal or a big integer, so each check
            // first asks which one it has.
            const new_mission::Number value = d::_parse_number("map_zoom", text);
            if (const auto* n = std::get_if<double>(&value)) check(std::isfinite(*n), "a number is not finite");
            if (const auto* n = std::get_if<Decimal>(&value)) {
                same_decimal(*n, [&](const std::string& shown) {
                    const new_mission::Number again = d::_parse_number("map_zoom", text::from_ascii(shown));
                    // A Decimal whose plain text has no point, such as 1000, may be read back as
                    // an integer. It is turned into a Decimal so that the two numbers are
                    // compared, not the types that hold them.
                    if (const auto* i = std::get_if<mpz_class>(&again)) return *Decimal::parse(i->get_str());
                    return std::get<Decimal>(again);
                });
            }
            break;
        }
        case 3: {
            const std::vector<new_mission::Integer> ids = d::_parse_ids("red_ids", text);
            std::string shown;
            // The separator is left out while the text is still empty, so 3 and 5 give "3,5" with
            // no leading comma. An empty list gives an empty text, which must then read back as an
            // empty list.
            for (const new_mission::Integer& id : ids) shown += (shown.empty() ? "" : ",") + id.get_str();
            // Comparing the vectors covers the order and the number of the IDs, so a dropped
            // duplicate or a reordering would show.
            check(d::_parse_ids("red_ids", text::from_ascii(shown)) == ids, "an ID list shown again differs");
            break;
        }
        // The result is discarded: this case only demands that the reader return or refuse without
        // another exception or a sanitizer finding.
        default: (void)d::_parse_theatre("theatre_id", text); break;
    }
}

void unit_dialogs(std::uint8_t pick, std::string_view typed) {
    if (pick & 1) {
        const std::optional<Text> name = placement_dialog::parse_name(typed);
        // The name is encoded as UTF-8 again because the parser takes typed bytes, and the result
        // must equal the whole optional, not just be present.
        if (name) check(placement_dialog::parse_name(text::to_utf8(*name)) == name, "a name shown again differs");
        return;
    }
    const std::int64_t count = flow_dialog::unit_add_count(typed);
    // The count is a plain integer that may lie outside the limits, and only one within
    // 1..MAX_ADDED_UNITS is read again.
    if (count >= 1 && count <= crud::MAX_ADDED_UNITS)
        check(flow_dialog::unit_add_count(std::to_string(count)) == count, "a count shown again differs");
}

void group_dialogs(std::uint8_t pick, std::string_view typed) {
    static constexpr std::int64_t LIMITS[] = {100000, 10000000, 30000, 360};
    const std::int64_t limit = LIMITS[pick % 4];
    const spatial::Number input(typed);
    const Decimal value = spatial::detail::_input(input, "Offset X", limit);
    // The limit is symmetric and inclusive: with 360, both -360 and 360 pass.
    check(value.abs() <= whole(limit), "a group dialog value beyond its limit");
    same_decimal(value, [&](const std::string& shown) {
        return spatial::detail::_input(spatial::Number(std::string_view(shown)), "Offset X", limit);
    });
}

void zone(std::uint8_t pick, std::string_view rest) {
    switch (pick % 3) {
        case 0: {
            // Nine fields are the name and the eight coordinates of a quad. A circle uses the
            // first four and ignores the others, so one input layout serves both shapes.
            const std::vector<std::string> f = fields_of(rest, 9);
            std::map<std::string, std::string> values;
            // Bit 3 picks the shape within this case: a pick of 0 is a quad, a pick of 9 a circle.
            const bool circle = pick & 8;
            values["name"] = f[0];
            if (circle) {
                values["x"] = f[1];
                values["y"] = f[2];
                values["radius"] = f[3];
            } else {
                static constexpr const char* KEYS[] = {"v1x", "v1y", "v2x", "v2y", "v3x", "v3y", "v4x", "v4y"};
                for (std::size_t i = 0; i < 8; ++i) values[KEYS[i]] = f[i + 1];
            }
            const zone_form::ZoneAddArguments args =
                zone_form::add_zone_arguments(circle ? "circle" : "quad", values);
            // The conditional binds more loosely than &&, so a circle must have a radius and no
            // vertices, and a quad exactly four vertices.
            check(circle ? args.radius.has_value() && args.vertices.empty() : args.vertices.size() == 4,
                  "a zone's arguments do not fit its shape");
            if (args.x) {
                same_decimal(*args.x, [&](const std::string& shown) {
                    // The reader takes the whole form at once, so x is shown again inside a copy
                    // of the map while the other fields keep the text that was already accepted.
                    std::map<std::string, std::string> again = values;
                    again["x"] = shown;
                    return *zone_form::add_zone_arguments("circle", again).x;
                });
            }
            break;
        }
        case 1: (void)zone_form::rename_arguments(rest); break;
        default: {
            const std::vector<std::string> f = fields_of(rest, 3);
            const zone_form::VertexArguments args = zone_form::vertex_arguments(f[0], f[1], f[2]);
            check(args.index >= 1 && args.index <= 4, "a vertex number outside 1 to 4");
            // All three fields are needed to call the reader, so the coordinates go back as plain
            // text too, but only the index is compared.
            check(zone_form::vertex_arguments(std::to_string(args.index), args.x.to_plain(), args.y.to_plain()).index ==
                      args.index,
                  "a vertex number shown again differs");
            break;
        }
    }
}

void placement(std::uint8_t pick, std::string_view rest) {
    namespace p = placement_dialog;
    static constexpr const char* CATEGORIES[] = {"vehicle", "plane", "helicopter", "ship", "static"};
    switch (pick % 10) {
        case 0: {
            const std::int64_t country = p::parse_country(rest);
            check(country >= 0 && country <= 999, "a country outside three digits");
            check(p::parse_country(std::to_string(country)) == country, "a country shown again differs");
            break;
        }
        case 1: {
            const Decimal heading = p::parse_heading(rest);
            check(heading >= whole(0) && heading <= whole(7), "a heading outside a whole turn");
            break;
        }
        case 2: {
            // The last digit of the pick has already chosen this case, so the tens choose the
            // category: 2 gives "vehicle", 32 gives "ship".
            const char* category = CATEGORIES[(pick / 10) % 5];
            const std::int64_t count = p::parse_count(rest, category);
            check(count >= 1, "a count below one");
            // The category goes into the second reading too, since the reader takes it along with
            // the text.
            check(p::parse_count(std::to_string(count), category) == count, "a count shown again differs");
            break;
        }
        case 3: {
            const Decimal x = p::parse_coordinate("x", rest);
            same_decimal(x, [](const std::string& shown) { return p::parse_coordinate("x", shown); });
            break;
        }
        case 4: {
            // Bit 4 varies among the picks that end in 4: 4 and 14 give "BARO", 24 gives "RADIO".
            const std::string alt_type = (pick & 16) ? "RADIO" : "BARO";
            const Decimal alt = p::parse_altitude(rest, alt_type);
            same_decimal(alt, [&](const std::string& shown) { return p::parse_altitude(shown, alt_type); });
            break;
        }
        case 5: (void)p::parse_alt_type(rest); break;
        case 6: {
            const Decimal speed = p::parse_speed(rest);
            same_decimal(speed, [](const std::string& shown) { return p::parse_speed(shown); });
            break;
        }
        case 7: (void)p::parse_name(rest); break;
        case 8: (void)p::parse_unit_type(rest); break;
        default: (void)p::parse_static_category(rest); break;
    }
}

using Form = void (*)(std::uint8_t pick, std::string_view rest);

// The order fixes what the first byte picks: the kept crash inputs rely on
// the zone form at 9 and the placement form at 10.
constexpr Form FORMS[] = {weather,      trigger_rules, ai_task,       radio, route_table, detail_forms,
                          new_mission, unit_dialogs,  group_dialogs, zone,  placement};

}  // namespace

// Called by the fuzzing engine once per input; extern "C" keeps the name unmangled so that the
// engine can link to it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both selector bytes are required. An input of exactly two bytes still runs, with an empty
    // typed text.
    if (size < 2) return 0;
    // A view into the engine's buffer, valid only during this call. It has no terminator and may
    // hold NUL bytes, so readers must go by its length.
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    // There are 11 forms, so the first bytes 9 and 20 both reach the zone form. Adding a form
    // changes the divisor, and with it the form that bytes from 11 upwards select.
    const Form form = FORMS[data[0] % (sizeof FORMS / sizeof FORMS[0])];
    try {
        // A failed check aborts instead of throwing, so the handler below cannot swallow a broken
        // invariant.
        form(data[1], rest);
    } catch (const ValueError&) {
        // A refusal with the form's own error.
    }
    // Zero tells libFuzzer that the input was processed normally. Refused inputs return it too, so
    // they may stay in the corpus when they reach new code.
    return 0;
}
