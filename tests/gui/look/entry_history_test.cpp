#include "quorvane/gui/look/entry_history.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorvane/gui/look/widgets.hpp"

using quorvane::entry_history::EntryHistory;
using quorvane::entry_history::TextHistory;
namespace widgets = quorvane::widgets;

namespace {

void undo(QLineEdit& entry) { QTest::keyClick(&entry, Qt::Key_Z, Qt::ControlModifier); }
void redo(QLineEdit& entry) { QTest::keyClick(&entry, Qt::Key_Y, Qt::ControlModifier); }
void undo(QPlainTextEdit& box) { QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier); }
void redo(QPlainTextEdit& box) { QTest::keyClick(&box, Qt::Key_Y, Qt::ControlModifier); }

// The box's context menu as a right click (on its viewport) or the menu key
// (on the box) opens it.
QMenu* open_context_menu(QPlainTextEdit& box, const TextHistory& history, QContextMenuEvent::Reason reason) {
    QWidget* target = reason == QContextMenuEvent::Mouse ? box.viewport() : static_cast<QWidget*>(&box);
    const QPoint at(8, 8);
    QContextMenuEvent event(reason, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    return history.menu();
}

// The entry's context menu, as a right click or the menu key opens it.
QMenu* open_context_menu(QLineEdit& entry, const EntryHistory& history, QContextMenuEvent::Reason reason) {
    const QPoint at(8, 8);
    QContextMenuEvent event(reason, at, entry.mapToGlobal(at));
    QApplication::sendEvent(&entry, &event);
    return history.menu();
}

// An entry's Undo or Redo in its menu (the entry's menu names no roles: its
// texts, untranslated in the tests).
QAction* entry_action(QMenu* menu, bool undo) {
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith(undo ? QLatin1String("&Undo") : QLatin1String("&Redo"))) return action;
    }
    return nullptr;
}

// The menu's entry of a standard role ("edit-undo", "edit-redo").
QAction* menu_action(QMenu* menu, const char* role) {
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String(role)) return action;
    }
    return nullptr;
}

int visible_menus() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu*>(widget) != nullptr && widget->isVisible()) ++count;
    }
    return count;
}

