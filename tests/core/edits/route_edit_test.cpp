// The structural route edit: plan and change refusals, the no-op test, the
// rebuilt points table (keys, end comments, comment lines, line endings,
// indentation), reference renumbering, the timing gate and the timed
// recompute, script acknowledgement, and one undo step.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/edits/route_risk.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_edit_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_edit;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// The path to the group Styled::text() writes first: blue coalition, country entry 1, first plane
// group. A selector can also be a plain group ID, as PlanAndChangeRefusals shows with
// std::int64_t{1}; most tests pass this path instead.
const editor::Selector PATH = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};

// A route laid out as the simulator's editor writes it: four-space
// indentation, one field per line, "-- end of [k]" after each point.
struct Styled {
    std::string eol = "\n";
    // These free-text fields are pasted into the mission as they are, so a caller supplies the
    // indentation, the trailing comma and the line ending itself. With a CR LF eol the pasted
    // lines have to carry CR LF too.
    std::string group_extra;   // fields of the group, each line ending with eol
    std::string root_extra;    // fields of the root
    std::string others;        // further groups
    bool timed = false;        // ETA fields
    // The length of this list sets the number of points. The default spacing of 1000 at the fixed
    // speed of 100 makes each leg last 10 seconds, which is what the ETA lists of the timed tests
    // are built on.
    std::vector<std::string> xs = {"0", "1000", "2000", "3000", "4000"};
    // With timed set this needs at least one entry per point, because point() indexes it without a
    // bounds check. point_extra and tasks may be shorter than xs; the points beyond their end
    // simply get nothing.
    std::vector<std::string> etas;       // when timed
    std::vector<std::string> point_extra;  // per point, extra lines
    std::vector<std::string> tasks;        // per point, the tasks of its ComboTask
    std::string start_time = "0";
    std::string route_extra;

    // Takes a zero-based index and writes the key one higher, so point(2) is the entry "[3]". The
    // same key goes into the closing comment, which lets tests check that both are renumbered
    // together.
    std::string point(std::size_t i) const {
        const std::string k = std::to_string(i + 1);
        // Forty spaces, the depth of a point inside the points table, with U adding one level of
        // four. Tests that search for or erase whole lines repeat these widths as 40 and 44, so a
        // change here has to be made there too.
        const std::string I(40, ' ');
        const std::string U = "    ";
        std::string s = I + "[" + k + "] = " + eol + I + "{" + eol;
        s += I + U + "[\"alt\"] = 2000," + eol;
        s += I + U + "[\"action\"] = \"Turning Point\"," + eol;
        s += I + U + "[\"alt_type\"] = \"BARO\"," + eol;
        s += I + U + "[\"speed\"] = 100," + eol;
        s += I + U + "[\"speed_locked\"] = true," + eol;
        if (timed) {
            s += I + U + "[\"ETA\"] = " + etas[i] + "," + eol;
            // Only the first point has its ETA locked. A locked ETA on a tail point is a refusal
            // case of its own, which TimingGate sets up through point_extra.
            s += I + U + "[\"ETA_locked\"] = " + (i == 0 ? "true" : "false") + "," + eol;
        }
        if (i < point_extra.size()) s += point_extra[i];
        s += I + U + "[\"task\"] = " + eol + I + U + "{" + eol;
        s += I + U + U + "[\"id\"] = \"ComboTask\"," + eol;
        s += I + U + U + "[\"params\"] = { [\"tasks\"] = { " + (i < tasks.size() ? tasks[i] : "") + " } }," + eol;
        s += I + U + "}, -- end of [\"task\"]" + eol;
        s += I + U + "[\"type\"] = \"Turning Point\"," + eol;
        s += I + U + "[\"x\"] = " + xs[i] + "," + eol;
        s += I + U + "[\"y\"] = 0," + eol;
        s += I + "}, -- end of [" + k + "]" + eol;
        return s;
    }

