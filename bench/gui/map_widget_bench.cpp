// Repaints of the map widget (offscreen) for the largest real mission on an
// installed terrain, over its real terrain and line data, at 1280 x 822.
//
// What each case times:
//   - full_repaint/* and repaint/theatre_fitted: a redraw of an unchanged
//     view and a repaint. The plan is kept (same inputs) and so is the
//     painted layer: they time a copy of the kept image (about 0.2 ms), not
//     a paint. Kept as the cost of a repaint that changes nothing.
//   - repaint/theatre_fitted_hover: a repaint with no redraw (a pointer text
//     or the focus changed): the same copy.
//   - repaint/*_new_view, *_new_zoom (labelled "two views"): a pan by one
//     pixel or a zoom by one step, back and forth: a new plan and a full
//     paint of the layer, at two views only. Kept to compare with earlier
//     figures; they are not what a pan or a zoom costs a user.
//   - repaint/*_new_view_varied: what a user pays for a pan or a zoom: each
//     iteration shows the next of VIEWS different views around the fit (a
//     pan of up to 300 pixels and a zoom of up to two steps either way),
//     makes the plan and paints the layer anew, then copies it to the
//     canvas.
//   - repaint/*_pan_varied: the same for a pan alone, as a drag makes it:
//     each iteration pans the shown view to the next of VIEWS places within
//     300 pixels of the fit (pans of every length and direction up to about
//     600 pixels); the zoom stays.
//   - repaint/*_zoom_varied: the same for a zoom alone, as the wheel makes
//     it: each iteration zooms the shown view by one step in or out (two
//     steps at times) about a point of the canvas, held within two steps of
//     the fit's zoom; every VIEWS views the run starts again at the fit.
//   Label caches stay warm in the varied cases (a view shows the names
//   others showed). What they leave out: the events that bring a pan or a
//   zoom (the pointer's, the wheel's) and the map image's own work (a still
//   image of the canvas's size stands for it, or none).
//
// The layer is painted in bands by several threads or by the main thread
// alone, whichever has lately been quicker; the counter `cores` says how
// many cores the process may use. One-core figures: run under
// `taskset -c N` (then the main thread paints alone). A repaint must fit a
// 60 Hz frame (16.7 ms), and should fit half of one.
#include <QApplication>
#include <QImage>
#include <QThread>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    bool varied = false;
    bool pan_varied = false;
    bool zoom_varied = false;
};

// The views a varied run cycles through: from the fitted view, a pan of up
// to 300 pixels each way and a zoom of -2 to +2 steps about a point of the
// canvas, drawn from a fixed sequence so that runs compare; no two in a row
// are the same.
constexpr int VIEWS = 24;

std::vector<View> varied_views(const View& fitted, double w, double h) {
    std::vector<View> views;
    std::uint32_t seed = 12345;
    const auto next = [&seed](double low, double high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < VIEWS; ++i) {
        View view = pan(fitted, next(-300, 300), next(-300, 300));
        const double steps = std::floor(next(-2, 3));
        view = zoom_at(view, w, h, next(0, w), next(0, h), std::pow(ZOOM_STEP, steps));
        views.push_back(view);
    }
    return views;
}

// A fixed sequence of numbers in [low, high), the same in every run.
class Sequence {
public:
    explicit Sequence(std::uint32_t seed) : seed_(seed) {}
    double operator()(double low, double high) {
        seed_ = seed_ * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<double>(seed_ >> 8) / static_cast<double>(1u << 24);
    }

private:
    std::uint32_t seed_;
};

// The views a varied pan run shows, one after another: the fit's zoom at
// VIEWS places within 300 pixels of the fit, so each pan (from one place to
// the next, and from the last back to the first) has its own length and
// direction, up to about 600 pixels.
std::vector<View> varied_pans(const View& fitted) {
    Sequence next(4242);
    std::vector<View> views;
    for (int i = 0; i < VIEWS; ++i) views.push_back(pan(fitted, std::round(next(-300, 300)), std::round(next(-300, 300))));
    return views;
}

// The views a varied zoom run shows: from the fit, each one step in or out
// of the one before (two steps at times), about a point of the canvas, kept
// within two steps of the fit's zoom; after the last the run starts again
// at the fit.
std::vector<View> varied_zooms(const View& fitted, double w, double h) {
    Sequence next(777);
    std::vector<View> views{fitted};
    int level = 0;
    while (static_cast<int>(views.size()) < VIEWS) {
        int steps = next(0, 1) < 0.75 ? 1 : 2;
        if (next(0, 1) < 0.5) steps = -steps;
        if (std::abs(level + steps) > 2) steps = -steps;
        level += steps;
        views.push_back(zoom_at(views.back(), w, h, next(0, w), next(0, h), std::pow(ZOOM_STEP, steps)));
    }
    return views;
}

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
    const std::vector<View> shows = c.pan_varied    ? varied_pans(widget.view())
                                     : c.zoom_varied ? varied_zooms(widget.view(), canvas->width(), canvas->height())
                                                     : varied_views(widget.view(), canvas->width(), canvas->height());
    std::size_t shown = 0;
    double step = 1.0;
    for (auto _ : state) {
        if (c.varied || c.pan_varied || c.zoom_varied) {
            widget.set_view(shows[shown++ % shows.size()]);
            widget.redraw();
        } else if (c.new_view) {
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
    state.counters["cores"] = QThread::idealThreadCount();
    if (!c.varied && !c.pan_varied && !c.zoom_varied && !c.new_view && !c.new_zoom) {
        state.SetLabel("copies the kept layer");
    } else if (c.new_view || c.new_zoom) {
        state.SetLabel("two views, back and forth");
    } else {
        state.SetLabel("varied views");
    }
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
BENCHMARK_CAPTURE(repaint, theatre_new_view_varied, Case{.theatre = true, .varied = true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, fitted_new_view_varied, Case{.varied = true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_pan_varied, Case{.theatre = true, .pan_varied = true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, theatre_zoom_varied, Case{.theatre = true, .zoom_varied = true})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, fitted_pan_varied, Case{.pan_varied = true})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(repaint, fitted_zoom_varied, Case{.zoom_varied = true})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quorvane_bench::run(argc, argv);
}
