// The placement form: texts, choices, the parsers of each field and the
// conversion of the whole form.
#include "quorvane/core/models/placement_dialog_model.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/form_digits_internal.hpp"

namespace quorvane::placement_dialog {

namespace {

using decimal::Decimal;

Text t(std::string_view utf8) { return text::from_utf8(utf8); }
using text::u8;

// The comparison is exact, with no trimming or case folding, so "Plane" is not "plane".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& codes, std::string_view value) {
    return std::find(codes.begin(), codes.end(), value) != codes.end();
}

// Tests only the code points below 0x20, which include tab and line breaks, and 0x7F; U+0080 to
// U+009F pass.
bool has_control(TextView value) {
    return std::any_of(value.begin(), value.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; });
}

// Takes "5", "5.", ".5" and "-1.25", but neither a lone sign or point nor an exponent such as 1e3.
// The digit class is spelled out so that full-width digits do not match. The pattern is built on
// the first call and then shared.
const regex::Regex& decimal_pattern() {
    static const regex::Regex PATTERN(R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+))");
    return PATTERN;
}

const regex::Regex& count_pattern() {
    static const regex::Regex PATTERN("[0-9]{1,3}");
    return PATTERN;
}

// Takes a bare ID as well as the whole text that `CountryChoice::label` shows ("2: USA"), with an
// ASCII or a full-width colon, so a chosen entry and a typed number go through the same parser.
const regex::Regex& country_pattern() {
    static const regex::Regex PATTERN(R"(\s*([0-9]{1,3})(?:\s*[:：].*)?)");
    return PATTERN;
}

const regex::Regex& static_category_pattern() {
    static const regex::Regex PATTERN("[A-Za-z][A-Za-z ]{0,39}");
    return PATTERN;
}

}  // namespace

namespace detail {

bool is_aircraft(std::string_view category) { return one_of(AIRCRAFT_CODES, category); }

const Decimal PI = *Decimal::parse("3.141592653589793238462643383279502884197");

Decimal _plain_decimal(std::string_view field, std::string_view raw) {
    // `trimmed` is only a view into `typed`, so the converted text must stay alive until the
    // function returns.
    const Text typed = t(raw);
    const TextView trimmed = unicode::strip(typed);
    if (trimmed.empty()) throw FormError(std::string(field), "required");
    // The length is counted in code points after trimming and tested first, so the pattern never
    // runs on an over-long text.
    if (trimmed.size() > MAX_NUMBER_CHARS || !decimal_pattern().full_match(trimmed))
        throw FormError(std::string(field), "decimal");
    const std::size_t point = trimmed.find(U'.');
    if (point != TextView::npos) {
        // Only the zeros at the end of the fraction are dropped, and only for this count:
        // 1.2300000 counts as 2 places and passes, while 0.1234567 counts as 7 and is refused. The
        // value itself is parsed below from the full trimmed text.
        TextView fraction = trimmed.substr(point + 1);
        while (!fraction.empty() && fraction.back() == U'0') fraction.remove_suffix(1);
        if (fraction.size() > MAX_DECIMALS) throw FormError(std::string(field), "decimals");
    }
    const std::optional<Decimal> value = Decimal::parse(trimmed);
    if (!value) throw FormError(std::string(field), "decimal");
    return *value;
}

}  // namespace detail

using detail::_plain_decimal;
using detail::is_aircraft;

// ---------------------------------------------------------------------------
// Texts

const std::map<std::string_view, std::string_view> FIELD_LABEL_KEYS = {
    {"side", "side"},
    {"country", "country"},
    {"category", "category"},
    {"unit_type", "unit_type"},
    {"count", "count"},
    {"x", "x"},
    {"y", "y"},
    {"heading", "heading"},
    {"name", "name"},
    {"skill", "skill"},
    {"unverified", "unverified"},
    {"static_category", "static_category"},
    {"altitude", "altitude"},
    {"alt_type", "alt_type"},
    {"speed", "speed"},
};

std::string text(std::string_view message_id, std::string_view language, const TextParams& params) {
    return form_dialog::lookup_text(TEXT, message_id, language, params);
}

FormError::FormError(const std::string& field, const std::string& code) : FieldError(field, code, field, code) {}

