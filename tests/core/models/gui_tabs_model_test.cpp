// What the read-only tabs show: path labels of the reference rows, the rows
// and pages of the structure tree, the guide's heading and text.
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/core/models/gui_tabs_model_internal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/core/base/quoted.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_tabs_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::gui;
using gui::detail::_release_label;
using quorvane_test::T;

std::string u8(TextView text) { return text::to_utf8(text); }

std::string label(std::vector<lua::LuaKey> path, std::size_t limit = FIELD_PATH_LIMIT) {
    return u8(format_field_path(path, limit));
}

TEST(FieldPath, PiecesByKeyKind) {
    struct Case {
        std::vector<lua::LuaKey> path;
        std::string expected;
    };
    // A key is shown up to 120 characters. This one reads as a plain name, but a cut key moves
    // into brackets and quotes with "…" before the closing quote; 120 letters exactly stay in the
    // dotted form.
    const Text long_name(200, U'x');
    // 1e300 is a double whose exact integer value has 301 digits, not a one followed by zeros, so
    // the expected digits come from the exact conversion. A number key is cut to PATH_KEY_CHARS
    // without an ellipsis.
    const std::string huge = quoted::quote_integer(mpz_class(1e300));
    ASSERT_EQ(huge.size(), 301U);
    // A key that reads as a name follows a dot, and letters outside ASCII count; a leading digit,
    // a space or an empty key forces brackets. Single quotes are the default, double quotes serve
    // a key holding just an apostrophe, and with both kinds the apostrophe is escaped. Tabs and
    // backslashes come out as escapes.
    const Case cases[] = {
        {{}, "mission"},
        {{Text(U"triggers"), Text(U"zones"), 3, Text(U"name")}, "mission.triggers.zones[3].name"},
        {{Text(U"my key")}, "mission['my key']"},
        {{Text(U"_x1")}, "mission._x1"},
        {{Text(U"名前")}, "mission.名前"},
        {{Text(U"1abc")}, "mission['1abc']"},
        {{Text(U"")}, "mission['']"},
        {{Text(U"it's")}, "mission[\"it's\"]"},
        {{Text(U"a\"b'c")}, "mission['a\"b\\'c']"},
        {{Text(U"tab\there")}, "mission['tab\\there']"},
        {{Text(U"back\\slash")}, "mission['back\\\\slash']"},
        {{long_name}, "mission['" + std::string(120, 'x') + "…']"},
        {{Text(120, U'y')}, "mission." + std::string(120, 'y')},
        {{-2}, "mission[-2]"},
        {{0.5}, "mission[0.5]"},
        {{1e20}, "mission[100000000000000000000]"},
        {{1e300}, "mission[" + huge.substr(0, PATH_KEY_CHARS) + "]"},
    };
    for (const Case& c : cases) EXPECT_EQ(label(c.path), c.expected);
}

TEST(FieldPath, NeverLongerThanTheLimit) {
    // Nine pieces of 121 characters pass 1000: the label is cut at exactly
    // 1000 characters, the last one "…".
    std::vector<lua::LuaKey> path(9, lua::LuaKey(Text(120, U'k')));
    // "mission" takes 7 characters and each piece 121 with its dot, so eight pieces end at 975;
    // the ninth gives 24 characters and the ellipsis takes place 1000.
    const Text made = format_field_path(path);
    ASSERT_EQ(made.size(), FIELD_PATH_LIMIT);
    EXPECT_EQ(made.back(), U'…');
    EXPECT_EQ(made.substr(0, 8 + 120), U"mission." + Text(120, U'k'));

    // A piece that exactly fits is whole; one more character cuts it.
    EXPECT_EQ(label({Text(U"abc")}, 11), "mission.abc");
    EXPECT_EQ(label({Text(U"abcd")}, 11), "mission.ab…");
    // The first key fills the limit exactly, so the second is dropped without a mark: a label with
    // no ellipsis may still lack keys.
    EXPECT_EQ(label({Text(U"abc"), Text(U"d")}, 11), "mission.abc");
    // No room: nothing more, not even the ellipsis; keys after a cut are gone.
    EXPECT_EQ(label({Text(U"a")}, 7), "mission");
    EXPECT_EQ(label({Text(U"ab"), Text(U"c")}, 9), "mission.…");
}

