// Layout snapshots before and after an edit, the selection kept by group ID,
// the history labels that renumber, and the two questions about drafts.
#include "quorvane/core/models/gui_layout.hpp"
#include "quorvane/core/models/gui_layout_internal.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_layout_test {

namespace {

using namespace quorvane;
using namespace quorvane::gui;
using gui::detail::_renumbering_step;
using gui::detail::_zone_step;

// One row of the generated group table. The ID and the units value are spliced into the text as
// raw Lua, so a test can write a quoted ID such as "x" or a units value of 5 that is no table. The
// name is put in quotes by mission().
struct Group {
    int key;
    std::string id;  // the groupId literal, or "" for none
    std::string name;
    std::string units;  // the units value
};

// A route of one turning point, as a group that can be duplicated has.
const std::string ROUTE =
    "{ points = { [1] = { x = 0, y = 0, type = 'Turning Point', action = 'Turning Point', "
    "task = { id = 'ComboTask', params = { tasks = { } } } } } }";

// Writes the keys exactly as given, so a test can state the result of a renumbering directly
// instead of performing the edit. An empty ID leaves the groupId field out altogether. The rest
// text lands after the coalition table and before the closing brace, so it has to be whole fields,
// each ending in a comma.
std::string mission(const std::vector<Group>& groups, const std::string& rest = "") {
    std::string out = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
)~";
    for (const Group& g : groups) {
        out += "            [" + std::to_string(g.key) + "] = { ";
        if (!g.id.empty()) out += "[\"groupId\"] = " + g.id + ", ";
        out += "[\"name\"] = \"" + g.name + "\", [\"x\"] = 0, [\"y\"] = 0, [\"units\"] = " + g.units +
               ", [\"route\"] = " + ROUTE + " },\n";
    }
    return out + "        } } } } } },\n" + rest + "}";
}

// A units table with one unit at key 1. Both the ID and the name come from the argument: 9 gives
// unitId 9 and the name "u9", which keeps units of different groups from sharing either.
std::string units(int first_id) {
    return "{ [1] = { [\"unitId\"] = " + std::to_string(first_id) + ", [\"name\"] = \"u" + std::to_string(first_id) +
           "\", [\"type\"] = \"T-1\", [\"x\"] = 0, [\"y\"] = 0 } }";
}

// Each call parses its own archive, so two editors share no state even when their texts are equal.
editor::Editor open(const std::string& text) { return editor::Editor(quorvane_test::make_archive(text)); }

// Has to match the nesting that mission() writes: blue, country 1, plane, then the group's key.
// The key is the position in the table, not the groupId; after a deletion the two differ.
editor::Selector group_selector(int key) {
    return {lua::LuaKey(U"coalition"), lua::LuaKey(U"blue"), lua::LuaKey(U"country"), 1,
            lua::LuaKey(U"plane"),     lua::LuaKey(U"group"), key};
}

// Keys and group IDs agree here, so a comparison that mixed them up would still pass on this list
// alone. BRAVO_GONE separates them, with ID 3 at key 2.
const std::vector<Group> THREE = {{1, "1", "Alpha", units(1)}, {2, "2", "Bravo", units(2)}, {3, "3", "Charlie", units(3)}};
// Bravo deleted: Charlie moved up to key 2.
const std::vector<Group> BRAVO_GONE = {{1, "1", "Alpha", units(1)}, {2, "3", "Charlie", units(3)}};

