// The verified save on big missions: write to the temporary file, sync, read
// back, compare and publish, on the largest real mission that opens and on a
// generated mission of about 16 MiB; to a new file (hard link) and over an
// existing one (kept backup and atomic replace).
//
// Counter: the peak resident memory of the process. It only grows, so run one
// case at a time (--benchmark_filter) for the peak of that case alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_save.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::editor;
namespace fs = std::filesystem;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A mission in the simulator's layout, grown group by group to just under
// the 16 MiB mission limit.
std::string generated_mission() {
    const std::size_t target = 16u * 1024 * 1024 - 4096;
    const std::string head =
        "mission = \n{\n    [\"coalition\"] = \n    {\n        [\"blue\"] = \n        {\n"
        "            [\"country\"] = \n            {\n                [1] = \n                {\n"
        "                    [\"name\"] = \"USA\",\n                    [\"id\"] = 2,\n"
        "                    [\"vehicle\"] = \n                    {\n                        [\"group\"] = \n"
        "                        {\n";
    const std::string tail =
        "                        }, -- end of [\"group\"]\n                    }, -- end of [\"vehicle\"]\n"
        "                }, -- end of [1]\n            }, -- end of [\"country\"]\n        }, -- end of [\"blue\"]\n"
        "    }, -- end of [\"coalition\"]\n    [\"version\"] = 22,\n} -- end of mission\n";
    const std::string pad(28, ' ');
    std::string out = head;
    for (int i = 1;; ++i) {
        const std::string n = std::to_string(i);
        std::string g = pad + "[" + n + "] = \n" + pad + "{\n";
        g += pad + "    [\"groupId\"] = " + n + ",\n";
        g += pad + "    [\"name\"] = \"Ground Group " + n + "\",\n";
        g += pad + "    [\"task\"] = \"Ground Nothing\",\n";
        g += pad + "    [\"units\"] = \n" + pad + "    {\n";
        for (int u = 1; u <= 3; ++u) {
            const std::string k = std::to_string(u);
            g += pad + "        [" + k + "] = \n" + pad + "        {\n";
            g += pad + "            [\"type\"] = \"M-1 Abrams\",\n";
            g += pad + "            [\"unitId\"] = " + std::to_string(i * 3 + u) + ",\n";
            g += pad + "            [\"x\"] = " + std::to_string(-281000 + i * 13 + u) + ".25,\n";
            g += pad + "            [\"y\"] = " + std::to_string(647000 + i * 7 + u) + ".75,\n";
            g += pad + "            [\"name\"] = \"Unit " + n + "-" + k + "\",\n";
            g += pad + "        }, -- end of [" + k + "]\n";
        }
        g += pad + "    }, -- end of [\"units\"]\n" + pad + "}, -- end of [" + n + "]\n";
        if (out.size() + g.size() + tail.size() > target) break;
        out += g;
    }
    return out + tail;
}

struct Sample {
    std::string name;
    std::shared_ptr<const archive::MissionArchive> archive;
};

// The largest real mission (by file size) that the editor opens.
const std::optional<Sample>& largest_real() {
    static const std::optional<Sample> sample = [] {
        std::optional<Sample> best;
        std::uintmax_t best_size = 0;
        const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
        if (!fs::is_directory(dir)) return best;
        for (const auto& e : fs::directory_iterator(dir)) {
            try {
                const std::uintmax_t size = fs::file_size(e.path());
                if (best && size <= best_size) continue;
                auto arc = archive::MissionArchive::load(e.path());
                Editor probe(arc);
                best = Sample{e.path().filename().string(), arc};
                best_size = size;
            } catch (const std::exception&) {
            }
        }
        return best;
    }();
    return sample;
}

const Sample& generated() {
    static const Sample sample{
        "generated",
        archive::MissionArchive::from_bytes(archive::build_miz_bytes(text::from_utf8(generated_mission())))};
    return sample;
}

const Sample* pick(benchmark::State& state, bool real) {
    if (!real) return &generated();
    const auto& s = largest_real();
    if (!s) {
        state.SkipWithError("no real mission opens");
        return nullptr;
    }
    return &*s;
}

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

BENCHMARK_CAPTURE(BM_SaveNew, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveNew, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveOverwrite, real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SaveOverwrite, generated_16MiB, false)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN()