TEST(ReferenceRows, SeverityLabelsAndSummary) {
    EXPECT_EQ(severity_label(references::Severity::error), "エラー");
    EXPECT_EQ(severity_label(references::Severity::warning), "未確認");
    EXPECT_EQ(severity_label(references::Severity::info), "情報");
    EXPECT_EQ(reference_summary(2, 0), "エラー 2件 / 未確認 0件。未対応の参照も結果欄で確認してください。");
}

TEST(StructureRows, KeysValuesAndSources) {
    const auto document = lua::parse_document(
        T(R"(mission = { ["s"] = "it's \"x\"", [3] = -0.0, [4] = 1e300, [5] = 0.1, [6] = true, [7] = false,
                         [8] = nil, [1.5] = {}, ["t"] = { 1, 2, 3 }, ["long"] = ")" +
          std::string(300, 'z') + R"(", ["late quote"] = ")" + std::string(300, 'z') + R"('", ["late both"] = "it's)" +
          std::string(300, 'z') + "\\\"\" }"));
    const lua::LuaTable& root = document->root();
    struct Case {
        Text key;
        std::string value;
    };
    // The opening quote and added backslashes count toward the 180 characters shown: one quote
    // plus 179 letters, or the six characters of 'it\'s plus 174. The cut drops the closing quote.
    // Negative zero reads as 0, and a nil entry keeps its row.
    const Case cases[] = {
        {U"s", "'it\\'s \"x\"'"},
        {U"3", "0"},
        {U"4", quoted::quote_integer(mpz_class(1e300)).substr(0, VALUE_CHARS)},
        {U"5", "0.1"},
        {U"6", "true"},
        {U"7", "false"},
        {U"8", "nil"},
        {U"1.5", "table (0 fields)"},
        {U"t", "table (3 fields)"},
        {U"long", "'" + std::string(179, 'z')},
        // The quote is chosen by the whole value, not by the part shown.
        {U"late quote", "\"" + std::string(179, 'z')},
        {U"late both", "'it\\'s" + std::string(174, 'z')},
    };
    // Stops before the loop if the counts differ, since the loop indexes the cases by the entry's
    // position; that position also ties the rows to source order.
    ASSERT_EQ(root.size(), std::size(cases));
    for (std::size_t i = 0; i < root.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(structure_key(root.entries[i].key), cases[i].key);
        EXPECT_EQ(u8(structure_value(*root.entries[i].value)), cases[i].value);
    }
    // The source is the node's exact text; the root's is the whole table.
    EXPECT_EQ(structure_source(*root.value(U"t"), *document), U"{ 1, 2, 3 }");
    EXPECT_EQ(structure_source(*root.get(3)->value, *document), U"-0.0");
}

TEST(StructureRows, LongSourcesAreCut) {
    const std::string big = "mission = { \"" + std::string(20000, 'q') + "\" }";
    const auto document = lua::parse_document(T(big));
    const Text shown = structure_source(document->root(), *document);
    const Text note = U"\n" + T(SOURCE_OMITTED);
    ASSERT_EQ(shown.size(), SOURCE_CHARS + note.size());
    // The table opens after the 10 characters of "mission = ", so the cut source must equal the
    // document text from offset 10. The note is added on top of SOURCE_CHARS, not taken out of it.
    EXPECT_EQ(shown.substr(0, SOURCE_CHARS), document->text().substr(10, SOURCE_CHARS));
    EXPECT_EQ(shown.substr(SOURCE_CHARS), note);
    // Exactly 12000 characters stay whole.
    const auto exact = lua::parse_document(T("mission = { \"" + std::string(SOURCE_CHARS - 6, 'q') + "\" }"));
    // Brace, space and quote on both sides make 6 characters, so the letters fill the rest up to
    // SOURCE_CHARS and no note follows.
    EXPECT_EQ(structure_source(exact->root(), *exact).size(), SOURCE_CHARS);
}

