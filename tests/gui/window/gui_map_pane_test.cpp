// The group tab's map pane at the window's smallest size and at a large one,
// on the demo and on a real mission with a selection: the three panes keep
// their widths, the map's canvas keeps a usable size, and every line of the
// legend, the hint and the map's notes lies whole inside its widget, with the
// whole text reachable where a text is folded or cut short.
#include <QAbstractButton>
#include <QLabel>
#include <QSplitter>
#include <QTextDocumentFragment>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/map/map_draw.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_map_pane_test {

namespace {

namespace fs = std::filesystem;
namespace gui = quorvane::gui;
namespace map_view = quorvane::map_view;
using gui::Quorvane;
using quorvane_test::settle;

// The canvas keeps at least the height the group tab asks of it, and the
// map pane's kept width less its margins.
constexpr int CANVAS_MIN_HEIGHT = 260;
constexpr int CANVAS_MIN_WIDTH = 280;

QString qtext(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QString plain_hover(const QString& tip) { return QTextDocumentFragment::fromHtml(tip).toPlainText(); }

QRect box_in(const QWidget* widget, const QWidget* top) { return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size()); }

// What is wrong with the map pane now, one line each.
std::vector<std::string> pane_faults(Quorvane& window) {
    std::vector<std::string> faults;
    const auto fault = [&faults](const std::string& what) { faults.push_back(what); };
    QSplitter* panes = window.group_tab().ui().group_panes;
    const QList<int> sizes = panes->sizes();
    if (sizes.size() != 3) return {"not three panes"};
    // The widths add up: the list gives the map its room, not below its own
    // floor, and the operations keep theirs.
    if (sizes[0] < gui::LIST_MIN_WIDTH) fault("list narrower than 250: " + std::to_string(sizes[0]));
    if (sizes[1] < gui::MAP_MIN_WIDTH) fault("map narrower than 320: " + std::to_string(sizes[1]));
    if (sizes[2] < panes->widget(2)->minimumSizeHint().width())
        fault("operations narrower than their minimum: " + std::to_string(sizes[2]));
    if (window.group_tab().ui().group_tree->columnWidth(3) < 116) fault("group names cut");

    map_view::MapView* map = window.part<gui::MapHost>().ui().map_view;
    QWidget* canvas = map->canvas();
    if (canvas->height() < CANVAS_MIN_HEIGHT) fault("canvas height " + std::to_string(canvas->height()));
    if (canvas->width() < CANVAS_MIN_WIDTH) fault("canvas width " + std::to_string(canvas->width()));
    const QRect whole = map->rect();
    QRect above = box_in(canvas, map);
    // The legend and the hint, under the canvas and each other: every line
    // whole, the whole text shown or as the hover text of a folded line.
    struct Under {
        QLabel* label;
        bool folded;
        std::string_view text;
        const char* name;
    };
    const std::string_view legend = map->basemap() ? map_view::TILE_LEGEND_TEXT : map_view::LEGEND_TEXT;
    for (const Under& under : {Under{map->legend_label(), map->legend_folded(), legend, "legend"},
                               Under{map->hint_label(), map->hint_folded(), map_view::HINT_TEXT, "hint"}}) {
        const std::string name = under.name;
        if (under.label == nullptr || !under.label->isVisible()) {
            fault(name + " not shown");
            continue;
        }
        const QRect box = box_in(under.label, map);
        if (!whole.contains(box)) fault(name + " runs out of the map");
        if (box.top() <= above.bottom())
            fault(name + " overlaps what is above it: " + std::to_string(box.top()) + " <= " + std::to_string(above.bottom()) + " of " + std::to_string(whole.height()));
        above = box;
        if (under.label->height() < under.label->heightForWidth(under.label->width()))
            fault(name + " lines without room");
        if (under.label->text() != quorvane::widgets::wrap_text(under.text)) fault(name + " text differs");
        if (under.folded) {
            if (under.label->height() < under.label->fontMetrics().height()) fault(name + " folded line cut");
            if (plain_hover(under.label->toolTip()) != qtext(under.text)) fault(name + " hover text differs");
        } else if (!under.label->toolTip().isEmpty()) {
            fault(name + " has a hover text though it shows whole");
        }
    }
    // The notes: whole lines inside the canvas, in its upper half; the whole
    // notes reachable when lines were left out.
    const QRectF area(0, 0, canvas->width(), canvas->height());
    for (const map_view::Prim& line : map->shown_notes()) {
        const QRectF box = quorvane::map_draw::text_bounds(line);
        if (!area.contains(box)) fault("note line outside the canvas: " + line.text);
        if (box.bottom() > canvas->height() * map_view::NOTES_SHARE) fault("note line below the upper half: " + line.text);
    }
    std::string shown;
    for (const map_view::Prim& line : map->shown_notes()) shown += line.text;
    std::string all;
    for (const std::string& note : map->last_plan().notes) all += note;
    if (map->notes_cut()) {
        for (const std::string& note : map->last_plan().notes)
            if (!map->notes_text().contains(qtext(note))) fault("note missing from the hover text: " + note);
    } else if (shown != all) {
        fault("notes shown differ from the plan's");
    }
    // The row over the map: its button and check box whole, inside the pane.
    QWidget* centre = panes->widget(1);
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(window.group_tab().ui().map_fit_button),
          static_cast<QAbstractButton*>(window.group_tab().ui().online_check)}) {
        if (button->width() + 1 < button->sizeHint().width()) fault("cut: " + button->text().toStdString());
        if (!centre->rect().contains(box_in(button, centre))) fault("outside the pane: " + button->text().toStdString());
        if (box_in(button, centre).intersects(box_in(map, centre))) fault("over the map: " + button->text().toStdString());
    }
    return faults;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Shows the window at each size, checks the map pane and saves its picture
