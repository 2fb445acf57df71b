// The ID reference diagnostics: declarations, the typed task references, the
// whole-tree listing of what was not examined, and the cap on the rows.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "support/real_mission.hpp"
#include "support/testdata.hpp"

#include <map>
#include <set>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/core/base/text.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace references_test {

namespace {

using namespace quorvane;
using references::ReferenceIssue;
using references::Target;

using quorvane_test::T;

// The editor is a local and is gone when this returns, while callers go on reading the rows. A
// ReferenceIssue must therefore own its path, message and target and hold no pointer into the
// document.
std::vector<ReferenceIssue> inspect(std::string_view mission) {
    const editor::Editor ed = quorvane_test::make_editor(mission);
    return references::inspect_references(ed);
}

std::string dotted(const std::vector<lua::LuaKey>& path) {
    std::string out;
    for (const lua::LuaKey& key : path) {
        if (!out.empty()) out += '.';
        if (key.is_text()) {
            out += text::to_utf8(key.text());
        } else if (key.is_integer()) {
            // The integer is printed by its own get_str and not through a fixed-width type, so the
            // digits of a large key are not cut.
            out += key.as_integer().get_str();
        } else {
            // %g keeps six significant digits and drops trailing zeros, so 1.5 prints as "1.5".
            // The longest form, such as -1.23457e+308, has 13 characters and fits the buffer.
            char buf[32];
            std::snprintf(buf, sizeof buf, "%g", key.number());
            out += buf;
        }
    }
    return out;
}

// "severity code path" of every row after the coverage row.
std::vector<std::string> rows(const std::vector<ReferenceIssue>& issues) {
    // Starts at index 1, so an empty list gives an empty result, and a wrong or absent first row
    // goes unseen here. CoverageRowAlwaysComesFirst checks that row. Messages and targets are left
    // out too and need find().
    std::vector<std::string> out;
    for (std::size_t i = 1; i < issues.size(); ++i) {
        out.push_back(std::string(to_text(issues[i].severity)) + " " + issues[i].code + " " + dotted(issues[i].path));
    }
    return out;
}

// Returns the first row with this code and path, or nullptr. The pointer leads into the caller's
// vector, so that vector must be a named object that outlives the pointer; passing a temporary
// would leave it dangling. Both code and path are needed, because one node can have two rows, as
// tasks.2.other.id does below.
const ReferenceIssue* find(const std::vector<ReferenceIssue>& issues, std::string_view code, std::string_view path) {
    for (const ReferenceIssue& issue : issues) {
        if (issue.code == code && dotted(issue.path) == path) return &issue;
    }
    return nullptr;
}

// The two literals join into one string. The first test compares a whole ReferenceIssue, so a
// change to the wording in the inspector must be repeated here character for character.
const std::string COVERAGE =
    "一部の宣言ID・名前と既知タスク参照だけを検査しました。スクリプト、外部ファイル、未対応タスク、"
    "名前による参照、機種適合は未検査です。問題なしでもDCS互換性は保証しません。";

// An empty coalition table is still a table, so it adds no row of its own. With no coalition at
// all a schema.coalition.unchecked warning follows, as the coalition tests show.
TEST(References, CoverageRowAlwaysComesFirst) {
    const auto issues = inspect("mission = { [\"coalition\"] = {} }");
    ASSERT_EQ(issues.size(), 1u);
    // The comparison covers all five members, so it also fixes that the coverage row has an empty
    // path and no target.
    EXPECT_EQ(issues[0],
              (ReferenceIssue{references::Severity::info, "inspection.partial", {}, COVERAGE, std::nullopt}));
}

// Ten characters longer than the 120 that a task kind may show. The message and the target are
// both expected to hold 120 K's and an ellipsis. It must stay above MISSION, which reads it while
// namespace-scope constants are being initialised in order of definition.
const std::string LONG_KIND = std::string(130, 'K');

// Groups 1 and 2 both declare ID 7 and name Alpha; group 3 has ID 9. The units have IDs 11, 12 and
// 7. So Follow to group 7 is ambiguous, AttackUnit to unit 9 dangles although group 9 exists, and
// CargoTransportation to group 9 resolves. The unit name in group 2 holds a real tab character,
// which an editor that turns tabs into spaces would destroy. The true and the empty string under
// trig are there to give no row.
const std::string MISSION = R"(mission = {
    ["descriptionText"] = "Brief",
    ["maxDictId"] = 3,
    ["trig"] = { ["func"] = { [1] = "if true then end" }, ["flag"] = { [1] = true }, ["e"] = { [1] = "" } },
    ["coalition"] = {
        ["blue"] = {
            ["country"] = {
                [1] = {
                    ["id"] = 2,
                    ["name"] = "USA",
                    ["plane"] = {
                        ["group"] = {
                            [1] = {
                                ["groupId"] = 7,
                                ["name"] = "Alpha",
                                ["units"] = { [1] = { ["unitId"] = 11, ["name"] = "DictKey_UnitName_1" } },
                                ["route"] = { ["points"] = {
                                    [1] = {
                                        ["airdromeId"] = 12,
                                        ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {
                                            [1] = { ["id"] = "Follow", ["params"] = { ["groupId"] = 7 } },
                                            [2] = { ["id"] = "AttackUnit", ["params"] = { ["unitId"] = 9 } },
                                            [3] = { ["id"] = "CargoTransportation", ["params"] = { ["groupId"] = 9 } },
                                            [4] = { ["id"] = "CargoTransportation", ["params"] = { } },
                                            [5] = { ["id"] = "WrappedAction", ["params"] = { ["action"] = {
                                                ["id"] = "EPLRS", ["params"] = { ["groupId"] = 1 } } } },
                                            [6] = { ["id"] = "EPLRS", ["params"] = { ["groupId"] = 1 } },
                                            [7] = { ["id"] = "WrappedAction", ["params"] = { ["action"] = {
                                                ["id"] = "Script", ["params"] = { ["command"] = "a = 1" } } } },
                                            [8] = { ["id"] = "Embarking", ["params"] = { ["groupsForEmbarking"] = {
                                                [1] = 9, [2] = "x" } } },
                                            [9] = { ["id"] = "AttackUnit", ["params"] = { ["unitId"] = 11.0 } },
                                        } } },
                                    },
                                    [2] = 5,
                                } },
                            },
                            [2] = {
                                ["groupId"] = 7,
                                ["name"] = "Alpha",
                                ["units"] = { [1] = { ["unitId"] = 12, ["name"] = "Tab	Name" } },
                                ["tasks"] = { [1] = { ["id"] = ")" + LONG_KIND + R"(" } },
                            },
                            [3] = {
                                ["groupId"] = 9,
                                ["name"] = "Bravo",
                                ["units"] = { [1] = { ["unitId"] = 7, ["name"] = "B-1" } },
                            },
                        },
                    },
                },
            },
        },
    },
})";

