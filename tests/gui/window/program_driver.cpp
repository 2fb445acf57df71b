// Drives the real program's window from inside its process, for the tests
// that start the built `quorvane` executable (gui_recovery_test.cpp). The
// test loads this library into the unchanged program with LD_PRELOAD; it
// knows nothing of the program's classes and works only through the
// toolkit's public interface, as a user would: the File menu, the file
// chooser, the group list and its buttons, the recovery dialog. It prints
// what it saw, one line each, on standard output.
//
// QUORVANE_TEST_DRIVE says what to do:
//   edit:<mission>  opens the mission through "ミッションを開く", selects the
//                   first group, presses "複製" and prints "EDITED" once the
//                   edit is in the history ("元に戻す" is on); then idles.
//   list            waits for the recovery dialog of the start-up listing and
//                   prints "LISTED <rows>" with each row's file name and
//                   state ("| <name> <state>"); then idles.
// Anything that does not come within a minute prints "FAILED <step>".
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QMainWindow* main_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget); window != nullptr && window->isVisible()) return window;
    }
    return nullptr;
}

// A menu entry of the window by the start of its text (the text carries its
// key after a tab).
QAction* menu_entry(QMainWindow* window, const QString& text) {
    for (QMenu* menu : window->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(text)) return action;
        }
    }
    return nullptr;
}

QAbstractButton* visible_button(QWidget* within, const QString& text) {
    for (QAbstractButton* button : within->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisible()) return button;
    }
    return nullptr;
}

QWidget* top_level_titled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) return widget;
    }
    return nullptr;
}

class Drive : public QObject {
public:
    explicit Drive(QString what) : QObject(QCoreApplication::instance()), what_(std::move(what)) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { step(); });
        timer->start(50);
        clock_.start();
    }

private:
    // One look at the window; each step waits until what it needs is there.
    void step() {
        if (done_) return;
        if (clock_.elapsed() > 60000) {
            say(QStringLiteral("FAILED step %1").arg(step_));
            done_ = true;
            return;
        }
        if (what_.startsWith(QStringLiteral("edit:"))) {
            edit(what_.mid(5));
        } else if (what_ == QStringLiteral("list")) {
            list();
        } else {
            say(QStringLiteral("FAILED unknown drive ") + what_);
            done_ = true;
        }
    }

    void edit(const QString& mission) {
        QMainWindow* window = main_window();
        if (window == nullptr) return;
        switch (step_) {
            case 0: {
                // After the start-up listing: the entry is on again.
                QAction* open = menu_entry(window, QStringLiteral("ミッションを開く"));
                if (open == nullptr || !open->isEnabled() || QApplication::activeModalWidget() != nullptr) return;
                ++step_;
                asked_.start();
                // The chooser runs its own loop: not inside this timer's call.
                QTimer::singleShot(0, open, &QAction::trigger);
                return;
            }
            case 1: {
                auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (chooser == nullptr) {
                    // Refused while a job ran: ask again.
                    if (asked_.elapsed() > 3000) step_ = 0;
                    return;
                }
                ++step_;
                chooser->selectFile(mission);
                static_cast<QDialog*>(chooser)->accept();  // the chooser's own accept: it checks the file
                return;
            }
            case 2: {
                for (QTreeWidget* list : window->findChildren<QTreeWidget*>()) {
                    if (!list->isVisible() || list->topLevelItemCount() == 0) continue;
                    list->clearSelection();
                    list->setCurrentItem(list->topLevelItem(0));
                    list->topLevelItem(0)->setSelected(true);
                    ++step_;
                    return;
                }
                return;
            }
            case 3: {
                QAbstractButton* duplicate = visible_button(window, QStringLiteral("複製"));
                if (duplicate == nullptr || !duplicate->isEnabled()) return;
                ++step_;
                duplicate->click();
                return;
            }
            case 4: {
                QAction* undo = menu_entry(window, QStringLiteral("元に戻す"));
                if (undo == nullptr || !undo->isEnabled()) return;
                say(QStringLiteral("EDITED"));
                done_ = true;
                return;
            }
            default:
                return;
        }
    }

    void list() {
        QWidget* dialog = top_level_titled(QStringLiteral("復旧ファイル"));
        if (dialog == nullptr) return;
        auto* rows = dialog->findChild<QTreeWidget*>();
        if (rows == nullptr || rows->topLevelItemCount() == 0) return;
        QString line = QStringLiteral("LISTED %1").arg(rows->topLevelItemCount());
        for (int i = 0; i < rows->topLevelItemCount(); ++i) {
            line += QStringLiteral(" | ") + rows->topLevelItem(i)->text(0) + QLatin1Char(' ') +
                    rows->topLevelItem(i)->text(3);
        }
        say(line);
        done_ = true;
    }

    QString what_;
    QElapsedTimer clock_;
    QElapsedTimer asked_;
    int step_ = 0;
    bool done_ = false;
};

void start_drive() {
    const char* what = std::getenv("QUORVANE_TEST_DRIVE");
    if (what == nullptr || *what == '\0') return;
    const QString drive = QString::fromUtf8(what);
    // Once the application is whole (this runs inside its constructor).
    QTimer::singleShot(0, QCoreApplication::instance(), [drive] { new Drive(drive); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(start_drive)
