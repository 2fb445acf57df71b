// Qt's own dialogs in Japanese: the catalog is found in Qt's translations
// folder, the file chooser's labels and its "file not found" message read in
// Japanese, and a screenshot shows the chooser as the user meets it.
#include "quorvane/gui/look/qt_language.hpp"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTranslator>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/choosers.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace {

namespace ql = quorvane::qt_language;

bool has_japanese(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit >= 0x3040 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF);
    });
}

TEST(QtLanguage, JapaneseCatalogComesFromQtsTranslationsFolder) {
    EXPECT_TRUE(QFileInfo(QDir(ql::translations_folder()).filePath(QStringLiteral("qtbase_ja.qm"))).isFile())
        << ql::translations_folder().toStdString();
    ASSERT_TRUE(ql::install_japanese());
    ASSERT_TRUE(ql::install_japanese());  // once: a second call changes nothing
    EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size(), 1);

    // The messages and labels of the standard dialogs.
    struct Case {
        const char* context;
        const char* english;
    };
    const Case cases[] = {
        {"QFileDialog", "Look in:"},
        {"QFileDialog", "File &name:"},
        {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given."},
        {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given."},
        {"QFileDialog", "%1 already exists.\nDo you want to replace it?"},
        {"QPlatformTheme", "Cancel"},
        {"QPlatformTheme", "Open"},
        {"QPlatformTheme", "Save"},
    };
    for (const Case& c : cases) {
        const QString shown = QCoreApplication::translate(c.context, c.english);
        EXPECT_TRUE(has_japanese(shown)) << c.english << " -> " << shown.toStdString();
    }
}

TEST(QtLanguage, FileChooserSpeaksJapaneseScreenshot) {
    quorvane::theme::apply();
    ASSERT_TRUE(ql::install_japanese());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const char* name : {"作戦-01.miz", "training.miz", "notes.txt"}) {
        QFile file(QDir(folder.path()).filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const std::unique_ptr<QFileDialog> made =
        quorvane::choosers::make(nullptr, quorvane::choosers::Kind::open_file, QStringLiteral("DCS ミッションを開く"),
                                 folder.path(), QStringLiteral("DCS ミッション (*.miz)"));
    QFileDialog& dialog = *made;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    EXPECT_EQ(QFileInfo(dialog.directory().absolutePath()), QFileInfo(folder.path())) << "starts in the folder given";
    dialog.resize(760, 460);
    dialog.show();
    // The folder's listing arrives from a worker thread.
    for (int i = 0; i < 50; ++i) quorvane_test::settle();
    auto* look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(look_in, nullptr);
    EXPECT_TRUE(has_japanese(look_in->text())) << look_in->text().toStdString();
    auto* name_label = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(name_label, nullptr);
    EXPECT_TRUE(has_japanese(name_label->text())) << name_label->text().toStdString();
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->currentText(), QStringLiteral("DCS ミッション (*.miz)"));
    auto* places = dialog.findChild<QWidget*>(QStringLiteral("sidebar"));
    ASSERT_NE(places, nullptr);
    EXPECT_GE(places->width(), 140) << "the side list's place names are not cut";
    quorvane_test::save_screenshot(&dialog, QStringLiteral("qt_file_chooser_ja"));
    dialog.reject();
}

}  // namespace

// The save and folder choosers start where they are told; a folder that does
// not exist leaves Qt's own start.
TEST(Choosers, StartInTheFolderGiven) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    namespace ch = quorvane::choosers;
    const auto save = ch::make(nullptr, ch::Kind::save_file, QStringLiteral("原本と別の名前で保存"), folder.path(),
                               QStringLiteral("DCS ミッション (*.miz)"));
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(QFileInfo(save->directory().absolutePath()), QFileInfo(folder.path()));
    EXPECT_EQ(save->nameFilters(), QStringList{QStringLiteral("DCS ミッション (*.miz)")});
    const auto pick = ch::make(nullptr, ch::Kind::folder, QStringLiteral("DCS のインストール先フォルダー"), folder.path());
    EXPECT_EQ(pick->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(QFileInfo(pick->directory().absolutePath()), QFileInfo(folder.path()));
    const QString before = QFileDialog().directory().absolutePath();
    const auto nowhere = ch::make(nullptr, ch::Kind::open_file, QStringLiteral("x"), folder.filePath(QStringLiteral("gone")));
    EXPECT_EQ(nowhere->directory().absolutePath(), before);
}
