/*
 * Gives new aircraft of one country their onboard numbers and callsigns, based on what the
 * mission's existing planes and helicopters already use. A request is checked, its country is
 * found in the document, and the country's name then decides between eastern callsigns, which are
 * plain numbers, and western ones, made of callname, flight and element. Each identity given out
 * joins the taken sets before the next unit is worked out. The document is only read, and data
 * that cannot be read exactly is refused through EditorError; code after a refusal relies on that
 * call not returning.
 */
#include "quorvane/core/editor/aircraft_ids.hpp"
#include "quorvane/core/editor/aircraft_ids_internal.hpp"

#include <algorithm>
#include <map>

#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::aircraft_ids {

namespace {

std::string q(TextView name) { return quoted::quote_text(name); }

Text decimal_text(const mpz_class& value) { return text::from_ascii(value.get_str(10)); }

// Exact on every platform (a long may hold only 32 bits).
mpz_class big(std::int64_t value) { return mpz_class(std::to_string(value), 10); }

using editor::_table;

// A key that is missing and one written as nil count as the same.
bool absent(const lua::Node* node) { return node == nullptr || node->is_nil(); }

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 32 : c; }

// An optional exponent at `p`: the marker (either case), an optional sign and
// at least one decimal digit. False when a marker has no digits after it.
bool skip_exponent(TextView body, std::size_t& p, char32_t marker) {
    // Without a marker this succeeds and leaves p where it was, so the caller's own test for the
    // end of the text decides. The marker must be given in lower case.
    if (p >= body.size() || ascii_lower(body[p]) != marker) return true;
    ++p;
    if (p < body.size() && (body[p] == U'+' || body[p] == U'-')) ++p;
    const std::size_t digits = p;
    while (p < body.size() && is_ascii_digit(body[p])) ++p;
    return p != digits;
}

// `lower` must already be lower-case ASCII, since only `text` is folded.
bool equals_folded_ascii(TextView text, std::u32string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower[i]) return false;
    }
    return true;
}

// The onboard text of a number: at least three digits.
Text onboard_text(const mpz_class& number) {
    // 7 becomes "007", while 1234 stays as it is.
    std::string digits = number.get_str(10);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return text::from_ascii(digits);
}

// The parts are joined with nothing between them, so different pairs can give one text: flight 1
// with element 11 and flight 11 with element 1 both end in "111". Names are therefore compared as
// whole texts and not by their numbers.
Text name_of(TextView callname, const mpz_class& flight, const mpz_class& element) {
    Text out(callname);
    out += decimal_text(flight);
    out += decimal_text(element);
    return out;
}

// Calls `visit` with each plane then helicopter unit table of a country,
// groups and units in source order; values that are not tables are passed
// over.
template <class Visit>
void for_each_aircraft_unit(const lua::LuaTable& country, Visit&& visit) {
    // All planes come before all helicopters, and _aircraft_units keeps this order.
    for (std::u32string_view category : {std::u32string_view(U"plane"), std::u32string_view(U"helicopter")}) {
        const lua::LuaTable* groups = _table(_table(&country, category), U"group");
        if (groups == nullptr) continue;
        for (const lua::TableEntry& group : *groups) {
            const lua::LuaTable* units = _table(group.value, U"units");
            if (units == nullptr) continue;
            for (const lua::TableEntry& unit : *units) {
                if (const auto* u = unit.value->as<lua::LuaTable>()) visit(*u);
            }
        }
    }
}

// True when the node is a string whose text may hide a number that ME would
// read as a callsign and renumber.
bool renumbered_callsign(const lua::Node* node) {
    // A missing callsign and a plain number count too. A callsign table, the western form, gives
    // false.
    if (absent(node) || node->is_number()) return true;
    if (const auto* s = node->as<lua::LuaString>()) return is_numeric_looking(s->value);
    return false;
}

}  // namespace

// The name must match an entry of the list exactly, upper and lower case included.
bool is_eastern(TextView country_name) {
    return std::find(EASTERN_COUNTRIES.begin(), EASTERN_COUNTRIES.end(), country_name) != EASTERN_COUNTRIES.end();
}

