// Every page of the window has room for what its controls show: at the
// window's sizes no input or button is shorter than a line of its text,
// narrower than its label, or cut by the edge of what holds it; a page that
// lacks the height scrolls instead.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/trigger_tab.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_page_room_test {

namespace {

namespace fs = std::filesystem;
namespace editor = quorvane::editor;
using quorvane::gui::Quorvane;
using quorvane_test::click_tab;
using quorvane_test::settle;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

// A small real mission with groups, zones, triggers and several
// dictionaries, so that every page has something to show.
constexpr const char* MISSION = "uh60-cau-night-flight.miz";

std::string text_of(const QString& text) { return text.toStdString(); }

// What the control shows: its text, or its current choice.
QString shown_text(const QWidget* widget) {
    if (const auto* entry = qobject_cast<const QLineEdit*>(widget))
        return entry->text().isEmpty() ? entry->placeholderText() : entry->text();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    if (const auto* box = qobject_cast<const QComboBox*>(widget)) return box->currentText();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        QString text = button->text();
        // A mnemonic's marker is not drawn.
        return text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
    }
    return {};
}

// The inputs and buttons the test measures; the line input inside a spin
// box or an editable combo box and a tab row's scroll arrows are parts of
// those and are measured with them.
bool measured(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    if (qobject_cast<const QAbstractSpinBox*>(parent) || qobject_cast<const QComboBox*>(parent) ||
        qobject_cast<const QTabBar*>(parent))
        return false;
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractButton*>(widget);
}

// The room the style gives the text of a button, a check box, a radio
// button, a combo box or a spin box at the control's present size (where it
// draws the text), or none for a line input.
std::optional<QRect> text_room(QWidget* widget) {
    QStyle* style = widget->style();
    if (auto* box = qobject_cast<QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.currentText = box->currentText();
        return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    }
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
        QStyleOptionSpinBox option;
        option.initFrom(spin);
        option.buttonSymbols = spin->buttonSymbols();
        option.frame = spin->hasFrame();
        option.subControls = QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
        if (spin->buttonSymbols() != QAbstractSpinBox::NoButtons)
            option.subControls |= QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown;
        return style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, spin);
    }
    QStyle::SubElement element;
    if (qobject_cast<QPushButton*>(widget)) element = QStyle::SE_PushButtonContents;
    else if (qobject_cast<QCheckBox*>(widget)) element = QStyle::SE_CheckBoxContents;
    else if (qobject_cast<QRadioButton*>(widget)) element = QStyle::SE_RadioButtonContents;
    else return std::nullopt;
    auto* button = static_cast<QAbstractButton*>(widget);
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    return style->subElementRect(element, &option, button);
}

// Why the control cannot show its text whole, or empty when it can.
//
// The height: each of these controls' own height hint is one line of its
// font inside the style's frame and margins, the least height at which the
// style draws the text uncut; it is also the height their fixed vertical
// policy asks of a layout, so a control lower than that was squashed.
// The width: the room the style leaves the text of a button, a check box, a
// combo box or a spin box must hold the text's advance. A line input's text
// may be longer than the input: it scrolls in it, as the user expects of a
// line input, so a line input is measured in height alone.
// The edge: a control that reaches past the widget holding it is cut there;
// a scrolling form's body is cut only in a direction the form does not
// scroll.
std::string fault(QWidget* widget) {
    const QSize size = widget->size();
    const int line = widget->sizeHint().height();
    if (size.height() < line)
        return "height " + std::to_string(size.height()) + " < its text's " + std::to_string(line);
    const QString text = shown_text(widget);
    if (const std::optional<QRect> room = text_room(widget); room && !text.isEmpty()) {
        const int advance = widget->fontMetrics().horizontalAdvance(text);
        if (room->width() < advance)
            return "text room " + std::to_string(room->width()) + " < its advance " + std::to_string(advance);
    }
    for (const QWidget* holder = widget->parentWidget(); holder != nullptr && !holder->isWindow();
         holder = holder->parentWidget()) {
        const QRect place(widget->mapTo(holder, QPoint(0, 0)), size);
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(holder->parentWidget());
            area != nullptr && area->viewport() == holder) {
            // A form scrolls, but only in the directions it has a bar for.
            const bool across = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            const bool down = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            const bool fits_across = place.left() >= 0 && place.right() <= holder->rect().right();
            const bool fits_down = place.top() >= 0 && place.bottom() <= holder->rect().bottom();
            if ((!across && !fits_across) || (!down && !fits_down))
                return "cut by the edge of a form that does not scroll there";
            break;
        }
        if (!holder->rect().contains(place))
            return "cut by the edge of its " + std::string(holder->metaObject()->className());
    }
    return {};
}

