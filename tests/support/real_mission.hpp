// Real missions opened for the tests that sweep the shared test data, and
// for an edit that is saved and compared with what was read: the expected
// dictionary and the member-by-member check.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane_test {

// An editor opened on `file`, or nothing when the archive reader refuses it
// (a mission outside the reader's limits is not the editor's concern).
// Defined here so that the benchmarks use it too.
inline std::optional<quorvane::editor::Editor> open_within_limits(const std::filesystem::path& file) {
    try {
        return quorvane::editor::Editor::open(file);
    } catch (const quorvane::archive::ArchiveError&) {
        return std::nullopt;
    }
}

struct RealMission {
    std::shared_ptr<const quorvane::archive::MissionArchive> archive;
    quorvane::editor::Editor editor;
};

// `file` read and an editor opened on it, or nothing when the reader refuses
// the archive or the mission text does not parse.
std::optional<RealMission> open_real_mission(const std::filesystem::path& file);

// Gives every group of every real mission that opens within the reader's
// limits to `each` with its editor (the file's name in the trace), and checks
// after each mission that its editor recorded no step and holds the text it
// read: for sweeps that send shown values back. False when the shared test
// data holds no mission (the caller skips).
bool sweep_groups_unchanged(
    const std::function<void(quorvane::editor::Editor&, const quorvane::editor::GroupInfo&)>& each);

// Selections across a group list, as positions in it.
using GroupPicks = std::vector<std::vector<std::size_t>>;

// Opens each mission of `names` that the real test data holds (an open the
// reader refuses fails the caller's test) with more than `fewest` groups, and
// gives `visit` its file name, its editor and the selections `picks` makes
// of its group list as opened (given the number of groups), as the groups'
// selectors. False when the test data holds none of them (the caller skips).
bool visit_real_mission_selections(
    std::initializer_list<const char*> names, std::size_t fewest,
    const std::function<GroupPicks(std::size_t groups)>& picks,
    const std::function<void(const std::string& name, quorvane::editor::Editor&,
                             const std::vector<std::vector<quorvane::editor::Selector>>& selections)>& visit);

// Replaces in `dictionary` the literal of the entry `key` by `value` quoted:
// what an edit of that one entry must leave. Fails when there is no such
// entry (call it inside ASSERT_NO_FATAL_FAILURE).
void replace_literal(quorvane::Text& dictionary, const quorvane::Text& key, const quorvane::Text& value);

// Checks that `saved` keeps the comment and every member of `original` in
// order, equal in bytes and attributes, except `member`, whose bytes are
// `expected` and whose other attributes are kept (call it inside
// ASSERT_NO_FATAL_FAILURE).
void expect_only_member_changed(const quorvane::archive::MissionArchive& original,
                                const quorvane::archive::MissionArchive& saved, const quorvane::Text& member,
                                const std::string& expected);

}  // namespace quorvane_test