// Reads the whole text as an optional sign and then a word for infinity or NaN, a hexadecimal
// number or a decimal one, with white space around it ignored. "0x1.8p3", "-12." and ".5e2" pass;
// "1e", "0x" and "12a" do not.
bool is_numeric_looking(TextView t) {
    TextView body = unicode::strip(t);
    if (!body.empty() && (body.front() == U'+' || body.front() == U'-')) body.remove_prefix(1);
    if (body.empty()) return false;
    if (equals_folded_ascii(body, U"inf") || equals_folded_ascii(body, U"infinity") ||
        equals_folded_ascii(body, U"nan"))
        return true;
    std::size_t p = 0;
    const std::size_t m = body.size();
    if (m >= 2 && body[0] == U'0' && (body[1] == U'x' || body[1] == U'X')) {
        p = 2;
        const std::size_t first = p;
        while (p < m && is_hex_digit(body[p])) ++p;
        // At least one hexadecimal digit must stand before the point, so "0x.8" is not taken as a
        // number.
        if (p == first) return false;
        if (p < m && body[p] == U'.') {
            ++p;
            while (p < m && is_hex_digit(body[p])) ++p;
        }
        return skip_exponent(body, p, U'p') && p == m;
    }
    const std::size_t int_start = p;
    while (p < m && is_ascii_digit(body[p])) ++p;
    std::size_t digits = p - int_start;
    if (p < m && body[p] == U'.') {
        ++p;
        const std::size_t frac = p;
        while (p < m && is_ascii_digit(body[p])) ++p;
        // Digits on both sides of the point are counted together, so "5." and ".5" pass and a lone
        // "." fails.
        digits += p - frac;
    }
    return digits != 0 && skip_exponent(body, p, U'e') && p == m;
}

// ---------------------------------------------------------------------------
// Records

Text WesternCallsign::lua_text() const {
    // The numbers are written bare under the keys 1 to 3, the same keys western_table reads back.
    // The name goes through lua_quote because it is free text.
    Text out = U"{ [1] = ";
    out += decimal_text(callname);
    out += U", [2] = ";
    out += decimal_text(group);
    out += U", [3] = ";
    out += decimal_text(element);
    out += U", [\"name\"] = ";
    out += lua::lua_quote(name);
    out += U" }";
    return out;
}

std::vector<std::pair<std::string, Text>> AircraftIdentity::lua_fields() const {
    Text callsign_text;
    if (const auto* number = std::get_if<mpz_class>(&callsign)) {
        callsign_text = decimal_text(*number);
    } else {
        callsign_text = std::get<WesternCallsign>(callsign).lua_text();
    }
    // The onboard number is written as a quoted string, which keeps its leading zeros: "007" would
    // turn into 7 as a number.
    return {{"callsign", std::move(callsign_text)}, {"onboard_num", lua::lua_quote(onboard_num)}};
}

// ---------------------------------------------------------------------------
// Country state

std::vector<const lua::LuaTable*> _aircraft_units(const lua::LuaTable& country) {
    // The pointers lead into the document's own tables, so the document must outlive the list.
    std::vector<const lua::LuaTable*> out;
    for_each_aircraft_unit(country, [&](const lua::LuaTable& unit) { out.push_back(&unit); });
    return out;
}

// There are three outcomes: a number, no value for a callsign that does not count as one, and a
// refusal for one that looks like a number but cannot be taken exactly.
std::optional<mpz_class> _callsign_number(const lua::Node* node) {
    if (node == nullptr) return std::nullopt;
    if (const auto* n = node->as<lua::LuaNumber>()) {
        if (auto i = n->as_int()) return i;
        refuse<EditorError>("Fractional aircraft callsigns cannot be read exactly");
    }
    if (const auto* s = node->as<lua::LuaString>()) {
        const TextView v = s->value;
        // Up to nine plain digits are read, so "012" gives 12. Ten digits, "1.5" or " 12" with its
        // space fail this test and are refused below as numeric-looking text, while "abc" and an
        // empty text give no value.
        if (!v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), is_ascii_digit)) {
            return mpz_class(text::to_utf8(v), 10);
        }
        if (is_numeric_looking(v)) refuse<EditorError>("Aircraft callsign text cannot be read exactly");
        return std::nullopt;
    }
    return std::nullopt;  // nil, table or boolean: does not count
}

