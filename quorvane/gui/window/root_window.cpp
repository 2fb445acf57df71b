#include "quorvane/gui/window/root_window.hpp"

#include <QCloseEvent>
#include <QResizeEvent>

#include "quorvane/gui/window/window.hpp"

namespace quorvane::gui::detail {

void RootWindow::closeEvent(QCloseEvent* event) {
    // The window object decides; it hides this window itself when it closes.
    event->ignore();
    if (owner_ != nullptr) owner_->close();
}

void RootWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (owner_ != nullptr) owner_->_wrap_document_labels();
}

}  // namespace quorvane::gui::detail
