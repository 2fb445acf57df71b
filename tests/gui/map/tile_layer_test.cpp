// The tile layer: decoding tile PNGs (the header's size checked first), the
// tiles kept in memory, the status texts, and the layer over a fetcher with
// fake fetches: the plan of a view, the half and full passes, the image
// under the map widget's sketch, the offline status, and no timer once the
// map has settled.
#include "quorvane/gui/map/tile_layer.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "support/map_scenes.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace tile_layer_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_tiles;
using map_view::View;

std::string png_of(const QColor& colour, int width = TILE, int height = TILE) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A colour of its own for every tile.
QColor colour_of(const TileKey& key) {
    return QColor(static_cast<int>(60 + (key.x * 53) % 180), static_cast<int>(60 + (key.y * 97) % 180),
                  static_cast<int>(80 + key.zoom * 7));
}

TileKey key_of_url(const std::string& url) {
    static const std::regex pattern(R"(/(\d+)/(\d+)/(\d+)\.png$)");
    std::smatch m;
    if (!std::regex_search(url, m, pattern)) return {};
    return {std::stoi(m[1]), std::stoll(m[2]), std::stoll(m[3])};
}

// Serves every tile as a coloured PNG and counts the requests.
struct ColourServer {
    std::atomic<int> requests{0};

    FetchFunction fetch() {
        return [this](const std::string& url, const Headers&, const std::atomic<bool>&) {
            ++requests;
            HttpReply reply;
            reply.status = 200;
            reply.body = png_of(colour_of(key_of_url(url)));
            return reply;
        };
    }
};

// Serves coloured tiles only as the test lets them through, one by one or
// all from then on, and counts the tiles served.
struct GatedServer {
    std::mutex mutex;
    std::condition_variable opened;
    int allowed = 0;
    bool open = false;
    std::atomic<int> requests{0};

    void allow(int more) {
        {
            const std::lock_guard lock(mutex);
            allowed += more;
        }
        opened.notify_all();
    }

