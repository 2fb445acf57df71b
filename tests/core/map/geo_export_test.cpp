// The map export: features, the GeoJSON and KML texts against golden files,
// ring orientation, what is left out, and the atomic write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/geo_export.hpp"
#include "support/fixtures.hpp"
#include "support/map_scenes.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::geo_export;
using quorvane_test::make_editor;
using quorvane_test::T;
using quorvane_test::map::mission_with;
using quorvane_test::map::vehicle;
namespace fs = std::filesystem;

// In mission coordinates x runs north and y east. Zone 8 goes east, south and then west, which is
// clockwise on a map; zone 9 lists the same square the other way round. The key is read as
// `verticies`, so its spelling must stay.
const std::string ZONES =
    "triggers = { zones = { "
    "{ zoneId = 7, name = \"Circle\", x = 1000, y = 2000, radius = 1000 }, "
    "{ zoneId = 8, name = \"Clockwise\", type = 2, x = 5, y = 5, radius = 10, verticies = { { x = 0, y = 0 }, "
    "{ x = 0, y = 10 }, { x = -10, y = 10 }, { x = -10, y = 0 } } }, "
    "{ zoneId = 9, name = \"Anticlockwise\", type = 2, x = 5, y = 5, radius = 10, verticies = { { x = 0, y = 0 }, "
    "{ x = -10, y = 0 }, { x = -10, y = 10 }, { x = 0, y = 10 } } }, "
    "{ zoneId = 10, name = \"Bad\", x = 0, y = 0, radius = 1 } "
    "} }";

// Two vehicle groups (one with a route, one named with an ampersand, a
// control character and Japanese), a static, a bullseye and four zones.
std::string fixture_mission() {
    // The third group's x is a Lua string, not a number, so the group has no position and is
    // counted as left out. The `\\1` reaches Lua as `\1`, its escape for the byte 1.
    const std::string groups =
        vehicle(1, "100", "-200", "route = { points = { { x = 100, y = -200 }, { x = 5000, y = 2500.5 }, "
                                  "{ x = 9000, y = 0 } } }",
                "Alpha") +
        vehicle(2, "-3000", "4000", "", "Tanks & \\1 戦車") + vehicle(3, "\"x\"", "0");
    const std::string statics = "{ groupId = 30, name = \"Depot\", x = 250, y = 250, units = { { unitId = 30 } } },";
    return mission_with(groups, statics, "bullseye = { x = 12, y = -34 }", "", ZONES);
}

std::string read_golden(const std::string& name) {
    return quorvane_test::read_file(fs::path(QUORVANE_FIXTURES_DIR) / "map" / name);
}

// Compares with the golden file; on a difference writes the text beside
// the screenshots for a look.
void expect_golden(const std::string& text, const std::string& name) {
    // Compares the whole text, so a change in spacing or number format counts as a difference too.
    if (text == read_golden(name)) return;
    const fs::path actual = fs::path(QUORVANE_SCREENSHOT_DIR) / ("actual-" + name);
    quorvane_test::write_file(actual, text);
    // Not fatal: when the GeoJSON differs, the golden test still goes on to the KML, and one run
    // writes both texts.
    ADD_FAILURE() << name << " differs from its golden file; the text written is in " << actual;
}

TEST(GeoExport, GoldenGeoJsonAndKml) {
    const editor::Editor ed = make_editor(fixture_mission());
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();
    const auto [geojson, counts] = to_geojson(ed, &layer);
    expect_golden(geojson, "export.geojson");
    const auto [kml, kml_counts] = to_kml(ed, &layer);
    expect_golden(kml, "export.kml");
    EXPECT_EQ(counts, kml_counts);
    // The order is compared as well as the numbers. The group Alpha yields two features, itself
    // and its route.
    EXPECT_EQ(counts.features, (std::vector<std::pair<std::string, std::int64_t>>{
                                   {"group", 2}, {"route", 1}, {"static", 1}, {"bullseye", 1}, {"zone", 3}}));
    EXPECT_EQ(counts.left_out, (std::vector<std::pair<std::string, std::int64_t>>{{"groups_without_position", 1},
                                                                                   {"zones_not_drawable", 1}}));
    // The GeoJSON reads back as JSON.
    EXPECT_TRUE(nlohmann::json::accept(geojson));
}

