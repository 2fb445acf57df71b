// The route risk assessment and the structural route edit on big missions:
// one `describe_route_risk` and one `edit_route_points` that inserts a point
// in the middle of a 100-point aircraft route (keys, end comments and one
// commit), on the largest real mission that opens and on a generated
// mission of about 16 MiB. The 100-point route is added to the real mission
// as a group of a country of its own, in the simulator's layout; the
// generated mission holds it among ground groups. Each edit is undone
// outside the timing. The insert is also timed right after a one-value edit
// of another group.
//
// What those leave out: the undo outside the timing reinstalls the document
// object the insert started from, with the route analysis made for it, so
// every timed insert starts from the same ready state; and nothing after the
// edit is read. `BM_RouteRun` times what a session pays instead: on a fresh
// editor, 200 route edits that by turns insert a point at a random place of
// the route and delete a random one (so it stays at about 100 points), each
// after a rename of another group (not timed) and each followed by the
// window's reads (`groups()`, `dirty()`), with nothing undone or
// reinstalled; it reports the median, 99th percentile and maximum, and how
// many of the route edits ended in a whole parse (`restarts`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

using namespace quorvane;

constexpr int ROUTE_POINTS = 100;

// The 100-point plane group, its entries indented by `pad`.
std::string plane_group(const std::string& pad, int group_id, int unit_id) {
    std::string g = pad + "{\n";
    g += pad + "    [\"groupId\"] = " + std::to_string(group_id) + ",\n";
    g += pad + "    [\"name\"] = \"Bench route\",\n";
    g += pad + "    [\"task\"] = \"CAP\",\n";
    g += pad + "    [\"units\"] = { [1] = { [\"unitId\"] = " + std::to_string(unit_id) +
         ", [\"name\"] = \"Bench route 1\", [\"type\"] = \"F-16C_50\" } },\n";
    g += quorvane_bench::route_text(pad, ROUTE_POINTS, [](int p) {
        return std::pair(std::to_string(-280000 + p * 1000), std::to_string(640000 + (p % 2) * 500));
    });
    g += pad + "}";
    return g;
}

// A country of its own holding the plane group, as a `country` entry.
std::string bench_country(int key, int group_id, int unit_id) {
    const std::string pad(16, ' ');
    return pad + "[" + std::to_string(key) + "] = \n" + pad + "{\n" + pad + "    [\"id\"] = 80,\n" + pad +
           "    [\"name\"] = \"Bench\",\n" + pad + "    [\"plane\"] = { [\"group\"] = { [1] = \n" +
           plane_group(pad + "    ", group_id, unit_id) + " } },\n" + pad + "},\n";
}

// The generated mission with the plane group's country on the red side.
std::string generated_mission() {
    const std::string red = "        [\"red\"] = \n        {\n            [\"country\"] = \n            {\n" +
                            bench_country(1, 900000, 900000) +
                            "            }, -- end of [\"country\"]\n        }, -- end of [\"red\"]\n";
    return quorvane_bench::generated_mission({.red_side = red, .room = 64 * 1024});
}

// The largest real mission that opens, with the plane group's country added
// to its blue side (group and unit IDs above every ID it holds).
std::optional<std::pair<std::string, CompactText>> largest_real_with_route() {
    const std::optional<quorvane_bench::Sample>& best = quorvane_bench::largest_real();
    if (!best) return std::nullopt;
    editor::Editor ed(best->archive);
    const lua::Node* node = ed.document()->lookup({U"coalition", U"blue", U"country"});
    const auto* countries = node ? node->as<lua::LuaTable>() : nullptr;
    if (!countries) return std::nullopt;
    std::vector<lua::Patch> patches;
    if (auto comma = lua::separator_patch(*ed.document(), *countries)) patches.push_back(*comma);
    const int key = static_cast<int>(countries->size()) + 1;
    patches.push_back(lua::Patch{ed.document()->close_start(countries), ed.document()->close_start(countries),
                                 text::from_utf8("\n" + bench_country(key, 2000000000, 2000000000))});
    return std::pair{best->name, lua::apply_patches(ed.text(), patches)};
}

struct Sample {
    std::string name;
    std::unique_ptr<editor::Editor> editor;
    editor::Selector route;
};

Sample make_sample(std::string name, const CompactText& mission) {
    Sample s{std::move(name), std::make_unique<editor::Editor>(archive::MissionArchive::from_bytes(
                                  archive::build_miz_bytes(mission, {}))),
             {}};
    for (const editor::GroupInfo& g : s.editor->groups()) {
        if (g.name == U"Bench route") s.route = g.selector;
    }
    return s;
}

Sample* pick(benchmark::State& state, bool real) {
    static std::optional<Sample> generated;
    static std::optional<Sample> largest;
    static bool tried = false;
    if (!real) {
        if (!generated) generated = make_sample("generated", text::from_utf8(generated_mission()));
        return &*generated;
    }
    if (!tried) {
        tried = true;
        if (auto mission = largest_real_with_route()) largest = make_sample(mission->first, mission->second);
    }
    if (!largest) {
        state.SkipWithError("no real mission opens");
        return nullptr;
    }
    return &*largest;
}