    // Assembles the whole mission around the points. The countries and units are packed on single
    // lines while the group and route are spread out, since the edits under test work on lines of
    // the points table. The others text follows the end comment of group 1, and root_extra sits
    // just before the final brace.
    std::string text() const {
        std::string points;
        for (std::size_t i = 0; i < xs.size(); ++i) points += point(i);
        return "mission = " + eol + "{" + eol + "    [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, "
               "[\"name\"] = \"USA\", [\"plane\"] = { [\"group\"] = {" + eol +
               "                            [1] = " + eol + "                            {" + eol +
               "                                [\"groupId\"] = 1," + eol +
               "                                [\"name\"] = \"Edited\"," + eol +
               "                                [\"start_time\"] = " + start_time + "," + eol + group_extra +
               "                                [\"units\"] = { [1] = { [\"unitId\"] = 11, [\"name\"] = \"u1\" } }," + eol +
               "                                [\"route\"] = " + eol + "                                {" + eol +
               route_extra + "                                    [\"points\"] = " + eol +
               "                                    {" + eol + points + "                                    }, -- end of [\"points\"]" +
               eol + "                                }, -- end of [\"route\"]" + eol +
               "                            }, -- end of [1]" + eol + others + "} } } } } }," + eol + root_extra + "}" + eol;
    }
};

// The fields go in the order x, y, alt, speed, alt_type, so the default point lies at x 5000, y
// 100, altitude 1500, with speed 120. The nonzero y and the different speed make a new point's
// computed ETA distinguishable from those of the 10-second legs.
NewPoint new_point(std::string x = "5000", std::string alt_type = "BARO") { return NewPoint{x, "100", "1500", "120", alt_type}; }

// The keys [k] of the points in text order, read from the edited text.
std::vector<std::int64_t> point_keys(const editor::Editor& ed) {
    std::vector<std::int64_t> keys;
    // The lookup runs on the document as parsed after the edit, so a result also shows that the
    // rewritten text still yields a table at this path. The pointer and each integer key are
    // dereferenced unchecked, so the route must exist and have integer keys.
    const auto* points = ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"route", U"points"});
    for (const lua::TableEntry& e : *points->as<lua::LuaTable>()) keys.push_back(*e.key.as_int64());
    return keys;
}

std::string x_of(const editor::Editor& ed, int k) {
    const lua::Node* x = ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"route", U"points", k, U"x"});
    // Returns the source spelling of the value, not a number, so a comparison with it also fails
    // if a moved point had its x rewritten as, say, 4000.0.
    return text::to_utf8(ed.document()->source(x));
}

// Runs an edit that must be refused and returns its message, checking that the text is unchanged
// and no undo step exists. The editor passed in must have no earlier edits, or the can_undo check
// fails. Several refusals can be tried in a row on one editor because each leaves it untouched.
std::string edit_refusal(editor::Editor& ed, const Order& order, const std::optional<Changes>& changes = std::nullopt) {
    const Text before = ed.text().to_text();
    const std::string message = refusal([&] { edit_route_points(ed, PATH, order, changes, ed.text()); });
    EXPECT_EQ(ed.text(), before);
    EXPECT_FALSE(ed.can_undo());
    return message;
}

// A request that would leave the route as it is returns false and records no undo step. Keeping 3,
// 4, 5 in their places is the identity order for a five-point route.
TEST(RouteEdit, NoOpRequestsRecordNothing) {
    Styled styled;
    editor::Editor ed = make_editor(styled.text());
    EXPECT_FALSE(edit_route_points(ed, PATH, {3, 4, 5}, std::nullopt, ed.text()));
    // Changes are compared by value: 3.0e3 is the x of 3000 that point 4 already has, so this is
    // no change even though the spelling differs.
    EXPECT_FALSE(edit_route_points(ed, PATH, {3, 4, 5}, Changes{{4, {{"x", "3.0e3"}}}}, ed.text()));
    // Even a scripted, timed mission whose timing would refuse.
    styled.timed = true;
    // These times cannot fit 10-second legs: point 3 would be due at 20, not 1. Together with the
    // script action below, a real edit would be refused, so the false result shows that the no-op
    // test is made before both the timing and script checks.
    styled.etas = {"0", "10", "1", "1", "1"};
    styled.root_extra = R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script" } } } },)~";
    editor::Editor scripted = make_editor(styled.text());
    EXPECT_FALSE(edit_route_points(scripted, PATH, {3, 4, 5}, Changes{{4, {{"x", "3000.000"}}}}, scripted.text()));
    EXPECT_FALSE(scripted.can_undo());
}

