// Every real mission whose terrain the real installation trees hold: its
// scene and draw plan over the real terrain and line data, and its export
// read back by outside readers (Python's json module and xmllint).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_export.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_view_plan.hpp"
#include "support/map_terrain.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

// True only when the shell reports exit status zero, so a tool that isn't installed counts as
// absent just like one whose probe fails. The probe string has to carry its own output
// redirection.
bool tool_present(const char* probe) { return std::system(probe) == 0; }

// The redirection is appended to the end of the string, so in a chain of commands it would silence
// just the last one. Pass a single command.
bool run_quietly(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// Makes a path one shell word. Inside single quotes only the quote itself is special, so each one
// closes the string, adds an escaped quote and reopens it: it's.kml becomes 'it'\''s.kml'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(MapRealData, ScenesAndPlansOverTheRealTerrains) {
    const std::vector<quorvane_test::map::RealTerrainMission> missions = quorvane_test::map::real_terrain_missions();
    if (missions.empty()) GTEST_SKIP() << "no real mission with an installed terrain";
    std::size_t caucasus = 0, syria = 0, gulf = 0;
    for (const auto& m : missions) {
        SCOPED_TRACE(m.file.filename().string());
        EXPECT_TRUE(m.lines.problems.empty());
        const Scene scene = m.scene();
        EXPECT_FALSE(scene.places.empty());
        EXPECT_FALSE(scene.lines.empty());
        EXPECT_TRUE(scene.projection);
        const View full = fit(scene.bounds, 1280, 800);
        const DrawPlan plan = plan_draw(scene, full, 1280, 800);
        EXPECT_GT(plan.lines_drawn, 0);
        EXPECT_GT(plan.places_drawn, 0);
        // A mission without items has no markers to count. Otherwise the two counts are summed, so
        // a marker outside the canvas still satisfies the check.
        if (!scene.items.empty()) {
            EXPECT_GT(plan.markers_on_screen + plan.off_screen, 0);
        }
        // Zoomed far in on the first item: every line stays near the canvas.
        const View deep = scene.items.empty()
                              ? full
                              : View{2.0, scene.items.front().x, scene.items.front().y};
        // Checks the fitted plan and the zoomed one alike. With no items, deep equals full and the
        // same view is simply planned twice.
        for (const DrawPlan& p : {plan, plan_draw(scene, deep, 1280, 800)}) {
            for (const Prim& prim : p.prims) {
                // Text coordinates are exempt from the canvas bound.
                if (prim.op == PrimOp::text) continue;
                // Coordinates lie flat as x, y pairs. Writing i + 1 < size avoids unsigned
                // wraparound on an empty list and ignores an unpaired last value: with five
                // values, i takes 0 and 2.
                for (std::size_t i = 0; i + 1 < prim.coords.size(); i += 2) {
                    // The bound is the clip margin plus 24 pixels on each side, x against 1280 and
                    // y against 800. ASSERT ends the whole test at the first stray point, so later
                    // missions go unchecked.
                    ASSERT_GE(prim.coords[i], -CLIP_MARGIN_PX - 24);
                    ASSERT_LE(prim.coords[i], 1280 + CLIP_MARGIN_PX + 24);
                    ASSERT_GE(prim.coords[i + 1], -CLIP_MARGIN_PX - 24);
                    ASSERT_LE(prim.coords[i + 1], 800 + CLIP_MARGIN_PX + 24);
                }
            }
        }
        if (m.layer.theatre == U"Caucasus") ++caucasus;
        if (m.layer.theatre == U"Syria") ++syria;
        if (m.layer.theatre == U"PersianGulf") ++gulf;
        std::printf("%-28s %-12s items %5zu  places %5zu  lines %5zu  prims %6zu  notes %zu\n",
                    m.file.filename().string().c_str(), text::to_utf8(m.layer.theatre).c_str(), scene.items.size(),
                    scene.places.size(), scene.lines.size(), plan.prims.size(), plan.notes.size());
    }
    // The real missions that open within the editor's limits: four on the
    // Caucasus, one each on Syria and the Persian Gulf.
    EXPECT_GE(caucasus, 4u);
    // These are minimums, so extra missions do no harm. An installation holding just one of the
    // terrains fails here, because the skip above needs an empty list.
    EXPECT_GE(syria, 1u);
    EXPECT_GE(gulf, 1u);
}

TEST(MapRealData, ExportsAreReadByOutsideReaders) {
    const bool python = tool_present("python3 -c 'import json' > /dev/null 2>&1");
    const bool xmllint = tool_present("xmllint --version > /dev/null 2>&1");
    // Both tools are required: if either is missing, neither format is tested.
    if (!python || !xmllint) GTEST_SKIP() << "python3 or xmllint (libxml2-utils) is missing";
    const std::vector<quorvane_test::map::RealTerrainMission> missions = quorvane_test::map::real_terrain_missions();
    if (missions.empty()) GTEST_SKIP() << "no real mission with an installed terrain";
    const quorvane_test::TempDir dir;
    for (const auto& m : missions) {
        SCOPED_TRACE(m.file.filename().string());
        const std::string stem = m.file.stem().string();
        const fs::path geojson = dir.path() / (stem + ".geojson");
        const fs::path kml = dir.path() / (stem + ".kml");
        const geo_export::ExportCounts counts = geo_export::write_export(*m.editor, &m.layer, geojson);
        // Only the path's extension differs between the two calls, and both formats must report
        // identical counts.
        EXPECT_EQ(geo_export::write_export(*m.editor, &m.layer, kml), counts);
        // The path travels as an argument, not inside the Python source, so shell quoting is
        // enough. Malformed JSON raises an exception, which gives a non-zero exit.
        EXPECT_TRUE(run_quietly("python3 -c \"import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))\" " +
                                quoted(geojson)));
        // Tests that the XML is well formed, not that it follows the KML schema.
        EXPECT_TRUE(run_quietly("xmllint --noout " + quoted(kml)));
        const nlohmann::json doc = nlohmann::json::parse(quorvane_test::read_file(geojson));
        std::int64_t total = 0;
        std::string kinds, left;
        for (const auto& [kind, n] : counts.features) {
            total += n;
            kinds += " " + kind + " " + std::to_string(n);
        }
        for (const auto& [key, n] : counts.left_out) left += " " + key + " " + std::to_string(n);
        // The total covers exported features only; left-out entries are printed but never added.
        EXPECT_EQ(doc["features"].size(), static_cast<std::size_t>(total));
        std::printf("%-28s%s |%s\n", m.file.filename().string().c_str(), kinds.c_str(), left.c_str());
    }
}

}  // namespace