void close_menu(QMenu* menu) {
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(EntryHistory, TypedLettersAreStepsBackAndForth) {
    QWidget window;
    QLineEdit& entry = *new QLineEdit(&window);
    int window_saw = 0;
    for (auto key : {Qt::Key_Z, Qt::Key_Y})
        widgets::bind_callback(&window, widgets::Sequence::of_key(Qt::CTRL | key), [&](QWidget*, QEvent*) {
            ++window_saw;
            return false;
        });
    EntryHistory history(&entry);
    QTest::keyClicks(&entry, "abc");
    EXPECT_EQ(history.undo_count(), 3u);
    undo(entry);
    EXPECT_EQ(entry.text(), "ab");
    undo(entry);
    undo(entry);
    EXPECT_EQ(entry.text(), "");
    // A fourth does nothing, and the key goes no further: a callback bound
    // to the window would not see it.
    undo(entry);
    EXPECT_EQ(entry.text(), "");
    redo(entry);
    redo(entry);
    redo(entry);
    EXPECT_EQ(entry.text(), "abc");
    redo(entry);
    EXPECT_EQ(entry.text(), "abc");
    EXPECT_EQ(window_saw, 0);
}

TEST(EntryHistory, ANewChangeEmptiesRedo) {
    QLineEdit entry;
    EntryHistory history(&entry);
    QTest::keyClicks(&entry, "abc");
    undo(entry);
    undo(entry);
    EXPECT_EQ(entry.text(), "a");
    QTest::keyClicks(&entry, "x");
    EXPECT_EQ(history.redo_count(), 0u);
    redo(entry);
    EXPECT_EQ(entry.text(), "ax");
    undo(entry);
    EXPECT_EQ(entry.text(), "a");
}

TEST(EntryHistory, KeepsTheLastTwoHundredSteps) {
    QLineEdit entry;
    EntryHistory history(&entry);
    for (int i = 1; i <= 250; ++i) entry.setText(QString::number(i));
    EXPECT_EQ(history.undo_count(), 200u);
    for (int i = 0; i < 260; ++i) history.do_undo();
    EXPECT_EQ(entry.text(), "50");  // changes 1..50 fell out; "50" is the oldest kept text
    EXPECT_EQ(history.undo_count() + history.redo_count(), 200u);
}

TEST(EntryHistory, ProgramWritesCountOnlyWhenTheTextChanges) {
    QLineEdit entry("start");
    EntryHistory history(&entry);
    entry.setText("start");
    EXPECT_EQ(history.undo_count(), 0u);
    entry.setText("from the map");
    EXPECT_EQ(history.undo_count(), 1u);
    history.do_undo();
    EXPECT_EQ(entry.text(), "start");
}

TEST(EntryHistory, DisposeReleasesOnlyItsOwnBindingsOnce) {
    QLineEdit entry;
    int other = 0;
    const auto ctrl_z = widgets::Sequence::of_key(Qt::CTRL | Qt::Key_Z);
    widgets::bind_callback(&entry, ctrl_z, [&](QWidget*, QEvent*) { ++other; return false; });
    EntryHistory history(&entry);
    QTest::keyClicks(&entry, "ab");
    undo(entry);
    EXPECT_EQ(entry.text(), "a");
    EXPECT_EQ(other, 1);  // bound first, so it ran before the history's break

    history.dispose();
    history.dispose();
    EXPECT_TRUE(history.disposed());
    EXPECT_EQ(widgets::binding_count(&entry, ctrl_z), 1u);
    entry.setText("changed");
    EXPECT_EQ(history.undo_count(), 0u);
    undo(entry);
    EXPECT_EQ(other, 2);
    EXPECT_FALSE(history.do_undo() == false);  // still answers "break"
}

TEST(EntryHistory, ToleratesAnEntryThatIsAlreadyGone) {
    auto* entry = new QLineEdit;
    EntryHistory history(entry);
    entry->setText("x");
    delete entry;
    EXPECT_TRUE(history.do_undo());
    history.dispose();
    EXPECT_TRUE(history.disposed());
}

// The entry's context menu is the entry's own with Undo and Redo running the
// history, by mouse and by the menu key alike: greyed out with nothing to
// step, enabled when there is, a text the program set included (the entry's
// own undo does not know it). The menu still hears of its entries being
// hovered and chosen.
TEST(EntryHistory, TheContextMenuUndoesAndRedoes) {
    for (const auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
        QLineEdit entry;
        entry.show();
        EntryHistory history(&entry);
        QMenu* menu = open_context_menu(entry, history, reason);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(visible_menus(), 1);
        ASSERT_NE(entry_action(menu, true), nullptr);
        ASSERT_NE(entry_action(menu, false), nullptr);
        EXPECT_FALSE(entry_action(menu, true)->isEnabled());
        EXPECT_FALSE(entry_action(menu, false)->isEnabled());
        close_menu(menu);
        EXPECT_EQ(history.menu(), nullptr);

        entry.setText(QStringLiteral("first"));
        QTest::keyClicks(&entry, QStringLiteral("ab"));
        ASSERT_EQ(entry.text(), QStringLiteral("firstab"));
        // The steps back, each from a new menu, and what each menu allows.
        struct Step {
            bool undo;
            bool can_undo, can_redo;
            QString after;
        };
        const Step steps[] = {
            {true, true, false, QStringLiteral("firsta")},
            {true, true, true, QStringLiteral("first")},
            {true, true, true, QString()},
            {false, false, true, QStringLiteral("first")},
        };
        for (const Step& step : steps) {
            menu = open_context_menu(entry, history, reason);
            ASSERT_NE(menu, nullptr);
            std::vector<bool> hovered_undo;
            std::vector<bool> chosen_undo;
            QObject::connect(menu, &QMenu::hovered, menu,
                             [&](QAction* a) { hovered_undo.push_back(a == entry_action(menu, true)); });
            QObject::connect(menu, &QMenu::triggered, menu,
                             [&](QAction* a) { chosen_undo.push_back(a == entry_action(menu, true)); });
            EXPECT_EQ(entry_action(menu, true)->isEnabled(), step.can_undo) << step.after.toStdString();
            EXPECT_EQ(entry_action(menu, false)->isEnabled(), step.can_redo) << step.after.toStdString();
            entry_action(menu, step.undo)->hover();
            entry_action(menu, step.undo)->trigger();
            EXPECT_EQ(entry.text(), step.after);
            EXPECT_EQ(hovered_undo, std::vector<bool>{step.undo});
            EXPECT_EQ(chosen_undo, std::vector<bool>{step.undo});
            close_menu(menu);
        }
        EXPECT_EQ(visible_menus(), 0);

        // Once disposed, the entry's menu is no longer the history's.
        history.dispose();
        EXPECT_EQ(open_context_menu(entry, history, reason), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* other = qobject_cast<QMenu*>(widget); other != nullptr && other->isVisible()) close_menu(other);
        }
    }
}

