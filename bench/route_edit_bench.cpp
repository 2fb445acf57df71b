// The route risk assessment and the structural route edit on big missions:
// one `describe_route_risk` and one `edit_route_points` that inserts a point
// in the middle of a 100-point aircraft route (keys, end comments and one
// commit), on the largest real mission that opens and on a generated
// mission of about 16 MiB. The 100-point route is added to the real mission
// as a group of a country of its own, in the simulator's layout; the
// generated mission holds it among ground groups. Each edit is undone
// outside the timing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"

namespace {

using namespace quorvane;
namespace fs = std::filesystem;

constexpr int ROUTE_POINTS = 100;

// The 100-point plane group, its entries indented by `pad`.
std::string plane_group(const std::string& pad, int group_id, int unit_id) {
    std::string g = pad + "{\n";
    g += pad + "    [\"groupId\"] = " + std::to_string(group_id) + ",\n";
    g += pad + "    [\"name\"] = \"Bench route\",\n";
    g += pad + "    [\"task\"] = \"CAP\",\n";
    g += pad + "    [\"units\"] = { [1] = { [\"unitId\"] = " + std::to_string(unit_id) +
         ", [\"name\"] = \"Bench route 1\", [\"type\"] = \"F-16C_50\" } },\n";
    g += pad + "    [\"route\"] = \n" + pad + "    {\n" + pad + "        [\"points\"] = \n" + pad + "        {\n";
    for (int p = 1; p <= ROUTE_POINTS; ++p) {
        const std::string k = std::to_string(p);
        const std::string I = pad + "            ";
        g += I + "[" + k + "] = \n" + I + "{\n";
        g += I + "    [\"alt\"] = 6000,\n" + I + "    [\"action\"] = \"Turning Point\",\n";
        g += I + "    [\"alt_type\"] = \"BARO\",\n" + I + "    [\"speed\"] = 220,\n";
        g += I + "    [\"speed_locked\"] = true,\n";
        g += I + "    [\"task\"] = \n" + I + "    {\n" + I + "        [\"id\"] = \"ComboTask\",\n";
        g += I + "        [\"params\"] = \n" + I + "        {\n" + I + "            [\"tasks\"] = \n" + I + "            {\n";
        g += I + "            }, -- end of [\"tasks\"]\n" + I + "        }, -- end of [\"params\"]\n";
        g += I + "    }, -- end of [\"task\"]\n";
        g += I + "    [\"type\"] = \"Turning Point\",\n";
        g += I + "    [\"x\"] = " + std::to_string(-280000 + p * 1000) + ",\n";
        g += I + "    [\"y\"] = " + std::to_string(640000 + (p % 2) * 500) + ",\n";
        g += I + "}, -- end of [" + k + "]\n";
    }
    g += pad + "        }, -- end of [\"points\"]\n" + pad + "    }, -- end of [\"route\"]\n" + pad + "}";
    return g;
}

// A country of its own holding the plane group, as a `country` entry.
std::string bench_country(int key, int group_id, int unit_id) {
    const std::string pad(16, ' ');
    return pad + "[" + std::to_string(key) + "] = \n" + pad + "{\n" + pad + "    [\"id\"] = 80,\n" + pad +
           "    [\"name\"] = \"Bench\",\n" + pad + "    [\"plane\"] = { [\"group\"] = { [1] = \n" +
           plane_group(pad + "    ", group_id, unit_id) + " } },\n" + pad + "},\n";
}

// Ground groups of three points up to about 16 MiB, then the plane group's
// country on the red side.
std::string generated_mission() {
    const std::size_t target = 16u * 1024 * 1024 - 64 * 1024;
    std::string out =
        "mission = \n{\n    [\"coalition\"] = \n    {\n        [\"blue\"] = \n        {\n"
        "            [\"country\"] = \n            {\n                [1] = \n                {\n"
        "                    [\"name\"] = \"USA\",\n                    [\"id\"] = 2,\n"
        "                    [\"vehicle\"] = \n                    {\n                        [\"group\"] = \n"
        "                        {\n";
    const std::string tail = "                        }, -- end of [\"group\"]\n                    }, -- end of [\"vehicle\"]\n"
                             "                }, -- end of [1]\n            }, -- end of [\"country\"]\n"
                             "        }, -- end of [\"blue\"]\n        [\"red\"] = \n        {\n"
                             "            [\"country\"] = \n            {\n" +
                             bench_country(1, 900000, 900000) +
                             "            }, -- end of [\"country\"]\n        }, -- end of [\"red\"]\n"
                             "    }, -- end of [\"coalition\"]\n    [\"version\"] = 22,\n} -- end of mission\n";
    const std::string pad(28, ' ');
    for (int i = 1;; ++i) {
        const std::string n = std::to_string(i);
        std::string g = pad + "[" + n + "] = \n" + pad + "{\n";
        g += pad + "    [\"route\"] = \n" + pad + "    {\n" + pad + "        [\"points\"] = \n" + pad + "        {\n";
        for (int p = 1; p <= 3; ++p) {
            g += pad + "            [" + std::to_string(p) + "] = \n" + pad + "            {\n";
            g += pad + "                [\"alt\"] = 18.5,\n" + pad + "                [\"type\"] = \"Turning Point\",\n";
            g += pad + "                [\"x\"] = " + std::to_string(-281000 + i * 13 + p) + ".25,\n";
            g += pad + "                [\"y\"] = " + std::to_string(647000 + i * 7 + p) + ".75,\n";
            g += pad + "                [\"speed\"] = 5.5555555555556,\n" + pad + "                [\"action\"] = \"Off Road\",\n";
            g += pad + "            }, -- end of [" + std::to_string(p) + "]\n";
        }
        g += pad + "        }, -- end of [\"points\"]\n" + pad + "    }, -- end of [\"route\"]\n";
        g += pad + "    [\"groupId\"] = " + n + ",\n";
        g += pad + "    [\"units\"] = \n" + pad + "    {\n";
        for (int u = 1; u <= 2; ++u) {
            g += pad + "        [" + std::to_string(u) + "] = \n" + pad + "        {\n";
            g += pad + "            [\"type\"] = \"M-1 Abrams\",\n" + pad + "            [\"skill\"] = \"Average\",\n";
            g += pad + "            [\"unitId\"] = " + std::to_string(i * 2 + u) + ",\n";
            g += pad + "            [\"name\"] = \"Unit " + n + "-" + std::to_string(u) + "\",\n";
            g += pad + "        }, -- end of [" + std::to_string(u) + "]\n";
        }
        g += pad + "    }, -- end of [\"units\"]\n";
        g += pad + "    [\"name\"] = \"Ground Group " + n + "\",\n";
        g += pad + "    [\"task\"] = \"Ground Nothing\",\n" + pad + "}, -- end of [" + n + "]\n";
        if (out.size() + g.size() + tail.size() > target) break;
        out += g;
    }
    return out + tail;
}

// The largest real mission that opens, with the plane group's country added
// to its blue side (group and unit IDs above every ID it holds).
std::optional<std::pair<std::string, Text>> largest_real_with_route() {
    std::optional<std::pair<std::string, std::shared_ptr<const archive::MissionArchive>>> best;
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    if (!fs::is_directory(dir)) return std::nullopt;
    for (const auto& e : fs::directory_iterator(dir)) {
        try {
            auto arc = archive::MissionArchive::load(e.path());
            editor::Editor probe(arc);
            if (!best || arc->mission_text().size() > best->second->mission_text().size())
                best = std::pair{e.path().filename().string(), arc};
        } catch (const std::exception&) {
        }
    }
    if (!best) return std::nullopt;
    editor::Editor ed(best->second);
    const lua::Node* node = ed.document()->lookup({U"coalition", U"blue", U"country"});
    const auto* countries = node ? node->as<lua::LuaTable>() : nullptr;
    if (!countries) return std::nullopt;
    std::vector<lua::Patch> patches;
    if (auto comma = lua::separator_patch(*countries)) patches.push_back(*comma);
    const int key = static_cast<int>(countries->size()) + 1;
    patches.push_back(lua::Patch{countries->close_start, countries->close_start,
                                 text::from_utf8("\n" + bench_country(key, 2000000000, 2000000000))});
    return std::pair{best->first, lua::apply_patches(ed.text(), patches)};
}

struct Sample {
    std::string name;
    std::unique_ptr<editor::Editor> editor;
    editor::Selector route;
};

Sample make_sample(std::string name, const Text& mission) {
    Sample s{std::move(name), std::make_unique<editor::Editor>(archive::MissionArchive::from_bytes(
                                  archive::build_miz_bytes(mission, {}))),
             {}};
    for (const editor::GroupInfo& g : s.editor->groups()) {
        if (g.name == U"Bench route") s.route = g.selector;
    }
    return s;
}

Sample* pick(benchmark::State& state, bool real) {
    static std::optional<Sample> generated;
    static std::optional<Sample> largest;
    static bool tried = false;
    if (!real) {
        if (!generated) generated = make_sample("generated", text::from_utf8(generated_mission()));
        return &*generated;
    }
    if (!tried) {
        tried = true;
        if (auto mission = largest_real_with_route()) largest = make_sample(mission->first, mission->second);
    }
    if (!largest) {
        state.SkipWithError("no real mission opens");
        return nullptr;
    }
    return &*largest;
}

void BM_DescribeRouteRisk(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    std::string outcome = "risk";
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(route_risk::describe_route_risk(*s->editor, s->route));
        } catch (const editor::EditorError& e) {
            outcome = std::string("refused: ") + e.what();
        }
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["mission_code_points"] = static_cast<double>(s->editor->text().size());
}

