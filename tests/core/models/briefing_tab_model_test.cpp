// The briefing tab's pieces without a display: draft keys, the lines of a
// field, the summary with its cut at eight items, and the resource list cut
// at 500 rows.
#include "quorvane/core/models/briefing_tab_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace briefing_tab_model_test {

namespace {

using namespace quorvane;
using namespace quorvane::briefing_tab;
using quorvane_test::T;
using localization::BriefingField;
using localization::FieldSource;

// `multiline` also picks the field name and the limit: descriptionText with 20000 characters, or
// sortie with 200. The member and key are filled in for every source, even those whose line must
// not show them, so the tests can tell that the source decides the wording. An empty reason stands
// for an editable field.
BriefingField record(FieldSource source, bool multiline, std::string reason = {}) {
    BriefingField field;
    field.field = multiline ? "descriptionText" : "sortie";
    field.locale = "JP";
    field.source = source;
    field.member = T("l10n/JP/dictionary");
    field.key = T("DictKey_sortie_5");
    field.multiline = multiline;
    field.max_length = multiline ? 20000 : 200;
    field.read_only_reason = std::move(reason);
    return field;
}

TEST(BriefingTabModel, DraftKeysAndLines) {
    const BriefingField direct = record(FieldSource::direct, true);
    const BriefingField dictionary = record(FieldSource::dictionary, false);
    const BriefingField locked = record(FieldSource::unsupported, false, "stored as a number");
    // A direct string is shared by all languages, so its draft is filed under "*" and not under
    // the locale on view. With no field resolved, the key falls back to the locale and name passed
    // in.
    EXPECT_EQ(draft_key(&direct, "JP", "descriptionText"), (DraftKey{"*", "descriptionText"}));
    EXPECT_EQ(draft_key(&dictionary, "JP", "sortie"), (DraftKey{"JP", "sortie"}));
    EXPECT_EQ(draft_key(nullptr, "JP", "sortie"), (DraftKey{"JP", "sortie"}));

    // Without a field, the second argument decides the wording: false says no mission is loaded,
    // true says the item could not be resolved.
    EXPECT_EQ(source_line(nullptr, false), "保存先: —（ミッション未読込）");
    EXPECT_EQ(source_line(nullptr, true), "保存先: —（この項目を解決できません）");
    EXPECT_EQ(source_line(&direct, true), "保存先: mission › descriptionText（直接文字列・全言語共通）");
    EXPECT_EQ(source_line(&dictionary, true), "保存先: l10n/JP/dictionary › DictKey_sortie_5（言語 JP の辞書項目）");
    EXPECT_EQ(source_line(&locked, true), "保存先: mission › sortie（文字列以外の値）");
    const BriefingField missing = record(FieldSource::missing, false);
    EXPECT_EQ(source_line(&missing, true),
              "保存先: なし — mission に sortie が存在しません");

    EXPECT_EQ(reason_line(nullptr, false), "");
    // The second argument tells whether an unapplied draft exists. The limit is shown with digit
    // grouping, so 20000 reads "20,000".
    EXPECT_EQ(reason_line(&direct, false), "編集可: 複数行（改行・タブ可）・最大 20,000 文字");
    EXPECT_EQ(reason_line(&dictionary, true), "編集可: 1 行・最大 200 文字 · ● 未適用の下書きを表示中");
    // A draft can outlive the field being editable. The line then has to say both that applying is
    // refused and how to clear the draft.
    EXPECT_EQ(reason_line(&locked, true), "読み取り専用: stored as a number · 未適用の下書きが残っています"
                                          "（適用は拒否されます。「この項目の下書きを戻す」で消去）");
    EXPECT_FALSE(reason_is_warning(&direct, false));
    // Either condition is enough for the warning: a draft on an editable field, or a read-only
    // field without a draft.
    EXPECT_TRUE(reason_is_warning(&direct, true));
    EXPECT_TRUE(reason_is_warning(&locked, false));
    EXPECT_EQ(state_text(&direct, true), STATE_DRAFT);
    EXPECT_EQ(state_text(&locked, false), STATE_READONLY);
    // A missing field wins over the draft flag.
    EXPECT_EQ(state_text(nullptr, true), STATE_NONE);
    EXPECT_EQ(thousands(1234567), "1,234,567");
}

TEST(BriefingTabModel, SummaryListsEightItemsInKeyOrder) {
    EXPECT_EQ(summary_text({}), "未適用の下書き: なし");
    Drafts drafts{{{"*", "descriptionText"}, T("a")}, {{"JP", "sortie"}, T("b")}};
    EXPECT_EQ(summary_text(drafts),
              "● 未適用の下書き: 2 件 — 全言語: 状況・概要、JP: ミッション名。適用するまで別名保存には含まれません。");
    // Four locales with two fields each add eight drafts to the two above, giving ten.
    for (const char* locale : {"DE", "EN", "FR", "IT"}) {
        drafts[{locale, "sortie"}] = T("c");
        drafts[{locale, "descriptionBlueTask"}] = T("d");
    }
    ASSERT_EQ(drafts.size(), 10U);
    const std::string text = summary_text(drafts);
    // Position 0 means the text starts this way. "*" sorts before the letters, so the shared draft
    // leads, and within DE the blue task precedes sortie by field name. The count stays 10
    // although the list is cut.
    EXPECT_EQ(text.find("● 未適用の下書き: 10 件 — 全言語: 状況・概要、DE: ブルー陣営の任務、DE: ミッション名"), 0U);
    // The shared draft, two each for DE, EN and FR, and the first for IT make eight. The second IT
    // item and the JP one fall behind the ellipsis.
    EXPECT_NE(text.find("IT: ブルー陣営の任務…。適用するまで"), std::string::npos);
    EXPECT_EQ(text.find("JP:"), std::string::npos);
}

TEST(BriefingTabModel, ResourceRowsCutAt500) {
    std::vector<localization::ResourceEntry> entries;
    for (int at = 0; at < 501; ++at) {
        localization::ResourceEntry entry;
        entry.key = T("ResKey_" + std::to_string(at));
        entry.file_name = T("f" + std::to_string(at) + ".ogg");
        // Even entries are present and odd ones are not, while all carry the same note. Row 0 must
        // therefore leave the note out and row 1 must show it.
        entry.present = at % 2 == 0;
        entry.note = "attachment is missing";
        entries.push_back(entry);
    }
    const auto rows = resource_rows("DEFAULT", entries, std::nullopt);
    // 501 here is 500 entries plus one closing row, not the 501 entries; the check on the last row
    // tells the two apart.
    ASSERT_EQ(rows.size(), 501U);
    EXPECT_EQ(rows[0], (ResourceRow{"ResKey_0", "f0.ogg", "添付あり（読込・実行しません）", false}));
    EXPECT_EQ(rows[1], (ResourceRow{"ResKey_1", "f1.ogg", "添付なし — attachment is missing", true}));
    EXPECT_EQ(rows.back(), (ResourceRow{"…", "—", "先頭 500 件のみ表示（全 501 件）。データは保持されます。", false}));
    entries.resize(500);
    // Exactly 500 entries fit, so no closing row is added.
    EXPECT_EQ(resource_rows("DEFAULT", entries, std::nullopt).size(), 500U);
    // No entries and no error means the locale has no resource table. That gives one placeholder
    // row which is not flagged as missing, unlike the failure below.
    EXPECT_EQ(resource_rows("JP", std::nullopt, std::nullopt),
              (std::vector<ResourceRow>{{"—", "—", "言語 JP に mapResource がありません（索引のみ・編集不可）", false}}));
    const auto failed = resource_rows("JP", std::nullopt, std::string(400, 'x'));
    ASSERT_EQ(failed.size(), 1U);
    EXPECT_TRUE(failed[0].missing);
    // The length is taken after decoding, so multi-byte characters are not counted by their UTF-8
    // bytes. The 400-character error is cut so that the whole status is 300 long.
    EXPECT_EQ(text::from_utf8(failed[0].status).size(), 300U);
}

}  // namespace

}  // namespace briefing_tab_model_test
