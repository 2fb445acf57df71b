// The group index kept across changes to missions whose group lists are long
// enough that a change inside one copies the list in shared pieces: every
// read equals a fresh editor's, with and without reads between the changes,
// across the pieces' edges and across lengths where the copy changes form.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "group_index_checks.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_large_list_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;
using quorvane_test::expect_as_fresh_editor;
using quorvane_test::make_archive;
using quorvane_test::T;

// `count` groups named stem1.. on lines of their own, IDs from `first`.
std::string group_lines(const std::string& stem, int count, int first) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        const std::string id = std::to_string(first + i - 1);
        const std::string name = stem + std::to_string(i);
        out += "[" + std::to_string(i) + "] = { [\"groupId\"] = " + id + ", [\"name\"] = \"" + name +
               "\", [\"units\"] = { [1] = { [\"unitId\"] = " + id + ", [\"name\"] = \"" + name + "-1\" } } },\n";
    }
    return out;
}

// A western country with a long vehicle list (`vehicles` groups V1..), an
// eastern one with a long list of aircraft (P1..P130, whose verdicts read
// each other) and a short list after both.
std::string mission(int vehicles) {
    return "mission = {\n[\"date\"] = 1,\n[\"coalition\"] = {\n"
           "[\"blue\"] = { [\"country\"] = {\n"
           "[1] = { [\"name\"] = \"USA\", [\"vehicle\"] = { [\"group\"] = {\n" +
           group_lines("V", vehicles, 1) +
           "} } },\n} },\n"
           "[\"red\"] = { [\"country\"] = {\n"
           "[1] = { [\"name\"] = \"Russia\", [\"plane\"] = { [\"group\"] = {\n" +
           group_lines("P", 130, 1001) + "} }, [\"ship\"] = { [\"group\"] = {\n" + group_lines("S", 2, 2001) +
           "} } },\n} },\n},\n[\"trailer\"] = \"end\",\n}\n";
}

// The line of the group `name` (its entry and the line feed after it).
std::string line_of(const Editor& ed, const std::string& name) {
    const std::string text = text::to_utf8(ed.text().to_text());
    const std::size_t at = text.find("[\"name\"] = \"" + name + "\"");
    if (at == std::string::npos) return {};
    const std::size_t from = text.rfind('\n', at) + 1;
    return text.substr(from, text.find('\n', at) + 1 - from);
}

// One change of state: the first `from` replaced by `to`, a group's line
// removed (`from` its name, `to` null), an undo or a redo.
struct Act {
    enum Kind { edit, remove, undo, redo } kind = edit;
    std::string from;
    std::string to;
};

Act edit(std::string from, std::string to) { return {Act::edit, std::move(from), std::move(to)}; }
Act rename(const std::string& name, const std::string& to) {
    return edit("\"" + name + "\"", "\"" + to + "\"");
}
Act remove(const std::string& name) { return {Act::remove, name, {}}; }
const Act UNDO{Act::undo, {}, {}};
const Act REDO{Act::redo, {}, {}};

void replace(Editor& ed, std::string_view from, std::string_view to) {
    const Text needle = T(from);
    const std::size_t at = ed.text().find(needle);
    ASSERT_NE(at, Text::npos) << from;
    ASSERT_TRUE(ed.commit_patches(std::vector<lua::Patch>{{at, at + needle.size(), T(to)}}, "Edit"));
}

void take(Editor& ed, const Act& act) {
    switch (act.kind) {
        case Act::edit: ASSERT_NO_FATAL_FAILURE(replace(ed, act.from, act.to)); break;
        case Act::remove: {
            const std::string line = line_of(ed, act.from);
            ASSERT_FALSE(line.empty()) << act.from;
            ASSERT_NO_FATAL_FAILURE(replace(ed, line, ""));
            break;
        }
        case Act::undo: ASSERT_TRUE(ed.undo()); break;
        case Act::redo: ASSERT_TRUE(ed.redo()); break;
    }
}

