// The painter of the sketch's primitives: colours, anchors, dashes, and a
// picture of a small scene with Japanese notes.
#include "quorvane/gui/map/map_draw.hpp"

#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quorvane/gui/look/theme.hpp"

#include "quorvane/core/map/map_view_plan.hpp"
#include "support/map_scenes.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace map_draw_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_view;

// Every test starts from an opaque white RGB32 image, so any pixel that is not white was put there
// by the painter under test.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// mkpath also creates missing parent folders and succeeds when the folder is already there. A
// picture that cannot be written fails the test without stopping it.
void save(const QImage& image, const QString& name) {
    const QString dir = QString::fromUtf8(QUORVANE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG"));
}

// The margin below 255 lets faint antialiased edges count as background: a pixel of 241, 241, 241
// is white, while one with any channel at 240 is ink.
bool is_white(QRgb pixel) { return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240; }

// The bounds of the pixels that are not white.
QRect ink(const QImage& image) {
    // Starts as a null rectangle, which united() ignores, so the first ink pixel becomes the box.
    // An image without ink gives back the null rectangle.
    QRect out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!is_white(image.pixel(x, y))) out = out.united(QRect(x, y, 1, 1));
        }
    }
    return out;
}

TEST(MapDraw, ShapesTakeTheirColoursAndDashes) {
    QImage image = canvas(100, 40);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        Prim dashed;
        dashed.coords = {0, 10, 100, 10};
        dashed.fill = "#ff0000";
        dashed.width = 2;
        // QPen counts dashes in pen widths, so at width 2 this must reach the pen as {3, 2}.
        // Passed on unscaled it would draw 12 pixels on and 8 off, and the gap checked below at x
        // 6 to 9 would be red.
        dashed.dash = {6, 4};  // pixels: 6 on, 4 off
        map_draw::_draw(painter, dashed);
        Prim box;
        box.op = PrimOp::rect;
        box.coords = {10, 20, 30, 35};
        box.fill = "white";
        box.outline = "#0000ff";
        map_draw::_draw(painter, box);
    }
    // Along the dashed line: 6 red pixels, then 4 white.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(qRed(image.pixel(x, 10)), 255) << x;
    for (int x = 6; x < 10; ++x) EXPECT_TRUE(is_white(image.pixel(x, 10))) << x;
    EXPECT_EQ(qRed(image.pixel(12, 10)), 255);
    EXPECT_EQ(qBlue(image.pixel(10, 27)), 255);
    EXPECT_TRUE(is_white(image.pixel(20, 27)));  // filled white inside
}

// Compares the ink of one text with its anchor point. Ink is not the font's box, since glyphs have
// side bearings and rarely fill the ascent, so each check allows a few pixels.
TEST(MapDraw, TextsSitAtTheirAnchors) {
    for (const Anchor anchor : {Anchor::w, Anchor::nw, Anchor::sw, Anchor::center}) {
        QImage image = canvas(200, 100);
        {
            QPainter painter(&image);
            Prim text;
            text.op = PrimOp::text;
            text.coords = {100, 50};
            text.text = "地図 Map";
            text.fill = "#000000";
            text.anchor = anchor;
            text.size = 12;
            map_draw::_draw(painter, text);
        }
        // A null box means nothing was drawn; stopping here keeps the position checks from judging
        // an empty rectangle.
        const QRect box = ink(image);
        ASSERT_FALSE(box.isNull()) << to_text(anchor);
        switch (anchor) {
            case Anchor::w:
                EXPECT_NEAR(box.left(), 100, 3);
                EXPECT_NEAR(box.center().y(), 50, 4);
                break;
            case Anchor::nw:
                EXPECT_NEAR(box.left(), 100, 3);
                // The font box's top lies on the anchor, so ink may start at 50 or a little lower,
                // but not above it.
                EXPECT_GE(box.top(), 50);
                EXPECT_LE(box.top(), 56);
                break;
            case Anchor::sw:
                // The box's bottom lies on the anchor and the baseline sits one descent higher;
                // the tail of the "p" reaches into that space.
                EXPECT_LE(box.bottom(), 50);
                EXPECT_GE(box.bottom(), 44);
                break;
            case Anchor::center:
                EXPECT_NEAR(box.center().x(), 100, 3);
                EXPECT_NEAR(box.center().y(), 50, 4);
                break;
        }
    }
}