// Onboard numbers are kept as texts, so "7" and "007" are two entries. Callsigns are read only for
// an eastern country, because reading them can refuse; with `eastern` false this collects onboard
// texts alone.
AirState _air_state(const lua::LuaTable& country, bool eastern) {
    AirState state;
    for_each_aircraft_unit(country, [&](const lua::LuaTable& unit) {
        if (const lua::Node* onboard = unit.value(U"onboard_num")) {
            if (const auto* s = onboard->as<lua::LuaString>()) state.onboard_texts.emplace(s->value);
        }
        if (eastern) {
            if (auto number = _callsign_number(unit.value(U"callsign"))) {
                state.callsign_numbers.push_back(std::move(*number));
            }
        }
    });
    return state;
}

void _check_eastern_callsigns(const lua::LuaTable& country) {
    // Runs the same reading as _air_state for its refusals alone and drops the numbers.
    for_each_aircraft_unit(country, [](const lua::LuaTable& unit) { (void)_callsign_number(unit.value(U"callsign")); });
}

// Finds a number not yet in use: one past the first value from the base on that has a gap after
// it, or else one past the largest. With base, base + 1 and base + 4 in use, the gap after base +
// 1 gives base + 2. Repeated values differ by 0 and so show no gap.
mpz_class _eastern_callsign(std::span<const mpz_class> numbers) {
    if (numbers.empty()) return mpz_class(EASTERN_CALLSIGN_BASE);
    // A single number is simply followed by the next one, even when it lies below the base.
    if (numbers.size() == 1) return numbers[0] + 1;
    std::vector<mpz_class> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] < EASTERN_CALLSIGN_BASE) continue;
        // The last number is compared with itself, which gives a difference of 0, so the loop ends
        // without a gap there.
        const mpz_class& next = i + 1 < sorted.size() ? sorted[i + 1] : sorted[i];
        if (next - sorted[i] > 1) return sorted[i] + 1;
    }
    return sorted.back() + 1;
}

// Counts on from the previous unit's number and skips texts that are taken: after "012", with
// "013" taken, the result is "014". The first unit, and one whose previous text is not all digits,
// starts from FIRST_ONBOARD. The caller must add the result to `taken` itself.
Text _onboard_value(std::int64_t index, const std::optional<Text>& previous, const std::set<Text>& taken) {
    mpz_class number = FIRST_ONBOARD;
    if (index > 1 && previous && !previous->empty() &&
        std::all_of(previous->begin(), previous->end(), is_ascii_digit)) {
        number = mpz_class(text::to_utf8(*previous), 10) + 1;
    }
    Text candidate = onboard_text(number);
    while (taken.contains(candidate)) {
        ++number;
        candidate = onboard_text(number);
    }
    return candidate;
}

// ---------------------------------------------------------------------------
// Finding the country

void _check_request(const CountryRef& country, std::string_view category, std::int64_t count) {
    // These checks need nothing from the mission, so a bad request is refused before the document
    // is looked at.
    if (std::find(SIDES.begin(), SIDES.end(), country.side) == SIDES.end()) {
        refuse<EditorError>("Coalition side must be blue, red or neutrals; got " + quoted::quote_text(country.side));
    }
    if (std::find(AIRCRAFT_CATEGORIES.begin(), AIRCRAFT_CATEGORIES.end(), category) == AIRCRAFT_CATEGORIES.end()) {
        refuse<EditorError>("Aircraft category must be plane or helicopter");
    }
    if (count < 1) refuse<EditorError>("Aircraft count must be a whole number of at least 1");
}