TEST(References, DeclarationsTasksAndTheWholeTree) {
    const auto issues = inspect(MISSION);
    const std::string g = "coalition.blue.country.1.plane.group.";
    const std::string t = g + "1.route.points.1.task.params.tasks.";
    // The order is part of the check: errors, then warnings, then infos. Among the warnings, those
    // of the typed task walk precede those of the whole-tree listing. A duplicate is reported at
    // the second declaration, not the first. Fields the typed walk has handled, such as
    // tasks.1.params.groupId or the command under the Script action, don't come up again in the
    // listing. EPLRS counts as a network ID just inside WrappedAction; as a bare task its groupId
    // is listed as unchecked.
    const std::vector<std::string> expected = {
        "error group.id.duplicate " + g + "2.groupId",
        "error group.name.duplicate " + g + "2.name",
        "error unit.name.invalid " + g + "2.units.1.name",
        "error reference.ambiguous " + t + "1.params.groupId",
        "error reference.dangling " + t + "2.params.unitId",
        "error reference.missing " + t + "4.params.groupId",
        "error reference.invalid " + t + "8.params.groupsForEmbarking.2",
        "warning script.unchecked " + t + "7.params.action",
        "warning route.point.unchecked " + g + "1.route.points.2",
        "warning script.unchecked descriptionText",
        "warning reference.unchecked maxDictId",
        "warning script.unchecked trig.func.1",
        "warning reference.unchecked " + g + "1.route.points.1.airdromeId",
        "warning reference.unchecked " + t + "6.params.groupId",
        "info unit.name.localized_unchecked " + g + "1.units.1.name",
        "info reference.resolved " + t + "3.params.groupId",
        "info network.eplrs.unchecked " + t + "5.params.action.params.groupId",
        "info task.unchecked " + t + "6",
        "info reference.resolved " + t + "8.params.groupsForEmbarking.1",
        "info reference.resolved " + t + "9.params.unitId",
        "info task.unchecked " + g + "2.tasks.1",
    };
    EXPECT_EQ(rows(issues), expected);

    // Holds what rows() leaves out. The members are filled by position in the table below, so
    // their order matters.
    struct Detail {
        std::string code;
        std::string path;
        std::string message;
        std::optional<Target> target;
    };
    // A target's type matters as well as its value: IDs are 64-bit integers, names and task kinds
    // are strings, and a row with no usable value has nullopt. The unitId written as 11.0 must
    // come back as the integer 11. script.unchecked has two wordings: the typed walk names the
    // action kind, while the tree listing uses a general sentence.
    const std::vector<Detail> details = {
        {"group.id.duplicate", g + "2.groupId", "グループID 7 が重複しているため、参照先を一意に判断できません。",
         Target(std::int64_t{7})},
        {"group.name.duplicate", g + "2.name", "グループ名が重複しています。名前による参照に注意してください。",
         Target(std::string("Alpha"))},
        {"unit.name.invalid", g + "2.units.1.name", "ユニット名が空、文字列以外、または制御文字を含んでいます。",
         std::nullopt},
        {"reference.ambiguous", t + "1.params.groupId", "Follow の参照先グループID 7 は宣言が重複しています。",
         Target(std::int64_t{7})},
        {"reference.dangling", t + "2.params.unitId", "AttackUnit が参照するユニットID 9 が宣言されていません。",
         Target(std::int64_t{9})},
        {"reference.missing", t + "4.params.groupId", "CargoTransportation の参照先グループIDがありません。",
         std::nullopt},
        {"reference.invalid", t + "8.params.groupsForEmbarking.2",
         "Embarking の参照先IDが対応範囲の正整数ではありません。", std::nullopt},
        {"script.unchecked", t + "7.params.action",
         "Script を実行・解析していません。文字列や外部スクリプト内の参照は未検査です。", std::nullopt},
        {"script.unchecked", "trig.func.1",
         "スクリプト関連の文字列は実行・解析していません。内部のIDや名前の参照は未検査です。", std::nullopt},
        {"reference.unchecked", "maxDictId",
         "IDに見えるフィールドですが、格納位置と名前空間の意味を確認できていないため照合していません。",
         std::nullopt},
        {"route.point.unchecked", g + "1.route.points.2",
         "航路点がテーブルではないため、この点のタスク検査を省略しました。", std::nullopt},
        {"unit.name.localized_unchecked", g + "1.units.1.name",
         "辞書キーとして保存された名前です。辞書ファイルの解決と翻訳間の名前重複は未検査です。",
         Target(std::string("DictKey_UnitName_1"))},
        {"reference.resolved", t + "9.params.unitId",
         "AttackUnit の参照先ユニットID 11 の存在を確認しました。タスクの実行適合は未検査です。",
         Target(std::int64_t{11})},
        {"network.eplrs.unchecked", t + "5.params.action.params.groupId",
         "EPLRSのgroupIdはネットワーク識別子です。ミッションのグループIDとして照合せず、ネットワーク設定の整合性も未検査"
         "です。",
         std::nullopt},
        {"task.unchecked", t + "6",
         "タスク／アクション種別 EPLRS はこの検査の対応範囲外です。参照の完全性は未確認です。",
         Target(std::string("EPLRS"))},
        {"task.unchecked", g + "2.tasks.1",
         "タスク／アクション種別 " + std::string(120, 'K') + "… はこの検査の対応範囲外です。参照の完全性は未確認です。",
         Target(std::string(120, 'K') + "…")},
    };
    // ASSERT_NE ends the test when a row is absent, since the next two lines read through the
    // pointer. The trace tells which entry was being checked.
    for (const Detail& d : details) {
        SCOPED_TRACE(d.code + " " + d.path);
        const ReferenceIssue* issue = find(issues, d.code, d.path);
        ASSERT_NE(issue, nullptr);
        EXPECT_EQ(issue->message, d.message);
        EXPECT_EQ(issue->target, d.target);
    }
}