    void allow_all() {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    FetchFunction fetch() {
        return [this](const std::string& url, const Headers&, const std::atomic<bool>& cancel) {
            std::unique_lock lock(mutex);
            while (!open && allowed == 0) {
                if (cancel) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
                opened.wait_for(lock, std::chrono::milliseconds(5));
            }
            if (!open) --allowed;
            lock.unlock();
            ++requests;
            HttpReply reply;
            reply.status = 200;
            reply.body = png_of(colour_of(key_of_url(url)));
            return reply;
        };
    }
};

// A server that cannot be reached.
FetchFunction offline() {
    return [](const std::string&, const Headers&, const std::atomic<bool>&) -> HttpReply {
        throw std::system_error(std::make_error_code(std::errc::connection_refused), "tile request failed");
    };
}

bool settled(const TileLayer& layer) {
    return layer.pending_timers().empty() && !layer.pass_running() && !layer.fetcher()->busy();
}

// Runs the event loop until the layer has settled (at most 10 s).
void run_until_settled(const TileLayer& layer) {
    QElapsedTimer clock;
    clock.start();
    while (!settled(layer) && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    ASSERT_TRUE(settled(layer));
}

// Runs the event loop until `done` holds (at most 10 s).
template <class Done>
bool run_until(Done done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// A canvas point to a mission point of a view, as the widget gives it.
map_view::ToWorld to_world_of(const View& view, int width, int height) {
    return [view, width, height](double px, double py) { return map_view::to_world(view, width, height, px, py); };
}

// The plan the layer makes for a view.
TilePlan plan_of(const View& view, int width, int height, const geo::Projection& projection) {
    const double lat = projection.to_latlon(view.centre_x, view.centre_y).first;
    return plan_tiles(to_world_of(view, width, height), projection, 1.0 / view.scale, lat, width, height);
}

TEST(DecodePng, OnlyA256By256PngDecodes) {
    const std::optional<TilePixels> red = decode_png(png_of(QColor(250, 10, 20)));
    ASSERT_TRUE(red);
    ASSERT_EQ(red->size(), TILE_PIXEL_BYTES);
    EXPECT_EQ((*red)[0], 250);
    EXPECT_EQ((*red)[1], 10);
    EXPECT_EQ((*red)[2], 20);
    EXPECT_EQ((*red)[TILE_PIXEL_BYTES - 1], 20);

    const std::string big = png_of(Qt::blue, 512, 512);
    EXPECT_EQ(detail::png_size(big), std::make_pair(512u, 512u));
    EXPECT_FALSE(decode_png(big));
    EXPECT_FALSE(decode_png(png_of(Qt::blue, 256, 255)));
    EXPECT_FALSE(decode_png("not a picture"));
    EXPECT_FALSE(decode_png(""));
    // A header that claims 256 by 256 over a broken body.
    std::string broken = png_of(Qt::green);
    broken.resize(60);
    EXPECT_EQ(detail::png_size(broken), std::make_pair(256u, 256u));
    EXPECT_FALSE(decode_png(broken));
    // A header that claims a huge picture is refused before decoding.
    std::string huge = png_of(Qt::green);
    huge[16] = '\x7f';
    EXPECT_FALSE(decode_png(huge));
}

TEST(TileMemory, KeepsTheMostRecentTiles) {
    detail::TileMemory memory;
    const auto pixels = std::make_shared<const TilePixels>(TILE_PIXEL_BYTES);
    for (int i = 0; i < 192; ++i) memory.put({8, i, 0}, pixels);
    memory.put({8, 0, 0}, pixels);  // arrives again: now the most recent
    memory.put({8, 500, 0}, pixels);  // the 193rd drops the one that arrived longest ago
    EXPECT_EQ(memory.size(), 192u);
    EXPECT_TRUE(memory.contains({8, 0, 0}));
    EXPECT_FALSE(memory.contains({8, 1, 0}));
    EXPECT_TRUE(memory.contains({8, 500, 0}));
    EXPECT_EQ(memory.of_zoom(8).size(), 192u);
    EXPECT_TRUE(memory.of_zoom(7).empty());
}

TEST(TileLayerStatus, Texts) {
    struct Case {
        std::size_t have, total, failed;
        bool offline, busy;
        std::string text;
    };
    const std::vector<Case> cases = {
        {12, 12, 0, true, false, ""},
        {4, 12, 8, true, false, "地図タイル 4/12 枚（接続できないため、保存済みのタイルだけを表示しています）"},
        {4, 12, 2, true, true, "地図タイル 4/12 枚（接続できないため、保存済みのタイルだけを表示しています）"},
        {4, 12, 8, false, false, "地図タイル 4/12 枚（8 枚を取得できませんでした）"},
        {4, 12, 2, false, true, "地図タイルを読み込んでいます（4/12 枚）"},
        {0, 9, 0, true, true, "地図タイルを読み込んでいます（0/9 枚）"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::status_text(c.have, c.total, c.failed, c.offline, c.busy), c.text) << c.text;
    }
}

// A map widget over the small test projection, with a layer on its canvas
// fed by a server that holds its tiles until the test lets them through.
struct MapFixture {
    MapFixture() {
        widget = std::make_unique<map_view::MapView>();
        widget->resize(500, 360);
        map_view::Scene scene;
        map_view::MapItem group;
        group.key = quorvane_test::map::group_key(1);
        group.label = U"Alpha";
        group.coalition = "red";
        group.box = map_view::Box{0, 0, 0, 0};
        scene.items.push_back(group);
        scene.bounds = map_view::Box{-20000, -20000, 20000, 20000};
        scene.projection = quorvane_test::map::test_projection();
        widget->set_scene(scene, true);
        widget->show();
        quorvane_test::settle();
        fetcher = std::make_shared<TileFetcher>(std::make_shared<TileCache>(std::nullopt), server.fetch());
        layer = new TileLayer(
            widget->canvas(), fetcher,
            [this] {
                passes.push_back(*layer->last_pass());
                widget->tiles_ready();
            },
            [this](const QString& text) { statuses.push_back(text.toStdString()); });
        widget->set_tiles(layer);
    }

    GatedServer server;
    std::unique_ptr<map_view::MapView> widget;
    std::shared_ptr<TileFetcher> fetcher;
    TileLayer* layer = nullptr;
    std::vector<TileLayer::PassInfo> passes;
    std::vector<std::string> statuses;
};

TEST(TileLayer, FakeTilesAppearUnderTheSketchHalfPassThenFull) {
    MapFixture f;
    // Nothing arrives before the view is planned; then every tile is let
    // through at once, however loaded the machine.
    ASSERT_TRUE(run_until([&f] { return f.layer->plan().has_value(); }));
    EXPECT_TRUE(f.passes.empty());
    f.server.allow_all();
    run_until_settled(*f.layer);
    ASSERT_TRUE(f.layer->plan());
    const TilePlan& plan = *f.layer->plan();
    EXPECT_FALSE(plan.keys.empty());
    EXPECT_EQ(f.server.requests.load(), static_cast<int>(plan.keys.size()));
    ASSERT_GE(f.passes.size(), 2u);
    EXPECT_TRUE(f.passes.front().half);
    EXPECT_FALSE(f.passes.back().half);
    EXPECT_TRUE(f.passes.back().final_);
    EXPECT_TRUE(f.passes[f.passes.size() - 2].half);  // the final half pass was followed at once
    EXPECT_TRUE(f.layer->image_final());
    ASSERT_FALSE(f.statuses.empty());
    EXPECT_EQ(f.statuses.back(), "");
    EXPECT_TRUE(f.layer->pending_timers().empty());  // a settled map keeps no timer

    // The image lies under the sketch: away from the marker and the notes,
    // the canvas shows a tile's colour.
    const QWidget* canvas = f.widget->canvas();
    ASSERT_EQ(f.widget->tile_image_origin(), QPointF(0, 0));
    QImage shot(canvas->width(), canvas->height(), QImage::Format_RGB32);
    {
        QPainter painter(&shot);
        f.widget->paint(painter);
    }
    const QColor seen = shot.pixelColor(canvas->width() - 40, canvas->height() / 2);
    bool a_tile_colour = false;
    for (const TileKey& key : plan.keys) a_tile_colour = a_tile_colour || colour_of(key) == seen;
    EXPECT_TRUE(a_tile_colour) << seen.name().toStdString();

    // A pan keeps the scale and every tile is in memory: one full pass at
    // once, no half pass, and nothing fetched again.
    f.passes.clear();
    const int requests = f.server.requests.load();
    f.widget->pan_by(10, 0);
    run_until_settled(*f.layer);
    ASSERT_GE(f.passes.size(), 1u);
    EXPECT_FALSE(f.passes.front().half);
    EXPECT_EQ(f.server.requests.load(), requests + static_cast<int>(f.layer->plan()->keys.size()) -
                                            static_cast<int>(std::count_if(
                                                f.layer->plan()->keys.begin(), f.layer->plan()->keys.end(),
                                                [&plan](const TileKey& k) {
                                                    return std::find(plan.keys.begin(), plan.keys.end(), k) !=
                                                           plan.keys.end();
                                                })));
    // After a zoom step the half pass comes first.
    f.passes.clear();
    f.widget->zoom_by(1);
    EXPECT_FALSE(f.widget->tile_image_origin());  // the old image is of another scale
    run_until_settled(*f.layer);
    ASSERT_GE(f.passes.size(), 2u);
    EXPECT_TRUE(f.passes.front().half);
    EXPECT_FALSE(f.passes.back().half);
    EXPECT_TRUE(f.widget->tile_image_origin());
}

TEST(TileLayer, SameTargetDoesNothingANewProjectionPlansAgain) {
    ColourServer server;
    QWidget owner;
    auto fetcher = std::make_shared<TileFetcher>(std::make_shared<TileCache>(std::nullopt), server.fetch());
    TileLayer layer(&owner, fetcher, [] {});
    const View view{0.01, 0, 0};
    const auto projection = std::make_shared<const geo::Projection>(quorvane_test::map::test_projection());
    layer.show(view, 300, 200, projection, to_world_of(view, 300, 200));
    EXPECT_EQ(layer.generation(), 1u);
    EXPECT_EQ(layer.pending_timers(), std::vector<std::string>{"plan"});
    layer.show(view, 300, 200, projection, to_world_of(view, 300, 200));
    EXPECT_EQ(layer.generation(), 1u);
    const auto same_values = std::make_shared<const geo::Projection>(*projection);
    layer.show(view, 300, 200, same_values, to_world_of(view, 300, 200));
    EXPECT_EQ(layer.generation(), 2u);
    run_until_settled(layer);
    EXPECT_TRUE(layer.image_final());
    layer.close();
    EXPECT_TRUE(fetcher->closed());
    layer.show(View{0.02, 0, 0}, 300, 200, projection, to_world_of(view, 300, 200));
    EXPECT_EQ(layer.generation(), 2u);
    EXPECT_TRUE(layer.pending_timers().empty());
}

// A layer of its own on a 600×400 view, its tiles held by a gated server;
// each pass it draws is kept in `passes`.
struct LayerAlone {
    LayerAlone() {
        own.show(view, 600, 400, projection, to_world_of(view, 600, 400));
    }

    GatedServer server;
    QWidget owner;
    std::shared_ptr<TileFetcher> fetcher =
        std::make_shared<TileFetcher>(std::make_shared<TileCache>(std::nullopt), server.fetch());
    std::vector<TileLayer::PassInfo> passes;
    TileLayer own{&owner, fetcher, [this] { passes.push_back(*own.last_pass()); }};
    const View view{0.02, 0, 0};
    const std::shared_ptr<const geo::Projection> projection =
        std::make_shared<const geo::Projection>(quorvane_test::map::test_projection());
};

TEST(TileLayer, ArrivalsWaitForTheRepaintInterval) {
    LayerAlone f;
    GatedServer& server = f.server;
    TileLayer& own = f.own;
    std::vector<TileLayer::PassInfo>& passes = f.passes;
    ASSERT_TRUE(run_until([&] { return own.plan().has_value(); }));
    ASSERT_GT(own.plan()->keys.size(), 3u);
    EXPECT_TRUE(passes.empty());  // nothing to draw yet
    // Started before the first tile is let through, so it is never shorter
    // than the time since the first pass began, however slow that pass is.
    QElapsedTimer since_first;
    since_first.start();
    server.allow(1);
    ASSERT_TRUE(run_until([&] { return !passes.empty(); }));
    EXPECT_TRUE(passes[0].half);  // the first tile: a half pass, not final
    EXPECT_FALSE(passes[0].final_);
    server.allow(1);
    ASSERT_TRUE(run_until([&] { return own.memory().size() == 2; }));
    // Within 250 ms of the last pass's start the next one waits for its timer.
    if (since_first.elapsed() < 200) {
        EXPECT_EQ(passes.size(), 1u);
        const std::vector<std::string> timers = own.pending_timers();
        EXPECT_NE(std::find(timers.begin(), timers.end(), "repaint"), timers.end());
    }
    ASSERT_TRUE(run_until([&] { return passes.size() == 2; }));
    EXPECT_GE(since_first.elapsed(), 230);  // 250 ms after the first pass began (coarse timers may fire a little early)
    server.allow(1000);
    run_until_settled(own);
    EXPECT_FALSE(passes.back().half);
    EXPECT_TRUE(passes.back().final_);
    EXPECT_TRUE(own.image_final());
}

// The last tiles come while a repaint waits for its interval: the pass they
// start at once draws them, and the waiting repaint is dropped instead of
// warping the same image a second time.
TEST(TileLayer, APassStartedAtOnceDropsTheWaitingRepaint) {
    LayerAlone f;
    GatedServer& server = f.server;
    TileLayer& own = f.own;
    std::vector<TileLayer::PassInfo>& passes = f.passes;
    ASSERT_TRUE(run_until([&] { return own.plan().has_value(); }));
    server.allow(1);
    ASSERT_TRUE(run_until([&] { return !passes.empty() && !own.pass_running(); }));
    server.allow(1);
    ASSERT_TRUE(run_until([&] { return own.memory().size() == 2; }));
    const std::vector<std::string> timers = own.pending_timers();
    const bool waiting = std::find(timers.begin(), timers.end(), "repaint") != timers.end();
    server.allow_all();
    ASSERT_TRUE(run_until([&] { return own.memory().size() == own.plan()->keys.size() || !waiting; }));
    if (waiting && own.pass_running()) {
        const std::vector<std::string> now = own.pending_timers();
        EXPECT_EQ(std::find(now.begin(), now.end(), "repaint"), now.end());
    }
    run_until_settled(own);
    ASSERT_GE(passes.size(), 2u);
    EXPECT_TRUE(passes.back().final_);
    EXPECT_FALSE(passes.back().half);
    const auto full = std::count_if(passes.begin(), passes.end(), [](const TileLayer::PassInfo& p) { return !p.half; });
    EXPECT_EQ(full, 1);  // one full pass of the finished image
    EXPECT_TRUE(passes[passes.size() - 2].half);
}

TEST(TileLayer, OddWidthHalfImageIsEnlargedTwice) {
    ColourServer server;
    QWidget owner;
    auto fetcher = std::make_shared<TileFetcher>(std::make_shared<TileCache>(std::nullopt), server.fetch());
    std::vector<std::pair<int, bool>> images;
    TileLayer* layer = nullptr;
    TileLayer own(&owner, fetcher, [&] { images.emplace_back(layer->image()->width(), layer->last_pass()->half); });
    layer = &own;
    const View view{0.01, 0, 0};
    const auto projection = std::make_shared<const geo::Projection>(quorvane_test::map::test_projection());
    own.show(view, 501, 301, projection, to_world_of(view, 501, 301));
    run_until_settled(own);
    ASSERT_GE(images.size(), 2u);
    EXPECT_EQ(images.front(), std::make_pair(502, true));
    EXPECT_EQ(images.back(), std::make_pair(501, false));
    EXPECT_EQ(own.image_view()->width, 501);
    EXPECT_EQ(own.image()->height(), 301);
    EXPECT_EQ(own.image()->format(), IMAGE_FORMAT);
    EXPECT_EQ(IMAGE_FORMAT, QImage::Format_RGB32);
}

TEST(TileLayer, OfflineWithFourOfTwelveTilesCached) {
    const geo::Projection projection = quorvane_test::map::test_projection();
    // A canvas whose view needs exactly 12 tiles.
    const View view{0.02, 0, 0};
    int width = 0;
    TilePlan plan;
    for (int w = 300; w <= 1400 && plan.keys.size() != 12; w += 4) {
        plan = plan_of(view, w, 400, projection);
        width = w;
    }
    ASSERT_EQ(plan.keys.size(), 12u);
    quorvane_test::TempDir dir;
    auto cache = std::make_shared<TileCache>(dir.path());
    TileRecord stale;
    stale.expires = 0;  // asked for again, and the server cannot be reached
    stale.fetched = 0;
    for (std::size_t i = 0; i < 4; ++i) cache->store(plan.keys[i], png_of(colour_of(plan.keys[i])), stale);
    auto fetcher = std::make_shared<TileFetcher>(cache, offline());
    QWidget owner;
    std::vector<std::string> statuses;
    TileLayer layer(&owner, fetcher, [] {}, [&](const QString& text) { statuses.push_back(text.toStdString()); });
    layer.show(view, width, 400, std::make_shared<const geo::Projection>(projection), to_world_of(view, width, 400));
    run_until_settled(layer);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "地図タイル 4/12 枚（接続できないため、保存済みのタイルだけを表示しています）");
    EXPECT_EQ(layer.failure(plan.keys[11]), "offline");
    EXPECT_FALSE(layer.failure(plan.keys[0]));
    EXPECT_TRUE(layer.image_final());  // nothing more is coming: the image is final
    EXPECT_TRUE(layer.pending_timers().empty());
}

}  // namespace

}  // namespace tile_layer_test