TEST(GroupLayoutTest, GroupIdsAndUnitIdsBySelector) {
    // The unit entries cover a usable ID, an entry that is no table, an ID held as text and an ID
    // with a fraction. The second group has a text groupId and a units value that is no table.
    const editor::Editor ed = open(mission({
        {1, "1", "Alpha", R"~({ [1] = { ["unitId"] = 11 }, [2] = "not a unit", [3] = { ["unitId"] = "12" }, [4] = { ["unitId"] = 13.5 } })~"},
        {2, "\"x\"", "NoId", "5"},
    }));
    const GroupLayout layout = _layout(ed);
    // A group whose ID cannot be read keeps its entry with no value, so its path still counts as
    // occupied.
    EXPECT_EQ(layout.groups, (std::map<editor::Selector, std::optional<std::int64_t>>{
                                 {group_selector(1), 1}, {group_selector(2), std::nullopt}}));
    // Units are keyed by the group's path and the unit's own key. The text "12" is not converted
    // to a number, while 13.5 is kept as it is, which is why the value is a double. The second
    // group adds no entries because its units value is 5.
    EXPECT_EQ(layout.units, (std::map<std::pair<editor::Selector, lua::LuaKey>, std::optional<double>>{
                                {{group_selector(1), 1}, 11.0},
                                {{group_selector(1), 2}, std::nullopt},
                                {{group_selector(1), 3}, std::nullopt},
                                {{group_selector(1), 4}, 13.5}}));
}

TEST(GroupLayoutTest, DeletionsAndUndoneAppendsMoveAppendsAndRenamesDoNot) {
    editor::Editor ed = open(mission(THREE));
    const GroupLayout before = _layout(ed);
    EXPECT_FALSE(_layout_moved(before, ed));
    // Key 2 held ID 2 before and holds ID 3 now, and key 3 is gone, so a path remembered from the
    // earlier state would reach another group or none.
    EXPECT_TRUE(_layout_moved(before, open(mission(BRAVO_GONE))));
    // A unit removed from the middle moves the later unit's path.
    std::vector<Group> two_units = THREE;
    // Unit 7 sits at key 2 here and at key 1 in the other text. The group IDs are equal in both,
    // so only the unit part of the layout can report the move.
    two_units[0].units = R"~({ [1] = { ["unitId"] = 1 }, [2] = { ["unitId"] = 7 } })~";
    std::vector<Group> first_removed = THREE;
    first_removed[0].units = R"~({ [1] = { ["unitId"] = 7 } })~";
    EXPECT_TRUE(_layout_moved(_layout(open(mission(two_units))), open(mission(first_removed))));

    // A rename changes neither a path nor an ID, and those are what the layout holds.
    editor::rename_group(ed, 2, U"Bravo renamed");
    EXPECT_FALSE(_layout_moved(before, ed));
    const std::vector<editor::GroupRef> selection = {std::int64_t{1}};
    editor::duplicate_groups(ed, selection);
    // The copy takes a new path and leaves the three old ones with their IDs. Entries added since
    // the snapshot do not count as a move.
    EXPECT_FALSE(_layout_moved(before, ed));
    // A second snapshot that includes the copy is needed because the undo looks different from
    // each side: the fourth path disappears for this one, while the first snapshot never had it.
    const GroupLayout with_copy = _layout(ed);
    EXPECT_EQ(with_copy.groups.size(), 4u);
    ASSERT_TRUE(ed.undo());
    EXPECT_TRUE(_layout_moved(with_copy, ed));
    // The undo leads back to the three groups of the first snapshot, so the answer depends on
    // which state is compared and not on an edit having taken place.
    EXPECT_FALSE(_layout_moved(before, ed));
}

