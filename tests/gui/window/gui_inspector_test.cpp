// The group tab's inspector pages, the map row and the detail forms at the
// window's smallest size and at a large one, on the demo and on a real
// mission: every label, check box and button has the room for its text,
// nothing runs past the right edge of its pane, and no two rows overlap.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_inspector_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
using gui::DetailForms;
using gui::Quorvane;
using quorvane::detail_forms::FormMode;
using quorvane_test::script_hooks;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// What shows of `widget` in `top`'s coordinates: its rectangle, cut to the
// canvases it is scrolled in.
QRect visible_box(const QWidget* widget, const QWidget* top) {
    QRect box(QPoint(0, 0), widget->size());
    for (const QWidget* inner = widget; inner != top && inner->parentWidget() != nullptr; inner = inner->parentWidget()) {
        const QWidget* pane = inner->parentWidget();
        box.translate(inner->pos());
        if (qobject_cast<const QScrollArea*>(pane->parentWidget()) != nullptr) box = box.intersected(pane->rect());
    }
    return box;
}

QString name_of(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* entry = qobject_cast<const QLineEdit*>(widget)) return entry->text();
    return QString::fromLatin1(widget->metaObject()->className());
}

// The shown texts and inputs under `page`: labels with text, buttons and
// check boxes, entries and combo boxes.
std::vector<QWidget*> shown_parts(QWidget* page) {
    std::vector<QWidget*> found;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(page)) continue;
        if (const auto* label = qobject_cast<QLabel*>(widget)) {
            if (!label->text().isEmpty()) found.push_back(widget);
        } else if (qobject_cast<QAbstractButton*>(widget) != nullptr && widget->parentWidget() != nullptr &&
                   qobject_cast<QScrollArea*>(widget->parentWidget()) == nullptr &&
                   QString::fromLatin1(widget->parentWidget()->metaObject()->className()) != QStringLiteral("QTabBar")) {
            found.push_back(widget);
        } else if (qobject_cast<QLineEdit*>(widget) != nullptr && qobject_cast<QComboBox*>(widget->parentWidget()) == nullptr) {
            found.push_back(widget);
        } else if (qobject_cast<QComboBox*>(widget) != nullptr) {
            found.push_back(widget);
        }
    }
    return found;
}

// What is cut under `page`, one line each: a text without the room for
// it, a part that runs out of a pane at the right (or out of a pane that
// does not scroll at the bottom), two parts that overlap.
std::vector<std::string> cut_parts(QWidget* page) {
    std::vector<std::string> faults;
    const std::vector<QWidget*> parts = shown_parts(page);
    // What shows of each part, in the page's coordinates.
    std::vector<QRect> seen;
    const auto say = [&](const QWidget* widget, const std::string& what) {
        faults.push_back(what + ": \"" + name_of(widget).toStdString() + "\"");
    };
    for (QWidget* widget : parts) {
        if (const auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->wordWrap()) {
                if (label->height() + 1 < label->heightForWidth(label->width())) say(widget, "lines without room");
            } else if (label->width() + 1 < label->sizeHint().width()) {
                say(widget, "text cut");
            }
        } else if (qobject_cast<QAbstractButton*>(widget) != nullptr) {
            if (widget->width() + 1 < widget->sizeHint().width()) say(widget, "button text cut");
        } else if (const auto* entry = qobject_cast<QLineEdit*>(widget)) {
            if (entry->fontMetrics().horizontalAdvance(entry->text()) > entry->contentsRect().width())
                say(widget, "entry too narrow for its text");
        } else if (widget->width() + 1 < widget->minimumSizeHint().width()) {
            say(widget, "input too narrow");
        }
        // Up to the page: within each pane at the sides; at the bottom too,
        // except in a scrolled canvas, which shows the part when scrolled.
        QRect box(QPoint(0, 0), widget->size());
        for (const QWidget* inner = widget; inner != page && inner->parentWidget() != nullptr;
             inner = inner->parentWidget()) {
            const QWidget* pane = inner->parentWidget();
            box.translate(inner->pos());
            if (box.left() < 0 || box.right() >= pane->width()) {
                say(widget, "runs out of its pane at the side");
                break;
            }
            if (qobject_cast<const QScrollArea*>(pane->parentWidget()) != nullptr) {
                box = box.intersected(pane->rect());
                if (box.isEmpty()) break;
            } else if (box.top() < 0 || box.bottom() >= pane->height()) {
                say(widget, "runs out of its pane at the bottom");
                break;
            }
        }
        seen.push_back(visible_box(widget, page));
    }
    for (std::size_t a = 0; a < parts.size(); ++a)
        for (std::size_t b = a + 1; b < parts.size(); ++b) {
            if (parts[a]->isAncestorOf(parts[b]) || parts[b]->isAncestorOf(parts[a])) continue;
            if (seen[a].intersects(seen[b]))
                faults.push_back("overlap: \"" + name_of(parts[a]).toStdString() + "\" and \"" +
                                 name_of(parts[b]).toStdString() + "\"");
        }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// The first group whose route form shows fields, selected; false when none.
bool select_group_with_route(Quorvane& window) {
    const DetailForms& forms = window.part<DetailForms>();
    for (int row = 0; row < window.group_tab().ui().group_tree->topLevelItemCount(); ++row) {
        select_rows(window, {row});
        if (!forms.form(FormMode::route).specs.empty() && !forms.form(FormMode::route).readonly.empty()) return true;
    }
    return false;
}

