// Deletion previews and group rotations on the largest real mission and on a
// generated mission of about 16 MiB: one group and fifty groups, so the
// scaling shows that a request walks the mission once whatever its size
// (counter `walks`: typed walks per request, the mission's and the
// warehouses member's).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "bench_missions.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/lua/archive.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;

struct Sample {
    std::string name;
    std::unique_ptr<editor::Editor> editor;
};

Sample& largest_real() {
    static Sample sample = [] {
        Sample best;
        std::size_t size = 0;
        const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
        if (!fs::is_directory(dir)) return best;
        for (const auto& e : fs::directory_iterator(dir)) {
            try {
                auto ed = std::make_unique<editor::Editor>(editor::Editor::open(e.path()));
                if (ed->text().size() > size) {
                    size = ed->text().size();
                    best = Sample{e.path().filename().string(), std::move(ed)};
                }
            } catch (const std::exception&) {
            }
        }
        return best;
    }();
    return sample;
}

Sample& generated() {
    static Sample sample{"generated", quorvane_bench::editor_of(quorvane_bench::generated_mission())};
    return sample;
}

// About 16 MiB of ground groups that a move accepts (256 KiB below the
// limit, room for the longer numbers a rotation writes): each group, its
// first unit and its first route point stand at one place; the units face
// north.
std::string movable_mission() {
    const std::size_t target = 16u * 1024 * 1024 - 262144;
    std::string out =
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
    for (int i = 1;; ++i) {
        const std::string n = std::to_string(i);
        const std::string x = std::to_string(-281000 + i * 13) + ".25";
        const std::string y = std::to_string(647000 + i * 7) + ".75";
        std::string g = pad + "[" + n + "] = \n" + pad + "{\n";
        g += pad + "    [\"x\"] = " + x + ",\n" + pad + "    [\"y\"] = " + y + ",\n";
        g += pad + "    [\"route\"] = \n" + pad + "    {\n" + pad + "        [\"points\"] = \n" + pad + "        {\n";
        for (int p = 1; p <= 3; ++p) {
            g += pad + "            [" + std::to_string(p) + "] = \n" + pad + "            {\n";
            g += pad + "                [\"alt\"] = 18.5,\n" + pad + "                [\"type\"] = \"Turning Point\",\n";
            g += pad + "                [\"x\"] = " + (p == 1 ? x : std::to_string(-281000 + i * 13 + p * 100)) + ",\n";
            g += pad + "                [\"y\"] = " + y + ",\n";
            g += pad + "                [\"speed\"] = 5.5555555555556,\n" + pad + "                [\"action\"] = \"Off Road\",\n";
            g += pad + "            }, -- end of [" + std::to_string(p) + "]\n";
        }
        g += pad + "        }, -- end of [\"points\"]\n" + pad + "    }, -- end of [\"route\"]\n";
        g += pad + "    [\"groupId\"] = " + n + ",\n" + pad + "    [\"units\"] = \n" + pad + "    {\n";
        for (int u = 1; u <= 2; ++u) {
            g += pad + "        [" + std::to_string(u) + "] = \n" + pad + "        {\n";
            g += pad + "            [\"type\"] = \"M-1 Abrams\",\n" + pad + "            [\"skill\"] = \"Average\",\n";
            g += pad + "            [\"unitId\"] = " + std::to_string(i * 2 + u) + ",\n";
            g += pad + "            [\"x\"] = " + (u == 1 ? x : std::to_string(-281000 + i * 13 - 10)) + ",\n";
            g += pad + "            [\"y\"] = " + y + ",\n";
            g += pad + "            [\"name\"] = \"Unit " + n + "-" + std::to_string(u) + "\",\n";
            g += pad + "            [\"heading\"] = 0,\n" + pad + "        }, -- end of [" + std::to_string(u) + "]\n";
        }
        g += pad + "    }, -- end of [\"units\"]\n" + pad + "    [\"name\"] = \"Ground Group " + n + "\",\n";
        g += pad + "}, -- end of [" + n + "]\n";
        if (out.size() + g.size() + tail.size() > target) break;
        out += g;
    }
    return out + tail;
}

Sample& movable() {
    static Sample sample{"generated movable", quorvane_bench::editor_of(movable_mission())};
    return sample;
}

Sample& pick(bool real) { return real ? largest_real() : generated(); }

void BM_DeletePreview(benchmark::State& state, bool real) {
    Sample& sample = pick(real);
    if (!sample.editor) {
        state.SkipWithError("no real mission");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : sample.editor->groups()) {
        if (groups.size() == count) break;
        groups.emplace_back(g.selector);
    }
    const std::uint64_t walks = crud::detail::walk_count();
    std::int64_t blocked = 0;
    for (auto _ : state) {
        const crud::DeletePreview preview = crud::describe_delete(*sample.editor, groups);
        blocked += preview.deletable() ? 0 : 1;
        benchmark::DoNotOptimize(preview);
    }
    state.SetLabel(sample.name + ", " + std::to_string(groups.size()) + " groups");
    state.counters["walks"] = static_cast<double>(crud::detail::walk_count() - walks) /
                              static_cast<double>(state.iterations());
}

void BM_Rotate(benchmark::State& state, bool real) {
    Sample& sample = real ? largest_real() : movable();
    if (!sample.editor) {
        state.SkipWithError("no real mission");
        return;
    }
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<editor::GroupRef> groups;
    for (const editor::GroupInfo& g : sample.editor->groups()) {
        if (groups.size() == count) break;
        const editor::GroupRef ref(g.selector);
        if (spatial::describe_transform(*sample.editor, std::span(&ref, 1)).rotatable()) groups.push_back(ref);
    }
    if (groups.empty()) {
        state.SkipWithError("no rotatable group");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(spatial::rotate_groups(*sample.editor, groups, "30", "0", "0"));
        state.PauseTiming();
        sample.editor->undo();
        state.ResumeTiming();
    }
    state.SetLabel(sample.name + ", " + std::to_string(groups.size()) + " groups");
}

}  // namespace

BENCHMARK_CAPTURE(BM_DeletePreview, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DeletePreview, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, largest_real, true)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, generated_16MiB, false)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

QUORVANE_BENCHMARK_MAIN();