TEST(GroupLayoutTest, SelectionFollowsGroupIds) {
    const editor::Editor before = open(mission(THREE));
    const std::vector<editor::GroupInfo>& groups = before.groups();
    // Picked in reverse order on purpose, so that the expected result shows whose order is kept.
    const std::vector<editor::GroupInfo> selected = {groups[2], groups[1], groups[0]};
    const editor::Editor after = open(mission(BRAVO_GONE));
    // The result follows the order of the selection, not of the mission: Charlie, ID 3, is found
    // at key 2 and comes first, then Alpha at key 1. Bravo's ID no longer exists, so it drops out
    // without leaving a gap.
    EXPECT_EQ(_remapped_selection(selected, &after), (std::vector<editor::Selector>{group_selector(2), group_selector(1)}));
    // With no editor to look in, nothing can stay selected.
    EXPECT_EQ(_remapped_selection(selected, nullptr), std::vector<editor::Selector>{});

    // A group without an ID, and an ID now carried by two groups, are left out.
    const editor::Editor odd = open(mission({{1, "", "Alpha", units(1)}, {2, "3", "Charlie", units(3)}}));
    // ID 1 stands at keys 1 and 2 here, so it cannot tell which of the two groups was meant.
    const editor::Editor twice = open(mission({{1, "1", "Alpha", units(1)}, {2, "1", "Alpha 2", units(2)},
                                               {3, "3", "Charlie", units(3)}}));
    // Alpha has no groupId in this text and is skipped, although the target does have a group at
    // the same key. Position is no substitute for the ID.
    EXPECT_EQ(_remapped_selection(odd.groups(), &after), std::vector<editor::Selector>{group_selector(2)});
    // Only Charlie is left: ID 1 is ambiguous and ID 2 does not occur.
    EXPECT_EQ(_remapped_selection(selected, &twice), std::vector<editor::Selector>{group_selector(3)});
}

// ---------------------------------------------------------------------------
// Zones

std::string zones(const std::string& entries) { return "    [\"triggers\"] = { [\"zones\"] = { " + entries + " } },\n"; }

// The entries end in a comma and a space so that they can be joined by plain concatenation.
const std::string Z1 = R"~([1] = { ["zoneId"] = 1, ["name"] = "A", ["x"] = 0, ["y"] = 0, ["radius"] = 50 }, )~";
const std::string Z2 = R"~([2] = { ["zoneId"] = 2, ["name"] = "B", ["x"] = 0, ["y"] = 0, ["radius"] = 50 }, )~";
// The second zone as it looks once the first is deleted: same ID and name, moved up to key 1.
const std::string Z2_AS_1 = R"~([1] = { ["zoneId"] = 2, ["name"] = "B", ["x"] = 0, ["y"] = 0, ["radius"] = 50 }, )~";

editor::Selector zone_selector(int key) { return {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), key}; }

TEST(ZoneLayoutTest, IdentitiesAndUnreadableTables) {
    // Three kinds of entry: one with an ID, one with a name only, and one that is no table.
    const editor::Editor ed = open(mission(THREE, zones(Z1 + R"~([2] = { ["name"] = "NoId" }, [3] = 5, )~")));
    const ZoneLayout layout = _zone_layout(ed);
    // The layout is an optional, so it has to hold a value before the lines below look inside it.
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->size(), 3u);
    // The flag tells an ID from a name: true goes with the number, false with the name or, when
    // there is neither, with an empty value. Without the flag the kind of identity would have to
    // be guessed from the value.
    EXPECT_EQ(layout->at(zone_selector(1)), (ZoneIdentity{true, 1.0}));
    EXPECT_EQ(layout->at(zone_selector(2)), (ZoneIdentity{false, Text(U"NoId")}));
    EXPECT_EQ(layout->at(zone_selector(3)), (ZoneIdentity{false, std::monostate{}}));

    // Missing or malformed zone tables give an empty map and not an empty optional. The difference
    // matters, because an empty optional counts as moved while two empty maps are equal.
    EXPECT_EQ(_zone_layout(open(mission(THREE))), ZoneLayout(std::map<editor::Selector, ZoneIdentity>{}));
    EXPECT_EQ(_zone_layout(open(mission(THREE, "    [\"triggers\"] = 5,\n"))),
              ZoneLayout(std::map<editor::Selector, ZoneIdentity>{}));
    EXPECT_EQ(_zone_layout(open(mission(THREE, "    [\"triggers\"] = { [\"zones\"] = \"x\" },\n"))),
              ZoneLayout(std::map<editor::Selector, ZoneIdentity>{}));
}

