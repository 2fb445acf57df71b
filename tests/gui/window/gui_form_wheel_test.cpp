// The wheel over a value box of the window's scrolled forms: a combo box
// the pointer passes over while the user scrolls keeps its value, and
// nothing counts as typed; once the user has given it the keyboard it takes
// the wheel as a combo box does.
#include <QApplication>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/gui/dialogs/weather_panel.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/weather_host.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_form_wheel_test {

namespace {

namespace gui = quorvane::gui;
namespace weather = quorvane::weather;
using gui::Quorvane;
using quorvane::detail_forms::FormMode;
using quorvane_test::focus_description;
using quorvane_test::press;
using quorvane_test::settle;
using quorvane_test::u8q;

// A combo box of one of the window's scrolled forms.
struct WheelCase {
    const char* name;
    // Shows the form and answers the box.
    std::function<QComboBox*(Quorvane&)> box;
    // Whether the form is taller than its view at this window size (the
    // others fit, and a wheel over them scrolls nothing anyway).
    bool scrolls;
    // What the form says of its unapplied inputs (empty for a form without
    // drafts of its own).
    std::function<QString(Quorvane&)> pending = [](Quorvane&) { return QString(); };
};

// The scroll area that holds the widget.
QScrollArea* area_of(QWidget* widget) {
    for (QWidget* holder = widget == nullptr ? nullptr : widget->parentWidget(); holder != nullptr;
         holder = holder->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(holder)) return area;
    return nullptr;
}

QComboBox* weather_dust(Quorvane& window) {
    QTabWidget* notebook = window.ui().notebook;
    for (int at = 0; at < notebook->count(); ++at)
        if (notebook->tabText(at) == u8q("日時・静的気象")) notebook->setCurrentIndex(at);
    settle();
    return window.part<gui::WeatherHost>().weather_panel()->combo(weather::P_DUST_ON);
}

QComboBox* unit_skill(Quorvane& window) {
    quorvane_test::click_group_row(window, QStringLiteral("Red ground"));
    const auto& form = window.part<gui::DetailForms>().form(FormMode::properties);
    gui::GroupTab::reveal(form.page);
    settle();
    for (const auto& [path, input] : form.inputs)
        if (auto* box = qobject_cast<QComboBox*>(input)) return box;
    return nullptr;
}

QComboBox* radio_modulation(Quorvane& window) {
    QComboBox* box = window.group_tab().ui().modulation_box;
    gui::GroupTab::reveal(box);
    settle();
    return box;
}

}  // namespace

// The demo mission in a window of a small screen's size.
// The wheel turned both ways over the box, its keyboard elsewhere: the box
// keeps its value, the form's count of unapplied inputs stays, the form does
// not scroll and the box does not take the keyboard. Then the box, clicked
// and its list closed with Escape, has the keyboard: the wheel changes its
// value.
TEST(FormWheel, AComboBoxWithoutTheKeyboardKeepsItsValue) {
    const WheelCase cases[] = {
        {"weather panel, dust storm", weather_dust, true,
         [](Quorvane& w) { return w.part<gui::WeatherHost>().weather_panel()->ui().status_label->text(); }},
        {"properties form, unit skill", unit_skill, false,
         [](Quorvane& w) { return QString::number(w.consent()._unapplied_draft_count()); }},
        {"operations page, radio modulation", radio_modulation, true},
    };
    Quorvane window;
    const auto answers = quorvane_test::script_hooks(window);
    window.root()->resize(1200, 700);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    quorvane_test::open_demo(window);
    settle();
    for (const WheelCase& c : cases) {
        SCOPED_TRACE(c.name);
        QComboBox* box = c.box(window);
        ASSERT_NE(box, nullptr);
        // The form's area, which its scroller serves.
        QScrollArea* area = area_of(box);
        ASSERT_NE(area, nullptr);
        ASSERT_NE(area->findChild<quorvane::widgets::FormScroller*>(), nullptr);
        quorvane_test::bring_into_view(box);
        ASSERT_TRUE(box->isVisible());
        ASSERT_EQ(area->verticalScrollBar()->maximum() > 0, c.scrolls);
        ASSERT_GE(box->count(), 2);
        // The keyboard on the form's window, not in the box.
        area->setFocus(Qt::OtherFocusReason);
        settle();
        ASSERT_FALSE(box->hasFocus());
        // A real wheel gives the keyboard to a widget that takes it from the
        // wheel before the widget sees the turn.
        EXPECT_NE(box->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);

        const QString value = box->currentText();
        const QString pending = c.pending(window);
        const int scrolled = area->verticalScrollBar()->value();
        for (const int delta : {-120, 120, 120, -120}) quorvane_test::wheel(box, delta);
        EXPECT_EQ(box->currentText(), value);
        EXPECT_EQ(c.pending(window), pending);
        EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
        EXPECT_FALSE(box->hasFocus()) << focus_description();
        quorvane_test::save_screenshot(window.root(), QStringLiteral("form_wheel_") +
                                                          QString::fromLatin1(c.name).section(',', 0, 0).replace(' ', '_'));

        // Clicked, its list closed: the box has the keyboard and takes the
        // wheel.
        quorvane_test::click(box);
        press(Qt::Key_Escape);
        ASSERT_TRUE(box->hasFocus()) << focus_description();
        const int index = box->currentIndex();
        quorvane_test::wheel(box, index + 1 < box->count() ? -120 : 120);
        EXPECT_NE(box->currentIndex(), index);
        EXPECT_EQ(area->verticalScrollBar()->value(), scrolled);
    }
    EXPECT_EQ(answers->count("error"), 0U);
}

}  // namespace gui_form_wheel_test
