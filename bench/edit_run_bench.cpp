// What a long run of edits costs on a big mission, as the window pays it.
//
// `BM_EditRun` makes 1,000 edits at random places of one open mission, in
// the order a fixed seed gives, through the edits' own entry points: group
// renames, moves of one group, a property change of a group or a unit (a
// flag, a skill or a heading), a route point inserted into an aircraft
// group's route and a route point deleted from one. Each edit is followed by what the
// window reads after every edit job (`groups()` and `dirty()`), inside the
// timing; nothing is undone or reinstalled between edits, so the splice
// chain, the group index and the saved state's record follow the whole run
// as they do in a session. It reports the edit times' median, 99th
// percentile and maximum (also by kind of edit), and how many edits ended in
// a whole parse of the mission text instead of a splice (`restarts`).
//
// `BM_UndoRun` makes the same run outside the timing and then undoes every
// step the history keeps (at most 100), newest first, each undo followed by
// the same reads: the median, 99th percentile and maximum of those undos.
//
// `edit_run_bench --session MIZ` is a whole process of its own: it opens
// MIZ, makes the same run, undoes 100 steps and redoes them (each followed by
// the reads), saves to MIZ.saved.miz beside it (overwritten) and prints the
// time of that save of an edited mission (save_ms), the mission member's
// bytes, the peak resident memory so far before the open and after each
// stage, and the peak and its ratio to the mission's bytes (what the
// process's libraries, the history, the kept documents and the save cost
// together). It leaves out the
// window (its forms, map and tiles), the recovery copies and the analyses the
// window starts on its worker. `edit_run_bench --write-miz MIZ` writes the
// generated mission to MIZ and prints its size, for that run.
//
// Both run on the generated mission of about 16 MiB (ground groups and 64
// plane groups with routes of 20 to 100 ordinary Turning Points, as the
// simulator's editor writes them, 256 KiB below the mission size limit so
// that route inserts are not refused for the size), on
// `ret-sinai-quasar.miz` and on the largest real missions of the shared
// test data. What they leave out: the window's own refresh after the edit
// (forms, map, repaint), the follow-up analyses the window starts after an
// edit on its worker (the deletion previews', the route risk's), and the
// previews an edit dialog shows before its edit; an edit that refuses (a
// group without a route, a route at its shortest, a move the group's layout
// refuses) is tried again on another group and not timed. An aircraft route
// the route edit refuses (linked, takeoff or landing points, tasks it does
// not know, no speed lock) is left out of the later route edits, as the
// window shows it read-only (`read_only_routes`: on the generated mission,
// the red side's one plane group, whose points have no speed lock); a
// mission without an editable aircraft route (such as
// `ret-sinai-quasar.miz`, which holds no aircraft) gets no route edits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "edit_run.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

using namespace quorvane;
using quorvane_bench::Sample;
using namespace quorvane_bench::edit_run;

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = quantile(ms, 0.5);
    state.counters["p99_ms"] = quantile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["timed"] = static_cast<double>(ms.size());
}

const Sample& generated() {
    static const Sample sample = quorvane_bench::sample_of("generated", quorvane_bench::generated_mission(GENERATED));
    return sample;
}

// The missions of the runs: 0 the generated one, 1 `ret-sinai-quasar.miz`,
// 2 and up the other real missions by size, largest first.
std::optional<Sample> mission(int which) {
    if (which == 0) return generated();
    if (which == 1) return quorvane_bench::real_mission("ret-sinai-quasar.miz");
    std::vector<Sample> all = quorvane_bench::real_missions();
    std::size_t seen = 0;
    for (Sample& s : all) {
        if (s.name == "ret-sinai-quasar.miz") continue;
        try {
            const editor::Editor probe(s.archive);
            if (probe.groups().empty()) continue;
        } catch (const std::exception&) {
            continue;
        }
        if (seen++ == static_cast<std::size_t>(which - 2)) return std::move(s);
    }
    return std::nullopt;
}