TEST(ZoneLayoutTest, DeletionsAndNameChangesWithoutIdsMoveAddsAndRenamesWithIdsDoNot) {
    editor::Editor ed = open(mission(THREE, zones(Z1 + Z2)));
    const ZoneLayout before = _zone_layout(ed);
    EXPECT_FALSE(_zone_layout_moved(before, ed));
    // Key 1 went from zone 1 to zone 2, and key 2 no longer exists.
    EXPECT_TRUE(_zone_layout_moved(before, open(mission(THREE, zones(Z2_AS_1)))));
    // An empty optional on either side has nothing to compare, so the answer is the cautious one:
    // moved.
    EXPECT_TRUE(_zone_layout_moved(std::nullopt, ed));
    EXPECT_TRUE(_zone_layout_moved(before, ZoneLayout()));

    // Both zones carry a zoneId, so the new name is not part of what is compared.
    zones::rename_zone(ed, zone_selector(1), U"A2", true);
    EXPECT_FALSE(_zone_layout_moved(before, ed));
    // The new zone goes after the existing ones and leaves their keys alone, as an appended group
    // does.
    zones::add_circle_zone(ed, U"C", "1", "1", "50");
    EXPECT_FALSE(_zone_layout_moved(before, ed));

    // Without a zoneId the name is the identity.
    const std::string named = R"~([1] = { ["name"] = "A", ["x"] = 0, ["y"] = 0, ["radius"] = 50 }, )~";
    const std::string renamed = R"~([1] = { ["name"] = "Z", ["x"] = 0, ["y"] = 0, ["radius"] = 50 }, )~";
    // Key and geometry are the same in both texts; only the name differs, from "A" to "Z", and
    // that is enough to read as a different zone.
    EXPECT_TRUE(_zone_layout_moved(_zone_layout(open(mission(THREE, zones(named)))), open(mission(THREE, zones(renamed)))));
}

// ---------------------------------------------------------------------------
// The mark an edit's worker takes before the edit

// Whether the layouts moved from the state `before` was in to `after`, both
// ways: from the mark, and from the whole layouts.
struct Moved {
    bool groups;
    bool zones;
    // Lets one expectation compare both answers, so a failing case reports groups and zones
    // together.
    bool operator==(const Moved&) const = default;
};

