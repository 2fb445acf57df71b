// Renames of groups and units and the radio frequency edit, on small missions
// built in memory: the name rule, every refusal with its exact text, the
// reference check and its acknowledgement, the patches, the labels and the
// undo of each edit.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_rename_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;

using quorvane_test::make_editor;
using quorvane_test::T;
// Names arrive here as Text and convert implicitly; source slices from the document go through it
// too, so both compare and print as plain std::string.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

// Alpha (plane, two units), Charlie (plane, single-quoted name, a unit whose
// name is a number and an entry that is no unit), Bravo (helicopter), Boat
// (ship), a vehicle group named by a number and one with localized names.
// `extra` adds entries to the mission table.
std::string mission_with(std::string_view extra = "") {
    // `extra` is pasted after the comma that closes the coalition table, so it must be complete
    // table entries; left empty, the trailing comma is still legal Lua. The odd details are
    // load-bearing: 'Charlie' in single quotes, 124.50 with its trailing zero, the names 5 and 12
    // as bare numbers and the text entry among the units each drive a case below, so tidying them
    // would empty those cases.
    return std::string(R"~(mission = {
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["name"] = "USA",
                    ["id"] = 2,
                    ["plane"] = {
                        ["group"] = {
                            [1] = {
                                ["groupId"] = 1,
                                ["name"] = "Alpha",
                                ["frequency"] = 251,
                                ["modulation"] = 0,
                                ["units"] = {
                                    [1] = { ["unitId"] = 1, ["name"] = "Alpha-1" },
                                    [2] = { ["unitId"] = 2, ["name"] = "Alpha-2" },
                                },
                            },
                            [2] = {
                                ["groupId"] = 2,
                                ["name"] = 'Charlie',
                                ["frequency"] = 124.50,
                                ["modulation"] = 0,
                                ["units"] = { [1] = { ["unitId"] = 3, ["name"] = 5 }, [2] = "not a unit" },
                            },
                        },
                    },
                    ["helicopter"] = { ["group"] = { [1] = { ["groupId"] = 3, ["name"] = "Bravo", ["frequency"] = 127.5, ["modulation"] = 1,
                        ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "Bravo-1" } } } } },
                    ["ship"] = { ["group"] = { [1] = { ["groupId"] = 4, ["name"] = "Boat", ["frequency"] = 127.5, ["modulation"] = 0,
                        ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "Boat-1" } } } } },
                    ["vehicle"] = { ["group"] = {
                        [1] = { ["groupId"] = 5, ["name"] = 12 },
                        [2] = { ["groupId"] = 6, ["name"] = "DictKey_GroupName_6",
                            ["units"] = { [1] = { ["unitId"] = 6, ["name"] = "DictKey_UnitName_6" } } },
                    } },
                },
            },
        },
    },
)~") + std::string(extra) + "\n}\n";
}

// Runs an edit and turns its outcome into one comparable string, so that a table can hold accepted
// and refused cases side by side. An exception that is not an EditorError passes through and fails
// the test.
template <class F>
std::string refusal(F&& f) {
    // The handler for NameReferenceError must stand first: it is also an EditorError, as a later
    // test checks with EXPECT_THROW, so the general handler would take it and the prefix would be
    // lost.
    try {
        f();
    } catch (const NameReferenceError& e) {
        return std::string("NameReferenceError: ") + e.what();
    } catch (const EditorError& e) {
        return e.what();
    }
    return "<no refusal>";
}

// Everything a refusal must leave as it was.
struct Observed {
    // A copy of its own, so an edit made after observe() cannot alter the snapshot it is compared
    // with.
    Text text;
    std::vector<std::string> history;
    // Compared as well because a step that was recorded and then taken back could leave text and
    // history looking untouched.
    std::string redo;
    bool dirty;
    bool operator==(const Observed&) const = default;
};
Observed observe(const Editor& ed) { return {ed.text().to_text(), ed.history(), ed.redo_label(), ed.dirty()}; }

