// The map export: features from the sketch's scene, GeoJSON and KML texts,
// and the atomic write.
#include "quorvane/core/map/geo_export.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <optional>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/version.hpp"
#include "quorvane/core/map/map_view.hpp"

namespace quorvane::geo_export {

// These words become the "kind" property of each feature and the keys of the feature counts, so
// changing one changes the exported data. The return after the switch only serves a value outside
// the enumeration.
std::string_view to_text(FeatureKind kind) {
    switch (kind) {
        case FeatureKind::group: return "group";
        case FeatureKind::static_: return "static";
        case FeatureKind::route: return "route";
        case FeatureKind::zone: return "zone";
        case FeatureKind::bullseye: return "bullseye";
    }
    return "group";
}

std::string_view to_text(ExportFormat format) {
    switch (format) {
        case ExportFormat::geojson: return "GeoJSON";
        case ExportFormat::kml: return "KML";
    }
    return "GeoJSON";
}

// The words are GeoJSON's own geometry type names and to_geojson writes them unchanged as "type",
// so spelling and capitals matter.
std::string_view to_text(Geometry geometry) {
    switch (geometry) {
        case Geometry::point: return "Point";
        case Geometry::line_string: return "LineString";
        case Geometry::polygon: return "Polygon";
    }
    return "Point";
}

namespace {

using LonLat = std::pair<double, double>;

constexpr std::string_view NO_PROJECTION = "the terrain projection is not available";
constexpr std::string_view BAD_ENDING = "choose a .kml, .geojson or .json file name";
constexpr std::string_view NOTE = "Positions are converted from mission coordinates; airfields and terrain are not included.";
constexpr std::string_view KML_NAMESPACE = "http://www.opengis.net/kml/2.2";
// Colours must have the form "#rrggbb", because kml_colour cuts them at fixed positions.
constexpr std::string_view ZONE_STYLE_COLOUR = "#7a5c99";
constexpr std::string_view OTHER_STYLE_COLOUR = "#6d7b83";

// The fixed-point text of a value with `digits` decimals (exact, halves of
// the binary value to even).
std::string fixed(double value, int digits) {
    // A first call without a buffer only measures the text, so a value of any magnitude fits.
    const int size = std::snprintf(nullptr, 0, "%.*f", digits, value);
    std::string out(static_cast<std::size_t>(size), '\0');
    // The size includes one more byte for the terminating null, which lands on the string's own
    // terminator.
    std::snprintf(out.data(), out.size() + 1, "%.*f", digits, value);
    return out;
}

// The value rounded to `digits` decimals, as a double.
double round_to(double value, int digits) {
    // Infinities and NaN pass through unrounded; write_json later turns them into null.
    if (!std::isfinite(value)) return value;
    // Rounding goes through decimal text, so the result is the double nearest to the printed
    // figure: 2.34567 with 3 digits prints "2.346" and is read back as 2.346.
    return std::strtod(fixed(value, digits).c_str(), nullptr);
}

// ---------------------------------------------------------------------------
// A small JSON value and its two layouts

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;

// One JSON value of any kind; the default is null. An object is a vector of pairs, not a map, so
// members are written in the order they were added and a repeated key would be written twice. The
// recursion works because a vector may be declared over a type that is still incomplete.
struct Json {
    std::variant<std::monostate, std::int64_t, double, std::string, JsonArray, JsonObject> value;

