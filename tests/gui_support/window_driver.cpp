/*
 * Lets a test work the main window without a person at it. script_hooks swaps the window's dialog
 * hooks for ones that log each question in a shared Answers and take the reply from the front of a
 * queue, so replies are queued before the step that asks. click_tab and click_group_row find a
 * point for click, which brings the widget into view and passes window coordinates to click_at.
 * Selections and input end in settle(), so their effects are in place for the next step.
 */
#include "gui_support/window_driver.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <utility>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "support/fixtures.hpp"

namespace quorvane_test {

std::size_t Answers::count(const std::string& kind) const {
    std::size_t n = 0;
    for (const Shown& one : shown)
        if (one.kind == kind) ++n;
    return n;
}

// Searches from the newest record back; null when none has that kind. The pointer leads into
// `shown`, so it holds only until the next hook adds a record, which may move the elements.
const Shown* Answers::last(const std::string& kind) const {
    for (auto it = shown.rbegin(); it != shown.rend(); ++it)
        if (it->kind == kind) return &*it;
    return nullptr;
}

std::shared_ptr<Answers> script_hooks(quorvane::gui::Quorvane& window) {
    // The lambdas share ownership of the record, so it lives as long as the test or a hook holds
    // it. The window is captured as a plain pointer and must still exist whenever a hook runs.
    auto answers = std::make_shared<Answers>();
    auto& hooks = window.hooks();
    quorvane::gui::Quorvane* asked = &window;
    hooks.error = [answers, asked](const QString& title, const QString& text) {
        answers->shown.push_back({"error", title, text, asked->question_parent()});
    };
    hooks.information = [answers, asked](const QString& title, const QString& text) {
        answers->shown.push_back({"information", title, text, asked->question_parent()});
    };
    hooks.warning = [answers, asked](const QString& title, const QString& text) {
        answers->shown.push_back({"warning", title, text, asked->question_parent()});
    };
    hooks.yes_no_cancel = [answers, asked](const QString& title, const QString& text,
                                    std::string_view) -> std::optional<bool> {
        // Recorded before the queue is looked at, so a question without a queued reply still shows
        // up in `shown`. A queued nullopt cancels too, which lets a test cancel one question and
        // answer the one after it.
        answers->shown.push_back({"yes_no_cancel", title, text, asked->question_parent()});
        if (answers->yes_no_cancel.empty()) return std::nullopt;
        const auto answer = answers->yes_no_cancel.front();
        answers->yes_no_cancel.pop_front();
        return answer;
    };
    hooks.ok_cancel = [answers, asked](const QString& title, const QString& text, std::string_view) {
        answers->shown.push_back({"ok_cancel", title, text, asked->question_parent()});
        if (answers->ok_cancel.empty()) return false;
        const bool answer = answers->ok_cancel.front();
        answers->ok_cancel.pop_front();
        return answer;
    };
    hooks.yes_no = [answers, asked](const QString& title, const QString& text, std::string_view) {
        answers->shown.push_back({"yes_no", title, text, asked->question_parent()});
        if (answers->yes_no.empty()) return false;
        const bool answer = answers->yes_no.front();
        answers->yes_no.pop_front();
        return answer;
    };
    // Open and save choosers draw on this one queue, so replies must be queued in the order the
    // choosers appear: with a.miz and b.miz queued, an open followed by a save gets a.miz, then
    // b.miz.
    const auto next_file = [answers]() -> std::optional<std::filesystem::path> {
        if (answers->files.empty()) return std::nullopt;
        auto file = answers->files.front();
        answers->files.pop_front();
        return file;
    };
    hooks.open_file = [answers, next_file](const QString& title, const QString& filter) {
        answers->shown.push_back({"open", title, filter});
        return next_file();
    };
    hooks.save_file = [answers, next_file](const QString& title, const QString& proposed, const QString&) {
        answers->shown.push_back({"save", title, proposed});
        return next_file();
    };
    hooks.choose_folder = [answers](const QString& title, const std::optional<std::filesystem::path>&)
        -> std::optional<std::filesystem::path> {
        answers->shown.push_back({"folder", title, QString()});
        if (answers->folders.empty()) return std::nullopt;
        auto folder = answers->folders.front();
        answers->folders.pop_front();
        return folder;
    };
    hooks.ask_text = [answers](const QString& title, const QString& prompt, const QString& initial,
                               std::string_view) -> std::optional<QString> {
        answers->shown.push_back({"text", title, prompt + QLatin1Char('\n') + initial});
        if (answers->texts.empty()) return std::nullopt;
        auto text = answers->texts.front();
        answers->texts.pop_front();
        return text;
    };
    return answers;
}

bool wait_until(const std::function<bool()>& predicate, int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    // The predicate is asked before the clock, so a condition that already holds succeeds even
    // with a timeout of 0. The clock is read only between rounds, so a slow event handler can
    // stretch the wait past the limit.
    while (!predicate()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

bool wait_idle(quorvane::gui::Quorvane& window, int timeout_ms) {
    return wait_until([&window] { return !window.busy(); }, timeout_ms);
}

void open_demo(quorvane::gui::Quorvane& window) {
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor(), nullptr);
}

void select_rows(quorvane::gui::Quorvane& window, const std::vector<int>& rows) {
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    tree->clearSelection();
    for (const int row : rows) tree->topLevelItem(row)->setSelected(true);
    settle();
}

void select_named(quorvane::gui::Quorvane& window, const std::vector<QString>& names) {
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    tree->clearSelection();
    // Groups sharing a name are all selected. A name found in no row is passed over silently,
    // where click_group_row would report a failure.
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        for (const QString& name : names)
            if (tree->topLevelItem(row)->text(3) == name) tree->topLevelItem(row)->setSelected(true);
    settle();
}

void select_keys(quorvane::gui::Quorvane& window, const std::vector<quorvane::editor::Selector>& keys) {
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    tree->clearSelection();
    // The match takes two steps: the selector finds the entry in rows(), then the entry's index
    // finds the item holding the same number under UserRole in column 0. For index 7 the item
    // marked 7 is selected, wherever it stands in the tree.
    for (const quorvane::editor::Selector& key : keys)
        for (const auto& [index, group] : window.group_tab().rows())
            if (group.selector == key)
                for (int at = 0; at < tree->topLevelItemCount(); ++at)
                    if (tree->topLevelItem(at)->data(0, Qt::UserRole).toInt() == index)
                        tree->topLevelItem(at)->setSelected(true);
    settle();
}

void type(const QString& text) {
    // No widget given: each key goes to the window with the keyboard focus.
    QTest::keyClicks(static_cast<QWidget*>(nullptr), text);
    settle();
}

void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // The cast chooses the QWidget overload; a bare nullptr would fit the QWindow one equally well
    // and not compile.
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    settle();
}

void click_at(QWidget* window, QPoint at) {
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->windowHandle(), nullptr) << "the window is not shown";
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    settle();
}