// The label names the group as the group list shows it: a group named by a
// dictionary key by the DEFAULT dictionary's text, else by the stored key.
TEST(RouteEdit, LabelNamesAKeyedGroupByItsDictionaryText) {
    std::string keyed = quorvane_test::routes::mission(quorvane_test::routes::points(3));
    // The 8 is the length of the name with its two quotes, so the replacement brings its own
    // quotes.
    keyed.replace(keyed.find("\"Edited\""), 8, "\"DictKey_GroupName_7\"");
    const auto dictionary = [](const std::string& value) {
        return std::vector<std::pair<std::string, std::string>>{
            {"l10n/DEFAULT/dictionary", "dictionary = { [\"DictKey_GroupName_7\"] = " + value + " }"}};
    };
    // The first case resolves the key through the dictionary; the other four must fall back to the
    // stored key. The last one has a dictionary only for another language, which must not be used
    // for the label.
    const struct {
        std::vector<std::pair<std::string, std::string>> members;
        std::string shown;
    } cases[] = {
        {dictionary("\"北の編隊\""), "北の編隊"},
        {{}, "DictKey_GroupName_7"},                                     // no dictionary
        {dictionary("5"), "DictKey_GroupName_7"},                        // not a text
        {dictionary("\"DictKey_Other\""), "DictKey_GroupName_7"},        // itself a key
        {{{"l10n/RU/dictionary", "dictionary = { [\"DictKey_GroupName_7\"] = \"x\" }"}}, "DictKey_GroupName_7"},
    };
    for (const auto& c : cases) {
        editor::Editor ed = make_editor(keyed, c.members);
        // An empty order on a three-point route drops point 3, the smallest real edit here, made
        // only so that there is an undo label to read.
        EXPECT_TRUE(edit_route_points(ed, PATH, {}, std::nullopt, ed.text())) << c.shown;
        EXPECT_EQ(ed.undo_label(), "Edit route points of " + c.shown + ": 3 -> 2 points, 0 value(s)");
    }
}

TEST(RouteEdit, DeletingEveryTailPoint) {
    const Styled styled;
    editor::Editor ed = make_editor(styled.text());
    const Text before = ed.text().to_text();
    // The order lists only the tail, from point 3 on. Points 1 and 2 are kept without being named,
    // so an empty order leaves exactly those two.
    EXPECT_TRUE(edit_route_points(ed, PATH, {}, std::nullopt, ed.text()));
    EXPECT_EQ(ed.undo_label(), "Edit route points of Edited: 5 -> 2 points, 0 value(s)");
    EXPECT_EQ(point_keys(ed), (std::vector<std::int64_t>{1, 2}));
    const std::string after = text::to_utf8(ed.text());
    // The table's closing brace must follow point 2's end comment directly, with no blank line or
    // stray indentation left by the three removed points.
    EXPECT_NE(after.find("}, -- end of [2]\n                                    }, -- end of [\"points\"]"), std::string::npos);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
}

TEST(RouteEdit, ReorderRenumbersKeysAndEndCommentsAndMovesCommentLines) {
    Styled styled;
    std::string text = styled.text();
    // A comment line above point 5 moves with it.
    const std::string five = std::string(40, ' ') + "[5] = ";
    // The insertion point is before the indentation of the key, so the comment gets a line of its
    // own above point 5 rather than landing between the spaces and the key.
    text.insert(text.find(five), "                                        -- the far point\n");
    editor::Editor ed = make_editor(text);
    const Text before = ed.text().to_text();
    // The order gives original indices in their new sequence: old 5 becomes 3, old 3 becomes 4 and
    // old 4 becomes 5. The changes are keyed by original index as well, so the new altitude goes
    // to the point that ends up as number 4.
    ASSERT_TRUE(edit_route_points(ed, PATH, {5, 3, 4}, Changes{{3, {{"alt", "2500"}}}}, ed.text()));
    EXPECT_EQ(ed.undo_label(), "Edit route points of Edited: 5 -> 5 points, 1 value(s)");
    EXPECT_EQ(point_keys(ed), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(x_of(ed, 3), "4000");
    EXPECT_EQ(x_of(ed, 4), "2000");
    EXPECT_EQ(x_of(ed, 5), "3000");
    const std::string after = text::to_utf8(ed.text());
    const std::size_t comment = after.find("-- the far point\n");
    ASSERT_NE(comment, std::string::npos);
    // 17 is the length of the comment text with its newline and 40 is the key's indentation, so
    // the new key [3] must stand on the very next line.
    EXPECT_EQ(after.find("[3] = ", comment), comment + 17 + 40);
    for (const char* end : {"-- end of [3]", "-- end of [4]", "-- end of [5]"}) {
        // Equal first and last positions mean the end comment does not occur twice, which would
        // happen if a moved point kept its old number.
        EXPECT_EQ(after.find(end), after.rfind(end)) << end;
    }
    // The x of the old point 5 is now in the point that ends "-- end of [3]".
    EXPECT_LT(after.find("[\"x\"] = 4000"), after.find("-- end of [3]"));
    EXPECT_NE(after.find("[\"alt\"] = 2500"), std::string::npos);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);
    ASSERT_TRUE(ed.redo());
    EXPECT_EQ(text::to_utf8(ed.text()), after);
}

