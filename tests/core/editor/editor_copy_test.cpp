// Group copy, paste and duplicate of the editor, on small missions built in
// memory, and a duplicate sweep over the real missions.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include "support/testdata.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace editor_copy_test {

namespace {

using namespace quorvane;
using namespace quorvane::editor;

using quorvane_test::T;
// The editor keeps its text in its own compact form; turning it into bytes lets the tests search
// it and compare it with plain string literals.
std::string U8(const quorvane::CompactText& t) { return t.to_bytes(); }

using quorvane_test::make_archive;

using quorvane_test::refusal;

// A mission of blue and red country entries (each "[k] = {...},").
std::string mission(const std::string& blue, const std::string& red = "") {
    // Both coalitions are written even when one has no countries, so a test may fill red alone by
    // passing an empty string for blue.
    return "mission = {\n coalition = {\n  blue = { country = {\n" + blue + "  } },\n  red = { country = {\n" +
           red + "  } },\n },\n}\n";
}

// One country entry holding one category of groups (each "[k] = {...},").
std::string country(int key, const std::string& name, int id, const std::string& category,
                    const std::string& groups) {
    // The key is the country's position in the table, which path() selects by, while the id is a
    // separate field inside the entry. The closing braces are appended straight after the groups,
    // so the groups text has to bring its own separators and line ends.
    return "   [" + std::to_string(key) + "] = { name = \"" + name + "\", id = " + std::to_string(id) + ",\n    " +
           category + " = { group = {\n" + groups + "    } },\n   },\n";
}

// Gives the selector of one group entry, seven keys deep. The country is addressed by its table
// key and not by its id: USA at key 1 with id 2 is reached with country_key 1.
Selector path(std::string_view side, int country_key, std::string_view category, int group) {
    // T() turns the side and category into the text type that the U"" literals already have, so
    // that every named key of the path compares alike.
    return {lua::LuaKey(U"coalition"), lua::LuaKey(T(side)),     lua::LuaKey(U"country"), lua::LuaKey(country_key),
            lua::LuaKey(T(category)), lua::LuaKey(U"group"), lua::LuaKey(group)};
}

// Takes the list by value so that each path can be moved into its GroupRef. The order is kept,
// which matters because new keys, IDs and names are handed out in selection order.
std::vector<GroupRef> refs(std::vector<Selector> paths) {
    std::vector<GroupRef> out;
    for (auto& p : paths) out.emplace_back(std::move(p));
    return out;
}

// The source text of the value at a path of the current document.
std::string at(const Editor& ed, const Selector& p) {
    // The source of a node covers the value alone, from its opening to its closing brace, without
    // the "[5] =" in front or the separator behind. A path that leads nowhere gives a marker text,
    // so the comparison fails with a readable message instead of using a null node.
    const lua::Node* node = ed.document()->lookup(p);
    if (node == nullptr) return "<missing>";
    return U8(ed.document()->source(node));
}

// Goes through a big integer, so whole-number offsets reach the editor exactly. txt() below passes
// the offset as typed text instead, which is how the tests reach the parsing of blanks, decimals
// and malformed input.
Value num(long v) { return Value(mpz_class(v)); }
Value txt(std::string_view s) { return Value(T(s)); }

// ---------------------------------------------------------------------------
// The main path

const std::string TWO_VEHICLES = mission(country(
    1, "USA", 2, "vehicle",
    "     [1] = { groupId = 5, name = \"Tank\", x = 1.50, y = 2e0, -- lead\n"
    "       units = { [1] = { unitId = 7, name = \"Tank-1\", x = 1e3, y = -0.0, skill = \"Average\" } },\n"
    "       route = { points = { [1] = { x = 1, y = 2, task = {} } } } },\n"
    "     [4] = { groupId = 9, name = \"Truck\", units = { [1] = { unitId = 8, name = \"Truck-1\", x = 0, y = 0 },"
    " [2] = { unitId = 12, name = \"Truck-2\", x = -5, y = 0 } } }\n"));

// Follows one clipboard through copy, two pastes, undo and redo. The fixture mixes number
// spellings (1.50, 2e0, 1e3, -0.0), a trailing comment and a gap in the group keys, so the exact
// comparisons show what is rewritten and what is carried over as written.
TEST(EditorCopy, CopyAndPasteTwoGroupsWithTheDefaultOffset) {
    Editor ed(make_archive(TWO_VEHICLES));
    EXPECT_EQ(ed.clipboard_count(), 0u);
    const Text before = ed.text().to_text();
    // Copying returns the number of groups taken and must stay a read: the text is the same
    // afterwards and there is no undo step.
    EXPECT_EQ(copy_groups(ed, refs({path("blue", 1, "vehicle", 1), path("blue", 1, "vehicle", 4)})), 2u);
    EXPECT_EQ(ed.clipboard_count(), 2u);
    EXPECT_EQ(ed.text(), before);
    EXPECT_FALSE(ed.can_undo());

    const std::vector<Selector> pasted = paste_groups(ed);
    // New keys continue after the largest existing one. The table holds 1 and 4, so the copies
    // land at 5 and 6 and the gap at 2 and 3 is left alone.
    ASSERT_EQ(pasted, (std::vector<Selector>{path("blue", 1, "vehicle", 5), path("blue", 1, "vehicle", 6)}));
    EXPECT_EQ(ed.undo_label(), "Paste 2 group(s)");
    // Both groups go in as one history step, so a single undo takes back the whole paste.
    EXPECT_EQ(ed.history().size(), 1u);
    // The largest group ID is 9 and the largest unit ID is 12, so this copy takes group 10 and
    // unit 13. The default offset is 100 on x and 0 on y: 1.50 becomes 101.5 and 1e3 becomes 1100.
    // Numbers come out in plain form even where the offset is zero, so 2e0 reads 2 and -0.0 reads
    // 0, while the comment and line breaks survive.
    EXPECT_EQ(at(ed, pasted[0]),
              "{ groupId = 10, name = \"Tank copy 1\", x = 101.5, y = 2, -- lead\n"
              "       units = { [1] = { unitId = 13, name = \"Tank-1 copy 1\", x = 1100, y = 0, skill = \"Average\" } },\n"
              "       route = { points = { [1] = { x = 101, y = 2, task = {} } } } }");
    // The IDs run on across the paste: group 11 follows 10, and units 14 and 15 follow the 13
    // given to the first copy. A group without its own x and y gets none added; only its units
    // move, here from -5 to 95.
    EXPECT_EQ(at(ed, pasted[1]),
              "{ groupId = 11, name = \"Truck copy 1\", units = { [1] = { unitId = 14, name = \"Truck-1 copy 1\", "
              "x = 100, y = 0 }, [2] = { unitId = 15, name = \"Truck-2 copy 1\", x = 95, y = 0 } } }");
    // The last old entry had no separator: a comma goes right after it, then
    // the new entries, each on its own line.
    EXPECT_NE(U8(ed.text()).find("x = -5, y = 0 } } },\n    \n[5] = { groupId = 10"), std::string::npos);
    // The first new entry already ends in a comma, so the second follows it directly on the next
    // line.
    EXPECT_NE(U8(ed.text()).find(" } } },\n[6] = { groupId = 11"), std::string::npos);
    EXPECT_EQ(ed.groups().size(), 4u);

    // A second paste gives further copies with the next names and IDs.
    const auto again = paste_groups(ed, num(0), txt("-2.5"));
    // Keys 5 and 6 were used by the first paste, so this one starts at 7.
    EXPECT_EQ(again[0], path("blue", 1, "vehicle", 7));
    // The offset is applied to the copied text and not to the earlier paste: x is 1.50 + 0 = 1.5
    // rather than 101.5, and y is 2 - 2.5 = -0.5. The name moves on to "copy 2" because "Tank copy
    // 1" is now in the mission.
    EXPECT_NE(at(ed, again[0]).find("groupId = 12, name = \"Tank copy 2\", x = 1.5, y = -0.5"), std::string::npos);

    // One undo per paste; after both, the text must equal the original exactly, including the
    // comma that was added after the last old entry.
    ASSERT_TRUE(ed.undo());
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
    EXPECT_EQ(ed.clipboard_count(), 2u);  // undo never touches the clipboard
    // Redo brings back just the first paste, so the count is the two original groups plus two
    // copies.
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(ed.groups().size(), 4u);
}

TEST(EditorCopy, DuplicateLeavesTheClipboardAndLabelsItsStep) {
    Editor ed(make_archive(TWO_VEHICLES));
    // Blanks around a typed offset are accepted, and text and number offsets may be mixed in one
    // call.
    const auto dup = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 4)}), txt(" 10 "), num(20));
    EXPECT_EQ(dup, std::vector<Selector>{path("blue", 1, "vehicle", 5)});
    EXPECT_EQ(ed.undo_label(), "Duplicate 1 group(s)");
    // Duplicating does not pass through the clipboard, so something copied earlier would still be
    // there to paste.
    EXPECT_EQ(ed.clipboard_count(), 0u);
    // The second truck stands at -5, 0, so the offsets 10 and 20 put it at 5, 20.
    EXPECT_NE(at(ed, dup[0]).find("x = 5, y = 20 }"), std::string::npos);
    // Duplicating by ID, in selection order.
    const auto two = duplicate_groups(ed, std::vector<GroupRef>{GroupRef(9), GroupRef(5)});
    // Group 9 is named first and therefore gets key 6, ahead of the copy of group 5 at key 7. The
    // result lists the new paths in that same order.
    EXPECT_EQ(two, (std::vector<Selector>{path("blue", 1, "vehicle", 6), path("blue", 1, "vehicle", 7)}));
    // The duplicate made above already took "Truck copy 1".
    EXPECT_NE(at(ed, two[0]).find("name = \"Truck copy 2\""), std::string::npos);
}