// One group of a blue plane country, with the rows expected after the
// coverage row.
struct SchemaCase {
    // Lua source of one table, which the loop puts at group 1. That is why the expected paths all
    // begin with the prefix G.
    std::string group;
    std::vector<std::string> expected;
};

// Unit 1 lies in group 1 on purpose: equal numbers in the two ID spaces must not clash.
const std::string UNIT = R"({ ["unitId"] = 1, ["name"] = "u" })";
// A valid group's fields without the outer braces, so a case can append more fields before closing
// the table. On its own it must give no rows, or the expectations of the cases built on it would
// change. It reads UNIT during initialisation and so has to follow it.
const std::string GOOD = R"(["groupId"] = 1, ["name"] = "A", ["units"] = { [1] = )" + UNIT + " }";

TEST(References, GroupSchemaAndTaskShapes) {
    const std::string G = "coalition.blue.country.1.plane.group.1";
    // The ID cases sit around the range 1 to 2147483647: 0 is just below, 2147483648 just above,
    // 1.5 is no integer and "1" is a string that isn't converted. The \127 stays in the raw
    // literal for the Lua parser, which makes it a delete character. A unit under key x gets an
    // index warning but is still read. Among the tasks, NoTask and a nil groupsForEmbarking give
    // no row, and ControlledTask is followed into params.task, where trailer 1 resolves to the
    // unit in GOOD.
    const std::vector<SchemaCase> cases = {
        {"{ " + GOOD + " }", {}},
        {R"({ ["name"] = "A", ["units"] = {} })",
         {"error group.id.missing " + G + ".groupId", "warning schema.units.empty " + G + ".units"}},
        {R"({ ["groupId"] = 0, ["name"] = "  ", ["units"] = { [1] = { ["unitId"] = 1.5, ["name"] = 3 } } })",
         {"error group.id.invalid " + G + ".groupId", "error group.name.invalid " + G + ".name",
          "error unit.id.invalid " + G + ".units.1.unitId", "error unit.name.invalid " + G + ".units.1.name"}},
        {R"({ ["groupId"] = "1", ["name"] = "", ["units"] = { [1] = { ["unitId"] = 2147483648, ["name"] = "a\127" } } })",
         {"error group.id.invalid " + G + ".groupId", "error group.name.invalid " + G + ".name",
          "error unit.id.invalid " + G + ".units.1.unitId", "error unit.name.invalid " + G + ".units.1.name"}},
        {R"({ ["groupId"] = nil, ["name"] = nil, ["units"] = 5 })",
         {"error group.id.missing " + G + ".groupId", "error group.name.missing " + G + ".name",
          "error schema.units.invalid " + G + ".units"}},
        {R"({ ["groupId"] = 1, ["name"] = "A", ["units"] = { [1] = 4, ["x"] = { ["unitId"] = 2, ["name"] = "u" } } })",
         {"error schema.unit.invalid " + G + ".units.1", "warning schema.unit.index " + G + ".units.x"}},
        {"{ " + GOOD + R"(, ["tasks"] = {
            [1] = 3,
            [2] = { ["id"] = 5 },
            [3] = { ["id"] = "AttackGroup", ["params"] = 2 },
            [4] = { ["id"] = "ControlledTask" },
            [5] = { ["id"] = "ParatroopersDrop", ["params"] = { ["groupsOnBoard"] = { ["a"] = 1 } } },
            [6] = { ["id"] = "ComboTask", ["params"] = {} },
            [7] = { ["id"] = "NoTask" },
            [8] = { ["id"] = "" },
            [9] = { ["id"] = "Disembarking", ["params"] = { ["groupsForEmbarking"] = nil } },
            [10] = { ["id"] = "ControlledTask", ["params"] = { ["task"] = { ["id"] = "AttachTrailer", ["params"] = {
                ["unitIdTrailer"] = 1 } } } },
            [11] = { ["id"] = "EngageUnit", ["params"] = {} },
        } })",
         {"error task.schema.invalid " + G + ".tasks.1", "error task.params.invalid " + G + ".tasks.3.params",
          "error task.schema.invalid " + G + ".tasks.4.params.task",
          "error reference.missing " + G + ".tasks.11.params.unitId",
          "warning task.id.unchecked " + G + ".tasks.2.id",
          "warning task.list.invalid " + G + ".tasks.5.params.groupsOnBoard",
          "warning task.collection.unchecked " + G + ".tasks.6.params.tasks",
          "warning task.id.unchecked " + G + ".tasks.8.id",
          "info reference.resolved " + G + ".tasks.10.params.task.params.unitIdTrailer"}},
        {"{ " + GOOD + R"(, ["tasks"] = { ["x"] = {} } })", {"warning task.collection.unchecked " + G + ".tasks"}},
        // A written `tasks = nil` is an entry that holds no task list: it is
        // reported, never taken for an absent key; so is a point's `task = nil`.
        {"{ " + GOOD + R"(, ["tasks"] = nil })", {"warning task.collection.unchecked " + G + ".tasks"}},
        {"{ " + GOOD + R"(, ["route"] = { ["points"] = { [1] = { ["task"] = nil } } } })",
         {"error task.schema.invalid " + G + ".route.points.1.task"}},
        {"{ " + GOOD + R"(, ["route"] = { ["points"] = { [0] = {} } } })",
         {"warning route.tasks.unchecked " + G + ".route.points"}},
        {"{ " + GOOD + R"(, ["route"] = 1 })", {"warning route.tasks.unchecked " + G + ".route.points"}},
        // an action that names a group is not typed; its ID is listed as unchecked
        {"{ " + GOOD + R"(, ["tasks"] = { [1] = { ["id"] = "WrappedAction", ["params"] = { ["action"] = {
            ["id"] = "Follow", ["params"] = { ["groupId"] = 1 } } } } } })",
         {"warning reference.unchecked " + G + ".tasks.1.params.action.params.groupId",
          "info task.unchecked " + G + ".tasks.1.params.action"}},
        // script-like keys and values outside a script scope
        {"{ " + GOOD + R"(, ["linkUnit"] = 3, ["ZoneIDs"] = {}, ["tasks"] = { [1] = { ["id"] = "ScriptFile" },
            [2] = { ["id"] = "X", ["command"] = "c", ["predicate"] = "a_SCRIPT_b", ["other"] = { ["id"] = "Script" } } } })",
         {"warning script.unchecked " + G + ".tasks.1", "warning reference.unchecked " + G + ".linkUnit",
          "warning reference.unchecked " + G + ".ZoneIDs",
          "warning script.unchecked " + G + ".tasks.2.command",
          "warning script.unchecked " + G + ".tasks.2.predicate",
          "warning reference.unchecked " + G + ".tasks.2.other.id",
          "warning script.unchecked " + G + ".tasks.2.other.id",
          "info task.unchecked " + G + ".tasks.2"}},
    };
    for (const SchemaCase& c : cases) {
        SCOPED_TRACE(c.group);
        // The country has no name and still adds no row, so what comes back is due to the group
        // alone. The closing braces after the group must match the tables opened here.
        const std::string mission = R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = {
            ["id"] = 2, ["plane"] = { ["group"] = { [1] = )" + c.group + " } } } } } } }";
        EXPECT_EQ(rows(inspect(mission)), c.expected);
    }
}

