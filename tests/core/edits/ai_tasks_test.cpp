// AI task options of route points: the option table's reading of stored
// values, the entry and point shapes, and the checked edit of option values
// and enabled flags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace ai_tasks_test {

namespace {

using namespace quorvane;
using namespace quorvane::ai_tasks;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// Value and extra are spliced in as raw Lua, so value must be a Lua literal and extra must bring
// its own leading comma. option(0, "2") ends in ["name"] = 0, ["value"] = 2, while the value "nil"
// leaves the entry without a stored value. The enabled flag is fixed at true, which later cases
// rely on when they ask for a change that changes nothing.
std::string option(int number, std::string_view value, std::string_view extra = "") {
    return "{ [\"id\"] = \"WrappedAction\", [\"number\"] = 1, [\"auto\"] = false, [\"enabled\"] = true, "
           "[\"params\"] = { [\"action\"] = { [\"id\"] = \"Option\", [\"params\"] = { [\"name\"] = " +
           std::to_string(number) + ", [\"value\"] = " + std::string(value) + std::string(extra) + " } } } }";
}

// One group of `category` whose point 1 holds `tasks` (a list of entry
// literals keyed 1, 2, ...), point 2 holds no task, point [10] a non-combo
// task and ["x"] is no table.
std::string mission(std::string_view category, const std::vector<std::string>& tasks) {
    std::string list;
    // Lua keys start at 1, so the task at vector index 5 is task entry 6 in the changes and
    // messages below.
    for (std::size_t i = 0; i < tasks.size(); ++i) list += "[" + std::to_string(i + 1) + "] = " + tasks[i] + ", ";
    // Point 10 is written ahead of points 1 and 2, so a reader that kept the text order would give
    // a different list from one that sorts by key. The group ID is 1, the number the tests pass to
    // describe_point_tasks.
    return std::string("mission = { [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"id\"] = 2, [\"") +
           std::string(category) +
           "\"] = { [\"group\"] = { [1] = { [\"groupId\"] = 1, [\"name\"] = \"G\", [\"route\"] = { [\"points\"] = { "
           "[10] = { [\"task\"] = { [\"id\"] = \"Mission\" } }, [1] = { [\"task\"] = { [\"id\"] = \"ComboTask\", "
           "[\"params\"] = { [\"tasks\"] = { " +
           list + "} } } }, [2] = { [\"x\"] = 1 }, [\"x\"] = 5 } } } } } } } } } }\n";
}

// Returns a copy, so callers may pass the temporary list straight from describe_point_tasks. The
// at() calls throw on a missing point or task, but the option itself is dereferenced unchecked:
// the chosen entry must be an Option action.
OptionView first_option(const std::vector<RoutePointTasks>& points, std::size_t task = 0) {
    return *points.at(0).tasks.at(task).option;
}

// The text holds the keys in the order 10, 1, 2, "x" and the result must be 1, 2, 10, "x": numbers
// by value, then the string key. Entries that cannot be read stay in the list with a reason, so
// positions and counts still match the mission.
TEST(AiTasks, PointOrderAndShapes) {
    const editor::Editor ed = make_editor(mission("plane", {option(0, "2"), "5"}));
    const std::vector<RoutePointTasks> points = describe_point_tasks(ed, 1);
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].key, lua::LuaKey(1));
    EXPECT_EQ(points[1].key, lua::LuaKey(2));
    EXPECT_FALSE(points[1].has_task);
    EXPECT_EQ(points[2].key, lua::LuaKey(10));
    EXPECT_EQ(points[2].shape_reason, "the point task is not a ComboTask list; its entries are not shown");
    EXPECT_EQ(points[3].shape_reason, "the route point is not a table");
    // The position is the one-based place in the sorted result, not the key: "x" comes fourth.
    EXPECT_EQ(points[3].position, 4);
    ASSERT_EQ(points[0].tasks.size(), 2u);
    // The second entry is the bare number 5 from the task list above.
    EXPECT_EQ(points[0].tasks[1].shape_reason, "the entry is not a task table");
    const TaskView& roe = points[0].tasks[0];
    EXPECT_TRUE(roe.known);
    EXPECT_EQ(roe.is_auto, false);
    EXPECT_EQ(roe.action_id, T("Option"));
    EXPECT_EQ(roe.option->name, "ROE");
    EXPECT_EQ(roe.option->meaning, "OPEN_FIRE");
    EXPECT_EQ(roe.option->category, "air");
    EXPECT_TRUE(roe.option->editable);
    // The allowed list belongs to the option and the group type rather than to the stored value:
    // it starts at WEAPON_FREE although the mission stores 2, OPEN_FIRE.
    EXPECT_EQ(roe.option->allowed.size(), 5u);
    EXPECT_EQ(roe.option->allowed[0].tag, "int");
    EXPECT_EQ(roe.option->allowed[0].meaning, "WEAPON_FREE");
}

