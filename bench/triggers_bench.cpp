// The trigger read model and the derived verdict on the real mission with the
// most triggers and on generated missions of 500 to 2000 triggers, whose
// stored strings are all derived (the verdict compares every one of them).
// The verdict must stay linear in the number of triggers, and so must the
// reference index of the rules and the scan of the stored strings.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::triggers;

// A mission of `n` triggers in the simulator's layout, each with two
// conditions and two actions, and the trig strings the simulator writes.
std::string generated_mission(int n) {
    // One loop fills four strings because every trigger has a part in four tables: its rules under
    // trigrules, and its condition, action and func strings under trig.
    std::string rules = "    [\"trigrules\"] = \n    {\n";
    std::string conditions, actions, func;
    for (int i = 1; i <= n; ++i) {
        const std::string k = std::to_string(i);
        // The action flag is i + 1, so trigger 7 tests flag "7" and sets flag "8".
        rules += "        [" + k + "] = \n        {\n            [\"rules\"] = \n            {\n"
                 "                [1] = { [\"flag\"] = \"" + k + "\", [\"predicate\"] = \"c_flag_is_true\", },\n"
                 "                [2] = { [\"seconds\"] = " + k + ", [\"predicate\"] = \"c_time_after\", },\n"
                 "            },\n            [\"comment\"] = \"Trigger " + k + "\",\n"
                 "            [\"eventlist\"] = \"\",\n            [\"predicate\"] = \"triggerOnce\",\n"
                 "            [\"actions\"] = \n            {\n"
                 "                [1] = { [\"flag\"] = \"" + std::to_string(i + 1) + "\", [\"predicate\"] = \"a_set_flag\", },\n"
                 "                [2] = { [\"text\"] = \"DictKey_ActionText_" + k + "\", [\"seconds\"] = 10, "
                 "[\"clearview\"] = false, [\"start_delay\"] = 0, [\"predicate\"] = \"a_out_text_delay\", },\n"
                 "            },\n        },\n";
        // Must say exactly what the rules above say, down to the blank before the last bracket, or
        // the mission no longer counts as derived. Trigger 7 gives return(c_flag_is_true("7") and
        // c_time_after(7) ).
        conditions += "            [" + k + "] = \"return(c_flag_is_true(\\\"" + k + "\\\") and c_time_after(" + k +
                      ") )\",\n";
        // Follows the order of the actions in the rules, with 10, false and 0 taken from seconds,
        // clearview and start_delay. The closing statement clears the trigger's own func entry,
        // which fits its triggerOnce predicate: after it has fired, there is nothing left to call.
        actions += "            [" + k + "] = \"a_set_flag(\\\"" + std::to_string(i + 1) +
                   "\\\");a_out_text_delay(getValueDictByKey(\\\"DictKey_ActionText_" + k +
                   "\\\"), 10, false, 0); mission.trig.func[" + k + "]=nil;\",\n";
        // Ties the other two strings together by number: func 7 calls conditions 7 and, if that
        // holds, actions 7.
        func += "            [" + k + "] = \"if mission.trig.conditions[" + k + "]() then mission.trig.actions[" + k +
                "]() end\",\n";
    }
    rules += "    },\n";
    // trigrules is already closed here, so the remaining pieces all go inside trig. The tables
    // funcStartup, events and custom are written empty.
    return "mission = \n{\n    [\"version\"] = 21,\n" + rules + "    [\"trig\"] = \n    {\n        [\"conditions\"] = \n        {\n" +
           conditions + "        },\n        [\"actions\"] = \n        {\n" + actions +
           "        },\n        [\"func\"] = \n        {\n" + func +
           "        },\n        [\"funcStartup\"] = {},\n        [\"events\"] = {},\n        [\"custom\"] = {},\n"
           "    },\n}\n";
}

// Makes a new editor on each call. The callers do this before their timed loop, so generating and
// loading the mission is not measured.
std::unique_ptr<editor::Editor> generated_editor(int n) { return quorvane_bench::editor_of(generated_mission(n)); }

