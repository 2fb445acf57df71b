// The route table window's scrolling form: the wheel scrolls the table over
// the table and the form elsewhere; a field reached by the keyboard below the
// visible part is scrolled into view.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/dialogs/route_table_dialog.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "support/fixtures.hpp"
#include "support/route_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace route_table_dialog_scroll_test {

namespace {

using namespace quorvane;
using namespace quorvane::route_table;
using quorvane_test::make_editor;
using quorvane_test::settle;

void wheel_on(QWidget* widget, int delta) {
    const QPointF local(5, 5);
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

TEST(RouteTableDialogScroll, WheelAndKeyboardFocusScrollTheRightPart) {
    theme::apply();
    editor::Editor ed = make_editor(quorvane_test::routes::mission(quorvane_test::routes::points(30)));
    const editor::Selector group = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};
    RouteTableDialog dialog(nullptr, make_session(ed, group, "Edited"), "ja");
    dialog.show();
    dialog.resize(560, 420);
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    settle();
    QScrollBar* form = dialog.ui().canvas->verticalScrollBar();
    QScrollBar* rows = dialog.ui().table->verticalScrollBar();
    ASSERT_GT(form->maximum(), 0);
    ASSERT_GT(rows->maximum(), 0);

    // Over the table: the table scrolls, the form stays.
    const int shown = form->value();
    wheel_on(dialog.ui().table->viewport(), -120);
    EXPECT_GT(rows->value(), 0);
    EXPECT_EQ(form->value(), shown);
    // Elsewhere in the form: the form scrolls, one notch at a time.
    form->setValue(0);
    wheel_on(dialog.ui().instructions, -120);
    const int one = form->value();
    EXPECT_GT(one, 0);
    wheel_on(dialog.ui().instructions, -30);  // less than a notch still moves
    EXPECT_GT(form->value(), one);
    wheel_on(dialog.ui().instructions, 240);
    EXPECT_EQ(form->value(), 0);

    // A keyboard focus below the visible part scrolls it into view, 2 px
    // below its lower edge.
    QLineEdit* last = dialog.ui().new_entries[3];
    last->setFocus(Qt::TabFocusReason);
    settle();
    const int bottom = last->mapTo(dialog.ui().body, QPoint(0, 0)).y() + last->height();
    EXPECT_EQ(form->value(), std::min(form->maximum(), bottom - dialog.ui().canvas->viewport()->height() + 2));
    // And back up above it: 2 px above its upper edge.
    dialog.ui().language_box->setFocus(Qt::BacktabFocusReason);
    settle();
    EXPECT_EQ(form->value(), std::max(0, dialog.ui().language_box->mapTo(dialog.ui().body, QPoint(0, 0)).y() - 2));
}

// A window made smaller under a focused field keeps that field in view; a
// focus outside the form (the apply button) moves nothing.
TEST(RouteTableDialogScroll, AFocusedFieldStaysInViewWhenTheWindowShrinks) {
    theme::apply();
    editor::Editor ed = make_editor(quorvane_test::routes::mission(quorvane_test::routes::points(30)));
    const editor::Selector group = {U"coalition", U"blue", U"country", 1, U"plane", U"group", 1};
    RouteTableDialog dialog(nullptr, make_session(ed, group, "Edited"), "ja");
    dialog.show();
    dialog.resize(900, 1200);
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    settle();
    QScrollBar* form = dialog.ui().canvas->verticalScrollBar();
    QLineEdit* last = dialog.ui().new_entries[3];
    last->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_EQ(form->value(), 0);

    dialog.resize(560, 420);
    settle();
    const int bottom = last->mapTo(dialog.ui().body, QPoint(0, 0)).y() + last->height();
    ASSERT_GT(bottom, dialog.ui().canvas->viewport()->height());
    EXPECT_EQ(form->value(), std::min(form->maximum(), bottom - dialog.ui().canvas->viewport()->height() + 2));

    form->setValue(0);
    dialog.ui().apply_button->setFocus(Qt::TabFocusReason);
    settle();
    dialog.resize(560, 440);
    settle();
    EXPECT_EQ(form->value(), 0);
}

}  // namespace

}  // namespace route_table_dialog_scroll_test
