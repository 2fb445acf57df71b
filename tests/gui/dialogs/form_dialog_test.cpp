/*
 * Exercises the form dialog base class through a small dialog holding one of each common input.
 * Most tests build a SampleDialog on the heap, pass it to run_with(), and act on it from a timer
 * while the modal run blocks; the outcome then tells whether the dialog was applied and what
 * result it carried. Values needed afterwards are copied into locals inside the step, because a
 * closed dialog is deleted once events have been processed. A step has to end by closing the
 * dialog, otherwise the modal run keeps waiting.
 */
#include "quorvane/gui/dialogs/form_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace fd = quorvane::form_dialog;
namespace widgets = quorvane::widgets;
using widgets::Sequence;

namespace {

// A small dialog of every kind of input; its action finishes with the name
// typed, or with an empty result when the name is "empty".
class SampleDialog : public fd::FormDialog {
public:
    // The language goes only to the base class, so an unknown one is refused before the body
    // creates a widget.
    SampleDialog(QWidget* parent, std::string_view language = "ja")
        : FormDialog(parent, language, QString::fromUtf8("ゾーンの追加")) {
        auto* layout = new QVBoxLayout(this);
        auto* grid = new QGridLayout;
        layout->addLayout(grid);
        grid->addWidget(new QLabel(QString::fromUtf8("名前"), this), 0, 0);
        // The key "name" is what values() reports and _focus_field() looks up. The other inputs
        // are plain Qt widgets without a key, so they appear in neither.
        name = _entry(this, "name", "Zone 1");
        grid->addWidget(name, 0, 1);
        grid->addWidget(new QLabel(QString::fromUtf8("半径 (m)"), this), 1, 0);
        radius = new QSpinBox(this);
        radius->setRange(1, 100000);
        radius->setValue(500);
        grid->addWidget(radius, 1, 1);
        grid->addWidget(new QLabel(QString::fromUtf8("形"), this), 2, 0);
        shape = new QComboBox(this);
        shape->addItems({QString::fromUtf8("円"), QString::fromUtf8("四角形")});
        grid->addWidget(shape, 2, 1);
        editable = new QComboBox(this);
        editable->setEditable(true);
        editable->addItem("free text");
        grid->addWidget(editable, 3, 1);
        hidden = new QCheckBox(QString::fromUtf8("地図に表示しない"), this);
        grid->addWidget(hidden, 4, 1);
        notes = new QPlainTextEdit(this);
        notes->setFixedHeight(50);
        grid->addWidget(notes, 5, 1);
        message = new QLabel(this);
        layout->addWidget(message);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        cancel_button = new QPushButton(QString::fromUtf8("キャンセル"), this);
        apply_button = new QPushButton(QString::fromUtf8("追加"), this);
        quorvane::theme::set_look(apply_button, quorvane::theme::Look::Accent);
        buttons->addWidget(cancel_button);
        buttons->addWidget(apply_button);
        layout->addLayout(buttons);
        connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
        connect(apply_button, &QPushButton::clicked, this, [this] { apply(); });
        // One binding on the dialog serves Return for all its widgets. _return_action() decides by
        // the target widget: apply() runs from an entry, the spin box or the apply button, while
        // the cancel button cancels and the combo boxes and the text box keep the key.
        _bind_owned(this, Sequence::of_key(QKeyCombination(Qt::Key_Return)),
                    [this](QWidget* target, QEvent*) { return _return_action(target, [this] { apply(); }); });
    }

    // Counts each attempt, refused ones included, so a test can tell a key that did nothing from
    // one that was handled twice. An empty name leaves the dialog open with a message.
    void apply() {
        ++applies;
        const QString text = name->text();
        if (text.isEmpty()) {
            _show_text(message, QString::fromUtf8("名前を入力してください。"));
            return;
        }
        // An empty braces argument finishes with a std::any that holds nothing. The dialog still
        // counts as applied, which is how the tests separate "applied without a value" from
        // "cancelled".
        if (text == "empty")
            _finish({});
        else
            _finish(text.toStdString());
    }