TEST(References, CoalitionAndCountrySchema) {
    // Unlike SchemaCase this takes a whole mission, because the shapes under test lie above the
    // group level.
    struct Case {
        std::string mission;
        std::vector<std::string> expected;
    };
    // A side whose value isn't a table is reported at its country path, as for blue = 1, but other
    // = 5 gives nothing: that key isn't inspected as a side. Odd indexes such as k or -1 give a
    // warning and their contents are still read. In the last case group 5 and unit 5 share a
    // number without a row, while unit 5 declared again under red is a duplicate.
    const std::vector<Case> cases = {
        {"mission = { }", {"warning schema.coalition.unchecked coalition"}},
        {R"(mission = { ["coalition"] = 4, ["unitId"] = 1 })",
         {"warning schema.coalition.unchecked coalition", "warning reference.unchecked unitId"}},
        {R"(mission = { ["coalition"] = { ["blue"] = 1, ["red"] = { ["country"] = {} }, ["other"] = 5 } })",
         {"warning schema.country.unchecked coalition.blue.country"}},
        {R"(mission = { ["coalition"] = { ["neutrals"] = { ["country"] = { [1] = 5, ["k"] = {
            ["id"] = 3, ["ship"] = 4, ["static"] = { ["group"] = { [1] = 2, [-1] = { )" + GOOD + R"( } } } } } } } })",
         {"error schema.country.invalid coalition.neutrals.country.1",
          "error schema.group_collection.invalid coalition.neutrals.country.k.ship.group",
          "error schema.group.invalid coalition.neutrals.country.k.static.group.1",
          "warning schema.country.index coalition.neutrals.country.k",
          "warning schema.group.index coalition.neutrals.country.k.static.group.-1"}},
        // group and unit IDs and names are separate namespaces, across sides
        {R"(mission = { ["coalition"] = {
            ["blue"] = { ["country"] = { [1] = { ["plane"] = { ["group"] = { [1] = { ["groupId"] = 5, ["name"] = "N",
                ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "N" } } } } } } } },
            ["red"] = { ["country"] = { [1] = { ["ship"] = { ["group"] = { [1] = { ["groupId"] = 6, ["name"] = "M",
                ["units"] = { [1] = { ["unitId"] = 5, ["name"] = "N" } } } } } } } } } })",
         {"error unit.id.duplicate coalition.red.country.1.ship.group.1.units.1.unitId",
          "error unit.name.duplicate coalition.red.country.1.ship.group.1.units.1.name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mission);
        EXPECT_EQ(rows(inspect(c.mission)), c.expected);
    }
}

