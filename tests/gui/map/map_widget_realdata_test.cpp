// The map widget with a real mission's scene over its real terrain and line
// data (markers, routes, zones, notes, scale bar, coastline and borders),
// saved as a picture to look at.
#include "quorvane/gui/map/map_widget.hpp"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace map_widget_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

TEST(MapViewRealData, SyriaMissionOnTheWidget) {
    const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-syr-north-tour.miz";
    if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
    const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
    ASSERT_TRUE(m);
    const Scene scene = m->scene();
    ASSERT_FALSE(scene.items.empty());
    ASSERT_FALSE(scene.lines.empty());
    MapView widget;
    widget.resize(1100, 760);
    widget.set_scene(scene, true);
    // One group selected, drawn in the selected colour with its route.
    for (const MapItem& item : scene.items) {
        if (item.kind == ItemKind::group && item.route.size() > 2) {
            widget.set_selection({item.key});
            break;
        }
    }
    widget.show();
    quorvane_test::settle();
    const DrawPlan& plan = widget.last_plan();
    EXPECT_GT(plan.lines_drawn, 0);
    EXPECT_GT(plan.routes_drawn, 0);
    EXPECT_FALSE(plan.notes.empty());
    quorvane_test::save_screenshot(&widget, QStringLiteral("map-widget-uh60-syr-north-tour"));
}

// The whole terrain fitted at 1280 pixels wide: the canvas copied from the
// layer the widget keeps is the picture painted anew, pixel for pixel.
TEST(MapViewRealData, TheWholeTerrainFromTheKeptLayerIsThePicturePaintedAnew) {
    const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / "uh60-syr-north-tour.miz";
    if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
    const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
    ASSERT_TRUE(m);
    const Scene mission = m->scene();
    MapView widget;
    widget.resize(1280, 900);
    widget.set_scene(terrain_scene(&m->layer, &m->lines, mission.items), true);
    widget.show();
    quorvane_test::settle();
    EXPECT_GT(widget.last_plan().lines_drawn, 0);
    const QSize size = widget.canvas()->size();
    const auto painted = [&](bool direct) {
        QImage shot(size, QImage::Format_RGB32);
        QPainter painter(&shot);
        // A painter clipped to the canvas paints every layer anew.
        if (direct) painter.setClipRect(QRect(QPoint(0, 0), size));
        widget.paint(painter);
        return shot;
    };
    const QImage fresh = painted(true);
    const QImage kept = painted(false);
    EXPECT_TRUE(painted(false) == fresh);
    EXPECT_TRUE(kept == fresh);
    quorvane_test::save_screenshot(&widget, QStringLiteral("map-widget-terrain-uh60-syr-north-tour"));
}

// The kept layer is painted in bands by several threads; a new view after
// a fit, a pan or a zoom, on the whole terrain and on the mission's own
// bounds, of a Caucasus and a Syria mission at 1280 pixels wide: the canvas
// copied from it is the picture painted at once, pixel for pixel.
TEST(MapViewRealData, TheKeptLayerOfEachNewViewIsThePicturePaintedAtOnce) {
    struct Step {
        const char* name;
        std::function<void(MapView&)> apply;
    };
    const std::vector<Step> steps = {
        {"fitted", [](MapView&) {}},
        {"panned one pixel", [](MapView& w) { w.pan_by(1, 0); }},
        {"panned", [](MapView& w) { w.pan_by(-37, 13); }},
        {"zoomed in", [](MapView& w) { w.zoom_by(1); }},
        {"zoomed in further", [](MapView& w) { w.zoom_by(3, QPointF(500, 300)); }},
        {"zoomed out", [](MapView& w) { w.zoom_by(-6); }},
    };
    bool any = false;
    for (const char* name : {"uh60-cau-night-flight.miz", "uh60-syr-north-tour.miz"}) {
        const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
        if (!fs::exists(file)) continue;
        const std::optional<quorvane_test::map::RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
        ASSERT_TRUE(m) << name;
        any = true;
        const Scene mission = m->scene();
        for (const bool theatre : {true, false}) {
            MapView widget;
            widget.resize(1280, 900);
            widget.set_scene(theatre ? terrain_scene(&m->layer, &m->lines, mission.items) : mission, true);
            widget.show();
            quorvane_test::settle();
            const QSize size = widget.canvas()->size();
            const auto painted = [&](bool at_once) {
                QImage shot(size, QImage::Format_RGB32);
                QPainter painter(&shot);
                // A painter clipped to the canvas paints every layer anew.
                if (at_once) painter.setClipRect(QRect(QPoint(0, 0), size));
                widget.paint(painter);
                return shot;
            };
            for (const Step& step : steps) {
                step.apply(widget);
                const QImage at_once = painted(true);
                const QImage kept = painted(false);
                EXPECT_TRUE(kept == at_once) << name << (theatre ? " terrain " : " mission ") << step.name;
                if (theatre && step.name == steps.front().name) {
                    // The canvas as the kept layer shows it, to look at.
                    const QString dir = QString::fromUtf8(QUORVANE_SCREENSHOT_DIR);
                    QDir().mkpath(dir);
                    const QString base = QString::fromUtf8(fs::path(name).stem().string());
                    EXPECT_TRUE(kept.save(dir + QStringLiteral("/map-canvas-kept-terrain-") + base + QStringLiteral(".png")));
                }
            }
            if (theatre) {
                EXPECT_GT(widget.last_plan().lines_drawn, 0) << name;
            }
        }
    }
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

}  // namespace

}  // namespace map_widget_realdata_test