    // Qt owns these widgets through their parent, so the pointers are valid only as long as the
    // dialog exists.
    QLineEdit* name;
    QSpinBox* radius;
    QComboBox* shape;
    QComboBox* editable;
    QCheckBox* hidden;
    QPlainTextEdit* notes;
    QLabel* message;
    QPushButton* cancel_button;
    QPushButton* apply_button;
    int applies = 0;
};

// Runs the dialog modally and does `step` (with the dialog shown) from a timer.
template <class Step>
fd::DialogOutcome run_with(SampleDialog* dialog, Step step) {
    // The timer has to be queued before the blocking call below and fires once that call runs the
    // event loop. The guarded pointer skips the step if the dialog has been deleted by then.
    QPointer<SampleDialog> alive(dialog);
    QTimer::singleShot(0, [alive, step] {
        if (!alive.isNull()) step(alive.data());
    });
    return fd::_run_modal(dialog);
}

// The key event goes straight to the given widget, so a test need not focus it first.
void press(QWidget* widget, Qt::Key key) { QTest::keyClick(widget, key); }

class FormDialogTest : public ::testing::Test {
protected:
    // The parent is shown because a hidden one changes the run: the dialog then stays invisible
    // and takes no modal grab.
    void SetUp() override {
        quorvane::theme::apply();
        parent.resize(400, 300);
        parent.show();
    }
    // Lets pending deletions of closed dialogs run while the parent still exists; the parent
    // member is destroyed only after this.
    void TearDown() override { quorvane_test::settle(); }
    QWidget parent;
};

}  // namespace

TEST_F(FormDialogTest, ARefusedLanguageLeavesNoWindow) {
    // Counts child widgets as well as windows, so a half-built dialog left behind would show up in
    // the second count.
    const auto before = QApplication::allWidgets().size();
    try {
        SampleDialog dialog(&parent, "de");
        FAIL() << "no refusal";
    } catch (const quorvane::ValueError& e) {
        EXPECT_STREQ(e.what(), "language must be one of ('ja', 'en')");
    }
    EXPECT_EQ(QApplication::allWidgets().size(), before);
}

TEST_F(FormDialogTest, EscapeCancelsFromEveryKindOfWidget) {
    const auto focus_of = [](SampleDialog* d) -> std::vector<QWidget*> {
        return {d->name, d->shape, d->cancel_button, d->apply_button, d->hidden, d->notes};
    };
    // The bound has to match the length of the list in focus_of. Each pass needs a new dialog,
    // since Escape closes the one it is pressed in.
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        auto* dialog = new SampleDialog(&parent);
        const auto outcome = run_with(dialog, [&](SampleDialog* d) { press(focus_of(d)[i], Qt::Key_Escape); });
        EXPECT_FALSE(outcome.applied);
        EXPECT_FALSE(outcome.result.has_value());
    }
}