TEST(References, MessagesOfSchemaAndTaskRows) {
    // One mission gathers many broken shapes. It works because a bad index doesn't stop the walk:
    // group 0 under country 1.5 still yields rows for its ID, its units and its route.
    const std::string mission = R"(mission = { ["coalition"] = {
        ["red"] = 1,
        ["blue"] = { ["country"] = { [1] = 1, [1.5] = { ["ship"] = 2, ["plane"] = { ["group"] = {
            [1] = 3,
            [0] = { ["groupId"] = -1, ["units"] = { [1] = 4, ["a"] = { ["unitId"] = 0.5 } },
                    ["route"] = { ["points"] = 6 } },
            [2] = { ["units"] = {}, ["name"] = "B", ["tasks"] = {
                [1] = 7, [2] = { ["id"] = false }, [3] = { ["id"] = "Follow" },
                [4] = { ["id"] = "Embarking", ["params"] = { ["groupsForEmbarking"] = 8 } } } },
            [3] = { ["groupId"] = 2, ["name"] = "C", ["units"] = { [1] = { ["unitId"] = 9, ["name"] = "c" } },
                    ["tasks"] = 10 },
        } } } } },
    } })";
    const auto issues = inspect(mission);
    const std::string C = "coalition.blue.country.";
    const std::string G = C + "1.5.plane.group.";
    // Each first string is a code, one space and a dotted path. The last entry can't occur in this
    // mission, whose coalition is a table, so the loop handles it apart.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"schema.country.unchecked coalition.red.country", "国のテーブルを解釈できず、この陣営の宣言検査を省略しました。"},
        {"schema.country.invalid " + C + "1", "国のエントリーがテーブルではありません。"},
        {"schema.country.index " + C + "1.5", "国の添字が通常の正整数ではありません。格納形状をDCSで確認してください。"},
        {"schema.group_collection.invalid " + C + "1.5.ship.group", "グループ一覧が既知のテーブル形式ではありません。"},
        {"schema.group.invalid " + G + "1", "グループ宣言がテーブルではありません。"},
        {"schema.group.index " + G + "0", "グループの添字が通常の正整数ではありません。"},
        {"group.id.invalid " + G + "0.groupId", "グループIDはアプリ対応範囲1〜2147483647の整数が必要です。"},
        {"group.name.missing " + G + "0.name", "グループ名がありません。"},
        {"schema.unit.invalid " + G + "0.units.1", "ユニット宣言がテーブルではありません。"},
        {"schema.unit.index " + G + "0.units.a", "ユニットの添字が通常の正整数ではありません。"},
        {"unit.id.invalid " + G + "0.units.a.unitId", "ユニットIDはアプリ対応範囲1〜2147483647の整数が必要です。"},
        {"unit.name.missing " + G + "0.units.a.name", "ユニット名がありません。"},
        {"route.tasks.unchecked " + G + "0.route.points", "航路点の格納形式を解釈できず、航路タスクの参照検査を省略しました。"},
        {"group.id.missing " + G + "2.groupId", "グループIDがありません。"},
        {"schema.units.empty " + G + "2.units", "グループにユニットがありません。"},
        {"task.schema.invalid " + G + "2.tasks.1", "既知のタスク格納位置にテーブル以外の値があります。"},
        {"task.id.unchecked " + G + "2.tasks.2.id", "タスク種別が文字列として取得できず、参照検査を省略しました。"},
        {"task.params.invalid " + G + "2.tasks.3.params", "Follow のparamsがテーブルではありません。"},
        {"task.list.invalid " + G + "2.tasks.4.params.groupsForEmbarking",
         "Embarking の groupsForEmbarking が通常の数値添字テーブルではないため、グループ参照の検査を省略しました。"},
        {"task.collection.unchecked " + G + "3.tasks",
         "タスク一覧が通常の数値添字テーブルではないため、型付き参照検査を省略しました。"},
        {"schema.coalition.unchecked coalition", "既知のcoalitionテーブルがなく、グループ宣言を検査できません。"},
    };
    for (const auto& [what, message] : expected) {
        SCOPED_TRACE(what);
        // Codes contain no space, so the first one ends the code: "schema.country.invalid
        // coalition.blue.country.1" splits into those two parts.
        const auto space = what.find(' ');
        const ReferenceIssue* issue = find(issues, what.substr(0, space), what.substr(space + 1));
        // The row must be absent here and is looked up in a mission without a coalition. The size
        // check comes first because index 1, the row after the coverage row, is read next.
        if (what.starts_with("schema.coalition")) {
            EXPECT_EQ(issue, nullptr);
            const auto other = inspect("mission = { }");
            ASSERT_EQ(other.size(), 2u);
            EXPECT_EQ(other[1].message, message);
            continue;
        }
        ASSERT_NE(issue, nullptr);
        EXPECT_EQ(issue->message, message);
        // These rows carry no target even where a bad value is present, as with groupId = -1.
        EXPECT_EQ(issue->target, std::nullopt);
    }
}

