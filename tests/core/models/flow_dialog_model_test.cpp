// The flow dialogs' window-free half: the lines of a deletion preview, the
// names line of a delete dialog, the unit addition's count rule and the plain
// text of a stored number.
#include "quorvane/core/models/flow_dialog_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace flow_dialog_model_test {

using namespace quorvane;
using namespace quorvane::flow_dialog;
using quorvane_test::D;
using quorvane_test::T;

// Only the kind and the count vary between the references made here; the member is fixed, so the
// lines expected below depend on those two alone.
name_refs::NameReference name_hit(name_refs::ReferenceKind kind, std::uint64_t count) {
    name_refs::NameReference reference;
    reference.member = T("mission");
    reference.kind = kind;
    reference.count = count;
    return reference;
}

TEST(FlowPreviewLines, RefusalsReferencesAndNames) {
    crud::DeletePreview preview;
    // With nothing to report, the caller's own sentence is the whole preview.
    EXPECT_EQ(preview_lines(preview, "削除できます。"), std::vector<std::string>{"削除できます。"});

    preview.refusals = {"Existing group IDs are missing, invalid or duplicated"};
    // The location 250 has no text of its own. Its reference must still be listed, under the
    // general "その他" line, so that nothing that blocks the deletion goes unseen.
    preview.id_references = {{crud::IdNamespace::group, crud::Location::trigger_rule, 2},
                             {crud::IdNamespace::unit, static_cast<crud::Location>(250), 1}};
    // Once there is a refusal the sentence that deletion is possible must be gone. The refusals
    // come first, each with its translated text and the original message in brackets, and the
    // blocking ID references follow under their own heading.
    EXPECT_EQ(preview_lines(preview, "削除できます。"),
              (std::vector<std::string>{
                  "削除できない理由:",
                  "・グループ ID が欠落・不正・重複しているため、参照先を特定できません（原文: Existing group IDs are "
                  "missing, invalid or duplicated）",
                  "削除を妨げる ID 参照（自動では変更しません。参照元を先に整理してください）:",
                  "・トリガーの条件・アクション（ID 指定）: 2 件",
                  "・その他の ID 指定: 1 件",
              }));

    crud::DeletePreview names;
    // The trigger kind is given first and twice, on both sides of the dictionary kind. The lines
    // below must therefore come from sorting and summing, 2 + 1 = 3, and not from the order of
    // input.
    names.name_references = {name_hit(name_refs::ReferenceKind::trigger_script, 2),
                             name_hit(name_refs::ReferenceKind::dictionary_script, 1),
                             name_hit(name_refs::ReferenceKind::trigger_script, 1)};
    names.unresolved_names = 1;
    names.unscanned = {T("l10n/DEFAULT/broken.lua")};
    ASSERT_TRUE(names.needs_acknowledgement());
    const std::vector<std::string> lines = reference_lines(names);
    // Stops the test before the indexing below could run past the end. More lines than these five
    // are allowed.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "スクリプト・名前の参照が残ります（内容は変更しません）:");
    // Kinds in the order of their names, counts summed.
    EXPECT_EQ(lines[1], "・辞書のスクリプト文字列: 1 件");
    EXPECT_EQ(lines[2], "・トリガーのスクリプト（trig）: 3 件");
    EXPECT_EQ(lines[3], "辞書で解決できない名前: 1 件");
    EXPECT_EQ(lines[4], "読み取れなかったファイル: 1 件（参照の有無を確認できません）");
}

TEST(FlowDeleteNames, EightNamesThenTheRest) {
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) names.push_back("G" + std::to_string(i));
    // The first eight names are written out and the rest only counted: 10 - 8 = 2.
    EXPECT_EQ(delete_names(names), "対象: G1、G2、G3、G4、G5、G6、G7、G8ほか 2 件");
    names.resize(8);
    // Exactly eight names leave no rest, so the closing count is left out altogether.
    EXPECT_EQ(delete_names(names), "対象: G1、G2、G3、G4、G5、G6、G7、G8");
}

TEST(FlowUnitAddCount, WholeNumbersElseZero) {
    struct Case {
        std::string text;
        std::int64_t count;
    };
    // Outer spaces are ignored. Text that is not written as a whole number gives 0, which includes
    // "2.0". Numbers such as 17 and -1 come back as they are, so the range still has to be checked
    // by the caller.
    const Case cases[] = {{" 3 ", 3}, {"16", 16}, {"17", 17}, {"0", 0}, {"abc", 0}, {"", 0}, {"2.0", 0},
                          {"-1", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unit_add_count(c.text), c.count);
    }
    // Far too large stays out of range without overflowing.
    EXPECT_GT(unit_add_count("99999999999999999999999"), crud::MAX_ADDED_UNITS);
}

TEST(FlowPlain, PositionalTrailingZerosKept) {
    EXPECT_EQ(_plain(std::nullopt), "");
    // An exponent is written out by moving the point, so 1E-7 becomes seven decimals, while zeros
    // stored at the end, as in -12.500, stay.
    EXPECT_EQ(_plain(D("1e3")), "1000");
    EXPECT_EQ(_plain(D("-12.500")), "-12.500");
    EXPECT_EQ(_plain(D("1E-7")), "0.0000001");
}

TEST(FlowTexts, FilledAndUnknown) {
    // Each placeholder takes the parameter of the same name. A key missing from the table throws
    // instead of giving an empty text.
    EXPECT_EQ(text_of(CRUD_TEXT, "deleted", {{"count", "2"}}), "2 件のグループを削除しました（1 回の履歴）。");
    EXPECT_EQ(text_of(CRUD_TEXT, "count_invalid", {{"max", "16"}}), "1〜16 の整数を入力してください。");
    EXPECT_THROW(text_of(CRUD_TEXT, "nope"), ValueError);
}

}  // namespace flow_dialog_model_test
