// The map widget with a real mission's scene over fake map tiles: a fetcher
// whose fetches serve pale 256 by 256 PNGs with a border and a checker, so
// that the warp into the terrain's grid shows; saved as a picture to look at.
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <regex>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/map/tile_layer.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace tile_layer_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_tiles;
namespace fs = std::filesystem;

// A pale tile: land or sea by its column and row, a darker border and a
// checker of 32-pixel squares.
std::string fake_tile(const std::string& url) {
    static const std::regex pattern(R"(/(\d+)/(\d+)/(\d+)\.png$)");
    std::smatch m;
    std::regex_search(url, m, pattern);
    const long long x = std::stoll(m[2]);
    const long long y = std::stoll(m[3]);
    const bool sea = (x + 2 * y) % 5 == 0;
    const QColor ground = sea ? QColor(170, 211, 223) : QColor(242, 239, 233);
    const QColor check = sea ? QColor(160, 200, 214) : QColor(232, 228, 220);
    QImage image(TILE, TILE, QImage::Format_RGB32);
    for (int py = 0; py < TILE; ++py) {
        for (int px = 0; px < TILE; ++px) {
            QColor c = ((px / 32 + py / 32) % 2 == 0) ? ground : check;
            if (px < 2 || py < 2) c = QColor(190, 160, 150);
            image.setPixelColor(px, py, c);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(TileLayerRealData, SyriaMissionOverFakeTiles) {
    const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-syr-north-tour.miz";
    if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
    const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
    ASSERT_TRUE(m);
    const map_view::Scene scene = m->scene();
    ASSERT_TRUE(scene.projection);
    map_view::MapView widget;
    widget.resize(1100, 760);
    widget.set_scene(scene, true);
    widget.show();
    quorvane_test::settle();
    std::atomic<int> requests{0};
    auto fetcher = std::make_shared<TileFetcher>(
        std::make_shared<TileCache>(std::nullopt),
        [&requests](const std::string& url, const Headers&, const std::atomic<bool>&) {
            ++requests;
            HttpReply reply;
            reply.status = 200;
            reply.body = fake_tile(url);
            return reply;
        });
    std::string status = "unset";
    auto* layer = new TileLayer(
        widget.canvas(), fetcher, [&widget] { widget.tiles_ready(); },
        [&status](const QString& text) { status = text.toStdString(); });
    widget.set_tiles(layer);
    QElapsedTimer clock;
    clock.start();
    while ((!layer->pending_timers().empty() || layer->pass_running() || fetcher->busy()) && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_TRUE(layer->pending_timers().empty());
    EXPECT_TRUE(layer->image_final());
    EXPECT_EQ(status, "");
    EXPECT_GT(requests.load(), 0);
    EXPECT_LE(layer->plan()->keys.size(), MAX_TILES);
    ASSERT_TRUE(widget.tile_image_origin());
    EXPECT_TRUE(widget.basemap());
    quorvane_test::save_screenshot(&widget, QStringLiteral("map-widget-tiles-uh60-syr-north-tour"));
}

}  // namespace

}  // namespace tile_layer_realdata_test