TEST(MapDraw, AMeasuredLabelKeepsTheBoxOfItsOwnTextAndSize) {
    // Each label measured again, after others of the same text or size: the
    // box is always the one the font's metrics give for its text and size.
    const std::vector<std::pair<std::string, int>> labels = {
        {"Batumi", 9}, {"Batumi", 14}, {"バトゥミ", 9}, {"Kobuleti", 9}, {"Batumi", 9}, {"バトゥミ", 14}};
    // The second round asks for labels that have all been measured before. A measure kept by text
    // alone would give "Batumi" at 9 the box of "Batumi" at 14.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [text, size] : labels) {
            Prim prim;
            prim.op = PrimOp::text;
            prim.coords = {10, 20};
            prim.text = text;
            prim.size = size;
            // With this anchor the box's top left corner is the coordinate itself, so the expected
            // box needs no shift.
            prim.anchor = Anchor::nw;
            const QFontMetricsF metrics(theme::font(size));
            const QRectF expected(10, 20, metrics.horizontalAdvance(QString::fromStdString(text)),
                                  metrics.ascent() + metrics.descent());
            EXPECT_EQ(map_draw::text_bounds(prim), expected) << text << " " << size << " round " << round;
        }
    }
}

TEST(MapDraw, ALabelDrawnTwiceGivesThePixelsOfItsTextDrawnAnew) {
    // Labels are shaped once and drawn again from their kept glyphs: each
    // draw, at any anchor and sub-pixel place, gives the pixels the painter
    // gives for the text itself at the same baseline, for a painter set to
    // either direction and for one that follows the text's (an image's
    // painter does), with texts of either direction.
    struct Label {
        std::string text;
        int size;
    };
    // Tabs, line breaks, mixed scripts and right-to-left words are where shaping text once could
    // part from what drawText does with the string.
    const std::vector<Label> labels = {
        {"Batumi", 8},           {"バトゥミ", 9},   {"Kobuleti 飛行場", 8}, {"TACAN 41X (BTM)", 7},
        {"中央 Map ←→ 1.5", 14}, {"tab\there", 9},  {"two\nlines", 9},      {"حلب", 9},
        {"Aleppo حلب", 8},       {"שלום Batumi", 9}};
    for (const Qt::LayoutDirection direction : {Qt::LayoutDirectionAuto, Qt::LeftToRight, Qt::RightToLeft}) {
        for (const Label& label : labels) {
            for (const Anchor anchor : {Anchor::w, Anchor::nw, Anchor::sw, Anchor::center}) {
                // The fractional places catch glyphs snapped to whole pixels, which would change
                // their antialiased edges.
                for (const QPointF at : {QPointF(60, 40), QPointF(60.37, 40.81), QPointF(61.5, 39.25)}) {
                    Prim prim;
                    prim.op = PrimOp::text;
                    prim.coords = {at.x(), at.y()};
                    prim.text = label.text;
                    prim.fill = "#3f5a69";
                    prim.size = label.size;
                    prim.anchor = anchor;
                    const QString text = QString::fromStdString(label.text);
                    const QFont font = theme::font(label.size);
                    const QFontMetricsF metrics(font);
                    // drawText wants the baseline, but the box runs from the ascent above it to
                    // the descent below. With ascent 9 and descent 3 this is 3: for an anchor at y
                    // 40 the baseline is 43 and the box spans 34 to 46, centred on 40.
                    const double middle = (metrics.ascent() - metrics.descent()) / 2;
                    QPointF baseline = at;
                    switch (anchor) {
                        case Anchor::w:
                            baseline.ry() += middle;
                            break;
                        case Anchor::nw:
                            baseline.ry() += metrics.ascent();
                            break;
                        case Anchor::sw:
                            baseline.ry() -= metrics.descent();
                            break;
                        case Anchor::center:
                            baseline.rx() -= metrics.horizontalAdvance(text) / 2;
                            baseline.ry() += middle;
                            break;
                    }
                    QImage expected = canvas(240, 90);
                    {
                        QPainter painter(&expected);
                        // Direction and render hints must match those of the painter given to
                        // _draw below, or the images would differ for reasons other than the
                        // label.
                        painter.setLayoutDirection(direction);
                        painter.setRenderHint(QPainter::Antialiasing, true);
                        painter.setRenderHint(QPainter::TextAntialiasing, true);
                        painter.setFont(font);
                        // The same colour as the label's fill, #3f5a69.
                        painter.setPen(QColor(0x3f, 0x5a, 0x69));
                        painter.drawText(baseline, text);
                    }
                    for (int round = 0; round < 2; ++round) {
                        // A new canvas for each round: antialiased text drawn over itself would
                        // darken its edges and break the comparison.
                        QImage drawn = canvas(240, 90);
                        {
                            QPainter painter(&drawn);
                            painter.setLayoutDirection(direction);
                            painter.setRenderHint(QPainter::Antialiasing, true);
                            painter.setRenderHint(QPainter::TextAntialiasing, true);
                            // No font or pen is set on this painter beforehand, so _draw has to
                            // take both from the primitive.
                            map_draw::_draw(painter, prim);
                        }
                        EXPECT_TRUE(drawn == expected)
                            << label.text << " anchor " << to_text(anchor) << " at " << at.x() << "," << at.y()
                            << " round " << round << " direction " << direction;
                    }
                }
            }
        }
    }
}

