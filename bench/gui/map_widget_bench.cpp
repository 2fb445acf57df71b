// One full repaint of the map widget (offscreen) for the largest real
// mission on an installed terrain, over its real terrain and line data: the
// draw plan computed again and the canvas painted, at the fitted view and
// zoomed in on the mission's middle, with the sketch alone and over a map
// image; the same over the whole terrain; and the first repaint of a new
// view and a repaint without a new plan. A repaint must fit a 60 Hz frame
// (16.7 ms), and should fit half of one.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/map/tile_layer.hpp"
#include "support/map_terrain.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

constexpr int WIDTH = quorvane_test::map::MAP_WIDTH;
constexpr int HEIGHT = quorvane_test::map::MAP_HEIGHT;

// The largest real mission on an installed terrain.
std::shared_ptr<const Scene> largest_scene() {
    static std::shared_ptr<const Scene> scene = []() -> std::shared_ptr<const Scene> {
        const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::largest_real_terrain();
        if (!m) return nullptr;
        return std::make_shared<const Scene>(m->scene());
    }();
    return scene;
}

// The same mission over its whole terrain (the fit of the terrain's bounds).
std::shared_ptr<const Scene> theatre_scene() {
    static std::shared_ptr<const Scene> scene = []() -> std::shared_ptr<const Scene> {
        const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::largest_real_terrain();
        if (!m) return nullptr;
        const Scene mission = m->scene();
        return std::make_shared<const Scene>(terrain_scene(&m->layer, &m->lines, mission.items));
    }();
    return scene;
}

// A map image of the canvas's size for the current view, in the format the
// tile layer hands it over.
class StillImage : public TileImages {
public:
    const QImage* image() const override { return image_.isNull() ? nullptr : &image_; }
    std::optional<ImageView> image_view() const override { return made_; }
    QString attribution() const override { return QStringLiteral("© OpenStreetMap contributors"); }
    void show(const View& view, int width, int height, std::shared_ptr<const geo::Projection>, ToWorld) override {
        if (made_ && made_->view == view && made_->width == width && made_->height == height) return;
        image_ = QImage(width, height, quorvane::map_tiles::IMAGE_FORMAT);
        image_.fill(QColor(226, 232, 214));
        made_ = ImageView{view, width, height};
    }

private:
    QImage image_;
    std::optional<ImageView> made_;
};

// What one case repaints: the mission's groups or the whole terrain fitted,
// zoomed in, over a map image; `new_view` moves the view by one pixel
// before each repaint (the first repaint of a view: a new plan, nothing
// painted before applies), `new_zoom` zooms one step in or out around the
// canvas centre instead, `hover` repaints without a redraw (a pointer text
// or the focus changed).
struct Case {
    bool zoomed = false;
    bool tiles = false;
    bool theatre = false;
    bool new_view = false;
    bool new_zoom = false;
    bool hover = false;
};

void repaint(benchmark::State& state, Case c) {
    const std::shared_ptr<const Scene> scene = c.theatre ? theatre_scene() : largest_scene();
    if (!scene) {
        state.SkipWithError("real mission not found");
        return;
    }
    MapView widget;
    StillImage image;
    widget.resize(WIDTH, HEIGHT + 80);
    widget.show();
    QCoreApplication::processEvents();
    widget.set_scene(scene, true);
    if (c.zoomed) widget.zoom_by(6);
    if (c.tiles) widget.set_tiles(&image);
    QWidget* canvas = widget.canvas();
    double step = 1.0;
    for (auto _ : state) {
        if (c.new_view) {
            step = -step;
            widget.pan_by(step, 0.0);
        } else if (c.new_zoom) {
            step = -step;
            widget.zoom_by(step);
        } else if (!c.hover) {
            widget.redraw();
        }
        canvas->repaint();
    }
    state.counters["prims"] = static_cast<double>(widget.last_plan().prims.size());
    state.counters["canvas_w"] = canvas->width();
    state.counters["canvas_h"] = canvas->height();
}

void full_repaint(benchmark::State& state, bool zoomed, bool tiles) { repaint(state, Case{.zoomed = zoomed, .tiles = tiles}); }

BENCHMARK_CAPTURE(full_repaint, fitted, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_repaint, zoomed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_repaint, fitted_over_map, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_fitted, Case{.theatre = true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_fitted_new_view, Case{.theatre = true, .new_view = true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_fitted_new_zoom, Case{.theatre = true, .new_zoom = true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_fitted_hover, Case{.theatre = true, .hover = true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, fitted_new_view, Case{.new_view = true})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quorvane_bench::run(argc, argv);
}
