// Helpers shared by the zone read model (zones.cpp) and the zone add,
// rename and vertex edits (zones_edit.cpp), and their tests. Not for
// callers outside the module.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/fields.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/zones.hpp"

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

// An exact (x, y) pair.
using Point = std::pair<decimal::Decimal, decimal::Decimal>;

// The current geometry of one zone, with the literals it was read from so a
// write can replace exactly those spans.
struct Geometry {
    decimal::Decimal x;
    decimal::Decimal y;
    decimal::Decimal radius;
    // Polygons only, in key order.
    std::vector<Point> vertices;
    const lua::LuaNumber* x_node = nullptr;
    const lua::LuaNumber* y_node = nullptr;
    const lua::LuaNumber* radius_node = nullptr;
    // Polygons only: the (x, y) literals of each vertex.
    std::vector<std::pair<const lua::LuaNumber*, const lua::LuaNumber*>> vertex_nodes;
};

// The shape the zone's `type` gives.
ZoneShape _shape(const lua::LuaTable& zone);

// The zone's current geometry, or a refusal.
Geometry _geometry(const editor::Editor& editor, const lua::LuaTable& zone, ZoneShape shape);

// Nothing, or a refusal for a polygon this editor cannot keep valid.
void _validate_polygon(std::span<const Point> vertices);

// A typed text read against a zone field spec.
decimal::Decimal _input(const fields::FieldSpec& spec, TextView text);

// One above the highest zone ID, navigation point ID and zone reference
// ("zone", "zoneId", "linkChildrenTZone" items) of the mission; refuses
// when the zones or navigation points are malformed or no ID is left.
std::int64_t _next_zone_id(const editor::Editor& editor);

// An add or vertex input: a finite decimal with at most six decimal places,
// returned with exactly six.
decimal::Decimal _decimal_input(const Number& value, const std::string& label);

// The vertex mean, each coordinate rounded half-even to six places.
Point _vertex_center(std::span<const Point> vertices);

// The smallest multiple of 0.000001 at least the distance from `center` to
// the farthest vertex (square root to 128 significant digits).
decimal::Decimal _enclosing_radius(const Point& center, std::span<const Point> vertices);

}  // namespace quorvane::zones::detail
