// The window's Japanese readings of core refusals: each table entry read from
// the text the core itself raises (or, for edits the core does not have yet,
// from the refusal's literal text), the chain order, the 300-character quote
// and the rename question.
#include "quorvane/core/models/gui_readings.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

#include <functional>
#include <string>
#include <vector>

#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_readings_test {

namespace {

using namespace quorvane;
using namespace quorvane::gui;
using quorvane_test::T;

// A fragment of the mission table, ending in a comma so that another can follow. Some cases
// replace pieces of it by searching for the exact spelling, such as ["groupId"] = 2, so spacing
// and quoting here must stay in step with those searches.
const char* const PLANES = R"~(
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Alpha", ["frequency"] = 251, ["modulation"] = 0, ["units"] = {
                [1] = { ["unitId"] = 1, ["name"] = "Alpha-1" }, [2] = { ["unitId"] = 2, ["name"] = "Alpha-2" } } },
            [2] = { ["groupId"] = 2, ["name"] = "Bravo", ["frequency"] = 251, ["modulation"] = 0, ["units"] = {
                [1] = { ["unitId"] = 3, ["name"] = "Bravo-1" } } },
        } },
    } } } },
)~";

// Each zone is the specimen for a refusal: 1 is a plain circle, 2 is linked to a unit, 3 has the
// type 7, 4 has a number for a name, and 5 is a polygon with five vertices. The cases address them
// by key, so changing the order changes what they test. The keys also have to run without a gap,
// since a gap is refused by itself.
const char* const ZONES = R"~(
    ["triggers"] = { ["zones"] = {
        [1] = { ["zoneId"] = 1, ["name"] = "Z1", ["x"] = 0, ["y"] = 0, ["radius"] = 100 },
        [2] = { ["zoneId"] = 2, ["name"] = "Z2", ["x"] = 0, ["y"] = 0, ["radius"] = 100, ["linkUnit"] = 1 },
        [3] = { ["zoneId"] = 3, ["name"] = "Z3", ["type"] = 7, ["x"] = 0, ["y"] = 0, ["radius"] = 100 },
        [4] = { ["zoneId"] = 4, ["name"] = 5, ["x"] = 0, ["y"] = 0, ["radius"] = 100 },
        [5] = { ["zoneId"] = 5, ["name"] = "Z5", ["type"] = 2, ["x"] = 0, ["y"] = 0, ["radius"] = 100, ["verticies"] = {
            [1] = { ["x"] = 0, ["y"] = 0 }, [2] = { ["x"] = 100, ["y"] = 0 }, [3] = { ["x"] = 100, ["y"] = 100 },
            [4] = { ["x"] = 0, ["y"] = 100 }, [5] = { ["x"] = -50, ["y"] = 50 } } },
    } },
)~";

// The body goes inside the braces of the mission table, so it is a list of fields and not a whole
// table. The members are further files put into the same archive.
editor::Editor open(const std::string& body, const std::vector<std::pair<std::string, std::string>>& members = {}) {
    return editor::Editor(quorvane_test::make_archive("mission = {" + body + "}", members));
}

// Built anew on each call, so an edit made by one case cannot reach the next.
editor::Editor standard() { return open(std::string(PLANES) + ZONES); }

// Only builds the path; whether a zone exists there is not checked, and one case uses key 9 for
// exactly that reason.
zones::Selector zone(int index) { return {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index}; }

