// The installation catalog over the real installation tree, and the harvest
// over the real mission folder: cold (no cache) and with a cache hit.
//
// The cache of the hit case lives in a temporary folder; the shared test
// data is only read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/edits/catalog.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane::catalog;

fs::path testdata(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / name; }

void BM_InstallCatalog(benchmark::State& state) {
    const fs::path root = testdata("dcs");
    if (!fs::is_directory(root)) {
        state.SkipWithError("no real installation data");
        return;
    }
    // Kept outside the loop because each iteration's catalog is destroyed at the end of the body,
    // inside the timing, before the counter is set.
    std::int64_t countries = 0;
    for (auto _ : state) {
        const InstallCatalog catalog = open_install_catalog(root);
        countries = static_cast<std::int64_t>(catalog.countries.size());
        benchmark::DoNotOptimize(catalog);
    }
    state.counters["countries"] = static_cast<double>(countries);
}
BENCHMARK(BM_InstallCatalog)->Unit(benchmark::kMillisecond);

void BM_HarvestCold(benchmark::State& state) {
    const fs::path root = testdata("miz");
    if (!fs::is_directory(root)) {
        state.SkipWithError("no real mission data");
        return;
    }
    // Outlives the loop so the counters can read the last harvest. From the second iteration on,
    // the assignment also times the release of the previous result.
    TypeCatalog result;
    for (auto _ : state) {
        result = harvest_types({root});
        benchmark::DoNotOptimize(result);
    }
    state.counters["files_read"] = static_cast<double>(result.files_read);
    state.counters["types"] = static_cast<double>(result.types.size());
}
BENCHMARK(BM_HarvestCold)->Unit(benchmark::kMillisecond);

void BM_HarvestCacheHit(benchmark::State& state) {
    const fs::path root = testdata("miz");
    if (!fs::is_directory(root)) {
        state.SkipWithError("no real mission data");
        return;
    }
    // `mkdtemp` replaces the trailing X's in place, so it needs this writable buffer, which
    // afterwards holds the created folder's path. The library may call this function several times
    // to settle the iteration count; each call gets its own folder.
    std::string pattern = (fs::temp_directory_path() / "catalog-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path cache = fs::path(pattern) / "harvest-cache.json";
    // Fills the cache before the timing starts, since the new folder holds none; otherwise the
    // first iteration would time a cold harvest.
    harvest_types({root}, {}, cache);
    TypeCatalog result;
    for (auto _ : state) {
        result = harvest_types({root}, {}, cache);
        benchmark::DoNotOptimize(result);
    }
    // Looks at the last iteration only, and does not return, so the folder is still removed below.
    if (result.cache != CacheStatus::hit) state.SkipWithError("the cache was not hit");
    state.counters["types"] = static_cast<double>(result.types.size());
    // With an error code, a failed removal does not throw out of the benchmark.
    std::error_code ec;
    fs::remove_all(pattern, ec);
}
BENCHMARK(BM_HarvestCacheHit)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
