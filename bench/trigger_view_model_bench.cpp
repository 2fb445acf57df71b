// The read of the trigger tab's model on generated missions of 500 to 2000
// triggers (each with a unit-in-zone and a flag condition, a message action
// whose text is in the dictionary and a flag action; trig strings generated,
// so the missions are derived) and on the real mission with the most
// triggers: the whole model build, the condition and action rows of one
// trigger, and the capped reference rows.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/trigger_view_model.hpp"
#include "support/trigger_missions.hpp"

namespace {

using namespace quorvane;
using quorvane_bench::Mission;

// Keeps one mission per size, built on first use. A std::map does not move its elements when
// others are added, so a returned reference stays valid after later sizes are made.
const Mission& generated(int n) {
    static std::map<int, Mission> made;
    auto it = made.find(n);
    if (it == made.end()) {
        std::vector<quorvane_test::TriggerFixture> list;
        std::vector<std::pair<std::string, std::string>> dictionary;
        for (int i = 1; i <= n; ++i) {
            const std::string k = std::to_string(i);
            quorvane_test::TriggerFixture t;
            t.comment = "Trigger " + k;
            // Trigger i tests flag i and its second action sets flag i + 1, so the triggers form a
            // chain: trigger 7 tests "7" and sets "8", which trigger 8 tests. Flags are therefore
            // referenced from both conditions and actions.
            t.rules = {"[\"predicate\"] = \"c_unit_in_zone\", [\"unit\"] = 1, [\"zone\"] = 2",
                       "[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = \"" + k + "\""};
            t.actions = {"[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_" + k +
                             "\", [\"seconds\"] = 10, [\"clearview\"] = false, [\"start_delay\"] = 0",
                         "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = \"" + std::to_string(i + 1) + "\""};
            list.push_back(std::move(t));
            dictionary.emplace_back("DictKey_ActionText_" + k, "Message number " + k);
        }
        // The dictionary goes in under the same DictKey_ActionText_ keys the actions name, so each
        // message has a text to be found.
        auto ed = std::make_unique<editor::Editor>(quorvane_test::make_archive(
            quorvane_test::trigger_mission(list),
            {{"l10n/DEFAULT/dictionary", quorvane_test::trigger_fixture_dictionary(dictionary)}}));
        it = made.emplace(n, Mission{std::move(ed), "generated", static_cast<std::size_t>(n)}).first;
    }
    return it->second;
}

// Turns the benchmark argument into a mission: 0 means the real one, any other value the size of a
// generated one. On null the run is already marked as skipped, and the caller must return without
// entering its loop.
const Mission* mission_of(benchmark::State& state) {
    // Loaded on the first call whatever the argument is, so a run of generated missions pays for
    // it too, but before its timed loop.
    static const Mission real = quorvane_bench::most_triggers();
    const Mission& m = state.range(0) == 0 ? real : generated(static_cast<int>(state.range(0)));
    if (!m.editor) {
        state.SkipWithError("no real test data");
        return nullptr;
    }
    state.SetLabel(m.name);
    state.counters["triggers"] = static_cast<double>(m.triggers);
    // The real mission passes 0 as its argument, which is no size, so it gives none to the
    // complexity fit.
    if (state.range(0) != 0) state.SetComplexityN(state.range(0));
    return &m;
}

void BM_BuildViewModel(benchmark::State& state) {
    const Mission* m = mission_of(state);
    if (!m) return;
    for (auto _ : state) {
        const trigger_view::TriggerViewModel model = trigger_view::build_trigger_view_model(*m->editor);
        benchmark::DoNotOptimize(model.triggers().data());
    }
    // The models of the loop are gone after each pass, so one more is built outside the timing to
    // fill the counters.
    const trigger_view::TriggerViewModel model = trigger_view::build_trigger_view_model(*m->editor);
    state.counters["references"] = static_cast<double>(model.references().references.size());
    state.counters["editable"] = model.rules_editable() ? 1 : 0;
}

// The rows of the last trigger's conditions and actions, as shown when it
// is selected.
void BM_ShowOneTrigger(benchmark::State& state) {
    const Mission* m = mission_of(state);
    if (!m) return;
    const trigger_view::TriggerViewModel model = trigger_view::build_trigger_view_model(*m->editor);
    // back() on an empty vector is undefined, so a mission without triggers has to leave here.
    if (model.triggers().empty()) {
        state.SkipWithError("no triggers");
        return;
    }
    // Rows are asked for by the trigger's own index field, not by its position in the list.
    const std::int64_t key = model.triggers().back().index;
    for (auto _ : state) {
        auto rules = model.predicates(key, "rules");
        auto actions = model.predicates(key, "actions");
        benchmark::DoNotOptimize(rules.data());
        benchmark::DoNotOptimize(actions.data());
    }
}

void BM_ReferenceRows(benchmark::State& state) {
    const Mission* m = mission_of(state);
    if (!m) return;
    // Built once before the loop, so only the making of the rows is timed.
    const trigger_view::TriggerViewModel model = trigger_view::build_trigger_view_model(*m->editor);
    for (auto _ : state) {
        auto rows = model.reference_rows();
        benchmark::DoNotOptimize(rows.first.data());
    }
}

// Registers a benchmark twice: with sizes 500, 1000 and 2000 and a linear fit, and as "/real" with
// argument 0, which mission_of reads as the real mission. The second registration stands apart so
// that it stays out of the fit. The last statement has no semicolon; the place of use adds it.
#define GENERATED_AND_REAL(name)                                                                                 \
    BENCHMARK(name)->Arg(500)->Arg(1000)->Arg(2000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond); \
    BENCHMARK(name)->Name(#name "/real")->Arg(0)->Unit(benchmark::kMillisecond)

GENERATED_AND_REAL(BM_BuildViewModel);
GENERATED_AND_REAL(BM_ShowOneTrigger);
GENERATED_AND_REAL(BM_ReferenceRows);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
