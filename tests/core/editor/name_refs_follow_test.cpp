// The name index an editor keeps across its states: after every change it
// holds exactly what an index built from nothing on the same state holds,
// and scans alike. Small missions walk through the changes that alter what
// a kept table's strings count as (a group list renamed, a script task or
// a DO SCRIPT above unchanged tables, a dictionary key turning into a
// script key, trigger rules that come and go, undo and redo); the real
// missions take a run of random edits.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/editor/name_refs_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace name_refs_follow_test {

namespace {

using namespace quorvane;
using namespace quorvane::name_refs;
using quorvane_test::T;
using quorvane_test::U8;

const char* const DICTIONARY = "l10n/DEFAULT/dictionary";

// Two plane groups, a script task in Alpha's route, a trigger zone, a
// trigger rule that runs a script naming a dictionary key, and a compiled
// trigger.
const char* const MISSION = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Alpha",
                    ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Alpha-1" } },
                    ["route"] = { ["points"] = { [1] = { ["task"] = { ["id"] = "ComboTask", ["params"] = {
                        ["tasks"] = { [1] = { ["number"] = 1, ["text"] = "Bravo says Alpha" } } } } } } } },
            [2] = { ["groupId"] = 2, ["name"] = "Bravo",
                    ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "Bravo-1" } } },
        } } } } } },
    ["triggers"] = { ["zones"] = { [1] = { ["zoneId"] = 1, ["name"] = "Zulu" } } },
    ["trigrules"] = { [1] = { ["comment"] = "Alpha", ["actions"] = { [1] = {
        ["predicate"] = "a_do_script", ["text"] = "x = 'Bravo' .. 'DictKey_ActionText_1'" } } } },
    ["trig"] = { ["actions"] = { [1] = "a_do_script(\"Group.getByName('Alpha')\")" } },
}
)~";

const char* const DICTIONARY_TEXT = R"~(dictionary = {
    ["DictKey_ActionText_1"] = "Alpha and Bravo",
    ["DictKey_ActionText_2"] = "Zulu",
}
)~";

// The names every check scans.
const std::vector<Text> NAMES = {T("Alpha"), T("Bravo"), T("Charlie"), T("Alpha-1"), T("Zulu"), T("Delta")};

// The kept index against one built from nothing, as records and as scans.
void expect_same_as_built(const editor::Editor& ed) {
    const NameReferenceIndex built = build_reference_index(ed);
    ASSERT_EQ(detail::followed_records(ed), detail::records(built));
    const std::vector<NameReferenceScan> kept = scan_names(ed, NAMES);
    ASSERT_EQ(kept.size(), NAMES.size());
    for (std::size_t i = 0; i < NAMES.size(); ++i) EXPECT_EQ(kept[i], built.scan(NAMES[i])) << U8(NAMES[i]);
}

// Replaces the first `from` of the mission text by `to` as one step.
void replace(editor::Editor& ed, std::string_view from, std::string_view to) {
    const std::string text = ed.text().to_bytes();
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // The fixtures are ASCII: bytes and code points count alike.
    const lua::Patch patch{at, at + from.size(), T(to)};
    ASSERT_TRUE(ed.commit_patches(std::span<const lua::Patch>(&patch, 1), "Replace"));
}

struct Step {
    enum class What { replace, rename_group, undo, redo, dictionary } what;
    std::string from;  // replace: the text; rename_group: the group's name
    std::string to;    // replace: the new text; rename_group: the new name; dictionary: the text
};
using W = Step::What;

void take(editor::Editor& ed, const Step& step) {
    switch (step.what) {
        case W::replace: replace(ed, step.from, step.to); return;
        case W::rename_group: {
            const auto& groups = ed.groups();
            const auto it = std::find_if(groups.begin(), groups.end(),
                                         [&](const editor::GroupInfo& g) { return g.name == T(step.from); });
            ASSERT_NE(it, groups.end()) << step.from;
            ASSERT_TRUE(editor::rename_group(ed, editor::GroupRef(it->selector), T(step.to), true));
            return;
        }
        case W::undo: ASSERT_TRUE(ed.undo()); return;
        case W::redo: ASSERT_TRUE(ed.redo()); return;
        case W::dictionary: {
            editor::MemberChanges changes;
            changes.emplace_back(T(DICTIONARY), CompactText::from_bytes(step.to));
            ASSERT_TRUE(ed.commit_members(std::move(changes), "Dictionary"));
            return;
        }
    }
}