// The source literal of a value at a path below the group with this ID.
std::string literal(const Editor& ed, std::int64_t group_id, std::vector<lua::LuaKey> below) {
    // Takes the first group with the ID, which is enough because the IDs in these missions are
    // unique. A bad path or ID comes back as a marker string, so the caller's comparison fails
    // with a readable value instead of a null access.
    for (const GroupInfo& g : ed.groups()) {
        if (g.group_id != group_id) continue;
        Selector path = g.selector;
        // For the name of a unit, `below` is units, 1, name, appended to the group's own path from
        // the mission root.
        path.insert(path.end(), below.begin(), below.end());
        const lua::Node* node = ed.document()->lookup(path);
        // Returns source text, not the parsed value, since several tests turn on spelling alone:
        // 124.50 against 124.5, or 'Charlie' against "Charlie".
        return node ? U8(ed.document()->source(node)) : "<missing>";
    }
    return "<no group>";
}

// Checks that one edit recorded one step with this label and that its undo
// restores the text exactly.
void expect_one_step_undone(Editor& ed, const Text& before, const std::string& label) {
    // Needs an editor without earlier steps and a `before` taken from the loaded text; otherwise
    // the count of one or the final dirty() check fails. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    ASSERT_EQ(ed.history().size(), 1u);
    EXPECT_EQ(ed.undo_label(), label);
    // Without this check an edit that recorded a step but changed nothing would also pass the
    // comparison after the undo.
    EXPECT_NE(ed.text(), before);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
    EXPECT_FALSE(ed.dirty());
}

// Spelled out here instead of being read from the code under test, so a change in the wording of
// the refusal shows up as a failure.
const std::string NAME_RULE = "Name must be 1–120 characters without control characters";
const std::string LOCALIZED = "Localized names require coordinated dictionary editing";

// ---------------------------------------------------------------------------
// The name rule

TEST(RenameNameRule, AcceptsAndRefuses) {
    // The pairs fix the limit from both sides: 120 characters pass and 121 do not. The row with
    // 119 x and one 日 shows that characters are counted, not bytes, as its UTF-8 form has 119 + 3
    // = 122 bytes. The control characters, surrogates and the value past U+10FFFF are appended as
    // char32_t; a zero inside a literal would end the string early.
    const std::vector<std::pair<Text, bool>> cases = {
        {Text(120, U'x'), true},
        {Text(121, U'x'), false},
        {Text(119, U'x') + U"日", true},
        {U"", false},
        {U"   ", false},
        {U"\u3000\u00A0", false},  // white space beyond ASCII
        {U"a\tb", false},
        {U"a\nb", false},
        {U"a\rb", false},
        {Text(U"a") + char32_t(0x1F), false},
        {Text(U"a") + char32_t(0), false},
        {Text(U"a") + char32_t(0xD800), false},
        {Text(U"a") + char32_t(0xDCFF), false},  // an escaped byte is a surrogate too
        {Text(U"a") + char32_t(0x110000), false},
        {U" Leading", true},
        {U"Trailing ", true},
        {U"Del\u007F", true},
        {U"\"Quoted\" \\ back", true},
        {U"Ñandú 1", true},
    };
    for (const auto& [name, accepted] : cases) {
        SCOPED_TRACE(U8(name));
        // The rule is called directly, without an editor, so it depends on the name alone and not
        // on any mission.
        EXPECT_EQ(refusal([&] { check_new_name(name); }), accepted ? "<no refusal>" : NAME_RULE);
    }
}

// ---------------------------------------------------------------------------
// Group renames