std::string FormError::message(std::string_view language) const {
    const auto label = FIELD_LABEL_KEYS.find(field());
    const std::string label_text =
        text(label == FIELD_LABEL_KEYS.end() ? std::string_view("side") : label->second, language);
    // Nothing is put between the intro and the label, so the "form.intro" text has to bring its
    // own separator; the space before the rule's text is added here.
    return text("form.intro", language) + label_text + " " + form_dialog::lookup_text(FORM_MESSAGES, code(), language);
}

// ---------------------------------------------------------------------------
// Choices

std::string CountryChoice::label(std::string_view language) const {
    const std::string shown = name.empty() ? text("country.unnamed", language) : u8(name);
    return std::to_string(country_id) + ": " + shown;
}

std::vector<CountryChoice> country_choices(const catalog::MissionTypes& types, const catalog::InstallCatalog* catalog) {
    std::vector<CountryChoice> choices;
    // Both loops share this set, so an ID taken from the mission blocks the same ID in the
    // catalog.
    std::set<std::int64_t> listed;
    for (const catalog::MissionCountry& country : types.countries) {
        // The test for a missing ID must come first, because the second half dereferences the ID.
        // The insertion both asks whether the ID is new and marks it as listed.
        if (!country.country_id || !listed.insert(*country.country_id).second) continue;
        // A missing name becomes the empty text, which `label` shows as unnamed.
        choices.push_back(CountryChoice{*country.country_id, country.name.value_or(Text()), "mission"});
    }
    if (catalog != nullptr)
        for (const catalog::CountryRecord& record : catalog->countries)
            if (listed.insert(record.world_id).second)
                choices.push_back(CountryChoice{record.world_id, record.name, "install"});
    std::stable_sort(choices.begin(), choices.end(),
                     [](const CountryChoice& a, const CountryChoice& b) { return a.country_id < b.country_id; });
    return choices;
}

std::vector<Text> observed_type_names(const catalog::MissionTypes& types, std::string_view category) {
    std::set<Text> names;
    for (const catalog::MissionUnitType& type : types.types)
        if (type.category == category) names.insert(type.type_name);
    return {names.begin(), names.end()};
}

std::vector<Text> offered_type_names(const catalog::MissionTypes& types, std::string_view category,
                                     const catalog::TypeCatalog* type_catalog) {
    std::set<Text> names;
    for (const catalog::MissionUnitType& type : types.types)
        if (type.category == category) names.insert(type.type_name);
    // Aircraft categories are left out because `group_arguments` refuses an aircraft type the
    // mission does not show; a harvested name offered here could never be submitted.
    if (type_catalog != nullptr && one_of(CATEGORY_CODES, category))
        for (const catalog::HarvestedUnitType& type : type_catalog->types)
            if (type.category == category) names.insert(type.type_name);
    return {names.begin(), names.end()};
}

bool type_is_observed(const catalog::MissionTypes& types, std::string_view category, TextView unit_type) {
    const TextView trimmed = unicode::strip(unit_type);
    if (trimmed.empty()) return false;
    return types.unit_type(trimmed, category) != nullptr;
}

// ---------------------------------------------------------------------------
// Form values

std::string FormValues::get(std::string_view key, std::string_view missing) const {
    const auto found = texts.find(key);
    // The fallback stands in for an absent key only. A key that is present with an empty text
    // returns that empty text.
    return found == texts.end() ? std::string(missing) : found->second;
}

placement::PlacementArgs GroupArguments::core_kwargs() const {
    placement::PlacementArgs args;
    args.side = t(side);
    args.country_id = country_id;
    args.category = t(category);
    args.unit_type = unit_type;
    args.x = x;
    args.y = y;
    args.count = count;
    args.heading = heading;
    args.name = name;
    args.skill = t(skill);
    args.allow_unverified_type = allow_unverified_type;
    args.static_category = static_category;
    // The category decides, not the presence of the values: an altitude or speed left in the
    // arguments of a vehicle, ship or static is not passed on.
    if (is_aircraft(category)) {
        if (altitude) args.altitude = placement::Number(*altitude);
        if (alt_type) args.alt_type = t(*alt_type);
        if (speed) args.speed = placement::Number(*speed);
    }
    return args;
}

// ---------------------------------------------------------------------------
// Parsers