    Json() = default;
    // Counts are cast to this exact type by the callers: a plain int converts equally well to
    // std::int64_t and to double, so the call would be ambiguous.
    Json(std::int64_t v) : value(v) {}             // NOLINT: implicit by design
    Json(double v) : value(v) {}                   // NOLINT
    Json(std::string v) : value(std::move(v)) {}   // NOLINT
    Json(std::string_view v) : value(std::string(v)) {}  // NOLINT
    // Needed for string literals, which would otherwise convert equally well to std::string and
    // std::string_view and not compile.
    Json(const char* v) : value(std::string(v)) {}       // NOLINT
    Json(JsonArray v) : value(std::move(v)) {}     // NOLINT
    Json(JsonObject v) : value(std::move(v)) {}    // NOLINT
};

// Quotes the text and escapes what JSON forbids inside a string. Bytes from 0x80 up are copied as
// they are, so the output is valid UTF-8 only if the input is; export_features passes its names
// through _clean for that.
void write_string(std::string& out, std::string_view utf8) {
    out.push_back('"');
    for (const char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be
                // negative there, compare below 0x20 and be escaped as a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // The escape takes six characters and a null, since a value below 0x20 fits in
                    // the four hex digits.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// `indent` < 0 writes one line with ", " and ": "; otherwise `indent`
// spaces per level.
void write_json(std::string& out, const Json& json, int indent, int level) {
    // Called only when indent is not negative; a negative product would become an enormous count
    // in the cast.
    const auto newline = [&](int at) {
        out.push_back('\n');
        out.append(static_cast<std::size_t>(indent * at), ' ');
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out += std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no notation for NaN or infinity, so they become null.
                out += std::isfinite(v) ? detail::json_float(v) : std::string("null");
            } else if constexpr (std::is_same_v<T, std::string>) {
                write_string(out, v);
            } else {
                // Only arrays and objects reach this branch, and they share one loop. With indent
                // 1, an object holding "a" with the array [1] gives five lines: the opening brace,
                // the key and opening bracket behind one space, the 1 behind two, the closing
                // bracket behind one, and the closing brace.
                constexpr bool object = std::is_same_v<T, JsonObject>;
                if (v.empty()) {
                    out += object ? "{}" : "[]";
                    return;
                }
                out.push_back(object ? '{' : '[');
                bool first = true;
                for (const auto& element : v) {
                    // The indented layout needs no space after the comma, because a line break
                    // follows it.
                    if (!first) out += indent < 0 ? ", " : ",";
                    first = false;
                    if (indent >= 0) newline(level + 1);
                    if constexpr (object) {
                        write_string(out, element.first);
                        out += ": ";
                        write_json(out, element.second, indent, level + 1);
                    } else {
                        write_json(out, element, indent, level + 1);
                    }
                }
                if (indent >= 0) newline(level);
                out.push_back(object ? '}' : ']');
            }
        },
        json.value);
}

// An absent value becomes an explicit null, so a GeoJSON feature keeps the key; placemark leaves
// such a property out of the KML instead.
Json property_json(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return Json();
            } else {
                return Json(v);
            }
        },
        value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Positions, circles and rings

namespace detail {

// Turns a mission position into (longitude, latitude), the order both GeoJSON and KML want and the
// reverse of what to_latlon returns. A position that does not fall on the globe gives no value,
// and export_features counts it as left out.
std::optional<std::pair<double, double>> _lonlat(const geo::Projection& projection, double x, double y) {
    const auto [lat, lon] = projection.to_latlon(x, y);
    // to_latlon may return non-finite values or a latitude beyond 90 degrees for points far
    // outside the terrain, so its result is tested before it is used.
    if (!std::isfinite(lat) || !std::isfinite(lon) || lat < -90 || lat > 90 || lon < -180 || lon > 180) {
        return std::nullopt;
    }
    return LonLat{round_to(lon, DIGITS), round_to(lat, DIGITS)};
}

// Returns the corners of a regular polygon in mission metres, without repeating the first one. As
// x is north and y is east, a circle of radius 1000 around (0, 0) starts at (1000, 0), due north,
// and a quarter turn later is at about (0, 1000), due east: clockwise on a map.
std::vector<std::pair<double, double>> _circle(double x, double y, double r) {
    std::vector<std::pair<double, double>> corners;
    corners.reserve(CIRCLE_SIDES);
    for (int i = 0; i < CIRCLE_SIDES; ++i) {
        const double angle = 2 * std::numbers::pi * i / CIRCLE_SIDES;
        corners.emplace_back(x + r * std::cos(angle), y + r * std::sin(angle));
    }
    return corners;
}

// Puts the ring in the order GeoJSON asks of an outer boundary. The sum is twice the signed area
// with longitude to the right and latitude up, so a negative value means clockwise. For (0,0),
// (0,1), (1,1), (1,0) the terms are 0, -1, -1 and 0, the sum is -2 and the ring is reversed. A
// ring without area stays as it is.
void _counter_clockwise(std::vector<std::pair<double, double>>& ring) {
    double area = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const LonLat& a = ring[i];
        // The modulo joins the last corner to the first, so the ring may be passed in unclosed.
        const LonLat& b = ring[(i + 1) % ring.size()];
        area += a.first * b.second - b.first * a.second;
    }
    if (area < 0) std::reverse(ring.begin(), ring.end());
}

}  // namespace detail

