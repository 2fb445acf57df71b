// The file and folder choosers of the window: Qt's own QFileDialog, made the
// same way for opening, saving and choosing a folder, starting in the folder
// the caller names. Its texts are Qt's, in Japanese once
// `qt_language::install_japanese` ran; where the system offers its own
// chooser Qt uses that one.
#pragma once

#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

namespace quorvane::choosers {

enum class Kind { open_file, save_file, folder };

// A chooser of that kind titled `title`, starting in `folder` when it names
// an existing folder (else the user's home folder), offering `filter` (one line such
// as "DCS ミッション (*.miz)"; none for a folder). Qt's own chooser gets a side
// list of places wide enough for its Japanese names and detail columns as
// wide as their texts. The caller runs it with
// exec() and reads selectedFiles().
std::unique_ptr<QFileDialog> make(QWidget* parent, Kind kind, const QString& title, const QString& folder,
                                  const QString& filter = {});

}  // namespace quorvane::choosers