// First gathers the countries of every side, then judges the request against them. An unreadable
// entry is refused even under a side that was not asked for, since it could hide the wanted id. A
// null table in the result means a country that is not in the mission yet.
FoundCountry _find_country(const lua::LuaDocument& document, const CountryRef& ref) {
    auto allocation_refused = [](const std::string& label) {
        refuse<EditorError>(label + " cannot be read exactly; allocation is refused");
    };
    const std::string& wanted_side = ref.side;
    const mpz_class wanted_id = big(ref.country_id);
    // A given name, even an empty one, must agree with the mission; only a
    // new country needs a name that says something.
    const bool named = ref.name.has_value();

    struct Seen {
        const lua::LuaTable* table;
        mpz_class id;
    };
    std::vector<Seen> requested_side;  // every country of the requested side
    std::vector<const lua::LuaTable*> matches;
    bool elsewhere = false;

    const lua::Node* coalition_node = document.root().value(U"coalition");
    // A mission without coalition data has no countries, so the request ends in the new-country
    // case at the bottom.
    if (!absent(coalition_node)) {
        const auto* coalition = coalition_node->as<lua::LuaTable>();
        if (coalition == nullptr) allocation_refused("Coalition data");
        for (std::string_view side : SIDES) {
            const Text side_text = text::from_ascii(side);
            const lua::Node* side_node = coalition->value(TextView(side_text));
            if (absent(side_node)) continue;
            const auto* side_table = side_node->as<lua::LuaTable>();
            if (side_table == nullptr) allocation_refused("Coalition " + std::string(side) + " data");
            const lua::Node* list_node = side_table->value(U"country");
            if (absent(list_node)) continue;
            const auto* list = list_node->as<lua::LuaTable>();
            if (list == nullptr) allocation_refused("Country list of " + std::string(side));
            const bool is_requested = side == wanted_side;
            for (const lua::TableEntry& entry : *list) {
                const auto* country = entry.value->as<lua::LuaTable>();
                if (country == nullptr) {
                    refuse<EditorError>("A country entry under " + std::string(side) +
                                        " cannot be read exactly; allocation is refused");
                }
                const lua::Node* id_node = country->value(U"id");
                const auto* id_number = id_node ? id_node->as<lua::LuaNumber>() : nullptr;
                std::optional<mpz_class> id = id_number ? id_number->as_int() : std::nullopt;
                // A missing id, a text and a fractional number all end here.
                if (!id) {
                    refuse<EditorError>("A country id under " + std::string(side) +
                                        " cannot be read exactly; allocation is refused");
                }
                if (is_requested) {
                    requested_side.push_back({country, *id});
                    if (*id == wanted_id) matches.push_back(country);
                } else if (*id == wanted_id) {
                    elsewhere = true;
                }
            }
        }
    }

    const std::string& side = wanted_side;
    const std::string id_text = wanted_id.get_str(10);
    // With two entries of one id it would be unclear whose aircraft are to be counted.
    if (matches.size() > 1) {
        refuse<EditorError>("Country id " + id_text + " appears more than once under " + side +
                            "; allocation is refused");
    }
    if (named) {
        // This pass makes sure that each name on the side is a string, so the next loop can read
        // the names without testing the pointers again.
        for (const Seen& seen : requested_side) {
            const lua::Node* name_node = seen.table->value(U"name");
            const auto* name = name_node ? name_node->as<lua::LuaString>() : nullptr;
            if (name == nullptr) {
                refuse<EditorError>("A country name under " + side + " cannot be read exactly; allocation is refused");
            }
        }
        for (const Seen& seen : requested_side) {
            const auto* name = seen.table->value(U"name")->as<lua::LuaString>();
            // Catches a known name given with the wrong id. If the side lists "USA" under id 5, a
            // request for "USA" with id 2 stops here and is not taken for a new country.
            if (name->value == TextView(*ref.name) && seen.id != wanted_id) {
                refuse<EditorError>("Country " + q(*ref.name) + " is under " + side + " with id " +
                                    seen.id.get_str(10) + ", not " + id_text + "; allocation is refused");
            }
        }
    }
    if (matches.size() == 1) {
        // The name is tested again because a request without a name skipped both loops above.
        const lua::Node* name_node = matches[0]->value(U"name");
        const auto* name = name_node ? name_node->as<lua::LuaString>() : nullptr;
        if (name == nullptr) refuse<EditorError>("Country name cannot be read exactly");
        if (named && name->value != TextView(*ref.name)) {
            refuse<EditorError>("Country " + id_text + " under " + side + " is named " + q(name->value) + ", not " +
                                q(*ref.name));
        }
        return {matches[0], Text(name->value)};
    }
    // This comes after the single match has returned, so an id listed under two sides is still
    // found when the requested side is one of them.
    if (elsewhere) {
        refuse<EditorError>("Country id " + id_text + " is listed under another coalition side, not " + side);
    }
    if (!named || ref.name->empty()) {
        refuse<EditorError>("Country " + id_text +
                            " is not in the mission; give CountryRef a name to allocate for a new country");
    }
    return {nullptr, *ref.name};
}