TEST(RouteEdit, NewPointsTakeLineEndingAndIndentationOfPointTwo) {
    Styled styled;
    styled.eol = "\r\n";
    std::string crlf = styled.text();
    // Everything after point 2 is LF except point 2's own line.
    editor::Editor ed = make_editor(crlf);
    // Old point 3 stays in place and the new point becomes number 4, while old 4 and 5 are
    // dropped. That gives 2 + 2 = 4 points, as the label checked below says.
    ASSERT_TRUE(edit_route_points(ed, PATH, {3, new_point()}, std::nullopt, ed.text()));
    const std::string after = text::to_utf8(ed.text());
    const std::size_t start = after.find("[4] = ");
    ASSERT_NE(start, std::string::npos);
    const std::string rendered = after.substr(start, after.find("-- end of [4]", start) - start);
    // The first line feed must sit one past the first CR LF, so it is part of one. A text without
    // any CR LF would fail here, because npos + 1 wraps to 0.
    EXPECT_EQ(rendered.find('\n'), rendered.find("\r\n") + 1);
    std::size_t lfs = 0;
    std::size_t crlfs = 0;
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (rendered[i] == '\n') {
            ++lfs;
            if (i > 0 && rendered[i - 1] == '\r') ++crlfs;
        }
    }
    // Equal counts show that no bare LF slipped into the new point. The count of 20 is tied to the
    // lines a new point is written with, so adding or removing a field in the renderer changes it.
    EXPECT_EQ(lfs, crlfs);
    EXPECT_EQ(lfs, 20u);
    const std::string I(40, ' ');
    EXPECT_NE(rendered.find("\r\n" + I + "{\r\n" + I + "    [\"alt\"] = 1500,\r\n"), std::string::npos);
    EXPECT_NE(after.find("[\"x\"] = 5000,\r\n" + I + "    [\"y\"] = 100,\r\n" + I + "}, -- end of [4]\r\n"), std::string::npos);
    EXPECT_EQ(ed.undo_label(), "Edit route points of Edited: 5 -> 4 points, 0 value(s)");

    // A CR LF after point 2 alone makes every new line CR LF.
    std::string mixed = Styled().text();
    const std::string end2 = "}, -- end of [2]\n";
    // Only the line that ends point 2 gets CR LF; the rest of the file stays LF. This tells apart
    // copying the ending of that line from using the commonest ending in the file.
    mixed.replace(mixed.find(end2), end2.size(), "}, -- end of [2]\r\n");
    editor::Editor ed2 = make_editor(mixed);
    ASSERT_TRUE(edit_route_points(ed2, PATH, {new_point()}, std::nullopt, ed2.text()));
    const std::string after2 = text::to_utf8(ed2.text());
    EXPECT_NE(after2.find("[3] = \r\n"), std::string::npos);
    EXPECT_NE(after2.find("}, -- end of [3]\r\n"), std::string::npos);

    // Point 2 on point 1's line: no indentation at all.
    editor::Editor flat = make_editor(quorvane_test::routes::mission(quorvane_test::routes::points(2)));
    ASSERT_TRUE(edit_route_points(flat, PATH, {new_point()}, std::nullopt, flat.text()));
    const std::string after3 = text::to_utf8(flat.text());
    EXPECT_NE(after3.find("[3] = \n{\n[\"alt\"] = 1500,\n[\"action\"]"), std::string::npos) << after3;
    EXPECT_NE(after3.find("\n}, -- end of [3]\n"), std::string::npos);
}