TEST(EditorCopy, ThePastedGroupReproducesTheCopyEvenAfterTheSourceChanged) {
    Editor ed(make_archive(TWO_VEHICLES));
    copy_groups(ed, refs({path("blue", 1, "vehicle", 1)}));
    // The node is looked up after the copy was taken, and its start and end give the exact range
    // of the quoted name in the current text.
    const lua::Node* name = ed.document()->lookup(
        {U"coalition", U"blue", U"country", 1, U"vehicle", U"group", 1, U"name"});
    // The replacement has to include the quotes, because the range of a string value covers them
    // as well.
    const std::vector<lua::Patch> rename{{ed.document()->start(name), ed.document()->end(name), U"\"Renamed\""}};
    ed.commit_patches(rename, "Rename");
    const auto pasted = paste_groups(ed);
    // The copy is named after the text held since copy_groups. Had the paste read the mission
    // again, the name would have been "Renamed copy 1".
    EXPECT_NE(at(ed, pasted[0]).find("name = \"Tank copy 1\""), std::string::npos);
}

TEST(EditorCopy, IdsAndNamesAreFreshCopiesOfOneScan) {
    Editor ed(make_archive(TWO_VEHICLES));
    // The scan collects the IDs and names of the whole mission into four sets. Groups and units
    // are kept apart because their IDs are separate number ranges, so a group and a unit may share
    // a number.
    IdsAndNames first = detail::ids_and_names(ed);
    EXPECT_EQ(first.group_ids, (std::set<std::int64_t>{5, 9}));
    EXPECT_EQ(first.unit_ids, (std::set<std::int64_t>{7, 8, 12}));
    EXPECT_EQ(first.group_names, (std::set<Text>{U"Tank", U"Truck"}));
    EXPECT_EQ(first.unit_names, (std::set<Text>{U"Tank-1", U"Truck-1", U"Truck-2"}));
    // Allocation adds to the sets it is given. This insertion stands for that: 99 must not show up
    // in the next call's result, or a paste that was refused half way would leave IDs reserved.
    first.group_ids.insert(99);
    EXPECT_EQ(detail::ids_and_names(ed).group_ids, (std::set<std::int64_t>{5, 9}));
    // The scan itself is kept with the editor's group lookup, so later calls can copy it without
    // walking the mission again.
    ASSERT_TRUE(detail::group_lookup(ed).ids_and_names.has_value());

    // A refused scan is not kept: it runs (and refuses) again.
    Editor bad(make_archive(mission(country(
        1, "USA", 2, "vehicle", "     [1] = { groupId = 1, name = \"A\", units = { [1] = { unitId = 0 } } },\n"))));
    // A unit ID of 0 counts as invalid, and one such unit is enough to refuse the whole mission.
    const std::string invalid = "Existing unit IDs are missing, invalid or duplicated; cloning is disabled";
    EXPECT_EQ(refusal([&] { detail::ids_and_names(bad); }), invalid);
    // Nothing may be stored when the scan throws; a half-filled result kept here would let the
    // next call succeed.
    EXPECT_FALSE(detail::group_lookup(bad).ids_and_names.has_value());
    EXPECT_EQ(refusal([&] { detail::ids_and_names(bad); }), invalid);
}

// ---------------------------------------------------------------------------
// IDs and names

