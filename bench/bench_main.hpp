// The common entry of the benchmark programs.
#pragma once

#include <benchmark/benchmark.h>

#include "quorvane/core/base/platform.hpp"

namespace quorvane_bench {

// Runs the registered benchmarks under the same allocator setting as the
// program's start-up.
inline int run(int argc, char** argv) {
    quorvane::platform::tune_allocator();
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}

}  // namespace quorvane_bench

#define QUORVANE_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return quorvane_bench::run(argc, argv); }