// as <name>_<width>.
void check_sizes(Quorvane& window, const QString& name) {
    for (const QSize size : {QSize(1440, 900), QSize(1040, 700)}) {
        SCOPED_TRACE(name.toStdString() + " " + std::to_string(size.width()));
        window.root()->resize(size);
        window.root()->show();
        settle();
        ASSERT_EQ(window.root()->size(), size);
        EXPECT_EQ(joined(pane_faults(window)), "");
        if (size.width() >= 1440) {
            // With room to spare the list has its columns whole, the name
            // taking the rest: it does not scroll sideways.
            QTreeWidget* tree = window.group_tab().ui().group_tree;
            int columns = 0;
            for (int column = 0; column < tree->columnCount(); ++column)
                if (!tree->isColumnHidden(column)) columns += tree->columnWidth(column);
            EXPECT_LE(columns, tree->viewport()->width());
        }
        quorvane_test::save_screenshot(window.root(), name + QStringLiteral("_%1").arg(size.width()));
    }
}

TEST(MapPane, WholeAndUsableOnTheDemoAtTheSmallestAndALargeSize) {
    Quorvane window;
    auto answers = quorvane_test::script_hooks(window);
    window.flows().open_demo();
    ASSERT_TRUE(quorvane_test::wait_idle(window));
    quorvane_test::select_rows(window, {1});
    check_sizes(window, QStringLiteral("map_pane_demo"));
    // Large again after small: the texts unfold, nothing is cut.
    window.root()->resize(1440, 900);
    settle();
    EXPECT_EQ(joined(pane_faults(window)), "");
    EXPECT_FALSE(window.part<gui::MapHost>().ui().map_view->legend_folded());
}

// Notes that would cover more than the upper half of a short canvas keep
// whole lines only, the last one saying that more follows; the whole notes
// are the hover text over them.
TEST(MapPane, NotesOfAShortCanvasKeepWholeLinesInItsUpperHalf) {
    map_view::DrawPlan plan;
    for (int at = 0; at < 6; ++at) {
        map_view::Prim note;
        note.op = map_view::PrimOp::text;
        note.coords = {8, 8 + map_view::NOTE_LINE_PX * at};
        note.text = "座標のないグループ " + std::to_string(at + 1) + " 件は表示していません（長い説明の続き）";
        note.fill = std::string(map_view::NOTE_COLOUR);
        note.size = 9;
        note.anchor = map_view::Anchor::nw;
        note.tag = "note";
        plan.prims.push_back(note);
    }
    struct Case {
        double width;
        double height;
        bool cut;
    };
    for (const Case c : {Case{2000, 1000, false}, Case{320, 400, false}, Case{320, 120, true}, Case{240, 90, true},
                         Case{320, 20, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        bool cut = false;
        const std::vector<map_view::Prim> lines = map_view::note_lines(plan, c.width, c.height, &cut);
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(map_view::note_lines(plan, c.width).size() > lines.size(), c.cut);
        for (const map_view::Prim& line : lines) {
            const QRectF box = quorvane::map_draw::text_bounds(line);
            EXPECT_LE(box.bottom(), c.height * map_view::NOTES_SHARE) << line.text;
            EXPECT_LE(box.right(), c.width - 8 + 0.5) << line.text;
        }
        if (c.cut && !lines.empty()) {
            EXPECT_TRUE(qtext(lines.back().text).endsWith(QStringLiteral("…")));
        }
    }
}

TEST(MapPaneRealData, WholeAndUsableOnACaucasusMissionWithASelection) {
    const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-cau-night-flight.miz";
    if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
    Quorvane window;
    auto answers = quorvane_test::script_hooks(window);
    window.root()->resize(1440, 900);
    window.root()->show();
    settle();
    answers->folders.push_back(quorvane_test::map::real_install());
    window.choose_install_path();
    ASSERT_TRUE(quorvane_test::wait_idle(window));
    window.flows().open_path(file);
    ASSERT_TRUE(quorvane_test::wait_idle(window));
    settle();
    gui::MapHost& host = window.part<gui::MapHost>();
    ASSERT_TRUE(host.ui().map_view->scene().projection);
    quorvane_test::select_rows(window, {0, 1});
    host.show_selection_on_map();
    check_sizes(window, QStringLiteral("map_pane_caucasus"));
}

}  // namespace

}  // namespace gui_map_pane_test
