// The request of a placement: the number rule and the normalisation of the
// caller's arguments, in the order whose first failing rule refuses.
#include <algorithm>
#include <cmath>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace quorvane::placement {

namespace {

using decimal::Decimal;
using editor::EditorError;

using detail::u8;

// The match is exact after converting each UTF-8 item to the wide text type, so "Static" does not
// pass for "static".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& items, TextView value) {
    return std::any_of(items.begin(), items.end(), [&](std::string_view item) { return text::from_utf8(item) == value; });
}

// Covers the range below U+0020 and DEL only. U+0080 to U+009F are let through, which is why
// is_white_space still has to know U+0085.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7F; }
// A char32_t can hold half of a surrogate pair, a value that has no valid UTF-8 form.
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
// The ranges are spelled out so that the answer does not depend on the process locale.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// A bool in the variant yields nothing, so true is refused as a count or country ID instead of
// passing as 1.
std::optional<std::int64_t> integer_of(const std::variant<std::int64_t, bool>& value) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
    return std::nullopt;
}

// The first failing rule chooses the message, so reordering these checks changes what the caller
// reads. Length is counted in code points, not in UTF-8 bytes.
void check_name(const Text& name) {
    if (name.empty() || name.size() > MAX_NAME_CHARS)
        refuse<EditorError>("Group name must be a string of 1 to 120 characters");
    if (std::any_of(name.begin(), name.end(), is_control))
        refuse<EditorError>("Group name must not contain control characters");
    // all_of is true for an empty range, but the length rule has already refused the empty name.
    // Tabs and line breaks are gone by now too, so the blank test catches names made only of
    // characters such as U+0020 or U+00A0.
    if (std::all_of(name.begin(), name.end(), is_white_space) || name.starts_with(U"DictKey_"))
        refuse<EditorError>(
            "Group name must not be blank or start with DictKey_ (localized names need dictionary editing)");
    if (std::any_of(name.begin(), name.end(), is_surrogate))
        refuse<EditorError>("Group name contains invalid surrogate characters");
}

// Digits, punctuation and a leading space all fail: "Cargo" fits the form, while "Cargo2" and "
// Cargo" do not. The empty test must come first because front() needs a character.
bool static_category_form(const Text& value) {
    return !value.empty() && value.size() <= 40 && is_ascii_letter(value.front()) &&
           std::all_of(value.begin(), value.end(), [](char32_t c) { return is_ascii_letter(c) || c == U' '; });
}

}  // namespace

// The match is case-sensitive, so "baro" is refused. No return follows the last line because
// refuse does not come back.
decimal::Decimal air_altitude_limit(std::string_view alt_type) {
    if (alt_type == "RADIO") return Decimal(AIR_MAX_RADIO_ALTITUDE);
    if (alt_type == "BARO") return Decimal(AIR_MAX_BARO_ALTITUDE);
    refuse<EditorError>("alt_type must be one of BARO, RADIO");
}

