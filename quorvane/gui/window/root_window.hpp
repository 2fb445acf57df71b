// The frame's top-level window: its close button asks the window object,
// which may refuse, and it reports its own size changes. Only the frame makes
// and knows it.
#pragma once

#include <QMainWindow>

class QCloseEvent;
class QResizeEvent;

namespace quorvane::gui {
class Quorvane;
}  // namespace quorvane::gui

namespace quorvane::gui::detail {

class RootWindow : public QMainWindow {
public:
    explicit RootWindow(Quorvane* owner) : owner_(owner) {}
    // The window object is going: the close button and size changes no
    // longer reach it.
    void forget_owner() { owner_ = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Quorvane* owner_;
};

}  // namespace quorvane::gui::detail