void BM_InsertOnePoint(benchmark::State& state, bool real) {
    Sample* s = pick(state, real);
    if (s == nullptr) return;
    route_edit::Order order;
    for (std::int64_t k = 3; k <= ROUTE_POINTS; ++k) {
        order.emplace_back(k);
        if (k == 50) order.emplace_back(route_edit::NewPoint{"-229500", "640250", "6000", "220", "BARO"});
    }
    std::string outcome = "inserted";
    for (auto _ : state) {
        try {
            const bool done = route_edit::edit_route_points(*s->editor, s->route, order, std::nullopt, s->editor->text(), true);
            state.PauseTiming();
            if (done) s->editor->undo();
            state.ResumeTiming();
        } catch (const editor::EditorError& e) {
            outcome = std::string("refused: ") + e.what();
        }
    }
    state.SetLabel(s->name + " (" + outcome.substr(0, 80) + ")");
    state.counters["mission_code_points"] = static_cast<double>(s->editor->text().size());
}

BENCHMARK_CAPTURE(BM_DescribeRouteRisk, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DescribeRouteRisk, generated_16MiB, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePoint, largest_real, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertOnePoint, generated_16MiB, false)->Unit(benchmark::kMillisecond);

}  // namespace

QUORVANE_BENCHMARK_MAIN();
