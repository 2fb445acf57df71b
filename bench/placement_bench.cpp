// Placement previews on the largest real mission and on the generated
// mission of about 16 MiB: warm (the memo of the last plan answers), a probe
// (the state's analyses are kept, the request is new, as for the dialog's
// probes of other types) and cold (the first preview after a commit, every
// analysis made again); and the placement itself, which commits the
// previewed plan, for comparison with the cold preview. Also the wait from a
// stop request to the end of the analyses a commit's worker makes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"

namespace {

using namespace quorvane;

struct Sample {
    quorvane_bench::Mission mission;
    placement::PlacementArgs args;
    bool ok = false;
};

// A vehicle group of the first observed vehicle type, in the country of its
// first group.
Sample make_sample(quorvane_bench::Mission mission) {
    Sample sample{std::move(mission), {}, false};
    if (!sample.mission.editor) return sample;
    catalog::walk_mission(sample.mission.editor->document()->root(), [&](const catalog::MissionGroupRef& ref) {
        if (ref.category != "vehicle" || !ref.country_id) return true;
        const lua::LuaTable* units = editor::_table(ref.group, U"units");
        const lua::TableEntry* first = units ? units->get(1) : nullptr;
        const auto* unit = first ? first->value->as<lua::LuaTable>() : nullptr;
        std::optional<Text> type = editor::string_value(unit, U"type");
        if (!type) return true;
        sample.args.side = ref.side;
        sample.args.country_id = *ref.country_id;
        sample.args.category = U"vehicle";
        sample.args.unit_type = std::move(*type);
        sample.args.x = mpz_class(1000);
        sample.args.y = mpz_class(2000);
        sample.args.count = std::int64_t{4};
        sample.ok = true;
        return false;
    });
    return sample;
}

// A sample on an editor of its own (the placement commits and undoes on it).
Sample sample_on(const quorvane_bench::Sample& mission) {
    return make_sample(quorvane_bench::Mission{std::make_unique<editor::Editor>(mission.archive), mission.name, 0});
}

Sample& pick(bool real) {
    static Sample real_sample = [] {
        const std::optional<quorvane_bench::Sample>& largest = quorvane_bench::largest_real();
        return largest ? sample_on(*largest) : make_sample({});
    }();
    static Sample generated = sample_on(quorvane_bench::generated());
    return real ? real_sample : generated;
}

bool ready(benchmark::State& state, Sample& sample) {
    if (!sample.ok) {
        state.SkipWithError("no mission with a vehicle group");
        return false;
    }
    const placement::PlacementPreview preview =
        placement::describe_add_group(*sample.mission.editor, sample.mission.editor->text(), sample.args);
    if (!preview.ok()) {
        state.SkipWithError(preview.refusal->c_str());
        return false;
    }
    state.SetLabel(sample.mission.name + ", " + std::to_string(sample.mission.editor->text().size()) +
                   " code points");
    return true;
}

void BM_PreviewWarm(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    for (auto _ : state) benchmark::DoNotOptimize(placement::describe_add_group(ed, ed.text(), sample.args));
}

void BM_PreviewProbe(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    placement::PlacementArgs args = sample.args;
    std::int64_t x = 0;
    for (auto _ : state) {
        args.x = mpz_class(++x % 2);  // never the memo's request
        benchmark::DoNotOptimize(placement::describe_add_group(ed, ed.text(), args));
    }
}

void BM_PreviewCold(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    for (auto _ : state) {
        ed.drop_analysis();
        benchmark::DoNotOptimize(placement::describe_add_group(ed, ed.text(), sample.args));
    }
}

void BM_PlaceAfterPreview(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    editor::Editor& ed = *sample.mission.editor;
    for (auto _ : state) {
        state.PauseTiming();
        benchmark::DoNotOptimize(placement::describe_add_group(ed, ed.text(), sample.args));
        state.ResumeTiming();
        benchmark::DoNotOptimize(placement::add_group(ed, ed.text(), sample.args));
        state.PauseTiming();
        ed.undo();
        state.ResumeTiming();
    }
}

// The first preview after a one-value commit (the first group's x
// set to one of two values in turn): `prepared` makes the state's analyses
// after the commit outside the timing, as the commit's worker does, so the
// preview reads them; without it the preview makes them itself.
void BM_PreviewAfterCommit(benchmark::State& state, bool real, bool prepared) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    editor::Editor& ed = *sample.mission.editor;
    std::optional<editor::Selector> target;
    for (const editor::GroupInfo& group : ed.groups()) {
        if (group.node->value(U"x") != nullptr && group.node->value(U"x")->as<lua::LuaNumber>() != nullptr) {
            target = group.selector;
            break;
        }
    }
    if (!target) {
        state.SkipWithError("no group with a position");
        return;
    }
    std::int64_t turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const lua::Node* node = ed.select_group(*target).node->value(U"x");
        const lua::Patch patch{ed.document()->start(node), ed.document()->end(node),
                               (++turn % 2) != 0 ? Text(U"1000.5") : Text(U"1000.25")};
        ed.commit_patches(std::span(&patch, 1), "Bench position");
        if (prepared) placement::prepare_placement(ed);
        state.ResumeTiming();
        benchmark::DoNotOptimize(placement::describe_add_group(ed, ed.text(), sample.args));
    }
    while (ed.can_undo()) ed.undo();
}

