#include "quorvane/gui/look/qt_language.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>
#include <cstring>

namespace quorvane::qt_language {

namespace {

// The name of the installed translator, a child of the application: an
// application made later (tests make several) starts without it.
constexpr const char* TRANSLATOR_NAME = "quorvaneQtJapanese";
// The name of the fallback below, a child of that translator.
constexpr const char* FALLBACK_NAME = "quorvaneQtJapaneseFallback";

// The file type texts Qt's chooser shows in its type column ("Folder",
// "Drive", "%1 File"). Qt 6 asks them under the context
// "QAbstractFileIconProvider", which Debian's Japanese catalog lacks, so they
// stayed English. Each platform asks them with its own disambiguation
// ("All other platforms", ...); the table answers whatever it is.
constexpr const char* ICON_PROVIDER_CONTEXT = "QAbstractFileIconProvider";

struct FallbackText {
    const char* english;
    const char* japanese;
};

constexpr FallbackText ICON_PROVIDER_TEXTS[] = {
    {"Folder", "フォルダー"},
    {"File Folder", "ファイル フォルダー"},
    {"File", "ファイル"},
    {"%1 File", "%1 ファイル"},
    {"Drive", "ドライブ"},
    {"Shortcut", "ショートカット"},
    {"Alias", "エイリアス"},
    {"Unknown", "不明"},
};

// Japanese for the texts of Qt's chooser that Qt's own catalog leaves out.
// It is installed before the catalog, so Qt asks the catalog first and this
// one only for what the catalog does not know. Its translate may be called
// from any thread (the chooser's listing runs on a worker); it reads only
// the constant table.
class JapaneseFallback : public QTranslator {
public:
    explicit JapaneseFallback(QObject* parent) : QTranslator(parent) {
        setObjectName(QString::fromLatin1(FALLBACK_NAME));
    }

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (context == nullptr || source == nullptr || std::strcmp(context, ICON_PROVIDER_CONTEXT) != 0) return {};
        for (const FallbackText& text : ICON_PROVIDER_TEXTS)
            if (std::strcmp(source, text.english) == 0) return QString::fromUtf8(text.japanese);
        return {};
    }

    bool isEmpty() const override { return false; }
};

}  // namespace

QString translations_folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool install_japanese() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (auto* installed =
            app->findChild<QTranslator*>(QString::fromLatin1(TRANSLATOR_NAME), Qt::FindDirectChildrenOnly)) {
        if (installed->findChild<QTranslator*>(QString::fromLatin1(FALLBACK_NAME), Qt::FindDirectChildrenOnly) !=
            nullptr)
            return true;
        // Without its fallback (someone deleted it): both again, in order.
        delete installed;
    }
    auto* translator = new QTranslator(app);
    translator->setObjectName(QString::fromLatin1(TRANSLATOR_NAME));
    if (!translator->load(QStringLiteral("qtbase_ja"), translations_folder())) {
        delete translator;
        return false;
    }
    // The translator installed last is asked first: the fallback goes in
    // before Qt's catalog, so the catalog's own texts win. Deleting the
    // catalog's translator deletes its child fallback, and a deleted
    // translator leaves the application's list by itself.
    auto* fallback = new JapaneseFallback(translator);
    if (!QCoreApplication::installTranslator(fallback) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void keep_c_numbers() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace quorvane::qt_language