// Shows the window at `size`, each page in turn, checks it and saves its
// picture as <prefix>_<page>_<width>.
void check_pages(Quorvane& window, QSize size, const QString& prefix) {
    SCOPED_TRACE(prefix.toStdString() + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.root()->resize(size);
    window.root()->show();
    settle();
    ASSERT_EQ(window.root()->size(), size);
    const DetailForms& forms = window.part<DetailForms>();
    QWidget* groups = window.group_tab().ui().group_panes;
    const QString suffix = QStringLiteral("_%1").arg(size.width());
    for (const FormMode mode : {FormMode::route, FormMode::properties, FormMode::mission, FormMode::zones}) {
        QWidget* page = forms.form(mode).page;
        ASSERT_NE(page, nullptr);
        gui::GroupTab::reveal(page);
        settle();
        const bool inspector = mode == FormMode::route || mode == FormMode::properties;
        const QString name = QString::fromStdString(std::string(quorvane::detail_forms::to_text(mode)));
        EXPECT_EQ(joined(cut_parts(inspector ? groups : page)), "") << name.toStdString();
        if (mode != FormMode::zones || !forms.form(mode).zones.empty()) {
            EXPECT_FALSE(forms.form(mode).specs.empty()) << name.toStdString();
        }
        quorvane_test::save_screenshot(window.root(), prefix + QStringLiteral("_") + name + suffix);
    }
    // The map row over the map with the operations page beside it.
    window.group_tab().ui().inspector->setCurrentIndex(0);
    settle();
    EXPECT_EQ(joined(cut_parts(groups)), "") << "operations";
    quorvane_test::save_screenshot(window.root(), prefix + QStringLiteral("_operations") + suffix);
}

TEST(InspectorPages, NothingCutOnTheDemoAtTheSmallestAndALargeSize) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(select_group_with_route(window));
    for (const QSize size : {QSize(1040, 700), QSize(1440, 880)})
        check_pages(window, size, QStringLiteral("inspector_demo"));
}

// A route draft typed at a large size survives the form restacking at the
// smallest one and a change of group; the unapplied-inputs line counts it
// whole, and typing the committed value back drops it.
TEST(InspectorPages, RouteDraftKeptThroughRestackingAndItsLineShownWhole) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(select_group_with_route(window));
    const int row = window.group_tab().ui().group_tree->indexOfTopLevelItem(
        window.group_tab().ui().group_tree->selectedItems().front());
    window.root()->resize(1440, 880);
    window.root()->show();
    DetailForms& forms = window.part<DetailForms>();
    gui::GroupTab::reveal(forms.form(FormMode::route).page);
    settle();
    QLineEdit* alt = nullptr;
    for (const auto& [path, input] : forms.form(FormMode::route).inputs)
        if (path.back().is_text() && path.back().text() == U"alt") alt = qobject_cast<QLineEdit*>(input);
    ASSERT_NE(alt, nullptr);
    const QString committed = alt->text();
    alt->setText(QStringLiteral("1234"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);

    window.root()->resize(1040, 700);
    settle();
    EXPECT_TRUE(forms.form(FormMode::route).stacked);
    EXPECT_EQ(alt->text(), QStringLiteral("1234"));
    EXPECT_EQ(joined(cut_parts(window.group_tab().ui().group_panes)), "");
    QLabel* line = window.ui().drafts_label;
    ASSERT_TRUE(line->isVisibleTo(window.root()));
    EXPECT_EQ(quorvane_test::plain(line->text()),
              QStringLiteral("未適用の入力: 1 項目（各画面で適用すると保存に含まれます）"));
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_LE(line->mapTo(window.root(), QPoint(line->width(), 0)).x(), window.root()->width());
    quorvane_test::save_screenshot(window.root(), QStringLiteral("inspector_demo_route_draft_1040"));

    // Another group and back: the draft comes back in the narrow form.
    select_rows(window, {row == 0 ? 1 : 0});
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);
    select_rows(window, {row});
    alt = nullptr;
    for (const auto& [path, input] : forms.form(FormMode::route).inputs)
        if (path.back().is_text() && path.back().text() == U"alt") alt = qobject_cast<QLineEdit*>(input);
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(alt->text(), QStringLiteral("1234"));
    EXPECT_TRUE(forms.form(FormMode::route).stacked);
    alt->setText(committed);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    EXPECT_FALSE(line->isVisibleTo(window.root()));
}

TEST(InspectorPagesRealData, NothingCutOnARealMissionAtTheSmallestSize) {
    std::filesystem::path file;
    for (const auto& found : quorvane_test::real_mission_files())
        if (found.filename() == "uh60-cau-carrier-cold.miz") file = found;
    if (file.empty()) GTEST_SKIP() << "the shared test data lacks uh60-cau-carrier-cold.miz";
    Quorvane window;
    auto answers = script_hooks(window);
    window.set_editor(std::make_shared<editor::Editor>(editor::Editor::open(file)));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(select_group_with_route(window));
    for (const QSize size : {QSize(1040, 700), QSize(1440, 880)})
        check_pages(window, size, QStringLiteral("inspector_real"));
}

}  // namespace

}  // namespace gui_inspector_test
