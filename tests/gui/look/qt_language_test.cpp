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
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/map/map_view.hpp"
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

// A user whose language writes a decimal comma: the program's start-up puts
// the decimal point back, so lengths on the map and numbers written to files
// keep it. The comma locale is compiled into a scratch folder, as the
// machine may have none installed.
TEST(QtLanguage, NumbersKeepTheDecimalPointUnderACommaLocale) {
    QTemporaryDir locales;
    ASSERT_TRUE(locales.isValid());
    const std::string folder = locales.path().toStdString();
    const std::string build = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
    const QByteArray old_path = qgetenv("LOCPATH");
    qputenv("LOCPATH", QByteArray::fromStdString(folder));
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", 1.5);
    EXPECT_STREQ(comma, "1,5");  // the fault the start-up step guards against

    ql::keep_c_numbers();
    EXPECT_EQ(quorvane::map_view::format_length(1500), "1.5 km");
    EXPECT_EQ(quorvane::map_view::format_length(200), "200 m");
    EXPECT_EQ(std::strtod("0.25", nullptr), 0.25);

    if (old_path.isNull()) qunsetenv("LOCPATH"); else qputenv("LOCPATH", old_path);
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
