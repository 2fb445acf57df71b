// The editor on the real missions of the shared test data: every mission the
// archive reader accepts opens, lists exactly the groups of its coalition
// tables, records nothing for a commit that changes nothing, and an edit
// undone gives back the loaded text.
#include <gtest/gtest.h>

#include "support/real_mission.hpp"
#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;
namespace fs = std::filesystem;

std::vector<fs::path> real_missions() { return quorvane_test::real_mission_files(); }

// Counts the group tables with the Lua layer's own lookups, path by path.
std::size_t count_groups(const lua::LuaDocument& doc) {
    std::size_t n = 0;
    for (const char32_t* side : {U"blue", U"red", U"neutrals"}) {
        const lua::Node* countries = doc.lookup({U"coalition", side, U"country"});
        if (countries == nullptr || !countries->is_table()) continue;
        for (const lua::TableEntry& country : *countries->as<lua::LuaTable>()) {
            if (!country.value->is_table()) continue;
            for (const char32_t* category : {U"plane", U"helicopter", U"vehicle", U"ship", U"static"}) {
                const lua::Node* groups =
                    doc.lookup({U"coalition", side, U"country", country.key.to_key(), category, U"group"});
                if (groups == nullptr || !groups->is_table()) continue;
                for (const lua::TableEntry& g : *groups->as<lua::LuaTable>()) n += g.value->is_table();
            }
        }
    }
    return n;
}

TEST(EditorRealData, EveryAcceptedMissionOpens) {
    const auto files = real_missions();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;

    // Group counts as the test data's notes give them (walking
    // coalition/country/category/group).
    const std::map<std::string, std::size_t> documented = {
        {"uh60-cau-carrier-cold.miz", 13}, {"uh60-cau-night-flight.miz", 24}, {"uh60-syr-north-tour.miz", 296},
        {"uh60-mar-free-flight.miz", 55},  {"ctld-dev-dynamic.miz", 3},       {"skynet-pg-stress.miz", 48},
        {"jtf-afg-day-weather.miz", 40},   {"jtf-kola-statics.miz", 653},     {"acg-nor-omaha.miz", 151},
        {"moose-cau-v11.miz", 4},          {"ret-mar-velvet-thunder.miz", 94}, {"ret-sinai-quasar.miz", 129},
        {"ret-channel-dynamo.miz", 59},    {"ret-nev-vegas-nerve.miz", 89},   {"a4e-nev-free-flight.miz", 1},
        {"pretense-syr-nonme.miz", 861},
    };

    std::size_t opened = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<Editor> opened_editor = quorvane_test::open_within_limits(file);
        if (!opened_editor) continue;  // outside the reader's limits: not the editor's concern
        Editor& ed = *opened_editor;
        ++opened;
        EXPECT_EQ(ed.source_path(), fs::absolute(file).lexically_normal());
        ASSERT_TRUE(ed.source_fingerprint());
        EXPECT_EQ(ed.source_fingerprint()->path, fs::absolute(file).lexically_normal());
        EXPECT_EQ(ed.source_real_path_, fs::canonical(file).string());
        ASSERT_TRUE(ed.source_identity_);

        const auto& groups = ed.groups();
        EXPECT_EQ(groups.size(), count_groups(*ed.document()));
        if (auto it = documented.find(file.filename().string()); it != documented.end()) {
            EXPECT_EQ(groups.size(), it->second);
        }
        for (const GroupInfo& g : groups) {
            ASSERT_EQ(g.node.get(), ed.document()->lookup(g.selector));
        }
        if (!groups.empty()) {
            EXPECT_EQ(ed.select_groups(std::vector<GroupRef>{groups.back(), groups.front().selector}).size(),
                      groups.size() == 1 ? 1u : 2u);
        }

        // Commits that change nothing record nothing.
        MemberChanges same;
        for (const Text& name : ed.editable_member_names()) same.emplace_back(name, ed.member_text(name));
        EXPECT_FALSE(same.empty());
        EXPECT_EQ(ed.estimate_step_size(same), 0u);
        EXPECT_FALSE(ed.commit_members(same, "Nothing"));
        ed.commit_patches({}, "Nothing");
        EXPECT_FALSE(ed.can_undo());
        EXPECT_FALSE(ed.dirty());
        EXPECT_EQ(ed.history_bytes(), 0u);

        // One value changed and taken back.
        if (!groups.empty()) {
            const Text loaded = ed.text().to_text();
            const lua::LuaTable& node = *groups.front().node;
            ed.commit_patches(
                std::vector<lua::Patch>{{ed.document()->close_start(node), ed.document()->close_start(node), U" "}},
                "Touch");
            EXPECT_TRUE(ed.dirty());
            EXPECT_LT(ed.history_bytes(), 1024u);
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(ed.text(), loaded);
            EXPECT_FALSE(ed.dirty());
        }
    }
    EXPECT_GT(opened, 0u);
}

}  // namespace

}  // namespace editor_realdata_test