// The message of what `raise` throws, or what it returns when it gives a
// reason text instead.
std::string raised(const std::function<std::string()>& raise) {
    try {
        return raise();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The form of each translated refusal: the Japanese reading, then the untouched original in
// full-width brackets.
std::string read_as(std::string_view reading, std::string_view message) {
    return std::string(reading) + "（原文: " + std::string(message) + "）";
}

// Names the three entry points by how much they cover. The zone chain also reads the group and
// unit table and the core table, the group and unit chain also reads the core table, and the core
// chain reads only its own.
enum class Chain { zone, crud, core };

std::string read(Chain chain, std::string_view message) {
    switch (chain) {
        case Chain::zone: return _zone_reason_text(message);
        case Chain::crud: return _crud_refusal_text(message);
        case Chain::core: return _refusal_text(message);
    }
    // Reached only by a value outside the enum; the switch returns for each named one.
    return {};
}

TEST(Readings, CoreRefusalsAreReadThroughTheirChain) {
    // The cases hold their readings as string views, so this string needs a name and a lifetime
    // longer than the array. Two cases share it.
    const std::string stale_zone = "ミッションが開いてから変わったため適用しません";
    // The needle is checked against the message the core really raises before the reading is
    // compared. If the core rewords a refusal, the case fails on the needle and points at the
    // table entry that no longer matches.
    const struct {
        const char* label;
        Chain chain;
        std::function<std::string()> raise;
        std::string_view needle;
        std::string_view reading;
    } cases[] = {
        // Zone refusals of the core's zone edits and reasons.
        {"stale zone plan", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // The last argument is the mission text the plan was made from. "mission = {}" is not
             // the text that was opened, so the edit is refused before it adds anything.
             zones::add_circle_zone(ed, U"New", "1", "1", "50", U"mission = {}");
             return std::string("<none>");
         },
         "Stale plan", stale_zone},
        {"zone name in use", Chain::zone,
         [] {
             editor::Editor ed = standard();
             zones::add_circle_zone(ed, U"Z1", "1", "1", "50");
             return std::string("<none>");
         },
         "Zone name is already in use", "同じ名前のゾーンが既にあります"},
        {"zone without zoneId", Chain::zone,
         [] {
             // Needs a mission of its own, since all the zones in the shared fragment have an ID.
             // The new name is free and the numbers are valid, which leaves the missing zoneId as
             // the obstacle.
             editor::Editor ed = open(R"~(["triggers"] = { ["zones"] = { [1] = { ["name"] = "A", ["x"] = 0, ["y"] = 0, ["radius"] = 50 } } },)~");
             zones::add_circle_zone(ed, U"B", "1", "1", "50");
             return std::string("<none>");
         },
         "Existing trigger zones need positive integer zoneId", "既存のゾーンの zoneId が正の整数ではないため追加できません"},
        {"circle vertex reason", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // Nothing is thrown here: the description of a zone carries the reason as text, and
             // the first zone is a circle.
             return zones::describe_zones(ed).at(0).vertex_edit_reason;
         },
         "Circle zones have no vertices", "円形ゾーンには頂点がありません"},
        {"vertex move on a circle", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // The same circle, but this time the move is attempted. The core words this refusal
             // differently from the reason above, so it needs an entry of its own.
             zones::move_polygon_vertex(ed, zone(1), 1, "1", "1");
             return std::string("<none>");
         },
         "only polygon zones have vertices", "多角形ゾーンだけが頂点を持ちます"},
        {"five-vertex polygon", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // Zone 5 is a polygon, so it gets past the check for circles and is refused for
             // having five vertices instead of four.
             zones::move_polygon_vertex(ed, zone(5), 1, "1", "1");
             return std::string("<none>");
         },
         "Vertex editing is limited", "頂点の編集は四頂点の多角形だけに対応しています"},
        {"linked zone field (not the general read-only pair)", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // Zone 2 carries linkUnit. Its message also contains "read-only", which is the needle
             // of a more general entry, so the expected reading holds only while the specific
             // entry is tried first.
             zones::apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{
                                              {{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 2, lua::LuaKey(U"x")}, "5"}});
             return std::string("<none>");
         },
         "Linked or relative-coordinate trigger zones are read-only", "リンク付き・相対座標のゾーンは読み取り専用です"},
        {"unknown shape", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // The type of zone 3 is 7. The reason comes back as a return value, so a caller can
             // ask before trying to delete.
             return zones::zone_delete_reason(ed, zone(3));
         },
         "Unknown trigger-zone shape", "未知の形状のゾーンのため変更・削除できません"},
        {"zone name not text", Chain::zone,
         [] {
             editor::Editor ed = standard();
             return zones::zone_delete_reason(ed, zone(4));
         },
         "Zone name must be a string", "ゾーン名が文字列ではないため変更できません"},
        {"zone gone", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // The shared mission ends at key 5, so this path leads nowhere.
             return zones::zone_delete_reason(ed, zone(9));
         },
         "Selected zone no longer exists", "選んだゾーンは既に存在しません"},
        {"duplicate zone IDs", Chain::zone,
         [] {
             // Keys, names and geometry are all valid; the two zones share only the ID 7, so a
             // reference to 7 could mean either.
             editor::Editor ed = open(R"~(["triggers"] = { ["zones"] = {
                 [1] = { ["zoneId"] = 7, ["name"] = "A", ["x"] = 0, ["y"] = 0, ["radius"] = 50 },
                 [2] = { ["zoneId"] = 7, ["name"] = "B", ["x"] = 0, ["y"] = 0, ["radius"] = 50 } } },)~");
             return zones::zone_delete_reason(ed, zone(1));
         },
         "Zone ID is missing", "ゾーン ID が欠落・不正・重複しているため、参照を確認できません"},
        {"zone gap", Chain::zone,
         [] {
             // Keys 1 and 3 with nothing at 2. Even listing the zones is refused, so no edit has
             // to be tried.
             editor::Editor ed = open(R"~(["triggers"] = { ["zones"] = {
                 [1] = { ["zoneId"] = 1, ["name"] = "A", ["x"] = 0, ["y"] = 0, ["radius"] = 50 },
                 [3] = { ["zoneId"] = 3, ["name"] = "B", ["x"] = 0, ["y"] = 0, ["radius"] = 50 } } },)~");
             zones::describe_zones(ed);
             return std::string("<none>");
         },
         "Trigger-zone indices must be consecutive", "ゾーンの添字が 1 から連続していないため、編集できません"},
        {"zones not a table", Chain::zone,
         [] {
             // The outer table is sound and the inner value is not; the next case has the outer
             // value wrong. The messages differ, and so do the readings.
             editor::Editor ed = open(R"~(["triggers"] = { ["zones"] = 5 },)~");
             zones::describe_zones(ed);
             return std::string("<none>");
         },
         "Existing triggers.zones must be a table", "既存の triggers.zones がテーブルではないため、編集できません"},
        {"triggers not a table", Chain::zone,
         [] {
             editor::Editor ed = open(R"~(["triggers"] = 5,)~");
             zones::describe_zones(ed);
             return std::string("<none>");
         },
         "Existing triggers field must be a table", "既存の triggers がテーブルではないため、編集できません"},
        {"a read-only field", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // A path outside the fields that may be edited. The message holds none of the more
             // specific zone needles, so this is where the general "read-only" entry applies.
             details::apply_fields(ed, {{{lua::LuaKey(U"nosuch")}, "1"}});
             return std::string("<none>");
         },
         "read-only", "読み取り専用です"},
        {"zone number through the zone chain to the core table", Chain::zone,
         [] {
             editor::Editor ed = standard();
             // The zone and the field are editable and only the text "abc" is wrong. The entry for
             // it is in the core table, so the reading proves that the zone chain goes on to that
             // table when its own has no match.
             zones::apply_zone_fields(ed, std::vector<std::pair<fields::FieldPath, std::string>>{
                                              {{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), 1, lua::LuaKey(U"x")}, "abc"}});
             return std::string("<none>");
         },
         "enter a finite decimal number", "数値は有限の 10 進数で入力してください"},
        // Group and unit refusals.
        {"stale zone plan through the group and unit chain", Chain::crud,
         [] {
             editor::Editor ed = standard();
             // The same refusal as in the first case, read from the other side: the group and unit
             // chain has to know it as well.
             zones::add_circle_zone(ed, U"New", "1", "1", "50", U"mission = {}");
             return std::string("<none>");
         },
         "Stale plan", stale_zone},
        {"duplicate group IDs", Chain::crud,
         [] {
             std::string body = PLANES;
             // Replaces the 15 characters of ["groupId"] = 2 so that Bravo gets Alpha's ID. The
             // length must equal that of the searched text, or part of the old field would remain.
             body.replace(body.find("[\"groupId\"] = 2"), 15, "[\"groupId\"] = 1");
             editor::Editor ed = open(body);
             // The group is named by its path because ID 1 now belongs to both groups and would
             // not single one out.
             editor::duplicate_groups(ed, std::vector<editor::GroupRef>{zones::Selector{
                 lua::LuaKey(U"coalition"), lua::LuaKey(U"blue"), lua::LuaKey(U"country"), 1, lua::LuaKey(U"plane"),
                 lua::LuaKey(U"group"), 1}});
             return std::string("<none>");
         },
         "Existing group IDs are missing", "グループ ID が欠落・不正・重複しているため、参照先を特定できません"},
        {"duplicate unit IDs", Chain::crud,
         [] {
             std::string body = PLANES;
             // Bravo's unit, the only one with ID 3, takes the ID of Alpha-1. The group IDs stay
             // distinct, so Bravo can still be named by its ID and the refusal concerns the units.
             body.replace(body.find("[\"unitId\"] = 3"), 14, "[\"unitId\"] = 1");
             editor::Editor ed = open(body);
             editor::duplicate_groups(ed, std::vector<editor::GroupRef>{std::int64_t{2}});
             return std::string("<none>");
         },
         "Existing unit IDs are missing", "ユニット ID が欠落・不正・重複しているため、参照先を特定できません"},
        {"localized group name", Chain::crud,
         [] {
             std::string body = PLANES;
             // The search includes the closing quote, so it finds the group's name and not the
             // unit "Bravo-1".
             body.replace(body.find("\"Bravo\""), 7, "\"DictKey_GroupName_2\"");
             editor::Editor ed = open(body);
             for (const editor::GroupInfo& group : ed.groups()) {
                 if (group.group_id == 2) return group.clone_block_reason();
             }
             return std::string("<none>");
         },
         "Localized group names require", "辞書で保存された名前のグループには、ユニットを追加できません"},
        {"group name through the group and unit chain", Chain::crud,
         [] {
             editor::Editor ed = standard();
             // The needle belongs to the core table; a later case sends the same refusal through
             // the core chain alone. Together they show that the longer chain does not change the
             // reading.
             editor::rename_group(ed, 1, U"Bravo");
             return std::string("<none>");
         },
         "Group name is already in use", "同じ名前のグループが既にあります"},
        // Name and number refusals.
        {"name rule", Chain::core,
         [] {
             editor::Editor ed = standard();
             // An empty name is below the lower limit of one character.
             editor::rename_group(ed, 1, U"");
             return std::string("<none>");
         },
         "Name must be 1–120 characters", "名前は 1〜120 文字で、制御文字を含めないでください"},
        {"group name in use", Chain::core,
         [] {
             editor::Editor ed = standard();
             editor::rename_group(ed, 1, U"Bravo");
             return std::string("<none>");
         },
         "Group name is already in use", "同じ名前のグループが既にあります"},
        {"unit named like a group", Chain::core,
         [] {
             editor::Editor ed = standard();
             // The name belongs to a group, not to a unit, so the core gives a different message
             // from the one for two groups. Both messages have the same reading in Japanese, and
             // the quoted original keeps them apart.
             editor::rename_unit(ed, 1, lua::LuaKey(1), U"Bravo");
             return std::string("<none>");
         },
         "Name is already used by a group", "同じ名前のグループが既にあります"},
        {"unit name in use", Chain::core,
         [] {
             editor::Editor ed = standard();
             // The name is held by a unit of the other group, so the check for duplicates reaches
             // beyond the group being edited.
             editor::rename_unit(ed, 1, lua::LuaKey(1), U"Bravo-1");
             return std::string("<none>");
         },
         "Unit name is already in use", "同じ名前のユニットが既にあります"},
        {"frequency not a number", Chain::core,
         [] {
             editor::Editor ed = standard();
             // The value is given as text, the way an input field would supply it, so parsing
             // fails and not the range.
             editor::set_frequency(ed, std::vector<editor::GroupRef>{std::int64_t{1}}, editor::Value(Text(U"abc")));
             return std::string("<none>");
         },
         "enter a finite decimal number", "数値は有限の 10 進数で入力してください"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string message = raised(c.raise);
        // Stops the whole test at the first message without its needle, and prints that message;
        // the reading after it could not be right anyway.
        ASSERT_NE(message.find(c.needle), std::string::npos) << message;
        EXPECT_EQ(read(c.chain, message), read_as(c.reading, message));
    }
}