TEST(RouteEdit, PlanAndChangeRefusals) {
    editor::Editor ed = make_editor(Styled().text());
    EXPECT_EQ(edit_refusal(ed, {2}), "order[0]: original index 2 is not a tail point (3..5)");
    EXPECT_EQ(edit_refusal(ed, {3, 3}), "order[1]: original index 3 is listed twice");
    // 499 tail entries plus the two fixed points make 501, one over the limit. The list is also
    // full of duplicates, so this message shows that the size is checked first; the next case,
    // with exactly 500, gets through to the duplicate check.
    EXPECT_EQ(edit_refusal(ed, Order(499, std::int64_t{3})), "Final route must hold 2..500 points");
    EXPECT_EQ(edit_refusal(ed, Order(498, std::int64_t{3})), "order[1]: original index 3 is listed twice");
    EXPECT_EQ(edit_refusal(ed, {new_point("5000", "AGL")}), "New point 0: alt_type must be BARO or RADIO");
    EXPECT_EQ(edit_refusal(ed, {new_point("1.0000001")}), "New point 0: x: use at most 6 decimal places and a bounded exponent");
    NewPoint slow = new_point();
    slow.speed = "0";
    // The number in the message is the position in the order, not a count of new points: this is
    // the only new point, yet it is called 1 because a retained point stands before it.
    EXPECT_EQ(edit_refusal(ed, {3, slow}), "New point 1: speed: application range is 0.1 to 1000");
    // Index 5 exists in the original route but the order {3, 4} deletes it, and a change to a
    // deleted point is refused rather than ignored.
    EXPECT_EQ(edit_refusal(ed, {3, 4}, Changes{{5, {{"x", "1"}}}}), "changes: 5 is not a retained original tail index");
    EXPECT_EQ(edit_refusal(ed, {3, 4}, Changes{{4, {}}}), "changes[4]: expected a nonempty dictionary of x/y/alt/speed text");
    EXPECT_EQ(edit_refusal(ed, {3, 4}, Changes{{4, {{"heading", "1"}}}}), "changes[4]: unsupported field 'heading'");
    EXPECT_EQ(edit_refusal(ed, {3, 4}, Changes{{4, {{"alt", "-1"}}}}), "Point 4: Altitude (m): application range is 0 to 30000");
    // The last argument is the mission text the plan was made from. When it differs from the
    // editor's current text the edit is refused, since the original indices might no longer mean
    // the same points.
    EXPECT_EQ(refusal([&] { edit_route_points(ed, PATH, {}, std::nullopt, U"mission = {}"); }),
              "Stale plan: the mission text changed since the plan was prepared");
    EXPECT_EQ(refusal([&] { edit_route_points(ed, std::int64_t{0}, {}, std::nullopt, ed.text()); }),
              "selector: group ID must be a positive exact int");
    // Two points only: no tail to order, but new points may follow.
    Styled two;
    two.xs = {"0", "1000"};
    editor::Editor short_route = make_editor(two.text());
    // With two points the tail is empty, so the message's range reads 3..2. New points can still
    // be added, and the next edit names the group by its ID instead of its path.
    EXPECT_EQ(edit_refusal(short_route, {3}), "order[0]: original index 3 is not a tail point (3..2)");
    EXPECT_TRUE(edit_route_points(short_route, std::int64_t{1}, {new_point()}, std::nullopt, short_route.text()));
    EXPECT_EQ(point_keys(short_route), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(RouteEdit, LayoutRefusalsAndLongComments) {
    std::string text = Styled().text();
    const std::string end3 = "}, -- end of [3]";
    std::string bracket = text;
    // A long-bracket comment behind point 3 on its closing line replaces the usual end comment.
    // Moving that point is refused, whereas the same kind of comment on a line of its own, tried
    // below, travels with the point under it.
    bracket.replace(bracket.find(end3), end3.size(), "}, --[[ three ]]");
    editor::Editor ed = make_editor(bracket);
    EXPECT_EQ(edit_refusal(ed, {4, 3, 5}), "Point 3: long-bracket comment layout cannot be transformed safely");
    std::string own_line = text;
    own_line.insert(own_line.find(std::string(40, ' ') + "[4] = "), "--[[ about four ]]\n");
    editor::Editor ed2 = make_editor(own_line);
    ASSERT_TRUE(edit_route_points(ed2, PATH, {4, 3, 5}, std::nullopt, ed2.text()));
    const std::string after = text::to_utf8(ed2.text());
    // The two searches agree only if the comment is followed at once by the key [3], which is old
    // point 4 in its new place.
    EXPECT_EQ(after.find("--[[ about four ]]\n" + std::string(40, ' ') + "[3] = "), after.find("--[[ about four ]]"));
}

// Builds the first task of a point, a waypoint switch whose two indices both refer to points of
// the same route and so have to follow a reorder.
std::string switch_task(int from, int to) {
    return "[1] = { [\"id\"] = \"WrappedAction\", [\"params\"] = { [\"action\"] = { [\"id\"] = \"SwitchWaypoint\", "
           "[\"params\"] = { [\"fromWaypointIndex\"] = " + std::to_string(from) + ", [\"goToWaypointIndex\"] = " +
           std::to_string(to) + " } } } }";
}

TEST(RouteEdit, ReferencesAreRenumberedInTheSameStep) {
    Styled styled;
    // Entry i belongs to point i + 1: point 2 switches from 2 to 5, and point 4 from 4 to 5. Both
    // aim at point 5, so one deletion can break both references.
    styled.tasks = {"", switch_task(2, 5), "", switch_task(4, 5), ""};
    editor::Editor ed = make_editor(styled.text());
    ASSERT_TRUE(edit_route_points(ed, PATH, {5, 4}, std::nullopt, ed.text()));
    const std::string after = text::to_utf8(ed.text());
    // Point 2's reference to 5 becomes 3; point 4 (now 4) keeps from 4 and aims at 3.
    EXPECT_NE(after.find("[\"fromWaypointIndex\"] = 2, [\"goToWaypointIndex\"] = 3"), std::string::npos);
    EXPECT_NE(after.find("[\"fromWaypointIndex\"] = 4, [\"goToWaypointIndex\"] = 3"), std::string::npos);
    EXPECT_EQ(point_keys(ed), (std::vector<std::int64_t>{1, 2, 3, 4}));

    editor::Editor deleted = make_editor(styled.text());
    // The order drops point 5 while points 2 and 4 remain and still aim at it. The edit is refused
    // as a whole instead of leaving a reference to nothing.
    EXPECT_EQ(edit_refusal(deleted, {3, 4}),
              "Waypoint reference point-switch-waypoint targets a deleted route point; structural route editing is refused");
    // A reference held by a deleted point is dropped with it.
    Styled held;
    held.tasks = {"", "", "", switch_task(4, 5), ""};
    editor::Editor drop = make_editor(held.text());
    EXPECT_TRUE(edit_route_points(drop, PATH, {5, 3}, std::nullopt, drop.text()));
    Styled outside;
    // A reference to 9 on a five-point route was already out of range before the edit. It has no
    // new number to be given, so it is refused whatever the order is.
    outside.tasks = {"", switch_task(2, 9)};
    editor::Editor far = make_editor(outside.text());
    EXPECT_EQ(edit_refusal(far, {3}),
              "Waypoint reference point-switch-waypoint targets an index outside 1..5; structural route editing is refused");

    // Another group's Follow of the edited group.
    Styled follow;
    follow.others = quorvane_test::routes::other_group(
        2, 2, "[1] = { [\"id\"] = \"Follow\", [\"params\"] = { [\"groupId\"] = 1, [\"lastWptIndex\"] = 5 } }");
    editor::Editor f = make_editor(follow.text());
    EXPECT_EQ(route_risk::describe_route_risk(f, PATH).references,
              (std::vector<route_risk::KindCount>{{route_risk::RiskKind::cross_group_last_waypoint, 1}}));
    // Old point 5 moves to 4 once point 4 is dropped, and the index stored in the other group must
    // change with it. A structural edit can therefore rewrite text outside the edited group.
    ASSERT_TRUE(edit_route_points(f, PATH, {3, 5}, std::nullopt, f.text()));
    EXPECT_NE(text::to_utf8(f.text()).find("[\"lastWptIndex\"] = 4"), std::string::npos);
}

TEST(RouteEdit, TimingGate) {
    Styled untimed;
    untimed.point_extra = {"", "", "                                        [\"ETA_locked\"] = false,\n"};
    std::string no_lock = untimed.text();
    const std::string lock = "[\"speed_locked\"] = true,\n";
    // Point 3 lacks speed_locked.
    std::size_t third = no_lock.find("[3] = ");
    // The 44 characters before the field are its indentation, 40 plus 4, so the whole line goes.
    // Searching from the start of point 3 keeps points 1 and 2 intact.
    no_lock.erase(no_lock.find(lock, third) - 44, lock.size() + 44);
    editor::Editor ed = make_editor(no_lock);
    EXPECT_EQ(edit_refusal(ed, {4, 3, 5}),
              "Point 3: speed_locked=true must be explicit; free/missing speed lock is unsupported");
    Styled relative;
    relative.route_extra = "                                    [\"routeRelativeTOT\"] = true,\n";
    editor::Editor rel = make_editor(relative.text());
    EXPECT_EQ(edit_refusal(rel, {4, 3, 5}), "routeRelativeTOT=true: relative timing synchronization is unsupported");
    Styled locked;
    // Point 4 has a locked ETA flag but no ETA field, as the route is untimed. The lock alone is
    // enough for a refusal, and the tag in brackets tells this case from a stored time that does
    // not fit.
    locked.point_extra = {"", "", "", "                                        [\"ETA_locked\"] = true,\n"};
    editor::Editor lk = make_editor(locked.text());
    EXPECT_EQ(edit_refusal(lk, {4, 3, 5}), "Point 4: ETA_locked=true requires unsupported timing synchronization [no_eta_field]");
}

// A route whose stored times agree with its geometry: 1000 per leg at speed 100 gives steps of 10
// seconds from 3600. The start time is spelled 3.6e3 on purpose, so it matches the first ETA only
// when compared by value.
Styled timed_route() {
    Styled s;
    s.timed = true;
    s.etas = {"3600", "3610", "3620", "3630", "3640"};
    s.start_time = "3.6e3";
    return s;
}

TEST(RouteEdit, TimedRouteIsRecomputed) {
    const Styled timed = timed_route();
    editor::Editor ed = make_editor(timed.text());
    const Text before = ed.text().to_text();
    // The final x sequence is 0, 1000, 4000, 3000, 2000, 2500. The leg to old point 5 takes 30
    // seconds from 3610 and gives the 3640 it already had, so the three recomputed values are
    // those of old 4, old 3 and the new point.
    ASSERT_TRUE(edit_route_points(ed, PATH, {5, 4, 3, new_point("2500")}, std::nullopt, ed.text()));
    EXPECT_EQ(ed.undo_label(), "Edit route points of Edited: 5 -> 6 points, 0 value(s), 3 ETA value(s) recomputed");
    const std::string after = text::to_utf8(ed.text());
    const auto eta_of = [&](int k) {
        const lua::Node* n = ed.document()->lookup({U"coalition", U"blue", U"country", 1, U"plane", U"group", 1, U"route",
                                                    U"points", k, U"ETA"});
        return text::to_utf8(ed.document()->source(n));
    };
    EXPECT_EQ(eta_of(3), "3640");  // within the tolerance: kept
    EXPECT_EQ(eta_of(4), "3650");
    EXPECT_EQ(eta_of(5), "3660");
    // The last leg runs from (2000, 0) to (2500, 100), about 509.902 long. At the new point's own
    // speed of 120 it takes 4.249182928 seconds, added to 3660. The altitude difference of 500
    // does not enter, and a leg uses the speed of the point it arrives at.
    EXPECT_EQ(eta_of(6), "3664.249182928");
    EXPECT_NE(after.find("[\"ETA\"] = 3664.249182928,\n" + std::string(40, ' ') + "    [\"ETA_locked\"] = false,\n"), std::string::npos);
    ASSERT_TRUE(ed.undo());
    EXPECT_EQ(ed.text(), before);

    // One stored time off by 0.001 s.
    Styled off = timed_route();
    // This entry is the time of point 4, while the expected message names point 3, so the number
    // in the message does not say which stored time is off. A millisecond is already too much.
    off.etas[3] = "3630.001";
    editor::Editor bad = make_editor(off.text());
    EXPECT_EQ(edit_refusal(bad, {4, 3, 5}), "Point 3: nonzero ETA requires unsupported timing recalculation [eta_mismatch]");
    Styled start = timed_route();
    start.start_time = "3601";
    editor::Editor st = make_editor(start.text());
    EXPECT_EQ(edit_refusal(st, {4, 3, 5}), "Group start_time does not equal the first point ETA; structural route editing is refused");
}

TEST(RouteEdit, TimedRouteBeforeMissionStart) {
    Styled early = timed_route();
    // The steps are still 10 seconds and the start time equals the first ETA, so both consistency
    // checks pass and only the negative start is left to refuse.
    early.etas = {"-100", "-90", "-80", "-70", "-60"};
    early.start_time = "-100";
    editor::Editor ed = make_editor(early.text());
    EXPECT_EQ(edit_refusal(ed, {4, 3, 5}),
              "Timed route would start before the mission start after the edit; structural route editing is refused");
    // The same negative times are accepted for a group with late activation. The order {4, 3, 5}
    // keeps -70 for old point 4 and moves old 3 to -60 and old 5 to -40, hence two recomputed
    // values.
    early.group_extra = "                                [\"lateActivation\"] = true,\n";
    editor::Editor late = make_editor(early.text());
    EXPECT_TRUE(edit_route_points(late, PATH, {4, 3, 5}, std::nullopt, late.text()));
    EXPECT_EQ(late.undo_label(), "Edit route points of Edited: 5 -> 5 points, 0 value(s), 2 ETA value(s) recomputed");
}

TEST(RouteEdit, ScriptsNeedAcknowledgement) {
    Styled scripted = timed_route();
    scripted.root_extra = R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script" } } } },)~";
    editor::Editor ed = make_editor(scripted.text());
    // The exception is caught by its own type here, because the refusal carries the risk report as
    // well as the message, and a caller needs that report to ask for the acknowledgement.
    try {
        edit_route_points(ed, PATH, {4, 3, 5}, std::nullopt, ed.text());
        FAIL();
    } catch (const route_risk::RouteAcknowledgementRequired& e) {
        EXPECT_STREQ(e.what(), "Script-bearing content requires acknowledge_script_risk=True (trigger-script x1)");
        EXPECT_TRUE(e.risk.needs_acknowledgement);
    }
    EXPECT_FALSE(ed.can_undo());
    // The final argument is the acknowledgement. With it the identical request goes through, so
    // the script was the only obstacle.
    EXPECT_TRUE(edit_route_points(ed, PATH, {4, 3, 5}, std::nullopt, ed.text(), true));
    // A timing refusal of the same mission comes before the acknowledgement.
    scripted.start_time = "1";
    editor::Editor timing = make_editor(scripted.text());
    EXPECT_EQ(edit_refusal(timing, {4, 3, 5}), "Group start_time does not equal the first point ETA; structural route editing is refused");
}

// A run of route edits, each a point put in after point 2 of a long route,
// which rewrites the rest of its points table (their keys move): the saved
// text's spans follow every one of them, however much of the text they
// cover together, so neither the edits, their undos nor the dirty marks
// read after them work out a digest of the whole state.
TEST(RouteEdit, ARunOfEditsOfLongRoutesWorksOutNoDigest) {
    constexpr int GROUPS = 5;
    Styled styled;
    styled.xs.clear();
    for (int k = 0; k < 360; ++k) styled.xs.push_back(std::to_string(1000 * k));
    // The further groups: the same route under other IDs and names.
    for (int g = 2; g <= GROUPS; ++g) {
        std::string group = styled.text();
        group = group.substr(group.find("                            [1] = "));
        // Point 1 also ends with "-- end of [1]", so the search for the group's end starts behind
        // the end of the route. The 16 is the length of the closing text, and the cut also drops
        // the groups already collected in others.
        group = group.substr(0, group.find("}, -- end of [1]", group.find("-- end of [\"route\"]")) + 16) + styled.eol;
        const std::string id = std::to_string(g);
        group.replace(group.find("[1] = "), 6, "[" + id + "] = ");
        group.replace(group.find("[\"groupId\"] = 1,"), 16, "[\"groupId\"] = " + id + ",");
        group.replace(group.find("\"Edited\""), 8, "\"Edited " + id + "\"");
        group.replace(group.find("[\"unitId\"] = 11"), 15, "[\"unitId\"] = " + id + "1");
        // The same care as above: only the end comment behind the route belongs to the group, and
        // renumbering the first match would change point 1's instead.
        group.replace(group.find("-- end of [1]", group.rfind("-- end of [\"route\"]")), 13, "-- end of [" + id + "]");
        styled.others += group;
    }
    editor::Editor ed = make_editor(styled.text());
    // Together the rewritten stretches pass a mission's worth of 1 Mi code
    // points.
    ASSERT_GT(ed.text().size(), 1200000U);
    // The counter is kept per thread, so the baseline is taken after the editor is built and
    // compared at the very end. Work done while loading does not count against the edits.
    const std::uint64_t digests = editor::detail::state_digests_on_this_thread();
    // The new point goes first and the original points 3 to 360 follow, so each of them moves up
    // by one key. The final route has 361 points, within the limit of 500.
    Order order = {new_point()};
    for (std::int64_t k = 3; k <= 360; ++k) order.emplace_back(k);
    for (int g = 1; g <= GROUPS; ++g) {
        editor::Selector path = PATH;
        path.back() = g;
        ASSERT_TRUE(edit_route_points(ed, path, order, std::nullopt, ed.text())) << g;
        EXPECT_TRUE(ed.dirty()) << g;
    }
    for (int g = GROUPS; g >= 1; --g) {
        ASSERT_TRUE(ed.undo());
        // Undoing in reverse order, the editor stays dirty until the edit of group 1 is taken
        // back, which returns it to the saved text. Reading the mark at each step matters, as that
        // is where a digest could be worked out.
        EXPECT_EQ(ed.dirty(), g > 1) << g;
    }
    EXPECT_EQ(editor::detail::state_digests_on_this_thread(), digests);
}

}  // namespace

}  // namespace route_edit_test
