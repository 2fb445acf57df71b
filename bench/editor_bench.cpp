// The editor on big missions: open (load, parse, group scan), a one-value
// commit (re-parse, group index update, dirty), undo and redo, and a move of
// route point 2 that turns the units to the new first leg in the same step,
// on the largest real mission that opens (for the route move, the largest
// one with an aircraft group whose units face the first leg) and on a
// generated mission of about 16 MiB. Counters: the history charge of one step and the peak resident
// memory.
//
// The commit (also between two values of one length) and an undo of an
// older step (one whose state is not kept, so its document is made from the
// current one) also run on generated missions of 1, 4 and 16 MiB, to show how
// they grow with the mission's size. So do the refresh of the group list
// alone after a commit inside one group, and the first clone verdict asked
// after it.
//
// What these leave out (bench/edit_run_bench.cpp times a session instead):
// the commits change one fixed value and go back to the opened text every
// other iteration, so the dirty mark only ever compares one place with the
// opened text and the splice chain of one value never fills its bound; the
// undo and redo cases take back the one step whose other side is kept; the
// older undo goes back to the opened state, whose text and digest are known.
//
// Whole-process modes (each run in a fresh process, for bench/process-figures):
//   editor_bench --write-miz PATH   writes the generated mission as a .miz and
//                                   prints its mission member's size in bytes
//   editor_bench --open PATH        opens PATH (groups and dirty read once)
//                                   and prints the peak resident memory
//   editor_bench --cycle PATH       opens PATH, then commits one value, undoes
//                                   and redoes it (each followed by reading the
//                                   groups and dirty), and prints each step's
//                                   time and the peak resident memory after the
//                                   open and after the three steps
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/decimal.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::editor;

using quorvane_bench::generated;
using quorvane_bench::peak_rss_mib;
using quorvane_bench::pick;
using quorvane_bench::Sample;

// A one-value patch: the first group's `groupId` value.
lua::Patch set_group_id(const Editor& ed, std::int64_t value) {
    const lua::Node* id = ed.groups().front().node->value(U"groupId");
    return {ed.document()->start(id), ed.document()->end(id), text::from_ascii(std::to_string(value))};
}

void BM_Open(benchmark::State& state, bool real) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    for (auto _ : state) {
        Editor ed(s->archive);
        benchmark::DoNotOptimize(ed.groups().size());
    }
    Editor ed(s->archive);
    state.SetLabel(s->name);
    state.counters["mission_code_points"] = static_cast<double>(ed.text().size());
    state.counters["groups"] = static_cast<double>(ed.groups().size());
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_CommitOneValue(benchmark::State& state, bool real) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    Editor ed(s->archive);
    if (ed.groups().empty() || !ed.groups().front().group_id) {
        state.SkipWithError("first group has no groupId");
        return;
    }
    const std::int64_t original = *ed.groups().front().group_id;
    bool flip = true;
    std::uint64_t step = 0;
    for (auto _ : state) {
        const std::uint64_t before = ed.history_bytes();
        ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, flip ? 999999 : original)}, "Set group ID");
        benchmark::DoNotOptimize(ed.groups().size());
        benchmark::DoNotOptimize(ed.dirty());
        if (ed.history().size() < 100) step = ed.history_bytes() - before;
        flip = !flip;
    }
    state.SetLabel(s->name);
    state.counters["step_charge_bytes"] = static_cast<double>(step);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_UndoRedo(benchmark::State& state, bool real, bool measure_undo) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    Editor ed(s->archive);
    if (ed.groups().empty() || !ed.groups().front().group_id) {
        state.SkipWithError("first group has no groupId");
        return;
    }
    ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, 999999)}, "Set group ID");
    for (auto _ : state) {
        if (measure_undo) {
            ed.undo();
            benchmark::DoNotOptimize(ed.groups().size());
            benchmark::DoNotOptimize(ed.dirty());
            state.PauseTiming();
            ed.redo();
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            ed.undo();
            state.ResumeTiming();
            ed.redo();
            benchmark::DoNotOptimize(ed.groups().size());
            benchmark::DoNotOptimize(ed.dirty());
        }
    }
    state.SetLabel(s->name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_Undo(benchmark::State& state, bool real) { BM_UndoRedo(state, real, true); }
void BM_Redo(benchmark::State& state, bool real) { BM_UndoRedo(state, real, false); }

// The generated mission of about `mib` MiB, made once per size.
const Sample& generated_of(int mib) {
    static std::map<int, Sample> made;
    auto it = made.find(mib);
    if (it == made.end()) {
        quorvane_bench::Generated shape;
        shape.room = static_cast<std::size_t>(16 - mib) * 1024 * 1024 + 4096;
        it = made.emplace(mib, quorvane_bench::sample_of("generated " + std::to_string(mib) + " MiB",
                                                         quorvane_bench::generated_mission(shape)))
                 .first;
    }
    return it->second;
}

// A one-value patch on the `groupId` of the group at `position` of the list.
lua::Patch set_group_id_of(const Editor& ed, std::size_t position, std::int64_t value) {
    const lua::Node* id = ed.groups()[position].node->value(U"groupId");
    return {ed.document()->start(id), ed.document()->end(id), text::from_ascii(std::to_string(value))};
}

// The first group's `groupId` set to 999998 or 999999 by turns, values of
// one length (the first commit, outside the timing, sets 999999).
void commit_same_length(Editor& ed, bool& flip) {
    ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, flip ? 999998 : 999999)}, "Set group ID");
    flip = !flip;
}

