/*
 * Opens real missions from the shared test data and runs test callbacks over their groups, and
 * provides the checks for a saved edit. The two sweeps skip missing or unopenable files in their
 * own ways and return false only when there was no file to try. For a saved edit, one helper
 * builds the expected dictionary text and another compares the archives member by member.
 */
#include "support/real_mission.hpp"

#include <gtest/gtest.h>

#include "quorvane/core/lua/lua.hpp"
#include "support/testdata.hpp"

namespace quorvane_test {

using namespace quorvane;

bool sweep_groups_unchanged(const std::function<void(editor::Editor&, const editor::GroupInfo&)>& each) {
    const std::vector<std::filesystem::path> files = real_mission_files();
    if (files.empty()) return false;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<editor::Editor> opened = open_within_limits(file);
        if (!opened) continue;
        editor::Editor& ed = *opened;
        // Kept as a separate text, so it still holds what was read after the callbacks have run.
        const Text loaded = ed.text().to_text();
        const std::vector<editor::GroupInfo> groups = ed.groups();
        for (const editor::GroupInfo& group : groups) each(ed, group);
        // Both checks are needed: a recorded step may leave the text equal, so equal text alone
        // would not show it.
        EXPECT_FALSE(ed.can_undo());
        EXPECT_EQ(ed.text(), loaded);
    }
    return true;
}

bool visit_real_mission_selections(
    std::initializer_list<const char*> names, std::size_t fewest,
    const std::function<GroupPicks(std::size_t groups)>& picks,
    const std::function<void(const std::string& name, editor::Editor&,
                             const std::vector<std::vector<editor::Selector>>& selections)>& visit) {
    bool any = false;
    for (const char* name : names) {
        const std::filesystem::path file = std::filesystem::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
        if (!std::filesystem::exists(file)) continue;
        // Set before opening, so a mission that is refused or too small fails the test instead of
        // letting the caller skip.
        any = true;
        std::optional<editor::Editor> opened = open_within_limits(file);
        if (!opened) {
            ADD_FAILURE() << name << " was refused";
            continue;
        }
        const std::vector<editor::GroupInfo>& groups = opened->groups();
        // The count must exceed the limit: with fewest 3, a mission of 3 groups fails and one of 4
        // is visited.
        if (groups.size() <= fewest) {
            ADD_FAILURE() << name << " has " << groups.size() << " groups";
            continue;
        }
        std::vector<std::vector<editor::Selector>> selections;
        // Picks {{0, 2}, {1}} give two selections: the first and third groups, then the second. A
        // position past the list makes at() throw.
        for (const std::vector<std::size_t>& pick : picks(groups.size())) {
            std::vector<editor::Selector>& selection = selections.emplace_back();
            for (const std::size_t at : pick) selection.push_back(groups.at(at).selector);
        }
        SCOPED_TRACE(name);
        visit(name, *opened, selections);
    }
    return any;
}

std::optional<RealMission> open_real_mission(const std::filesystem::path& file) {
    std::shared_ptr<const archive::MissionArchive> archive;
    try {
        archive = archive::MissionArchive::load(file);
    } catch (const archive::ArchiveError&) {
        return std::nullopt;
    }
    // A separate try, so archive errors are caught only while loading and Lua errors only while
    // building the editor. Other exceptions reach the caller.
    try {
        return RealMission{archive, editor::Editor(archive)};
    } catch (const lua::LuaError&) {
        return std::nullopt;
    }
}

void replace_literal(Text& dictionary, const Text& key, const Text& value) {
    const auto document = lua::parse_document(dictionary, "dictionary");
    const lua::Node* literal = document->root().value(key);
    ASSERT_NE(literal, nullptr);
    // The positions come from the text as parsed, so they hold for this one replacement only. A
    // literal from 20 to 25 loses 5 code points, whatever the length of the new one.
    dictionary.replace(document->start(literal), document->end(literal) - document->start(literal),
                       lua::lua_quote(value));
}

void expect_only_member_changed(const archive::MissionArchive& original, const archive::MissionArchive& saved,
                                const Text& member, const std::string& expected) {
    EXPECT_EQ(saved.comment(), original.comment());
    // Fatal, because the loop indexes both lists by the same position.
    ASSERT_EQ(saved.members().size(), original.members().size());
    for (std::size_t i = 0; i < original.members().size(); ++i) {
        const archive::ArchiveMember& a = original.members()[i];
        const archive::ArchiveMember& b = saved.members()[i];
        SCOPED_TRACE(text::to_utf8(a.name));
        ASSERT_EQ(b.name, a.name);
        if (a.name == member) {
            // EXPECT_TRUE on the comparison keeps whole member contents out of the failure
            // message.
            EXPECT_TRUE(b.data == expected);
            // With the original bytes put into the copy, the full comparison can differ only in
            // the other attributes.
            archive::ArchiveMember same = b;
            same.data = a.data;
            EXPECT_TRUE(same == a);  // every attribute kept
        } else {
            EXPECT_TRUE(b.data == a.data);
            EXPECT_TRUE(b == a);
        }
    }
}

}  // namespace quorvane_test
