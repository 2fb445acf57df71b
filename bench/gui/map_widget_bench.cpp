// One full repaint of the map widget (offscreen) for the largest real
// mission on an installed terrain, over its real terrain and line data: the
// draw plan computed again and the canvas painted, at the fitted view and
// zoomed in on the mission's middle, with the sketch alone and over a map
// image. A repaint must fit a 60 Hz frame (16.7 ms).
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

void full_repaint(benchmark::State& state, bool zoomed, bool tiles) {
    const std::shared_ptr<const Scene> scene = largest_scene();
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
    if (zoomed) widget.zoom_by(6);
    if (tiles) widget.set_tiles(&image);
    QWidget* canvas = widget.canvas();
    for (auto _ : state) {
        widget.redraw();
        canvas->repaint();
    }
    state.counters["prims"] = static_cast<double>(widget.last_plan().prims.size());
    state.counters["canvas_w"] = canvas->width();
    state.counters["canvas_h"] = canvas->height();
}

BENCHMARK_CAPTURE(full_repaint, fitted, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_repaint, zoomed, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(full_repaint, fitted_over_map, false, true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return quorvane_bench::run(argc, argv);
}