TEST(Readings, StaleZonePlanIsReadByTheZoneAndGroupChainsButNotTheCoreAlone) {
    editor::Editor ed = standard();
    // Raised once by the core and then given to each chain, so the expectations below all speak of
    // the same text.
    const std::string message = raised([&] {
        zones::add_circle_zone(ed, U"New", "1", "1", "50", U"mission = {}");
        return std::string("<none>");
    });
    // Pinned in full, where the table test above only looks for a fragment.
    EXPECT_EQ(message, "Stale plan: the mission text changed since the plan was prepared");
    EXPECT_EQ(_zone_reason_text(message),
              "ミッションが開いてから変わったため適用しません（原文: Stale plan: the mission text changed since the plan "
              "was prepared）");
    EXPECT_EQ(_crud_refusal_text(message), _zone_reason_text(message));
    // No entry of the core table matches, and a message without a match comes back as it was, with
    // no brackets added.
    EXPECT_EQ(_refusal_text(message), message);
    // An error reads as its message.
    EXPECT_EQ(_zone_reason_text(editor::EditorError(message)), _zone_reason_text(message));
    EXPECT_EQ(_crud_refusal_text(editor::EditorError(message)), _crud_refusal_text(message));
    EXPECT_EQ(_refusal_text(editor::EditorError("Group name is already in use")),
              "同じ名前のグループが既にあります（原文: Group name is already in use）");
}