// Every shown input and button of the page that cannot show its text.
std::vector<std::string> cut_controls(QWidget* page) {
    std::vector<std::string> faults;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !measured(widget)) continue;
        const std::string why = fault(widget);
        if (why.empty()) continue;
        faults.push_back(std::string(widget->metaObject()->className()) + " \"" + text_of(shown_text(widget)) +
                         "\": " + why);
    }
    return faults;
}

// A page: a tab of the window's notebook and, on the group tab, a tab of
// its inspector.
struct Page {
    const char* tab;
    const char* inspector;
};

const Page PAGES[] = {
    {"グループ編集", "操作"},
    {"グループ編集", "航路"},
    {"グループ編集", "基本設定"},
    {"グループ編集", "移動・回転"},
    {"日時・静的気象", nullptr},
    {"ゾーン", nullptr},
    {"ブリーフィング", nullptr},
    {"トリガー", nullptr},
    {"参照検査", nullptr},
    {"ミッション構造", nullptr},
    {"対応範囲・ガイド", nullptr},
};

// The window's sizes: the least it allows, the size it opens at on a small
// screen (1280 x 720 or 1280 x 800) and the largest it opens at.
const QSize SIZES[] = {{1040, 700}, {1200, 700}, {1440, 880}};

// The window at that size as the user has it: shown, resized, a mission
// open and its first group chosen in the list.
void open_at(Quorvane& window, QSize size) {
    window.root()->resize(size);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    const fs::path path = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / MISSION;
    if (fs::exists(path)) {
        window.set_editor(std::make_shared<editor::Editor>(editor::Editor::open(path)));
        ASSERT_TRUE(wait_idle(window));
    } else {
        quorvane_test::open_demo(window);
    }
    settle();
    ASSERT_EQ(window.root()->size(), size);
    ASSERT_GT(window.group_tab().ui().group_tree->topLevelItemCount(), 0);
    quorvane_test::select_rows(window, {0});
}

// Goes to the page as the user does and answers what it shows.
QWidget* go_to(Quorvane& window, const Page& page) {
    QTabWidget* notebook = window.ui().notebook;
    click_tab(notebook, QString::fromUtf8(page.tab));
    if (page.inspector != nullptr) {
        QTabWidget* inspector = window.group_tab().ui().inspector;
        click_tab(inspector, QString::fromUtf8(page.inspector));
    }
    if (QString::fromUtf8(page.tab) == QStringLiteral("トリガー")) {
        // The tab reads its view when shown; its first trigger is chosen.
        auto& tab = window.part<quorvane::gui::TriggerTab>();
        EXPECT_TRUE(wait_until([&] { return !window.busy() && tab.ui().view->model().has_value(); }, 60000));
        if (tab.ui().view->model().has_value() && !tab.ui().view->model()->triggers().empty())
            tab.ui().view->select_trigger(tab.ui().view->model()->triggers().front().index);
    }
    settle();
    return notebook->currentWidget();
}

}  // namespace

// At each of the window's sizes, on every page of the window's notebook and
// of the group tab's inspector, every shown input and button shows its
// text whole. The move and rotate page is shot at each size.
TEST(PageRoom, EveryInputAndButtonShowsItsTextAtTheWindowsSizes) {
    for (const QSize size : SIZES) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        Quorvane window;
        const auto answers = quorvane_test::script_hooks(window);
        ASSERT_NO_FATAL_FAILURE(open_at(window, size));
        for (const Page& page : PAGES) {
            const std::string inspector = page.inspector != nullptr ? std::string(" / ") + page.inspector : "";
            SCOPED_TRACE(std::string(page.tab) + inspector);
            QWidget* shown = go_to(window, page);
            ASSERT_NE(shown, nullptr);
            for (const std::string& cut : cut_controls(shown)) ADD_FAILURE() << cut;
            if (page.inspector != nullptr && QString::fromUtf8(page.inspector) == QStringLiteral("移動・回転"))
                quorvane_test::save_screenshot(
                    window.root(), QStringLiteral("page-room-move-rotate-%1x%2").arg(size.width()).arg(size.height()));
        }
    }
}

}  // namespace gui_page_room_test
