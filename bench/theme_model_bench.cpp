// The window look's images: painting, widening and PNG encoding happen once
// per process, before the first window shows, so their whole cost is start-up
// time.
//
//   BM_PaintAll     paint the 47 shapes at their painted size
//   BM_WidenAll     widen the painted images to their target sizes
//   BM_EncodeAll    encode the widened images as PNG (zlib level 9)
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_main.hpp"
#include "quorvane/core/models/theme_model.hpp"

namespace {

namespace theme = quorvane::theme;

std::vector<theme::Image> painted() {
    std::vector<theme::Image> out;
    for (const auto& entry : theme::shapes()) out.push_back(theme::paint(entry.shape));
    return out;
}

std::vector<theme::Image> widened() {
    std::vector<theme::Image> out;
    const auto small = painted();
    for (std::size_t i = 0; i < small.size(); ++i)
        out.push_back(theme::widen(small[i], theme::shapes()[i].width, theme::shapes()[i].height));
    return out;
}

void BM_PaintAll(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(painted());
}
BENCHMARK(BM_PaintAll)->Unit(benchmark::kMillisecond);

void BM_WidenAll(benchmark::State& state) {
    const auto small = painted();
    for (auto _ : state) {
        for (std::size_t i = 0; i < small.size(); ++i)
            benchmark::DoNotOptimize(theme::widen(small[i], theme::shapes()[i].width, theme::shapes()[i].height));
    }
}
BENCHMARK(BM_WidenAll)->Unit(benchmark::kMillisecond);

void BM_EncodeAll(benchmark::State& state) {
    const auto images = widened();
    for (auto _ : state)
        for (const auto& image : images) benchmark::DoNotOptimize(theme::encode_png(image));
}
BENCHMARK(BM_EncodeAll)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