// Reasons of the option rule: (category, number, stored value, extra
// params, expected reason).
TEST(AiTasks, OptionReasons) {
    // An empty reason means the option must be editable; the loop checks both from this one field.
    struct Case {
        std::string_view category;
        int number;
        std::string_view value;
        std::string_view extra;
        std::string reason;
    };
    // The same number can be judged differently by category and by value. Option 6 takes false,
    // true and 2 on a plane but not 1, and option 8 takes 250000 on a vehicle but neither false
    // nor 12.5. A new rule needs a row for the value it accepts as well as for the one it refuses.
    const std::vector<Case> cases = {
        {"plane", 6, "false", "", ""},
        {"plane", 6, "true", "", ""},
        {"plane", 6, "2", "", ""},
        {"plane", 6, "1", "", "the stored value is not an ME value of this option for this group type"},
        {"plane", 7, "1", "", "the stored value is not an ME value of this option for this group type"},
        {"plane", 7, "true", "", ""},
        {"vehicle", 8, "false", "", "the stored value is not a whole number within the ME range for this option"},
        {"vehicle", 8, "12.5", "", std::string(DECIMAL_STORED)},
        {"vehicle", 8, "250000", "", ""},
        {"vehicle", 30, "30.48", "", std::string(DECIMAL_STORED)},
        {"vehicle", 27, "30.48", "", std::string(AA_REASON_MIN)},
        {"vehicle", 0, "1", "", "the stored value is not an ME value of this option for this group type"},
        {"plane", 32, "true", "", "ME does not offer this option for plane groups"},
        {"plane", 0, "2", ", [\"extra\"] = 1", "the option carries fields other than name and value; it is shown read-only"},
        {"plane", 0, "nil", "", "the option has no stored value"},
        {"plane", 99, "1", "", "unknown option name"},
        {"ship", 11, "1", "", "ME declares no action for it (declaration commented out, me_action_db.lua:3227-3233)"},
        {"static", 0, "1", "", "static groups have no option actions in ME"},
        {"vehicle", 31, "true", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " " + std::to_string(c.number) + " " + std::string(c.value));
        const editor::Editor ed = make_editor(mission(c.category, {option(c.number, c.value, c.extra)}));
        const OptionView view = first_option(describe_point_tasks(ed, 1));
        EXPECT_EQ(view.reason, c.reason);
        // Ties the two fields together: an option is editable exactly when it carries no reason,
        // so neither may be set without the other.
        EXPECT_EQ(view.editable, c.reason.empty());
    }
    // 30.48 on the column interval shows the decimal and both notes.
    const editor::Editor ed = make_editor(mission("vehicle", {option(30, "30.48")}));
    const OptionView column = first_option(describe_point_tasks(ed, 1));
    EXPECT_EQ(column.decimal, "30.48");
    EXPECT_EQ(column.decimal_note, std::string(DECIMAL_FEET));
    // The limits are reported even though the stored value is not editable. 30.48 lies between 0
    // and 100, so it is the fraction that blocks the edit, not the range.
    EXPECT_EQ(column.minimum, 0);
    EXPECT_EQ(column.maximum, 100);
    EXPECT_EQ(column.unit, "m");
    const editor::Editor static_ed = make_editor(mission("static", {option(0, "1")}));
    // A static group gets two separate reasons, one on the option (in the table above) and this
    // one on the enabled flag of the entry.
    EXPECT_EQ(describe_point_tasks(static_ed, 1)[0].tasks[0].enabled_reason, "static groups have no AI tasks in ME");
}