TEST(References, ShortenedTargetsEscapeControlsAndSurrogates) {
    // The raw literal leaves the escapes to Lua. A decimal escape takes at most three digits, so
    // \255b is byte 255 followed by the letter b. The empty units table adds a warning of its own,
    // which is why one row is looked up and the list isn't compared.
    const std::string mission = R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = {
        ["plane"] = { ["group"] = { [1] = { ["groupId"] = 1, ["name"] = "A", ["units"] = {},
        ["tasks"] = { [1] = { ["id"] = "a\1\127\255b" } } } } } } } } } })";
    const auto issues = inspect(mission);
    const ReferenceIssue* issue = find(issues, "task.unchecked", "coalition.blue.country.1.plane.group.1.tasks.1");
    ASSERT_NE(issue, nullptr);
    EXPECT_EQ(issue->target, Target(std::string("a\\u0001\\u007f\\udcffb")));
}

// `count` entries whose keys look like IDs, each one unchecked warning.
std::string id_like_entries(std::size_t count) {
    std::string out;
    // The running number keeps the keys distinct: k0Id, k1Id and so on. With equal keys the number
    // of warnings could no longer be relied on. Lua accepts the comma after the last entry.
    for (std::size_t i = 0; i < count; ++i) out += "[\"k" + std::to_string(i) + "Id\"] = 1, ";
    return out;
}