TEST(GeoExport, ZoneRingsRunCounterClockwise) {
    const editor::Editor ed = make_editor(fixture_mission());
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();
    const auto [features, counts] = export_features(ed, &layer);
    // These pointers lead into `features`, which must stay alive and unchanged while they are
    // used.
    std::vector<const GeoFeature*> zones;
    for (const GeoFeature& f : features) {
        if (f.kind == FeatureKind::zone) zones.push_back(&f);
    }
    ASSERT_EQ(zones.size(), 3u);
    const auto signed_area = [](const GeoFeature& f) {
        double area = 0;
        // The shoelace sum gives twice the signed area, with longitude as the horizontal axis; a
        // positive sum means counter-clockwise. The ring repeats its first point at the end, so
        // the pairs of neighbours already include the closing side.
        for (std::size_t i = 0; i + 1 < f.coordinates.size(); ++i) {
            area += f.coordinates[i].first * f.coordinates[i + 1].second -
                    f.coordinates[i + 1].first * f.coordinates[i].second;
        }
        return area;
    };
    // 72 corners, then the first one again to close the ring.
    EXPECT_EQ(zones[0]->coordinates.size(), 73u);
    EXPECT_EQ(zones[0]->coordinates.front(), zones[0]->coordinates.back());
    EXPECT_GT(signed_area(*zones[0]), 0);
    // The radius has to be the last property of a circle, and a double.
    EXPECT_EQ(zones[0]->properties.back(), (std::pair<std::string, PropertyValue>{"radius_m", 1000.0}));
    // Given clockwise, the first polygon comes out reversed; the second stays.
    EXPECT_GT(signed_area(*zones[1]), 0);
    EXPECT_GT(signed_area(*zones[2]), 0);
    // Four vertices and the closing point.
    EXPECT_EQ(zones[1]->coordinates.size(), 5u);
    // Coordinates hold the longitude first, while to_latlon gives the latitude first, hence the
    // crossed comparison. 1e-7 degrees is about a centimetre on the ground.
    const auto near = [&](std::pair<double, double> lonlat, double x, double y) {
        const auto [lat, lon] = layer.projection->to_latlon(x, y);
        EXPECT_NEAR(lonlat.first, lon, 1e-7);
        EXPECT_NEAR(lonlat.second, lat, 1e-7);
    };
    near(zones[1]->coordinates[0], -10, 0);  // reversed: the last vertex first
    near(zones[2]->coordinates[0], 0, 0);
}