TEST(RenameGroup, RefusalsChangeNothing) {
    struct Case {
        const char* label;
        GroupRef selector;
        Text name;
        std::string expected;
    };
    // The first row breaks two rules at once, an empty name and an unknown ID, and so fixes that
    // the name is checked before the group is looked up. Group 5 takes part twice: its bare number
    // 12 blocks the new name "12" for others, and it cannot be renamed itself because its name is
    // not a string.
    const std::vector<Case> cases = {
        {"name rule before selection", std::int64_t{99}, U"", NAME_RULE},
        {"no such group", std::int64_t{99}, U"Delta", "Group ID is missing or ambiguous; select by path"},
        {"another group's name", std::int64_t{1}, U"Bravo", "Group name is already in use"},
        {"another group's numeric name, as the read model writes it", std::int64_t{1}, U"12",
         "Group name is already in use"},
        {"names compare exactly: case differs, accepted elsewhere", std::int64_t{1}, U"bravo", "<no refusal>"},
        {"existing name not a string", std::int64_t{5}, U"Delta", "Existing group name must be a string"},
        {"localized current name", std::int64_t{6}, U"Delta", LOCALIZED},
        {"localized new name", std::int64_t{1}, U"DictKey_Delta", LOCALIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new editor for every row, because the accepted row does change its mission and would
        // disturb the rows after it.
        Editor ed = make_editor(mission_with());
        const Observed before = observe(ed);
        EXPECT_EQ(refusal([&] { rename_group(ed, c.selector, c.name); }), c.expected);
        // The row for "bravo" is a success and rightly alters the editor, so only refused rows are
        // held to the snapshot.
        if (c.expected != "<no refusal>") {
            EXPECT_EQ(observe(ed), before);
        }
    }
}

// Builds the expected mission text by hand, swapping one literal in the loaded text, and compares
// the whole text with it. A patch that reformatted or moved anything else would therefore fail.
TEST(RenameGroup, PatchesOnlyTheLiteralAndUndoes) {
    struct Case {
        const char* label;
        std::int64_t group;
        Text name;
        std::string literal;  // of the new name
        std::string history;  // empty: no step
    };
    // The last two rows differ only in the stored quoting. "Alpha" is already in the form the
    // editor writes, so the new literal is identical and no step arises; 'Charlie' has the same
    // value but another spelling, so it is rewritten and recorded with equal names on both sides
    // of the arrow. The row with the leading blank has two spaces after the arrow, one of them
    // from the name.
    const std::vector<Case> cases = {
        {"plain rename", 1, U"Delta", "\"Delta\"", "Rename Alpha → Delta"},
        {"a unit's name is free for a group", 1, U"Bravo-1", "\"Bravo-1\"", "Rename Alpha → Bravo-1"},
        {"quotes and backslashes are escaped", 1, U"Say \"hi\" \\o/", R"("Say \"hi\" \\o/")",
         "Rename Alpha → Say \"hi\" \\o/"},
        {"leading blank kept", 1, U" Alpha", "\" Alpha\"", "Rename Alpha →  Alpha"},
        {"same name in the mission quoting: nothing to record", 1, U"Alpha", "\"Alpha\"", ""},
        {"same name stored single-quoted: rewritten", 2, U"Charlie", "\"Charlie\"", "Rename Charlie → Charlie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor ed = make_editor(mission_with());
        const Text before = ed.text().to_text();
        rename_group(ed, c.group, c.name);
        EXPECT_EQ(literal(ed, c.group, {lua::LuaKey(U"name")}), c.literal);
        // No literal changed here, so there is no step to undo and the remaining checks do not
        // apply.
        if (c.history.empty()) {
            EXPECT_TRUE(ed.history().empty());
            EXPECT_EQ(ed.text(), before);
            continue;
        }
        // Only the literal changed.
        Text expected = before;
        const std::string old_literal = c.group == 1 ? "\"Alpha\"" : "'Charlie'";
        // The first match is the right one: the search text includes both quotes, so "Alpha"
        // cannot match inside "Alpha-1", and 'Charlie' occurs once in the mission.
        const std::size_t at = expected.find(T(old_literal));
        expected.replace(at, T(old_literal).size(), T(c.literal));
        EXPECT_EQ(ed.text(), expected);
        // The index works because the rows use only groups 1 and 2, which head the list; it is not
        // a general way from an ID to a group. This reads the refreshed group list, where the
        // earlier check looked at the source.
        EXPECT_EQ(U8(ed.groups()[c.group - 1].name), U8(c.name));
        expect_one_step_undone(ed, before, c.history);
    }
}

// An empty current name is still a string, so the rename goes ahead, and the label puts
// "(unnamed)" where the old name would leave a gap.
TEST(RenameGroup, UnnamedGroupLabelAndRepeatedSelection) {
    Editor ed = make_editor(
        "mission = { coalition = { red = { country = { { plane = { group = { { groupId = 1, name = \"\" } } } } } } } }");
    const Text before = ed.text().to_text();
    rename_group(ed, 1, U"Named");
    EXPECT_EQ(literal(ed, 1, {lua::LuaKey(U"name")}), "\"Named\"");
    expect_one_step_undone(ed, before, "Rename (unnamed) → Named");
}

// ---------------------------------------------------------------------------
// References

const char* const SCRIPT_ALPHA =
    R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "Group.getByName('Alpha')" } } } },)~";