std::int64_t parse_country(std::string_view raw) {
    const Text typed = t(raw);
    if (!country_pattern().full_match(typed)) throw FormError("country", "country");
    // The first run of digits; the pattern allows three, the bound keeps any
    // longer run in range.
    const auto first = std::find_if(typed.begin(), typed.end(), [](char32_t ch) { return ch >= U'0' && ch <= U'9'; });
    // The pattern has already ensured that a digit follows any leading white space, so this run is
    // the ID; digits later in the label are ignored, and "12: Group 3" gives 12.
    const auto last = std::find_if(first, typed.end(), [](char32_t ch) { return ch < U'0' || ch > U'9'; });
    const std::optional<std::int64_t> value =
        form_digits::detail::digits_value(TextView(typed).substr(first - typed.begin(), last - first), 999);
    if (!value) throw FormError("country", "country");
    return *value;
}

Decimal parse_heading(std::string_view raw) {
    const Decimal degrees = _plain_decimal("heading", raw);
    // Both ends are accepted, and 360 is not wrapped to 0: it becomes 6.283185307 radians.
    if (degrees < Decimal(0) || degrees > Decimal(MAX_HEADING_DEGREES)) throw FormError("heading", "heading");
    // Multiplying before dividing keeps the product exact: the degrees have at most 9 significant
    // digits (3 whole, 6 decimal) and PI has 40, so 50 digits are enough. Rounding to 9 places
    // comes last.
    const Decimal product = (degrees * detail::PI).round_significant(50);
    return Decimal::divide(product, Decimal(180), 50).quantize(-9);
}

std::int64_t parse_count(std::string_view raw, std::string_view category) {
    const Text typed = t(raw);
    const TextView trimmed = unicode::strip(typed);
    if (category == "static") {
        // A static is always a single object, so a blank count means 1 and any text other than "1"
        // is refused, "01" included.
        if (trimmed.empty() || trimmed == U"1") return 1;
        throw FormError("count", "count_static");
    }
    const bool aircraft = is_aircraft(category);
    const char* code = aircraft ? "count_air" : "count";
    // A blank text fails the pattern too, so it is reported with the count rule of the category
    // and not as "required".
    if (!count_pattern().full_match(trimmed)) throw FormError("count", code);
    const std::int64_t most = aircraft ? placement::AIR_MAX_UNITS : placement::MAX_UNITS;
    const std::optional<std::int64_t> value = form_digits::detail::digits_value(trimmed, most);
    // "0" and "000" match the pattern, so the lower bound has to be tested here.
    if (!value || *value < 1) throw FormError("count", code);
    return *value;
}

Decimal parse_coordinate(std::string_view field, std::string_view raw) {
    const Decimal value = _plain_decimal(field, raw);
    // The absolute value makes the limit hold on both sides of zero; the limit itself is accepted.
    if (value.abs() > Decimal(placement::MAX_COORDINATE)) throw FormError(std::string(field), "coordinate");
    return value;
}

std::string parse_alt_type(std::string_view raw) {
    // The text is a code and is compared as it stands, without trimming.
    if (!one_of(placement::AIR_ALT_TYPES, raw)) throw FormError("alt_type", "alt_type");
    return std::string(raw);
}

Decimal parse_altitude(std::string_view raw, std::string_view alt_type) {
    // The number is parsed before the ceiling is looked up, so a malformed altitude is reported
    // ahead of an unknown altitude type.
    const Decimal value = _plain_decimal("altitude", raw);
    Decimal ceiling;
    try {
        ceiling = placement::air_altitude_limit(alt_type);
    } catch (const editor::EditorError&) {
        // Turns the core's refusal into a form error, so that callers have one error type to
        // handle. `group_arguments` passes a type that `parse_alt_type` has already accepted.
        throw FormError("alt_type", "alt_type");
    }
    if (value < Decimal(0) || value > ceiling) throw FormError("altitude", "altitude_range");
    return value;
}

Decimal parse_speed(std::string_view raw) {
    static const Decimal MOST = *Decimal::parse(placement::AIR_MAX_SPEED);
    const Decimal value = _plain_decimal("speed", raw);
    // Zero is refused here, unlike for the altitude, while the maximum itself is accepted.
    if (value <= Decimal(0) || value > MOST) throw FormError("speed", "speed_range");
    return value;
}

std::optional<Text> parse_name(std::string_view raw) {
    Text typed = t(raw);
    // A name of white space only counts as no name. Any other name is kept exactly as typed:
    // surrounding spaces stay and count towards the length.
    if (unicode::is_blank(typed)) return std::nullopt;
    if (typed.size() > placement::MAX_NAME_CHARS) throw FormError("name", "name_length");
    if (has_control(typed)) throw FormError("name", "name_control");
    if (typed.starts_with(U"DictKey_")) throw FormError("name", "name_dictkey");
    return typed;
}