struct Case {
    const char* label;
    std::vector<Step> steps;
};

std::vector<Case> cases() {
    return {
        {"renames of groups, and back",
         {{W::rename_group, "Alpha", "Charlie"}, {W::rename_group, "Bravo", "Alpha"}, {W::rename_group, "Charlie", "Delta"},
          {W::undo, "", ""}, {W::undo, "", ""}, {W::redo, "", ""}}},
        {"a unit and a zone take names",
         {{W::replace, "\"Alpha-1\"", "\"Bravo\""}, {W::replace, "\"Zulu\"", "\"Alpha\""}, {W::undo, "", ""}}},
        {"the group list loses its key and its groups their declarations, then gets them back",
         {{W::replace, "[\"group\"] = {", "[\"groups\"] = {"}, {W::undo, "", ""}, {W::redo, "", ""},
          {W::replace, "[\"groups\"] = {", "[\"group\"] = {"}}},
        {"a side and a country are no longer where the scan looks",
         {{W::replace, "[\"blue\"]", "[\"green\"]"}, {W::replace, "[\"green\"]", "[\"red\"]"},
          {W::replace, "[\"plane\"]", "[\"airplane\"]"}}},
        {"a table above unchanged tables becomes a script task, and stops being one",
         {{W::replace, "\"ComboTask\"", "\"WrappedAction\""}, {W::replace, "\"WrappedAction\"", "\"Mission\""}}},
        {"a rule's action stops running a script",
         {{W::replace, "\"a_do_script\",", "\"a_out_text\","}, {W::undo, "", ""}}},
        {"a dictionary key becomes a script key and a message key",
         {{W::replace, "[\"comment\"] = \"Alpha\"", "[\"comment\"] = \"DictKey_ActionText_2\""},
          {W::replace, "getByName('Alpha')", "getByName('Alpha') DictKey_ActionText_2"},
          {W::replace, "'DictKey_ActionText_1'", "'none'"}}},
        {"a script text hides a name behind escapes, then no longer runs as one",
         {{W::replace, "getByName('Alpha')", "getByName('\\\\66ravo')"},
          {W::replace, "[\"trig\"] = {", "[\"trag\"] = {"},
          {W::undo, "", ""}}},
        {"the trigger rules go and come back",
         {{W::replace, "[\"trigrules\"]", "[\"rules\"]"}, {W::undo, "", ""}}},
        {"groups come and go",
         {{W::replace, "[2] = { [\"groupId\"] = 2",
           "[3] = { [\"groupId\"] = 3, [\"name\"] = \"Delta\", [\"units\"] = { [1] = { [\"name\"] = \"Alpha\" } } }, "
           "[2] = { [\"groupId\"] = 2"},
          {W::replace, "[3] = { [\"groupId\"] = 3", "[3] = { [\"task\"] = \"Zulu\", [\"groupId\"] = 3"},
          {W::undo, "", ""}, {W::undo, "", ""}}},
        {"a bracket key and a string move between tables",
         {{W::replace, "[\"zoneId\"] = 1,", "[\"zoneId\"] = 1, [\"Alpha\"] = \"Bravo\","},
          {W::replace, "[\"number\"] = 1,", "[\"number\"] = 1, [\"script\"] = { [\"Charlie\"] = \"Alpha\" },"}}},
        {"the dictionary changes under the same mission",
         {{W::rename_group, "Alpha", "Charlie"},
          {W::dictionary, "", "dictionary = { [\"DictKey_ActionText_1\"] = \"Charlie\" }\n"},
          {W::undo, "", ""},
          {W::rename_group, "Bravo", "Delta"}}},
        {"most of the mission changes at once",
         {{W::replace, "mission = {", "mission = { [\"other\"] = { [\"name\"] = \"Alpha\" }, "},
          {W::replace, "[\"coalition\"] = {", "[\"coalition\"] = { [\"x\"] = 1, "}}},
    };
}

// Takes every case's steps, each state parsed whole when `whole`, and
// checks after each that the kept index holds what a build holds.
void expect_every_case_holds_what_a_build_holds(bool whole) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.label);
        editor::Editor ed = quorvane_test::make_editor(MISSION, {{DICTIONARY, DICTIONARY_TEXT}});
        if (whole) editor::detail::parse_every_state(ed);
        ASSERT_NO_FATAL_FAILURE(expect_same_as_built(ed));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            ASSERT_NO_FATAL_FAILURE(take(ed, c.steps[i]));
            ASSERT_NO_FATAL_FAILURE(expect_same_as_built(ed));
        }
    }
}

