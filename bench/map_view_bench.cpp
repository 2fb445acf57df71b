// The map sketch on every redraw: the draw plan of the largest real mission
// over its real terrain and line data at a full-window view and zoomed in,
// the plan of a generated 1000-group scene, the scene build, and the hit
// test of a pointer motion.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_view_plan.hpp"
#include "support/map_terrain.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

// Every fit, plan and hit test below takes this one window size, so their times can be compared
// with each other.
constexpr int WIDTH = quorvane_test::map::MAP_WIDTH;
constexpr int HEIGHT = quorvane_test::map::MAP_HEIGHT;

// The largest real mission on an installed terrain and its scene.
struct Real {
    // Kept beside the scene because some benchmarks need more than the scene: the scene build
    // reads the editor, the terrain layer and the lines, and the whole-terrain view takes its
    // bounds from the layer.
    quorvane_test::map::RealTerrainMission mission;
    Scene scene;
};

// Loads on the first call and keeps the outcome for the rest of the run, a failed search included,
// so a missing mission is not looked for again. The pointer leads into the static and stays valid
// between benchmarks; null means there is no such mission, and each caller then skips before its
// timed loop.
Real* largest() {
    static std::optional<Real> real = []() -> std::optional<Real> {
        std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::largest_real_terrain();
        if (!m) return std::nullopt;
        // Has to come before the return, which moves the mission out of m.
        Scene scene = m->scene();
        return Real{std::move(*m), std::move(scene)};
    }();
    return real ? &*real : nullptr;
}

// 1000 vehicle groups on a 40 km square, each with a route of 12 points,
// and 100 circle zones.
Scene* generated() {
    // Built once, on the first call. The lambda returns a scene on every path, so callers need no
    // null check.
    static std::optional<Scene> scene = [] {
        std::string groups;
        for (int i = 0; i < 1000; ++i) {
            // 32 groups to a row, 1250 m apart: i = 33 gives x = 1250, y = 1250, and the last, i =
            // 999, gives x = 38750, y = 8750.
            const int x = (i / 32) * 1250, y = (i % 32) * 1250;
            std::string route = "route = { points = { ";
            for (int k = 0; k < 12; ++k) {
                // Each route starts on its group and zigzags along x: offsets (0, 0), (300, 200),
                // (600, 400), (900, 0) and so on, up to (3300, 400) for k = 11.
                route += "{ x = " + std::to_string(x + k * 300) + ", y = " + std::to_string(y + (k % 3) * 200) + " }, ";
            }
            route += "} }";
            groups += "{ groupId = " + std::to_string(i + 1) + ", name = \"Group " + std::to_string(i + 1) +
                      "\", x = " + std::to_string(x) + ", y = " + std::to_string(y) + ", units = { { unitId = " +
                      std::to_string(i + 1) + " } }, " + route + " },\n";
        }
        std::string zones;
        for (int i = 0; i < 100; ++i) {
            // The centres lie on a slanted line, 500 m apart (400 in x, 300 in y). With a radius
            // of 3000 m, neighbouring zones overlap heavily.
            zones += "{ zoneId = " + std::to_string(i + 1) + ", name = \"Z" + std::to_string(i) + "\", x = " +
                     std::to_string(i * 400) + ", y = " + std::to_string(i * 300) + ", radius = 3000 },\n";
        }
        const std::string mission = "mission = { coalition = { blue = { country = { { id = 2, vehicle = { group = {\n" +
                                    groups + "} } } } } }, triggers = { zones = {\n" + zones + "} } }";
        // The text is packed into an archive in memory and opened by the editor, so no file is
        // needed. The editor ends with this lambda; only the scene is kept.
        editor::Editor ed(archive::MissionArchive::from_bytes(archive::build_miz_bytes(text::from_utf8(mission), {})));
        return build_scene(ed);
    }();
    return &*scene;
}