void BM_GeneratedVerdict(benchmark::State& state) {
    const auto ed = generated_editor(static_cast<int>(state.range(0)));
    // Checks the generator against the verdict before timing. If the strings written above drift
    // from what the rules give, the benchmark stops with an error and does not report times for
    // another case.
    if (!derived_trig_status(*ed).derived()) {
        state.SkipWithError("generated mission is not derived");
        return;
    }
    for (auto _ : state) {
        // The set is not handed to derived_trig_status; the two calls are timed together as one
        // read of the triggers plus one verdict.
        const TriggerSet set = describe_triggers(*ed);
        benchmark::DoNotOptimize(set);
        const DerivedStatus status = derived_trig_status(*ed);
        benchmark::DoNotOptimize(status);
    }
    // The linear fit requested at registration needs the size of each run, and this is where it
    // gets it.
    state.SetComplexityN(state.range(0));
    state.counters["triggers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GeneratedVerdict)->Arg(500)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The reference index (over rules already read) and the scan of every
// stored string.
void BM_GeneratedReferences(benchmark::State& state) {
    const auto ed = generated_editor(static_cast<int>(state.range(0)));
    // The set and the goals are read once here and passed by address, so the loop times the index
    // without the reading of the rules.
    const TriggerSet set = describe_triggers(*ed);
    const GoalSet goals = describe_goals(*ed);
    std::size_t references = 0;
    for (auto _ : state) {
        const ReferenceIndex index = trigger_references(*ed, &set, &goals);
        benchmark::DoNotOptimize(index);
        const std::vector<CompiledReference> compiled = trig_call_references(*ed);
        benchmark::DoNotOptimize(compiled);
        // Overwritten on each pass, so the counter holds both lists of the last pass and does not
        // grow with the iterations.
        references = index.references.size() + compiled.size();
    }
    state.SetComplexityN(state.range(0));
    state.counters["triggers"] = static_cast<double>(state.range(0));
    state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_GeneratedReferences)->Arg(500)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

// The real mission of the shared test data with the most triggers.
const quorvane_bench::Mission& biggest_real_mission() {
    // Loaded on the first call and shared by both real benchmarks. Without test data its editor is
    // null, which each of them checks before using it.
    static const quorvane_bench::Mission mission = quorvane_bench::most_triggers();
    return mission;
}

void BM_RealVerdict(benchmark::State& state) {
    const quorvane_bench::Mission& mission = biggest_real_mission();
    if (!mission.editor) {
        state.SkipWithError("no real test data");
        return;
    }
    for (auto _ : state) {
        const TriggerSet set = describe_triggers(*mission.editor);
        benchmark::DoNotOptimize(set);
        const DerivedStatus status = derived_trig_status(*mission.editor);
        benchmark::DoNotOptimize(status);
    }
    state.SetLabel(mission.name);
    state.counters["triggers"] = static_cast<double>(mission.triggers);
}
BENCHMARK(BM_RealVerdict)->Unit(benchmark::kMillisecond);

void BM_RealReferences(benchmark::State& state) {
    const quorvane_bench::Mission& mission = biggest_real_mission();
    if (!mission.editor) {
        state.SkipWithError("no real test data");
        return;
    }
    for (auto _ : state) {
        // Called without the set and goals that BM_GeneratedReferences passes, so the times of the
        // two benchmarks do not cover the same work.
        const ReferenceIndex index = trigger_references(*mission.editor);
        benchmark::DoNotOptimize(index);
        const std::vector<CompiledReference> compiled = trig_call_references(*mission.editor);
        benchmark::DoNotOptimize(compiled);
    }
    // There is only one size here, so no complexity is set; the label tells which mission was
    // measured.
    state.SetLabel(mission.name);
    state.counters["triggers"] = static_cast<double>(mission.triggers);
}
BENCHMARK(BM_RealReferences)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