// Refusals of edits the core does not have yet (start moves, unit add and
// remove, group delete, the ID reference checks of additions and deletions)
// are read from their literal texts: every pair of each table, through its
// own chain.
TEST(Readings, EveryPairReadsItsOwnNeedle) {
    // Takes the table as auto so that one check serves them all, whatever the type of each.
    const auto check = [](Chain chain, const auto& table) {
        for (const RefusalReading& entry : table) {
            SCOPED_TRACE(std::string(entry.needle));
            // Text before and after the needle shows that the match is made anywhere in the
            // message, not only at its start or on the whole.
            const std::string message = "Refused: " + std::string(entry.needle) + " (detail)";
            // Fails also when an earlier entry of the chain matches this needle first. A new entry
            // with a short needle placed too early would therefore show up here, as a wrong
            // reading for the longer one.
            EXPECT_EQ(read(chain, message), read_as(entry.reading, message));
        }
    };
    check(Chain::core, detail::CORE_REFUSALS);
    check(Chain::crud, CRUD_REFUSALS);
    check(Chain::zone, ZONE_REASONS);
    // The group and unit chain reads every core pair too, and the zone chain
    // every pair of both.
    check(Chain::crud, detail::CORE_REFUSALS);
    // Here the longer chains are given the needles of the tables behind them. An entry in a front
    // table that swallowed one of these would change a reading that is right when the table is
    // tried alone.
    check(Chain::zone, CRUD_REFUSALS);
    check(Chain::zone, detail::CORE_REFUSALS);
}

