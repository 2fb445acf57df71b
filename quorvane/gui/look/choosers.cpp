#include "quorvane/gui/look/choosers.hpp"

#include <QEvent>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>

namespace quorvane::choosers {

namespace {

// The side list's width, in pixels: "コンピューター" and a folder name fit.
constexpr int SIDE_LIST_WIDTH = 150;

// Qt's own chooser makes its widgets only when it is not the system's: when
// it first shows, the side list is widened and the columns of the detail list
// (size, type, date) take the width of their texts, the name the rest.
class FitColumns : public QObject {
public:
    explicit FitColumns(QFileDialog* dialog) : QObject(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || watched != parent()) return false;
        auto* split = parent()->findChild<QSplitter*>(QStringLiteral("splitter"));
        if (split != nullptr && split->count() == 2) {
            const QList<int> sizes = split->sizes();
            const int total = std::max(sizes.value(0) + sizes.value(1), 2 * SIDE_LIST_WIDTH);
            split->setSizes({SIDE_LIST_WIDTH, total - SIDE_LIST_WIDTH});
        }
        if (auto* details = parent()->findChild<QTreeView*>(QStringLiteral("treeView")); details != nullptr) {
            QHeaderView* header = details->header();
            header->setStretchLastSection(false);
            for (int column = 0; column < header->count(); ++column)
                header->setSectionResizeMode(column, column == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
        }
        parent()->removeEventFilter(this);
        deleteLater();
        return false;
    }
};

}  // namespace

std::unique_ptr<QFileDialog> make(QWidget* parent, Kind kind, const QString& title, const QString& folder,
                                  const QString& filter) {
    auto dialog = std::make_unique<QFileDialog>(parent, title);
    switch (kind) {
        case Kind::open_file:
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::ExistingFile);
            break;
        case Kind::save_file:
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            break;
        case Kind::folder:
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::Directory);
            dialog->setOption(QFileDialog::ShowDirsOnly, true);
            break;
    }
    if (kind != Kind::folder && !filter.isEmpty()) dialog->setNameFilter(filter);
    // Nothing remembered (or gone): the user's home folder, never the
    // program's folder or the last folder another chooser visited.
    dialog->setDirectory(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
    new FitColumns(dialog.get());
    return dialog;
}

}  // namespace quorvane::choosers