TEST(NameRefsFollow, EveryStepHoldsWhatABuildHolds) { expect_every_case_holds_what_a_build_holds(false); }

// Where every state is a whole parse, each change installs a tree of
// another chain: the index follows it at once, and holds what a build holds.
TEST(NameRefsFollow, EveryWholeParseHoldsWhatABuildHolds) { expect_every_case_holds_what_a_build_holds(true); }

// The index keeps the document it was made for, to walk it against the
// next. A whole parse shares no table with it, and the editor keeps only the
// state before the last change besides the current one: once two changes
// have parsed whole (each followed by the window's reads), the first
// document is held by nobody, the index included (it followed each new tree
// as it came, without a build).
TEST(NameRefsFollow, AWholeParseLeavesNoEarlierDocumentKept) {
    editor::Editor ed = quorvane_test::make_editor(MISSION, {{DICTIONARY, DICTIONARY_TEXT}});
    editor::detail::parse_every_state(ed);
    scan_names(ed, NAMES);
    const std::weak_ptr<const lua::LuaDocument> made_for = ed.document();
    // Each change followed by what the window reads after it.
    ASSERT_NO_FATAL_FAILURE(take(ed, {W::replace, "\"Zulu\"", "\"Yankee\""}));
    (void)ed.groups();
    ASSERT_NO_FATAL_FAILURE(take(ed, {W::replace, "\"Yankee\"", "\"Xray\""}));
    (void)ed.groups();
    EXPECT_TRUE(made_for.expired());
    ASSERT_NO_FATAL_FAILURE(expect_same_as_built(ed));
    EXPECT_EQ(detail::follower_builds(ed), 1u);
}

// Renames and replaced strings are followed: the index is built once.
TEST(NameRefsFollow, SmallChangesAreFollowedWithoutABuild) {
    editor::Editor ed = quorvane_test::make_editor(MISSION, {{DICTIONARY, DICTIONARY_TEXT}});
    scan_names(ed, NAMES);
    ASSERT_NO_FATAL_FAILURE(take(ed, {W::rename_group, "Alpha", "Charlie"}));
    ASSERT_NO_FATAL_FAILURE(take(ed, {W::replace, "\"Zulu\"", "\"Yankee\""}));
    ASSERT_NO_FATAL_FAILURE(take(ed, {W::undo, "", ""}));
    ASSERT_NO_FATAL_FAILURE(expect_same_as_built(ed));
    EXPECT_EQ(detail::follower_builds(ed), 1u);
}

// ---------------------------------------------------------------------------
// Real missions

// The string literals of the current document, in source order.
std::vector<const lua::LuaString*> strings_of(const lua::LuaTable& table) {
    std::vector<const lua::LuaString*> out;
    const std::function<void(const lua::LuaTable&)> walk = [&](const lua::LuaTable& t) {
        for (const lua::TableEntry& entry : t) {
            if (const auto* s = entry.value->as<lua::LuaString>()) out.push_back(s);
            if (const auto* inner = entry.value->as<lua::LuaTable>()) walk(*inner);
        }
    };
    walk(table);
    return out;
}