// What the commit's worker spends making the analyses of a new state.
void BM_PrepareAfterCommit(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    for (auto _ : state) {
        ed.drop_analysis();
        placement::prepare_placement(ed);
    }
}

// One analysis of a fresh state: 0 census, 1 type observation, 2 key sets,
// 3 ID diagnostics, 4 name-reference index (where the cold preview's time
// goes).
void BM_Analysis(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    const auto which = state.range(0);
    for (auto _ : state) {
        placement::detail::State fresh;
        switch (which) {
            case 0: benchmark::DoNotOptimize(fresh.census(ed)); break;
            case 1: benchmark::DoNotOptimize(fresh.observation(ed)); break;
            case 2: benchmark::DoNotOptimize(fresh.key_sets(ed)); break;
            case 3: benchmark::DoNotOptimize(fresh.diagnostic_targets(ed)); break;
            default: benchmark::DoNotOptimize(&fresh.reference_index(ed)); break;
        }
    }
}

// From a stop request to the end of the analyses a commit's worker makes
// (the placement's, then the deletion's with the zone name index), when the
// request comes `range(0)` ms after they began: how long the next job that
// changes the mission waits for them. Manual time: only the wait is timed.
void BM_StopDuringAnalyses(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!ready(state, sample)) return;
    const editor::Editor& ed = *sample.mission.editor;
    const auto delay = std::chrono::milliseconds(state.range(0));
    for (auto _ : state) {
        ed.drop_analysis();
        std::stop_source source;
        std::thread worker([&ed, token = source.get_token()] {
            placement::prepare_placement(ed, token);
            crud::prepare_delete(ed, token, true);
        });
        std::this_thread::sleep_for(delay);
        const auto asked = std::chrono::steady_clock::now();
        source.request_stop();
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    }
}

}  // namespace

// A fixed count of runs: a request that comes after the analyses ended
// waits nothing, which would otherwise make the count grow without end.
BENCHMARK_CAPTURE(BM_StopDuringAnalyses, generated_16MiB, false)
    ->Arg(20)->Arg(80)->Arg(200)->Arg(400)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewWarm, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewWarm, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewProbe, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewProbe, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewCold, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewCold, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaceAfterPreview, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlaceAfterPreview, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAfterCommit, largest_real, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAfterCommit, largest_real_prepared, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAfterCommit, generated_16MiB, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PreviewAfterCommit, generated_16MiB_prepared, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrepareAfterCommit, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrepareAfterCommit, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Analysis, largest_real, true)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Analysis, generated_16MiB, false)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

QUORVANE_BENCHMARK_MAIN();
