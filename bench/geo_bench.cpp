// The terrain layer and its coastline and border lines over the real
// Caucasus installation files and the archives the build makes. Both run on
// the window's main thread when a mission opens.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"

namespace {

namespace fs = std::filesystem;
namespace geo = quorvane::geo;
namespace gl = quorvane::geo_lines;

fs::path install() { return fs::path(QUORVANE_TESTDATA_DIR) / "dcs"; }
fs::path line_data() { return quorvane::platform::program_folder() / std::string(gl::DATA_DIR); }

// Without the installation folder the case is reported as skipped, so a machine lacking the data
// still completes the run.
void BM_OpenTerrainGeo(benchmark::State& state) {
    if (!fs::is_directory(install())) {
        state.SkipWithError("no real installation data");
        return;
    }
    // Declared outside the loop and overwritten by each pass, so the counter shows the places of
    // one layer, not a sum over iterations.
    std::size_t places = 0;
    for (auto _ : state) {
        const geo::TerrainGeo layer = geo::open_terrain_geo(install(), U"Caucasus");
        places = layer.places.size();
        benchmark::DoNotOptimize(layer);
    }
    state.counters["places"] = static_cast<double>(places);
}
BENCHMARK(BM_OpenTerrainGeo)->Unit(benchmark::kMillisecond);

void BM_OpenTerrainLines(benchmark::State& state) {
    // Opened once before the loop, so the terrain read stays out of the timing and only the line
    // read is measured.
    const geo::TerrainGeo layer = geo::open_terrain_geo(install(), U"Caucasus");
    if (!layer.available()) {
        state.SkipWithError("no Caucasus terrain layer");
        return;
    }
    std::size_t lines = 0;
    std::size_t points = 0;
    for (auto _ : state) {
        const gl::TerrainLines read = gl::open_terrain_lines(layer, line_data());
        // A read with problems ends the case with the first reason; the return is needed because
        // SkipWithError does not leave the loop itself.
        if (!read.problems.empty()) {
            state.SkipWithError(read.problems.front().reason.c_str());
            return;
        }
        lines = read.lines.size();
        // Reset on each pass: lines of 3 and 5 points report 8 however many iterations run. The
        // summing itself is timed too.
        points = 0;
        for (const auto& line : read.lines) points += line.points.size();
        benchmark::DoNotOptimize(read);
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_OpenTerrainLines)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