TEST(EditorCopy, NewIdsContinueAfterTheLargestOrFillFromOne) {
    // One allocation case. An empty expect means that the allocation has to be refused.
    struct Row {
        std::set<std::int64_t> reserved;
        std::int64_t max_id;
        std::optional<std::int64_t> expect;
    };
    // While the largest ID is below the limit, the next one is largest plus one: {3, 7} gives 8
    // and leaves the gaps. Once the limit itself is taken, the smallest free number from 1 is
    // used: {1, 2, 5, 9} with limit 9 gives 3, and {2, 3, 9} gives 1. A range with no gap left,
    // {1, 2, 3} with limit 3, is refused.
    const std::vector<Row> rows = {
        {{}, MAX_ID, 1},          {{3, 7}, MAX_ID, 8},   {{1, 2, 5, 9}, 9, 3},
        {{2, 3, 9}, 9, 1},        {{1, 2, 3}, 3, std::nullopt},
    };
    for (const Row& row : rows) {
        // Works on a copy, because allocate_id changes the set and the row is needed unchanged for
        // the comparison in the refusal case.
        std::set<std::int64_t> reserved = row.reserved;
        if (row.expect) {
            EXPECT_EQ(detail::allocate_id(reserved, row.max_id), *row.expect);
            // The new ID is reserved by the same call, so asking again with the same set cannot
            // return it twice.
            EXPECT_TRUE(reserved.contains(*row.expect));
        } else {
            EXPECT_EQ(refusal([&] { detail::allocate_id(reserved, row.max_id); }), "No free IDs remain");
            // A refusal must leave the set as it was.
            EXPECT_EQ(reserved, row.reserved);
        }
    }
    // In a mission: the largest group ID is MAX_ID, so the copy takes 2.
    Editor ed(make_archive(mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"A\", units = { [1] = { unitId = 2147483647, name = \"a\" } } },\n"
        "     [2] = { groupId = 2147483647, name = \"B\", units = { [1] = { unitId = 1, name = \"b\" } } },\n"))));
    // Both 2147483647 and 1 are in use as group IDs and as unit IDs, so each range falls back to
    // filling gaps and gives 2.
    const auto dup = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 2)}));
    EXPECT_EQ(at(ed, dup[0]), "{ groupId = 2, name = \"B copy 1\", units = { [1] = { unitId = 2, name = \"b copy 1\" } } }");
}

TEST(EditorCopy, NamesAvoidEveryGroupAndUnitName) {
    // Long enough that adding " copy 1" would pass 120 characters. The stem is cut to 113, and 113
    // + 7 = 120, so the suffix stays whole.
    const std::string long_name(118, 'n');
    struct Row {
        std::string group_name, unit_name, expect_group, expect_unit;
    };
    // Groups and units share one pool of names. In the first row a unit already holds "Tank copy
    // 1", so the group becomes "Tank copy 2". In the second the group is named first and takes
    // "Tank copy 1", which leaves "Tank copy 2" for the unit. An existing suffix counts as part of
    // the name, so "Tank copy 1" turns into "Tank copy 1 copy 1".
    const std::vector<Row> rows = {
        {"Tank", "Tank copy 1", "Tank copy 2", "Tank copy 1 copy 1"},
        {"Tank", "Tank", "Tank copy 1", "Tank copy 2"},
        {long_name, "u", long_name.substr(0, 113) + " copy 1", "u copy 1"},
        {"Tank copy 1", "x", "Tank copy 1 copy 1", "x copy 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.group_name);
        Editor ed(make_archive(mission(
            country(1, "USA", 2, "vehicle",
                    "     [1] = { groupId = 1, name = \"" + row.group_name + "\", units = { [1] = { unitId = 1, name = \"" +
                        row.unit_name + "\" } } },\n"))));
        const auto dup = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 1)}));
        // With one group and one unit in the mission, both copies get ID 2, and the whole entry
        // can be compared instead of just the names.
        EXPECT_EQ(at(ed, dup[0]), "{ groupId = 2, name = \"" + row.expect_group +
                                      "\", units = { [1] = { unitId = 2, name = \"" + row.expect_unit + "\" } } }");
    }
}

// ---------------------------------------------------------------------------
// Offsets and coordinates

TEST(EditorCopy, OffsetsAndCoordinateRange) {
    // Group 1 sits 50 below 1000000000000 to probe the coordinate limit, group 2 has a text where
    // a number belongs, and group 3 uses an exponent, trailing zeros and a hexadecimal literal.
    const std::string one = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"A\", x = 999999999950, y = 0, units = { [1] = { unitId = 1, name = \"a\" } } },\n"
        "     [2] = { groupId = 2, name = \"B\", x = \"far\", units = { [1] = { unitId = 2, name = \"b\" } } },\n"
        "     [3] = { groupId = 3, name = \"C\", x = 1e3, y = 0.00, units = { [1] = { unitId = 3, name = \"c\", x = 0x10 } } },\n"));
    const std::string WITHIN = "Offsets must be within ±100000 metres";
    struct Row {
        int group;
        Value dx, dy;
        std::string expect;  // a refusal, or a fragment of the new group
    };
    // Both limits are inclusive: 999999999950 + 50 is accepted and + 51 is refused, and an offset
    // of 100000 passes where 100000.5 does not. Offsets of zero still rewrite the numbers in plain
    // decimal, so 1e3 becomes 1000, 0.00 becomes 0 and 0x10 becomes 16. A boolean is no number,
    // and the "1e400" row reports the Y offset because parsing comes before the range check.
    const std::vector<Row> rows = {
        {1, num(0), num(0), "x = 999999999950, y = 0"},
        {1, num(50), num(0), "x = 1000000000000, y = 0"},
        {1, num(51), num(0), "Coordinate is outside the supported numeric range"},
        {3, num(100000), txt("-100000"), "x = 101000, y = -100000"},
        {3, txt("100000.5"), num(0), WITHIN},
        {3, num(0), txt("-100000.5"), WITHIN},
        {3, Value(0.25), Value(-0.0), "x = 1000.25, y = 0"},
        {3, num(0), num(0), "x = 1000, y = 0, units = { [1] = { unitId = 4, name = \"c copy 1\", x = 16 }"},
        {3, txt("abc"), num(0), "X offset: enter a finite decimal number"},
        {3, num(0), Value(true), "Y offset: enter a finite decimal number"},
        {3, txt("1e400"), txt("x"), "Y offset: enter a finite decimal number"},  // both are read first
        {2, num(0), num(0), "Group, unit and route coordinates must be numbers"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expect);
        // A new editor for each row keeps the IDs and names independent of the rows before, which
        // is why unit 4 and "c copy 1" can be written out in the table.
        Editor ed(make_archive(one));
        const Text before = ed.text().to_text();
        std::string got;
        try {
            // The result and the refusal message both end up in the same string, so one search
            // below serves rows of either kind.
            auto dup = duplicate_groups(ed, refs({path("blue", 1, "vehicle", row.group)}), row.dx, row.dy);
            got = at(ed, dup[0]);
        } catch (const EditorError& e) {
            got = e.what();
            // A refusal must come before anything is committed: same text and no undo step.
            EXPECT_EQ(ed.text(), before);
            EXPECT_FALSE(ed.can_undo());
        }
        EXPECT_NE(got.find(row.expect), std::string::npos) << got;
    }
}

