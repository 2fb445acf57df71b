// Group renames over the real missions of the shared test data: in every
// mission the first group that no script and no text names is renamed in one
// step and undone to the loaded text, and a group that a script names is
// refused with counts by reference kind, changing nothing.
#include <gtest/gtest.h>

#include "support/real_mission.hpp"
#include "support/testdata.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_rename_realdata_test {

namespace {

using namespace quorvane;
namespace fs = std::filesystem;
using name_refs::NameReferenceScan;

// A blocking reference that stands in code: a script kind or a script
// member.
bool named_by_script(const NameReferenceScan& scan) {
    return std::any_of(scan.references.begin(), scan.references.end(), [](const name_refs::NameReference& r) {
        const bool script_kind = std::find(name_refs::SCRIPT_KINDS.begin(), name_refs::SCRIPT_KINDS.end(), r.kind) !=
                                 name_refs::SCRIPT_KINDS.end();
        return name_refs::is_blocking(r) && (script_kind || r.kind == name_refs::ReferenceKind::script_member);
    });
}

// The counts by kind as the refusal writes them: "kind: 2 exact, 1 substring".
std::string breakdown_text(const name_refs::Breakdown& breakdown) {
    std::string out;
    for (const auto& [kind, strengths] : breakdown) {
        if (!out.empty()) out += "; ";
        out += std::string(name_refs::to_text(kind)) + ": ";
        std::string details;
        for (const auto& [strength, count] : strengths) {
            if (!details.empty()) details += ", ";
            details += std::to_string(count) + " " + std::string(name_refs::to_text(strength));
        }
        out += details;
    }
    return out;
}

bool has_string_name(const editor::GroupInfo& group) {
    const lua::Node* name = group.node->value(U"name");
    return name != nullptr && name->is_string() && !group.name.starts_with(U"DictKey_");
}

TEST(RenameRealData, FreeGroupRenamesAndUndoesScriptNamedGroupIsRefused) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t renamed = 0;
    std::set<std::string> refused;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::optional<editor::Editor> opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;  // outside the reader's limits
        editor::Editor& ed = *opened;
        const Text loaded = ed.text().to_text();
        const name_refs::NameReferenceIndex index = name_refs::build_reference_index(ed);
        std::set<Text> group_names;
        for (const editor::GroupInfo& group : ed.groups()) group_names.insert(group.name);
        const auto fresh_name = [&](const Text& name) {
            Text wanted = name + U" (renamed)";
            while (group_names.contains(wanted) || index.scan(wanted).blocked()) wanted += U"+";
            return wanted;
        };

        bool free_done = false;
        bool script_done = false;
        for (const editor::GroupInfo& group : ed.groups()) {
            if (free_done && script_done) break;
            if (!has_string_name(group) || group.name.size() > 100) continue;
            const NameReferenceScan scan = index.scan(group.name);
            if (!free_done && scan.references.empty() && scan.unscanned.empty()) {
                // Renamed in one step that changes only the name's literal.
                free_done = true;
                SCOPED_TRACE("renamed: " + text::to_utf8(group.name));
                const Text wanted = fresh_name(group.name);
                editor::rename_group(ed, group.selector, wanted);
                EXPECT_EQ(ed.history(), std::vector<std::string>{"Rename " + text::to_utf8(group.name) + " \u2192 " +
                                                                 text::to_utf8(wanted)});
                const lua::Node* name = ed.document()->lookup(group.selector)->as<lua::LuaTable>()->value(U"name");
                ASSERT_NE(name, nullptr);
                EXPECT_EQ(name->as<lua::LuaString>()->value, wanted);
                EXPECT_EQ(ed.text().size() - loaded.size(),
                          lua::lua_quote(wanted).size() - lua::lua_quote(group.name).size());
                ASSERT_TRUE(ed.undo());
                EXPECT_EQ(ed.text(), loaded);
                EXPECT_FALSE(ed.dirty());
                ++renamed;
            } else if (!script_done && named_by_script(scan)) {
                // Refused with the counts of both names by kind; nothing moves.
                script_done = true;
                SCOPED_TRACE("refused: " + text::to_utf8(group.name));
                const Text wanted = fresh_name(group.name);
                try {
                    editor::rename_group(ed, group.selector, wanted);
                    ADD_FAILURE() << "a name that a script uses was renamed";
                } catch (const editor::NameReferenceError& e) {
                    EXPECT_EQ(e.scans.at("old"), scan);
                    EXPECT_FALSE(e.scans.at("new").blocked());
                    const std::string message = e.what();
                    EXPECT_TRUE(message.starts_with("Rename refused: the current name occurs outside its declaration (" +
                                                    breakdown_text(scan.breakdown()) + ")"))
                        << message;
                    EXPECT_EQ(message, name_refs::describe_reference_scans(e.scans));
                }
                EXPECT_EQ(ed.text(), loaded);
                EXPECT_FALSE(ed.can_undo());
                refused.insert(file.filename().string());
            }
        }
        // Every mission with plain named groups has one that nothing names.
        if (std::any_of(ed.groups().begin(), ed.groups().end(), has_string_name) && index.unscanned().empty()) {
            EXPECT_TRUE(free_done);
        }
    }
    EXPECT_GT(renamed, 0u);
    // The missions whose script attachments name one of their groups.
    EXPECT_EQ(refused, (std::set<std::string>{"ctld-dev-dynamic.miz", "jtf-afg-day-weather.miz",
                                               "skynet-pg-stress.miz"}));
}

}  // namespace

}  // namespace editor_rename_realdata_test
