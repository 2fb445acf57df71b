// The map export: the open mission's groups, statics, routes, trigger zones
// and bullseyes as GeoJSON (RFC 7946, with the foreign member `quorvane`) or
// KML 2.2, in WGS84 longitude and latitude converted with the terrain's
// projection.
//
// The items are exactly those of the map sketch's scene with its caps
// lifted. What cannot be placed or converted (missing or out-of-range
// coordinates, zone shapes the sketch cannot draw, positions that convert
// off the globe) is counted in `left_out`, never guessed. Terrain places,
// coastlines and borders are not exported. The document is only read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/geo.hpp"

namespace quorvane::geo_export {

// The format tag of the GeoJSON foreign member.
inline constexpr std::string_view FORMAT = "quorvane-geo/1";
// Corners of the polygon that stands for a circle zone.
inline constexpr int CIRCLE_SIDES = 72;

namespace detail {
// The scene caps of an export: practically none.
inline constexpr std::int64_t UNLIMITED = 1000000000;
// Decimals of exported coordinates.
inline constexpr int DIGITS = 7;
}  // namespace detail

// The left-out keys in their order, with the Japanese text the window shows.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 8> LEFT_OUT_TEXT = {{
    {"groups_without_position", "座標のないグループ"},
    {"groups_out_of_range", "座標が範囲外のグループ"},
    {"route_points_without_position", "座標のない航路点"},
    {"route_points_out_of_range", "座標が範囲外の航路点"},
    {"zones_not_drawable", "形状を描けないゾーン"},
    {"points_off_the_globe", "緯度経度に直せない位置"},
    {"route_points_off_the_globe", "緯度経度に直せない航路点"},
    {"zones_off_the_globe", "緯度経度に直せないゾーン"},
}};

enum class FeatureKind { group, static_, route, zone, bullseye };
// "group", "static", "route", "zone" or "bullseye".
std::string_view to_text(FeatureKind kind);

namespace detail {
// The KML folder titles, in folder order.
inline constexpr std::array<std::pair<FeatureKind, std::string_view>, 5> KIND_FOLDERS = {{
    {FeatureKind::group, "グループ"},
    {FeatureKind::static_, "スタティック"},
    {FeatureKind::route, "航路"},
    {FeatureKind::zone, "ゾーン"},
    {FeatureKind::bullseye, "ブルズアイ"},
}};
}  // namespace detail

enum class ExportFormat { geojson, kml };
// "GeoJSON" or "KML".
std::string_view to_text(ExportFormat format);

// The file-name endings, in lower case, and the format each one writes.
inline constexpr std::array<std::pair<std::string_view, ExportFormat>, 3> FORMATS = {{
    {".geojson", ExportFormat::geojson},
    {".json", ExportFormat::geojson},
    {".kml", ExportFormat::kml},
}};

enum class Geometry { point, line_string, polygon };
// "Point", "LineString" or "Polygon".
std::string_view to_text(Geometry geometry);

// A property value: absent, an integer, a floating-point value or a text.
using PropertyValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// One exported item.
struct GeoFeature {
    FeatureKind kind = FeatureKind::group;
    // The item's label, made encodable (UTF-8).
    std::string name;
    Geometry geometry = Geometry::point;
    // (lon, lat), rounded to 7 decimals: one pair for a point, the vertices
    // of a line, the closed ring of a polygon.
    std::vector<std::pair<double, double>> coordinates;
    // By kind, in order.
    std::vector<std::pair<std::string, PropertyValue>> properties;

    bool operator==(const GeoFeature&) const = default;
};

struct ExportCounts {
    // Kind to count, in the order each kind first occurs.
    std::vector<std::pair<std::string, std::int64_t>> features;
    // Left-out key to count, non-zero only, in LEFT_OUT_TEXT order.
    std::vector<std::pair<std::string, std::int64_t>> left_out;

    bool operator==(const ExportCounts&) const = default;
};

// The features of the open mission. Refuses (ValueError) "the terrain
// projection is not available" without a layer or its projection.
std::pair<std::vector<GeoFeature>, ExportCounts> export_features(const editor::Editor& editor,
                                                                 const geo::TerrainGeo* layer);

// The whole document text and the counts.
std::pair<std::string, ExportCounts> to_geojson(const editor::Editor& editor, const geo::TerrainGeo* layer);
std::pair<std::string, ExportCounts> to_kml(const editor::Editor& editor, const geo::TerrainGeo* layer);

// Writes the export whose format the path's ending names in FORMATS (any
// letter case; others refused with ValueError
// "choose a .kml, .geojson or .json file name") through a temporary file in
// the destination's folder, flushed to disk and put in place by an atomic
// replace. On any failure the temporary file is removed, an existing
// destination stays as it was, and the failure passes through.
ExportCounts write_export(const editor::Editor& editor, const geo::TerrainGeo* layer,
                          const std::filesystem::path& path);

namespace detail {

// A mission position as (lon, lat) rounded to 7 decimals, or nothing when
// it does not convert to a point on the globe.
std::optional<std::pair<double, double>> _lonlat(const geo::Projection& projection, double x, double y);

// The CIRCLE_SIDES corners of a circle, in mission metres, from angle 0 on
// +x (north) towards +y (east).
std::vector<std::pair<double, double>> _circle(double x, double y, double r);

// Reverses a ring of (lon, lat) whose signed area is negative, so that it
// runs counter-clockwise; a ring of zero area stays.
void _counter_clockwise(std::vector<std::pair<double, double>>& ring);

// A text made encodable as UTF-8: escaped bytes become their bytes again and
// the whole is decoded, every invalid sequence becoming U+FFFD; when the
// text holds another lone surrogate, every surrogate becomes "?" instead.
std::string _clean(TextView value);

// A KML text: characters XML 1.0 forbids become spaces, then &, < and >
// their entities.
std::string _text(std::string_view utf8);

// A KML coordinate number: fixed point with 7 decimals, trailing zeros and
// point removed, "-0" and an empty result written "0".
std::string kml_number(double value);

// The shortest round-trip form with ".0" on whole values (as in JSON).
std::string json_float(double value);

}  // namespace detail

}  // namespace quorvane::geo_export