// A menu open when its widget goes goes with it, and one open when its
// history is disposed closes; an undo then changes nothing, for an entry and
// a text box alike.
TEST(EntryHistory, AnOpenMenuOutlivesNeitherItsWidgetNorItsHistory) {
    for (const bool widget_goes : {true, false}) {
        SCOPED_TRACE(widget_goes);
        auto* entry = new QLineEdit;
        entry->show();
        EntryHistory entry_history(entry);
        entry->setText(QStringLiteral("a"));
        auto* box = new QPlainTextEdit;
        box->resize(240, 120);
        box->show();
        TextHistory box_history(box);
        box->setPlainText(QStringLiteral("b"));
        for (const bool is_entry : {true, false}) {
            const QPointer<QMenu> menu = is_entry ? open_context_menu(*entry, entry_history, QContextMenuEvent::Mouse)
                                                  : open_context_menu(*box, box_history, QContextMenuEvent::Mouse);
            ASSERT_FALSE(menu.isNull()) << is_entry;
            EXPECT_EQ(visible_menus(), 1);
            if (widget_goes) {
                if (is_entry) {
                    delete entry;
                } else {
                    delete box;
                }
            } else if (is_entry) {
                entry_history.dispose();
            } else {
                box_history.dispose();
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(menu.isNull()) << is_entry;
            EXPECT_EQ(visible_menus(), 0);
        }
        EXPECT_EQ(entry_history.menu(), nullptr);
        EXPECT_EQ(box_history.menu(), nullptr);
        EXPECT_TRUE(entry_history.do_undo());
        EXPECT_TRUE(box_history.do_undo());
        if (!widget_goes) {
            EXPECT_EQ(entry->text(), QStringLiteral("a"));
            EXPECT_EQ(box->toPlainText(), QStringLiteral("b"));
            delete entry;
            delete box;
        }
        entry_history.dispose();
        box_history.dispose();
    }
}

// Ctrl+Shift+Z on an entry redoes as Ctrl+Y does, and goes no further.
TEST(EntryHistory, ControlShiftZRedoes) {
    QWidget window;
    QLineEdit& entry = *new QLineEdit(&window);
    int window_saw = 0;
    widgets::bind_callback(&window, widgets::Sequence::of_key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                           [&](QWidget*, QEvent*) {
                               ++window_saw;
                               return false;
                           });
    EntryHistory history(&entry);
    QTest::keyClicks(&entry, "ab");
    undo(entry);
    undo(entry);
    ASSERT_EQ(entry.text(), "");
    for (const char* after : {"a", "ab", "ab"}) {
        QTest::keyClick(&entry, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(entry.text(), after);
    }
    undo(entry);
    EXPECT_EQ(entry.text(), "a");
    EXPECT_EQ(window_saw, 0);
}

// A text box's typing merges into levels as a text box's own undo does: a
// run of typed letters, a run of Backspaces, a selection typed over; a line
// break closes its level, a cursor move starts a new one, and a text set by
// the program is one level.
TEST(TextHistory, TypingRunsAreLevelsAndTheProgramsTextIsOne) {
    QPlainTextEdit box;
    TextHistory history(&box);
    QTest::keyClicks(&box, "ab");
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, "c");
    EXPECT_EQ(history.undo_count(), 2u);
    QTest::keyClick(&box, Qt::Key_Home);
    QTest::keyClicks(&box, "x");
    QTest::keyClick(&box, Qt::Key_End);
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.toPlainText(), "ab\n");
    EXPECT_EQ(history.undo_count(), 4u);
    box.setPlainText("set");
    EXPECT_EQ(history.undo_count(), 5u);
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\n");
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\nxc");
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\nc");
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\n");
    undo(box);
    EXPECT_EQ(box.toPlainText(), "");
    undo(box);  // nothing left: no error
    EXPECT_EQ(box.toPlainText(), "");
    redo(box);
    EXPECT_EQ(box.toPlainText(), "ab\n");
    redo(box);
    EXPECT_EQ(box.toPlainText(), "ab\nc");
    EXPECT_EQ(box.textCursor().position(), 3);  // where the cursor was
    // A new change empties redo; typing after an undo is a level of its own.
    QTest::keyClicks(&box, "d");
    EXPECT_EQ(history.redo_count(), 0u);
    EXPECT_EQ(history.undo_count(), 3u);
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\nc");
    // Typing over a selection is one level.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    const std::size_t before = history.undo_count();
    QTest::keyClicks(&box, "z");
    EXPECT_EQ(box.toPlainText(), "z");
    EXPECT_EQ(history.undo_count(), before + 1);
    undo(box);
    EXPECT_EQ(box.toPlainText(), "ab\nc");
}