void BM_CommitBySize(benchmark::State& state) {
    const Sample& s = generated_of(static_cast<int>(state.range(0)));
    Editor ed(s.archive);
    const std::int64_t original = *ed.groups().front().group_id;
    bool flip = true;
    for (auto _ : state) {
        ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, flip ? 999999 : original)}, "Set group ID");
        benchmark::DoNotOptimize(ed.groups().size());
        benchmark::DoNotOptimize(ed.dirty());
        flip = !flip;
    }
    state.SetLabel(s.name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The same commit between two values of one length (999998 and 999999, after
// a first commit outside the timing): the nodes after the change keep their
// offsets, so the new document shares them.
void BM_CommitSameLengthBySize(benchmark::State& state) {
    const Sample& s = generated_of(static_cast<int>(state.range(0)));
    Editor ed(s.archive);
    ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, 999999)}, "Set group ID");
    bool flip = true;
    for (auto _ : state) {
        commit_same_length(ed, flip);
        benchmark::DoNotOptimize(ed.groups().size());
        benchmark::DoNotOptimize(ed.dirty());
    }
    state.SetLabel(s.name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Only the group list's refresh after such a commit (made outside the
// timing): the records of the groups the change does not touch are kept.
void BM_GroupsAfterCommitBySize(benchmark::State& state) {
    const Sample& s = generated_of(static_cast<int>(state.range(0)));
    Editor ed(s.archive);
    ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, 999999)}, "Set group ID");
    bool flip = true;
    for (auto _ : state) {
        state.PauseTiming();
        commit_same_length(ed, flip);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ed.groups().size());
    }
    state.SetLabel(s.name);
    state.counters["groups"] = static_cast<double>(ed.groups().size());
}

// The first clone verdict asked after such a commit (the group list asks it
// of the selected groups), the verdicts of the state before worked out.
void BM_CloneVerdictAfterCommitBySize(benchmark::State& state) {
    const Sample& s = generated_of(static_cast<int>(state.range(0)));
    Editor ed(s.archive);
    ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, 999999)}, "Set group ID");
    benchmark::DoNotOptimize(ed.groups().back().clone_block_reason().size());
    bool flip = true;
    for (auto _ : state) {
        state.PauseTiming();
        commit_same_length(ed, flip);
        benchmark::DoNotOptimize(ed.groups().size());
        state.ResumeTiming();
        benchmark::DoNotOptimize(ed.groups().back().clone_block_reason().size());
    }
    state.SetLabel(s.name);
}

