/*
 * Helpers that save a widget as a PNG, run Qt's pending events and deletions, and normalise spaces
 * in text.
 */
#include "gui_support/gui_test.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>

#include <gtest/gtest.h>

namespace quorvane_test {

QString save_screenshot(QWidget* widget, const QString& name) {
    const QString dir = QString::fromUtf8(QUORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QPixmap shot = widget->grab();
    // A failed check marks the test as failed but does not stop it; the path is returned even if
    // no file was written.
    EXPECT_FALSE(shot.isNull()) << name.toStdString();
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
    return path;
}

void settle() {
    // Handling one event can post others; three rounds catch short chains, not endless ones.
    for (int i = 0; i < 3; ++i) {
        // processEvents() alone can leave deleteLater() objects alive.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Turns no-break spaces into ordinary ones.
QString plain(QString text) { return text.replace(QChar(0x00A0), QLatin1Char(' ')); }

}  // namespace quorvane_test