// ---------------------------------------------------------------------------
// Western tables

std::optional<WesternCallsign> western_table(const lua::Node* node) {
    // Gives no value for anything but a complete table, that is, whole numbers of at least 1 under
    // the keys 1 to 3 and a text name. It does not refuse, so callers decide what an odd table
    // means to them.
    const auto* table = node ? node->as<lua::LuaTable>() : nullptr;
    if (table == nullptr) return std::nullopt;
    WesternCallsign out;
    // The targets stand in the order of the keys, so key k fills fields[k - 1].
    mpz_class* fields[3] = {&out.callname, &out.group, &out.element};
    for (int k = 1; k <= 3; ++k) {
        const lua::Node* v = table->value(k);
        const auto* n = v ? v->as<lua::LuaNumber>() : nullptr;
        if (n == nullptr) return std::nullopt;
        auto i = n->as_int();
        if (!i || *i < 1) return std::nullopt;
        *fields[k - 1] = std::move(*i);
    }
    const lua::Node* name = table->value(U"name");
    const auto* s = name ? name->as<lua::LuaString>() : nullptr;
    if (s == nullptr) return std::nullopt;
    out.name = Text(s->value);
    return out;
}

// Gets the callname by cutting group and element off the end of the name: "Enfield12" with group 1
// and element 2 gives "Enfield". With element 3 the ending "13" does not match and there is no
// value.
std::optional<Text> _tell_callname(const WesternCallsign& table) {
    Text ending = decimal_text(table.group);
    ending += decimal_text(table.element);
    // Equal lengths are turned away too, so a callname that is returned is never empty.
    if (table.name.size() <= ending.size()) return std::nullopt;
    if (TextView(table.name).substr(table.name.size() - ending.size()) != TextView(ending)) return std::nullopt;
    return table.name.substr(0, table.name.size() - ending.size());
}

std::optional<std::vector<WesternCallsign>> reallocate_western(std::span<const WesternCallsign> tables,
                                                               const std::set<Text>& used) {
    // No tables, or one whose name does not end in its own numbers, gives no value for the whole
    // group; units are not moved in part.
    if (tables.empty()) return std::nullopt;
    std::vector<Text> callnames;
    callnames.reserve(tables.size());
    for (const WesternCallsign& t : tables) {
        auto callname = _tell_callname(t);
        if (!callname) return std::nullopt;
        callnames.push_back(std::move(*callname));
    }
    // Each used name blocks at most one flight per unit and one for the
    // first-element name, so this loop ends within |used| * (n + 1) + 1
    // flights.
    const mpz_class one = 1;
    for (mpz_class flight = 1;; ++flight) {
        // The name of element 1 under the first callname must be free even when no table has
        // element 1. The loop below then tests each unit's own name.
        bool free = !used.contains(name_of(callnames[0], flight, one));
        for (std::size_t k = 0; free && k < tables.size(); ++k) {
            if (used.contains(name_of(callnames[k], flight, tables[k].element))) free = false;
        }
        if (!free) continue;
        std::vector<WesternCallsign> out;
        out.reserve(tables.size());
        for (std::size_t k = 0; k < tables.size(); ++k) {
            // Each unit keeps its callname and element, and all share the new flight. For elements
            // 1 and 2 of "Enfield" with "Enfield11" in use, flight 1 fails and the names become
            // "Enfield21" and "Enfield22".
            out.push_back({name_of(callnames[k], flight, tables[k].element), tables[k].callname, flight,
                           tables[k].element});
        }
        return out;
    }
}

// Units without a callsign table or a text name are passed over here, while
// allocate_aircraft_identities refuses a callsign table that has no text name.
std::set<Text> western_names(const lua::LuaTable& country) {
    std::set<Text> names;
    for (const lua::LuaTable* unit : _aircraft_units(country)) {
        const lua::LuaTable* table = _table(unit, U"callsign");
        if (table == nullptr) continue;
        const lua::Node* name = table->value(U"name");
        if (const auto* s = name ? name->as<lua::LuaString>() : nullptr) names.emplace(s->value);
    }
    return names;
}

// ---------------------------------------------------------------------------
// Allocation