// The reasons the operations card shows: every pair of the table, and the
// reasons the core itself gives for a ground group's radio and for groups it
// will not copy.
TEST(Readings, GroupReasonsReadTheirNeedlesAndTheCoresOwnTexts) {
    for (const RefusalReading& entry : GROUP_REASONS) {
        SCOPED_TRACE(std::string(entry.needle));
        const std::string message = "Refused: " + std::string(entry.needle) + " (detail)";
        EXPECT_EQ(group_reason_text(message), read_as(entry.reading, message));
    }
    // The first field is only the label for the trace.
    struct Case {
        std::string body;
        std::string reason;
        std::string_view reading;
    };
    // Two groups of ground vehicles, each blocked from being copied for a different reason: the
    // first has a unit with the skill "Player", the second has a script. The first also serves for
    // the radio reason.
    const std::string ground = R"~(
    ["coalition"] = { ["red"] = { ["country"] = { [1] = { ["name"] = "Russia", ["id"] = 0,
        ["vehicle"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Tanks", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "T-1", ["skill"] = "Player" } } },
            [2] = { ["groupId"] = 2, ["name"] = "Scripted", ["script"] = "x", ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "S-1" } } },
        } },
    } } } },
)~";
    const editor::Editor ed = open(ground);
    // Guards the indexing below, which relies on Tanks coming first and Scripted second.
    ASSERT_EQ(ed.groups().size(), 2U);
    const Case cases[] = {
        {"radio", ed.groups()[0].radio_reason, "無線の変更は航空機のグループだけに対応しています"},
        {"player", ed.groups()[0].clone_block_reason(), "航空機以外のプレイヤー設定があるため複製できません"},
        {"script", ed.groups()[1].clone_block_reason(), "スクリプトを持つグループは複製できません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // An empty reason would mean that the core allows the action, and then there would be
        // nothing to read. It has to fail here and not be compared as an empty text.
        ASSERT_FALSE(c.reason.empty());
        EXPECT_EQ(group_reason_text(c.reason), read_as(c.reading, c.reason));
    }
    // Unknown English and Japanese texts stay as they are.
    for (const std::string text : {"Some later reason", "複製できません"}) EXPECT_EQ(group_reason_text(text), text);
}