// Two commits (the first group's ID, then the second group's, or with `far`
// a group's in the middle); each iteration undoes the newer outside the
// timing and then the older one, whose state is not the kept one; the two
// redos follow outside the timing. With `far` the two places lie more than
// 1 Mi code points apart. The undo lands on the opened text every time, so it
// leaves out what an undo to an older edited state costs (see BM_UndoRun).
void undo_older(benchmark::State& state, bool far) {
    const Sample& s = generated_of(static_cast<int>(state.range(0)));
    Editor ed(s.archive);
    const std::size_t second = far ? ed.groups().size() / 2 : 1;
    ed.commit_patches(std::vector<lua::Patch>{set_group_id_of(ed, 0, 999999)}, "Set group ID");
    ed.commit_patches(std::vector<lua::Patch>{set_group_id_of(ed, second, 999998)}, "Set group ID");
    for (auto _ : state) {
        state.PauseTiming();
        ed.undo();
        benchmark::DoNotOptimize(ed.groups().size());
        state.ResumeTiming();
        ed.undo();
        benchmark::DoNotOptimize(ed.groups().size());
        benchmark::DoNotOptimize(ed.dirty());
        state.PauseTiming();
        ed.redo();
        ed.redo();
        benchmark::DoNotOptimize(ed.groups().size());
        state.ResumeTiming();
    }
    state.SetLabel(s.name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_UndoOlderBySize(benchmark::State& state) { undo_older(state, false); }
void BM_UndoOlderFar(benchmark::State& state) { undo_older(state, true); }

constexpr std::string_view HEADING_ENDING = " and first-leg heading/psi";

bool ends_with(const std::string& text, std::string_view ending) {
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Route point 2's x field of the first aircraft group where moving that
// point by 100 m turns the units in the same step, with its stored value.
std::optional<details::FieldSpec> point_two_x(Editor& ed) {
    for (const GroupInfo& g : std::vector<GroupInfo>(ed.groups())) {
        if (g.category != "plane" && g.category != "helicopter") continue;
        std::vector<details::FieldSpec> specs;
        try {
            specs = details::describe_route(ed, g, true);
        } catch (const EditorError&) {
            continue;
        }
        for (const details::FieldSpec& spec : specs) {
            const auto n = spec.path.size();
            if (n < 3 || spec.path[n - 1] != lua::LuaKey(U"x") || spec.path[n - 2] != lua::LuaKey(2)) continue;
            const auto moved = *decimal::Decimal::parse(spec.value) + decimal::Decimal::from_integer(100);
            try {
                details::apply_fields(ed, {{spec.path, moved.to_sci_string()}});
            } catch (const EditorError&) {
                continue;
            }
            const bool turned = ed.can_undo() && ends_with(ed.undo_label(), HEADING_ENDING);
            if (ed.can_undo()) ed.undo();
            if (turned) return spec;
        }
    }
    return std::nullopt;
}

struct RouteSample {
    Sample sample;
    details::FieldSpec spec;
};

// The largest real mission (by mission text) with such a group: the largest
// one that opens may have no aircraft at all.
const std::optional<RouteSample>& largest_real_route() {
    static const std::optional<RouteSample> sample = [] {
        for (const Sample& m : quorvane_bench::real_missions()) {
            try {
                Editor probe(m.archive);
                if (auto spec = point_two_x(probe)) return std::optional<RouteSample>(RouteSample{m, *spec});
            } catch (const std::exception&) {
            }
        }
        return std::optional<RouteSample>();
    }();
    return sample;
}

// Moves route point 2 by 100 m and back, each move one step that also
// rewrites the heading and psi of every unit (`apply_fields` in details).
void BM_RoutePointTwo(benchmark::State& state, bool real) {
    std::optional<RouteSample> found;
    if (real) {
        found = largest_real_route();
    } else {
        Editor probe(generated().archive);
        if (auto spec = point_two_x(probe)) found = RouteSample{generated(), *spec};
    }
    if (!found) {
        state.SkipWithError("no aircraft group whose units face the first leg");
        return;
    }
    const Sample* s = &found->sample;
    const details::FieldSpec* spec = &found->spec;
    Editor ed(s->archive);
    const std::string moved =
        (*decimal::Decimal::parse(spec->value) + decimal::Decimal::from_integer(100)).to_sci_string();
    bool away = true;
    std::uint64_t step = 0;
    for (auto _ : state) {
        const std::uint64_t before = ed.history_bytes();
        details::apply_fields(ed, {{spec->path, away ? moved : spec->value}});
        benchmark::DoNotOptimize(ed.groups().size());
        benchmark::DoNotOptimize(ed.dirty());
        if (ed.history().size() < 100) step = ed.history_bytes() - before;
        away = !away;
    }
    if (!ends_with(ed.undo_label(), HEADING_ENDING)) state.SkipWithError("the move no longer turned the units");
    state.SetLabel(s->name + " " + details::path_notation(spec->path));
    state.counters["step_charge_bytes"] = static_cast<double>(step);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// ---------------------------------------------------------------------------
// Whole-process modes

int write_miz(const char* path) {
    const std::string mission = quorvane_bench::generated_mission();
    const std::string bytes = archive::build_miz_bytes(text::from_utf8(mission));
    std::ofstream(path, std::ios::binary) << bytes;
    std::printf("%zu\n", mission.size());
    return 0;
}

double since_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The page faults of this process so far (minor: a page first touched or
// mapped again; major: read from a file).
long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The anonymous memory of this process backed by huge pages, in MiB (0 where
// the system does not say).
double huge_pages_mib() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    double kib = 0;
    while (in >> key) {
        if (key == "AnonHugePages:") {
            in >> kib;
            break;
        }
    }
    return kib / 1024.0;
}

// One step followed by what the window reads after it: its time, and the
// page faults it took (stored in `faults`).
template <class F>
double timed_step(Editor& ed, long& faults, F&& step) {
    const long f0 = page_faults();
    const auto t0 = std::chrono::steady_clock::now();
    step();
    benchmark::DoNotOptimize(ed.groups().size());
    benchmark::DoNotOptimize(ed.dirty());
    const double ms = since_ms(t0);
    faults = page_faults() - f0;
    return ms;
}

int process_mode(const char* mode, const char* path) {
    const long f0 = page_faults();
    const auto t0 = std::chrono::steady_clock::now();
    Editor ed = Editor::open(path);
    benchmark::DoNotOptimize(ed.groups().size());
    benchmark::DoNotOptimize(ed.dirty());
    const double open_ms = since_ms(t0);
    const long open_faults = page_faults() - f0;
    const double open_rss = peak_rss_mib();
    const double mission_mib = static_cast<double>(ed.archive().mission_member().data.size()) / (1024.0 * 1024.0);
    std::printf("mission_MiB %.3f\nopen_ms %.1f\nopen_faults %ld\nopen_peak_rss_MiB %.1f\n", mission_mib, open_ms,
                open_faults, open_rss);
    if (std::strcmp(mode, "--cycle") == 0) {
        if (ed.groups().empty() || !ed.groups().front().group_id) {
            std::fprintf(stderr, "first group has no groupId\n");
            return 1;
        }
        const std::int64_t original = *ed.groups().front().group_id;
        long commit_faults = 0;
        long undo_faults = 0;
        long redo_faults = 0;
        const double commit_ms = timed_step(ed, commit_faults, [&] {
            ed.commit_patches(std::vector<lua::Patch>{set_group_id(ed, original + 999999)}, "Set group ID");
        });
        const double undo_ms = timed_step(ed, undo_faults, [&] { ed.undo(); });
        const double redo_ms = timed_step(ed, redo_faults, [&] { ed.redo(); });
        std::printf("first_commit_ms %.1f\nundo_ms %.1f\nredo_ms %.1f\ncycle_peak_rss_MiB %.1f\n", commit_ms,
                    undo_ms, redo_ms, peak_rss_mib());
        std::printf("first_commit_faults %ld\nundo_faults %ld\nredo_faults %ld\nhuge_pages_MiB %.1f\n", commit_faults,
                    undo_faults, redo_faults, huge_pages_mib());
    }
    return 0;
}

}  // namespace

BENCHMARK(BM_CommitBySize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitSameLengthBySize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupsAfterCommitBySize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloneVerdictAfterCommitBySize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UndoOlderBySize)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoOlderFar)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommitOneValue, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CommitOneValue, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Undo, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Undo, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Redo, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Redo, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoutePointTwo, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RoutePointTwo, generated_16MiB, false)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    quorvane::platform::tune_allocator();
    if (argc == 3 && std::strcmp(argv[1], "--write-miz") == 0) return write_miz(argv[2]);
    if (argc == 3 && (std::strcmp(argv[1], "--open") == 0 || std::strcmp(argv[1], "--cycle") == 0))
        return process_mode(argv[1], argv[2]);
    return quorvane_bench::run(argc, argv);
}