namespace {

// The checked callname entries, sorted by index.
std::vector<Callname> checked_callnames(const CountryRef& ref, const std::optional<CallnameList>& callnames,
                                        const std::optional<std::vector<Callname>>& observed) {
    // A given list takes precedence and the observed callnames are then not looked at. The two
    // have different rules: a list must be complete, while observed callnames may have gaps.
    if (callnames) {
        const CallnameList& list = *callnames;
        if (list.country_id != ref.country_id) {
            refuse<EditorError>("The callname list is for country " + std::to_string(list.country_id) + ", not " +
                                std::to_string(ref.country_id));
        }
        if (list.unit_type.empty()) refuse<EditorError>("The callname list needs the unit type it was read for");
        // An empty list would also keep the flight search in allocate_aircraft_identities from
        // ever ending.
        if (list.entries.empty()) refuse<EditorError>("The callname list is empty; ME would search it forever");
        for (const Callname& c : list.entries) {
            if (c.name.empty()) refuse<EditorError>("Each callname needs a non-empty text name");
        }
        std::vector<Callname> sorted = list.entries;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Callname& a, const Callname& b) { return a.index < b.index; });
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            // Once sorted, position i must hold i + 1, and this one test finds both faults: 1, 3
            // fails at the second place and 1, 2, 2 at the third.
            if (sorted[i].index != big(static_cast<std::int64_t>(i) + 1)) {
                refuse<EditorError>("Callname indices must be exactly 1..n, with no gaps or duplicates");
            }
        }
        return sorted;
    }
    if (!observed) {
        refuse<EditorError>(
            "Western aircraft callsigns need the DCS callname list for this country and unit type; none was given");
    }
    // This differs from the case above: the mission was searched, but no usable callname was
    // found.
    if (observed->empty()) {
        refuse<EditorError>(
            "No callsign of this unit type is observed in this country; western callnames are taken from "
            "aircraft ME already placed");
    }
    for (const Callname& c : *observed) {
        if (c.index < 1 || c.name.empty())
            refuse<EditorError>("Each observed callname needs a positive integer index and a name");
    }
    std::vector<Callname> sorted = *observed;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Callname& a, const Callname& b) { return a.index < b.index; });
    std::set<Text> names;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Equal indices are neighbours after the sort, so comparing with the one before is enough.
        // Equal names can lie anywhere and need the set.
        if ((i > 0 && sorted[i].index == sorted[i - 1].index) || !names.insert(sorted[i].name).second) {
            refuse<EditorError>("Observed callnames must not repeat an index or a name");
        }
    }
    return sorted;
}

}  // namespace

