// Small helpers shared by the tests: texts from and to UTF-8 literals,
// decimals from literals, archives
// and editors built in memory, and the text of a refusal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane_test {

inline quorvane::Text T(std::string_view utf8) { return quorvane::text::from_utf8(utf8); }
inline std::string U8(quorvane::TextView text) { return quorvane::text::to_utf8(text); }
inline std::string U8(const quorvane::Text& text) { return quorvane::text::to_utf8(text); }
inline std::string U8(const char32_t* text) { return quorvane::text::to_utf8(text); }
inline std::string U8(const quorvane::CompactText& text) { return text.to_bytes(); }
// The exact decimal of a literal that parses.
inline quorvane::decimal::Decimal D(std::string_view literal) { return *quorvane::decimal::Decimal::parse(literal); }

// An archive of the given mission text and (name, bytes) members, built by
// the project's writer and read back by its reader.
inline std::shared_ptr<const quorvane::archive::MissionArchive> make_archive(
    std::string_view mission, const std::vector<std::pair<std::string, std::string>>& members = {}) {
    std::vector<std::pair<quorvane::Text, std::string>> pairs;
    for (const auto& [name, data] : members) pairs.emplace_back(T(name), data);
    return quorvane::archive::MissionArchive::from_bytes(quorvane::archive::build_miz_bytes(T(mission), pairs));
}

// An editor on make_archive(mission, members).
inline quorvane::editor::Editor make_editor(std::string_view mission,
                                            const std::vector<std::pair<std::string, std::string>>& members = {}) {
    return quorvane::editor::Editor(make_archive(mission, members));
}

// The message of the refusal `f` raises, or "<no refusal>".
template <class Error = quorvane::editor::EditorError, class F>
std::string refusal(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no refusal>";
}

// A mission whose only country, USA on the blue side, holds one plane group
// for each (group name, unit name) pair, in order: group N has the group ID N
// and one unit of unit ID N.
inline std::string plane_groups_mission(const std::vector<std::pair<std::string, std::string>>& groups) {
    std::string out = R"~(mission = {
    ["version"] = 18,
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
)~";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        out += "            [" + n + "] = { [\"groupId\"] = " + n + ", [\"name\"] = \"" + groups[i].first +
               "\", [\"units\"] = { [1] = { [\"unitId\"] = " + n + ", [\"name\"] = \"" + groups[i].second +
               "\" } } },\n";
    }
    return out + R"~(        } },
    } } } },
}
)~";
}

}  // namespace quorvane_test