TEST(EditorCopy, RouteSpansFollowTheMovedPoints) {
    // The first group has a single point and an empty spans table. The second has three points but
    // a spans table with just one entry, all zeros, so a copy that carried the old spans over
    // would be noticed.
    const std::string route_mission = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"One\", units = { [1] = { unitId = 1, name = \"a\" } },\n"
        "       route = { spans = { }, points = { [1] = { x = 1, y = 1 } } } },\n"
        "     [2] = { groupId = 2, name = \"Three\", units = { [1] = { unitId = 2, name = \"b\" } },\n"
        "       route = { spans = { [1] = { [1] = { x = 0, y = 0 }, [2] = { x = 0, y = 0 } } },\n"
        "         points = { [1] = { x = 1, y = 1.5 }, [2] = { x = 2, y = 2 }, [3] = { x = 3.25, y = -3 } } } },\n"));
    Editor ed(make_archive(route_mission));
    auto one = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 1)}), num(10), num(1));
    // The route with one point keeps its spans as written, inner blank included, while the point
    // moves from 1, 1 to 11, 2.
    EXPECT_NE(at(ed, one[0]).find("route = { spans = { }, points = { [1] = { x = 11, y = 2 } } } }"),
              std::string::npos);
    auto three = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 2)}), num(10), num(1));
    // The spans are built anew from the points after the move. Each entry runs from one point to
    // the next and the last one from the final point to itself, so three points give three
    // entries. With offsets 10 and 1 the points are 11, 2.5 and 12, 3 and 13.25, -2; building from
    // the unmoved points would leave the spans behind at the source.
    EXPECT_NE(at(ed, three[0]).find(
                  "route = { spans = {[1] = {{x = 11, y = 2.5}, {x = 12, y = 3}}, [2] = {{x = 12, y = 3}, "
                  "{x = 13.25, y = -2}}, [3] = {{x = 13.25, y = -2}, {x = 13.25, y = -2}}},\n"
                  "         points = { [1] = { x = 11, y = 2.5 }, [2] = { x = 12, y = 3 }, [3] = { x = 13.25, y = -2 } } } }"),
              std::string::npos)
        << at(ed, three[0]);

    // No points give an empty table rather than a malformed one.
    std::vector<std::pair<decimal::Decimal, decimal::Decimal>> none;
    EXPECT_EQ(U8(detail::span_text(none)), "{}");
}

// ---------------------------------------------------------------------------
// Task slots

std::string eplrs_point(int id) {
    // A route point whose task carries an EPLRS action. The id is the action's own groupId
    // parameter, which is numbered apart from the IDs of the groups.
    return "{ x = 0, y = 0, task = { id = \"ComboTask\", params = { tasks = { [1] = { id = \"WrappedAction\", "
           "number = 1, auto = true, enabled = true, params = { action = { id = \"EPLRS\", params = { value = true, "
           "groupId = " +
           std::to_string(id) + " } } } } } } } }";
}
std::string eplrs_group_task(int id) {
    // The same action placed in the group's own task list instead of a route point. The text ends
    // in a comma and a blank so that it can stand in front of the units.
    return "tasks = { [1] = { id = \"WrappedAction\", number = 1, auto = true, enabled = true, params = { action = "
           "{ id = \"EPLRS\", params = { value = true, groupId = " +
           std::to_string(id) + " } } } } }, ";
}

TEST(EditorCopy, EplrsIdsComeFromTheirPool) {
    // V1, V2 and the helicopter hold EPLRS numbers 1, 2 and 1 in their routes and the plane holds
    // 3. G1 and G2 hold 7 and 8 at group level, which must not count as used.
    const std::string m =
        mission(country(1, "USA", 2, "vehicle",
                        "     [1] = { groupId = 1, name = \"V1\", units = { [1] = { unitId = 1, name = \"a\" } }, route = "
                        "{ points = { [1] = " + eplrs_point(1) + " } } },\n"
                        "     [2] = { groupId = 2, name = \"V2\", units = { [1] = { unitId = 2, name = \"b\" } }, route = "
                        "{ points = { [1] = " + eplrs_point(2) + " } } },\n"
                        "     [3] = { groupId = 3, name = \"G1\", " + eplrs_group_task(7) +
                        "units = { [1] = { unitId = 3, name = \"c\" } } },\n"
                        "     [4] = { groupId = 4, name = \"G2\", " + eplrs_group_task(8) +
                        "units = { [1] = { unitId = 4, name = \"d\" } } },\n") +
                country(2, "UK", 4, "plane",
                        "     [1] = { groupId = 5, name = \"P1\", units = { [1] = { unitId = 5, name = \"p\", callsign = "
                        "{ [1] = 1, [2] = 1, [3] = 1, name = \"Enfield11\" } } }, route = { points = { [1] = " +
                        eplrs_point(3) + " } } },\n") +
                country(3, "Canada", 8, "helicopter",
                        "     [1] = { groupId = 6, name = \"H1\", units = { [1] = { unitId = 6, name = \"h\", callsign = "
                        "{ [1] = 1, [2] = 1, [3] = 1, name = \"Enfield11\" } } }, route = { points = { [1] = " +
                        eplrs_point(1) + " } } },\n"));
    struct Row {
        std::vector<Selector> groups;
        std::vector<std::string> expect;  // groupId = N of each copy's action
    };
    // Ground pool {1, 2}, plane pool {3}.
    const std::vector<Row> rows = {
        {{path("blue", 1, "vehicle", 1), path("blue", 1, "vehicle", 2)}, {"groupId = 3 }", "groupId = 4 }"}},
        {{path("blue", 1, "vehicle", 3), path("blue", 1, "vehicle", 4)}, {"groupId = 3 }", "groupId = 3 }"}},
        {{path("blue", 2, "plane", 1)}, {"groupId = 1 }"}},
        {{path("blue", 3, "helicopter", 1)}, {"groupId = 3 }"}},
    };
    // The two vehicles get 3 and then 4, since a number given to a route action is reserved for
    // the rest of the paste. The group-level actions both get 3, because such numbers never enter
    // the pool. The plane has its own pool, {3}, and takes 1, while the helicopter shares the pool
    // of the ground groups and takes 3.
    for (const Row& row : rows) {
        Editor ed(make_archive(m));
        const auto dup = duplicate_groups(ed, refs(row.groups));
        ASSERT_EQ(dup.size(), row.expect.size());
        for (std::size_t i = 0; i < dup.size(); ++i) {
            // The closing brace in the expected text matters: the action's groupId is the last
            // entry of its table, whereas the group's own groupId is followed by a comma and
            // cannot match by accident.
            EXPECT_NE(at(ed, dup[i]).find(row.expect[i]), std::string::npos) << at(ed, dup[i]);
        }
    }
    detail::EplrsPools pools = detail::eplrs_pools(Editor(make_archive(m)).groups());
    EXPECT_EQ(pools.plane, std::set<std::int64_t>{3});
    // Number 1 is used by a vehicle and by the helicopter. That is no conflict here, as the pool
    // just records which numbers are taken.
    EXPECT_EQ(pools.other, (std::set<std::int64_t>{1, 2}));
    std::set<std::int64_t> full;
    // Fills the whole range from 1 to 99, so nothing is left until 42 is released below and must
    // then be the one found.
    for (std::int64_t i = 1; i <= 99; ++i) full.insert(i);
    EXPECT_EQ(refusal([&] { detail::allocate_eplrs(full); }), "No free EPLRS group ID (1-99) remains; cloning is disabled");
    full.erase(42);
    EXPECT_EQ(detail::allocate_eplrs(full), 42);
}