// An undo or a redo keeps the state the history last recorded: the cursor of
// the last move it heard, not one the box took without telling it.
TEST(TextHistory, AStepKeepsTheCursorOfTheLastRecordedMove) {
    QPlainTextEdit box;
    TextHistory history(&box);
    QTest::keyClicks(&box, "abc");
    QTest::keyClick(&box, Qt::Key_Left);
    QTest::keyClicks(&box, "x");  // after a move: a new level
    ASSERT_EQ(box.toPlainText(), "abxc");
    ASSERT_EQ(box.textCursor().position(), 3);
    const auto move_unheard = [&box](int to) {
        const QSignalBlocker quiet(&box);
        QTextCursor cursor = box.textCursor();
        cursor.setPosition(to);
        box.setTextCursor(cursor);
    };
    move_unheard(0);
    undo(box);
    EXPECT_EQ(box.toPlainText(), "abc");
    EXPECT_EQ(box.textCursor().position(), 2);
    move_unheard(1);
    redo(box);
    EXPECT_EQ(box.toPlainText(), "abxc");
    EXPECT_EQ(box.textCursor().position(), 3);
    undo(box);
    EXPECT_EQ(box.textCursor().position(), 2);
    // A move it heard is what the level keeps.
    QTest::keyClick(&box, Qt::Key_Home);
    redo(box);
    EXPECT_EQ(box.textCursor().position(), 3);
    undo(box);
    EXPECT_EQ(box.textCursor().position(), 0);
}

