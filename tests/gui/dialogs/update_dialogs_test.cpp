// The update flow's two dialogs: the offer (its lines, notes, buttons by
// case, focus, keys and answer) and the download's progress (its text and
// bar, the cancel, the modal count raised while it is open); their
// screenshots; and the texts filled in one pass.
#include "quorvane/gui/dialogs/update_dialogs.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace update_dialogs_test {

using quorvane::update_dialogs::OfferAnswer;
using quorvane::update_dialogs::OfferDialog;
using quorvane::update_dialogs::ProgressDialog;
using quorvane::update_dialogs::update_text;
namespace updater = quorvane::updater;

// The size is chosen to need rounding: 49683072 bytes divided by 1048576 is about 47.38, which the
// dialog shows as 47.4 MB.
updater::CheckResult offered(const std::string& notes) {
    updater::CheckResult result;
    result.current = "0.4.0a6";
    result.release.version = "0.4.0";
    result.release.name = "Quorvane-0.4.0-win64.zip";
    result.release.size = 47 * 1048576 + 400000;
    result.release.notes = notes;
    return result;
}

const QString UNSUPPORTED = QStringLiteral(
    "ソースから起動しているため、自動では入れ替えません。配布ページから新しい版を取得してください。");

// The window that owns the dialogs. It is declared first in each test, so it outlives them; the
// theme is applied before it is shown.
struct Parent {
    QWidget window;
    Parent() {
        quorvane::theme::apply();
        window.resize(700, 500);
        window.show();
    }
};

TEST(UpdateDialogs, TextsAreFilledInOnePass) {
    EXPECT_EQ(update_text("latest", {{"version", QStringLiteral("0.4.0a6")}}), QStringLiteral("最新です（v0.4.0a6）。"));
    // The version's value is itself the text "{total}". Filling in one pass leaves it alone, while
    // replacing one name after another could turn it into "2.0 MB".
    EXPECT_EQ(update_text("downloading", {{"version", QStringLiteral("{total}")},
                                          {"received", QStringLiteral("1.0 MB")},
                                          {"total", QStringLiteral("2.0 MB")}}),
              QStringLiteral("{total} を取得しています… 1.0 MB / 2.0 MB"));
    EXPECT_EQ(update_text("ready", {{"version", QStringLiteral("0.4.0")}}),
              QStringLiteral("0.4.0 の取得と確認が終わりました。\n\nQuorvane をいったん終了し、同じフォルダーの中身を新しい版"
                             "に入れ替えて、起動し直します。未保存の変更があれば、終了の前に保存するかどうかを確認します。"
                             "\n\n続けますか？"));
    // An unknown key throws instead of giving an empty text.
    EXPECT_THROW(update_text("no such key"), std::out_of_range);
}

TEST(UpdateDialogs, TheOfferOfACopyThatCanBeReplaced) {
    Parent parent;
    std::string notes;
    for (int i = 1; i <= 13; ++i) notes += "変更点 " + std::to_string(i) + "\n";
    // The true leaves out the skip button, and the empty reason keeps the update button. Nothing
    // here deletes the dialog; the QPointer turns null once it is gone, which the end of the test
    // checks.
    QPointer<OfferDialog> dialog = new OfferDialog(&parent.window, offered(notes), true, QString());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("更新の確認"));
    EXPECT_EQ(dialog->ui().heading->text(), QStringLiteral("新しい版があります。"));
    EXPECT_EQ(dialog->ui().current->text(), QStringLiteral("現在の版: 0.4.0a6"));
    EXPECT_EQ(dialog->ui().latest->text(), QStringLiteral("新しい版: 0.4.0"));
    EXPECT_EQ(dialog->ui().size->text(), QStringLiteral("ダウンロードの大きさ: 約 47.4 MB"));
    EXPECT_EQ(dialog->ui().how->text(),
              QStringLiteral("［更新する］を押すと、更新ファイルを取得して SHA-256 を確かめます。そのあと、いったん終了して同じ"
                             "フォルダーの中身を入れ替え、起動し直します。設定と復旧ファイルはそのまま残ります。"));
    // Thirteen lines of notes: twelve and a row "…".
    EXPECT_TRUE(dialog->notes_text().endsWith(QStringLiteral("変更点 12\n…")));
    EXPECT_EQ(dialog->ui().notes->toPlainText(), dialog->notes_text());
    EXPECT_TRUE(dialog->ui().notes->isReadOnly());
    ASSERT_EQ(dialog->buttons().size(), 2u);
    EXPECT_EQ(dialog->buttons().at(OfferAnswer::update)->text(), QStringLiteral("更新する"));
    EXPECT_EQ(dialog->buttons().at(OfferAnswer::later)->text(), QStringLiteral("あとで"));
    // Skipping a version is not offered here, in contrast to the two tests below that pass false.
    EXPECT_EQ(dialog->buttons().count(OfferAnswer::skip), 0u);

    // run blocks until there is an answer, so the checks of the open dialog have to be scheduled
    // before it and fire inside its event loop.
    QTimer::singleShot(50, [dialog] {
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        // Focus on the update button for a manual check; Return presses it.
        EXPECT_EQ(dialog->focusWidget(), dialog->buttons().at(OfferAnswer::update));
        // The box is as tall as its thirteen lines: nothing to scroll.
        EXPECT_EQ(dialog->ui().notes->verticalScrollBar()->maximum(), 0);
        quorvane_test::save_screenshot(dialog, QStringLiteral("update_offer_dialog"));
        // This key press is what ends run; without an answer the test would wait there.
        QTest::keyClick(dialog->buttons().at(OfferAnswer::update), Qt::Key_Return);
    });
    EXPECT_EQ(dialog->run(), OfferAnswer::update);
    // The dialog is checked for deletion after pending events have been handled, not straight
    // after run returns.
    quorvane_test::settle();
    EXPECT_TRUE(dialog.isNull());
}