std::string unit_action_point(int unit) {
    // A route point with an action that names a unit. The unitId follows "power = 10", which lets
    // the test find it apart from the unitId fields of the units themselves.
    return "{ x = 0, y = 0, task = { id = \"ComboTask\", params = { tasks = { [1] = { id = \"WrappedAction\", "
           "number = 1, auto = false, enabled = true, params = { action = { id = \"SetFrequencyForUnit\", params = { "
           "frequency = 1, modulation = 0, power = 10, unitId = " +
           std::to_string(unit) + " } } } } } } } }";
}

TEST(EditorCopy, TaskReferencesToOwnUnitsFollowTheCopy) {
    // Group A, with units 10 and 11, refers to its own unit 11 and to unit 30 of B. Group B refers
    // back to unit 10 of A. Group C has a cargo task for group 77, which is not in the mission.
    const std::string m = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"A\", units = { [1] = { unitId = 10, name = \"a1\" }, [2] = { unitId = 11, "
        "name = \"a2\" } }, route = { points = { [1] = " + unit_action_point(11) + ", [2] = " + unit_action_point(30) +
        " } } },\n"
        "     [2] = { groupId = 2, name = \"B\", units = { [1] = { unitId = 30, name = \"b1\" } }, route = { points = "
        "{ [1] = " + unit_action_point(10) + " } } },\n"
        "     [3] = { groupId = 3, name = \"C\", units = { [1] = { unitId = 31, name = \"c1\", x = 0, y = 0 } }, route = "
        "{ points = { [1] = { x = 0, y = 0, task = { id = \"ComboTask\", params = { tasks = { [1] = { id = "
        "\"CargoTransportationPlane\", number = 1, auto = false, enabled = true, params = { groupId = 77, "
        "unitIdTransport = 31 } } } } } } } } },\n"));
    Editor ed(make_archive(m));
    // The largest unit ID is 31, so units 10 and 11 are copied as 32 and 33 and the reference to
    // 11 has to become 33. The reference to 30 points outside the selection and stays.
    const auto dup = duplicate_groups(ed, refs({path("blue", 1, "vehicle", 1)}));
    const std::string copy = at(ed, dup[0]);
    EXPECT_NE(copy.find("power = 10, unitId = 33 }"), std::string::npos) << copy;  // own unit 2 -> its new ID
    EXPECT_NE(copy.find("power = 10, unitId = 30 }"), std::string::npos) << copy;  // another group: kept

    // A unit of another copied group refuses at copy time.
    const Text before = ed.text().to_text();
    // With A and B selected together, it would be unclear whether A's copy should refer to the old
    // unit 30 or to its copy. The message carries the name of the first group where this shows.
    EXPECT_EQ(refusal([&] {
                  copy_groups(ed, refs({path("blue", 1, "vehicle", 1), path("blue", 1, "vehicle", 2)}));
              }),
              "A: Task references a unit of another copied group; cloning is disabled");
    // The refused copy stored nothing, not even the groups that had already been looked at.
    EXPECT_EQ(ed.clipboard_count(), 0u);
    // A cargo task naming a group that does not exist refuses at paste time.
    EXPECT_EQ(refusal([&] { duplicate_groups(ed, refs({path("blue", 1, "vehicle", 3)})); }),
              "C: cargo task references a missing group; cloning is disabled");
    // The comparison text was taken after the successful duplicate, so that first copy is still in
    // the mission and just the refused one is absent.
    EXPECT_EQ(ed.text(), before);
}

// ---------------------------------------------------------------------------
// Aircraft identities and copy-time resets

std::string western(int callname, int flight, int element, const std::string& name) {
    // The name is passed separately from the three numbers, so a test can write one that does not
    // match them, as "Custom" does.
    return "callsign = { [1] = " + std::to_string(callname) + ", [2] = " + std::to_string(flight) + ", [3] = " +
           std::to_string(element) + ", name = \"" + name + "\" }";
}

TEST(EditorCopy, WesternAircraftAreRenumbered) {
    // Flights 1 and 2 of the first callsign are in use, and the onboard numbers 010, 011 and 012
    // are taken. The 12 of group B is written as a number and the 012 of group C as text, so both
    // spellings have to be read.
    const std::string m = mission(country(
        1, "USA", 2, "plane",
        "     [1] = { groupId = 1, name = \"A\", units = {\n"
        "       [1] = { unitId = 1, name = \"a1\", onboard_num = \"010\", " + western(1, 1, 1, "Enfield11") + " },\n"
        "       [2] = { unitId = 2, name = \"a2\", onboard_num = \"011\", " + western(1, 1, 2, "Enfield12") + " } } },\n"
        "     [2] = { groupId = 2, name = \"B\", units = { [1] = { unitId = 3, name = \"b1\", onboard_num = 12, " +
            western(1, 2, 1, "Enfield21") + " } } },\n"
        "     [3] = { groupId = 3, name = \"C\", units = { [1] = { unitId = 4, name = \"c1\", " +
            western(1, 5, 1, "Custom") + ", onboard_num = \"012\" } } },\n"));
    Editor ed(make_archive(m));
    const auto dup = duplicate_groups(ed, refs({path("blue", 1, "plane", 1), path("blue", 1, "plane", 2)}));
    // The two units of one group stay together: the flight goes from 1 to 3, the first free one,
    // and the elements 1 and 2 are kept. The callsign's name is rewritten to match, from
    // "Enfield11" to "Enfield31". The onboard numbers continue at 013 and 014.
    EXPECT_EQ(at(ed, dup[0]),
              "{ groupId = 4, name = \"A copy 1\", units = {\n"
              "       [1] = { unitId = 5, name = \"a1 copy 1\", onboard_num = \"013\", " + western(1, 3, 1, "Enfield31") +
                  " },\n"
              "       [2] = { unitId = 6, name = \"a2 copy 1\", onboard_num = \"014\", " + western(1, 3, 2, "Enfield32") +
                  " } } }");
    // The second group of the same paste sees what the first one took, so it gets flight 4 and
    // onboard number 015. The plain number 12 is replaced by quoted text of three digits.
    EXPECT_EQ(at(ed, dup[1]), "{ groupId = 5, name = \"B copy 1\", units = { [1] = { unitId = 7, name = \"b1 copy 1\", "
                              "onboard_num = \"015\", " + western(1, 4, 1, "Enfield41") + " } } }");
    // A callsign whose name does not end in its flight and element stays.
    const auto custom = duplicate_groups(ed, refs({path("blue", 1, "plane", 3)}));
    // The onboard number is still renewed, to 016 after the three given above, so keeping the
    // callsign does not exempt a unit from the other changes.
    EXPECT_EQ(at(ed, custom[0]), "{ groupId = 6, name = \"C copy 1\", units = { [1] = { unitId = 8, name = \"c1 copy 1\", " +
                                     western(1, 5, 1, "Custom") + ", onboard_num = \"016\" } } }");
}