// Names Delta through a call for units, yet the cases below expect it to block a group rename as
// well: what counts is the name in the script, not which function receives it.
const char* const SCRIPT_DELTA =
    R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "Unit.getByName('Delta')" } } } },)~";
// Holds the full name of unit 1 of Alpha, so renaming that unit is blocked by its current name.
const char* const SCRIPT_UNIT =
    R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "Unit.getByName('Alpha-1')" } } } },)~";
// The name stands inside a longer sentence, which makes it a substring match and not an exact one.
const char* const BRIEFING_ALPHA = R"~(["descriptionText"] = "The Alpha strike leaves at dawn",)~";

// Tries the same rename twice on one editor, first without and then with acknowledgement. The pair
// shows that the acknowledgement alone lifts the refusal and that the refused attempt left nothing
// behind.
TEST(RenameReferences, RefusalCarriesBothScansAndAcknowledgementLiftsIt) {
    struct Case {
        const char* label;
        const char* extra;
        bool unit;        // rename unit 1 of Alpha instead of the group Alpha
        // In each row exactly one of the two flags is true, so a swap of the "old" and "new" scans
        // in the error would be noticed.
        bool old_blocked;
        bool new_blocked;
    };
    const std::vector<Case> cases = {
        {"current name in a DO SCRIPT text", SCRIPT_ALPHA, false, true, false},
        {"new name in a DO SCRIPT text", SCRIPT_DELTA, false, false, true},
        {"unit name in a DO SCRIPT text", SCRIPT_UNIT, true, true, false},
        {"new unit name in a DO SCRIPT text", SCRIPT_DELTA, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor ed = make_editor(mission_with(c.extra));
        const Observed before = observe(ed);
        const Text before_text = ed.text().to_text();
        // Both attempts go through this lambda, so they cannot differ in anything but the
        // acknowledgement. Group 1 and unit key 1 suit both kinds of row.
        auto rename = [&](bool acknowledge) {
            if (c.unit) {
                rename_unit(ed, 1, 1, U"Delta", acknowledge);
            } else {
                rename_group(ed, 1, U"Delta", acknowledge);
            }
        };
        try {
            rename(false);
            ADD_FAILURE() << "no refusal";
        } catch (const NameReferenceError& e) {
            // Both scans travel with the error even though only one blocks, so a caller can show
            // the full picture. The ASSERT also guards the at() calls below, which throw on a
            // missing key.
            ASSERT_EQ(e.scans.size(), 2u);
            EXPECT_EQ(e.scans.at("old").blocked(), c.old_blocked);
            EXPECT_EQ(e.scans.at("new").blocked(), c.new_blocked);
            EXPECT_EQ(std::string(e.what()), name_refs::describe_reference_scans(e.scans));
            // The message counts kinds; it never quotes the script.
            EXPECT_EQ(std::string(e.what()).find("getByName"), std::string::npos);
        }
        // Must hold before the second attempt, which expects its own step to be the only one in
        // the history.
        EXPECT_EQ(observe(ed), before);

        rename(true);
        const std::string old_name = c.unit ? "unit Alpha-1" : "Alpha";
        expect_one_step_undone(ed, before_text, "Rename " + old_name + " → Delta (script references not updated)");
    }
}

// Three blocks, each with its own mission: a weak match that lets the rename through, a rename to
// the same name, and the check called by itself.
TEST(RenameReferences, NonBlockingAndUnchangedNamesNeedNoAcknowledgement) {
    // A substring of a briefing text does not block and leaves no suffix.
    {
        Editor ed = make_editor(mission_with(BRIEFING_ALPHA));
        // The returned suffix is what the rename appends to its label; empty means that nothing
        // was blocking. The call records no step, so the rename below still counts as the first.
        const std::string suffix = detail::check_name_references(ed, U"Alpha", U"Delta", false);
        EXPECT_EQ(suffix, "");
        const Text before = ed.text().to_text();
        rename_group(ed, 1, U"Delta");
        expect_one_step_undone(ed, before, "Rename Alpha → Delta");
    }
    // Renaming to the same name scans nothing, so a script reference does not
    // refuse it; a single-quoted literal is still rewritten, without suffix.
    {
        Editor ed = make_editor(mission_with(R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "Group.getByName('Charlie')" } } } },)~"));
        // A control: the script does block a real change of this name, so the success of the next
        // rename comes from the unchanged name and not from a scan that found nothing. rfind with
        // position 0 tests for a prefix.
        EXPECT_EQ(refusal([&] { rename_group(ed, 2, U"Delta"); }).rfind("NameReferenceError: Rename refused: ", 0), 0u);
        const Text before = ed.text().to_text();
        rename_group(ed, 2, U"Charlie");
        expect_one_step_undone(ed, before, "Rename Charlie → Charlie");
    }
    // The check itself: its suffix, and its refusal as an EditorError.
    {
        Editor ed = make_editor(mission_with(SCRIPT_ALPHA));
        // With acknowledgement a blocking reference no longer throws but is reported through the
        // suffix, which then ends up in the undo label.
        EXPECT_EQ(detail::check_name_references(ed, U"Alpha", U"Delta", true), " (script references not updated)");
        EXPECT_THROW(detail::check_name_references(ed, U"Alpha", U"Delta", false), EditorError);
        // The script names Alpha only, so neither Bravo nor Delta is blocked and no
        // acknowledgement is needed.
        EXPECT_EQ(detail::check_name_references(ed, U"Bravo", U"Delta", false), "");
    }
}

