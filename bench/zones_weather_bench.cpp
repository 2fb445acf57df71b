// The zone and weather edits on the real mission with the most trigger
// zones: describing every zone, one polygon vertex move and one circle add
// (each with its undo), the zone add reason (a walk of the whole mission
// tree), and one weather batch with its undo.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/core/mission/zones.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

// The real mission with the most zones, opened once.
editor::Editor* mission() {
    // The optional also remembers a missing file, so the folder is looked at once and every later
    // call gets the same answer.
    static std::optional<editor::Editor> ed = []() -> std::optional<editor::Editor> {
        const fs::path path = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "ret-sinai-quasar.miz";
        if (!fs::exists(path)) return std::nullopt;
        return editor::Editor::open(path);
    }();
    // Points into the static, so it stays valid between benchmarks; null means there is no test
    // mission.
    return ed ? &*ed : nullptr;
}

// Declares ed in the function that uses it and returns from that function when there is no
// mission. It therefore works only in a void function, once per scope, and cannot be wrapped in a
// block of its own.
#define NEED_MISSION(state)                                    \
    editor::Editor* ed = mission();                            \
    if (ed == nullptr) {                                       \
        (state).SkipWithError("no real test data");            \
        return;                                                \
    }

void BM_DescribeZones(benchmark::State& state) {
    NEED_MISSION(state);
    for (auto _ : state) benchmark::DoNotOptimize(zones::describe_zones(*ed));
    // Described once more after the loop, so that counting is not timed.
    state.counters["zones"] = static_cast<double>(zones::describe_zones(*ed).size());
}

void BM_ZoneAddReason(benchmark::State& state) {
    NEED_MISSION(state);
    for (auto _ : state) benchmark::DoNotOptimize(zones::zone_add_reason(*ed));
}

void BM_MoveVertexAndUndo(benchmark::State& state) {
    NEED_MISSION(state);
    // Holds a copy, because the list the loop walks is a temporary that is gone once the loop
    // ends.
    std::optional<zones::ZoneInfo> quad;
    for (const zones::ZoneInfo& z : zones::describe_zones(*ed)) {
        if (z.shape == zones::ZoneShape::polygon && z.can_edit_vertices()) {
            quad = z;
            break;
        }
    }
    if (!quad) {
        state.SkipWithError("no quad zone");
        return;
    }
    // Moves x by 1 and keeps y, so there is a real change to record. Both are worked out before
    // the loop, and the undo restores the start, so every pass makes the same move.
    const decimal::Decimal x = decimal::Decimal::parse(quad->vertices[0].first)->quantize(-6) + decimal::Decimal(1);
    const decimal::Decimal y = decimal::Decimal::parse(quad->vertices[0].second)->quantize(-6);
    for (auto _ : state) {
        zones::move_polygon_vertex(*ed, quad->selector, 1, x, y);
        ed->undo();
    }
}

void BM_AddCircleAndUndo(benchmark::State& state) {
    NEED_MISSION(state);
    for (auto _ : state) {
        zones::add_circle_zone(*ed, U"Benchmark zone", 1000, 2000, 500);
        // Without the undo each pass would leave one more zone, and later passes would measure a
        // larger mission.
        ed->undo();
    }
}

void BM_ApplyWeatherAndUndo(benchmark::State& state) {
    NEED_MISSION(state);
    // Both settings go in as one batch, which the single undo in the loop takes back.
    const weather::WeatherChanges changes = {{weather::P_TURBULENCE, "4.2"}, {weather::P_HALO, "off"}};
    for (auto _ : state) {
        weather::apply_weather(*ed, changes);
        ed->undo();
    }
}

BENCHMARK(BM_DescribeZones)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneAddReason)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveVertexAndUndo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddCircleAndUndo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyWeatherAndUndo)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
