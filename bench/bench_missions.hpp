// Missions for the benchmarks: an editor on a mission text made in memory,
// the largest real mission of the shared test data and the one with the most
// triggers, the generated mission of about 16 MiB, the choice between the
// real and the generated one a case makes, and the peak resident memory.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/mission/triggers.hpp"

namespace quorvane_bench {

// An editor on an archive made in memory that holds only `mission`.
inline std::unique_ptr<quorvane::editor::Editor> editor_of(std::string_view mission) {
    namespace archive = quorvane::archive;
    return std::make_unique<quorvane::editor::Editor>(
        archive::MissionArchive::from_bytes(archive::build_miz_bytes(quorvane::text::from_utf8(mission), {})));
}

// A mission a benchmark runs on, with the label and trigger count it reports.
struct Mission {
    std::unique_ptr<quorvane::editor::Editor> editor;
    std::string name;
    std::size_t triggers = 0;
};

// One red plane group on an air start whose two units face the first leg
// (point 1 to point 2, along +y): moving point 2 turns them.
inline std::string plane_country() {
    const std::string heading = quorvane::text::to_utf8(quorvane::lua::format_number(std::atan2(1.0, 0.0)));
    const std::string psi = quorvane::text::to_utf8(quorvane::lua::format_number(-std::atan2(1.0, 0.0)));
    std::string points;
    for (int p = 1; p <= 3; ++p) {
        points += "                    [" + std::to_string(p) + "] = {\n"
                  "                        [\"type\"] = \"Turning Point\",\n"
                  "                        [\"action\"] = \"Turning Point\",\n"
                  "                        [\"x\"] = -280000,\n"
                  "                        [\"y\"] = " + std::to_string(640000 + (p - 1) * 20000) + ",\n"
                  "                        [\"alt\"] = 2000,\n"
                  "                        [\"alt_type\"] = \"BARO\",\n"
                  "                        [\"speed\"] = 220,\n"
                  "                    },\n";
    }
    std::string units;
    for (int u = 1; u <= 2; ++u) {
        units += "                    [" + std::to_string(u) + "] = {\n"
                 "                        [\"type\"] = \"F-16C_50\",\n"
                 "                        [\"unitId\"] = " + std::to_string(900000 + u) + ",\n"
                 "                        [\"name\"] = \"Viper 1-" + std::to_string(u) + "\",\n"
                 "                        [\"x\"] = -280000,\n"
                 "                        [\"y\"] = 640000,\n"
                 "                        [\"alt\"] = 2000,\n"
                 "                        [\"heading\"] = " + heading + ",\n"
                 "                        [\"psi\"] = " + psi + ",\n"
                 "                    },\n";
    }
    return "        [\"red\"] = \n        {\n            [\"country\"] = \n            {\n"
           "                [1] = \n                {\n                    [\"name\"] = \"Russia\",\n"
           "                    [\"id\"] = 0,\n                    [\"plane\"] = { [\"group\"] = { [1] = {\n"
           "                [\"groupId\"] = 900000,\n                [\"name\"] = \"Viper\",\n"
           "                [\"frequency\"] = 251,\n                [\"modulation\"] = 0,\n"
           "                [\"route\"] = { [\"points\"] = {\n" + points + "                } },\n"
           "                [\"units\"] = {\n" + units + "                },\n"
           "            } } },\n                },\n            },\n        },\n";
}

// One ground group of two tanks with a route of three points, its entries
// indented by `pad`: the group, its first unit and its first route point
// stand at one place and the units face north, so a move accepts it.
inline std::string ground_group(int i, const std::string& pad) {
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
    g += pad + "    [\"task\"] = \"Ground Nothing\",\n" + pad + "}, -- end of [" + n + "]\n";
    return g;
}

// A group's `route` entry, its entries indented by `pad`: `points` ordinary
// Turning Points as the simulator's editor writes them (speed locked, an
// empty task list, no ETA), point p at `at(p)` (its x and y as written).
template <typename At>
std::string route_text(const std::string& pad, int points, At at) {
    std::string g = pad + "    [\"route\"] = \n" + pad + "    {\n" + pad + "        [\"points\"] = \n" + pad + "        {\n";
    for (int p = 1; p <= points; ++p) {
        const std::string k = std::to_string(p);
        const std::string I = pad + "            ";
        const auto [x, y] = at(p);
        g += I + "[" + k + "] = \n" + I + "{\n";
        g += I + "    [\"alt\"] = 6000,\n" + I + "    [\"action\"] = \"Turning Point\",\n";
        g += I + "    [\"alt_type\"] = \"BARO\",\n" + I + "    [\"speed\"] = 220,\n";
        g += I + "    [\"speed_locked\"] = true,\n";
        g += I + "    [\"task\"] = \n" + I + "    {\n" + I + "        [\"id\"] = \"ComboTask\",\n";
        g += I + "        [\"params\"] = \n" + I + "        {\n" + I + "            [\"tasks\"] = \n" + I + "            {\n";
        g += I + "            }, -- end of [\"tasks\"]\n" + I + "        }, -- end of [\"params\"]\n";
        g += I + "    }, -- end of [\"task\"]\n";
        g += I + "    [\"type\"] = \"Turning Point\",\n";
        g += I + "    [\"x\"] = " + x + ",\n";
        g += I + "    [\"y\"] = " + y + ",\n";
        g += I + "}, -- end of [" + k + "]\n";
    }
    g += pad + "        }, -- end of [\"points\"]\n" + pad + "    }, -- end of [\"route\"]\n";
    return g;
}

// One plane group of two units on an air start, its entries indented by
// `pad`, with a route of `points` ordinary Turning Points as the simulator's
// editor writes them (speed locked, an empty task list, no ETA), which the
// structural route edit accepts: the group, its first unit and its first
// route point stand at one place.
inline std::string plane_group(int k, int points, const std::string& pad) {
    const std::string n = std::to_string(k);
    const std::string x = std::to_string(-281000 + k * 211);
    const std::string y = std::to_string(641000 + k * 97);
    std::string g = pad + "[" + n + "] = \n" + pad + "{\n";
    g += pad + "    [\"x\"] = " + x + ",\n" + pad + "    [\"y\"] = " + y + ",\n";
    g += pad + "    [\"groupId\"] = " + std::to_string(800000 + k) + ",\n";
    g += pad + "    [\"name\"] = \"Flight " + n + "\",\n" + pad + "    [\"task\"] = \"CAP\",\n";
    g += pad + "    [\"frequency\"] = 251,\n" + pad + "    [\"modulation\"] = 0,\n";
    g += route_text(pad, points, [&](int p) {
        return p == 1 ? std::pair(x, y)
                      : std::pair(std::to_string(-281000 + k * 211 + p * 1000),
                                  std::to_string(641000 + k * 97 + (p % 2) * 500));
    });
    g += pad + "    [\"units\"] = \n" + pad + "    {\n";
    for (int u = 1; u <= 2; ++u) {
        g += pad + "        [" + std::to_string(u) + "] = \n" + pad + "        {\n";
        g += pad + "            [\"type\"] = \"F-16C_50\",\n" + pad + "            [\"skill\"] = \"High\",\n";
        g += pad + "            [\"unitId\"] = " + std::to_string(850000 + 2 * k + u) + ",\n";
        g += pad + "            [\"name\"] = \"Flight " + n + "-" + std::to_string(u) + "\",\n";
        g += pad + "            [\"x\"] = " + x + ",\n" + pad + "            [\"y\"] = " + y + ",\n";
        g += pad + "            [\"alt\"] = 6000,\n" + pad + "            [\"heading\"] = 0,\n";
        g += pad + "            [\"psi\"] = 0,\n" + pad + "        }, -- end of [" + std::to_string(u) + "]\n";
    }
    g += pad + "    }, -- end of [\"units\"]\n" + pad + "}, -- end of [" + n + "]\n";
    return g;
}

// What a generated mission holds besides its ground groups.
struct Generated {
    // The red side's entry of `coalition` (by default the plane group of
    // one red country); empty for none.
    std::string red_side = plane_country();
    // Bytes left free below the 16 MiB mission limit (an edit that writes
    // longer numbers needs room).
    std::size_t room = 4096;
    // Plane groups of the blue country ahead of its ground groups (see
    // `plane_group`), with routes of 20 to 100 points.
    int planes = 0;
};

// A mission in the simulator's own layout, grown group by group to just
// under the 16 MiB mission limit: ground groups of one blue country, then
// the red side.
// The blue country's `plane` entry of a generated mission, if it has planes.
inline std::string planes(const Generated& shape) {
    if (shape.planes <= 0) return {};
    std::string out = "                    [\"plane\"] = \n                    {\n                        [\"group\"] = \n"
                      "                        {\n";
    for (int k = 1; k <= shape.planes; ++k) out += plane_group(k, 20 + (k * 37) % 81, std::string(28, ' '));
    return out + "                        }, -- end of [\"group\"]\n                    }, -- end of [\"plane\"]\n";
}

inline std::string generated_mission(const Generated& shape = {}) {
    const std::size_t target = 16u * 1024 * 1024 - shape.room;
    // As a process that opens a mission of this size from a file: it asks for
    // huge pages before the mission is read, while its heap is nearly empty.
    // Made here first, the mission would fill the heap below what the open
    // then asks for, and the open and the edits would reuse that memory on
    // small pages.
    quorvane::platform::prepare_heap_for_text(target);
    const std::string head =
        "mission = \n{\n    [\"coalition\"] = \n    {\n        [\"blue\"] = \n        {\n"
        "            [\"country\"] = \n            {\n                [1] = \n                {\n"
        "                    [\"name\"] = \"USA\",\n                    [\"id\"] = 2,\n"
        + planes(shape) +
        "                    [\"vehicle\"] = \n                    {\n                        [\"group\"] = \n"
        "                        {\n";
    std::string tail =
        "                        }, -- end of [\"group\"]\n                    }, -- end of [\"vehicle\"]\n"
        "                }, -- end of [1]\n            }, -- end of [\"country\"]\n        }, -- end of [\"blue\"]\n";
    tail += shape.red_side + "    }, -- end of [\"coalition\"]\n    [\"version\"] = 22,\n} -- end of mission\n";
    std::string out = head;
    const std::string pad(28, ' ');
    for (int i = 1;; ++i) {
        const std::string g = ground_group(i, pad);
        if (out.size() + g.size() + tail.size() > target) break;
        out += g;
    }
    return out + tail;
}

// The peak resident memory of the process in MiB. It only grows: run one
// case at a time (--benchmark_filter) for the peak of that case alone.
inline double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// A mission a case runs on: its label and its archive (each case opens its
// own editor on it).
struct Sample {
    std::string name;
    std::shared_ptr<const quorvane::archive::MissionArchive> archive;
};

// A sample of a mission text made in memory.
inline Sample sample_of(std::string name, std::string_view mission) {
    namespace archive = quorvane::archive;
    return {std::move(name),
            archive::MissionArchive::from_bytes(archive::build_miz_bytes(quorvane::text::from_utf8(mission), {}))};
}

// Every real mission of the shared test data that loads, largest mission
// text first (whether the editor opens it is the caller's test).
inline std::vector<Sample> real_missions() {
    namespace fs = std::filesystem;
    std::vector<Sample> missions;
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return missions;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".miz") continue;
        try {
            missions.push_back({entry.path().filename().string(), quorvane::archive::MissionArchive::load(entry.path())});
        } catch (const std::exception&) {
        }
    }
    std::stable_sort(missions.begin(), missions.end(), [](const Sample& a, const Sample& b) {
        return a.archive->mission_text().size() > b.archive->mission_text().size();
    });
    return missions;
}