// One random edit: a rename of a group, a string literal given a group's
// name, a script that names one, or a dictionary key, an entry added to a
// table, or an undo or a redo. False when it recorded nothing.
bool random_edit(editor::Editor& ed, std::mt19937& rng, int serial) {
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const auto& groups = ed.groups();
    // A group's name, unless it is a dictionary key (see below).
    Text some_name = groups.empty() ? T("Nobody") : groups[pick(groups.size())].name;
    if (some_name.starts_with(T("DictKey_"))) some_name = T("Nobody");
    try {
        switch (pick(6)) {
            case 0: {
                if (groups.empty()) return false;
                return editor::rename_group(ed, editor::GroupRef(groups[pick(groups.size())].selector),
                                            T("Run " + std::to_string(serial)), true);
            }
            case 1:
            case 2: {
                const std::vector<const lua::LuaString*> strings = strings_of(ed.document()->root());
                if (strings.empty()) return false;
                const lua::LuaString* s = strings[pick(strings.size())];
                // A dictionary key that changes kind builds the index anew: now and then only.
                const bool keys = serial % 8 == 0;
                if (!keys && s->value.find(T("DictKey_")) != Text::npos) return false;
                const Text values[] = {some_name, T("Group.getByName('") + some_name + T("')"),
                                       T("DictKey_ActionText_" + std::to_string(serial % 7)), T("\\66 plain")};
                const lua::Patch patch{ed.document()->start(s), ed.document()->end(s),
                                       lua::lua_quote(keys ? values[2] : values[pick(2) == 0 ? 0 : 1 + 2 * pick(2)])};
                return ed.commit_patches(std::span<const lua::Patch>(&patch, 1), "Replace");
            }
            case 3: {
                std::vector<const lua::LuaTable*> tables;
                const std::function<void(const lua::LuaTable&)> walk = [&](const lua::LuaTable& t) {
                    tables.push_back(&t);
                    for (const lua::TableEntry& entry : t)
                        if (const auto* inner = entry.value->as<lua::LuaTable>()) walk(*inner);
                };
                walk(ed.document()->root());
                const lua::LuaTable* t = tables[pick(tables.size())];
                const std::size_t at = ed.document()->close_start(t);
                const Text entry = T("; [\"run" + std::to_string(serial) + "\"] = { [\"id\"] = \"Script\", [\"command\"] = ") +
                                   lua::lua_quote(some_name) + T(" };");
                const lua::Patch patch{at, at, entry};
                return ed.commit_patches(std::span<const lua::Patch>(&patch, 1), "Insert");
            }
            case 4: return ed.can_undo() && ed.undo();
            default: return ed.can_redo() && ed.redo();
        }
    } catch (const std::exception&) {
        return false;  // a refused edit, or a text that no longer parses
    }
}

TEST(NameRefsFollow, RandomEditsOfRealMissions) {
    std::size_t checked = 0;
    for (const std::filesystem::path& file : quorvane_test::real_mission_files()) {
        const std::string name = file.filename().string();
        if (name != "ret-sinai-quasar.miz" && name != "moose-cau-v11.miz") continue;
        SCOPED_TRACE(name);
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        if (!ed) continue;
        std::mt19937 rng(59);
        scan_names(*ed, NAMES);
        int made = 0;
        for (int serial = 1; made < 16 && serial < 200; ++serial) {
            if (!random_edit(*ed, rng, serial)) continue;
            ++made;
            // The kept index follows every state; a build checks it now and then.
            scan_names(*ed, NAMES);
            if (made == 8) {
                ASSERT_NO_FATAL_FAILURE(expect_same_as_built(*ed));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_same_as_built(*ed));
        // Changes of dictionary keys' kinds build anew; the others follow.
        EXPECT_LT(detail::follower_builds(*ed), static_cast<std::size_t>(made) / 2);
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
}

// A change the splice cannot take parses the whole mission text, whose tree
// shares no table with the one before: the index follows it by the text
// the two share around the change instead of building anew, and goes on
// following the splices after it.
TEST(NameRefsFollow, AWholeParseIsFollowedWithoutABuild) {
    std::optional<editor::Editor> ed;
    for (const std::filesystem::path& file : quorvane_test::real_mission_files())
        if (file.filename() == "ret-sinai-quasar.miz") ed = quorvane_test::open_within_limits(file);
    if (!ed) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    scan_names(*ed, NAMES);
    ASSERT_EQ(detail::follower_builds(*ed), 1u);
    // An entry in front of the root's first: no value below the root holds it.
    const lua::TableEntry& first = ed->document()->root().entries[0];
    const lua::Patch patch{ed->document()->start(first), ed->document()->start(first),
                           T("[\"quorvane_probe\"] = { [\"name\"] = \"Alpha\" }, ")};
    ASSERT_TRUE(ed->commit_patches(std::span<const lua::Patch>(&patch, 1), "Insert"));
    ASSERT_EQ(lua::detail::chain_figures(*ed->document()).generation, 0u);
    scan_names(*ed, NAMES);
    ASSERT_NO_FATAL_FAILURE(expect_same_as_built(*ed));
    const auto& groups = ed->groups();
    ASSERT_FALSE(groups.empty());
    ASSERT_TRUE(editor::rename_group(*ed, editor::GroupRef(groups[groups.size() / 2].selector), T("Alpha"), true));
    scan_names(*ed, NAMES);
    ASSERT_NO_FATAL_FAILURE(expect_same_as_built(*ed));
    EXPECT_EQ(detail::follower_builds(*ed), 1u);
}

}  // namespace

}  // namespace name_refs_follow_test
