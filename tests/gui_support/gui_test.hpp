// Helpers of the GUI tests: screenshots under the build folder, the
// processing of pending events and labels' texts as plain text.
#pragma once

#include <QString>
#include <QWidget>

namespace quorvane_test {

// Saves `widget->grab()` as <build>/screens/<name>.png and returns the path;
// fails the test when the file cannot be written.
QString save_screenshot(QWidget* widget, const QString& name);

// Runs every posted event, deferred deletions included.
void settle();

// A label's text with its no-break spaces as plain spaces.
QString plain(QString text);

}  // namespace quorvane_test