void BM_PlanLargestFullWindow(benchmark::State& state) {
    Real* real = largest();
    if (real == nullptr) {
        state.SkipWithError("real test data missing");
        return;
    }
    // The view is worked out once, outside the loop, so that only the planning is timed.
    const View view = fit(real->scene.bounds, WIDTH, HEIGHT);
    for (auto _ : state) benchmark::DoNotOptimize(plan_draw(real->scene, view, WIDTH, HEIGHT));
    // The loop throws its plans away, so one more is made after the timing to fill the counters.
    const DrawPlan plan = plan_draw(real->scene, view, WIDTH, HEIGHT);
    state.counters["prims"] = static_cast<double>(plan.prims.size());
    state.counters["route_vertices"] = static_cast<double>(plan.route_vertices);
    state.counters["lines"] = static_cast<double>(plan.lines_drawn);
}
BENCHMARK(BM_PlanLargestFullWindow)->Unit(benchmark::kMillisecond);

void BM_PlanLargestWholeTerrain(benchmark::State& state) {
    Real* real = largest();
    if (real == nullptr) {
        state.SkipWithError("real test data missing");
        return;
    }
    // The whole terrain: every line, and the towns thinned.
    const View view = fit(terrain_scene(&real->mission.layer).bounds, WIDTH, HEIGHT);
    // Only the view comes from the terrain; what is planned is still the mission's scene.
    for (auto _ : state) benchmark::DoNotOptimize(plan_draw(real->scene, view, WIDTH, HEIGHT));
    const DrawPlan plan = plan_draw(real->scene, view, WIDTH, HEIGHT);
    state.counters["prims"] = static_cast<double>(plan.prims.size());
    state.counters["lines"] = static_cast<double>(plan.lines_drawn);
    state.counters["places"] = static_cast<double>(plan.places_drawn);
}
BENCHMARK(BM_PlanLargestWholeTerrain)->Unit(benchmark::kMillisecond);

void BM_PlanLargestZoomedIn(benchmark::State& state) {
    Real* real = largest();
    if (real == nullptr) {
        state.SkipWithError("real test data missing");
        return;
    }
    // About 6 km across, on the first group.
    const MapItem& first = real->scene.items.front();
    // The scale is in pixels per metre: 0.2 means 5 m to a pixel.
    const View view{0.2, first.x, first.y};
    state.counters["markers"] = static_cast<double>(plan_draw(real->scene, view, WIDTH, HEIGHT).markers_on_screen);
    for (auto _ : state) benchmark::DoNotOptimize(plan_draw(real->scene, view, WIDTH, HEIGHT));
    state.counters["prims"] = static_cast<double>(plan_draw(real->scene, view, WIDTH, HEIGHT).prims.size());
}
BENCHMARK(BM_PlanLargestZoomedIn)->Unit(benchmark::kMillisecond);

void BM_Plan1000Groups(benchmark::State& state) {
    Scene* scene = generated();
    const View view = fit(scene->bounds, WIDTH, HEIGHT);
    for (auto _ : state) benchmark::DoNotOptimize(plan_draw(*scene, view, WIDTH, HEIGHT));
    state.counters["prims"] = static_cast<double>(plan_draw(*scene, view, WIDTH, HEIGHT).prims.size());
}
BENCHMARK(BM_Plan1000Groups)->Unit(benchmark::kMillisecond);

void BM_BuildSceneLargest(benchmark::State& state) {
    Real* real = largest();
    if (real == nullptr) {
        state.SkipWithError("real test data missing");
        return;
    }
    SceneOptions options;
    // Both options point into the mission held by the static in largest(), which outlives the
    // loop.
    options.geo = &real->mission.layer;
    options.lines = &real->mission.lines;
    for (auto _ : state) benchmark::DoNotOptimize(build_scene(*real->mission.editor, options));
}
BENCHMARK(BM_BuildSceneLargest)->Unit(benchmark::kMillisecond);

void BM_HitTestLargest(benchmark::State& state) {
    Real* real = largest();
    if (real == nullptr) {
        state.SkipWithError("real test data missing");
        return;
    }
    const View view = fit(real->scene.bounds, WIDTH, HEIGHT);
    // The pointer stays at pixel (640, 400), so each pass repeats the same test.
    for (auto _ : state) benchmark::DoNotOptimize(hit_test(real->scene.items, view, WIDTH, HEIGHT, 640, 400));
}
BENCHMARK(BM_HitTestLargest)->Unit(benchmark::kMicrosecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