TEST(Readings, QuoteCutCaseAndUnknownTexts) {
    // Only the English quote is cut, to 300 characters (code points).
    std::string long_message = "Group name is already in use";
    while (text::from_utf8(long_message).size() < 450) long_message += " é";
    // The message starts at 28 characters and grows by 2 each time, a space and an accented
    // letter, until it reaches 450, well beyond the limit.
    const std::string read_long = _refusal_text(long_message);
    // The cut is made on the decoded text: 28 characters and then 136 pairs make 300. Since the
    // accented letter takes two bytes in UTF-8, a cut after 300 bytes would leave 90 whole pairs,
    // one more space and half a letter.
    const Text quote = text::from_utf8(long_message).substr(0, 300);
    // The closing bracket follows the cut quote directly, with no sign of an omission.
    EXPECT_EQ(read_long, "同じ名前のグループが既にあります（原文: " + text::to_utf8(quote) + "）");

    // Case-sensitive: "unit list" is not "Unit list".
    EXPECT_EQ(_crud_refusal_text("the unit list is odd"), "the unit list is odd");
    // The same words with a capital letter do match, so the line above failed on case alone.
    EXPECT_EQ(_crud_refusal_text("Unit list is odd"),
              "ユニット一覧が通常の番号付き配列ではないため変更できません（原文: Unit list is odd）");
    // Unknown English and Japanese texts pass every chain unchanged and uncut.
    const std::string japanese = "同じ名前のグループが既にあります";
    // Longer than 300 characters, to show that the limit applies to the quote of a translated
    // message and not to a message that is passed through.
    const std::string unknown(500, 'x');
    for (const std::string& text : {japanese, unknown}) {
        EXPECT_EQ(_zone_reason_text(text), text);
        EXPECT_EQ(_crud_refusal_text(text), text);
        EXPECT_EQ(_refusal_text(text), text);
    }
}

