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

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 800;

// uh60-syr-north-tour.miz (296 groups, 25 zones on Syria): the largest real
// mission that opens within the editor's limits on an installed terrain.
std::shared_ptr<const Scene> largest_scene() {
    static std::shared_ptr<const Scene> scene = []() -> std::shared_ptr<const Scene> {
        const fs::path testdata(QUORVANE_TESTDATA_DIR);
        const fs::path path = testdata / "miz" / "uh60-syr-north-tour.miz";
        if (!fs::exists(path)) return nullptr;
        const editor::Editor ed = editor::Editor::open(path);
        const geo::TerrainGeo layer = geo::open_terrain_geo(testdata / "dcs", U"Syria");
        const fs::path data = platform::program_folder() / std::string(geo_lines::DATA_DIR);
        const geo_lines::TerrainLines lines = geo_lines::open_terrain_lines(layer, data);
        SceneOptions options;
        options.geo = &layer;
        options.lines = &lines;
        return std::make_shared<const Scene>(build_scene(ed, options));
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
