// Missions for the benchmarks: an editor on a mission text made in memory,
// and the real mission of the shared test data with the most triggers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvane/core/lua/archive.hpp"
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

}  // namespace quorvane_bench