// ---------------------------------------------------------------------------
// The rename question

constexpr name_refs::ReferenceStrength EXACT = name_refs::ReferenceStrength::exact;
constexpr name_refs::ReferenceStrength SUBSTRING = name_refs::ReferenceStrength::substring;

// A reference of the kind a text names. A text that names no kind (one a
// later core might report) gives a kind outside those this build knows.
name_refs::NameReference hit(std::string_view kind, name_refs::ReferenceStrength strength, std::uint64_t count) {
    // The cast gives a value that no named kind is expected to have, so that the fallback label
    // can be reached through an ordinary reference.
    const name_refs::ReferenceKind known =
        name_refs::reference_kind_from_text(kind).value_or(static_cast<name_refs::ReferenceKind>(0xFF));
    // The place is the same in each reference because the question reports counts per kind; only
    // kind, strength and count vary between the tests.
    return name_refs::NameReference{U"mission", {}, known, strength, count};
}

// Written out here and not taken from the header, so the expectations stay independent of the code
// that builds the question.
const std::string NOTES =
    "スクリプト・トリガー・ファイルの内容は自動では変更されません。\n"
    "変更後、スクリプトが参照する名前と一致しなくなる可能性があります。\n"
    "名前の前方一致だけで選ばれるスクリプト（例: 「Blue training」で「Blue training flight」を選ぶ）は検出できません。";
// The last block of the question, and it names "no" as the default answer.
const std::string ASK = "この名前で変更しますか？（既定は「いいえ」）";

TEST(ReferenceQuestion, KindLabels) {
    for (const auto& [kind, label] : REFERENCE_KIND_LABELS) {
        // A label can be looked up by the enum value or by its text form, and the two lookups have
        // to agree.
        EXPECT_EQ(reference_kind_label(kind), label);
        EXPECT_EQ(reference_kind_label(name_refs::to_text(kind)), label);
        // A listed kind must not carry the fallback label, or the user could not tell it from an
        // unknown one.
        EXPECT_NE(label, "その他の場所");
    }
    // An unknown text, an empty one and a value outside the enum all get the general label, so a
    // new kind is still counted and shown.
    EXPECT_EQ(reference_kind_label("future_kind"), "その他の場所");
    EXPECT_EQ(reference_kind_label(""), "その他の場所");
    EXPECT_EQ(reference_kind_label(static_cast<name_refs::ReferenceKind>(0xFF)), "その他の場所");
}

