#include "quorvane/gui/look/qt_language.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <clocale>

namespace quorvane::qt_language {

namespace {

// The name of the installed translator, a child of the application: an
// application made later (tests make several) starts without it.
constexpr const char* TRANSLATOR_NAME = "quorvaneQtJapanese";

}  // namespace

QString translations_folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

bool install_japanese() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    if (app->findChild<QTranslator*>(QString::fromLatin1(TRANSLATOR_NAME), Qt::FindDirectChildrenOnly) != nullptr)
        return true;
    auto* translator = new QTranslator(app);
    translator->setObjectName(QString::fromLatin1(TRANSLATOR_NAME));
    if (!translator->load(QStringLiteral("qtbase_ja"), translations_folder()) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void keep_c_numbers() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace quorvane::qt_language
