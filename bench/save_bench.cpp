// The verified save on big missions: write to the temporary file, sync, read
// back, compare and publish, on the largest real mission that opens and on a
// generated mission of about 16 MiB; to a new file (hard link) and over an
// existing one (kept backup and atomic replace).
//
// Counter: the peak resident memory of the process. It only grows, so run one
// case at a time (--benchmark_filter) for the peak of that case alone.
//
// What these leave out: each iteration saves the same opened state, so the
// heap the save uses is warm after the first (a first save in a fresh
// process faults its buffers in; the whole-process mode below has that).
//
// Whole-process mode (for bench/save-figures):
//   save_bench --save SOURCE DEST   opens SOURCE, saves it to the new file
//                                   DEST and prints the save's time (save_ms),
//                                   then the time of compressing the same
//                                   members in the process as the save does
//                                   (CRC-32 and raw deflate at level 6, one
//                                   after another; compress_ms): the floor
//                                   of a save's own work
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_main.hpp"
#include "bench_missions.hpp"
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

void BM_SaveNew(benchmark::State& state, bool real) {
    const Sample* s = pick(state, real);
    if (s == nullptr) return;
    Editor ed(s->archive);
    Scratch scratch;
    const fs::path dest = scratch.dir / "saved.miz";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ed.save_as(dest));
        state.PauseTiming();
        fs::remove(dest);
        state.ResumeTiming();
    }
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
    for (auto _ : state) {
        benchmark::DoNotOptimize(ed.save_as(dest, true));
        state.PauseTiming();
        fs::remove(*ed.last_backup_path);
        state.ResumeTiming();
    }
    state.SetLabel(s->name);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

// Opens `source` and saves it to `destination`, a new file.
int save_mode(const char* source, const char* destination) {
    Editor ed = Editor::open(source);
    const auto t0 = std::chrono::steady_clock::now();
    ed.save_as(destination);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
    std::printf("save_ms %.1f\n", took.count());
    const auto t1 = std::chrono::steady_clock::now();
    std::size_t compressed = 0;
    for (const archive::ArchiveMember& m : ed.archive().members()) {
        const zip::Prepared prepared = zip::prepare(m.data, static_cast<std::uint16_t>(m.compress_type));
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

}  // namespace

int main(int argc, char** argv) {
    quorvane::platform::tune_allocator();
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) return save_mode(argv[2], argv[3]);
    return quorvane_bench::run(argc, argv);
}