TEST(ReferenceQuestion, CountsPerKindNotesAndTheQuestion) {
    name_refs::NameReferenceScan old_scan;
    // The two trigger_script hits are added up to 2 although their strengths differ. The
    // dictionary copies, 2, and the plain dictionary text, 1, do not block a rename and make up
    // the 3 mentioned after the notes.
    old_scan.references = {hit("member_text", EXACT, 1), hit("trigger_script", EXACT, 1),
                           hit("trigger_script", SUBSTRING, 1),
                           hit("dictionary_name_mirror", EXACT, 2),
                           hit("dictionary_text", SUBSTRING, 1)};
    // The scan for the new name is empty, so the question has no section for it, not even a
    // heading.
    const editor::NameReferenceError error({{"old", old_scan}, {"new", name_refs::NameReferenceScan{}}});
    EXPECT_EQ(_reference_question(error, U"Blue-1", U"Blue-2"),
              "現在の名前「Blue-1」 が使われている場所（名前の宣言以外）:\n"
              "・テキストのファイル: 1 件\n"
              "・トリガーのスクリプト（trig）: 2 件\n\n" +
                  NOTES + "\nこのほか 3 件の出現（通常の文章や名前の表示用コピー）は、変更を妨げません。\n\n" + ASK);

    // Nothing blocking and nothing informational: the notes and the question.
    const editor::NameReferenceError empty({});
    // Without counts the question starts directly with the notes, with no blank line in front and
    // no sentence about other occurrences.
    EXPECT_EQ(_reference_question(empty, U"a", U"b"), NOTES + "\n\n" + ASK);

    // Both names, unscanned members of the first scan that has any, names cut
    // to 60 characters, an unknown kind.
    name_refs::NameReferenceScan new_scan;
    new_scan.references = {hit("future_kind", EXACT, 4)};
    // These files could not be searched. They are reported as a count, 2, and not by name.
    new_scan.unscanned = {U"a.zip", U"b.zip"};
    const Text long_name(70, U'名');
    // The new name's scan is given first, yet its section is expected after another block and
    // straight before the count of unread files. The order of the sections does not follow the
    // order of this list.
    const editor::NameReferenceError both({{"new", new_scan}, {"old", old_scan}});
    const std::string question = _reference_question(both, long_name, U"Delta");
    // The name has 70 characters. Finding exactly 60 of them followed by the closing bracket shows
    // where the cut is, and the next line makes sure that a run of 61 appears nowhere.
    EXPECT_NE(question.find("現在の名前「" + text::to_utf8(Text(60, U'名')) + "」 が使われている場所"), std::string::npos);
    EXPECT_EQ(question.find(text::to_utf8(Text(61, U'名'))), std::string::npos);
    // Contains the blank lines around the section as well, so the spacing between the blocks is
    // tested along with the wording.
    EXPECT_NE(question.find("\n\n新しい名前「Delta」 が使われている場所（名前の宣言以外）:\n・その他の場所: 4 件\n\n"
                            "読み取れなかったファイル: 2 件（参照の有無を確認できません）\n\n"),
              std::string::npos)
        << question;
}

TEST(ReferenceQuestion, FromTheCoresOwnRenameRefusal) {
    // A script action that looks the group up by name inside a string literal. Renaming the group
    // would leave this text pointing at the old name, so the core refuses.
    const std::string script =
        R"~(["trigrules"] = { [1] = { ["actions"] = { [1] = { ["predicate"] = "a_do_script", ["text"] = "Group.getByName('Alpha')" } } } },)~";
    // The extra file begins with the signature of a zip entry and goes on with text that is no
    // archive, so it cannot be searched and has to appear in the question as unread.
    editor::Editor ed = open(std::string(PLANES) + script, {{"bad.zip", std::string("PK\x03\x04garbage", 11)}});
    try {
        editor::rename_group(ed, 1, U"Delta");
        // Reached only when the rename goes through. Without it the test would pass with none of
        // the checks below having run.
        FAIL() << "no refusal";
    } catch (const editor::NameReferenceError& e) {
        const std::string question = _reference_question(e, U"Alpha", U"Delta");
        // Searching backwards from position 0 can only match at the start, so this tests the
        // beginning of the text. The expected part stops before the number, which leaves the count
        // open.
        EXPECT_EQ(question.rfind("現在の名前「Alpha」 が使われている場所（名前の宣言以外）:\n・トリガーのスクリプト（trig）: ", 0), 0u)
            << question;
        EXPECT_NE(question.find("読み取れなかったファイル: 1 件（参照の有無を確認できません）"), std::string::npos);
        // The unread file comes before the closing question, which remains the last thing the user
        // reads.
        EXPECT_TRUE(question.ends_with("\n\n" + ASK));
        // Counts and names only: the script text is never quoted.
        EXPECT_EQ(question.find("getByName"), std::string::npos);
    }
}

}  // namespace

}  // namespace gui_readings_test
