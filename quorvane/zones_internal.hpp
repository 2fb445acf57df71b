// Helpers shared by the zone read model (zones.cpp) and the zone add,
// rename and vertex edits (zones_edit.cpp). Not for callers outside the
// module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/decimal.hpp"
#include "quorvane/editor.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"
#include "quorvane/zones.hpp"

namespace quorvane::zones::detail {

// Polygon arithmetic keeps this many significant digits.
inline constexpr int GEOMETRY_DIGITS = 128;

inline constexpr std::string_view NO_ZONE = "Selected zone no longer exists";
inline constexpr std::string_view WHOLE_CIRCLE =
    "The entire circle must remain within the application coordinate bounds";

decimal::Decimal dec(std::int64_t v);

// The value stored under a text key, a nil value counting as no value.
const lua::Node* field(const lua::LuaTable& table, const char32_t* key);

// "{label}: coordinates must be within +/-10000000 m" when |value| is larger.
void check_coordinate(const decimal::Decimal& value, const std::string& label);
// The "Zone radius must be within 5 to 1000000 m" check.
void check_radius(const decimal::Decimal& radius);
// |x| + radius and |y| + radius within the coordinate bound.
bool circle_fits(const decimal::Decimal& x, const decimal::Decimal& y, const decimal::Decimal& radius);

// Differences, products and sums at GEOMETRY_DIGITS significant digits.
decimal::Decimal sub(const decimal::Decimal& a, const decimal::Decimal& b);
decimal::Decimal mul(const decimal::Decimal& a, const decimal::Decimal& b);
decimal::Decimal add(const decimal::Decimal& a, const decimal::Decimal& b);

// ("triggers", "zones", index).
Selector selector_of(std::int64_t index);

// The record that describe_zones gives zone `index`, without describing
// the others; nothing when there is no such zone.
std::optional<ZoneInfo> describe_zone(const editor::Editor& editor, std::int64_t index);

// The index of a normalised selector.
std::int64_t index_of(const Selector& selector);

}  // namespace quorvane::zones::detail
