// The readings of the placement core's English texts: a refusal's key and
// sentence, one line per assumption, and a type's provenance.
//
// The pattern tables bind the dialog to the core's wording: each pattern
// tests the beginning (or a fixed phrase) of one family of the core's
// messages. A text that no pattern knows is still shown, as the general
// sentence (a refusal) or after "原文: " (an assumption).
#include <memory>
#include <set>
#include <utility>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif
#include <cstdlib>
#include <typeinfo>

#include "quorvane/core/base/regex.hpp"
#include "quorvane/core/models/placement_dialog_model.hpp"

namespace quorvane::placement_dialog {

namespace detail {

namespace {

// Compiles the (pattern, key) rows of a table once.
template <class Row, std::size_t N>
std::vector<Row> compiled(const std::pair<const char*, const char*> (&rows)[N]) {
    // The array reference lets the compiler deduce N from the initializer, so a table can gain or
    // lose rows without a separate count to keep in step.
    std::vector<Row> patterns;
    patterns.reserve(N);
    // Each Row is brace-initialized from the compiled pattern first and the key second, so a row
    // type used here has to accept its members in that order.
    for (const auto& [pattern, key] : rows) patterns.push_back({regex::Regex(pattern), key});
    return patterns;
}

}  // namespace

// Built once during static initialization and then only read. refusal_sentence looks the resulting
// key up in REFUSAL_TEXT, so a new row here needs an entry with the same key there.
const std::vector<form_dialog::RefusalPattern> REFUSALS = [] {
    const std::pair<const char*, const char*> rows[] = {
        {R"~(^Stale plan)~", "refusal.stale"},
        {R"~(^Aircraft placement needs an altitude|^altitude (must|is outside)|^alt_type must|^Aircraft placement needs a speed|^speed (must|is outside))~",
         "refusal.air_value"},
        {R"~(^altitude, alt_type and speed apply)~", "refusal.air_on_ground"},
        {R"~(^allow_unverified_type does not apply)~", "refusal.air_unverified"},
        {R"~(^Aircraft type is not observed)~", "refusal.aircraft_unobserved"},
        {R"~(^Aircraft type is observed only in harvested)~", "refusal.aircraft_harvest_only"},
        {R"~(^The observed .* units carry data)~", "refusal.air_copy_data"},
        {R"~(^Western aircraft callsigns need)~", "refusal.air_callnames"},
        {R"~(^Player and Client skills)~", "refusal.air_skill"},
        {R"~(cannot be read exactly|renumbered when ME loads)~", "refusal.air_identity"},
        {R"~(is observed as)~", "refusal.category_mismatch"},
        {R"~(^Unit type is not observed)~", "refusal.unobserved"},
        {R"~(^Static type is not observed)~", "refusal.static_unobserved"},
        {R"~(^A static type observed in this mission)~", "refusal.static_category_observed"},
        {R"~(^Carrier ship types)~", "refusal.carrier"},
        {R"~(^Country \d+ is already used)~", "refusal.country_used"},
        {R"~(^Country \d+ is not listed for coalition)~", "refusal.country_not_listed"},
        {R"~(^Country \d+ is not in the mission and its name is not in the install catalog)~",
         "refusal.country_unknown"},
        {R"~(^The catalog name of this country is already used)~", "refusal.catalog_name_used"},
        {R"~(^The group name or a derived unit name is already used)~", "refusal.name_used"},
        {R"~(^A name is already referenced by a script or dictionary entry)~", "refusal.name_referenced"},
        {R"~(^The mission has no coalitions table)~", "refusal.no_coalitions"},
        {R"~(^The mission has no coalition table)~", "refusal.no_coalition"},
        {R"~(^Coalition .* is not present)~", "refusal.no_side"},
        {R"~(^The (coalition country entry|country array))~", "refusal.country_shape"},
        {R"~(^No free group or unit IDs)~", "refusal.no_ids"},
        {R"~(outside the allowed range|must be finite|must be a number)~", "refusal.range"},
        {R"~(^Group name)~", "refusal.name"},
        {R"~(^(Aircraft )?[Uu]nit count|^Aircraft count|^A static group holds)~", "refusal.count"},
        {R"~(^Skill must be)~", "refusal.skill"},
        {R"~(^Unit type must be|^Unit type must not)~", "refusal.type"},
        {R"~(^Unknown or unsupported group category)~", "refusal.category"},
        {R"~(static_category)~", "refusal.static_category"},
        // No refusal of the placement reads this way today: the type name
        // check of the catalog reads as the general sentence.
        {R"~(^Unit type .* is not valid|type name)~", "refusal.type_syntax"},
    };
    // The row array is local to this initializer and is gone afterwards; the compiled vector is
    // what stays.
    return compiled<form_dialog::RefusalPattern>(rows);
}();

// These keys repeat, letter for letter, keys that REFUSALS can yield, so renaming a key there
// means renaming it here too. The transparent comparator std::less<> lets a string_view be looked
// up without first building a std::string.
const std::set<std::string, std::less<>> COUNTRY_LEVEL_KEYS = {
    "refusal.stale",
    "refusal.air_value",
    "refusal.air_callnames",
    "refusal.country_used",
    "refusal.country_not_listed",
    "refusal.country_unknown",
    "refusal.country_shape",
    "refusal.no_coalitions",
    "refusal.no_coalition",
    "refusal.no_side",
    "refusal.no_ids",
    "refusal.catalog_name_used",
    "refusal.name_used",
    "refusal.name_referenced",
};

// explain_assumptions tries these rows from top to bottom and stops at the first hit, so a
// narrower pattern has to stand above a wider one that would also match. Each pattern starts with
// ^, which keeps search and match_start in agreement there. A named group such as names becomes a
// text parameter of the same name.
const std::vector<AssumptionPattern> ASSUMPTIONS = [] {
    const std::pair<const char*, const char*> rows[] = {
        {R"~(^unit type not observed)~", "assume.unverified"},
        {R"~(^unobserved type: aircraft or helicopter)~", "assume.aircraft_check"},
        {R"~(^static category supplied)~", "assume.static"},
        {R"~(^carrier status unknown)~", "assume.carrier"},
        {R"~(^air start)~", "assume.air_start"},
        {R"~(^unit psi)~", "assume.air_psi"},
        {R"~(^unit speed, altitude)~", "assume.air_follow"},
        {R"~(^payload pylons)~", "assume.air_payload"},
        {R"~(^AddPropAircraft)~", "assume.air_addprop"},
        {R"~(^hardpoint_racks)~", "assume.air_fields"},
        {R"~(^datalinks and DTC)~", "assume.air_datalink"},
        {R"~(^route actions: only)~", "assume.air_route"},
        {R"~(^callsign and onboard)~", "assume.air_identity"},
        {R"~(^speed: ME limits)~", "assume.air_speed"},
        {R"~(^BARO altitude)~", "assume.air_baro"},
        {R"~(^RADIO altitude)~", "assume.air_radio"},
        {R"~(^copy source: the observed group carries DTC)~", "assume.source_dtc"},
        {R"~(^copy source: the observed unit carries datalinks)~", "assume.source_datalink"},
        {R"~(^copy source: the observed unit starts on a parking)~", "assume.source_parking"},
        {R"~(^copy source: the observed group does not start in the air)~", "assume.source_start"},
        {R"~(^copy source: the observed group starts at an airfield)~", "assume.source_airfield"},
        {R"~(^copy source: the observed first route point has actions)~", "assume.source_actions"},
        {R"~(^western callsign: the callname is one of those ME already gave this type in this country \((?P<names>[^)]*)\))~",
         "assume.western_callsign"},
    };
    return compiled<AssumptionPattern>(rows);
}();

// Both groups are greedy, so a text holding " defaulted to " twice is split at the last one. For
// "fuel defaulted to 100 (no observed value for this type)" the label is "fuel" and the default is
// "100".
const regex::Regex DEFAULT_ASSUMPTION(
    R"~((?P<label>.+) defaulted to (?P<default>.+) \(no observed value for this type\)$)~");

// Three source kinds share the install wording on purpose of display: the key on the right selects
// the text, and several kinds may lead to one. Both sides are views of string literals, so they
// stay valid for the whole run.
const std::map<std::string_view, std::string_view> PROVENANCE = {
    {"mission_observed", "provenance.mission_observed"},
    {"user_unverified", "provenance.user_unverified"},
    {"harvest", "provenance.harvest"},
    {"coalition_default", "provenance.install"},
    {"map_icon_class", "provenance.install"},
    {"country_statements", "provenance.install"},
};

}  // namespace detail

namespace {

// Each regex group name is kept as the parameter name, so renaming a group in a pattern also
// changes the placeholder its text has to use.
TextParams params_of(const std::map<std::string, Text>& groups) {
    TextParams params;
    for (const auto& [name, value] : groups) params.emplace(name, text::to_utf8(value));
    return params;
}

}  // namespace

// Classification sees only the bounded text, so a phrase that lies beyond the limit cannot select
// a key. A detail that fits no row yields "refusal.unknown" rather than an empty result.
std::string refusal_key(std::string_view detail) {
    const std::string bounded = form_dialog::_bounded(detail, MAX_DETAIL_CHARS);
    // The parameter detail hides the namespace of the same name in ordinary use, but a name before
    // :: is looked up only among namespaces and types, so detail::REFUSALS still resolves.
    return form_dialog::classify_refusal(bounded, detail::REFUSALS).value_or("refusal.unknown");
}

std::string refusal_sentence(std::string_view detail, std::string_view language) {
    form_dialog::language_index(language);
    return form_dialog::lookup_text(REFUSAL_TEXT, refusal_key(detail), language);
}

// The result is the translated sentence, a space, the "original" label and the core's own text. No
// separator is added after the label, so the label's text has to carry its own.
std::string explain_group_refusal(std::string_view detail, std::string_view language) {
    const std::string sentence = refusal_sentence(detail, language);
    // The text is bounded twice: first to the length that classification uses, then to
    // ORIGINAL_CHARS for the quoted part.
    const std::string bounded = form_dialog::_bounded(detail, MAX_DETAIL_CHARS);
    return sentence + " " + text("original", language) + form_dialog::_bounded(bounded, ORIGINAL_CHARS);
}

// Each pass of the loop adds exactly one line, so the result has the length and order of the input
// and line i explains assumption i.
std::vector<std::string> explain_assumptions(const std::vector<std::string>& assumptions, std::string_view language) {
    // Stands before the loop so that an empty list also goes through this call; the loop alone
    // would then never touch the language.
    form_dialog::language_index(language);
    std::vector<std::string> lines;
    lines.reserve(assumptions.size());
    for (const std::string& assumption : assumptions) {
        const Text subject = text::from_utf8(assumption);
        // The default wording is tested before the table, since its label is free text that could
        // begin like a table row: "unit psi defaulted to 0 (no observed value for this type)"
        // reads as a default, not as "assume.air_psi". full_match decides, and match_start then
        // supplies the groups.
        if (detail::DEFAULT_ASSUMPTION.full_match(subject)) {
            if (const auto groups = detail::DEFAULT_ASSUMPTION.match_start(subject)) {
                lines.push_back(text("assume.default", language, params_of(*groups)));
                continue;
            }
        }
        // Points into the constant ASSUMPTIONS vector, so it stays valid after the search loop;
        // null means that no row matched.
        const detail::AssumptionPattern* found = nullptr;
        for (const detail::AssumptionPattern& row : detail::ASSUMPTIONS)
            if (row.pattern.search(subject)) {
                found = &row;
                break;
            }
        if (found == nullptr) {
            lines.push_back(text("original", language) + form_dialog::_bounded(assumption, ORIGINAL_CHARS));
            continue;
        }
        // search only told that the row fits; this second match fetches its groups. A row written
        // without ^ could be found further into the text and yield nothing here, and its line
        // would then be made without parameters.
        const auto groups = found->pattern.match_start(subject);
        if (groups && !groups->empty())
            lines.push_back(text(found->key, language, params_of(*groups)));
        else
            lines.push_back(text(found->key, language));
    }
    return lines;
}

// The source name is translated first and then inserted into the surrounding "provenance" sentence
// as {source}, both in the same language.
std::string provenance_text(const std::optional<catalog::Provenance>& provenance, std::string_view language) {
    // This start value covers two cases: no provenance at all, and a source kind that the table
    // does not list.
    std::string_view key = "provenance.install";
    if (provenance)
        if (const auto found = detail::PROVENANCE.find(catalog::to_text(provenance->source_kind));
            found != detail::PROVENANCE.end())
            key = found->second;
    return text("provenance", language, {{"source", text(key, language)}});
}

// typeid on a reference to a polymorphic class gives the dynamic type, so a derived exception
// caught as std::exception reports its own name. "class std::runtime_error" becomes
// "std::runtime_error" and then "runtime_error".
std::string error_type_name(const std::exception& error) {
    std::string name = typeid(error).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. On failure
    // it returns null with a nonzero status, and the raw name is kept.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                     std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    // Some compilers put the class keyword into the name; 6 and 7 are the lengths of the two
    // prefixes with their space.
    if (name.starts_with("class ")) name.erase(0, 6);
    if (name.starts_with("struct ")) name.erase(0, 7);
    // Cuts after the last "::"; a name without a namespace is left whole.
    const std::size_t colon = name.rfind("::");
    if (colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

}  // namespace quorvane::placement_dialog