// Neither Alpha nor Delta is referred to anywhere in this mission; the unreadable member alone
// causes the refusal. Its content is 11 bytes, the 4 that open a ZIP entry and 7 of filler, so it
// looks like an archive but cannot be read as one.
TEST(RenameReferences, MemberLeftUnscannedBlocks) {
    // A stored archive that cannot be opened may hold any name.
    Editor ed = make_editor(mission_with(), {{"bad.zip", std::string("PK\x03\x04garbage", 11)}});
    const Observed before = observe(ed);
    const std::string message = refusal([&] { rename_group(ed, 1, U"Delta"); });
    EXPECT_NE(message.find("1 archive member(s) could not be scanned"), std::string::npos) << message;
    EXPECT_EQ(message.rfind("NameReferenceError: ", 0), 0u);
    EXPECT_EQ(observe(ed), before);
    // Acknowledging covers unscanned members in the same way as found references, down to the same
    // suffix in the label.
    rename_group(ed, 1, U"Delta", true);
    expect_one_step_undone(ed, before.text, "Rename Alpha → Delta (script references not updated)");
}

// The constructor that takes only scans derives its message from them; the one that also takes a
// text keeps that text and still carries the scans for callers that inspect them.
TEST(RenameReferences, ErrorKeepsItsOwnMessageForSubclasses) {
    NameReferenceError::Scans scans;
    scans["old"] = {};
    scans["new"] = {};
    const NameReferenceError plain(scans);
    EXPECT_EQ(std::string(plain.what()), name_refs::describe_reference_scans(scans));
    const NameReferenceError own("Zone rename refused", scans);
    EXPECT_EQ(std::string(own.what()), "Zone rename refused");
    EXPECT_EQ(own.scans.size(), 2u);
}

// ---------------------------------------------------------------------------
// Unit renames

TEST(RenameUnit, Declarations) {
    Editor ed = make_editor(mission_with());
    std::vector<std::string> seen;
    for (const detail::UnitDeclaration& d : detail::unit_declarations(ed)) {
        const lua::Node* name = d.unit->value(U"name");
        // The group path counts from the mission table: coalition, blue, country, 1, plane, group,
        // 1. Index 4 is thus the category and index 6 the position in its group list, so
        // "2/plane/1=5" is the second plane group, unit key 1, name literal 5.
        seen.push_back(std::to_string(*d.group[6].as_int64()) + "/" + U8(d.group[4].text()) + "/" +
                       std::to_string(*d.key.as_int64()) + "=" + (name ? U8(ed.document()->source(name)) : "-"));
        // The declaration must point at the document's own node, not at an equal one: following
        // the group path, units and the key has to lead to the same address.
        EXPECT_EQ(d.unit.get(), ed.document()->lookup([&] {
            std::vector<lua::LuaKey> p = d.group;
            p.emplace_back(U"units");
            p.push_back(d.key);
            return p;
        }()));
    }
    // Charlie's text entry is left out because it is no table, and the vehicle group without units
    // adds nothing, while a unit with a numeric name is still listed. The vehicle comes before the
    // ship although the mission text has them the other way round.
    const std::vector<std::string> expected = {
        "1/plane/1=\"Alpha-1\"", "1/plane/2=\"Alpha-2\"", "2/plane/1=5",
        "1/helicopter/1=\"Bravo-1\"", "2/vehicle/1=\"DictKey_UnitName_6\"", "1/ship/1=\"Boat-1\"",
    };
    EXPECT_EQ(seen, expected);
}