namespace {

// The counts of the scene and of the conversion, non-zero only.
std::vector<std::pair<std::string, std::int64_t>> left_out(const map_view::Scene& scene, std::int64_t points_off,
                                                           std::int64_t route_off, std::int64_t zones_off) {
    // The order must match LEFT_OUT_TEXT entry by entry, and the two must have the same length,
    // since the loop runs over that table and indexes this array. The first five figures come from
    // the scene, the last three from the conversion to degrees.
    const std::int64_t counts[] = {scene.unplaced_groups,         scene.out_of_range_groups,
                                   scene.route_points_missing,    scene.route_points_out_of_range,
                                   scene.unsupported_zones,       points_off,
                                   route_off,                     zones_off};
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (std::size_t i = 0; i < LEFT_OUT_TEXT.size(); ++i) {
        if (counts[i] != 0) out.emplace_back(std::string(LEFT_OUT_TEXT[i].first), counts[i]);
    }
    return out;
}

}  // namespace

namespace detail {

// The export's description: format, generator, theatre, projection, note.
Json _meta(const geo::TerrainGeo& layer) {
    // Requires a layer with a projection; to_geojson and to_kml make sure of it by calling checked
    // first.
    const geo::Projection& p = *layer.projection;
    // The meridian and scale keep full precision while the offsets are rounded to a millimetre.
    // Three decimals would turn a scale of 0.9996 into 1.0 and move a northing of 5,000,000 m by
    // 2,000 m.
    JsonObject projection{
        {"type", "transverse_mercator"},
        {"datum", "WGS84"},
        {"central_meridian", p.lon0},
        {"scale_factor", p.k0},
        {"false_easting", round_to(p.false_easting, 3)},
        {"false_northing", round_to(p.false_northing, 3)},
        {"fit_pairs", static_cast<std::int64_t>(p.pairs)},
        {"fit_rms_m", round_to(p.rms_m, 3)},
        {"fit_worst_m", round_to(p.worst_m, 3)},
    };
    return JsonObject{
        {"format", FORMAT},
        {"generator", "Quorvane " + std::string(VERSION)},
        {"theatre", _clean(layer.theatre)},
        {"projection", std::move(projection)},
        {"note", NOTE},
    };
}

}  // namespace detail

namespace {

// Refuses a null layer and one without a projection with the same ValueError, so callers may
// dereference the projection afterwards. The result refers to the caller's own object and copies
// nothing.
const geo::TerrainGeo& checked(const geo::TerrainGeo* layer) {
    if (layer == nullptr || !layer->available()) refuse<ValueError>(std::string(NO_PROJECTION));
    return *layer;
}

// ---------------------------------------------------------------------------
// KML

std::string kml_colour(std::string_view hex, std::string_view alpha) {
    // KML orders a colour as alpha, blue, green, red, so "#7a5c99" with alpha "ff" becomes
    // "ff995c7a".
    const std::string_view rr = hex.substr(1, 2), gg = hex.substr(3, 2), bb = hex.substr(5, 2);
    return std::string(alpha) + std::string(bb) + std::string(gg) + std::string(rr);
}

// The id "s-" plus the name is what placemark puts in its styleUrl, so both must build it alike.
// Name and colour go in unescaped and must hold no XML markup. Polygons are filled with alpha 40
// hex, a quarter opaque, while lines and icons are solid.
std::string kml_style(std::string_view name, std::string_view hex) {
    const std::string opaque = kml_colour(hex, "ff");
    return "<Style id=\"s-" + std::string(name) + "\"><IconStyle><color>" + opaque +
           "</color><scale>0.9</scale></IconStyle><LineStyle><color>" + opaque +
           "</color><width>2</width></LineStyle><PolyStyle><color>" + kml_colour(hex, "40") +
           "</color></PolyStyle></Style>";
}

std::string kml_value(const PropertyValue& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) return detail::json_float(*d);
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return {};
}

