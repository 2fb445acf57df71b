// The name-reference scan on a real mission with large script members:
//
//   BM_BuildIndex   gathering one editor state: the walks of the mission and
//                   dictionary tables and the byte members
//   BM_ScanName     one group name against a built index (the decoded levels
//                   of the script members are cached after the first scan)
//   BM_ScanAbsent   a name that occurs nowhere: the haystack search alone,
//                   plus the script members
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include "bench_main.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/name_refs.hpp"

namespace {

namespace editor = quorvane::editor;
namespace name_refs = quorvane::name_refs;

const std::filesystem::path MISSION = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / "jtf-afg-day-weather.miz";

std::optional<editor::Editor>& shared_editor() {
    static std::optional<editor::Editor> ed;
    if (!ed && std::filesystem::exists(MISSION)) ed.emplace(editor::Editor::open(MISSION));
    return ed;
}

void BM_BuildIndex(benchmark::State& state) {
    auto& ed = shared_editor();
    if (!ed) {
        state.SkipWithError("real test data missing");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(name_refs::build_reference_index(*ed));
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void scan(benchmark::State& state, bool present) {
    auto& ed = shared_editor();
    if (!ed || ed->groups().empty()) {
        state.SkipWithError("real test data missing");
        return;
    }
    const auto index = name_refs::build_reference_index(*ed);
    const quorvane::Text name = present ? ed->groups().front().name : quorvane::Text(U"no-such-name-anywhere");
    for (auto _ : state) benchmark::DoNotOptimize(index.scan(name));
}
void BM_ScanName(benchmark::State& state) { scan(state, true); }
void BM_ScanAbsent(benchmark::State& state) { scan(state, false); }
BENCHMARK(BM_ScanName)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanAbsent)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