// Where a typing level ends, case by case: each case starts from a box
// holding `start` with the cursor at its end, runs its keys, and counts the
// levels; undoing them all gives `start` back.
TEST(TextHistory, LevelsEndWhereATextBoxsOwnUndoEnds) {
    struct Case {
        const char* name;
        const char* start;
        std::function<void(QPlainTextEdit&)> keys;
        const char* text;
        std::size_t levels;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return [k, modifiers](QPlainTextEdit& box) { QTest::keyClick(&box, k, modifiers); };
    };
    const auto type = [](const char* text) { return [text](QPlainTextEdit& box) { QTest::keyClicks(&box, text); }; };
    const auto paste = [](const char* text) {
        return [text](QPlainTextEdit& box) {
            QGuiApplication::clipboard()->setText(QString::fromUtf8(text));
            QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
        };
    };
    const auto all = [](std::vector<std::function<void(QPlainTextEdit&)>> steps) {
        return [steps](QPlainTextEdit& box) {
            for (const auto& one : steps) one(box);
        };
    };
    const Case cases[] = {
        {"typing run", "", type("abc"), "abc", 1},
        {"line break closes its level", "", all({type("ab"), key(Qt::Key_Return), type("c")}), "ab\nc", 2},
        {"Backspace run", "abc", all({key(Qt::Key_Backspace), key(Qt::Key_Backspace), key(Qt::Key_Backspace)}), "",
         1},
        {"Delete run", "abc", all({key(Qt::Key_Home), key(Qt::Key_Delete), key(Qt::Key_Delete)}), "c", 1},
        {"Delete then typing", "abc", all({key(Qt::Key_Home), key(Qt::Key_Delete), type("x")}), "xbc", 2},
        {"typing then Backspace", "", all({type("ab"), key(Qt::Key_Backspace)}), "a", 2},
        {"deleted selection then typing", "abc",
         all({key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_Left, Qt::ShiftModifier), key(Qt::Key_Delete),
              type("x")}),
         "ax", 2},
        {"paste between typing", "", all({type("ab"), paste("XYZ"), type("c")}), "abXYZc", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPlainTextEdit box(QString::fromUtf8(c.start));
        box.moveCursor(QTextCursor::End);
        TextHistory history(&box);
        c.keys(box);
        EXPECT_EQ(box.toPlainText(), QString::fromUtf8(c.text));
        EXPECT_EQ(history.undo_count(), c.levels);
        for (std::size_t i = 0; i < c.levels; ++i) undo(box);
        EXPECT_EQ(box.toPlainText(), QString::fromUtf8(c.start));
    }
}

// Setting a box to the text it holds records nothing and keeps the redo
// levels; a changed text is one level.
TEST(TextHistory, SettingTheHeldTextRecordsNothing) {
    for (const char* held : {"", "same", "two\nlines"}) {
        SCOPED_TRACE(held);
        QPlainTextEdit box;
        TextHistory history(&box);
        box.setPlainText(QString::fromUtf8(held));
        QTest::keyClicks(&box, "x");
        undo(box);
        const std::size_t levels = history.undo_count();
        EXPECT_EQ(history.redo_count(), 1u);
        box.setPlainText(QString::fromUtf8(held));
        EXPECT_EQ(history.undo_count(), levels);
        EXPECT_EQ(history.redo_count(), 1u);
        box.setPlainText("other");
        EXPECT_EQ(history.undo_count(), levels + 1);
        EXPECT_EQ(history.redo_count(), 0u);
        box.setPlainText("other");
        EXPECT_EQ(history.undo_count(), levels + 1);
        undo(box);
        EXPECT_EQ(box.toPlainText(), QString::fromUtf8(held));
    }
}

// At most 200 levels: after 250 edits only the last 200 can be undone.
// After dispose the keys reach other callbacks again.
TEST(TextHistory, KeepsTwoHundredLevelsAndDisposesOnce) {
    QPlainTextEdit box;
    TextHistory history(&box);
    for (int i = 0; i < 250; ++i) {
        QTextCursor cursor(box.document());
        cursor.insertText(QString::number(i % 10));  // at the start: no two merge
    }
    EXPECT_EQ(history.undo_count(), 200u);
    for (int i = 0; i < 201; ++i) undo(box);
    EXPECT_EQ(box.toPlainText(), QString("9876543210").repeated(5));
    EXPECT_FALSE(box.isUndoRedoEnabled());
    int other = 0;
    widgets::bind_callback(&box, widgets::Sequence::of_key(Qt::CTRL | Qt::Key_Z), [&](QWidget*, QEvent*) {
        ++other;
        return true;
    });
    history.dispose();
    history.dispose();
    undo(box);
    EXPECT_EQ(other, 1);
    EXPECT_EQ(box.toPlainText(), QString("9876543210").repeated(5));
}