Text parse_unit_type(std::string_view raw) {
    const Text typed = t(raw);
    // Unlike a name, the type is trimmed before the checks, and the trimmed text is what is
    // returned. It is copied because the view would not outlive `typed`.
    const Text trimmed(unicode::strip(typed));
    if (trimmed.empty()) throw FormError("unit_type", "required");
    if (trimmed.size() > MAX_UNIT_TYPE_CHARS) throw FormError("unit_type", "type_length");
    if (has_control(trimmed)) throw FormError("unit_type", "type_control");
    return trimmed;
}

std::optional<Text> parse_static_category(std::string_view raw) {
    const Text typed = t(raw);
    const Text trimmed(unicode::strip(typed));
    // Blank is not an error here; `group_arguments` decides whether a category is required.
    if (trimmed.empty()) return std::nullopt;
    if (!static_category_pattern().full_match(trimmed)) throw FormError("static_category", "static_syntax");
    return trimmed;
}

// ---------------------------------------------------------------------------
// The whole form

FormValues air_probe_values(const FormValues& values, std::string_view category, std::string_view unit_type) {
    // Everything but side and country is overwritten below, so a half-typed number or name
    // elsewhere in the form cannot make the probe fail.
    FormValues probe = values;
    probe.set("category", category);
    probe.set("unit_type", unit_type);
    probe.set("count", "1");
    probe.set("x", "0");
    probe.set("y", "0");
    probe.set("heading", "0");
    probe.set("name", "");
    probe.set("static_category", "");
    probe.unverified = false;
    probe.set("altitude", AIR_PROBE_ALTITUDE);
    probe.set("alt_type", "BARO");
    probe.set("speed", AIR_PROBE_SPEED);
    probe.set("skill", placement::DEFAULT_SKILL);
    return probe;
}

GroupArguments group_arguments(const FormValues& values, const catalog::MissionTypes& types) {
    GroupArguments args;
    args.side = values.get("side");
    if (!one_of(SIDE_CODES, args.side)) throw FormError("side", "choice");
    args.category = values.get("category");
    if (!one_of(ALL_CATEGORY_CODES, args.category)) throw FormError("category", "choice");
    args.country_id = parse_country(values.get("country"));
    args.unit_type = parse_unit_type(values.get("unit_type"));
    // The category has to be known by now, because it selects the limit and the error code. The
    // fallback "1" applies only when the form has no count key.
    args.count = parse_count(values.get("count", "1"), args.category);
    args.x = parse_coordinate("x", values.get("x"));
    args.y = parse_coordinate("y", values.get("y"));
    args.heading = parse_heading(values.get("heading"));
    args.name = parse_name(values.get("name"));
    if (args.category == "static") {
        // The form's skill text is not read for a static, so a leftover or invalid one does no
        // harm.
        args.skill = placement::DEFAULT_SKILL;
    } else {
        args.skill = values.get("skill");
        if (!one_of(placement::GROUND_SKILLS, args.skill)) throw FormError("skill", "skill");
    }
    if (is_aircraft(args.category)) {
        args.alt_type = parse_alt_type(values.get("alt_type"));
        // The altitude type is parsed first because the ceiling depends on it.
        args.altitude = parse_altitude(values.get("altitude"), *args.alt_type);
        args.speed = parse_speed(values.get("speed"));
        // This test comes after the other aircraft fields, so their errors are reported first. The
        // branch ends before the unverified box is read: ticking it does not admit an unobserved
        // aircraft type.
        if (!type_is_observed(types, args.category, args.unit_type))
            throw FormError("unit_type", "aircraft_unobserved");
        return args;
    }
    // With an observed type the box and the static category text are ignored, so
    // `allow_unverified_type` stays false even when the box is ticked.
    if (type_is_observed(types, args.category, args.unit_type)) return args;
    if (!values.unverified) throw FormError("unit_type", "unverified_required");
    if (args.category == "static") {
        // Only an unobserved static gets this far, and there a blank category is an error.
        args.static_category = parse_static_category(values.get("static_category"));
        if (!args.static_category) throw FormError("static_category", "static_required");
    }
    // Set at this point only, so true means that the mission does not show the type and the user
    // ticked the box.
    args.allow_unverified_type = true;
    return args;
}

}  // namespace quorvane::placement_dialog