std::vector<AircraftIdentity> allocate_aircraft_identities(const lua::LuaDocument& document,
                                                           const CountryRef& country, std::string_view category,
                                                           std::int64_t count,
                                                           const std::optional<CallnameList>& callnames,
                                                           const std::optional<std::vector<Callname>>& observed) {
    // The order matters: the request is checked first, then the country is found, and its name
    // picks the scheme. An eastern country returns before the callname lists are looked at, so it
    // needs none.
    _check_request(country, category, count);
    const FoundCountry found = _find_country(document, country);
    std::vector<AircraftIdentity> out;
    std::optional<Text> previous;

    if (is_eastern(found.name)) {
        // A new country starts with empty state, so its first unit gets the base callsign and
        // FIRST_ONBOARD.
        AirState state = found.table ? _air_state(*found.table, true) : AirState{};
        for (std::int64_t k = 1; k <= count; ++k) {
            Text onboard = _onboard_value(k, previous, state.onboard_texts);
            state.onboard_texts.insert(onboard);
            mpz_class callsign = _eastern_callsign(state.callsign_numbers);
            // Adding each number at once makes the next unit count it as used. A new country's
            // three units get base, base + 1 and base + 2.
            state.callsign_numbers.push_back(callsign);
            // The copy has to be made before the next line moves the text away.
            previous = onboard;
            out.push_back({k, std::move(onboard), Callsign(std::move(callsign))});
        }
        return out;
    }

    const std::vector<Callname> entries = checked_callnames(country, callnames, observed);
    std::set<Text> taken;
    std::set<Text> used;
    if (found.table) {
        const std::vector<const lua::LuaTable*> units = _aircraft_units(*found.table);
        for (const lua::LuaTable* unit : units) {
            // All units are looked at before any name is gathered, so a single such aircraft
            // blocks the allocation for the whole country.
            if (renumbered_callsign(unit->value(U"callsign"))) {
                refuse<EditorError>(
                    "A western aircraft with a missing or numeric callsign is renumbered when ME loads a mission; "
                    "allocation is refused");
            }
        }
        taken = _air_state(*found.table, false).onboard_texts;
        for (const lua::LuaTable* unit : units) {
            const lua::LuaTable* table = _table(unit, U"callsign");
            // A callsign that got past the check above and is not a table, such as a text that is
            // no number, takes no name.
            if (table == nullptr) continue;
            const lua::Node* name = table->value(U"name");
            const auto* s = name ? name->as<lua::LuaString>() : nullptr;
            if (s == nullptr)
                refuse<EditorError>("A western callsign table without a text name cannot be read exactly");
            used.emplace(s->value);
        }
    }

    // Unit 1 takes the first free name over flights, then callnames in index
    // order. For one callname each used name blocks at most one flight, so at
    // most |used| flights are fully blocked and the search ends.
    const mpz_class one = 1;
    // The pointer leads into `entries`, which must stay unchanged while it is in use.
    std::optional<std::pair<const Callname*, mpz_class>> first;
    for (mpz_class flight = 1; !first; ++flight) {
        // A later callname in the same flight comes before the next flight. With "Enfield" and
        // "Springfield" listed and "Enfield11" in use, the result is "Springfield11" and not
        // "Enfield21".
        for (const Callname& c : entries) {
            if (!used.contains(name_of(c.name, flight, one))) {
                first.emplace(&c, flight);
                break;
            }
        }
    }
    const Callname& callname = *first->first;
    const mpz_class& flight = first->second;
    // All units share the callname and flight found for unit 1, and the unit's place in the
    // request is its element: "Enfield11", "Enfield12" and so on.
    for (std::int64_t k = 1; k <= count; ++k) {
        Text onboard = _onboard_value(k, previous, taken);
        taken.insert(onboard);
        previous = onboard;
        const mpz_class element = big(k);
        WesternCallsign callsign{name_of(callname.name, flight, element), callname.index, flight, element};
        out.push_back({k, std::move(onboard), Callsign(std::move(callsign))});
    }
    return out;
}

// ---------------------------------------------------------------------------
// Observed callnames

std::vector<Callname> observed_callnames(const lua::LuaDocument& document, const CountryRef& country,
                                         TextView unit_type) {
    const FoundCountry found = _find_country(document, country);
    // Eastern callsigns are plain numbers and a new country has no aircraft, so neither has
    // callnames to observe.
    if (found.table == nullptr || is_eastern(found.name)) return {};
    // The pairs are recorded in both directions, so that a clash can be seen from the index and
    // from the name.
    std::map<mpz_class, std::set<Text>> names_of_index;
    std::map<Text, std::set<mpz_class>> indices_of_name;
    for (const lua::LuaTable* unit : _aircraft_units(*found.table)) {
        const lua::Node* type = unit->value(U"type");
        const auto* type_text = type ? type->as<lua::LuaString>() : nullptr;
        if (type_text == nullptr || type_text->value != unit_type) continue;
        auto table = western_table(unit->value(U"callsign"));
        // Units whose callsign is incomplete, or whose name does not end in its own numbers, say
        // nothing certain about a callname and are left out.
        if (!table) continue;
        auto callname = _tell_callname(*table);
        if (!callname) continue;
        names_of_index[table->callname].insert(*callname);
        indices_of_name[*callname].insert(table->callname);
    }
    std::vector<Callname> out;
    for (const auto& [index, names] : names_of_index) {
        // An index seen with two names, such as 1 with "Enfield" and "Dodge", is dropped, as it is
        // unclear which one is right.
        if (names.size() != 1) continue;
        const Text& name = *names.begin();
        const std::set<mpz_class>& indices = indices_of_name[name];
        // The name must in turn belong to this index alone; "Enfield" under both 1 and 3 drops
        // both. What remains has no repeated index or name and is in rising index order, as
        // checked_callnames demands of observed callnames.
        if (indices.size() == 1 && *indices.begin() == index) out.push_back({index, name});
    }
    return out;
}

}  // namespace quorvane::aircraft_ids
