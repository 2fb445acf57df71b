// Deletion previews and group rotations on the largest real mission and on a
// generated mission of about 16 MiB: one group and fifty groups, so the
// scaling shows that a request walks the mission once whatever its size
// (counter `walks`: typed walks per request, the mission's and the
// warehouses member's).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

struct Sample {
    std::string name;
    std::unique_ptr<editor::Editor> editor;
};

Sample& largest_real() {
    static Sample sample = [] {
        Sample best;
        std::size_t size = 0;
        const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
        if (!fs::is_directory(dir)) return best;
        for (const auto& e : fs::directory_iterator(dir)) {
            try {
                auto ed = std::make_unique<editor::Editor>(editor::Editor::open(e.path()));
                if (ed->text().size() > size) {
                    size = ed->text().size();
                    best = Sample{e.path().filename().string(), std::move(ed)};
                }
            } catch (const std::exception&) {
            }
        }
        return best;
    }();
    return sample;
}

Sample& generated() {
    static Sample sample{"generated", quorvane_bench::editor_of(quorvane_bench::generated_mission())};
    return sample;
}

Sample& pick(bool real) { return real ? largest_real() : generated(); }

void BM_DeletePreview(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!sample.editor) {
        state.SkipWithError("no real mission");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : sample.editor->groups()) {
        if (groups.size() == count) break;
        groups.emplace_back(g.selector);
    }
    const std::uint64_t walks = crud::detail::walk_count();
    std::int64_t blocked = 0;
    for (auto _ : state) {
        const crud::DeletePreview preview = crud::describe_delete(*sample.editor, groups);
        blocked += preview.deletable() ? 0 : 1;
        benchmark::DoNotOptimize(preview);
    }
    state.SetLabel(sample.name + ", " + std::to_string(groups.size()) + " groups");
    state.counters["walks"] = static_cast<double>(crud::detail::walk_count() - walks) /
                              static_cast<double>(state.iterations());
}

void BM_Rotate(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!sample.editor) {
        state.SkipWithError("no real mission");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : sample.editor->groups()) {
        if (groups.size() == count) break;
        const editor::GroupRef ref(g.selector);
        if (spatial::describe_transform(*sample.editor, std::span(&ref, 1)).rotatable()) groups.push_back(ref);
    }
    if (groups.empty()) {
        state.SkipWithError("no rotatable group");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(spatial::rotate_groups(*sample.editor, groups, "30", "0", "0"));
        state.PauseTiming();
        sample.editor->undo();
        state.ResumeTiming();
    }
    state.SetLabel(sample.name + ", " + std::to_string(groups.size()) + " groups");
}

}  // namespace

BENCHMARK_CAPTURE(BM_DeletePreview, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeletePreview, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

QUORVANE_BENCHMARK_MAIN();