// The box's context menu is the box's own with Undo and Redo running the
// history: greyed out with nothing to step, enabled when there is, by mouse
// and by the menu key alike; no second menu of the box opens.
TEST(TextHistory, TheContextMenuUndoesAndRedoes) {
    for (const auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
        QPlainTextEdit box;
        box.resize(240, 120);
        box.show();
        TextHistory history(&box);
        QMenu* menu = open_context_menu(box, history, reason);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(visible_menus(), 1);
        ASSERT_NE(menu_action(menu, "edit-undo"), nullptr);
        ASSERT_NE(menu_action(menu, "edit-redo"), nullptr);
        EXPECT_FALSE(menu_action(menu, "edit-undo")->text().isEmpty());
        EXPECT_FALSE(menu_action(menu, "edit-undo")->isEnabled());
        EXPECT_FALSE(menu_action(menu, "edit-redo")->isEnabled());
        close_menu(menu);
        EXPECT_EQ(history.menu(), nullptr);

        box.setPlainText(QStringLiteral("first"));
        QTest::keyClicks(&box, QStringLiteral("ab"));
        ASSERT_EQ(box.toPlainText(), QStringLiteral("abfirst"));
        menu = open_context_menu(box, history, reason);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu_action(menu, "edit-undo")->isEnabled());
        EXPECT_FALSE(menu_action(menu, "edit-redo")->isEnabled());
        menu_action(menu, "edit-undo")->trigger();
        EXPECT_EQ(box.toPlainText(), QStringLiteral("first"));
        close_menu(menu);

        menu = open_context_menu(box, history, reason);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu_action(menu, "edit-undo")->isEnabled());
        EXPECT_TRUE(menu_action(menu, "edit-redo")->isEnabled());
        menu_action(menu, "edit-undo")->trigger();
        EXPECT_EQ(box.toPlainText(), QString());
        close_menu(menu);

        menu = open_context_menu(box, history, reason);
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu_action(menu, "edit-undo")->isEnabled());
        EXPECT_TRUE(menu_action(menu, "edit-redo")->isEnabled());
        menu_action(menu, "edit-redo")->trigger();
        EXPECT_EQ(box.toPlainText(), QStringLiteral("first"));
        close_menu(menu);

        // Once disposed, the box's menu is no longer the history's.
        history.dispose();
        EXPECT_EQ(open_context_menu(box, history, reason), nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* other = qobject_cast<QMenu*>(widget); other != nullptr && other->isVisible()) close_menu(other);
        }
    }
}

// Ctrl+Shift+Z redoes as Ctrl+Y does.
TEST(TextHistory, ControlShiftZRedoes) {
    QPlainTextEdit box;
    TextHistory history(&box);
    QTest::keyClicks(&box, QStringLiteral("ab"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("c"));
    undo(box);
    undo(box);
    ASSERT_EQ(box.toPlainText(), QString());
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ab\n"));
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ab\nc"));
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);  // nothing more: no change
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ab\nc"));
    undo(box);
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ab\n"));
}

// The history takes Undo and Redo from the box's text control only: the
// menu still hears of them being hovered and chosen, as of its other entries.
TEST(TextHistory, TheContextMenuStillHearsOfItsUndoAndRedo) {
    QPlainTextEdit box;
    box.resize(240, 120);
    box.show();
    TextHistory history(&box);
    QTest::keyClicks(&box, QStringLiteral("ab"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("c"));
    undo(box);
    QMenu* menu = open_context_menu(box, history, QContextMenuEvent::Mouse);
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> hovered;
    std::vector<std::string> chosen;
    QObject::connect(menu, &QMenu::hovered, menu,
                     [&hovered](QAction* a) { hovered.push_back(a->objectName().toStdString()); });
    QObject::connect(menu, &QMenu::triggered, menu,
                     [&chosen](QAction* a) { chosen.push_back(a->objectName().toStdString()); });
    for (const char* role : {"edit-redo", "edit-undo", "select-all"}) {
        menu_action(menu, role)->hover();
        menu_action(menu, role)->trigger();
    }
    EXPECT_EQ(box.toPlainText(), QStringLiteral("ab\n"));  // redone, then undone once
    const std::vector<std::string> roles = {"edit-redo", "edit-undo", "select-all"};
    EXPECT_EQ(hovered, roles);
    EXPECT_EQ(chosen, roles);
    close_menu(menu);
}