TEST(References, TheCapKeepsErrorsFirst) {
    struct Case {
        std::size_t warnings;
        std::size_t errors;
        std::size_t rows;
        // Empty when the rows fit, in which case no truncation row is expected.
        std::optional<std::int64_t> omitted;
    };
    // The limit of 2000 includes the coverage row. With 1999 warnings the list is exactly full.
    // One more forces a truncation row, which takes a place too, so 1998 findings remain: 2000 -
    // 1998 = 2 omitted, 2500 - 1998 = 502, and 2110 - 1998 = 112.
    const std::vector<Case> cases = {
        {1999, 0, 2000, std::nullopt},
        {2000, 0, 2000, 2},
        {2500, 0, 2000, 502},
        {10, 2100, 2000, 2110 - 1998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.warnings) + " warnings, " + std::to_string(c.errors) + " errors");
        std::string countries;
        // A country that is no table gives exactly one error. Counting from 1 keeps the indexes
        // ordinary, so no index warnings upset the totals. With no errors wanted the country table
        // is empty and adds nothing.
        for (std::size_t i = 1; i <= c.errors; ++i) countries += "[" + std::to_string(i) + "] = 0, ";
        const std::string mission = R"(mission = { ["coalition"] = { ["blue"] = { ["country"] = { )" + countries +
                                    R"( } } }, ["x"] = { )" + id_like_entries(c.warnings) + "} }";
        const auto issues = inspect(mission);
        ASSERT_EQ(issues.size(), c.rows);
        EXPECT_EQ(issues.front().code, "inspection.partial");
        if (!c.omitted) {
            EXPECT_EQ(issues.back().code, "reference.unchecked");
            continue;
        }
        // The truncation row stands last whatever its severity. Its target is the number of
        // omitted rows, which the message repeats.
        const ReferenceIssue& last = issues.back();
        EXPECT_EQ(last.code, "inspection.truncated");
        EXPECT_EQ(to_text(last.severity), "warning");
        EXPECT_TRUE(last.path.empty());
        EXPECT_EQ(last.target, Target(*c.omitted));
        EXPECT_EQ(last.message, "診断表示は2000件までです。さらに" + std::to_string(*c.omitted) +
                                    "件を省略しました。エラーを優先表示しています。");
        // With 2100 errors the 1998 places between the first and last row all go to errors, and
        // the 10 warnings are among the 112 omitted. The loop bound leaves out the truncation row.
        const std::string shown = c.errors > 0 ? "schema.country.invalid" : "reference.unchecked";
        for (std::size_t i = 1; i + 1 < issues.size(); ++i) ASSERT_EQ(issues[i].code, shown) << i;
    }
}