// The callsigns here are plain values instead of tables: 7 and 100 as numbers and 101 as text.
// Unit s1 has neither a callsign nor an onboard number, which makes the copy add both fields.
const std::string EASTERN = mission(
    "",
    country(1, "Russia", 0, "plane",
            "     [1] = { groupId = 1, name = \"Su\", units = { [1] = { unitId = 1, name = \"s1\", x = 0, y = 0 },"
            " [2] = { unitId = 2, name = \"s2\", callsign = 7, onboard_num = \"010\" } } },\n"
            "     [2] = { groupId = 2, name = \"Mig\", units = { [1] = { unitId = 3, name = \"m1\", callsign = 100 },"
            " [2] = { unitId = 4, name = \"m2\", callsign = \"101\" } } },\n"));

TEST(EditorCopy, EasternAircraftTakeTheNextCallsign) {
    Editor ed(make_archive(EASTERN));
    // Fields that exist are replaced in place, as in the second unit. For the first unit they are
    // added before the closing brace, after a comma that its last entry lacked. Onboard number 010
    // is in use, so the two units get 011 and 012.
    const auto dup = duplicate_groups(ed, refs({path("red", 1, "plane", 1)}));
    EXPECT_EQ(dup, std::vector<Selector>{path("red", 1, "plane", 3)});
    // Callsigns 7, 100, 101: the gap rule gives 102 for every unit.
    EXPECT_EQ(at(ed, dup[0]),
              "{ groupId = 3, name = \"Su copy 1\", units = { [1] = { unitId = 5, name = \"s1 copy 1\", x = 100, "
              "y = 0,  onboard_num = \"011\", callsign = 102,}, [2] = { unitId = 6, name = \"s2 copy 1\", callsign = "
              "102, onboard_num = \"012\" } } }");
    const Text before = ed.text().to_text();
    EXPECT_EQ(
        refusal([&] {
            duplicate_groups(ed, refs({path("red", 1, "plane", 1), path("red", 1, "plane", 2)}));
        }),
        "Several aircraft groups of one country in one paste cannot be cloned safely: eastern callsigns depend on "
        "the order ME copies them");
    // The refusal covers both groups, although either could be duplicated by itself.
    EXPECT_EQ(ed.text(), before);
}

TEST(EditorCopy, CopyTimeResets) {
    // The first group holds a value for each reset: an uncontrolled flag, filled point tables,
    // targets on a route point and a Player unit. In the second the same fields are already reset,
    // or hold something other than a table.
    const std::string m = mission(country(
        1, "USA", 2, "plane",
        "     [1] = { groupId = 1, name = \"A\", uncontrolled = true, INUFixPoints = { [1] = { x = 1 } }, "
        "NavTargetPoints = {}, units = { [1] = { unitId = 1, name = \"a\", skill = \"Player\", onboard_num = \"050\", " +
            western(1, 1, 1, "Enfield11") + " } }, route = { points = { [1] = { x = 0, y = 0, targets = { [1] = 5 } } } } },\n"
        "     [2] = { groupId = 2, name = \"B\", uncontrolled = false, INUFixPoints = false, units = { [1] = { unitId = 2, "
        "name = \"b\", skill = \"Client\"; callsign = \"Text\"; } } },\n"));
    Editor ed(make_archive(m));
    const auto dup = duplicate_groups(ed, refs({path("blue", 1, "plane", 1), path("blue", 1, "plane", 2)}));
    // The filled tables are emptied and their fields kept, Player becomes Client, and uncontrolled
    // becomes false. Onboard number 050 is replaced by 010, which shows that the numbers are
    // filled from the lowest free one from 010 up and do not continue after the largest.
    EXPECT_EQ(at(ed, dup[0]),
              "{ groupId = 3, name = \"A copy 1\", uncontrolled = false, INUFixPoints = {}, NavTargetPoints = {}, units = "
              "{ [1] = { unitId = 3, name = \"a copy 1\", skill = \"Client\", onboard_num = \"010\", " +
                  western(1, 2, 1, "Enfield21") + " } }, route = { points = { [1] = { x = 100, y = 0, targets = {} } } } }");
    // A western unit without a readable callsign table keeps it; a unit whose
    // last entry has a separator gets no extra comma.
    EXPECT_EQ(at(ed, dup[1]), "{ groupId = 4, name = \"B copy 1\", uncontrolled = false, INUFixPoints = false, units = { "
                              "[1] = { unitId = 4, name = \"b copy 1\", skill = \"Client\"; callsign = \"Text\";  "
                              "onboard_num = \"011\",} } }");
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditorCopy, RefusalsChangeNothing) {
    // The second group carries a field with "Script" in its name, which is enough to rule it out.
    // The first one is plain, so mixing them shows that one refused group stops the whole
    // selection.
    const std::string m = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"Good\", units = { [1] = { unitId = 1, name = \"g\" } } },\n"
        "     [2] = { groupId = 2, name = \"Scripted\", units = { [1] = { unitId = 2, name = \"s\" } }, "
        "myScript = \"x\" },\n"));
    // Two groups with ID 1 but different units, so that the group check is the one that trips.
    const std::string duplicated = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"A\", units = { [1] = { unitId = 1, name = \"a\" } } },\n"
        "     [2] = { groupId = 1, name = \"B\", units = { [1] = { unitId = 2, name = \"b\" } } },\n"));
    // The reverse case: different group IDs and one unit ID used twice.
    const std::string bad_units = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"A\", units = { [1] = { unitId = 1, name = \"a\" } } },\n"
        "     [2] = { groupId = 2, name = \"B\", units = { [1] = { unitId = 1, name = \"b\" } } },\n"));
    struct Row {
        std::string mission;
        std::function<void(Editor&)> act;
        std::string expect;
    };
    // The rows pair an action with its exact message. The missing ID and the missing path are told
    // apart, and a refusal caused by one group starts with that group's name. The two missions
    // with duplicated IDs are refused whichever group is selected, since the scan covers the whole
    // mission.
    const std::vector<Row> rows = {
        {m, [](Editor& ed) { copy_groups(ed, std::vector<GroupRef>{}); }, "Select at least one group"},
        {m, [](Editor& ed) { copy_groups(ed, std::vector<GroupRef>{GroupRef(42)}); },
         "Group ID is missing or ambiguous; select by path"},
        {m, [](Editor& ed) { copy_groups(ed, refs({path("blue", 1, "vehicle", 9)})); },
         "Selection no longer exists; select a group again"},
        {m,
         [](Editor& ed) {
             // The plain group comes first and passes, yet the clipboard must stay empty: a
             // selection is taken whole or not at all.
             copy_groups(ed, refs({path("blue", 1, "vehicle", 1), path("blue", 1, "vehicle", 2)}));
         },
         "Scripted: Script-bearing groups cannot be cloned safely"},
        {m, [](Editor& ed) { paste_groups(ed); }, "Copy one or more supported groups first"},
        {duplicated, [](Editor& ed) { duplicate_groups(ed, refs({path("blue", 1, "vehicle", 1)})); },
         "Existing group IDs are missing, invalid or duplicated; cloning is disabled"},
        {bad_units, [](Editor& ed) { copy_groups(ed, refs({path("blue", 1, "vehicle", 1)})); },
         "Existing unit IDs are missing, invalid or duplicated; cloning is disabled"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expect);
        Editor ed(make_archive(row.mission));
        const Text before = ed.text().to_text();
        // The action runs once, and the three checks below hold for copy, paste and duplicate
        // alike: same text, no undo step, empty clipboard.
        EXPECT_EQ(refusal([&] { row.act(ed); }), row.expect);
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
        EXPECT_EQ(ed.clipboard_count(), 0u);
    }

    // A refused copy keeps the earlier clipboard.
    Editor ed(make_archive(m));
    // Fills the clipboard first, so there is something that the refused copy could have
    // overwritten or cleared.
    copy_groups(ed, refs({path("blue", 1, "vehicle", 1)}));
    EXPECT_EQ(refusal([&] { copy_groups(ed, refs({path("blue", 1, "vehicle", 2)})); }),
              "Scripted: Script-bearing groups cannot be cloned safely");
    EXPECT_EQ(ed.clipboard_count(), 1u);
    // The kept entry must still be usable, not just counted.
    EXPECT_EQ(paste_groups(ed).size(), 1u);
}