TEST_F(FormDialogTest, ReturnFollowsTheFocusedWidget) {
    struct Case {
        const char* what;
        std::function<QWidget*(SampleDialog*)> widget;
        // Closing and applying are separate expectations: the cancel button closes the dialog
        // without applying it.
        bool closes;
        bool applied;
    };
    const Case cases[] = {
        {"entry applies", [](SampleDialog* d) { return d->name; }, true, true},
        {"spin box applies", [](SampleDialog* d) -> QWidget* { return d->radius; }, true, true},
        {"apply button applies", [](SampleDialog* d) { return d->apply_button; }, true, true},
        {"cancel button cancels", [](SampleDialog* d) { return d->cancel_button; }, true, false},
        {"combo box keeps it", [](SampleDialog* d) { return d->shape; }, false, false},
        {"editable combo box keeps it", [](SampleDialog* d) { return d->editable->lineEdit(); }, false, false},
        {"text box keeps it", [](SampleDialog* d) { return d->notes; }, false, false},
        {"check box does nothing", [](SampleDialog* d) { return d->hidden; }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* dialog = new SampleDialog(&parent);
        bool still_open = false;
        // Starts at a value no case expects, so a step that never ran fails the check for 0 or 1.
        int applies = -1;
        const auto outcome = run_with(dialog, [&](SampleDialog* d) {
            press(c.widget(d), Qt::Key_Return);
            // The dialog can still be read here after Return closed it, because its deletion waits
            // for the event loop.
            still_open = !d->closed();
            applies = d->applies;
            // Without this, the cases that keep the dialog open would leave the modal run waiting.
            if (still_open) d->cancel();
        });
        EXPECT_EQ(still_open, !c.closes);
        EXPECT_EQ(outcome.applied, c.applied);
        // Exactly one call is expected, which catches Return being handled both by a button and by
        // the dialog's binding.
        EXPECT_EQ(applies, c.applied ? 1 : 0);
        if (c.applied) {
            EXPECT_EQ(std::any_cast<std::string>(outcome.result), "Zone 1");
        }
    }
}

TEST_F(FormDialogTest, ARefusalKeepsTheDialogAndTheInput) {
    auto* dialog = new SampleDialog(&parent);
    QString shown;
    const auto outcome = run_with(dialog, [&](SampleDialog* d) {
        d->name->clear();
        press(d->name, Qt::Key_Return);
        shown = d->message->text();
        EXPECT_FALSE(d->closed());
        EXPECT_EQ(d->message->palette().color(QPalette::WindowText), QColor("#a00000"));
        // The entry is still empty after the refusal, so typing one letter gives the whole result,
        // "Z".
        QTest::keyClicks(d->name, "Z");
        press(d->name, Qt::Key_Return);
    });
    EXPECT_EQ(shown, QString::fromUtf8("名前を入力してください。"));
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(std::any_cast<std::string>(outcome.result), "Z");
}

// The first close decides the outcome: the later cancel() and destroy() must not turn an applied
// dialog into a cancelled one.
TEST_F(FormDialogTest, AnEmptyResultIsStillApplied) {
    auto* dialog = new SampleDialog(&parent);
    const auto outcome = run_with(dialog, [](SampleDialog* d) {
        d->name->setText("empty");
        d->apply();
        d->cancel();   // nothing once closed
        d->destroy();  // nothing the second time
    });
    EXPECT_TRUE(outcome.applied);
    EXPECT_FALSE(outcome.result.has_value());
}

TEST_F(FormDialogTest, TheWindowCloseButtonCancels) {
    auto* dialog = new SampleDialog(&parent);
    // close() sends the same close event as the window's own button.
    const auto outcome = run_with(dialog, [](SampleDialog* d) { d->close(); });
    EXPECT_FALSE(outcome.applied);
}

TEST_F(FormDialogTest, ReleasesEverythingWhenTheParentGoesFirst) {
    auto* owner = new QWidget;
    owner->show();
    auto* dialog = new SampleDialog(owner);
    // A binding the dialog owns on a widget that outlives it, beside one of
    // someone else on the same widget and key.
    QWidget watcher;
    const auto f5 = Sequence::of_key(QKeyCombination(Qt::Key_F5));
    widgets::bind_callback(&watcher, f5, [](QWidget*, QEvent*) { return false; });
    dialog->_bind_owned(&watcher, f5, [](QWidget*, QEvent*) { return false; });
    ASSERT_EQ(widgets::binding_count(&watcher, f5), 2u);
    bool fired = false;
    const auto outcome = run_with(dialog, [&](SampleDialog* d) {
        // A timer the dialog started is still due when the parent goes.
        d->after(0, [&] { fired = true; });
        // Deletes the dialog, as a child of the owner, while the modal run is still on the stack.
        // The run has to return as not applied, and d must not be used after this.
        delete owner;
    });
    EXPECT_FALSE(outcome.applied);
    EXPECT_EQ(widgets::binding_count(&watcher, f5), 1u);
    // Gives a timer that survived the chance to fire before the check.
    quorvane_test::settle();
    EXPECT_FALSE(fired);  // its timer went with it
}

TEST_F(FormDialogTest, DestroyReleasesOwnedBindingsAndHistories) {
    auto* dialog = new SampleDialog(&parent);
    QLineEdit* entry = dialog->name;
    const auto ctrl_z = Sequence::of_key(Qt::CTRL | Qt::Key_Z);
    int other = 0;
    // Shares the entry and the key with the undo binding of the dialog, so the test can see that
    // only the dialog's own is removed.
    widgets::bind_callback(entry, ctrl_z, [&](QWidget*, QEvent*) { ++other; return false; });
    widgets::bind_callback(&parent, Sequence::of_key(QKeyCombination(Qt::Key_Escape)),
                           [&](QWidget*, QEvent*) { return false; });
    dialog->show();
    QTest::keyClicks(entry, "x");
    // The typed letter lands at the end of "Zone 1", and the entry is the only field listed.
    EXPECT_EQ(dialog->values(), (std::vector<std::pair<QString, QString>>{{"name", "Zone 1x"}}));
    dialog->destroy();
    EXPECT_TRUE(dialog->closed());
    EXPECT_TRUE(dialog->vars.empty());
    // The dialog's own bindings are gone; the other one on the entry stays.
    EXPECT_EQ(widgets::binding_count(entry, ctrl_z), 1u);
    EXPECT_EQ(widgets::binding_count(dialog, Sequence::of_key(QKeyCombination(Qt::Key_Escape))), 0u);
    EXPECT_EQ(widgets::binding_count(dialog, Sequence::of_key(QKeyCombination(Qt::Key_Return))), 0u);
    // The entry still exists, since destroy() only schedules the deletion. The key must now reach
    // the remaining handler once and no undo of the dialog.
    QTest::keyClick(entry, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(other, 1);
    QPointer<SampleDialog> gone(dialog);
    quorvane_test::settle();
    EXPECT_TRUE(gone.isNull());
}

TEST_F(FormDialogTest, AHiddenParentGivesNoGrabAndStillWaits) {
    QWidget hidden_parent;
    auto* dialog = new SampleDialog(&hidden_parent);
    // Both flags start opposite to what is expected, so a step that never ran cannot pass.
    bool modal = true;
    bool visible = true;
    const auto outcome = run_with(dialog, [&](SampleDialog* d) {
        modal = QApplication::activeModalWidget() != nullptr;
        visible = d->isVisible();
        d->name->setText("waited");
        d->apply();
    });
    EXPECT_FALSE(modal);
    EXPECT_FALSE(visible);
    EXPECT_TRUE(outcome.applied);
    EXPECT_EQ(std::any_cast<std::string>(outcome.result), "waited");
}

// Qt makes push buttons in a QDialog automatic defaults, which would let them answer Return beside
// the dialog's own binding. The flags are read while the dialog is shown, because QDialog chooses
// its default button on showing.
TEST_F(FormDialogTest, ButtonsAreNeverAutomaticDefaults) {
    auto* dialog = new SampleDialog(&parent);
    bool auto_default = true;
    run_with(dialog, [&](SampleDialog* d) {
        auto_default = d->apply_button->autoDefault() || d->cancel_button->autoDefault() ||
                       d->apply_button->isDefault();
        d->cancel();
    });
    EXPECT_FALSE(auto_default);
}

TEST_F(FormDialogTest, FocusFieldFocusesAKnownField) {
    auto* dialog = new SampleDialog(&parent);
    bool kept = false;
    bool moved = false;
    run_with(dialog, [&](SampleDialog* d) {
        d->hidden->setFocus();
        d->_focus_field("nothing");  // no such field: nothing changes
        // focusWidget() names the child that last took the focus within the dialog, so the check
        // does not depend on the window being active.
        kept = d->focusWidget() == d->hidden;
        d->_focus_field("name");
        moved = d->focusWidget() == d->name;
        d->cancel();
    });
    EXPECT_TRUE(kept);
    EXPECT_TRUE(moved);
}

TEST_F(FormDialogTest, Screenshot) {
    auto* dialog = new SampleDialog(&parent);
    QString path;
    run_with(dialog, [&](SampleDialog* d) {
        d->resize(380, d->sizeHint().height());
        d->name->setFocus();
        d->_show_text(d->message, QString::fromUtf8("ゾーン名が重複しています（原文: Zone name already exists）"));
        // Lets the new size and message be laid out and painted before the picture is taken.
        quorvane_test::settle();
        path = quorvane_test::save_screenshot(d, "form_dialog");
        d->cancel();
    });
    EXPECT_FALSE(path.isEmpty());
}

TEST_F(FormDialogTest, AcceptAndDoneCloseThroughTheDialogsOwnPath) {
    struct Case {
        const char* name;
        std::function<void(SampleDialog*)> close;
        bool applied;
    };
    // Closing through accept() or done(3) does not count as applied; only a result stored by
    // set_applied() beforehand does. The calls through QDialog dispatch virtually, as Qt's own
    // callers make them.
    const Case cases[] = {
        {"accept", [](SampleDialog* d) { d->accept(); }, false},
        {"done", [](SampleDialog* d) { static_cast<QDialog*>(d)->done(3); }, false},
        {"reject", [](SampleDialog* d) { static_cast<QDialog*>(d)->reject(); }, false},
        {"applied, then accept", [](SampleDialog* d) { d->set_applied(std::string("kept")); d->accept(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<SampleDialog> dialog = new SampleDialog(&parent);
        bool stuck = false;
        // A dialog that only hides would keep the modal run waiting: end it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Deleting the dialog ends the modal run, so the test fails on the flag instead of
        // hanging.
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            stuck = true;
            delete dialog.data();
        });
        watchdog.start(3000);
        const auto outcome = run_with(dialog.data(), c.close);
        // Stopped before events are processed again, so a late timeout cannot set the flag after a
        // normal close.
        watchdog.stop();
        quorvane_test::settle();
        EXPECT_FALSE(stuck);
        EXPECT_TRUE(dialog.isNull());
        EXPECT_EQ(outcome.applied, c.applied);
        if (c.applied) {
            EXPECT_EQ(std::any_cast<std::string>(outcome.result), "kept");
        }
    }
}