void BM_EditRun(benchmark::State& state) {
    const std::optional<Sample> s = mission(static_cast<int>(state.range(0)));
    if (!s) {
        state.SkipWithError("no such mission");
        return;
    }
    RunFigures figures;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        editor::Editor ed(s->archive);
        size = ed.text().size();
        state.ResumeTiming();
        figures = edit_run(ed);
    }
    state.SetLabel(s->name);
    report(state, figures.ms);
    static const char* const NAMES[KINDS] = {"rename", "move", "property", "route_insert", "route_delete"};
    for (int k = 0; k < KINDS; ++k) {
        state.counters[std::string(NAMES[k]) + "_p50_ms"] = quantile(figures.by_kind[k], 0.5);
        state.counters[std::string(NAMES[k]) + "_p99_ms"] = quantile(figures.by_kind[k], 0.99);
    }
    state.counters["restarts"] = figures.restarts;
    state.counters["refused"] = figures.refused;
    state.counters["read_only_routes"] = figures.read_only_routes;
    state.counters["mission_code_points"] = static_cast<double>(size);
}

void BM_UndoRun(benchmark::State& state) {
    const std::optional<Sample> s = mission(static_cast<int>(state.range(0)));
    if (!s) {
        state.SkipWithError("no such mission");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        editor::Editor ed(s->archive);
        edit_run(ed);
        state.ResumeTiming();
        ms.clear();
        while (ed.can_undo()) {
            const auto t0 = std::chrono::steady_clock::now();
            ed.undo();
            window_reads(ed);
            ms.push_back(ms_since(t0));
        }
    }
    state.SetLabel(s->name);
    report(state, ms);
}

int write_miz(const char* path) {
    const std::string mission = quorvane_bench::generated_mission(GENERATED);
    std::ofstream(path, std::ios::binary) << archive::build_miz_bytes(text::from_utf8(mission));
    std::printf("%zu\n", mission.size());
    return 0;
}

int session(const char* path) {
    // The peak so far after each stage: before the open it is what the
    // process holds with nothing open (its libraries' pages, the
    // benchmark's own), which every figure after it includes.
    const double before_open = quorvane_bench::peak_rss_mib();
    editor::Editor ed = editor::Editor::open(path);
    window_reads(ed);
    const double after_open = quorvane_bench::peak_rss_mib();
    const RunFigures figures = edit_run(ed);
    const double after_run = quorvane_bench::peak_rss_mib();
    int undone = 0;
    for (; undone < 100 && ed.undo(); ++undone) window_reads(ed);
    for (int k = 0; k < undone && ed.redo(); ++k) window_reads(ed);
    const double after_undo_redo = quorvane_bench::peak_rss_mib();
    const std::filesystem::path saved = std::string(path) + ".saved.miz";
    const auto t0 = std::chrono::steady_clock::now();
    ed.save_as(saved, true);
    const double save_ms = ms_since(t0);
    const double bytes = static_cast<double>(ed.archive().mission_member().data.size());
    const double peak = quorvane_bench::peak_rss_mib();
    std::printf("edits %zu\nundone %d\nsave_ms %.1f\nmission_MiB %.3f\n", figures.ms.size(), undone, save_ms,
                bytes / (1024.0 * 1024.0));
    std::printf("peak_before_open_MiB %.1f\npeak_after_open_MiB %.1f\npeak_after_run_MiB %.1f\n"
                "peak_after_undo_redo_MiB %.1f\n",
                before_open, after_open, after_run, after_undo_redo);
    std::printf("peak_rss_MiB %.1f\npeak_rss_per_mission_byte %.2f\n", peak, peak * 1024.0 * 1024.0 / bytes);
    return 0;
}

}  // namespace

BENCHMARK(BM_EditRun)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_UndoRun)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    quorvane::platform::tune_allocator();
    if (argc == 3 && std::strcmp(argv[1], "--write-miz") == 0) return write_miz(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--session") == 0) return session(argv[2]);
    return quorvane_bench::run(argc, argv);
}