TEST(RenameUnit, RefusalsChangeNothing) {
    struct Case {
        const char* label;
        std::int64_t group;
        lua::LuaKey key;
        Text name;
        std::string expected;
    };
    const std::string missing = "Unit is missing or not a table";
    // The rows also fix the order of the checks, as the first one has a bad name, an unknown group
    // and an unknown key together. Unit names are held against group names as well as unit names,
    // the unit's own group included. The reverse does not hold: a group may take the name of a
    // unit, as the group cases above show with Bravo-1.
    const std::vector<Case> cases = {
        {"name rule first", 99, 99, U"a\nb", NAME_RULE},
        {"no such group", 99, 1, U"Lead", "Group ID is missing or ambiguous; select by path"},
        {"no such key", 1, 99, U"Lead", missing},
        {"a text key is not the number key", 1, U"1", U"Lead", missing},
        {"entry is not a table", 2, 2, U"Lead", missing},
        {"group without units", 5, 1, U"Lead", missing},
        {"existing name not a string", 2, 1, U"Lead", "Existing unit name must be a string"},
        {"localized current name", 6, 1, U"Lead", LOCALIZED},
        {"localized new name", 1, 1, U"DictKey_Lead", LOCALIZED},
        {"its own group's name", 1, 1, U"Alpha", "Name is already used by a group"},
        {"another group's name", 1, 1, U"Boat", "Name is already used by a group"},
        {"a group's numeric name as read", 1, 1, U"12", "Name is already used by a group"},
        {"a unit of its own group", 1, 1, U"Alpha-2", "Unit name is already in use"},
        {"a unit of another group", 1, 1, U"Bravo-1", "Unit name is already in use"},
        {"the same key in another group is another unit", 3, 1, U"Alpha-1", "Unit name is already in use"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor ed = make_editor(mission_with());
        const Observed before = observe(ed);
        EXPECT_EQ(refusal([&] { rename_unit(ed, c.group, c.key, c.name); }), c.expected);
        // Every row here is a refusal, so the snapshot is compared without a condition, unlike in
        // the group cases.
        EXPECT_EQ(observe(ed), before);
    }
}

TEST(RenameUnit, PatchesTheUnitNameAndUndoes) {
    struct Case {
        const char* label;
        std::int64_t group;
        lua::LuaKey key;
        Text name;
        std::string history;  // empty: no step
    };
    // Lua treats 1.0 and 1 as the same table key, so both must find the same unit. In the last row
    // the unit's own name does not count as taken, and the literal stays as it was, hence no step.
    const std::vector<Case> cases = {
        {"plain rename", 1, 2, U"Wing", "Rename unit Alpha-2 → Wing"},
        {"key given as 1.0", 1, 1.0, U"Lead", "Rename unit Alpha-1 → Lead"},
        {"names compare exactly: a case variant of a group name is free", 3, 1, U"bravo", "Rename unit Bravo-1 → bravo"},
        {"its own name: nothing changes", 1, 1, U"Alpha-1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor ed = make_editor(mission_with());
        const Text before = ed.text().to_text();
        rename_unit(ed, c.group, c.key, c.name);
        // Looks the unit up with the key as the row gives it, so the row with 1.0 also tests the
        // document lookup.
        EXPECT_EQ(literal(ed, c.group, {lua::LuaKey(U"units"), c.key, lua::LuaKey(U"name")}),
                  "\"" + U8(c.name) + "\"");
        if (c.history.empty()) {
            EXPECT_TRUE(ed.history().empty());
            EXPECT_EQ(ed.text(), before);
        } else {
            expect_one_step_undone(ed, before, c.history);
        }
    }
}

// ---------------------------------------------------------------------------
// Radio frequency

Value num(std::string_view text) { return Value(T(text)); }
// A true integer, where num makes text: 251000 and "251000" are both valid input and must give the
// same frequency.
Value integer(long v) { return Value(mpz_class(v)); }

// Sends each value, unit and modulation through one edit of Charlie and expects either the
// frequency as written or the exact refusal.
TEST(SetFrequency, ValuesUnitsAndModulations) {
    const std::string outside =
        "Frequency is outside this application radio profile (FM 30–87.975; AM 118–136.975 or 225–399.975 MHz)";
    const std::string step = "Frequency must use a 0.025 MHz (25 kHz) step";
    const std::string bad_number = "Frequency: enter a finite decimal number";
    const std::string bad_unit = "Frequency unit must be MHz or kHz";
    const std::string bad_mod = "Modulation must be AM or FM";
    struct Case {
        Value value;
        std::string unit;
        Value modulation;
        std::string expected;  // the written frequency, or the refusal
        // The stored form is 0 for AM and 1 for FM; rows that leave it out are AM or are refused
        // before it matters.
        std::string mod_literal = "0";
    };
    const Value AM = num("AM");
    const Value FM = num("FM");
    // The rows test both ends of each band and the next step outside, such as 87.975 and 88 for
    // FM. Rows with several faults fix the order: number, then unit, then modulation, then range,
    // so 400 with "am" reports the modulation. 124.0125 lies half a step off the 0.025 grid. 1e400
    // exceeds a double, yet it is refused as out of range and not as a bad number. False and 0.0
    // are refused as modulation although integer 0 is accepted.
    const std::vector<Case> cases = {
        {integer(251000), "kHz", AM, "251"},
        {num("251000"), "kHz", integer(0), "251"},
        {num("124.025"), "MHz", AM, "124.025"},
        {num("  251.000 "), "MHz", AM, "251"},
        {Value(251.0), "MHz", AM, "251"},
        {num("118"), "MHz", AM, "118"},
        {num("136.975"), "MHz", AM, "136.975"},
        {num("225"), "MHz", AM, "225"},
        {num("399.975"), "MHz", AM, "399.975"},
        {num("30"), "MHz", FM, "30", "1"},
        {num("87.975"), "MHz", FM, "87.975", "1"},
        {num("87975"), "kHz", integer(1), "87.975", "1"},
        {num("3.1e1"), "MHz", FM, "31", "1"},
        {num("88"), "MHz", FM, outside},
        {num("29.975"), "MHz", FM, outside},
        {num("137"), "MHz", AM, outside},
        {num("224.975"), "MHz", AM, outside},
        {num("400"), "MHz", AM, outside},
        {num("251"), "MHz", FM, outside},
        {num("-251"), "MHz", AM, outside},
        {num("124.0125"), "MHz", AM, step},
        {num("251001"), "kHz", AM, step},
        {num("abc"), "MHz", AM, bad_number},
        {num("inf"), "MHz", AM, bad_number},
        {Value(true), "MHz", AM, bad_number},
        {num("abc"), "GHz", num("x"), bad_number},
        {num("251"), "GHz", num("x"), bad_unit},
        {num("251"), "mhz", AM, bad_unit},
        {num("400"), "MHz", num("am"), bad_mod},
        {num("251"), "MHz", num("fm"), bad_mod},
        {num("251"), "MHz", integer(2), bad_mod},
        {num("251"), "MHz", Value(false), bad_mod},
        {num("251"), "MHz", Value(0.0), bad_mod},
        {num("1e400"), "MHz", AM, outside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected + " " + c.unit);
        Editor ed = make_editor(mission_with());
        const Observed before = observe(ed);
        // Charlie stores 124.50, a spelling that no accepted row produces, so every success really
        // changes the text and leaves a step to undo.
        const std::vector<GroupRef> selection = {std::int64_t{2}};
        const std::string result = refusal([&] { set_frequency(ed, selection, c.value, c.unit, c.modulation); });
        // Either branch catches a wrong outcome: a value accepted by mistake cannot equal the
        // expected refusal text, and one refused by mistake cannot equal the expected number.
        if (result == "<no refusal>") {
            EXPECT_EQ(literal(ed, 2, {lua::LuaKey(U"frequency")}), c.expected);
            EXPECT_EQ(literal(ed, 2, {lua::LuaKey(U"modulation")}), c.mod_literal);
            // The label gives MHz even when the input was in kHz, so 251000 kHz reads as 251 MHz.
            EXPECT_EQ(ed.undo_label(), "Set radio for 1 group(s): " + c.expected + " MHz " +
                                           (c.mod_literal == "0" ? "AM" : "FM"));
            ASSERT_TRUE(ed.undo());
            EXPECT_EQ(ed.text(), before.text);
        } else {
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(observe(ed), before);
        }
    }
}

TEST(SetFrequency, SeveralGroupsInOneStep) {
    Editor ed = make_editor(mission_with());
    const Text before = ed.text().to_text();
    // A repeated selector counts once; both aircraft groups change together.
    const std::vector<GroupRef> selection = {std::int64_t{3}, std::int64_t{1}, std::int64_t{3}};
    // The selection is 3, 1, 3, so the label must count 2 groups and not 3.
    set_frequency(ed, selection, num("305"), "MHz", num("AM"));
    EXPECT_EQ(literal(ed, 1, {lua::LuaKey(U"frequency")}), "305");
    EXPECT_EQ(literal(ed, 3, {lua::LuaKey(U"frequency")}), "305");
    // Bravo was on FM with 127.5, so its modulation has to change from 1 to 0 together with the
    // frequency.
    EXPECT_EQ(literal(ed, 3, {lua::LuaKey(U"modulation")}), "0");
    // Charlie was not selected and keeps even its trailing zero.
    EXPECT_EQ(literal(ed, 2, {lua::LuaKey(U"frequency")}), "124.50");
    expect_one_step_undone(ed, before, "Set radio for 2 group(s): 305 MHz AM");
}

TEST(SetFrequency, StoredValueInStoredFormRecordsNothing) {
    Editor ed = make_editor(mission_with());
    // Unit and modulation are left to their defaults, which must amount to MHz and AM for this
    // group; any other reading would be refused or would change a literal.
    set_frequency(ed, std::vector<GroupRef>{std::int64_t{1}}, num("251"));
    EXPECT_TRUE(ed.history().empty());
    // 124.50 is written back as 124.5: a real change of the literal.
    set_frequency(ed, std::vector<GroupRef>{std::int64_t{2}}, num("124.5"));
    // One step in total, which shows again that the first call recorded none.
    EXPECT_EQ(ed.history().size(), 1u);
    EXPECT_EQ(literal(ed, 2, {lua::LuaKey(U"frequency")}), "124.5");
}

TEST(SetFrequency, GroupsWhoseRadioCannotBeSet) {
    const std::string mission = mission_with();
    struct Case {
        const char* label;
        std::string mission;
        std::vector<GroupRef> selection;
        std::string expected;
    };
    // The modulation field is present and numeric, but 2 is neither AM nor FM, so the group does
    // not count as having a usable radio.
    const std::string lacking =
        "mission = { coalition = { red = { country = { { plane = { group = { { groupId = 1, name = \"Lone\", "
        "frequency = 251, modulation = 2 } } } } } } } }";
    // The ship has both radio fields and is still refused, so the category decides. In the row
    // with a plane and a ship the plane alone would be accepted; the whole edit is refused all the
    // same. The group named by the number 12 appears in the message under that number.
    const std::vector<Case> cases = {
        {"a plane and a ship: the ship is named", mission, {std::int64_t{1}, std::int64_t{4}},
         "Boat: Radio editing supports aircraft groups only"},
        {"the first such group is named", mission, {std::int64_t{5}, std::int64_t{4}},
         "12: Radio editing supports aircraft groups only"},
        {"modulation other than 0 or 1", lacking, {std::int64_t{1}},
         "Lone: Existing numeric frequency and AM/FM modulation fields are required"},
        {"empty selection", mission, {}, "Select at least one group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Editor ed = make_editor(c.mission);
        const Observed before = observe(ed);
        EXPECT_EQ(refusal([&] { set_frequency(ed, c.selection, num("251")); }), c.expected);
        // For the mixed selection this proves that the edit is all or nothing: the plane must not
        // have been changed before the ship was refused.
        EXPECT_EQ(observe(ed), before);
    }
}

}  // namespace

}  // namespace editor_rename_test
