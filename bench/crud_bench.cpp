// Deletion previews and group rotations on the largest real mission and on a
// generated mission of about 16 MiB: one group and fifty groups, so the
// scaling shows that a request walks the mission once whatever its size
// (counter `walks`: typed walks per request, the mission's and the
// warehouses member's).
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/spatial.hpp"

namespace {

using namespace quorvane;

using quorvane_bench::Sample;

// The generated mission with room for the longer numbers a rotation writes.
const Sample& movable() {
    static const Sample sample = quorvane_bench::sample_of(
        "generated movable", quorvane_bench::generated_mission({.red_side = {}, .room = 262144}));
    return sample;
}

// The editor on the mission a case runs on and its first `count` groups
// that `take` accepts; no editor when the case was skipped.
struct Setup {
    const Sample* sample = nullptr;
    std::unique_ptr<editor::Editor> editor;
    std::vector<editor::GroupRef> groups;
};

Setup set_up(benchmark::State& state, const Sample* sample,
             const std::function<bool(const editor::Editor&, const editor::GroupRef&)>& take = {}) {
    Setup setup;
    if (sample == nullptr) return setup;
    setup.sample = sample;
    setup.editor = std::make_unique<editor::Editor>(sample->archive);
    const auto count = static_cast<std::size_t>(state.range(0));
    for (const editor::GroupInfo& g : setup.editor->groups()) {
        if (setup.groups.size() == count) break;
        const editor::GroupRef ref(g.selector);
        if (!take || take(*setup.editor, ref)) setup.groups.push_back(ref);
    }
    return setup;
}

void BM_DeletePreview(benchmark::State& state, bool real) {
    const Setup setup = set_up(state, quorvane_bench::pick(state, real));
    if (!setup.editor) return;
    const std::uint64_t walks = crud::detail::walk_count();
    std::int64_t blocked = 0;
    for (auto _ : state) {
        const crud::DeletePreview preview = crud::describe_delete(*setup.editor, setup.groups);
        blocked += preview.deletable() ? 0 : 1;
        benchmark::DoNotOptimize(preview);
    }
    state.SetLabel(setup.sample->name + ", " + std::to_string(setup.groups.size()) + " groups");
    state.counters["walks"] = static_cast<double>(crud::detail::walk_count() - walks) /
                              static_cast<double>(state.iterations());
}

// The preview a delete of every group of the mission with the most statics
// shows: one reference scan for many names.
void BM_DeletePreviewEveryGroup(benchmark::State& state) {
    static const std::optional<Sample> kola = quorvane_bench::real_mission("jtf-kola-statics.miz");
    if (!kola) {
        state.SkipWithError("jtf-kola-statics.miz does not load");
        return;
    }
    editor::Editor editor(kola->archive);
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : editor.groups()) groups.emplace_back(g.selector);
    std::int64_t blocked = 0;
    for (auto _ : state) {
        const crud::DeletePreview preview = crud::describe_delete(editor, groups);
        blocked += preview.deletable() ? 0 : 1;
        benchmark::DoNotOptimize(preview);
    }
    state.SetLabel(kola->name + ", " + std::to_string(groups.size()) + " groups");
}

// The same preview as the first one after a commit: without `prepared` the
// preview makes the state's deletion analysis itself; with it the analysis
// is made beforehand outside the timing, as the commit's worker does.
void BM_DeletePreviewEveryGroupFirst(benchmark::State& state, bool prepared) {
    static const std::optional<Sample> kola = quorvane_bench::real_mission("jtf-kola-statics.miz");
    if (!kola) {
        state.SkipWithError("jtf-kola-statics.miz does not load");
        return;
    }
    editor::Editor editor(kola->archive);
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : editor.groups()) groups.emplace_back(g.selector);
    for (auto _ : state) {
        state.PauseTiming();
        editor.drop_analysis();
        if (prepared) crud::prepare_delete(editor);
        state.ResumeTiming();
        benchmark::DoNotOptimize(crud::describe_delete(editor, groups));
    }
    state.SetLabel(kola->name + ", " + std::to_string(groups.size()) + " groups");
}

void BM_Rotate(benchmark::State& state, bool real) {
    Setup setup = set_up(state, real ? quorvane_bench::pick(state, real) : &movable(),
                         [](const editor::Editor& ed, const editor::GroupRef& ref) {
                             return spatial::describe_transform(ed, std::span(&ref, 1)).rotatable();
                         });
    if (!setup.editor) return;
    if (setup.groups.empty()) {
        state.SkipWithError("no rotatable group");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(spatial::rotate_groups(*setup.editor, setup.groups, "30", "0", "0"));
        state.PauseTiming();
        setup.editor->undo();
        state.ResumeTiming();
    }
    state.SetLabel(setup.sample->name + ", " + std::to_string(setup.groups.size()) + " groups");
}

}  // namespace

BENCHMARK_CAPTURE(BM_DeletePreview, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeletePreview, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeletePreviewEveryGroup)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeletePreviewEveryGroupFirst, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeletePreviewEveryGroupFirst, prepared, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

QUORVANE_BENCHMARK_MAIN();
