// The real missions whose terrain the real installation tree holds, each
// with its terrain layer and its coastline and border lines, opened once per
// test program; the largest of them for the map benchmarks, which use only
// the header-only pieces.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

namespace quorvane_test::map {

// The real installation tree of the shared test data.
inline std::filesystem::path real_install() { return std::filesystem::path(QUORVANE_TESTDATA_DIR) / "dcs"; }

// The folder of the line-data archives the build puts beside the test
// programs, as the program finds them beside its executable.
inline std::filesystem::path line_data_folder() {
    return quorvane::platform::program_folder() / std::string(quorvane::geo_lines::DATA_DIR);
}

struct RealTerrainMission {
    std::filesystem::path file;
    std::shared_ptr<const quorvane::editor::Editor> editor;
    quorvane::geo::TerrainGeo layer;
    quorvane::geo_lines::TerrainLines lines;

    quorvane::map_view::Scene scene(const std::vector<quorvane::map_view::Key>& selected = {}) const {
        quorvane::map_view::SceneOptions options;
        options.selected = selected;
        options.geo = &layer;
        options.lines = &lines;
        return quorvane::map_view::build_scene(*editor, options);
    }
};

// The real mission `file` with its terrain layer and lines, or nothing when
// it does not open or its theatre has no terrain with a projection in the
// real tree.
inline std::optional<RealTerrainMission> open_real_terrain(const std::filesystem::path& file) {
    std::optional<quorvane::editor::Editor> opened = open_within_limits(file);
    if (!opened) return std::nullopt;
    const std::optional<quorvane::Text> theatre = quorvane::geo::mission_theatre(*opened);
    if (!theatre) return std::nullopt;
    quorvane::geo::TerrainGeo layer = quorvane::geo::open_terrain_geo(real_install(), *theatre);
    if (!layer.available()) return std::nullopt;
    quorvane::geo_lines::TerrainLines lines = quorvane::geo_lines::open_terrain_lines(layer, line_data_folder());
    return RealTerrainMission{file, std::make_shared<const quorvane::editor::Editor>(std::move(*opened)),
                              std::move(layer), std::move(lines)};
}

// The canvas of the map pictures and benchmarks, in pixels.
inline constexpr int MAP_WIDTH = 1280;
inline constexpr int MAP_HEIGHT = 800;

// uh60-syr-north-tour.miz (296 groups, 25 zones on Syria): the largest real
// mission that opens within the editor's limits on a terrain the real
// installation tree holds (the two larger ones on installed terrains hold
// mission texts beyond the editor's 16 Mi code points), with its terrain
// layer and lines; nothing when the shared test data is missing.
inline std::optional<RealTerrainMission> largest_real_terrain() {
    const std::filesystem::path file = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-syr-north-tour.miz";
    if (!std::filesystem::exists(file)) return std::nullopt;
    return open_real_terrain(file);
}

// Every real mission whose theatre has a terrain with a projection in the
// real tree, in file order; opened on the first call.
inline const std::vector<RealTerrainMission>& real_terrain_missions() {
    static const std::vector<RealTerrainMission> missions = [] {
        std::vector<RealTerrainMission> out;
        for (const std::filesystem::path& file : real_mission_files()) {
            if (std::optional<RealTerrainMission> m = open_real_terrain(file)) out.push_back(std::move(*m));
        }
        return out;
    }();
    return missions;
}

}  // namespace quorvane_test::map