TEST(UpdateDialogs, TheStartupOfferOfACopyThatCannotBeReplaced) {
    Parent parent;
    QPointer<OfferDialog> dialog = new OfferDialog(&parent.window, offered(""), false, UNSUPPORTED);
    // Empty notes are replaced by a placeholder, so the box is not left blank.
    EXPECT_EQ(dialog->notes_text(), QStringLiteral("（説明はありません）"));
    // The reason takes the place of the update instructions and is followed by the download page.
    // The address is converted with its explicit length.
    EXPECT_EQ(dialog->ui().how->text(),
              UNSUPPORTED + QStringLiteral("\n配布ページ: ") + QString::fromUtf8(updater::PAGE_URL.data(),
                                                                             static_cast<qsizetype>(updater::PAGE_URL.size())));
    ASSERT_EQ(dialog->buttons().size(), 2u);
    EXPECT_EQ(dialog->buttons().at(OfferAnswer::skip)->text(), QStringLiteral("この版はスキップ"));
    // With no update to put off, this button reads "close", though its answer is still later.
    EXPECT_EQ(dialog->buttons().at(OfferAnswer::later)->text(), QStringLiteral("閉じる"));
    EXPECT_EQ(dialog->buttons().count(OfferAnswer::update), 0u);
    QTimer::singleShot(50, [dialog] {
        ASSERT_FALSE(dialog.isNull());
        // The focus falls back to this button because there is no update button to take it.
        EXPECT_EQ(dialog->focusWidget(), dialog->buttons().at(OfferAnswer::later));
        quorvane_test::save_screenshot(dialog, QStringLiteral("update_offer_dialog_not_replaceable"));
        dialog->buttons().at(OfferAnswer::skip)->click();
    });
    EXPECT_EQ(dialog->run(), OfferAnswer::skip);
}

TEST(UpdateDialogs, EscapeAndTheCloseButtonAnswerLater) {
    Parent parent;
    // Both ways of dismissing the dialog are tried, each on a new one.
    for (const bool escape : {true, false}) {
        QPointer<OfferDialog> dialog = new OfferDialog(&parent.window, offered("x"), false, QString());
        // With false and an empty reason the dialog offers all three answers.
        EXPECT_EQ(dialog->buttons().size(), 3u);  // skip, update, later
        QTimer::singleShot(50, [dialog, escape] {
            ASSERT_FALSE(dialog.isNull());
            if (escape) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else {
                dialog->close();
            }
        });
        // Dismissing the dialog must not count as skip, which is a separate choice with its own
        // button.
        EXPECT_EQ(dialog->run(), OfferAnswer::later);
    }
}

TEST(UpdateDialogs, TheProgressShowsTheLatestPairAndCancelsOnce) {
    Parent parent;
    updater::Release release = offered("").release;
    // Three whole megabytes, so that the halfway value below comes out exactly.
    release.size = 3 * 1048576;
    // The flag is shared between the dialog, which sets it on cancel, and whoever reads it, so it
    // does not depend on the dialog's lifetime.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // The two callbacks count up on opening and down on closing. They capture this variable by
    // reference, so it has to outlive the dialog.
    int modal = 0;
    QPointer<ProgressDialog> dialog =
        new ProgressDialog(&parent.window, release, cancel, [&] { ++modal; }, [&] { --modal; });
    // Unlike the offer's run, present returns at once, so the test goes on with the dialog open.
    dialog->present();
    EXPECT_EQ(modal, 1);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("更新ファイルの取得"));
    // Before the first update the total already comes from the release's size.
    EXPECT_EQ(dialog->ui().label->text(), QStringLiteral("0.4.0 を取得しています… 0.0 MB / 3.0 MB"));
    EXPECT_EQ(dialog->ui().cancel->text(), QStringLiteral("取消"));
    // 1572864 is 1.5 times 1048576, half of the total. The bar is compared with its own maximum,
    // so the test does not depend on the scale it uses.
    dialog->update(1572864, 3 * 1048576);
    EXPECT_EQ(dialog->ui().label->text(), QStringLiteral("0.4.0 を取得しています… 1.5 MB / 3.0 MB"));
    EXPECT_EQ(dialog->ui().bar->value(), dialog->ui().bar->maximum() / 2);
    quorvane_test::settle();
    quorvane_test::save_screenshot(dialog, QStringLiteral("update_progress_dialog"));

    // Escape cancels; the dialog stays until the download ends.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Cancelling raises the flag and disables the button, so it cannot be pressed a second time;
    // closing is left to close_dialog.
    EXPECT_TRUE(cancel->load());
    EXPECT_FALSE(dialog->ui().cancel->isEnabled());
    EXPECT_FALSE(dialog.isNull());
    // The second call must do nothing: running the closing callback again would take modal to -1.
    dialog->close_dialog();
    dialog->close_dialog();
    EXPECT_EQ(modal, 0);
    quorvane_test::settle();
    EXPECT_TRUE(dialog.isNull());
    // The deletion itself must not run the closing callback again either.
    EXPECT_EQ(modal, 0);
}

}  // namespace update_dialogs_test
