// The verified save on big missions: write to the temporary file, sync, read
// back, compare and publish, on the largest real mission that opens and on a
// generated mission of about 16 MiB; to a new file (hard link) and over an
// existing one (kept backup and atomic replace).
//
// Counter: the peak resident memory of the process. It only grows, so run one
// case at a time (--benchmark_filter) for the peak of that case alone.
//
// SaveNew and SaveOverwrite save a mission that was just opened (its text
// is the archive's bytes, in one block). SaveAfterSession/* is what a user
// pays after a session: the mission first takes the 1,000 edits of the
// edit run (bench/edit_run.hpp: renames, moves, property changes, route
// points inserted and deleted; its text is then held in pieces), outside the
// timing, and each iteration saves that edited state to a new file: on the
// generated mission of the edit run (about 16 MiB, with aircraft routes)
// and on `ret-sinai-quasar.miz`.
//
// Each iteration also reads what the window reads after a save (whether the
// document is still dirty); the document is never opened again between
// iterations. What these leave out: each iteration saves the same state, so
// the heap the save uses is warm after the first (a first save in a fresh
// process faults its buffers in; the whole-process modes below have that),
// and the window's own work around a save (its dialog, the job's busy look,
// the recovery copy, the repaint of the title and state label).
//
// Whole-process mode (for bench/save-figures):
//   save_bench --save SOURCE DEST   opens SOURCE, saves it to the new file
//                                   DEST and prints the save's time (save_ms),
//                                   then the time of compressing the same
//                                   members in the process as the save does
//                                   (CRC-32 and raw deflate at level 6, one
//                                   after another; compress_ms): the floor
//                                   of a save's own work; and the
//                                   processor time of the save, its threads
//                                   included (save_cpu_ms: the save's work,
//                                   which a loaded machine does not change)
//   save_bench --save-after-session SOURCE DEST
//                                   the same after a session: opens SOURCE,
//                                   makes the edit run's 1,000 edits on it,
//                                   then saves to DEST and prints the same
//                                   two times (compress_ms for the members
//                                   as saved) and the number of edits made
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "edit_run.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_save.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/zip.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::editor;
namespace fs = std::filesystem;

using quorvane_bench::peak_rss_mib;
using quorvane_bench::pick;
using quorvane_bench::Sample;

// A folder of its own for the files one benchmark writes.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("quorvane-save-bench-" + platform::random_hex(8));
    Scratch() { fs::create_directory(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

// Saves `ed` to `dest` each iteration, with what the window reads right
// after a save (whether the document is still dirty, for its title and
// state label): to a new file (removed outside the timing), or over the
// existing `dest` (the kept backup removed outside the timing).
void time_saves(benchmark::State& state, Editor& ed, const fs::path& dest, bool overwrite) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ed.save_as(dest, overwrite));
        benchmark::DoNotOptimize(ed.dirty());
        state.PauseTiming();
        fs::remove(overwrite ? *ed.last_backup_path : dest);
        state.ResumeTiming();
    }
}

void BM_SaveNew(benchmark::State& state, bool real) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    Editor ed(s->archive);
    Scratch scratch;
    const fs::path dest = scratch.dir / "saved.miz";
    time_saves(state, ed, dest, false);
    state.SetLabel(s->name);
    ed.save_as(dest);
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(dest)) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_SaveOverwrite(benchmark::State& state, bool real) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    Editor ed(s->archive);
    Scratch scratch;
    const fs::path dest = scratch.dir / "saved.miz";
    ed.save_as(dest);
    time_saves(state, ed, dest, true);
    state.SetLabel(s->name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// The processor time of the process so far, its threads' included.
double process_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The edited state of a session, made once per mission: 0 the edit run's
// generated mission, 1 `ret-sinai-quasar.miz`.
void BM_SaveAfterSession(benchmark::State& state, int which) {
    const std::optional<Sample> s = which == 0 ? std::optional<Sample>(quorvane_bench::sample_of(
                                                     "generated", quorvane_bench::generated_mission(
                                                                      quorvane_bench::edit_run::GENERATED)))
                                               : quorvane_bench::real_mission("ret-sinai-quasar.miz");
    if (!s) {
        state.SkipWithError("mission not found");
        return;
    }
    Editor ed(s->archive);
    const std::size_t edits = quorvane_bench::edit_run::edit_run(ed).ms.size();
    Scratch scratch;
    time_saves(state, ed, scratch.dir / "saved.miz", false);
    state.SetLabel(s->name);
    state.counters["edits"] = static_cast<double>(edits);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Opens `source`, makes the edit run's edits on it when `session`, and
// saves it to `destination`, a new file.
int save_mode(const char* source, const char* destination, bool session) {
    Editor ed = Editor::open(source);
    if (session) std::printf("edits %zu\n", quorvane_bench::edit_run::edit_run(ed).ms.size());
    const double cpu0 = process_cpu_ms();
    const auto t0 = std::chrono::steady_clock::now();
    ed.save_as(destination);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    std::printf("save_ms %.1f\n", took.count());
    std::printf("save_cpu_ms %.1f\n", process_cpu_ms() - cpu0);
    std::size_t compressed = 0;
    // The members as saved: an edited mission text's bytes are encoded
    // first (outside the time: the save does not make that copy).
    const std::string mission = ed.text().to_bytes();
    const auto t1 = std::chrono::steady_clock::now();
    for (const archive::ArchiveMember& m : ed.archive().members()) {
        const bool text = m.name == archive::MISSION_MEMBER_NAME;
        const zip::Prepared prepared =
            zip::prepare(text ? std::string_view(mission) : std::string_view(m.data), static_cast<std::uint16_t>(m.compress_type));
        compressed += prepared.deflated.size();
    }
    const std::chrono::duration<double, std::milli> packed = std::chrono::steady_clock::now() - t1;
    benchmark::DoNotOptimize(compressed);
    std::printf("compress_ms %.1f\n", packed.count());
    return 0;
}

BENCHMARK_CAPTURE(BM_SaveNew, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveNew, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveOverwrite, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveOverwrite, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveAfterSession, generated_16MiB, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveAfterSession, ret_sinai, 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    quorvane::platform::tune_allocator();
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) return save_mode(argv[2], argv[3], false);
    if (argc == 4 && std::strcmp(argv[1], "--save-after-session") == 0) return save_mode(argv[2], argv[3], true);
    return quorvane_bench::run(argc, argv);
}
