// The group tab's map on the largest real mission on an installed terrain,
// with the real installation's terrain and line data: a selection change
// in the list (the move page's read and the map's selection, no new scene)
// and one frame of a move drag on the map (the pointer moved with the
// selection held, the canvas repainted). Each must fit a 60 Hz frame
// (16.7 ms).
#include <QApplication>
#include <QMouseEvent>
#include <QTreeWidget>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>

#include "bench_main.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "support/map_terrain.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::gui::MapHost;
using quorvane::gui::Quorvane;

// A shown window with the real installation read and the largest real
// mission on an installed terrain open; nothing when the data is missing.
std::unique_ptr<Quorvane> open_window() {
    const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-syr-north-tour.miz";
    if (!fs::exists(file)) return nullptr;
    auto window = std::make_unique<Quorvane>();
    window->root()->resize(1440, 880);
    window->root()->show();
    QCoreApplication::processEvents();
    window->hooks().choose_folder = [](const QString&, const std::optional<fs::path>&) {
        return std::optional<fs::path>(quorvane_test::map::real_install());
    };
    window->hooks().information = [](const QString&, const QString&) {};
    window->choose_install_path();
    while (window->busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    window->set_editor(std::make_shared<quorvane::editor::Editor>(quorvane::editor::Editor::open(file)));
    QCoreApplication::processEvents();
    return window;
}

void select_row(Quorvane& window, int row) {
    QTreeWidget* list = window.group_tab().ui().group_tree;
    list->setCurrentItem(list->topLevelItem(row), 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void selection_change(benchmark::State& state) {
    const std::unique_ptr<Quorvane> window = open_window();
    if (!window) {
        state.SkipWithError("real mission not found");
        return;
    }
    MapHost& host = window->part<MapHost>();
    const int rows = window->group_tab().ui().group_tree->topLevelItemCount();
    const int builds = host.scene_builds();
    int row = 0;
    for (auto _ : state) {
        row = (row + 37) % rows;
        select_row(*window, row);
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = rows;
    state.counters["scene_builds"] = host.scene_builds() - builds;
    state.counters["terrain"] = host.ui().map_view->scene().projection ? 1 : 0;
}

void drag_frame(benchmark::State& state) {
    const std::unique_ptr<Quorvane> window = open_window();
    if (!window) {
        state.SkipWithError("real mission not found");
        return;
    }
    MapHost& host = window->part<MapHost>();
    quorvane::map_view::MapView* map = host.ui().map_view;
    // The first movable group's marker.
    const quorvane::map_view::MapItem* marker = nullptr;
    for (const quorvane::map_view::MapItem& item : map->scene().items) {
        if (item.kind != quorvane::map_view::ItemKind::group) continue;
        window->group_tab().ui().group_tree->clearSelection();
        host.map_selected(&item, false);
        if (host.map_move_reason().isEmpty()) {
            marker = &item;
            break;
        }
    }
    if (marker == nullptr) {
        state.SkipWithError("no movable group");
        return;
    }
    QWidget* canvas = map->canvas();
    const quorvane::map_view::Point at = quorvane::map_view::to_screen(map->view(), canvas->width(), canvas->height(),
                                                                     marker->x, marker->y);
    const QPointF start(at.first, at.second);
    const auto send = [canvas](QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, canvas->mapToGlobal(point), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 40;
        send(QEvent::MouseMove, start + QPointF(10 + step, 6 + step / 2), Qt::LeftButton);
        canvas->repaint();
    }
    state.counters["move_preview"] = map->move_preview_shown() ? 1 : 0;
    // Esc cancels the drag: nothing moves.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &escape);
    send(QEvent::MouseButtonRelease, start, Qt::NoButton);
}

BENCHMARK(selection_change)->Unit(benchmark::kMillisecond);
BENCHMARK(drag_frame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quorvane_bench::run(argc, argv);
}