// The route's points from the third on, with one new point after the 50th.
route_edit::Order insert_order() {
    route_edit::Order order;
    for (std::int64_t k = 3; k <= ROUTE_POINTS; ++k) {
        order.emplace_back(k);
        if (k == 50) order.emplace_back(route_edit::NewPoint{"-229500", "640250", "6000", "220", "BARO"});
    }
    return order;
}

void BM_DescribeRouteRisk(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    std::string outcome = "risk";
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(route_risk::describe_route_risk(*s->editor, s->route));
        } catch (const editor::EditorError& e) {
            outcome = std::string("refused: ") + e.what();
        }
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["mission_code_points"] = static_cast<double>(s->editor->text().size());
}

void BM_InsertOnePoint(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    const route_edit::Order order = insert_order();
    std::string outcome = "inserted";
    for (auto _ : state) {
        try {
            const bool done = route_edit::edit_route_points(*s->editor, s->route, order, std::nullopt, s->editor->text(), true);
            state.PauseTiming();
            if (done) s->editor->undo();
            state.ResumeTiming();
        } catch (const editor::EditorError& e) {
            outcome = std::string("refused: ") + e.what();
        }
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["mission_code_points"] = static_cast<double>(s->editor->text().size());
}

// The same insert right after a one-value edit of another group (outside the
// timing), so that the insert's assessment takes over from the state before
// that edit what the edit left untouched instead of finding its document's
// reads ready.
void BM_InsertOnePointAfterOtherEdit(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    const route_edit::Order order = insert_order();
    std::string outcome = "inserted";
    int renamed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The reads of the state before the edit are ready, as after any
        // earlier assessment; the edit's own state has none yet.
        route_risk::prepare_route_risk(*s->editor);
        bool other = false;
        for (const editor::GroupInfo& g : s->editor->groups()) {
            const lua::Node* name = g.name == U"Bench route" ? nullptr : g.node->value(U"name");
            if (name == nullptr || !name->is_string()) continue;
            const lua::Patch patch{s->editor->document()->start(name), s->editor->document()->end(name),
                                   text::from_utf8("\"Bench renamed " + std::to_string(++renamed) + "\"")};
            other = s->editor->commit_patches(std::span<const lua::Patch>(&patch, 1), "Rename");
            break;
        }
        state.ResumeTiming();
        try {
            const bool done = route_edit::edit_route_points(*s->editor, s->route, order, std::nullopt, s->editor->text(), true);
            state.PauseTiming();
            if (done) s->editor->undo();
            state.ResumeTiming();
        } catch (const editor::EditorError& e) {
            outcome = std::string("refused: ") + e.what();
        }
        state.PauseTiming();
        if (other) s->editor->undo();
        state.ResumeTiming();
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["mission_code_points"] = static_cast<double>(s->editor->text().size());
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void BM_RouteRun(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    constexpr int EDITS = 200;
    std::vector<double> ms;
    int restarts = 0;
    std::string outcome = "done";
    for (auto _ : state) {
        state.PauseTiming();
        editor::Editor ed(s->editor->archive_ptr());
        std::mt19937 rng(59);
        std::vector<editor::Selector> others;
        for (const editor::GroupInfo& g : ed.groups())
            if (g.selector != s->route && g.node->value(U"name") != nullptr) others.push_back(g.selector);
        ms.clear();
        restarts = 0;
        std::int64_t points = ROUTE_POINTS;
        for (int i = 0; i < EDITS && !others.empty(); ++i) {
            const editor::Selector& other =
                others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(rng)];
            try {
                editor::rename_group(ed, editor::GroupRef(other), text::from_utf8("Route run " + std::to_string(i)),
                                     true);
            } catch (const editor::EditorError&) {
            }
            route_edit::Order order;
            for (std::int64_t k = 3; k <= points; ++k) order.emplace_back(k);
            const bool insert = i % 2 == 0;
            if (insert) {
                const std::size_t at = std::uniform_int_distribution<std::size_t>(0, order.size())(rng);
                order.insert(order.begin() + static_cast<std::ptrdiff_t>(at),
                             route_edit::NewPoint{std::to_string(-250000 + i * 10), "640250", "6000", "220", "BARO"});
            } else {
                order.erase(order.begin() + static_cast<std::ptrdiff_t>(
                                                std::uniform_int_distribution<std::size_t>(0, order.size() - 1)(rng)));
            }
            const auto t0 = std::chrono::steady_clock::now();
            try {
                if (route_edit::edit_route_points(ed, s->route, order, std::nullopt, ed.text(), true))
                    points += insert ? 1 : -1;
            } catch (const editor::EditorError& e) {
                outcome = std::string("refused: ") + e.what();
                break;
            }
            benchmark::DoNotOptimize(ed.groups().size());
            benchmark::DoNotOptimize(ed.dirty());
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            if (lua::detail::chain_figures(*ed.document()).generation == 0) ++restarts;
        }
        state.ResumeTiming();
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["p50_ms"] = quantile(ms, 0.5);
    state.counters["p99_ms"] = quantile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["timed"] = static_cast<double>(ms.size());
    state.counters["restarts"] = restarts;
}

BENCHMARK_CAPTURE(BM_DescribeRouteRisk, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DescribeRouteRisk, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePoint, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePoint, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePointAfterOtherEdit, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePointAfterOtherEdit, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RouteRun, largest_real, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RouteRun, generated_16MiB, false)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