// Each point is "longitude,latitude,0", with the altitude always zero. A space separates two
// points, so none may appear inside one.
std::string kml_coordinates(const std::vector<LonLat>& points) {
    std::string out;
    for (const auto& [lon, lat] : points) {
        if (!out.empty()) out.push_back(' ');
        out += detail::kml_number(lon) + "," + detail::kml_number(lat) + ",0";
    }
    return "<coordinates>" + out + "</coordinates>";
}

std::string placemark(const GeoFeature& feature) {
    std::string style = "other";
    // A zone always takes the zone style; the other kinds look for a coalition among their
    // properties.
    if (feature.kind == FeatureKind::zone) {
        style = "zone";
    } else {
        for (const auto& [key, value] : feature.properties) {
            const auto* side = std::get_if<std::string>(&value);
            // A coalition without a colour stays with "other". to_kml writes one style per entry
            // of COALITION_COLOURS, so coalition_colour has to agree with that table or the link
            // would name a style that is not in the document.
            if (key == "coalition" && side && map_view::coalition_colour(*side)) style = *side;
        }
    }
    std::string out = "<Placemark><name>" + detail::_text(feature.name) + "</name><styleUrl>#s-" + style +
                      "</styleUrl><ExtendedData>";
    for (const auto& [key, value] : feature.properties) {
        // The name already stands in the placemark's own name element, and a property without a
        // value is dropped rather than written empty.
        if (key == "name" || std::holds_alternative<std::monostate>(value)) continue;
        out += "<Data name=\"" + detail::_text(key) + "\"><value>" + detail::_text(kml_value(value)) +
               "</value></Data>";
    }
    out += "</ExtendedData>";
    switch (feature.geometry) {
        case Geometry::point: out += "<Point>" + kml_coordinates(feature.coordinates) + "</Point>"; break;
        case Geometry::line_string:
            out += "<LineString><tessellate>1</tessellate>" + kml_coordinates(feature.coordinates) + "</LineString>";
            break;
        case Geometry::polygon:
            // The ring is written as it comes; export_features has already closed it.
            out += "<Polygon><tessellate>1</tessellate><outerBoundaryIs><LinearRing>" +
                   kml_coordinates(feature.coordinates) + "</LinearRing></outerBoundaryIs></Polygon>";
            break;
    }
    return out + "</Placemark>";
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

namespace detail {

// Makes text that may hold surrogates into valid UTF-8. Surrogates that stand for escaped bytes
// are turned back into those bytes and decoded again, so bytes that form valid UTF-8 together come
// out as the proper character. A single surrogate of another sort rules that route out for the
// whole text.
std::string _clean(TextView value) {
    bool other_surrogate = false;
    for (const char32_t c : value) {
        if (text::is_surrogate(c) && !text::is_escaped_byte(c)) other_surrogate = true;
    }
    if (other_surrogate) {
        std::string out;
        for (const char32_t c : value) {
            // On this path every surrogate becomes a question mark, the escaped bytes included.
            if (text::is_surrogate(c)) {
                out.push_back('?');
            } else {
                text::append_bytes(out, c);
            }
        }
        return out;
    }
    // Back to bytes, then decoded with every maximal invalid subpart becoming
    // one U+FFFD.
    return text::to_utf8(text::from_utf8_replacing(text::text_to_bytes(value)));
}

// Escapes text for XML element content. Double quotes are not escaped, so text used inside an
// attribute, as the property keys are in placemark, must not contain one.
std::string _text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (const char32_t c : text::from_utf8(utf8)) {
        // These are characters XML 1.0 does not allow even as references; each becomes a space.
        // Tab, line feed and carriage return (0x09, 0x0A, 0x0D) are allowed and stay.
        const bool forbidden = c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
                               (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF;
        if (forbidden) {
            out.push_back(' ');
        } else if (c == U'&') {
            out += "&amp;";
        } else if (c == U'<') {
            out += "&lt;";
        } else if (c == U'>') {
            out += "&gt;";
        } else {
            text::append_bytes(out, c);
        }
    }
    return out;
}

std::string kml_number(double value) {
    std::string out = fixed(value, DIGITS);
    // Zeros are stripped only behind a decimal point, otherwise 10 would shrink to 1. "41.500"
    // becomes "41.5", and "10.000" becomes "10." and then "10".
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    // A tiny negative value that rounds to zero has been trimmed to "-0" here and is written as
    // plain zero.
    if (out == "-0" || out.empty()) return "0";
    return out;
}

std::string json_float(double value) {
    std::string out = floats::shortest(value);
    // Keeps a whole number recognisable as a float: "2" becomes "2.0", while a text with a point
    // or an exponent is left alone.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Features

std::pair<std::vector<GeoFeature>, ExportCounts> export_features(const editor::Editor& editor,
                                                                 const geo::TerrainGeo* layer) {
    // Both formats draw on this one pass: build the scene, convert each item to degrees, and count
    // what does not survive. The layer is checked first, so a missing projection is refused before
    // the scene is built.
    const geo::Projection& projection = *checked(layer).projection;
    map_view::SceneOptions options;
    // The scene's limits are lifted so that an export does not lose items merely because there are
    // many.
    options.max_groups = detail::UNLIMITED;
    options.max_route_points = detail::UNLIMITED;
    options.max_zones = detail::UNLIMITED;
    const map_view::Scene scene = map_view::build_scene(editor, options);

    // Scene items carry only a key, so the numeric ids are looked up by selector. If a selector
    // came twice, emplace would keep the first id.
    std::map<map_view::Key, std::optional<std::int64_t>> group_ids;
    for (const editor::GroupInfo& group : editor.groups()) group_ids.emplace(group.selector, group.group_id);
    // An unknown key and a group without an id both give an empty value, not an error.
    const auto group_id = [&](const map_view::Key& key) -> PropertyValue {
        const auto found = group_ids.find(key);
        if (found == group_ids.end() || !found->second) return std::monostate{};
        return *found->second;
    };

    std::vector<GeoFeature> features;
    // The units differ: points_off counts group, static and bullseye positions, route_off single
    // route points, and zones_off whole zones.
    std::int64_t points_off = 0, route_off = 0, zones_off = 0;
    for (const map_view::MapItem& item : scene.items) {
        const std::string name = detail::_clean(item.label);
        if (item.kind == map_view::ItemKind::group || item.kind == map_view::ItemKind::static_ ||
            item.kind == map_view::ItemKind::bullseye) {
            const std::optional<LonLat> at = detail::_lonlat(projection, item.x, item.y);
            if (!at) {
                ++points_off;
                // A group whose own position fails is skipped together with its route, and those
                // route points are not added to route_off.
                continue;
            }
            GeoFeature point;
            point.name = name;
            point.geometry = Geometry::point;
            point.coordinates = {*at};
            if (item.kind == map_view::ItemKind::bullseye) {
                point.kind = FeatureKind::bullseye;
                point.properties = {{"kind", "bullseye"}, {"name", name}, {"coalition", item.coalition}};
                features.push_back(std::move(point));
                continue;
            }
            point.kind = item.kind == map_view::ItemKind::group ? FeatureKind::group : FeatureKind::static_;
            // The route below carries the same id, which lets a reader match it to its group.
            const PropertyValue id = group_id(item.key);
            point.properties = {{"kind", std::string(to_text(point.kind))},
                                {"name", name},
                                {"coalition", item.coalition},
                                {"category", detail::_clean(text::from_utf8(item.category))},
                                {"units", item.units},
                                {"group_id", id}};
            features.push_back(std::move(point));
            if (item.kind != map_view::ItemKind::group || item.route.size() < 2) continue;
            std::vector<LonLat> line;
            for (const auto& [x, y] : item.route) {
                // A route point that cannot be converted is dropped and the rest are kept, so the
                // line then joins its neighbours directly.
                if (const std::optional<LonLat> v = detail::_lonlat(projection, x, y)) {
                    line.push_back(*v);
                } else {
                    ++route_off;
                }
            }
            // A line needs two points. If two of three fail, route_off grows by 2 and no route is
            // written; the surviving point is not counted.
            if (line.size() < 2) continue;
            GeoFeature route;
            route.kind = FeatureKind::route;
            route.name = name;
            route.geometry = Geometry::line_string;
            route.properties = {{"kind", "route"},
                                {"name", name},
                                {"coalition", item.coalition},
                                {"group_id", id},
                                {"points", static_cast<std::int64_t>(line.size())}};
            route.coordinates = std::move(line);
            features.push_back(std::move(route));
        } else if (map_view::is_zone_kind(item.kind)) {
            const bool round = item.kind == map_view::ItemKind::zone_circle;
            // Neither format has a circle geometry, so a round zone is exported as a many-sided
            // polygon.
            const std::vector<map_view::Point> corners =
                round ? detail::_circle(item.x, item.y, item.radius) : item.vertices;
            std::vector<LonLat> ring;
            bool off = false;
            for (const auto& [x, y] : corners) {
                const std::optional<LonLat> v = detail::_lonlat(projection, x, y);
                if (!v) {
                    // Unlike a route, a zone is dropped as a whole when one corner fails, because
                    // losing a corner would change its area.
                    off = true;
                    break;
                }
                ring.push_back(*v);
            }
            if (off || ring.empty()) {
                ++zones_off;
                continue;
            }
            // The direction is settled only after the conversion, because swapping from north and
            // east to longitude and latitude reverses the sense of rotation.
            detail::_counter_clockwise(ring);
            // Both formats want a closed ring, so the first corner is repeated at the end: four
            // corners give five positions.
            ring.push_back(ring.front());
            GeoFeature zone;
            zone.kind = FeatureKind::zone;
            zone.name = name;
            zone.geometry = Geometry::polygon;
            zone.coordinates = std::move(ring);
            zone.properties = {{"kind", "zone"},
                               {"name", name},
                               {"zone_id", item.zone_id ? PropertyValue(*item.zone_id) : PropertyValue()},
                               {"shape", round ? "circle" : "polygon"}};
            // The true radius is kept beside the polygon, which only approximates the circle.
            if (round) zone.properties.emplace_back("radius_m", round_to(item.radius, 3));
            features.push_back(std::move(zone));
        }
    }

    ExportCounts counts;
    for (const GeoFeature& feature : features) {
        const std::string kind(to_text(feature.kind));
        // A linear search keeps the kinds in the order they first appear, and there are at most
        // five of them.
        auto found = std::find_if(counts.features.begin(), counts.features.end(),
                                  [&](const auto& entry) { return entry.first == kind; });
        if (found == counts.features.end()) {
            counts.features.emplace_back(kind, 1);
        } else {
            ++found->second;
        }
    }
    counts.left_out = left_out(scene, points_off, route_off, zones_off);
    return {std::move(features), std::move(counts)};
}

std::pair<std::string, ExportCounts> to_geojson(const editor::Editor& editor, const geo::TerrainGeo* layer) {
    const geo::TerrainGeo& checked_layer = checked(layer);
    // The counts come from the features and are returned beside the text; they are not written
    // into it.
    auto [features, counts] = export_features(editor, layer);
    JsonArray list;
    list.reserve(features.size());
    for (const GeoFeature& feature : features) {
        const auto pair = [](const LonLat& p) { return Json(JsonArray{Json(p.first), Json(p.second)}); };
        Json coordinates;
        // The nesting depends on the geometry: a point is one position, a line an array of
        // positions, and a polygon an array of rings, which adds a level even for a single ring.
        if (feature.geometry == Geometry::point) {
            coordinates = pair(feature.coordinates.front());
        } else {
            JsonArray points;
            points.reserve(feature.coordinates.size());
            for (const LonLat& p : feature.coordinates) points.push_back(pair(p));
            coordinates = feature.geometry == Geometry::polygon ? Json(JsonArray{Json(std::move(points))})
                                                                : Json(std::move(points));
        }
        JsonObject properties;
        for (const auto& [key, value] : feature.properties) properties.emplace_back(key, property_json(value));
        list.push_back(JsonObject{
            {"type", "Feature"},
            {"geometry", JsonObject{{"type", to_text(feature.geometry)}, {"coordinates", std::move(coordinates)}}},
            {"properties", std::move(properties)},
        });
    }
    const Json document = JsonObject{
        {"type", "FeatureCollection"},
        {"features", std::move(list)},
        {"quorvane", detail::_meta(checked_layer)},
    };
    std::string out;
    write_json(out, document, 1, 0);
    out.push_back('\n');
    return {std::move(out), std::move(counts)};
}

std::pair<std::string, ExportCounts> to_kml(const editor::Editor& editor, const geo::TerrainGeo* layer) {
    const geo::TerrainGeo& checked_layer = checked(layer);
    auto [features, counts] = export_features(editor, layer);
    std::string description;
    // The description is JSON on a single line, escaped for XML below, so the KML carries the same
    // projection figures as the GeoJSON.
    write_json(description, detail::_meta(checked_layer), -1, 0);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"" + std::string(KML_NAMESPACE) +
                      "\"><Document><name>" + detail::_text("Quorvane · " + detail::_clean(checked_layer.theatre)) +
                      "</name><description>" + detail::_text(description) + "</description>";
    // One style is written for each value placemark can link to: the coalitions, "zone" and
    // "other".
    for (const auto& [side, colour] : map_view::COALITION_COLOURS) out += kml_style(side, colour);
    out += kml_style("zone", ZONE_STYLE_COLOUR);
    out += kml_style("other", OTHER_STYLE_COLOUR);
    // KIND_FOLDERS sets the order of the folders, and a kind without an entry there would not be
    // written. Within a folder the features keep their scene order, and a kind without features
    // gets no folder.
    for (const auto& [kind, title] : detail::KIND_FOLDERS) {
        std::string marks;
        for (const GeoFeature& feature : features) {
            if (feature.kind == kind) marks += placemark(feature);
        }
        if (!marks.empty()) out += "<Folder><name>" + detail::_text(title) + "</name>" + marks + "</Folder>";
    }
    out += "</Document></kml>\n";
    return {std::move(out), std::move(counts)};
}

ExportCounts write_export(const editor::Editor& editor, const geo::TerrainGeo* layer,
                          const std::filesystem::path& path) {
    // The ending as text (never the system's narrow form, which cannot hold
    // every name on Windows), with ASCII letters in lower case.
    Text ending = platform::path_text(path.extension());
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; });
    // The lower-cased ending picks the format, so "Map.KML" works like "map.kml". An ending not in
    // FORMATS is refused before anything is built or written.
    const auto format = std::find_if(FORMATS.begin(), FORMATS.end(),
                                     [&](const auto& entry) { return text::from_utf8(entry.first) == ending; });
    if (format == FORMATS.end()) refuse<ValueError>(std::string(BAD_ENDING));
    // The whole text is built in memory first, so a refused export leaves no temporary file
    // behind.
    auto [bytes, counts] =
        format->second == ExportFormat::kml ? to_kml(editor, layer) : to_geojson(editor, layer);

    std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent and means the current folder. The temporary file goes into
    // the target's own folder because a rename can replace a file in one step only within one file
    // system.
    if (folder.empty()) folder = ".";
    // The written file gets the access a user expects: a replaced file keeps
    // its own, a new one what the creation mask gives a new file; the
    // temporary file stays owner-only until it holds the whole text.
    const std::optional<platform::FileStatus> before = platform::examine(path);
    const std::uint32_t permissions = before && before->kind == platform::FileKind::regular
                                          ? (before->permissions & 0777)
                                          : platform::new_file_permissions();
    platform::TemporaryFile temporary = platform::create_temporary(folder, ".quorvane-export-", ".tmp");
    try {
        // The order matters: the data is complete, has its permissions and is flushed before the
        // name points to it, and the file is closed first because Windows may refuse to rename an
        // open one. Until the replace succeeds, an existing export stays untouched.
        temporary.file.write_all(bytes);
        temporary.file.set_permissions(permissions);
        temporary.file.sync();
        temporary.file.close();
        platform::replace(temporary.path, path);
    } catch (...) {
        temporary.file = platform::File();  // closed before removal (needed on Windows)
        try {
            platform::remove(temporary.path);
        } catch (...) {
            // The failure that matters is the one passing through.
        }
        // Passes on the original exception with its type, so the caller learns why the write
        // failed.
        throw;
    }
    return counts;
}

}  // namespace quorvane::geo_export