TEST(GeoExport, PositionsCirclesRingsAndFormats) {
    const geo::Projection projection = quorvane_test::map::test_projection();
    const auto at = detail::_lonlat(projection, 0, 0);
    ASSERT_TRUE(at.has_value());
    EXPECT_NEAR(at->first, 33, 1e-6);
    // A point that cannot be placed gives an empty result, not an exception, which lets the export
    // count it and go on.
    EXPECT_FALSE(detail::_lonlat(projection, 9e8, 0).has_value());

    const std::vector<std::pair<double, double>> corners = detail::_circle(10, 20, 5);
    ASSERT_EQ(corners.size(), static_cast<std::size_t>(CIRCLE_SIDES));
    // Corner 0 lies due north, at x + 5. The list has no closing point, so it is one shorter than
    // the ring in the exported feature.
    EXPECT_EQ(corners[0], (std::pair<double, double>{15, 20}));
    // Corners are 360 / 72 = 5 degrees apart, so 18 of them make 90. The cosine there is not
    // exactly zero in floating point, hence the tolerance.
    EXPECT_NEAR(corners[18].first, 10, 1e-12);  // a quarter turn: due east
    EXPECT_NEAR(corners[18].second, 25, 1e-12);

    // With the first number as the horizontal axis this square runs up, right and down. Its
    // doubled area is -2, so the order is reversed.
    std::vector<std::pair<double, double>> clockwise{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    detail::_counter_clockwise(clockwise);
    EXPECT_EQ(clockwise, (std::vector<std::pair<double, double>>{{1, 0}, {1, 1}, {0, 1}, {0, 0}}));
    // Points on one line have area 0, which must not be taken for clockwise: the order stays.
    std::vector<std::pair<double, double>> flat{{0, 0}, {1, 1}, {2, 2}};
    detail::_counter_clockwise(flat);
    EXPECT_EQ(flat, (std::vector<std::pair<double, double>>{{0, 0}, {1, 1}, {2, 2}}));

    EXPECT_EQ(FORMATS.size(), 3u);
    for (const auto& [ending, format] : FORMATS) {
        // Both .geojson and .json stand for GeoJSON.
        EXPECT_EQ(to_text(format), ending == ".kml" ? "KML" : "GeoJSON") << ending;
    }
}

TEST(GeoExport, PositionsOffTheGlobeAreCountedNotGuessed) {
    // A group far north converts beyond the pole; its route, off the globe
    // too, is not counted. A route of three vertices with one far away keeps
    // two.
    const std::string groups =
        vehicle(1, "9e8", "0", "route = { points = { { x = 9e8, y = 0 }, { x = 9e8, y = 1 } } }") +
        vehicle(2, "0", "0", "route = { points = { { x = 0, y = 0 }, { x = 9e8, y = 0 }, { x = 10, y = 10 } } }");
    const editor::Editor ed = make_editor(mission_with(groups));
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();
    const auto [features, counts] = export_features(ed, &layer);
    // These are the second group and its route; the first group yields nothing.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(features[1].kind, FeatureKind::route);
    EXPECT_EQ(features[1].coordinates.size(), 2u);
    // States the vertices kept, 2, not the 3 given.
    EXPECT_EQ(features[1].properties.back(), (std::pair<std::string, PropertyValue>{"points", std::int64_t{2}}));
    EXPECT_EQ(counts.left_out, (std::vector<std::pair<std::string, std::int64_t>>{{"points_off_the_globe", 1},
                                                                                   {"route_points_off_the_globe", 1}}));
}

TEST(GeoExport, EmptyMissionsAndMissingIds) {
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();
    const editor::Editor empty = make_editor("mission = { }");
    const auto [geojson, counts] = to_geojson(empty, &layer);
    const nlohmann::json doc = nlohmann::json::parse(geojson);
    EXPECT_TRUE(doc["features"].empty());
    EXPECT_EQ(doc["quorvane"]["format"], "quorvane-geo/1");
    // Compared in full, version included, so a new program version has to change this text as
    // well.
    EXPECT_EQ(doc["quorvane"]["generator"], "Quorvane 0.4.0a6");
    const std::string kml = to_kml(empty, &layer).first;
    EXPECT_EQ(kml.find("<Folder>"), std::string::npos);
    // This style is written even when no feature uses it.
    EXPECT_NE(kml.find("<Style id=\"s-other\">"), std::string::npos);
    EXPECT_TRUE(counts.features.empty());
    EXPECT_TRUE(counts.left_out.empty());

    // A group whose ID cannot be found: null in GeoJSON, no data in KML.
    const editor::Editor no_id = make_editor(
        "mission = { coalition = { red = { country = { { id = 0, vehicle = { group = { { name = \"N\", x = 1, y = 2, "
        "units = { } } } } } } } } }");
    const nlohmann::json doc2 = nlohmann::json::parse(to_geojson(no_id, &layer).first);
    EXPECT_TRUE(doc2["features"][0]["properties"]["group_id"].is_null());
    EXPECT_EQ(to_kml(no_id, &layer).first.find("group_id"), std::string::npos);

    // Without a layer or projection: refused.
    geo::TerrainGeo none;
    // A null layer and a layer without a projection are refused alike, with the same message.
    for (const geo::TerrainGeo* l : std::vector<const geo::TerrainGeo*>{nullptr, &none}) {
        EXPECT_EQ(quorvane_test::refusal<ValueError>([&] { (void)export_features(empty, l); }),
                  "the terrain projection is not available");
    }
}

TEST(GeoExport, TextsAndNumbers) {
    const std::vector<std::pair<double, std::string>> numbers = {
        {-0.00000001, "0"}, {41.5, "41.5"}, {180, "180"}, {-12.25, "-12.25"}, {0.1234567, "0.1234567"}, {0, "0"}};
    // Numbers are rounded to seven decimals and lose trailing zeros. A tiny negative value rounds
    // to minus zero, whose sign must go too.
    for (const auto& [value, text] : numbers) EXPECT_EQ(detail::kml_number(value), text) << value;
    // A whole number keeps its `.0`, and an exponent has a sign and at least two digits.
    EXPECT_EQ(detail::json_float(1000), "1000.0");
    EXPECT_EQ(detail::json_float(0.00001), "1e-05");
    EXPECT_EQ(detail::json_float(1e16), "1e+16");
    // Text between tags needs &, < and > escaped, but not quotes. XML 1.0 does not allow the
    // character 1, so a space takes its place.
    EXPECT_EQ(detail::_text("a & b <c> \"d\"\x01"), "a &amp; b &lt;c&gt; \"d\" ");
    // 0xDC80 to 0xDCFF each carry one undecoded byte in their low eight bits. 0xDCC3 and 0xDCA9
    // give the bytes C3 A9, which are é in UTF-8.
    EXPECT_EQ(detail::_clean(Text{U'x', 0xDCC3, 0xDCA9}), "xé");
    // The literal is split before the `a`, which would otherwise be read as one more hex digit of
    // the escape.
    EXPECT_EQ(detail::_clean(Text{0xDCE2, 0xDC82, U'a'}), "\xEF\xBF\xBD" "a");  // one maximal subpart
    EXPECT_EQ(detail::_clean(Text{0xDCFF, 0xDC80}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // 0xD800 carries no byte. With it in the text both surrogates become question marks, even
    // 0xDCC3, which could carry one.
    EXPECT_EQ(detail::_clean(Text{0xD800, U'b', 0xDCC3}), "?b?");
    EXPECT_EQ(detail::_clean(T("戦車")), "戦車");
}

// The Lua text of a double that reads back to it.
std::string lua_number(double value) {
    char buffer[40];
    // Seventeen significant digits bring any finite double back exactly. The longest such text has
    // 24 characters, so it fits the buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

TEST(GeoExport, KmlCoordinatesInAWrittenDocument) {
    // A longitude of -0.00000001 is written 0, latitude 41.5 stays 41.5, and
    // 180 (what 179.99999999 rounds to; the projection itself gives
    // longitudes below 180) has no decimal point.
    const quorvane_test::TempDir dir;
    struct Case {
        double lon0;
        double lon;
        std::string coordinates;
    };
    const std::vector<Case> cases = {
        {0, -0.00000001, "<Point><coordinates>0,41.5,0</coordinates></Point>"},
        {179, 179.99999999, "<Point><coordinates>180,41.5,0</coordinates></Point>"},
    };
    for (const Case& c : cases) {
        geo::TerrainGeo layer = quorvane_test::map::small_layer();
        // Set before to_xy, because the export converts back with the same projection; a later
        // change would shift the longitude.
        layer.projection->lon0 = c.lon0;
        // Works backwards from the wanted longitude: the position goes through the mission's Lua
        // text, and the export has to turn it back into the same place.
        const auto [x, y] = layer.projection->to_xy(41.5, c.lon);
        const editor::Editor ed = make_editor(mission_with(vehicle(1, lua_number(x), lua_number(y))));
        const fs::path path = dir.path() / "written.kml";
        const ExportCounts counts = write_export(ed, &layer, path);
        EXPECT_EQ(counts.features, (std::vector<std::pair<std::string, std::int64_t>>{{"group", 1}})) << c.lon;
        const std::string kml = quorvane_test::read_file(path);
        EXPECT_NE(kml.find(c.coordinates), std::string::npos) << c.lon << "\n" << kml;
    }
}

TEST(GeoExport, WriteExportReplacesAtomically) {
    const quorvane_test::TempDir dir;
    const editor::Editor ed = make_editor(fixture_mission());
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();

    // The upper-case ending still selects KML.
    const fs::path kml = dir.path() / "Out.KML";
    const ExportCounts counts = write_export(ed, &layer, kml);
    EXPECT_EQ(quorvane_test::read_file(kml), to_kml(ed, &layer).first);
    EXPECT_EQ(counts, to_kml(ed, &layer).second);
    const fs::path json = dir.path() / "out.json";
    write_export(ed, &layer, json);
    EXPECT_EQ(quorvane_test::read_file(json), to_geojson(ed, &layer).first);

#ifndef _WIN32
    // A new file gets the usual access, a replaced one keeps its own.
    EXPECT_EQ(platform::examine(kml)->permissions & 0777, platform::new_file_permissions());
    // Replacing through a new file would give the default access unless the old one is carried
    // over; 0640 makes that visible under the usual umask.
    fs::permissions(json, fs::perms(0640));
    write_export(ed, &layer, json);
    EXPECT_EQ(platform::examine(json)->permissions & 0777, 0640u);
#endif

    // Names beyond ASCII: the ending alone decides.
    const fs::path japanese = dir.path() / fs::path(u8"地図.Kml");
    write_export(ed, &layer, japanese);
    EXPECT_EQ(quorvane_test::read_file(japanese), to_kml(ed, &layer).first);
    // Removed so that it does not appear in the directory listing checked at the end.
    fs::remove(japanese);
    // Full-width letters are not folded to ASCII, a letter after `kml` makes another ending, and
    // the last name has none.
    for (const fs::path& name : {fs::path(u8"out.ｋｍｌ"), fs::path(u8"out.kmlé"), fs::path(u8"地図")}) {
        EXPECT_EQ(quorvane_test::refusal<ValueError>([&] { write_export(ed, &layer, dir.path() / name); }),
                  "choose a .kml, .geojson or .json file name");
    }
    // A name that is just `.kml` has no ending by the rules of std::filesystem: the leading dot
    // belongs to the name.
    for (const char* name : {"out.txt", "out", ".kml"}) {
        EXPECT_EQ(quorvane_test::refusal<ValueError>([&] { write_export(ed, &layer, dir.path() / name); }),
                  "choose a .kml, .geojson or .json file name")
            << name;
    }

    // A failed write leaves no temporary file and the old file as it was.
    const fs::path kept = dir.path() / "kept.geojson";
    quorvane_test::write_file(kept, "old");
    {
        // The hook returns an error number to make an operation fail and 0 to let it pass, so
        // writing fails as on a full disk and the other steps run.
        platform::ScopedFaultHook hook([](platform::Operation op, const fs::path&) {
            return op == platform::Operation::write ? ENOSPC : 0;
        });
        EXPECT_THROW(write_export(ed, &layer, kept), platform::OSError);
    }
    EXPECT_EQ(quorvane_test::read_file(kept), "old");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted; capitals come before small
    // letters. The list also shows that the refused names above left no files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Out.KML", "kept.geojson", "out.json"}));
}

}  // namespace