void wheel(QWidget* widget, int delta, std::optional<QPoint> at) {
    ASSERT_NE(widget, nullptr);
    QWidget* window = widget->window();
    ASSERT_TRUE(window->isVisible()) << "the window is not shown";
    const QPoint local = widget->mapTo(window, at.value_or(widget->rect().center()));
    const QPointF global = QPointF(window->mapToGlobal(local));
    QWidget* under = window->childAt(local);
    if (under == nullptr) under = window;
    // As Qt takes a wheel turn from the window system: first the keyboard
    // goes to the innermost widget there that takes it from the wheel, then
    // the turn goes to the widget under the pointer and, while none takes
    // it, to each parent in turn (one event object, as Qt passes it on).
    for (QWidget* w = under; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
        // WheelFocus is several bits, hence the comparison with the whole mask: StrongFocus is 0xb
        // and WheelFocus 0xf, so a plain non-zero test would also let a StrongFocus widget take
        // the keyboard from the wheel.
        if (w->isEnabled() && (w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            w->setFocus(Qt::MouseFocusReason);
            break;
        }
    }
    // (Its position stays the one in the first widget: no widget here reads
    // it.)
    QWheelEvent event(QPointF(under->mapFrom(window, local)), global, QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // A handler may delete the widget it runs in, so the loop holds it by QPointer and tests for
    // null before reading its flags. The walk never goes past the top-level window.
    for (QPointer<QWidget> w = under; !w.isNull(); w = w->parentWidget()) {
        // A widget that ignored the turn left the flag cleared on this shared event, so each
        // receiver has to start from accepted again.
        event.setAccepted(true);
        const bool handled = QCoreApplication::sendEvent(w, &event);
        if ((handled && event.isAccepted()) || w.isNull() || w->isWindow() ||
            w->testAttribute(Qt::WA_NoMousePropagation))
            break;
    }
    settle();
}

void bring_into_view(QWidget* widget) {
    quorvane::gui::GroupTab::reveal(widget);
    settle();
    // Runs after the settle above, so that the scroll areas measure a layout that is up to date,
    // and goes from the innermost area outwards. An area whose content does not hold the widget is
    // skipped, as for its own scroll bars.
    for (QWidget* holder = widget->parentWidget(); holder != nullptr; holder = holder->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(holder); area != nullptr && area->widget() != nullptr &&
                                                            area->widget()->isAncestorOf(widget))
            area->ensureWidgetVisible(widget);
    settle();
}

void click_group_row(quorvane::gui::Quorvane& window, const QString& name) {
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    bring_into_view(tree);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = tree->topLevelItem(row);
        if (item->text(3) != name) continue;
        // The scroll has to come before the rectangle is read, as visualItemRect gives the item's
        // present place. That place is in viewport coordinates, so the viewport is clicked and not
        // the tree.
        tree->scrollToItem(item);
        click(tree->viewport(), tree->visualItemRect(item).center());
        return;
    }
    ADD_FAILURE() << "no group " << name.toStdString();
}

std::string focus_description() {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) return "nothing";
    std::string name = focus->metaObject()->className();
    if (auto* button = qobject_cast<QPushButton*>(focus)) name += " \"" + button->text().toStdString() + "\"";
    if (auto* entry = qobject_cast<QLineEdit*>(focus)) name += " \"" + entry->text().toStdString() + "\"";
    return name;
}