namespace detail {

// Brings the accepted number forms to one exact Decimal. Only the magnitude is limited, so -5
// passes a limit of 10; where the sign matters, as for altitude and speed, _normalize tests it
// afterwards.
decimal::Decimal _decimal(const Number& value, std::string_view label, const decimal::Decimal& limit,
                          std::string_view detail) {
    Decimal number;
    if (const auto* integer = std::get_if<mpz_class>(&value)) {
        number = Decimal::from_integer(*integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        // NaN and the infinities must stop here, because the next step dereferences a parse result
        // that needs an ordinary decimal text.
        if (!std::isfinite(*real)) refuse<EditorError>(std::string(label) + " must be finite");
        // Going through the shortest text keeps the number as the caller would write it: the
        // double 0.1 becomes exactly 0.1, not its long binary expansion.
        number = *Decimal::parse(floats::shortest(*real));
    } else if (const auto* exact = std::get_if<Decimal>(&value)) {
        number = *exact;
    } else {
        refuse<EditorError>(std::string(label) + " must be a number");
    }
    // The limit itself is allowed; only a larger magnitude is refused.
    if (limit < number.abs())
        refuse<EditorError>(std::string(label) + " is outside the allowed range" + std::string(detail));
    return number;
}

// Each field is stored after its own checks, and a refusal abandons req, so a request that is
// returned has passed every rule here. The category is settled early because the count, skill,
// altitude and static_category rules depend on it.
Request _normalize(const PlacementArgs& args) {
    Request req;
    if (!one_of(catalog::SIDES, args.side)) refuse<EditorError>("Unknown coalition side " + quoted::quote_text(args.side));
    req.side = u8(args.side);
    const std::optional<std::int64_t> country = integer_of(args.country_id);
    if (!country || *country < 0 || *country > 999) refuse<EditorError>("Country ID must be an integer from 0 to 999");
    req.country_id = *country;
    // Remembered because aircraft are listed apart from the other placeable categories and follow
    // their own count, altitude and speed rules.
    const bool aircraft = one_of(AIRCRAFT_CATEGORIES, args.category);
    if (!aircraft && !one_of(PLACEABLE_CATEGORIES, args.category))
        refuse<EditorError>("Unknown or unsupported group category " + quoted::quote_text(args.category));
    req.category = u8(args.category);
    if (args.unit_type.empty() || args.unit_type.size() > 80 ||
        std::any_of(args.unit_type.begin(), args.unit_type.end(), is_control))
        refuse<EditorError>("Unit type must be a string of 1 to 80 characters with no control characters");
    req.unit_type = args.unit_type;
    req.x = _decimal(args.x, "x", Decimal(MAX_COORDINATE));
    req.y = _decimal(args.y, "y", Decimal(MAX_COORDINATE));
    const std::optional<std::int64_t> count = integer_of(args.count);
    if (aircraft) {
        if (!count || *count < 1 || *count > AIR_MAX_UNITS)
            refuse<EditorError>(
                "Aircraft unit count must be an integer from 1 to 4 (ME unit-count spinner, me_aircraft.lua:301)");
    } else if (!count || *count < 1 || *count > MAX_UNITS) {
        refuse<EditorError>("Unit count must be an integer from 1 to 16");
    }
    // The general range has already passed, so this narrows a static from that range to exactly 1.
    if (req.category == "static" && *count != 1)
        refuse<EditorError>("A static group holds exactly one object (ME places one unit per static)");
    req.count = *count;
    req.heading = _decimal(args.heading, "heading", *Decimal::parse(MAX_HEADING));
    // An absent name is allowed and stays absent in the request; only a given one is checked.
    if (args.name) check_name(*args.name);
    req.name = args.name;

    // An absent skill counts as unknown, so both uses below also enforce that a skill was given.
    const auto known_skill = [&] { return args.skill && one_of(GROUND_SKILLS, *args.skill); };
    if (aircraft) {
        // Tested before the general skill rule so that these two names get their own explanation
        // rather than the plain list.
        if (args.skill && (*args.skill == U"Player" || *args.skill == U"Client"))
            refuse<EditorError>(
                "Player and Client skills are not placed by this module; use Average, Good, High, Excellent or Random");
        if (!known_skill()) refuse<EditorError>("Skill must be one of Average, Good, High, Excellent, Random");
        if (!args.altitude) refuse<EditorError>("Aircraft placement needs an altitude in metres");
        // The type defaults to BARO and has to be known before the altitude is read, since it
        // selects the limit that applies.
        const std::string alt_type = args.alt_type ? u8(*args.alt_type) : "BARO";
        const Decimal limit = air_altitude_limit(alt_type);
        req.altitude = _decimal(*args.altitude, "altitude", limit,
                                      " for " + alt_type + " (0 to " + limit.to_plain() + " m)");
        // _decimal let negative values through. The zero test keeps a negative zero acceptable.
        if (req.altitude->is_negative() && !req.altitude->is_zero())
            refuse<EditorError>("altitude must be 0 m or more");
        req.alt_type = alt_type;
        if (!args.speed) refuse<EditorError>("Aircraft placement needs a speed in m/s");
        req.speed = _decimal(*args.speed, "speed", *Decimal::parse(AIR_MAX_SPEED));
        // Unlike altitude, zero is refused here as well.
        if (*req.speed <= Decimal(0)) refuse<EditorError>("speed must be above 0 m/s");
    } else if (args.altitude || args.alt_type || args.speed) {
        // A stray flight argument on a ground, ship or static group is refused rather than
        // silently dropped.
        refuse<EditorError>("altitude, alt_type and speed apply to aircraft groups only");
    }
    // For a static, a given skill is neither checked nor stored. Other groups leave here with a
    // known skill, which _unit_text relies on when it dereferences it.
    if (req.category != "static") {
        if (!aircraft && !known_skill())
            refuse<EditorError>("Skill must be one of Average, Good, High, Excellent, Random");
        req.skill = args.skill;
    }
    if (args.static_category) {
        if (req.category != "static") refuse<EditorError>("static_category applies to static groups only");
        if (!static_category_form(*args.static_category))
            refuse<EditorError>("static_category must be 1 to 40 letters and spaces, starting with a letter");
        req.static_category = args.static_category;
    }
    return req;
}

}  // namespace detail

}  // namespace quorvane::placement
