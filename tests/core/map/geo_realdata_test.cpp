// The terrain layers and lines of the real installation trees: their
// folders, projections, airfields and towns, and the coastline where the
// sea is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"

namespace geo = quorvane::geo;
namespace gl = quorvane::geo_lines;
namespace fs = std::filesystem;
using quorvane::Text;

namespace {

// The installation data is optional: both tests below skip themselves when this folder does not
// exist.
fs::path install() { return fs::path(QUORVANE_TESTDATA_DIR) / "dcs"; }

// The comparison gives 0 or 1, so the sum is the number of places of that kind.
std::size_t count(const geo::TerrainGeo& layer, geo::PlaceKind kind) {
    std::size_t n = 0;
    for (const auto& p : layer.places) n += p.kind == kind;
    return n;
}

TEST(GeoRealData, TheRealTreesResolveTheirTerrains) {
    if (!fs::is_directory(install())) GTEST_SKIP() << "no real installation data";
    struct Case {
        Text theatre;
        double lon0;
        std::string beacons;  // the relative path the layer reports
    };
    const std::vector<Case> cases = {
        {U"Caucasus", 33.0, "Mods/terrains/Caucasus/Beacons.lua"},
        {U"Syria", 39.0, "Mods/terrains/Syria/Beacons.lua"},
        {U"PersianGulf", 57.0, "Mods/terrains/PersianGulf/Beacons.lua"},
    };
    const auto theatres = geo::installed_theatres(install());
    for (const auto& c : cases) {
        const std::string name = quorvane::text::to_utf8(c.theatre);
        EXPECT_NE(std::find(theatres.begin(), theatres.end(), c.theatre), theatres.end()) << name;
        // In these trees the folder is spelled like the theatre it declares. The lookup still goes
        // by the declared id, so the equality is checked and not taken for granted.
        EXPECT_EQ(geo::terrain_folder(install(), c.theatre), c.theatre) << name;
        const geo::TerrainGeo layer = geo::open_terrain_geo(install(), c.theatre);
        // Has to stop the test on failure, since the next line dereferences the projection.
        ASSERT_TRUE(layer.available()) << name << ": " << layer.reason;
        const geo::Projection& p = *layer.projection;
        // Prints the fit and the counts without judging them, so that a run shows how near the
        // limits below the data comes.
        std::printf("%s: lon0 %.6f k0 %.7f fe %.3f fn %.3f pairs %d rms %.3f m worst %.3f m; "
                    "%zu airfields, %zu beacons, %zu towns\n",
                    name.c_str(), p.lon0, p.k0, p.false_easting, p.false_northing, p.pairs, p.rms_m, p.worst_m,
                    count(layer, geo::PlaceKind::airfield), count(layer, geo::PlaceKind::beacon),
                    count(layer, geo::PlaceKind::town));
        // Compared without a tolerance: the central meridian and the scale must come out as
        // exactly these values, not as something close to them.
        EXPECT_EQ(p.lon0, c.lon0) << name;
        EXPECT_EQ(p.k0, 0.9996) << name;
        EXPECT_LT(p.worst_m, 1.0) << name;
        EXPECT_GT(count(layer, geo::PlaceKind::airfield), 10u) << name;
        EXPECT_GT(count(layer, geo::PlaceKind::town), 100u) << name;
        ASSERT_EQ(layer.sources.size(), 2u);
        // The files are named beacons.lua and map/towns.lua in some trees.
        EXPECT_EQ(layer.sources[0].relative, c.beacons);
        EXPECT_EQ(layer.sources[0].status, geo::SourceStatus::ok) << name;
        EXPECT_EQ(layer.sources[1].status, geo::SourceStatus::ok) << name;
        // Every airfield lies where its beacons are: back and forth through
        // the projection within a millimetre.
        for (const auto& place : layer.places) {
            const auto [x, y] = p.to_xy(place.lat, place.lon);
            // An airfield's latitude and longitude were computed from its mean x and y, so the way
            // back tests the projection's own precision. For a beacon the file states both
            // positions independently, hence the wider 25 metres in the other branch.
            if (place.kind == geo::PlaceKind::airfield) {
                EXPECT_NEAR(x, place.x, 1e-3);
                EXPECT_NEAR(y, place.y, 1e-3);
            } else {
                EXPECT_NEAR(x, place.x, 25.0) << quorvane::text::to_utf8(place.name);
                EXPECT_NEAR(y, place.y, 25.0) << quorvane::text::to_utf8(place.name);
            }
        }
    }
}

TEST(GeoRealData, TheCaucasusHasItsCoastline) {
    if (!fs::is_directory(install())) GTEST_SKIP() << "no real installation data";
    const geo::TerrainGeo layer = geo::open_terrain_geo(install(), U"Caucasus");
    ASSERT_TRUE(layer.available());
    const fs::path data = quorvane::platform::program_folder() / std::string(gl::DATA_DIR);
    // Joins both halves: the layer of the installation and the line archives beside the
    // executables, read under the default limits.
    const gl::TerrainLines lines = gl::open_terrain_lines(layer, data);
    EXPECT_TRUE(lines.problems.empty());
    std::size_t coast = 0, border = 0, points = 0;
    for (const auto& line : lines.lines) {
        (line.kind == gl::LineKind::coastline ? coast : border) += 1;
        points += line.points.size();
    }
    std::printf("Caucasus: %zu coastline and %zu border lines, %zu points, truncated %d\n", coast, border, points,
                lines.truncated ? 1 : 0);
    EXPECT_GT(coast, 0u);
    EXPECT_GT(border, 0u);
    // Batumi lies on the coast: some coastline point is within 5 km of it.
    const auto [bx, by] = layer.projection->to_xy(41.6423, 41.6339);
    // Stays at this huge value if there is no coastline point at all, and the final check then
    // fails as it should.
    double nearest = 1e300;
    for (const auto& line : lines.lines) {
        // Border points are passed over, as one of them near the town would satisfy the check
        // without any coast.
        if (line.kind != gl::LineKind::coastline) continue;
        // Measures to the points of the lines and not to the segments between them. Coordinates
        // are metres after projection, so 5000.0 is 5 km.
        for (const auto& [x, y] : line.points) nearest = std::min(nearest, std::hypot(x - bx, y - by));
    }
    EXPECT_LT(nearest, 5000.0);
}

}  // namespace