// Every real mission: the inspection never fails, the rows are well formed,
// and every row about a present node names a node of the document.
TEST(References, RealMissions) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    // Codes whose path must lead to an existing node. Those ending in .missing are left out
    // because their path names the absent key, and so is schema.country.unchecked, which can name
    // a country key that isn't there.
    const std::set<std::string> present_codes = {
        "group.id.duplicate", "unit.id.duplicate", "group.id.invalid", "unit.id.invalid",
        "group.name.duplicate", "unit.name.duplicate", "group.name.invalid", "unit.name.invalid",
        "group.name.localized_unchecked", "unit.name.localized_unchecked", "reference.invalid",
        "reference.dangling", "reference.ambiguous", "reference.resolved", "reference.unchecked",
        "script.unchecked", "task.unchecked", "network.eplrs.unchecked", "route.point.unchecked"};
    // These rows are about a usable ID, so their target must be an integer from 1 to MAX_ID.
    const std::set<std::string> id_codes = {"group.id.duplicate", "unit.id.duplicate", "reference.dangling",
                                            "reference.ambiguous", "reference.resolved"};
    // Turns severities into numbers, so that the required order becomes a rank that never falls
    // from one row to the next.
    const std::map<std::string, int> rank = {{"error", 0}, {"warning", 1}, {"info", 2}};
    std::size_t inspected = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::optional<editor::Editor> opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;  // refused by the archive reader: nothing to inspect
        const editor::Editor& ed = *opened;
        // Counted after the skip, so the last check fails if files were found but not one could be
        // opened.
        ++inspected;
        const auto issues = references::inspect_references(ed);
        ASSERT_FALSE(issues.empty());
        ASSERT_LE(issues.size(), references::MAX_ISSUES);
        EXPECT_EQ(issues.front().code, "inspection.partial");
        // A truncation row is allowed just when the list is full. It is kept out of the loop below
        // because it has an empty path, and as a warning it may follow infos, which would break
        // the rank order.
        const bool truncated = issues.back().code == "inspection.truncated";
        if (truncated) {
            EXPECT_EQ(issues.size(), references::MAX_ISSUES);
        }
        int last_rank = 0;
        // The list was asserted not to be empty, so this unsigned subtraction can't wrap around.
        for (std::size_t i = 1; i < issues.size() - (truncated ? 1 : 0); ++i) {
            const ReferenceIssue& issue = issues[i];
            SCOPED_TRACE(issue.code + " " + dotted(issue.path));
            // Must come before rank.at, which throws on an unknown severity and would end the test
            // without naming the cause.
            ASSERT_TRUE(rank.contains(std::string(to_text(issue.severity))));
            EXPECT_GE(rank.at(std::string(to_text(issue.severity))), last_rank);
            last_rank = rank.at(std::string(to_text(issue.severity)));
            EXPECT_FALSE(issue.path.empty());
            if (present_codes.contains(issue.code)) {
                EXPECT_NE(ed.document()->lookup(issue.path), nullptr);
            }
            if (id_codes.contains(issue.code)) {
                // Guards the std::get below, which throws if the target holds a string;
                // dereferencing an empty target would be undefined.
                ASSERT_TRUE(issue.target && std::holds_alternative<std::int64_t>(*issue.target));
                const auto id = std::get<std::int64_t>(*issue.target);
                EXPECT_TRUE(id >= 1 && id <= editor::MAX_ID);
            }
        }
    }
    EXPECT_GT(inspected, 0u);
}

}  // namespace

}  // namespace references_test