TEST(MapDraw, ASmallSceneWithJapaneseNotes) {
    Scene scene;
    geo::TerrainGeo layer = quorvane_test::map::small_layer();
    scene.places = layer.places;
    scene.geo_note = "地形「Testland」: 町 2・飛行場 1・ビーコン 1（DCS の地形データ、誤差 最大 0.7 m）";
    MapItem group;
    group.kind = ItemKind::group;
    group.key = quorvane_test::map::group_key(1);
    group.label = U"第1小隊";
    group.coalition = "red";
    group.x = 1000;
    group.y = 1000;
    group.route = {{1000, 1000}, {2500, 3000}, {-500, 3500}};
    // The box is worked out from the item as it stands, so position and route are set first; the
    // zone's radius likewise comes before its box.
    group.box = item_box(group);
    MapItem zone;
    zone.kind = ItemKind::zone_circle;
    zone.x = -500;
    zone.y = 0;
    zone.radius = 800;
    zone.box = item_box(zone);
    scene.items = {group, zone};
    // Wide enough for both items: the zone reaches x -500 - 800 = -1300, and the route goes no
    // further than 2500 and 3500.
    scene.bounds = Box{-1300, -2000, 3000, 4000};
    // The view, the plan, the canvas and to_screen below must share the size 640 by 420, or the
    // marker would not be where the check looks.
    const View view = fit(scene.bounds, 640, 420);
    const DrawPlan plan = plan_draw(scene, view, 640, 420);
    QImage image = canvas(640, 420);
    {
        QPainter painter(&image);
        map_draw::draw_plan(painter, plan);
    }
    save(image, QStringLiteral("map-draw-small-scene"));
    // The red marker is painted where the plan put it.
    const auto [px, py] = to_screen(view, 640, 420, 1000, 1000);
    // The casts drop the fraction, giving the pixel that holds the point. The zone cannot cover
    // it: its centre is about 1800 away and its radius is 800.
    const QRgb centre = image.pixel(static_cast<int>(px), static_cast<int>(py));
    EXPECT_EQ(qRed(centre), 0xba);
    EXPECT_EQ(qGreen(centre), 0x55);
}

}  // namespace

}  // namespace map_draw_test
