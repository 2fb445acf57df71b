// The window's recovery texts: the readings of English refusals, the local
// time of a copy's stamp and the filled-in texts.
#include "quorvane/core/models/recovery_texts.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/settings.hpp"
#include "support/scoped_env.hpp"

namespace recovery_texts_test {

using namespace quorvane::recovery_texts;

TEST(RecoveryTexts, ProblemReadings) {
    struct Case {
        std::string reason;
        std::string reading;
    };
    const std::vector<Case> cases = {
        // The marker row comes before the OneDrive row.
        {"the folder is inside a cloud-synchronised location (marker: onedrive)",
         "クラウド同期の場所にあるため、復旧コピーを保存しません"},
        {"the folder is inside the OneDriveCommercial location", "OneDrive 内のため、復旧コピーを保存しません"},
        {"The recovery data is corrupted: its checksum does not match.",
         "復旧データのチェックサムが一致しません（破損の疑い）"},
        {"The original mission changed after this recovery was written; nothing was restored.",
         "原本が復旧ファイルの作成後に変わったため、復旧を中止しました"},
        {"The recovery file member texts.json exceeds the size limit.", "サイズ上限を超えています"},
        {"Recovery data must not be stored next to the original mission.", "原本と同じフォルダーには保存しません"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_recovery_problem_text(c.reason), c.reading + "（原文: " + c.reason + "）") << c.reason;
    }
    EXPECT_EQ(_recovery_problem_text("something else"), "理由（原文: something else）");
    // The text is cut to 600 characters before it is read and quoted.
    const std::string long_text = std::string(600, 'x') + " checksum does not match";
    EXPECT_EQ(_recovery_problem_text(long_text), "理由（原文: " + std::string(600, 'x') + "）");
    EXPECT_EQ(_reason_text(quorvane::recovery::RecoveryError(std::string(700, 'y'))), std::string(600, 'y'));
    EXPECT_EQ(_reason_text(quorvane::settings::SettingsError("the settings folder cannot be created")),
              "the settings folder cannot be created");
}

TEST(RecoveryTexts, LocalTimeOfAStamp) {
    quorvane_test::ScopedVariable tz("TZ", "JST-9");
    ::tzset();
    EXPECT_EQ(_local_time("2026-01-31T00:05:09Z"), "2026-01-31 09:05");
    EXPECT_EQ(_local_time("2026-12-31T20:00:00Z"), "2027-01-01 05:00");
    EXPECT_EQ(_local_time(""), "—");
    EXPECT_EQ(_local_time("yesterday"), "yesterday");
    EXPECT_EQ(_local_time("2026-13-31T00:05:09Z"), "2026-13-31T00:05:09Z");
    EXPECT_EQ(_local_time("2026-01-31 00:05:09Z"), "2026-01-31 00:05:09Z");
}

TEST(RecoveryTexts, FilledTexts) {
    EXPECT_EQ(format("found", {{"count", "2"}}),
              "復旧ファイルが 2 件あります。「ファイル › 復旧ファイル…」からいつでも確認できます。");
    EXPECT_EQ(format("note", {{"name", "a.miz"}, {"saved", "2026-01-31 09:05"}}),
              "復旧した未保存の編集: 原本 a.miz（2026-01-31 09:05 保存）。原本へは上書きできません。");
    EXPECT_EQ(recovery_text("discard_question"),
              "選んだ復旧ファイルを完全に削除します。元に戻せません。\n破棄しますか？（既定は「いいえ」）");
    EXPECT_THROW(recovery_text("nothing"), std::out_of_range);
    // A value is put in as it is, even when it looks like a mark of the text.
    EXPECT_EQ(format("note", {{"name", "{saved}.miz"}, {"saved", "2026-01-31 09:05"}}),
              "復旧した未保存の編集: 原本 {saved}.miz（2026-01-31 09:05 保存）。原本へは上書きできません。");
}

}  // namespace recovery_texts_test