TEST(EditorIndexInLargeLists, FollowsChangesAcrossPiecesAsAFreshEditor) {
    struct Case {
        const char* what;
        int vehicles;
        std::vector<Act> acts;
    };
    const std::vector<Case> cases = {
        {"groups either side of every edge of the pieces",
         200,
         {rename("V1", "a"), rename("V64", "b"), rename("V65", "c"), rename("V128", "d"), rename("V129", "e"),
          rename("V192", "f"), rename("V193", "g"), rename("V200", "h")}},
        {"one group changed again and again, then undone and redone",
         200,
         {rename("V100", "x"), rename("x", "y"), rename("y", "z"), UNDO, UNDO, REDO, rename("V101", "w"), UNDO, UNDO,
          UNDO}},
        {"eastern aircraft in a long list",
         10,
         {rename("P1", "p"), rename("P65", "q"), rename("P130", "r"), UNDO, rename("P64", "s")}},
        {"a group added to a long list, then changes inside it",
         200,
         {rename("V64", "b"), edit("[200] = {", "[201] = { [\"groupId\"] = 9999, [\"name\"] = \"New\" },\n[200] = {"),
          rename("V65", "c"), rename("New", "Newer"), UNDO, UNDO}},
        {"groups removed from a long list, then changes inside it",
         200,
         {rename("V10", "k"), remove("V65"), rename("V66", "m"), remove("V1"), rename("V200", "n"), UNDO, UNDO}},
        {"a list shrinking below the length copied in pieces and growing back",
         129,
         {rename("V70", "a"), remove("V129"), remove("V128"), rename("V71", "b"), UNDO, UNDO, UNDO, REDO,
          rename("V72", "c")}},
        {"a group's ID made a duplicate, then unique again",
         200,
         {edit("[\"groupId\"] = 70,", "[\"groupId\"] = 71,"), rename("V150", "u"),
          edit("[\"groupId\"] = 71, [\"name\"] = \"V70", "[\"groupId\"] = 7000, [\"name\"] = \"V70")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool read_between : {false, true}) {
            SCOPED_TRACE(read_between ? "read after each change" : "no read between");
            Editor ed(make_archive(mission(c.vehicles)));
            ASSERT_EQ(ed.groups().size(), static_cast<std::size_t>(c.vehicles + 132));
            for (const GroupInfo& g : ed.groups()) g.clone_block_reason();
            for (const Act& act : c.acts) {
                ASSERT_NO_FATAL_FAILURE(take(ed, act));
                if (read_between) {
                    ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
                }
            }
            ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
        }
    }
}

// A change inside one group of a long list shares every other group's
// table with the document before it: the index follows it without reading
// the other groups again, and each of them keeps its record.
TEST(EditorIndexInLargeLists, AChangeInsideOneGroupKeepsTheOtherRecords) {
    Editor ed(make_archive(mission(200)));
    for (const char* name : {"V1", "V64", "V65", "V129", "V200"}) {
        SCOPED_TRACE(name);
        const std::vector<GroupInfo> before = ed.groups();
        const std::size_t sources = detail::group_lookup(ed).sources;
        ASSERT_NO_FATAL_FAILURE(replace(ed, "\"" + std::string(name) + "\"", "\"" + std::string(name) + "x\""));
        // The list was copied in pieces around the change.
        const lua::Node* list = ed.document()->lookup(
            Selector{lua::LuaKey(U"coalition"), lua::LuaKey(U"blue"), lua::LuaKey(U"country"), lua::LuaKey(1),
                     lua::LuaKey(U"vehicle"), lua::LuaKey(U"group")});
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->as<lua::LuaTable>()->entries.contiguous());
        const std::vector<GroupInfo>& after = ed.groups();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(detail::group_lookup(ed).sources, sources + 1);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < after.size(); ++i) kept += after[i].node == before[i].node ? 1 : 0;
        EXPECT_EQ(kept, after.size() - 1);
        ASSERT_NO_FATAL_FAILURE(expect_as_fresh_editor(ed));
    }
}

}  // namespace

}  // namespace editor_large_list_test