void click(QWidget* widget, std::optional<QPoint> at) {
    ASSERT_NE(widget, nullptr);
    bring_into_view(widget);
    // Mapped only now, since bringing the widget into view may have moved it within its window.
    click_at(widget->window(), widget->mapTo(widget->window(), at.value_or(widget->rect().center())));
}

void click_tab(QTabWidget* notebook, const QString& title) {
    for (int at = 0; at < notebook->count(); ++at) {
        if (notebook->tabText(at) != title) continue;
        click(notebook->tabBar(), notebook->tabBar()->tabRect(at).center());
        settle();
        return;
    }
    ADD_FAILURE() << "no tab " << title.toStdString();
}

bool show_active(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    const bool active = QTest::qWaitForWindowActive(window);
    settle();
    return active;
}

std::shared_ptr<quorvane::editor::Editor> demo_naming_a_group_in_a_script() {
    namespace archive = quorvane::archive;
    // The demo is opened only for its mission text. A second archive is built from that text and
    // the one script, and the editor works on that one.
    const auto demo = archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes());
    const std::vector<std::pair<quorvane::Text, std::string>> members = {
        {T("l10n/DEFAULT/check.lua"), "local g = Group.getByName('Blue rotary')\n"}};
    const std::string bytes = archive::build_miz_bytes(demo->mission_text(), members);
    return std::make_shared<quorvane::editor::Editor>(archive::MissionArchive::from_bytes(bytes));
}

}  // namespace quorvane_test
