// Missions for the benchmarks: an editor on a mission text made in memory,
// and the real mission of the shared test data with the most triggers.
#pragma once

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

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

// The real mission of the shared test data with the most triggers among
// those that open and that `accept` takes (every one when it is empty); no
// editor when there is none.
inline Mission most_triggers(const std::function<bool(const quorvane::editor::Editor&)>& accept = {}) {
    namespace fs = std::filesystem;
    Mission best;
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return best;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".miz") continue;
        try {
            auto ed = std::make_unique<quorvane::editor::Editor>(quorvane::editor::Editor::open(entry.path()));
            if (accept && !accept(*ed)) continue;
            const std::size_t n = quorvane::triggers::describe_triggers(*ed).items.size();
            if (!best.editor || n > best.triggers) {
                best = Mission{std::move(ed), entry.path().filename().string(), n};
            }
        } catch (const std::exception&) {
        }
    }
    return best;
}

// The real mission of the shared test data whose mission text is the
// longest among those that open, with its file name; no editor when there
// is none.
inline Mission largest_real() {
    namespace fs = std::filesystem;
    Mission best;
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return best;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".miz") continue;
        try {
            auto ed = std::make_unique<quorvane::editor::Editor>(quorvane::editor::Editor::open(entry.path()));
            if (!best.editor || ed->text().size() > best.editor->text().size())
                best = Mission{std::move(ed), entry.path().filename().string(), 0};
        } catch (const std::exception&) {
        }
    }
    return best;
}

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

// A mission in the simulator's own layout, grown group by group to just
// under the 16 MiB mission limit: ground groups of one blue country, and the
// plane group of one red country.
inline std::string generated_mission() {
    const std::size_t target = 16u * 1024 * 1024 - 4096;
    std::string head =
        "mission = \n{\n    [\"coalition\"] = \n    {\n        [\"blue\"] = \n        {\n"
        "            [\"country\"] = \n            {\n                [1] = \n                {\n"
        "                    [\"name\"] = \"USA\",\n                    [\"id\"] = 2,\n"
        "                    [\"vehicle\"] = \n                    {\n                        [\"group\"] = \n"
        "                        {\n";
    const std::string tail =
        "                        }, -- end of [\"group\"]\n                    }, -- end of [\"vehicle\"]\n"
        "                }, -- end of [1]\n            }, -- end of [\"country\"]\n        }, -- end of [\"blue\"]\n" +
        plane_country() + "    }, -- end of [\"coalition\"]\n    [\"version\"] = 22,\n} -- end of mission\n";
    std::string out = head;
    const std::string pad(28, ' ');
    for (int i = 1;; ++i) {
        const std::string n = std::to_string(i);
        std::string g;
        g += pad + "[" + n + "] = \n" + pad + "{\n";
        g += pad + "    [\"visible\"] = false,\n";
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
        g += pad + "    [\"groupId\"] = " + n + ",\n" + pad + "    [\"hidden\"] = false,\n";
        g += pad + "    [\"units\"] = \n" + pad + "    {\n";
        for (int u = 1; u <= 2; ++u) {
            g += pad + "        [" + std::to_string(u) + "] = \n" + pad + "        {\n";
            g += pad + "            [\"type\"] = \"M-1 Abrams\",\n" + pad + "            [\"skill\"] = \"Average\",\n";
            g += pad + "            [\"unitId\"] = " + std::to_string(i * 2 + u) + ",\n";
            g += pad + "            [\"x\"] = " + std::to_string(-281000 + i * 13) + ".25,\n";
            g += pad + "            [\"y\"] = " + std::to_string(647000 + i * 7) + ".75,\n";
            g += pad + "            [\"name\"] = \"Unit " + n + "-" + std::to_string(u) + "\",\n";
            g += pad + "            [\"heading\"] = 0,\n" + pad + "        }, -- end of [" + std::to_string(u) + "]\n";
        }
        g += pad + "    }, -- end of [\"units\"]\n";
        g += pad + "    [\"name\"] = \"Ground Group " + n + "\",\n";
        g += pad + "    [\"task\"] = \"Ground Nothing\",\n" + pad + "}, -- end of [" + n + "]\n";
        if (out.size() + g.size() + tail.size() > target) break;
        out += g;
    }
    return out + tail;
}

}  // namespace quorvane_bench
