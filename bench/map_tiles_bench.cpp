// The tile warp as the map's main thread runs it: planning a view (the
// projection at every grid point), one 25 ms slice's worth of rows, and a
// whole warp of a view that needs the most tiles a view may (48), full and
// half size. A canvas of 1920 x 1080 pixels over the Caucasus projection.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench_main.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "support/map_samples.hpp"

namespace {

namespace tiles = quorvane::map_tiles;
namespace mv = quorvane::map_view;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;

using quorvane_test::map::caucasus;

// A view of the canvas whose plan needs close to the 48 tiles a view may.
struct Scene {
    mv::View view;
    tiles::ToWorld to_world;
    tiles::TilePlan plan;
    tiles::TileMap level;
    tiles::TileMap parents;
};

// A tile of its own colours for each place.
std::shared_ptr<const tiles::TilePixels> tile_of(std::int64_t x, std::int64_t y) {
    return quorvane_test::map::gradient_tile(static_cast<std::uint8_t>(x * 13 + y * 29));
}

const Scene& scene() {
    static const Scene made = [] {
        Scene s;
        // Of the scales from 20 to 40 m per pixel, the one whose plan needs
        // the most tiles.
        for (double metres = 20.0; metres <= 40.0; metres += 0.25) {
            const mv::View view{1.0 / metres, 4.6e5, 0.0};
            const tiles::ToWorld to_world = [view](double px, double py) {
                return mv::to_world(view, WIDTH, HEIGHT, px, py);
            };
            const double lat = caucasus().to_latlon(view.centre_x, view.centre_y).first;
            tiles::TilePlan plan = tiles::plan_tiles(to_world, caucasus(), metres, lat, WIDTH, HEIGHT);
            if (plan.keys.size() > s.plan.keys.size()) {
                s.view = view;
                s.to_world = to_world;
                s.plan = std::move(plan);
            }
        }
        for (const tiles::TileKey& key : s.plan.keys) s.level[{key.x, key.y}] = tile_of(key.x, key.y);
        return s;
    }();
    return made;
}

void BM_PlanTiles(benchmark::State& state) {
    const Scene& s = scene();
    const auto [lat, lon] = caucasus().to_latlon(s.view.centre_x, s.view.centre_y);
    (void)lon;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tiles::plan_tiles(s.to_world, caucasus(), 1.0 / s.view.scale, lat, WIDTH, HEIGHT));
    }
    state.counters["tiles"] = static_cast<double>(s.plan.keys.size());
    state.counters["zoom"] = s.plan.zoom;
}
BENCHMARK(BM_PlanTiles)->Unit(benchmark::kMillisecond);

// Rows of a full pass rendered in one 25 ms slice: the time of one row, and
// how many rows fit in the slice.
void BM_WarpSliceRows(benchmark::State& state) {
    const Scene& s = scene();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(WIDTH) * 3);
    std::int64_t rows = 0;
    for (auto _ : state) {
        tiles::RowRenderer renderer(s.plan.grid, s.level, WIDTH, HEIGHT, &s.parents);
        const auto start = std::chrono::steady_clock::now();
        int py = 0;
        // One slice: rows until 25 ms have passed (at least one).
        do {
            renderer.render(py % HEIGHT, row.data());
            ++py;
        } while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(tiles::STEP_SECONDS));
        rows += py;
        benchmark::DoNotOptimize(row.data());
    }
    state.counters["rows_per_slice"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WarpSliceRows)->Unit(benchmark::kMillisecond);

void BM_WarpFull48(benchmark::State& state) {
    const Scene& s = scene();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tiles::render_rows(s.plan.grid, s.level, WIDTH, HEIGHT, &s.parents));
    }
    state.counters["tiles"] = static_cast<double>(s.level.size());
    state.counters["pixels"] = static_cast<double>(WIDTH) * HEIGHT;
}
BENCHMARK(BM_WarpFull48)->Unit(benchmark::kMillisecond);

void BM_WarpHalf48(benchmark::State& state) {
    const Scene& s = scene();
    const tiles::WarpGrid half = tiles::half_grid(s.plan.grid);
    for (auto _ : state) {
        benchmark::DoNotOptimize(tiles::render_rows(half, s.level, (WIDTH + 1) / 2, (HEIGHT + 1) / 2, &s.parents));
    }
}
BENCHMARK(BM_WarpHalf48)->Unit(benchmark::kMillisecond);

void BM_Ppm(benchmark::State& state) {
    const Scene& s = scene();
    const std::vector<std::string> rows = tiles::render_rows(s.plan.grid, s.level, WIDTH, HEIGHT, &s.parents);
    for (auto _ : state) benchmark::DoNotOptimize(tiles::ppm(WIDTH, HEIGHT, rows));
}
BENCHMARK(BM_Ppm)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
