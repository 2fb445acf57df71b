// The map widget with a real mission's scene over its real terrain and line
// data (markers, routes, zones, notes, scale bar, coastline and borders),
// saved as a picture to look at.
#include "quorvane/gui/map/map_widget.hpp"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace map_widget_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
namespace fs = std::filesystem;

// The widget's canvas of `size` painted into an image: `at_once` with a
// painter clipped to the canvas, which paints every layer anew; otherwise
// as the widget paints on screen, from what it keeps.
QImage canvas_painting(MapView& widget, QSize size, bool at_once) {
    QImage shot(size, QImage::Format_RGB32);
    QPainter painter(&shot);
    if (at_once) painter.setClipRect(QRect(QPoint(0, 0), size));
    widget.paint(painter);
    return shot;
}

// The way every widget paints its layer while it lives (see
// detail::set_band_choice).
struct BandChoice {
    explicit BandChoice(std::optional<bool> bands) { detail::set_band_choice(bands); }
    ~BandChoice() { detail::set_band_choice(std::nullopt); }
    BandChoice(const BandChoice&) = delete;
    BandChoice& operator=(const BandChoice&) = delete;
};

using quorvane_test::map::RealTerrainMission;

// Each real mission on a Caucasus and a Syria map the test data holds,
// opened with its terrain and given to `body` with its scene; `any` tells
// whether one was there. A mission that does not open, or a fatal failure
// in `body`, ends the run. Called through ASSERT_NO_FATAL_FAILURE.
void for_each_real_mission(bool& any,
                           const std::function<void(const char*, const RealTerrainMission&, const Scene&)>& body) {
    for (const char* name : {"uh60-cau-night-flight.miz", "uh60-syr-north-tour.miz"}) {
        const fs::path file = fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name;
        if (!fs::exists(file)) continue;
        const std::optional<RealTerrainMission> m = quorvane_test::map::open_real_terrain(file);
        ASSERT_TRUE(m) << name;
        any = true;
        const Scene mission = m->scene();
        body(name, *m, mission);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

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
    const auto painted = [&](bool direct) { return canvas_painting(widget, size, direct); };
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
    // In bands wherever the widget can, whatever a paint takes here.
    const BandChoice bands(true);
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
    ASSERT_NO_FATAL_FAILURE(for_each_real_mission(any, [&](const char* name, const RealTerrainMission& m,
                                                           const Scene& mission) {
        for (const bool theatre : {true, false}) {
            MapView widget;
            widget.resize(1280, 900);
            widget.set_scene(theatre ? terrain_scene(&m.layer, &m.lines, mission.items) : mission, true);
            widget.show();
            quorvane_test::settle();
            const QSize size = widget.canvas()->size();
            const auto painted = [&](bool at_once) { return canvas_painting(widget, size, at_once); };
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
    }));
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

// Selection changes on the whole terrain of a Caucasus and a Syria mission
// (a group, another far away, several, a static, none), painted by the
// main thread alone and in bands: the rows of the kept layer repainted
// where the plan changed give the canvas painted at once, pixel for pixel.
TEST(MapViewRealData, ASelectionChangeRepaintsOnlyItsRowsAndGivesThePicturePaintedAtOnce) {
    bool any = false;
    ASSERT_NO_FATAL_FAILURE(for_each_real_mission(any, [&](const char* name, const RealTerrainMission& m,
                                                           const Scene& mission) {
        std::vector<Key> groups;
        std::vector<Key> statics;
        for (const MapItem& item : mission.items) {
            if (item.kind == ItemKind::group) groups.push_back(item.key);
            if (item.kind == ItemKind::static_) statics.push_back(item.key);
        }
        ASSERT_GE(groups.size(), 4u) << name;
        std::vector<std::set<Key>> selections = {{groups.front()},
                                                 {groups.back()},
                                                 {groups[groups.size() / 2]},
                                                 {groups.front(), groups.back(), groups[1]},
                                                 {}};
        if (!statics.empty()) selections.push_back({statics.front()});
        for (const bool bands : {false, true}) {
            const BandChoice choice(bands);
            MapView widget;
            widget.resize(1280, 900);
            widget.set_scene(terrain_scene(&m.layer, &m.lines, mission.items), true);
            widget.show();
            quorvane_test::settle();
            const QSize size = widget.canvas()->size();
            const auto painted = [&](bool at_once) { return canvas_painting(widget, size, at_once); };
            painted(false);
            const std::uint64_t before = widget.row_repaints();
            for (std::size_t k = 0; k < selections.size(); ++k) {
                widget.set_selection(selections[k]);
                const QImage kept = painted(false);
                EXPECT_TRUE(kept == painted(true)) << name << " selection " << k << (bands ? " bands" : "");
            }
            EXPECT_GT(widget.row_repaints(), before) << name;
        }
    }));
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

// The canvas painted the plain way: every primitive by the painter's own
// call, a text by drawText with its font, nothing kept from one primitive or
// one paint to the next; the plan's primitives but its notes, then the note
// lines on their white backing. What the widget paints by its own ways
// (measured and shaped labels, kept pens, bands) must give these pixels.
QImage painted_plainly(const MapView& widget) {
    const QSize size = widget.canvas()->size();
    QImage image(size, QImage::Format_RGB32);
    image.fill(theme::colour(CANVAS_COLOUR));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const auto colour = [](const std::string& name) { return theme::colour(name == "white" ? "#ffffff" : name); };
    const auto pen = [&](const std::string& name, const Prim& prim) {
        if (name.empty()) return QPen(Qt::NoPen);
        QPen out(colour(name));
        out.setWidthF(prim.width);
        out.setCapStyle(Qt::FlatCap);
        out.setJoinStyle(Qt::MiterJoin);
        if (!prim.dash.empty() && prim.width > 0) {
            QList<qreal> pattern;
            for (const double d : prim.dash) pattern.push_back(d / prim.width);
            out.setDashPattern(pattern);
        }
        return out;
    };
    const auto points = [](const std::vector<double>& c) {
        QPolygonF out;
        for (std::size_t i = 0; i + 1 < c.size(); i += 2) out.append(QPointF(c[i], c[i + 1]));
        return out;
    };
    const auto corners = [](const std::vector<double>& c) {
        return QRectF(QPointF(c[0], c[1]), QPointF(c[2], c[3])).normalized();
    };
    // Where a text's baseline starts, and its box.
    const auto place = [](const Prim& prim) {
        const QFontMetricsF metrics(theme::font(prim.size));
        const QString text = QString::fromStdString(prim.text);
        const double middle = (metrics.ascent() - metrics.descent()) / 2;
        QPointF at(prim.coords[0], prim.coords[1]);
        switch (prim.anchor) {
            case Anchor::w:
                at.ry() += middle;
                break;
            case Anchor::nw:
                at.ry() += metrics.ascent();
                break;
            case Anchor::sw:
                at.ry() -= metrics.descent();
                break;
            case Anchor::center:
                at.rx() -= metrics.horizontalAdvance(text) / 2;
                at.ry() += middle;
                break;
        }
        const QRectF box(at.x(), at.y() - metrics.ascent(), metrics.horizontalAdvance(text),
                         metrics.ascent() + metrics.descent());
        return std::pair(at, box);
    };
    const auto draw = [&](const Prim& prim) {
        switch (prim.op) {
            case PrimOp::text:
                if (prim.coords.size() < 2 || prim.text.empty()) return;
                painter.setPen(colour(prim.fill.empty() ? std::string("#000000") : prim.fill));
                painter.setFont(theme::font(prim.size));
                painter.drawText(place(prim).first, QString::fromStdString(prim.text));
                return;
            case PrimOp::line:
                if (prim.coords.size() < 4 || prim.fill.empty()) return;
                painter.setPen(pen(prim.fill, prim));
                painter.setBrush(Qt::NoBrush);
                painter.drawPolyline(points(prim.coords));
                return;
            case PrimOp::oval:
            case PrimOp::rect:
            case PrimOp::polygon:
                painter.setPen(pen(prim.outline, prim));
                painter.setBrush(prim.fill.empty() ? QBrush(Qt::NoBrush) : QBrush(colour(prim.fill)));
                if (prim.op == PrimOp::oval) {
                    painter.drawEllipse(corners(prim.coords));
                } else if (prim.op == PrimOp::rect) {
                    painter.drawRect(corners(prim.coords));
                } else {
                    painter.drawPolygon(points(prim.coords));
                }
                return;
        }
    };
    for (const Prim& prim : widget.last_plan().prims) {
        if (prim.tag != "note") draw(prim);
    }
    for (const Prim& note : widget.shown_notes()) {
        Prim backing;
        backing.op = PrimOp::rect;
        const QRectF box = place(note).second.adjusted(-3, -1, 3, 1);
        backing.coords = {box.left(), box.top(), box.right(), box.bottom()};
        backing.fill = "white";
        draw(backing);
    }
    for (const Prim& note : widget.shown_notes()) draw(note);
    return image;
}

// New views of the whole terrain and of the mission, fitted, panned and
// zoomed, of a Caucasus and a Syria mission at 1280 pixels wide: the canvas
// as the widget paints it (its kept layer, in bands and by the main thread
// alone) is the plain painting, pixel for pixel, within the focus edge.
TEST(MapViewRealData, EachNewViewIsThePlainPainting) {
    struct Step {
        const char* name;
        std::function<void(MapView&)> apply;
    };
    const std::vector<Step> steps = {
        {"fitted", [](MapView&) {}},
        {"panned", [](MapView& w) { w.pan_by(-137, 53.5); }},
        {"zoomed in", [](MapView& w) { w.zoom_by(2, QPointF(500.3, 300.7)); }},
        {"zoomed out", [](MapView& w) { w.zoom_by(-3); }},
    };
    bool any = false;
    ASSERT_NO_FATAL_FAILURE(for_each_real_mission(any, [&](const char* name, const RealTerrainMission& m,
                                                           const Scene& mission) {
        for (const bool theatre : {true, false}) {
            MapView widget;
            widget.resize(1280, 900);
            widget.set_scene(theatre ? terrain_scene(&m.layer, &m.lines, mission.items) : mission, true);
            widget.show();
            quorvane_test::settle();
            const QSize size = widget.canvas()->size();
            const QRect inside(1, 1, size.width() - 2, size.height() - 2);
            for (const Step& step : steps) {
                step.apply(widget);
                // Two new views just beside it: the first painted in bands,
                // the second by the main thread alone.
                for (int round = 0; round < 2; ++round) {
                    const BandChoice bands(round == 0);
                    widget.pan_by(round == 0 ? 0.5 : 0.25, 0.0);
                    const QImage shot = canvas_painting(widget, size, false);
                    const QImage plain = painted_plainly(widget);
                    EXPECT_TRUE(shot.copy(inside) == plain.copy(inside))
                        << name << (theatre ? " terrain " : " mission ") << step.name << " round " << round;
                }
            }
        }
    }));
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

}  // namespace

}  // namespace map_widget_realdata_test