TEST(StructureRows, PagesOf250) {
    // From the row count and the wanted start come the first row, the row after the last, and the
    // start of the next page, which is empty when the rows end here.
    EXPECT_EQ(structure_page(600, 0), (StructurePage{0, 250, 250}));
    EXPECT_EQ(structure_page(600, 250), (StructurePage{250, 500, 500}));
    EXPECT_EQ(structure_page(600, 500), (StructurePage{500, 600, std::nullopt}));
    EXPECT_EQ(structure_page(250, 0), (StructurePage{0, 250, std::nullopt}));
    EXPECT_EQ(structure_page(251, 0), (StructurePage{0, 250, 250}));
    EXPECT_EQ(structure_page(0, 0), (StructurePage{0, 0, std::nullopt}));
    // A start past the end is pulled back to the row count, which gives an empty page instead of
    // an end before its start.
    EXPECT_EQ(structure_page(10, 40), (StructurePage{10, 10, std::nullopt}));
}

TEST(Guide, HeadingByVersion) {
    struct Case {
        std::string_view version;
        std::string label;
        std::string heading;
    };
    // A dev part wins over an alpha label, and a post part leaves the alpha label as it is. A
    // pre-release letter needs its number: "2.0rc" and "2.0-beta" get no label and no parentheses.
    // An empty version leaves its two surrounding spaces side by side.
    const Case cases[] = {
        {"0.4.0a6", "アルファ版", "開発プレビュー 0.4.0a6（アルファ版）— 検証候補"},
        {"1.0", "", "開発プレビュー 1.0 — 検証候補"},
        {"2.0rc1", "リリース候補", "開発プレビュー 2.0rc1（リリース候補）— 検証候補"},
        {"2.0b3", "ベータ版", "開発プレビュー 2.0b3（ベータ版）— 検証候補"},
        {"2.0.dev4", "未リリースのソース", "開発プレビュー 2.0.dev4（未リリースのソース）— 検証候補"},
        {"2.0a1.post2.dev3", "未リリースのソース", "開発プレビュー 2.0a1.post2.dev3（未リリースのソース）— 検証候補"},
        {"2.0a1.post2", "アルファ版", "開発プレビュー 2.0a1.post2（アルファ版）— 検証候補"},
        {"2.0.post1", "", "開発プレビュー 2.0.post1 — 検証候補"},
        {"2.0-beta", "", "開発プレビュー 2.0-beta — 検証候補"},
        {"2.0rc", "", "開発プレビュー 2.0rc — 検証候補"},
        {"", "", "開発プレビュー  — 検証候補"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_release_label(c.version), c.label) << c.version;
        EXPECT_EQ(scope_heading(c.version), c.heading) << c.version;
    }
    EXPECT_EQ(scope_heading(), "開発プレビュー 0.4.0a6（アルファ版）— 検証候補");
}

TEST(Guide, HeadingSectionsAndHosts) {
    const std::string& text = SCOPE;
    EXPECT_EQ(text.substr(0, text.find('\n')), "開発プレビュー 0.4.0a6（アルファ版）— 検証候補");
    // The heading, an empty line, then the first section.
    EXPECT_EQ(text.find("\n\n画面の構成\n「グループ編集」タブは"), text.find('\n'));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text.substr(text.size() - 2), "\n\n");
    // Sixteen sections: sixteen empty lines (one after the heading).
    std::size_t empty_lines = 0;
    // The search moves on by one character, not two, so three newlines in a row count twice and a
    // doubled empty line shows in the total.
    for (std::size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1)) ++empty_lines;
    EXPECT_EQ(empty_lines, 16U);
    EXPECT_NE(text.find("（LOCALAPPDATA\\Quorvane）に保存し"), std::string::npos);
    EXPECT_NE(text.find("地図タイルの取得（tile.openstreetmap.org）と、"), std::string::npos);
    EXPECT_NE(text.find("更新元は https の " + std::string(UPDATE_HOST) + "）。"), std::string::npos);
    EXPECT_EQ(text.find('{'), std::string::npos);
    EXPECT_NE(text.find("\nショートカット\nCtrl+N 新規"), std::string::npos);
    EXPECT_TRUE(text.ends_with("入力欄内の Ctrl+Z は入力の取り消しです。\n"));
}

}  // namespace

}  // namespace gui_tabs_model_test