TEST(LayoutMarkTest, AnswersAsTheWholeLayoutsOfTheStateBefore) {
    const std::string with_zones = mission(THREE, zones(Z1 + Z2));
    std::vector<Group> two_units = THREE;
    two_units[0].units = R"~({ [1] = { ["unitId"] = 1 }, [2] = { ["unitId"] = 7 } })~";
    std::vector<Group> first_removed = THREE;
    first_removed[0].units = R"~({ [1] = { ["unitId"] = 7 } })~";
    std::vector<Group> other_unit_id = THREE;
    // Bravo's only unit becomes ID 9 at the same key: a path that stays but now leads to another
    // unit.
    other_unit_id[1].units = units(9);
    std::vector<Group> other_group_id = THREE;
    // Charlie's groupId goes from 3 to 8 with its key and its unit unchanged, so only the group
    // part can notice.
    other_group_id[2].id = "8";
    // A group with no ID whose units have none either: gone, it maps to
    // nothing, as it did.
    std::vector<Group> idless = THREE;
    // The units value 5 yields no unit entries, so the one trace of this group in the layout is a
    // path without a value.
    idless.push_back({4, "", "Delta", "5"});
    using Step = std::function<void(editor::Editor&)>;
    // A case uses either the edit or the after text. An empty edit means the later state comes
    // from a second editor opened on that text, as the loop below decides.
    const struct Case {
        const char* name;
        std::string before;
        Step first;  // before the mark (none: nothing)
        Step edit;   // the edit after the mark, on the same editor
        std::string after;  // else: the state of another editor opened on this text
        Moved moved;
    } cases[] = {
        {"nothing", with_zones, {}, [](editor::Editor&) {}, "", {false, false}},
        {"group rename", with_zones, {}, [](editor::Editor& ed) { editor::rename_group(ed, 2, U"Bravo 2"); }, "",
         {false, false}},
        {"duplicate", with_zones, {},
         [](editor::Editor& ed) {
             const std::vector<editor::GroupRef> chosen = {std::int64_t{1}};
             editor::duplicate_groups(ed, chosen);
         },
         "", {false, false}},
        {"duplicate undone",
         with_zones,
         [](editor::Editor& ed) {
             const std::vector<editor::GroupRef> chosen = {std::int64_t{1}};
             editor::duplicate_groups(ed, chosen);
         },
         [](editor::Editor& ed) { ASSERT_TRUE(ed.undo()); }, "", {true, false}},
        {"zone rename", with_zones, {}, [](editor::Editor& ed) { zones::rename_zone(ed, zone_selector(1), U"A2", true); },
         "", {false, false}},
        {"zone added", with_zones, {}, [](editor::Editor& ed) { zones::add_circle_zone(ed, U"C", "1", "1", "50"); }, "",
         {false, false}},
        {"whole text anew",
         with_zones,
         {},
         [with_zones](editor::Editor& ed) {
             // Replaces the whole mission text with the same content plus a trailing comment. The
             // text is new, yet each path keeps its ID, so neither layout has moved.
             ASSERT_TRUE(ed.commit_members({{Text(U"mission"), text::from_utf8(with_zones + "\n-- again\n")}}, "Again"));
         },
         "", {false, false}},
        {"group deleted", mission(THREE), {}, {}, mission(BRAVO_GONE), {true, false}},
        {"unit removed", mission(two_units), {}, {}, mission(first_removed), {true, false}},
        {"unit ID", mission(THREE), {}, {}, mission(other_unit_id), {true, false}},
        {"group ID", mission(THREE), {}, {}, mission(other_group_id), {true, false}},
        {"group without IDs gone", mission(idless), {}, {}, mission(THREE), {false, false}},
        {"zone moved", with_zones, {}, {}, mission(THREE, zones(Z2_AS_1)), {false, true}},
        {"zones gone", with_zones, {}, {}, mission(THREE), {false, true}},
        {"same text, another parse", with_zones, {}, {}, with_zones, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor::Editor ed = open(c.before);
        if (c.first) c.first(ed);
        // The mark and both layouts have to be taken after the first step and before the edit.
        // Later they would describe the edited state and the comparison would mean nothing.
        const LayoutMark mark = _layout_mark(ed);
        const GroupLayout layout = _layout(ed);
        const ZoneLayout zone_layout = _zone_layout(ed);
        // Declared outside the branch because the reference below may point into it and has to
        // stay valid until the end of the pass.
        std::optional<editor::Editor> other;
        if (c.edit) c.edit(ed);
        else other.emplace(open(c.after));
        const editor::Editor& now = other ? *other : ed;
        const Moved whole{_layout_moved(layout, now), _zone_layout_moved(zone_layout, now)};
        // The whole layouts are checked first: if this line fails too, the expected values or the
        // layouts are at issue and not the mark alone.
        EXPECT_EQ(whole, c.moved);
        // The mark has to give the same two answers in each case, including those where the later
        // state belongs to a different editor.
        EXPECT_EQ((Moved{_layout_moved(mark, now), _zone_layout_moved(mark, now)}), c.moved);
    }
}

// ---------------------------------------------------------------------------
// History labels and questions

TEST(HistoryLabels, ZoneStepsAndRenumberingSteps) {
    // Undoing an addition takes something away and can renumber, while redoing it only appends, so
    // those rows are true for undo alone. Deletions and removals are true both ways. A zone label
    // is false in both renumbering columns because its own question covers it. "Add square trigger
    // zone A" matches no zone wording, so it falls back to the rule for additions.
    const struct {
        const char* label;
        bool zone;
        bool undo_renumbers;
        bool redo_renumbers;
    } cases[] = {
        {"Edit geometry of 2 trigger zone(s)", true, false, false},
        {"Add circle trigger zone Alpha", true, false, false},
        {"Add polygon trigger zone Alpha", true, false, false},
        {"Rename trigger zone A → B", true, false, false},
        {"Move vertex 3 of Alpha", true, false, false},
        {"Delete trigger zone Alpha", true, false, false},
        {"Delete 3 trigger zones", true, false, false},
        {"Delete 2 groups", false, true, true},
        {"Remove 1 unit(s) from Alpha", false, true, true},
        {"Add unit to Alpha", false, true, false},
        {"Duplicate 2 group(s)", false, true, false},
        {"Paste 1 group(s)", false, true, false},
        {"Place group Alpha", false, false, false},
        {"Rename Alpha → Delta", false, false, false},
        {"Edit geometry of two trigger zones", false, false, false},
        {"Move vertex x of Alpha", false, false, false},
        {"Add square trigger zone A", false, true, false},
        {"delete 2 groups", false, false, false},
        {"Delete ٣ trigger zones", false, true, true},  // only ASCII digits count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(_zone_step(c.label), c.zone);
        // The second argument is the direction: false for undo, true for redo.
        EXPECT_EQ(_renumbering_step(c.label, false), c.undo_renumbers);
        EXPECT_EQ(_renumbering_step(c.label, true), c.redo_renumbers);
    }
}

TEST(HistoryLabels, WhichQuestionAnUndoOrRedoAsks) {
    // The counters show whether a question was put at all, which the returned value alone cannot
    // tell: true may mean "agreed" or "not asked".
    int zone_asked = 0;
    int layout_asked = 0;
    // Captured by reference, so changing it later changes what both questions answer.
    bool answer = false;
    const auto ask_zone = [&] {
        ++zone_asked;
        return answer;
    };
    const auto ask_layout = [&] {
        ++layout_asked;
        return answer;
    };
    // A zone step asks the zone question only when the zone form has drafts.
    EXPECT_TRUE(_step_may_proceed("Rename trigger zone A → B", false, false, ask_zone, ask_layout));
    // The zone form has drafts and the answer is still false, so the step is stopped and the
    // counter goes to 1. The call above, without drafts, left it at 0.
    EXPECT_FALSE(_step_may_proceed("Rename trigger zone A → B", false, true, ask_zone, ask_layout));
    EXPECT_EQ(zone_asked, 1);
    // A group renumbering asks the layout question (which counts the drafts).
    EXPECT_FALSE(_step_may_proceed("Add unit to Alpha", false, true, ask_zone, ask_layout));
    answer = true;
    // Redoing a deletion asks too, and this time the answer is true, so the step goes on. With the
    // refused undo just before, that makes two layout questions.
    EXPECT_TRUE(_step_may_proceed("Delete 2 groups", true, false, ask_zone, ask_layout));
    EXPECT_EQ(layout_asked, 2);
    // Anything else runs without a question.
    EXPECT_TRUE(_step_may_proceed("Add unit to Alpha", true, true, ask_zone, ask_layout));
    EXPECT_TRUE(_step_may_proceed("Rename Alpha → Delta", false, true, ask_zone, ask_layout));
    // Both counters stand where they were, so the last two steps went through unasked and not by
    // the answer, which is true by now.
    EXPECT_EQ(zone_asked, 1);
    EXPECT_EQ(layout_asked, 2);
}

TEST(HistoryLabels, QuestionTexts) {
    // The texts are compared whole, with the count put into the sentence, so a change of wording
    // has to be made here as well.
    EXPECT_EQ(DRAFTS_TITLE, "未適用の入力");
    EXPECT_EQ(layout_change_question(3),
              "未適用の入力が 3 件あります。グループやユニットの並びが変わる操作では、これらは破棄されます。続行しますか？\n"
              "「OK」で続行、「キャンセル」で中止します。");
    EXPECT_EQ(zone_drafts_question(1),
              "ゾーン画面の未適用の入力が 1 件あります。ゾーンの番号が変わる操作では、これらは破棄されます。続行しますか？\n"
              "「OK」で続行、「キャンセル」で中止します。");
}

}  // namespace

}  // namespace gui_layout_test
