// Qt's own dialogs in Japanese: the catalog is found in Qt's translations
// folder, the file chooser's labels, its file types and its "file not found"
// message read in Japanese, and a screenshot shows the chooser as the user
// meets it.
#include "quorvane/gui/look/qt_language.hpp"

#include <QAbstractFileIconProvider>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>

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

// Qt's catalog leaves out the file types of the chooser's type column (the
// context Qt 6 asks them under): the window's own fallback answers them, and
// it comes and goes with the catalog. Dropping the catalog's translator (the
// application's only one) brings English back everywhere, with no fallback
// left behind; installing again brings both back, as often as it is done.
void drop_japanese() {
    for (QTranslator* translator :
         QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly))
        delete translator;
}

// The type of `path` as the chooser's model shows it, once its folder is listed.
QString model_type(const QString& folder, const QString& path) {
    QFileSystemModel model;
    model.setRootPath(folder);
    const QModelIndex parent = model.index(folder);
    for (int i = 0; i < 100 && !model.index(path).isValid(); ++i) {
        if (model.canFetchMore(parent)) model.fetchMore(parent);
        quorvane_test::settle();
    }
    const QModelIndex item = model.index(path);
    return item.isValid() ? model.type(item) : QStringLiteral("<not listed>");
}

TEST(QtLanguage, ChooserFileTypesComeAndGoWithTheCatalog) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString sub = QDir(folder.path()).filePath(QStringLiteral("作戦資料"));
    ASSERT_TRUE(QDir().mkdir(sub));

    struct Text {
        const char* english;
        const char* disambiguation;
        const char* japanese;
    };
    const Text texts[] = {
        {"Folder", "All other platforms", "フォルダー"},
        {"Folder", nullptr, "フォルダー"},
        {"File Folder", nullptr, "ファイル フォルダー"},
        {"File", nullptr, "ファイル"},
        {"%1 File", nullptr, "%1 ファイル"},
        {"Drive", nullptr, "ドライブ"},
        {"Shortcut", nullptr, "ショートカット"},
        {"Alias", nullptr, "エイリアス"},
        {"Unknown", nullptr, "不明"},
    };
    const auto expect_language = [&](bool japanese, const std::string& step) {
        SCOPED_TRACE(step);
        for (const Text& text : texts) {
            const QString shown =
                QCoreApplication::translate("QAbstractFileIconProvider", text.english, text.disambiguation);
            EXPECT_EQ(shown, QString::fromUtf8(japanese ? text.japanese : text.english)) << text.english;
        }
        // Qt's own text and the fallback's, the way the chooser asks them.
        EXPECT_EQ(has_japanese(QCoreApplication::translate("QFileDialog", "Look in:")), japanese);
        EXPECT_EQ(has_japanese(QCoreApplication::translate("QFileSystemModel", "Type", "All other platforms")),
                  japanese);
        const QAbstractFileIconProvider provider;
        EXPECT_EQ(provider.type(QFileInfo(sub)), japanese ? QStringLiteral("フォルダー") : QStringLiteral("Folder"));
        EXPECT_EQ(provider.type(QFileInfo(QDir::rootPath())),
                  japanese ? QStringLiteral("ドライブ") : QStringLiteral("Drive"));
        EXPECT_EQ(model_type(folder.path(), sub), japanese ? QStringLiteral("フォルダー") : QStringLiteral("Folder"));
        // Japanese is the one translator of the application, English none.
        EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly).size(),
                  japanese ? 1 : 0);
    };

    for (int round = 1; round <= 3; ++round) {
        drop_japanese();
        expect_language(false, "English, round " + std::to_string(round));
        ASSERT_TRUE(ql::install_japanese());
        ASSERT_TRUE(ql::install_japanese());
        expect_language(true, "Japanese, round " + std::to_string(round));
    }

    // A fallback lost on its own is put back, after the catalog again.
    QTranslator* catalog =
        QCoreApplication::instance()->findChild<QTranslator*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(catalog, nullptr);
    const QList<QTranslator*> fallbacks = catalog->findChildren<QTranslator*>();
    ASSERT_EQ(fallbacks.size(), 1);
    delete fallbacks.front();
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("Folder"));
    ASSERT_TRUE(ql::install_japanese());
    expect_language(true, "Japanese after the fallback was lost");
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
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("作戦資料")));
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
    // The type column: the subfolder reads as a folder in Japanese, as wide
    // as its text.
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    QString folder_type;
    const QModelIndex listed = details->rootIndex();
    for (int row = 0; row < details->model()->rowCount(listed); ++row)
        if (details->model()->index(row, 0, listed).data().toString() == QStringLiteral("作戦資料"))
            folder_type = details->model()->index(row, 2, listed).data().toString();
    EXPECT_EQ(folder_type, QStringLiteral("フォルダー"));
    EXPECT_GE(details->header()->sectionSize(2), details->fontMetrics().horizontalAdvance(folder_type))
        << "the type column is not cut";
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

// The save and folder choosers start where they are told; without a folder
// that exists they start in the home folder.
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
    // Nothing remembered, or a folder that is gone: the home folder, never
    // the program's folder or the folder the last chooser visited.
    const auto nowhere = ch::make(nullptr, ch::Kind::open_file, QStringLiteral("x"), folder.filePath(QStringLiteral("gone")));
    EXPECT_EQ(QFileInfo(nowhere->directory().absolutePath()), QFileInfo(QDir::homePath()));
    const auto first = ch::make(nullptr, ch::Kind::folder, QStringLiteral("x"), QString());
    EXPECT_EQ(QFileInfo(first->directory().absolutePath()), QFileInfo(QDir::homePath()));
}
