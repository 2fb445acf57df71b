// Placement of one new group: the constants the placement dialog reads, the
// altitude limit of an aircraft placement, and the normalised request every
// placement and preview starts from (each argument checked in a fixed order,
// the first failing rule refusing with its English message).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gmpxx.h>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::placement {

inline constexpr std::array<std::string_view, 2> AIRCRAFT_CATEGORIES = {"plane", "helicopter"};
inline constexpr std::array<std::string_view, 2> AIR_ALT_TYPES = {"BARO", "RADIO"};
inline constexpr std::int64_t AIR_MAX_BARO_ALTITUDE = 10000;
inline constexpr std::int64_t AIR_MAX_RADIO_ALTITUDE = 1200;
// 8000 km/h in m/s: 8000 / 3.6 at 28 significant digits, half-even.
inline constexpr std::string_view AIR_MAX_SPEED = "2222.222222222222222222222222";
inline constexpr std::int64_t AIR_MAX_UNITS = 4;
inline constexpr std::string_view DEFAULT_SKILL = "Average";
inline constexpr std::array<std::string_view, 5> GROUND_SKILLS = {"Average", "Good", "High", "Excellent", "Random"};
inline constexpr std::int64_t MAX_COORDINATE = 10000000;
inline constexpr std::size_t MAX_NAME_CHARS = 120;
inline constexpr std::int64_t MAX_UNITS = 16;
inline constexpr std::array<std::string_view, 3> PLACEABLE_CATEGORIES = {"vehicle", "ship", "static"};
inline constexpr std::int64_t UNIT_SPACING = 40;
inline constexpr std::int64_t DEFAULT_SHIP_FREQUENCY = 127500000;
inline constexpr std::string_view VEHICLE_TASK = "Ground Nothing";
// The largest absolute heading in radians: 2*pi + 1e-9 in double precision,
// read from its shortest round-trip text.
inline constexpr std::string_view MAX_HEADING = "6.283185308179586";

// A number argument: an integer, a floating-point value (taken as the exact
// decimal of its shortest round-trip text) or an exact decimal. A boolean is
// refused ("{label} must be a number").
using Number = std::variant<mpz_class, double, decimal::Decimal, bool>;

// The highest altitude of an altitude type: 1200 m for "RADIO", 10000 m for
// "BARO"; anything else refuses with "alt_type must be one of BARO, RADIO".
decimal::Decimal air_altitude_limit(std::string_view alt_type);

// The arguments of one placement as the caller gives them.
struct PlacementArgs {
    Text side;
    // An integer; a boolean is not one.
    std::variant<std::int64_t, bool> country_id = std::int64_t{0};
    Text category;
    Text unit_type;
    Number x = mpz_class(0);
    Number y = mpz_class(0);
    std::variant<std::int64_t, bool> count = std::int64_t{1};
    Number heading = 0.0;
    std::optional<Text> name;
    std::optional<Text> skill = Text(U"Average");
    std::optional<Text> static_category;
    std::optional<Number> altitude;
    std::optional<Text> alt_type;
    std::optional<Number> speed;
};

// The normalised arguments of one call.
struct Request {
    std::string side;
    std::int64_t country_id = 0;
    std::string category;
    Text unit_type;
    decimal::Decimal x;
    decimal::Decimal y;
    std::int64_t count = 1;
    decimal::Decimal heading;
    std::optional<Text> name;
    std::optional<Text> skill;  // always absent for a static
    std::optional<Text> static_category;
    std::optional<decimal::Decimal> altitude;
    std::optional<std::string> alt_type;  // aircraft only
    std::optional<decimal::Decimal> speed;

    bool operator==(const Request&) const = default;
};

namespace detail {

// The number rule: "{label} must be a number", "{label} must be finite",
// "{label} is outside the allowed range{detail}" (the limit itself passes).
decimal::Decimal checked_number(const Number& value, std::string_view label, const decimal::Decimal& limit,
                                std::string_view detail = {});

// The request normalisation; refuses with EditorError.
Request normalize(const PlacementArgs& args);

}  // namespace detail

}  // namespace quorvane::placement