TEST(EditorCopy, PasteAfterTheSourceArrayWasRemoved) {
    // The clipboard remembers where its groups came from, and a paste goes back to that place.
    // These rows take the place away between copy and paste.
    const std::string m =
        mission(country(1, "USA", 2, "vehicle",
                        "     [1] = { groupId = 1, name = \"V\", units = { [1] = { unitId = 1, name = \"v\" } } },\n") +
                country(2, "UK", 4, "plane",
                        "     [1] = { groupId = 2, name = \"P\", units = { [1] = { unitId = 2, name = \"p\", " +
                            western(1, 1, 1, "Enfield11") + " } } },\n"));
    struct Row {
        Selector group;
        std::vector<lua::LuaKey> removed;  // replaced by false
        std::string expect;
    };
    // Removing the group array alone trips the check for the parent table. In the second row the
    // plane's whole country is gone, and its group array with it; for aircraft the country is
    // checked first, as its callsigns are needed, so that message is the one reported.
    const std::vector<Row> rows = {
        {path("blue", 1, "vehicle", 1), {U"coalition", U"blue", U"country", 1, U"vehicle", U"group"},
         "Original parent group table is missing or unsupported"},
        {path("blue", 2, "plane", 1), {U"coalition", U"blue", U"country", 2},
         "Aircraft country table is missing or unsupported"},
    };
    for (const Row& row : rows) {
        Editor ed(make_archive(m));
        copy_groups(ed, refs({row.group}));
        const lua::Node* node = ed.document()->lookup(row.removed);
        ASSERT_NE(node, nullptr);
        // Replacing the value with false keeps the mission valid Lua, so the edit itself is
        // accepted and the key remains with an unusable value.
        const std::vector<lua::Patch> cut{{ed.document()->start(node), ed.document()->end(node), U"false"}};
        ed.commit_patches(cut, "Delete");
        const Text before = ed.text().to_text();
        EXPECT_EQ(refusal([&] { paste_groups(ed); }), row.expect);
        EXPECT_EQ(ed.text(), before);
        // The one step is the edit made above; the refused paste adds none.
        EXPECT_EQ(ed.history().size(), 1u);
    }
}

TEST(EditorCopy, NewGroupKeysStayBelowTwoToThe53) {
    // Above 2^53 a Lua number no longer holds every integer, so a new key
    // there could collide with an old one when the mission is read again.
    const std::int64_t last = (std::int64_t{1} << 53) - 1;
    const std::string too_large = "Original parent group table keys are too large for a new group key";
    struct Row {
        std::int64_t key;                 // the one group's key
        std::vector<std::string> expect;  // per duplicate in turn; "<no refusal>" when it is made
    };
    // Starting one below the limit, the first duplicate takes the last allowed key and the second
    // is refused. Starting at the limit, even the first one is refused.
    const std::vector<Row> rows = {
        {last - 1, {"<no refusal>", too_large}},
        {last, {too_large}},
    };
    for (const Row& row : rows) {
        Editor ed(make_archive(mission(
            country(1, "USA", 2, "vehicle",
                    "     [" + std::to_string(row.key) +
                        "] = { groupId = 1, name = \"V\", units = { [1] = { unitId = 1, name = \"v\" } } },\n"))));
        Selector group = path("blue", 1, "vehicle", 1);
        // path() takes the group key as an int, which cannot hold these values, so the last key is
        // replaced afterwards with the 64-bit one.
        group.back() = lua::LuaKey(row.key);
        for (const std::string& expect : row.expect) {
            const Text before = ed.text().to_text();
            // Counted anew for each attempt, because a duplicate that succeeded before has added a
            // step of its own.
            const std::size_t steps = ed.history().size();
            // Both attempts name the same source group. Its path stays valid after the first
            // duplicate, since a paste adds a new key and renumbers nothing.
            EXPECT_EQ(refusal([&] { duplicate_groups(ed, refs({group})); }), expect) << row.key;
            if (expect != "<no refusal>") {
                EXPECT_EQ(ed.text(), before);
                EXPECT_EQ(ed.history().size(), steps);
            }
        }
    }
}

TEST(EditorCopy, CrlfFileGetsLfFramedEntries) {
    std::string m = mission(country(
        1, "USA", 2, "vehicle",
        "     [1] = { groupId = 1, name = \"V\",\n       units = { [1] = { unitId = 1, name = \"v\" } } },\n"));
    std::string crlf;
    // Puts a carriage return before each line feed, so the whole mission uses CRLF before it is
    // loaded.
    for (char c : m) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    Editor ed(make_archive(crlf));
    duplicate_groups(ed, refs({path("blue", 1, "vehicle", 1)}));
    // The line ends that frame the new entry are bare line feeds, while the one inside the copied
    // group stays CRLF because the text is carried over as it was. The source entry already ended
    // in a comma, so no second one is added.
    EXPECT_NE(U8(ed.text()).find("} },\r\n    \n[2] = { groupId = 2, name = \"V copy 1\",\r\n       units = { [1] = { "
                                 "unitId = 2, name = \"v copy 1\" } } },\n} },\r\n"),
              std::string::npos)
        << U8(ed.text());
}

