// The radio preset dialog's window-free half: the reading of the core's
// reasons and refusals, the grid rows, the unit choices, the cell hints and
// the changes the typed cells give.
#include "quorvane/core/models/radio_dialog_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace radio_dialog_model_test {

using namespace quorvane;
using namespace quorvane::radio_dialog;
using quorvane_test::make_editor;
using quorvane_test::refusal;
using quorvane_test::T;

// Viper (plane 1): two F-16 units, radio 1 AM 124-130 (channel 1 named),
// radio 2 FM. Mixed (plane 2): two types. Solo (plane 3): one unit.
const char* MISSION = R"~(mission = {
    ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["name"] = "USA", ["id"] = 2,
        ["plane"] = { ["group"] = {
            [1] = { ["groupId"] = 1, ["name"] = "Viper", ["units"] = {
                [1] = { ["name"] = "Viper-1", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 124, [2] = 130, [3] = 127.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 0 },
                            ["channelsNames"] = { [1] = "Tower" } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } },
                [2] = { ["name"] = "Viper-2", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 130, [3] = 127.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 2 } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } },
                [3] = { ["name"] = "Viper-3", ["type"] = "F-16C_50", ["Radio"] = {
                    [1] = { ["channels"] = { [1] = 125, [2] = 130, [3] = 127.5 }, ["modulations"] = { [1] = 0, [2] = 0, [3] = 0 } },
                    [2] = { ["channels"] = { [1] = 40, [2] = 60 }, ["modulations"] = { [1] = 1, [2] = 1 } } } } } },
            [2] = { ["groupId"] = 2, ["name"] = "Mixed", ["units"] = {
                [1] = { ["name"] = "Mixed-1", ["type"] = "A-10C" },
                [2] = { ["type"] = "F-16C_50" } } },
            [3] = { ["groupId"] = 3, ["name"] = "Solo", ["units"] = { [1] = { ["name"] = "Solo-1", ["type"] = "F-16C_50" } } } } },
    } } } },
}
)~";

// Each row is checked in both languages. Japanese gives the reading, while English must return the
// reason untouched, and a text that matches no known form comes back as it is even in Japanese.
TEST(RadioExplain, ReadsTheCoreTexts) {
    struct Case {
        std::string reason;
        std::string ja;
    };
    // Rows built from a radio_presets constant follow a rewording in the core, while the literal
    // rows pin the exact English. The row ending in "!" shows that a known sentence has to match
    // to its end: one extra character leaves it untranslated.
    const Case cases[] = {
        {std::string("Unit 3 radio 1 channel 2: ") + std::string(radio_presets::MSG_OUTSIDE_OBSERVED) + " (124-130 MHz)",
         "ユニット 3 / 無線 1 / チャンネル 2: ミッション内で観測された範囲の外です (124-130 MHz)"},
        // The shortest unit text that lets the rest match.
        {"Unit a radio b radio 1 channel 2: Radio entry is not a table",
         "ユニット a radio b / 無線 1 / チャンネル 2: この無線の項目が表ではないため変更できません"},
        {"Unit 2: No channel of this unit can be changed", "ユニット 2: このユニットの周波数は変更できません"},
        {std::string(radio_presets::MSG_STEP), "25 kHz（0.025 MHz）刻みで入力してください"},
        {"Radio 1 channel 2 is listed more than once", "無線 1 / チャンネル 2 が二重に指定されています"},
        {"Radio 1 channel 2 is listed more than once!", "Radio 1 channel 2 is listed more than once!"},
        {"Stale plan: the mission text changed", "ミッションが変更されました。ダイアログを開き直してください。"},
        {"別の処理が実行中です。完了後にもう一度適用してください。", "別の処理が実行中です。完了後にもう一度適用してください。"},
        {"Something else", "Something else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(explain(c.reason, "ja"), c.ja);
        EXPECT_EQ(explain(c.reason, "en"), c.reason);
    }
}

TEST(RadioExplain, ARealRefusalOfTheEveryUnitEdit) {
    // 128 MHz lies inside radio 1's 124-130 and on the 25 kHz step, and the other two units hold
    // modulation 0 on channel 3, so the modulation of Viper-2 is the cause left to refuse the
    // edit.
    editor::Editor ed = make_editor(MISSION);
    // Viper-2 holds modulation 2 on channel 3: the whole request refuses with
    // that unit's prefix.
    const std::vector<radio_presets::RadioChange> changes = {{1, 3, decimal::Decimal(128)}};
    const std::string message = refusal([&] {
        radio_presets::apply_radio_presets_to_group(ed, 1, changes, ed.text());
    });
    // No language is passed here, so this also pins Japanese as the default of explain.
    EXPECT_EQ(explain(message), "ユニット 2 / 無線 1 / チャンネル 3: この変調値は AM(0) / FM(1) ではないため変更できません");
}

// Unit 1 gives three channels of radio 1 and then two of radio 2, so rows[3] is the first FM row.
TEST(RadioRows, GridAndChoices) {
    const editor::Editor ed = make_editor(MISSION);
    const auto presets = radio_presets::describe_radio_presets(ed, 1, lua::LuaKey(1));
    const auto rows = channel_rows(presets, "ja");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "Tower");
    EXPECT_EQ(rows[0].text, "124");
    EXPECT_EQ(rows[0].modulation, "AM");
    // The grid joins the range with an en dash, unlike the plain hyphen in the core's refusal
    // text.
    EXPECT_EQ(rows[0].observed, "124–130");
    EXPECT_EQ(rows[2].text, "127.5");
    EXPECT_EQ(rows[3].modulation, "FM");
    EXPECT_EQ(rows[3].observed, "40–60");
    EXPECT_TRUE(rows[0].editable);
    EXPECT_TRUE(radio_reason_rows(presets, "ja").empty());
    EXPECT_EQ(heading(presets, "ja"), "Viper · Viper-1 (F-16C_50)");

    // The three Viper units share one type, so a fourth label for the whole group follows the unit
    // labels, and its index is the number of units.
    const auto viper = unit_choices(radio_presets::group_units(ed, 1), "ja");
    EXPECT_TRUE(viper.all_units);
    ASSERT_EQ(viper.labels.size(), 4u);
    EXPECT_EQ(viper.labels[0], "1 · Viper-1 · F-16C_50");
    EXPECT_EQ(viper.labels[3], "同じ機種の全ユニット（同じ値を設定）");
    // The types A-10C and F-16C_50 differ, so no shared choice is offered. The second unit has no
    // name and its label shows a placeholder instead of an empty part.
    const auto mixed = unit_choices(radio_presets::group_units(ed, 2), "ja");
    EXPECT_FALSE(mixed.all_units);
    EXPECT_EQ(mixed.labels.at(1), "2 · （名称なし） · F-16C_50");
    // A group of one unit gets no shared choice either, although its types trivially agree.
    EXPECT_FALSE(unit_choices(radio_presets::group_units(ed, 3), "ja").all_units);
}

