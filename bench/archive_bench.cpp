// Loading and writing mission archives: every real mission that loads, and a
// generated archive of about 200 MiB uncompressed (half stored noise, half
// deflated Lua-like text, and an 8 MiB mission).
//
// Throughput is over the uncompressed bytes (MB/s). Memory is measured by
// counting the live bytes of every C++ allocation: `peak_MiB` is the most
// held at once during one operation beyond what was held before it, and
// `peak_ratio` divides that by the archive's uncompressed size. (zlib's own
// few hundred KiB of state are not counted.)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/lua/archive.hpp"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_alloc(void* p) {
    const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    note_alloc(p);
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace quorvane;
using namespace quorvane::archive;
namespace fs = std::filesystem;

constexpr double MIB = 1024.0 * 1024.0;

// Starts a measurement: the peak restarts from what is live now.
std::size_t start_peak() {
    const std::size_t base = live_bytes.load();
    peak_bytes.store(base);
    return base;
}

std::uint64_t uncompressed_size(const MissionArchive& a) {
    std::uint64_t total = 0;
    for (const auto& m : a.members()) total += m.data.size();
    return total;
}

void report(benchmark::State& state, std::uint64_t uncompressed, std::size_t peak_over_base) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressed));
    state.counters["uncompressed_MiB"] = static_cast<double>(uncompressed) / MIB;
    state.counters["peak_MiB"] = static_cast<double>(peak_over_base) / MIB;
    state.counters["peak_ratio"] = static_cast<double>(peak_over_base) / static_cast<double>(uncompressed);
}

void bench_load(benchmark::State& state, const fs::path& path) {
    std::uint64_t uncompressed = 0;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t base = start_peak();
        auto archive = MissionArchive::load(path);
        peak = std::max(peak, peak_bytes.load() - base);
        uncompressed = uncompressed_size(*archive);
        benchmark::DoNotOptimize(archive);
    }
    report(state, uncompressed, peak);
    state.counters["archive_MiB"] = static_cast<double>(fs::file_size(path)) / MIB;
}

// Writes into a temporary file, as a save does.
void bench_write(benchmark::State& state, const fs::path& path) {
    const auto archive = MissionArchive::load(path);
    const fs::path folder = fs::temp_directory_path();
    std::size_t peak = 0;
    for (auto _ : state) {
        platform::TemporaryFile created = platform::create_temporary(folder);
        const std::size_t base = start_peak();
        PlatformFile file(created.file);
        write_miz(file, archive->mission_text(), archive->members(), archive->comment());
        file.flush();
        peak = std::max(peak, peak_bytes.load() - base);
        created.file.close();
        platform::remove(created.path);
    }
    report(state, uncompressed_size(*archive), peak);
}

// A Lua-like text that deflates about five to one.
std::string lua_text(std::size_t size, unsigned seed) {
    std::string out;
    out.reserve(size + 128);
    for (unsigned i = 0; out.size() < size; ++i) {
        out += "    [" + std::to_string(i) + "] = { [\"x\"] = " + std::to_string((i * 7919u + seed) % 1000003) +
               ".25, [\"y\"] = " + std::to_string((i * 104729u + seed) % 999983) + ", [\"name\"] = \"Unit " +
               std::to_string(i ^ seed) + "\" },\n";
    }
    out.resize(size);
    return out;
}

std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 56);
    }
    return out;
}

// The generated archive, written once to a temporary file.
const fs::path& generated_archive() {
    static const fs::path path = [] {
        // Its mission is over 8 MiB: as a process that loads it from a file,
        // ask for the heap's huge pages before the members are made, so that
        // the loads do not reuse their memory on small pages.
        platform::prepare_heap_for_text(8u << 20);
        const fs::path p = fs::temp_directory_path() / ("archive_bench_generated_" + std::to_string(::getpid()) + ".miz");
        std::vector<ArchiveMember> members;
        constexpr std::size_t MEMBER = 4u << 20;
        for (unsigned i = 0; i < 24; ++i) {
            ArchiveMember stored{.name = text::from_ascii("l10n/DEFAULT/noise" + std::to_string(i) + ".bin"),
                                 .data = noise(MEMBER, i), .compress_type = 0};
            members.push_back(std::move(stored));
            ArchiveMember deflated{.name = text::from_ascii("scripts/script" + std::to_string(i) + ".lua"),
                                   .data = lua_text(MEMBER, i)};
            members.push_back(std::move(deflated));
        }
        const Text mission = text::from_utf8("mission = {\n" + lua_text(8u << 20, 99) + "}\n");
        platform::TemporaryFile created = platform::create_temporary(p.parent_path());
        PlatformFile file(created.file);
        write_miz(file, mission, members);
        file.flush();
        created.file.close();
        platform::replace(created.path, p);
        return p;
    }();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // The same allocator setting as the program's start-up.
    quorvane::platform::tune_allocator();
    const fs::path folder = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::vector<fs::path> missions;
    if (fs::is_directory(folder)) {
        for (const auto& item : fs::directory_iterator(folder)) {
            if (item.path().extension() == ".miz") missions.push_back(item.path());
        }
    }
    std::sort(missions.begin(), missions.end());
    for (const fs::path& path : missions) {
        try {
            MissionArchive::load(path);
        } catch (const ArchiveError&) {
            continue;  // refused by the safety contract
        }
        const std::string name = path.stem().string();
        benchmark::RegisterBenchmark(("load/" + name).c_str(), [path](benchmark::State& s) { bench_load(s, path); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("write/" + name).c_str(), [path](benchmark::State& s) { bench_write(s, path); })
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("load/generated-200MiB",
                                 [](benchmark::State& s) { bench_load(s, generated_archive()); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("write/generated-200MiB",
                                 [](benchmark::State& s) { bench_write(s, generated_archive()); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2);

    const int result = quorvane_bench::run(argc, argv);
    std::error_code ec;
    fs::remove(fs::temp_directory_path() / ("archive_bench_generated_" + std::to_string(::getpid()) + ".miz"), ec);
    return result;
}