TEST(EditorCopy, PasteBodyRefusesWhatTheClipboardCannotCarry) {
    // Records made by hand reach the paste's own checks, which a copy of the
    // current document never trips.
    Editor ed(make_archive(TWO_VEHICLES));
    // The path of the group table itself, one key shorter than a group's path. It exists in this
    // mission, so the parent check passes and the later checks are reached.
    const std::vector<lua::LuaKey> parent{U"coalition", U"blue", U"country", 1, U"vehicle", U"group"};
    // Pairs a raw group text with its parent table and category, in place of what copy_groups
    // would have stored.
    auto record = [&](std::string raw) { return detail::Copied{T(raw), parent, "vehicle"}; };
    // Groups a and b have different group IDs and share unit ID 7. Pasting a twice trips the group
    // check, while a and b together get past it and trip the unit check.
    const std::string a = "{ groupId = 5, name = \"A\", units = { [1] = { unitId = 7, name = \"a\" } } }";
    const std::string b = "{ groupId = 6, name = \"B\", units = { [1] = { unitId = 7, name = \"b\" } } }";
    struct Row {
        std::vector<std::string> raws;
        std::string expect;
    };
    // Points have to be numbered without a gap and each has to be a table. A missing y is refused
    // just when there is a spans table to rebuild from several points, whereas a y that is present
    // but no number is always refused.
    const std::vector<Row> rows = {
        {{a, a}, "Clipboard group IDs are duplicated"},
        {{a, b}, "Clipboard unit IDs are duplicated"},
        {{"{ groupId = 5, name = \"A\", units = {}, route = { points = { [1] = { x = 1, y = 1 }, [3] = { x = 1, y = 1 } } } }"},
         "Route points are malformed"},
        {{"{ groupId = 5, name = \"A\", units = {}, route = { points = { [1] = { x = 1, y = 1 }, [2] = 4 } } }"},
         "Route points are malformed"},
        {{"{ groupId = 5, name = \"A\", units = {}, route = { spans = {}, points = { [1] = { x = 1 }, [2] = { x = 1, y = 1 } } } }"},
         "Route points without numeric x and y cannot regenerate spans; cloning is disabled"},
        {{"{ groupId = 5, name = \"A\", units = {}, route = { points = { [1] = { x = 1, y = true } } } }"},
         "Group, unit and route coordinates must be numbers"},
        {{"{ groupId = 5, name = \"A\", x = 1e300, units = {} }"}, "Coordinate is outside the supported numeric range"},
        // Beyond the exact reading of literals.
        {{"{ groupId = 5, name = \"A\", x = 1e-5000, units = {} }"}, "Coordinate is outside the supported numeric range"},
    };
    const Text before = ed.text().to_text();
    for (const Row& row : rows) {
        std::vector<detail::Copied> records;
        for (const std::string& raw : row.raws) records.push_back(record(raw));
        // Calls the paste body directly with the records, so the editor's clipboard, which is
        // empty here, plays no part.
        EXPECT_EQ(refusal([&] { detail::paste(ed, records, num(100), num(0), "Paste"); }), row.expect);
        EXPECT_EQ(ed.text(), before);
        EXPECT_FALSE(ed.can_undo());
    }
    // Without spans a route of one point or of points lacking y still pastes.
    const std::vector<detail::Copied> ok{
        record("{ groupId = 5, name = \"A\", units = {}, route = { spans = 1, points = { [1] = { x = 1 } } } }")};
    const auto made = detail::paste(ed, ok, num(1), num(0), "Paste");
    // A spans value that is no table is carried over, the missing y is not invented, and x moves
    // from 1 to 2. The group ID is 10, after the mission's 9 and not after the record's own 5.
    EXPECT_EQ(at(ed, made[0]), "{ groupId = 10, name = \"A copy 1\", units = {}, route = { spans = 1, points = { [1] = { x = 2 } } } }");
}

TEST(EditorCopy, EasternCallsignThatTurnedUnreadableRefusesThePaste) {
    Editor ed(make_archive(EASTERN));
    copy_groups(ed, refs({path("red", 1, "plane", 1)}));
    // The callsign belongs to the other group of the same country, not to the copied one. The next
    // callsign is worked out from the country's aircraft, so an edit there can affect this paste.
    const lua::Node* callsign = ed.document()->lookup(
        {U"coalition", U"red", U"country", 1, U"plane", U"group", 2, U"units", 1, U"callsign"});
    ASSERT_NE(callsign, nullptr);
    // Turns the callsign 100 into 100.5, which is still valid Lua but no whole number to count
    // from.
    const std::vector<lua::Patch> fraction{{ed.document()->start(callsign), ed.document()->end(callsign), U"100.5"}};
    ed.commit_patches(fraction, "Edit");
    // The copy went through while the callsign was still whole, so this shows that the callsigns
    // are read again from the current mission at paste time.
    EXPECT_EQ(refusal([&] { paste_groups(ed); }),
              "Fractional aircraft callsigns cannot be read exactly; cloning is disabled");
    EXPECT_EQ(ed.history().size(), 1u);
}

// ---------------------------------------------------------------------------
// Real missions

TEST(EditorCopyRealData, DuplicateEligibleGroupsAndUndo) {
    const auto files = quorvane_test::real_mission_files();
    // The mission files are optional, so a machine without them reports a skip rather than a
    // failure.
    if (files.empty()) GTEST_SKIP() << "no real missions";
    int missions = 0;
    int duplicated = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Lets the editor be built inside the try block and still be used after it.
        std::optional<Editor> opened;
        try {
            opened.emplace(Editor::open(file));
        } catch (const std::exception&) {
            continue;  // missions the archive rules refuse are not this test's concern
        }
        Editor& ed = *opened;
        ++missions;
        try {
            // Called for its refusal alone. Running it up front separates missions that cannot be
            // copied from at all from the groups judged below, where a refusal counts as a
            // failure.
            detail::ids_and_names(ed);
        } catch (const EditorError&) {
            continue;  // the document's IDs rule out every copy
        }
        // A few eligible groups, spread over the mission, one category at a
        // time so that two aircraft groups of one eastern country never meet.
        std::vector<Selector> picked;
        std::set<std::string> categories;
        for (const GroupInfo& g : ed.groups()) {
            // The order of the two tests matters: a category is marked as used just when an
            // eligible group was found, so a blocked group does not keep a later eligible one of
            // its category from being picked.
            if (!g.clone_block_reason().empty() || !categories.insert(g.category).second) continue;
            // The selector is copied out because the duplicates below change the document, and
            // with it the group list being walked here.
            picked.push_back(g.selector);
        }
        const Text before = ed.text().to_text();
        for (const Selector& s : picked) {
            const std::size_t groups_before = ed.groups().size();
            std::vector<Selector> made;
            try {
                // One group per call, so each duplicate is a step of its own. The offsets mix a
                // whole number with a negative decimal given as text.
                made = duplicate_groups(ed, refs({s}), num(250), txt("-75.5"));
            } catch (const EditorError& e) {
                // The group reported no reason against cloning, so a refusal here means the two
                // judgements disagree. The failure is recorded and the sweep goes on with the next
                // group.
                ADD_FAILURE() << "eligible group refused: " << e.what();
                continue;
            }
            ++duplicated;
            ASSERT_EQ(made.size(), 1u);
            EXPECT_EQ(ed.groups().size(), groups_before + 1);
            ASSERT_NE(ed.document()->lookup(made[0]), nullptr);
            // The document was parsed by the commit; the copy is eligible again.
            EXPECT_NO_THROW(detail::ids_and_names(ed));
        }
        while (ed.can_undo()) ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), before);
    }
    // Guards against a sweep that passes without having tested anything, as would happen if each
    // file were left out by one of the skips above.
    EXPECT_GT(missions, 0);
    EXPECT_GT(duplicated, 0);
}

}  // namespace

}  // namespace editor_copy_test