TEST(RadioCells, HintsAndChanges) {
    const editor::Editor ed = make_editor(MISSION);
    const auto presets = radio_presets::describe_radio_presets(ed, 1, lua::LuaKey(1));
    const lua::LuaKey r1(1), c1(1), c2(2), c3(3), c9(9);
    // Blanks around the number are ignored, so this reads as the stored 124 and gives no hint.
    EXPECT_EQ(cell_hint(presets, r1, c1, U" 124 ", false, "ja"), "");
    // 124.01 / 0.025 is 4960.4, not a whole number of steps.
    EXPECT_EQ(cell_hint(presets, r1, c1, U"124.01", false, "ja"), "25 kHz（0.025 MHz）刻みで入力してください");
    // Radio 1 has no channel 9, and a cell without a preset gives an empty hint even for text that
    // is not a number.
    EXPECT_EQ(cell_hint(presets, r1, c9, U"x", false, "ja"), "");
    // The comparison stops after 20 characters, leaving the rest of the message out of this check.
    EXPECT_EQ(cell_hint(presets, r1, c1, U"131", false, "en").substr(0, 20), "Frequency is outside");

    // One unit: unchanged cells pass; the first bad cell stops with its reason.
    std::vector<Cell> cells = {{r1, c1, U"124"}, {r1, c2, U"125.000"}, {r1, c3, U"127.5"}};
    // Channel 1 and channel 3 equal the stored values, so just channel 2 becomes a change, from
    // 130 to 125.
    Collected one = collect_changes(presets, cells, false);
    EXPECT_FALSE(one.refused_cell);
    ASSERT_EQ(one.changes.size(), 1u);
    EXPECT_EQ(one.changes[0].channel, 2);
    // The typed 125.000 compares equal to 125 because decimals are compared by value, not by their
    // digits.
    EXPECT_EQ(std::get<decimal::Decimal>(one.changes[0].mhz), decimal::Decimal(125));
    cells[2].typed = U"abc";
    one = collect_changes(presets, cells, false);
    // The good change of channel 2 is dropped along with the bad cell, so a caller never gets half
    // of the typed request.
    EXPECT_TRUE(one.changes.empty());
    ASSERT_TRUE(one.refused_cell);
    EXPECT_EQ(one.refused_cell->second, c3);
    EXPECT_EQ(one.reason, radio_presets::MSG_PLAIN);
    // Every unit: each editable cell goes, changed or not.
    cells[2].typed = U"127.5";
    // Comparing with Viper-1 alone is not enough here: its channel 1 already holds 124, but
    // Viper-2 and Viper-3 hold 125, so leaving out the unchanged cell would leave the units
    // different.
    EXPECT_EQ(collect_changes(presets, cells, true).changes.size(), 3u);
}

}  // namespace radio_dialog_model_test
