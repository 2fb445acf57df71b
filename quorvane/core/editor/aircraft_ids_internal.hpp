// The aircraft identity module's own steps: finding the referenced country,
// the request checks, the aircraft units of a country, reading an eastern
// callsign and telling the callname of a western table. Only the module's
// source and its tests include this header.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <gmpxx.h>

#include "quorvane/core/editor/aircraft_ids.hpp"

namespace quorvane::aircraft_ids {

// The country found for a reference: its table (nullptr when the mission
// does not hold it yet) and its name.
struct FoundCountry {
    const lua::LuaTable* table = nullptr;
    Text name;
};

// The callname of a table whose name ends with its flight and element
// numbers (in decimal) and is longer than that ending; else no value.
std::optional<Text> _tell_callname(const WesternCallsign& table);

// A country's plane then helicopter units (tables only), groups and units in
// source order.
std::vector<const lua::LuaTable*> _aircraft_units(const lua::LuaTable& country);

// An eastern callsign read as a number: no value when it does not count;
// refuses "Fractional aircraft callsigns cannot be read exactly" or
// "Aircraft callsign text cannot be read exactly".
std::optional<mpz_class> _callsign_number(const lua::Node* node);

// The request checks, in order.
void _check_request(const CountryRef& country, std::string_view category, std::int64_t count);

// Finds the referenced country in the document (see the refusals there).
FoundCountry _find_country(const lua::LuaDocument& document, const CountryRef& country);

}  // namespace quorvane::aircraft_ids
