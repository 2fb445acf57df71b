// Pictures of real missions over their real terrain and line data, painted
// from the draw plan: one Caucasus and one Syria mission, each fitted to its
// groups and to its whole terrain.
#include "quorvane/gui/map/map_draw.hpp"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "quorvane/core/map/map_view_plan.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace map_draw_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

constexpr int WIDTH = quorvane_test::map::MAP_WIDTH;
constexpr int HEIGHT = quorvane_test::map::MAP_HEIGHT;

void paint(const Scene& scene, const View& view, const QString& name) {
    const DrawPlan plan = plan_draw(scene, view, WIDTH, HEIGHT);
    EXPECT_GT(plan.lines_drawn, 0) << name.toStdString();
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        map_draw::draw_plan(painter, plan);
    }
    const QString dir = QString::fromUtf8(QUORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG"));
}

TEST(MapDrawRealData, CaucasusAndSyriaMissions) {
    for (const char* name : {"uh60-cau-night-flight.miz", "uh60-syr-north-tour.miz"}) {
        const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
        if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
        const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
        ASSERT_TRUE(m) << name;
        const Scene scene = m->scene();
        ASSERT_FALSE(scene.items.empty());
        const QString stem = QString::fromStdString(file.stem().string());
        paint(scene, fit(scene.bounds, WIDTH, HEIGHT), QStringLiteral("map-realdata-") + stem);
        const Scene terrain = terrain_scene(&m->layer, &m->lines, scene.items);
        paint(scene, fit(terrain.bounds, WIDTH, HEIGHT), QStringLiteral("map-realdata-terrain-") + stem);
    }
}

}  // namespace

}  // namespace map_draw_realdata_test