// The real mission of the shared test data with the most triggers among
// those that open and that `accept` takes (every one when it is empty); no
// editor when there is none.
inline Mission most_triggers(const std::function<bool(const quorvane::editor::Editor&)>& accept = {}) {
    Mission best;
    for (const Sample& mission : real_missions()) {
        try {
            auto ed = std::make_unique<quorvane::editor::Editor>(mission.archive);
            if (accept && !accept(*ed)) continue;
            const std::size_t n = quorvane::triggers::describe_triggers(*ed).items.size();
            if (!best.editor || n > best.triggers) best = Mission{std::move(ed), mission.name, n};
        } catch (const std::exception&) {
        }
    }
    return best;
}

// The largest real mission (by mission text) that the editor opens, found
// once; none when the test data holds none.
inline const std::optional<Sample>& largest_real() {
    static const std::optional<Sample> sample = []() -> std::optional<Sample> {
        for (Sample& mission : real_missions()) {
            try {
                const quorvane::editor::Editor probe(mission.archive);
                return std::move(mission);
            } catch (const std::exception&) {
            }
        }
        return std::nullopt;
    }();
    return sample;
}

// The real mission of the shared test data named `file` (in its miz
// folder); none when it is missing or does not load.
inline std::optional<Sample> real_mission(const std::string& file) {
    const std::filesystem::path path = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / file;
    try {
        return Sample{file, quorvane::archive::MissionArchive::load(path)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The generated mission of the default shape, made once.
inline const Sample& generated() {
    static const Sample sample = sample_of("generated", generated_mission());
    return sample;
}

// The mission a case runs on: the generated one, or the largest real one;
// with no real mission the case is skipped with an error and this is null.
inline const Sample* pick(benchmark::State& state, bool real) {
    if (!real) return &generated();
    const std::optional<Sample>& found = largest_real();
    if (!found) {
        state.SkipWithError("no real mission opens");
        return nullptr;
    }
    return &*found;
}

}  // namespace quorvane_bench