TEST(AiTasks, KnownEntriesAndEnabledReasons) {
    // These entries pair by index with the reasons below, so both lists must grow together.
    // EngageTargets appears twice because the id alone does not decide: the key CAP is known and
    // the key Other is not. The first Orbit lacks the enabled field and the second stores 1, which
    // does not count as a boolean.
    const std::vector<std::string> tasks = {
        "{ [\"id\"] = \"EngageTargets\", [\"key\"] = \"CAP\", [\"enabled\"] = true }",
        "{ [\"id\"] = \"EngageTargets\", [\"key\"] = \"Other\", [\"enabled\"] = true }",
        "{ [\"id\"] = \"Orbit\" }",
        "{ [\"id\"] = \"Orbit\", [\"enabled\"] = 1 }",
        "{ [\"id\"] = \"ControlledTask\", [\"enabled\"] = true, [\"params\"] = { [\"task\"] = " + option(0, "2") + " } }",
        "{ [\"id\"] = \"WrappedAction\", [\"enabled\"] = true, [\"params\"] = { [\"action\"] = { [\"id\"] = \"Nope\" } } }",
        "{ [\"id\"] = \"ComboTask\", [\"enabled\"] = true }",
    };
    const editor::Editor ed = make_editor(mission("plane", tasks));
    const std::vector<TaskView> views = describe_point_tasks(ed, 1)[0].tasks;
    const std::vector<std::string> reasons = {"",
                                              "the task or its action is not one ME defines",
                                              "the entry has no enabled field",
                                              "enabled is not a plain boolean",
                                              "",
                                              "the task or its action is not one ME defines",
                                              "the task or its action is not one ME defines"};
    // Must stop the test on a mismatch, since the loop indexes views by the size of reasons.
    ASSERT_EQ(views.size(), reasons.size());
    for (std::size_t i = 0; i < reasons.size(); ++i) EXPECT_EQ(views[i].enabled_reason, reasons[i]) << i;
    EXPECT_EQ(views[4].nested_task_id, T("WrappedAction"));
    ASSERT_TRUE(views[4].nested_option);
    EXPECT_EQ(views[4].nested_option->value, TypedValue(mpz_class(2)));
    // The inner option is decoded for display but stays read-only, while the ControlledTask around
    // it has an empty enabled reason, so its own flag can still be changed.
    EXPECT_EQ(views[4].nested_option->reason, "nested inside ControlledTask; not editable in this step");
}

TEST(AiTasks, ApplyChangesOptionsAndEnabled) {
    // Entry numbers used below: 1 is an editable boolean option, 2 an option not offered to
    // planes, 3 an option with an unlisted stored value, 4 a wrapper with a nested option, 5 a
    // task without an enabled field, and 6 the ROE option. Reordering this list changes the
    // meaning of the requests and of the expected messages.
    const std::vector<std::string> tasks = {
        option(6, "false"), option(8, "5"), option(7, "1"),
        "{ [\"id\"] = \"ControlledTask\", [\"enabled\"] = true, [\"params\"] = { [\"task\"] = " + option(0, "2") + " } }",
        "{ [\"id\"] = \"Orbit\" }", option(0, "2")};
    editor::Editor ed = make_editor(mission("plane", tasks));
    const Text before = ed.text().to_text();
    using V = editor::Value;
    // Fixes the route point to key 1. An omitted value or flag means "leave it as it is", which
    // differs from setting it to false.
    auto change = [](std::int64_t task, std::optional<V> value, std::optional<bool> enabled = std::nullopt) {
        return TaskChange{std::int64_t{1}, task, std::move(value), enabled};
    };

    // Equal values change nothing and record no step.
    const std::vector<TaskChange> same = {change(1, V(false), true), change(6, V(mpz_class(2)))};
    EXPECT_EQ(apply_point_task_options(ed, 1, same, ed.text()), 0);
    EXPECT_FALSE(ed.can_undo());

    for (const V& value : {V(true), V(mpz_class(2))}) {
        const std::vector<TaskChange> one = {change(1, value, false)};
        // The count is of changed fields, not entries: one entry with a new value and a new flag
        // gives 2.
        EXPECT_EQ(apply_point_task_options(ed, 1, one, ed.text()), 2);
        EXPECT_EQ(ed.undo_label(), "Set AI task options on G: 2 change(s)");
        // Brings back the stored false, so the second value starts from the same text as the
        // first.
        ed.undo();
        EXPECT_EQ(ed.text(), before);
    }
    // Entry 4 accepts a new flag although its nested option cannot be edited.
    const std::vector<TaskChange> ok = {change(1, V(true)), change(4, std::nullopt, false)};
    EXPECT_EQ(apply_point_task_options(ed, 1, ok, ed.text()), 2);
    // No entry in this mission starts with the value true, so finding it proves the write.
    EXPECT_NE(text::to_utf8(ed.text()).find("[\"value\"] = true"), std::string::npos);
    ed.undo();

    // Two valid changes on two entries (a boolean option, ROE 1 on a plane):
    // both are written in one step.
    const std::vector<TaskChange> both = {change(1, V(true)), change(6, V(mpz_class(1)))};
    EXPECT_EQ(apply_point_task_options(ed, 1, both, ed.text()), 2);
    EXPECT_EQ(first_option(describe_point_tasks(ed, 1), 5).value, TypedValue(mpz_class(1)));
    ed.undo();
    EXPECT_EQ(ed.text(), before);

    const std::string label = "Route point 1, task ";
    // Refusals about one entry's content name the point and the task; those about the request
    // itself, or about a point or entry that cannot be found, carry no such prefix. The last row
    // pairs a valid change with an invalid one, to show that the valid one is not written either.
    const std::vector<std::pair<std::vector<TaskChange>, std::string>> refused = {
        {{change(1, V(mpz_class(1)))}, label + "1: the value is not in the ME list for this option on a plane group"},
        {{change(3, V(mpz_class(1)))},
         label + "3: the stored value is not an ME value of this option for this group type"},
        {{change(4, V(mpz_class(1)))}, label + "4: the entry is not an Option action"},
        {{change(5, std::nullopt, true)}, label + "5: the entry has no enabled field"},
        {{change(1, V(T("x")))}, label + "1: the option value must be a boolean or an integer"},
        {{change(1, V(2.5))}, label + "1: the option value must be a boolean or an integer"},
        {{change(1, std::nullopt)}, "Each change must set a value or enabled"},
        {{change(1, V(true)), change(1, std::nullopt, true)}, "The same task entry is listed more than once"},
        {{TaskChange{std::int64_t{7}, std::int64_t{1}, V(true), std::nullopt}},
         "Route point is missing; select the group again"},
        {{TaskChange{std::int64_t{2}, std::int64_t{1}, V(true), std::nullopt}}, "Route point has no ComboTask list"},
        {{change(9, V(true))}, "Task entry is missing; select the group again"},
        {{change(1, V(true)), change(3, V(true))},
         label + "3: the stored value is not an ME value of this option for this group type"},
    };
    for (const auto& [request, message] : refused) {
        EXPECT_EQ(refusal([&] { apply_point_task_options(ed, 1, request, ed.text()); }), message);
        // A request is all or nothing: after a refusal the text must equal the one taken before
        // the first edit.
        EXPECT_EQ(ed.text(), before);
    }
    // Every successful edit above was undone and a refusal records no step, so nothing is left to
    // undo.
    EXPECT_FALSE(ed.can_undo());
    const std::vector<TaskChange> not_offered = {change(2, V(mpz_class(3)))};
    EXPECT_EQ(refusal([&] { apply_point_task_options(ed, 1, not_offered, ed.text()); }),
              label + "2: ME does not offer this option for plane groups");
    const std::vector<TaskChange> stale = {change(1, V(true))};
    // The caller passes the text its choices were read from; if that differs from the editor's
    // current text, even a valid change is refused.
    EXPECT_EQ(refusal([&] { apply_point_task_options(ed, 1, stale, T("other")); }),
              "Stale plan: the mission text changed since the AI tasks were read");
}

TEST(AiTasks, NumberOptionRange) {
    editor::Editor ed = make_editor(mission("vehicle", {option(8, "5"), option(0, "4")}));
    using V = editor::Value;
    // One above the upper end: 250000 itself is accepted as a stored value in OptionReasons.
    const std::vector<TaskChange> high = {{std::int64_t{1}, std::int64_t{1}, V(mpz_class(250001)), std::nullopt}};
    EXPECT_EQ(refusal([&] { apply_point_task_options(ed, 1, high, ed.text()); }),
              "Route point 1, task 1: the value must be a whole number from 0 to 250000 for this option");
    // ROE 1 is accepted on a plane in the test above, so this refusal comes from the vehicle
    // category.
    const std::vector<TaskChange> roe = {{std::int64_t{1}, std::int64_t{2}, V(mpz_class(1)), std::nullopt}};
    EXPECT_EQ(refusal([&] { apply_point_task_options(ed, 1, roe, ed.text()); }),
              "Route point 1, task 2: the value is not in the ME list for this option on a vehicle group");
    // A double is accepted when it is whole: 120.0 passes here, while 2.5 is refused in the test
    // above.
    const std::vector<TaskChange> good = {{std::int64_t{1}, std::int64_t{1}, V(120.0), std::nullopt},
                                          {std::int64_t{1}, std::int64_t{2}, V(mpz_class(3)), std::nullopt}};
    EXPECT_EQ(apply_point_task_options(ed, 1, good, ed.text()), 2);
    // The space after 120 matters: it would not match 120.0, so the whole double must be written
    // as an integer.
    EXPECT_NE(text::to_utf8(ed.text()).find("[\"value\"] = 120 "), std::string::npos);
}

}  // namespace

}  // namespace ai_tasks_test
