// The map sketch widget: the press, drag and release handling (click, pan,
// move, blocked, cancelled), the wheel and keys, the zone focus, hover
// texts, the right-click hook, the pending fit, and the map image under the
// sketch with a stand-in tile layer.
#include "quorvane/gui/map/map_widget.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/map/map_draw.hpp"
#include "support/map_scenes.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace map_widget_test {

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
using quorvane_test::map::group_key;
using quorvane_test::map::static_key;

// Tolerance for world coordinates and view centres. Checks in screen pixels use a looser 1e-6 and
// checks of the scale a tighter 1e-12, written out where they are used.
constexpr double NEAR = 1e-9;

// A stand-in tile layer: one image that the test gives, and a record of
// every `show`.
class FakeTiles : public TileImages {
public:
    // One recorded call of `show`. The projection is kept as a bare address to compare identity
    // with; the record does not keep the object alive, so don't dereference it later.
    struct Shown {
        View view;
        int width;
        int height;
        const geo::Projection* projection;
    };

    // Null until the first `render`. Later renders replace the picture inside the same member, so
    // the address stays the same and can't tell one image from the next.
    const QImage* image() const override { return image_.isNull() ? nullptr : &image_; }
    // Set together with the image in `render`, so the two are either both present or both missing.
    std::optional<ImageView> image_view() const override { return made_; }
    QString attribution() const override { return QStringLiteral("© OpenStreetMap contributors"); }
    // Records the request and produces no image. This lets a test look at the widget in the state
    // where tiles were asked for but nothing has arrived yet.
    void show(const View& view, int width, int height, std::shared_ptr<const geo::Projection> projection,
              ToWorld to_world) override {
        shown.push_back({view, width, height, projection.get()});
        last_to_world = std::move(to_world);
    }

    // An image of one colour rendered for the given view and size.
    void render(const View& view, int width, int height, QColor colour) {
        // A single flat colour means that a pixel read anywhere clear of the sketch tells which
        // image was painted. The widget is not told: a test calls `tiles_ready` afterwards, as a
        // real arrival would.
        image_ = QImage(width, height, QImage::Format_RGB32);
        image_.fill(colour);
        made_ = ImageView{view, width, height};
    }

    std::vector<Shown> shown;
    ToWorld last_to_world;

private:
    QImage image_;
    std::optional<ImageView> made_;
};

// A group whose box is the single point it stands on. A test that adds a route has to compute the
// box again, as the route would lie outside this one.
MapItem group_at(int index, double x, double y, std::string label = "G") {
    MapItem item;
    item.kind = ItemKind::group;
    item.key = group_key(index);
    item.x = x;
    item.y = y;
    item.label = text::from_utf8(label);
    item.coalition = "blue";
    item.category = "vehicle";
    item.units = 2;
    item.box = Box{x, y, x, y};
    return item;
}

// The index serves both as the last part of the key and as the zone id. The box reaches one radius
// to each side: a centre of -1500 with radius 400 gives -1900 to -1100.
MapItem circle_zone(int index, double x, double y, double radius) {
    MapItem item;
    item.kind = ItemKind::zone_circle;
    item.key = {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), lua::LuaKey(index)};
    item.x = x;
    item.y = y;
    item.radius = radius;
    item.zone_id = index;
    item.box = Box{x - radius, y - radius, x + radius, y + radius};
    return item;
}

// Two groups, a static and a circle zone, over 4 km by 4 km.
Scene small_scene() {
    Scene scene;
    scene.items.push_back(group_at(1, 0, 0, "Alpha"));
    scene.items.push_back(group_at(2, 1000, 1000, "Bravo"));
    // Built as a group and then turned into a static. Both the kind and the key must be replaced,
    // so the index 3 given here does not survive in the key.
    MapItem depot = group_at(3, -1000, 1000, "Depot");
    depot.kind = ItemKind::static_;
    depot.key = static_key(1);
    scene.items.push_back(depot);
    // The order of the items is part of the contract: tests read Alpha as items[0] and this zone
    // as items[3].
    scene.items.push_back(circle_zone(1, -1500, -1500, 400));
    // Fixed by hand, not derived from the items, so that the fitted view follows from these
    // numbers and the canvas size alone.
    scene.bounds = Box{-2000, -2000, 2000, 2000};
    return scene;
}

// `button` is the one that caused the event, `buttons` the ones held afterwards. A move has no
// causing button, so `buttons` is what separates a drag from a hover. The event is delivered
// before the call returns, so a test can check the result on the next line.
void send_mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget* w, QPointF at, Qt::KeyboardModifiers m = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, m);
}
void drag_to(QWidget* w, QPointF at) { send_mouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
// Qt leaves the released button out of `buttons`, hence no button here although the left one
// caused the event.
void release(QWidget* w, QPointF at, Qt::KeyboardModifiers m = Qt::NoModifier) {
    send_mouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, m);
}
void hover(QWidget* w, QPointF at) { send_mouse(w, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }

// Sends an angle delta and no pixel delta, as a plain mouse wheel does. Qt counts in eighths of a
// degree, so 120 is one usual notch of 15 degrees.
void wheel(QWidget* w, QPointF at, int delta) {
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &event);
}

// What the host saw.
struct HostLog {
    // One entry for each call of `on_select`; no value means that empty space was clicked.
    // `additive` grows in the same call, so equal indices belong together.
    std::vector<std::optional<Key>> selects;
    std::vector<bool> additive;
    std::vector<std::pair<std::int64_t, std::int64_t>> moves;
    std::vector<Point> points;
    std::vector<std::optional<Key>> contexts;
};

// A widget shown at 400 by 300 with the small scene fitted. The host of
// `reselect` selects what is pressed at once, as the main window does.
struct Fixture {
    // The callbacks capture `this`, so a fixture has to stay where it was built: copying or moving
    // it would leave them pointing at the old object.
    explicit Fixture(bool with_move = true, bool reselect = true) {
        MapViewOptions options;
        options.on_select = [this, reselect](const MapItem* item, bool additive) {
            log.selects.push_back(item ? std::optional<Key>(item->key) : std::nullopt);
            log.additive.push_back(additive);
            // Runs inside the widget's own press handling, so the selection has already changed
            // when the callback returns. That is what lets one press both select a group and begin
            // to move it. Zones are left out, as the widget keeps their focus itself.
            if (reselect && item != nullptr && !is_zone_kind(item->kind)) widget->set_selection({item->key});
        };
        if (with_move) {
            options.on_move = [this](std::int64_t n, std::int64_t e) { log.moves.emplace_back(n, e); };
            // An empty string allows the move, any other text refuses it and is shown to the user.
            // It is read through the fixture at the time of the call, so a test may set `refusal`
            // after construction.
            options.can_move = [this] { return refusal; };
        }
        options.on_point = [this](double x, double y) { log.points.emplace_back(x, y); };
        options.on_context = [this](const MapItem* item, QPoint, Point) {
            log.contexts.push_back(item ? std::optional<Key>(item->key) : std::nullopt);
        };
        widget = std::make_unique<MapView>(nullptr, options);
        widget->resize(400, 300);
        widget->set_scene(small_scene(), true);
        widget->show();
        // The canvas gets its real size from the layout once the widget is shown. Positions worked
        // out before this point would belong to another size.
        quorvane_test::settle();
        canvas = widget->canvas();
    }

    // Uses the view of the moment. A position taken before a pan or zoom keeps its old pixel,
    // which is what tests rely on when they compare before with after.
    QPointF screen_of(double x, double y) const {
        const Point p = to_screen(widget->view(), canvas->width(), canvas->height(), x, y);
        return {p.first, p.second};
    }

    HostLog log;
    std::string refusal;
    // Declared after `log` and `refusal` so that it is destroyed before them: a callback during
    // teardown would still find both alive.
    std::unique_ptr<MapView> widget;
    // Borrowed from the widget, which owns it.
    QWidget* canvas = nullptr;
};

TEST(MapView, PendingFitWaitsForTheFirstSize) {
    MapView widget;
    widget.set_scene(small_scene(), true);
    EXPECT_EQ(widget.view(), View{});  // no size yet: only marked
    widget.resize(400, 300);
    widget.show();
    quorvane_test::settle();
    const QWidget* canvas = widget.canvas();
    // Guards the next check: fitting to a canvas without a real size would prove nothing.
    ASSERT_GT(canvas->width(), 1);
    EXPECT_EQ(widget.view(), fit(small_scene().bounds, canvas->width(), canvas->height(), 40.0));
    // A resize alone never refits.
    widget.pan_by(30, 0);
    // Taken after a pan so that it differs from the fitted view. If the resize fitted again, the
    // comparison below would notice.
    const View panned = widget.view();
    widget.resize(420, 320);
    quorvane_test::settle();
    EXPECT_EQ(widget.view(), panned);
    EXPECT_FALSE(widget.last_plan().prims.empty());
}

TEST(MapView, ThreePixelsAreAClickAndFourADrag) {
    struct Case {
        double travel;
        bool click;
    };
    // The two travels lie on either side of the threshold. Each gets a fresh fixture, so neither
    // the view nor the log carries over.
    for (const Case c : {Case{3.0, true}, Case{4.0, false}}) {
        Fixture f;
        const View before = f.widget->view();
        const QPointF start(20, 20);  // empty space
        press(f.canvas, start);
        drag_to(f.canvas, start + QPointF(c.travel, 0));
        release(f.canvas, start + QPointF(c.travel, 0));
        if (c.click) {
            EXPECT_EQ(f.widget->view(), before);
            ASSERT_EQ(f.log.selects.size(), 1u);
            EXPECT_FALSE(f.log.selects[0]);
            ASSERT_EQ(f.log.points.size(), 1u);
            // The reported point belongs to where the button was released, 3 pixels to the right
            // of the press, not to the press itself.
            const Point expected = to_world(before, f.canvas->width(), f.canvas->height(), start.x() + 3, start.y());
            EXPECT_NEAR(f.log.points[0].first, expected.first, NEAR);
            EXPECT_NEAR(f.log.points[0].second, expected.second, NEAR);
        } else {
            // The whole 4 pixels count once the threshold is passed; the travel spent on reaching
            // it is not lost.
            EXPECT_EQ(f.widget->view(), pan(before, 4, 0));
            EXPECT_TRUE(f.log.selects.empty());
            EXPECT_TRUE(f.log.points.empty());
        }
        EXPECT_FALSE(f.widget->drag_mode());
    }
}

TEST(MapView, PanDragFollowsThePointer) {
    Fixture f;
    const View before = f.widget->view();
    press(f.canvas, {20, 20});
    // Each move pans by the step since the last position. From (20, 20) to (30, 25) is a step of
    // 10, 5 and on to (50, 45) one of 20, 20. Panning by the distance from the press each time
    // would count the first step twice.
    drag_to(f.canvas, {30, 25});
    drag_to(f.canvas, {50, 45});
    EXPECT_EQ(f.widget->drag_mode(), DragMode::pan);
    release(f.canvas, {50, 45});
    const View expected = pan(pan(before, 10, 5), 20, 20);
    EXPECT_NEAR(f.widget->view().centre_x, expected.centre_x, NEAR);
    EXPECT_NEAR(f.widget->view().centre_y, expected.centre_y, NEAR);
}

TEST(MapView, MoveDragShowsThePreviewAndReportsTheOffset) {
    Fixture f;
    const QPointF alpha = f.screen_of(0, 0);
    press(f.canvas, alpha);
    // Nothing was selected before, so the widget asks the host during the press. The host selects
    // Alpha, the widget finds it selected, and the drag becomes a move instead of a pan.
    ASSERT_EQ(f.log.selects.size(), 1u);  // the press selected it at once
    EXPECT_EQ(f.log.selects[0], group_key(1));
    EXPECT_EQ(f.widget->drag_mode(), DragMode::move);
    drag_to(f.canvas, alpha + QPointF(25, -10));
    ASSERT_TRUE(f.widget->move_preview_shown());
    // Worked out by the same function and from the same two positions as the widget uses, so the
    // text and the reported move can be compared exactly. The view must not change during a move
    // drag, or the offset would differ.
    const auto [north, east] = drag_offset(f.widget->view(), {alpha.x(), alpha.y()}, {alpha.x() + 25, alpha.y() - 10});
    ASSERT_TRUE(f.widget->pointer_text());
    EXPECT_EQ(f.widget->pointer_text()->text.toStdString(),
              format_offset(north, east) + "\n離すと移動 · Esc で取り消し");
    release(f.canvas, alpha + QPointF(25, -10));
    EXPECT_FALSE(f.widget->move_preview_shown());
    EXPECT_FALSE(f.widget->pointer_text());
    ASSERT_EQ(f.log.moves.size(), 1u);
    // The host gets the very offset that the pointer text announced. The widget does not move the
    // item itself; it leaves that to `on_move`.
    EXPECT_EQ(f.log.moves[0], std::make_pair(north, east));
    EXPECT_EQ(f.log.selects.size(), 1u);  // the press selected: the release adds nothing
}

TEST(MapView, EscapeCancelsAMove) {
    Fixture f;
    const QPointF alpha = f.screen_of(0, 0);
    press(f.canvas, alpha);
    drag_to(f.canvas, alpha + QPointF(30, 0));
    ASSERT_TRUE(f.widget->move_preview_shown());
    QTest::keyClick(f.canvas, Qt::Key_Escape);
    EXPECT_FALSE(f.widget->move_preview_shown());
    EXPECT_FALSE(f.widget->pointer_text());
    // The button is still down when Escape cancels the drag, so a release always follows. It must
    // count neither as a drop nor as a click, or the log would gain a move or a second select.
    release(f.canvas, alpha + QPointF(30, 0));
    EXPECT_TRUE(f.log.moves.empty());
    EXPECT_EQ(f.log.selects.size(), 1u);
}

TEST(MapView, PressOnAGroupTheHostDoesNotSelectPans) {
    Fixture f(true, false);
    const QPointF alpha = f.screen_of(0, 0);
    const View before = f.widget->view();
    press(f.canvas, alpha);
    // The host was asked and did nothing, so Alpha is still unselected after the callback. The
    // widget then falls back to a pan and does not move something that the user sees as
    // unselected.
    EXPECT_EQ(f.log.selects.size(), 1u);
    EXPECT_EQ(f.widget->drag_mode(), DragMode::pan);
    drag_to(f.canvas, alpha + QPointF(10, 0));
    release(f.canvas, alpha + QPointF(10, 0));
    EXPECT_EQ(f.widget->view(), pan(before, 10, 0));
    EXPECT_TRUE(f.log.moves.empty());
}

TEST(MapView, RefusedMoveShowsTheReasonAndReportsNothing) {
    Fixture f;
    // Set after construction and before the press; `can_move` reads it when the widget asks.
    f.refusal = "処理中のため移動できません";
    const QPointF alpha = f.screen_of(0, 0);
    const View before = f.widget->view();
    press(f.canvas, alpha);
    drag_to(f.canvas, alpha + QPointF(20, 0));
    EXPECT_EQ(f.widget->drag_mode(), DragMode::blocked);
    ASSERT_TRUE(f.widget->pointer_text());
    EXPECT_EQ(f.widget->pointer_text()->text.toStdString(), f.refusal);
    EXPECT_FALSE(f.widget->move_preview_shown());
    // The drag stays refused however far it goes. It must not turn into a pan either, which the
    // unchanged view below shows.
    drag_to(f.canvas, alpha + QPointF(40, 0));
    release(f.canvas, alpha + QPointF(40, 0));
    EXPECT_TRUE(f.log.moves.empty());
    EXPECT_EQ(f.widget->view(), before);
    EXPECT_FALSE(f.widget->pointer_text());
}

TEST(MapView, ClicksOnSelectedGroupsAndWithControl) {
    Fixture f;
    // Selected before the press, so the press has no need to report it. The single select logged
    // below therefore comes from the release.
    f.widget->set_selection({group_key(1)});
    const QPointF alpha = f.screen_of(0, 0);
    // A click on a selected group reaches the host on release, not additive.
    press(f.canvas, alpha);
    release(f.canvas, alpha);
    ASSERT_EQ(f.log.selects.size(), 1u);
    EXPECT_EQ(f.log.selects[0], group_key(1));
    EXPECT_FALSE(f.log.additive[0]);
    // A Control-click toggles; a Control-drag pans.
    press(f.canvas, alpha, Qt::ControlModifier);
    // Control wins over the selection: Alpha is selected, yet the press does not prepare a move. A
    // release without travel then counts as a click with the additive flag set.
    EXPECT_EQ(f.widget->drag_mode(), DragMode::pan);
    release(f.canvas, alpha, Qt::ControlModifier);
    ASSERT_EQ(f.log.selects.size(), 2u);
    EXPECT_TRUE(f.log.additive[1]);
    EXPECT_TRUE(f.log.points.empty());
}

TEST(MapView, WithoutOnMovePressesNeverSelect) {
    Fixture f(false);
    const QPointF alpha = f.screen_of(0, 0);
    press(f.canvas, alpha);
    // Selecting on press exists to let a move begin at once. Without `on_move` there is nothing to
    // begin, so the group is reported on neither the press nor the release of a drag.
    EXPECT_TRUE(f.log.selects.empty());
    drag_to(f.canvas, alpha + QPointF(10, 0));
    EXPECT_EQ(f.widget->drag_mode(), DragMode::pan);
    release(f.canvas, alpha + QPointF(10, 0));
    EXPECT_TRUE(f.log.selects.empty());
}

TEST(MapView, WheelZoomsAroundThePointer) {
    struct Case {
        int delta;
        double factor;
    };
    // Each 120 of delta multiplies the scale by 1.25. A delta of -240 is two steps back: 1 /
    // 1.5625 = 0.64.
    for (const Case c : {Case{120, 1.25}, Case{-240, 1 / (1.25 * 1.25)}}) {
        Fixture f;
        const View before = f.widget->view();
        const QPointF at(100, 80);
        // The world point under the pointer before the zoom. It has to land on the same pixel
        // afterwards, which is what zooming around the pointer means.
        const Point under = to_world(before, f.canvas->width(), f.canvas->height(), at.x(), at.y());
        wheel(f.canvas, at, c.delta);
        EXPECT_NEAR(f.widget->view().scale, before.scale * c.factor, 1e-12);
        const QPointF now = f.screen_of(under.first, under.second);
        EXPECT_NEAR(now.x(), at.x(), 1e-6);
        EXPECT_NEAR(now.y(), at.y(), 1e-6);
    }
}

TEST(MapView, KeysPanZoomAndFit) {
    Fixture f;
    const View fitted = f.widget->view();
    const QPointF alpha = f.screen_of(0, 0);
    QTest::keyClick(f.canvas, Qt::Key_Up);  // the visible area goes north: the content moves down
    EXPECT_NEAR(f.screen_of(0, 0).x(), alpha.x(), 1e-6);
    EXPECT_NEAR(f.screen_of(0, 0).y(), alpha.y() + 40, 1e-6);
    QTest::keyClick(f.canvas, Qt::Key_Left);
    EXPECT_NEAR(f.screen_of(0, 0).x(), alpha.x() + 40, 1e-6);
    // Down and Right undo the two steps of 40 pixels made above, so Alpha must be back where it
    // began.
    QTest::keyClick(f.canvas, Qt::Key_Down);
    QTest::keyClick(f.canvas, Qt::Key_Right);
    EXPECT_NEAR(f.screen_of(0, 0).x(), alpha.x(), 1e-6);
    EXPECT_NEAR(f.screen_of(0, 0).y(), alpha.y(), 1e-6);
    QTest::keyClick(f.canvas, Qt::Key_Plus);
    EXPECT_NEAR(f.widget->view().scale, fitted.scale * 1.25, 1e-12);
    // Equal zooms in as Plus does, so the scale is now 1.25 * 1.25 times the fitted one. The two
    // Minus presses, one of them from the keypad, take both steps back.
    QTest::keyClick(f.canvas, Qt::Key_Equal);
    QTest::keyClick(f.canvas, Qt::Key_Minus);
    QTest::keyClick(f.canvas, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_NEAR(f.widget->view().scale, fitted.scale, 1e-12);
    QTest::keyClick(f.canvas, Qt::Key_Up);
    QTest::keyClick(f.canvas, Qt::Key_0);
    // Compared exactly, without a tolerance: the key fits the scene anew instead of undoing steps,
    // so no rounding from the earlier keys is left over.
    EXPECT_EQ(f.widget->view(), fitted);
    QTest::keyClick(f.canvas, Qt::Key_Down);
    QTest::keyClick(f.canvas, Qt::Key_Home);
    EXPECT_EQ(f.widget->view(), fitted);
}

TEST(MapView, AClickedZoneIsDrawnSelectedUntilAnotherClick) {
    Fixture f;
    const Key zone = f.widget->scene().items[3].key;
    const QPointF inside = f.screen_of(-1500, -1500);
    // Finds the zone in the plan by its shape and dash pattern, as the scene has one circle zone.
    // Without a match it returns an empty string, which equals neither expected colour and so
    // fails the check.
    const auto zone_colour = [&f] {
        for (const Prim& prim : f.widget->last_plan().prims) {
            if (prim.op == PrimOp::oval && prim.dash == std::vector<double>{6, 3}) return prim.outline;
        }
        return std::string();
    };
    EXPECT_EQ(zone_colour(), ZONE_COLOUR);
    press(f.canvas, inside);
    release(f.canvas, inside);
    // The focus is kept by the widget. The host's callback skips zones, so the selection is not
    // what changes the colour here.
    EXPECT_EQ(f.widget->focus_key(), zone);
    EXPECT_EQ(zone_colour(), SELECTED_COLOUR);
    ASSERT_EQ(f.log.selects.size(), 1u);
    EXPECT_EQ(f.log.selects[0], zone);
    EXPECT_TRUE(f.log.points.empty());  // an item was hit
    // Empty space clears it; so does a new scene.
    press(f.canvas, {5, 5});
    release(f.canvas, {5, 5});
    EXPECT_FALSE(f.widget->focus_key());
    EXPECT_EQ(zone_colour(), ZONE_COLOUR);
    press(f.canvas, inside);
    release(f.canvas, inside);
    // The focus is a key into the old scene. It is dropped even though the new scene holds a zone
    // with the same key.
    f.widget->set_scene(small_scene());
    EXPECT_FALSE(f.widget->focus_key());
}

TEST(MapView, HoverTextFollowsTheItemUnderThePointer) {
    Fixture f;
    const QPointF alpha = f.screen_of(0, 0);
    hover(f.canvas, alpha);
    ASSERT_TRUE(f.widget->pointer_text());
    EXPECT_EQ(f.widget->pointer_text()->text.toStdString(), describe_item(f.widget->scene().items[0]));
    hover(f.canvas, {5, 5});
    EXPECT_FALSE(f.widget->pointer_text());
    hover(f.canvas, alpha);
    ASSERT_TRUE(f.widget->pointer_text());
    // A pointer that leaves the canvas sends it no further move, so the text must go on the leave
    // event or it would stay on screen.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.canvas, &leave);
    EXPECT_FALSE(f.widget->pointer_text());
}

TEST(MapView, RightClickSelectsAndCallsTheHook) {
    Fixture f;
    const QPointF bravo = f.screen_of(1000, 1000);
    // Selection and hook both run on the press, without waiting for the release.
    send_mouse(f.canvas, QEvent::MouseButtonPress, bravo, Qt::RightButton, Qt::RightButton);
    ASSERT_EQ(f.log.selects.size(), 1u);
    EXPECT_EQ(f.log.selects[0], group_key(2));
    ASSERT_EQ(f.log.contexts.size(), 1u);
    EXPECT_EQ(f.log.contexts[0], group_key(2));
    // A right click during a move drag cancels it.
    const QPointF alpha = f.screen_of(0, 0);
    press(f.canvas, alpha);
    drag_to(f.canvas, alpha + QPointF(30, 0));
    // The left button is still held, as it would be in the middle of a drag. The press lands on
    // empty space, so the hook is called without an item.
    send_mouse(f.canvas, QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    EXPECT_FALSE(f.widget->drag_mode());
    ASSERT_EQ(f.log.contexts.size(), 2u);
    EXPECT_FALSE(f.log.contexts[1]);
    // The release that ends the cancelled drag must not be taken for a drop.
    release(f.canvas, alpha + QPointF(30, 0));
    EXPECT_TRUE(f.log.moves.empty());
}

TEST(MapView, SetSelectionRedrawsOnlyOnChange) {
    Fixture f;
    f.widget->set_selection({group_key(2)});
    // A copy, so that it can be compared with the plans of later redraws.
    const std::vector<Prim> prims = f.widget->last_plan().prims;
    bool orange = false;
    for (const Prim& prim : prims) orange = orange || prim.fill == SELECTED_COLOUR;
    EXPECT_TRUE(orange);
    // A pan by nothing still plans again, and the same view gives equal prims. Without this, the
    // inequality at the end of the test could come from planning alone.
    f.widget->pan_by(0, 0);
    EXPECT_EQ(f.widget->last_plan().prims, prims);
    // The same set again draws nothing: a view replaced without a redraw
    // stays unplanned until the next real redraw.
    View moved = f.widget->view();
    // 50 pixels expressed in world units, a shift large enough to alter the coordinates in the
    // next plan.
    moved.centre_x += 50.0 / moved.scale;
    f.widget->set_view(moved);
    f.widget->set_selection({group_key(2)});
    EXPECT_EQ(f.widget->last_plan().prims, prims);
    f.widget->redraw();
    EXPECT_NE(f.widget->last_plan().prims, prims);
}

TEST(MapView, MapImageLiesUnderTheSketchAndFollowsPans) {
    Fixture f;
    FakeTiles tiles;
    f.widget->set_tiles(&tiles);
    // A tile layer alone is not enough: without a projection there is no way to place map tiles
    // under the sketch, so the widget asks for none.
    EXPECT_FALSE(f.widget->basemap());  // the scene has no projection
    EXPECT_TRUE(tiles.shown.empty());
    Scene scene = small_scene();
    scene.projection = quorvane_test::map::test_projection();
    f.widget->set_scene(scene);
    ASSERT_TRUE(f.widget->basemap());
    EXPECT_EQ(f.widget->legend_label()->text(), widgets::wrap_text(TILE_LEGEND_TEXT));
    ASSERT_FALSE(tiles.shown.empty());
    const int w = f.canvas->width();
    const int h = f.canvas->height();
    EXPECT_EQ(tiles.shown.back().view, f.widget->view());
    EXPECT_EQ(tiles.shown.back().width, w);
    // The same projection value keeps the same object; the transform is the
    // view's.
    const geo::Projection* projection = tiles.shown.back().projection;
    f.widget->set_scene(scene);
    EXPECT_EQ(tiles.shown.back().projection, projection);
    const Point corner = tiles.last_to_world(0, 0);
    const Point expected = to_world(f.widget->view(), w, h, 0, 0);
    EXPECT_NEAR(corner.first, expected.first, NEAR);
    EXPECT_NEAR(corner.second, expected.second, NEAR);

    // Tiles have been asked for, but there is no image to place until one is rendered.
    EXPECT_FALSE(f.widget->tile_image_origin());
    tiles.render(f.widget->view(), w, h, QColor(200, 30, 30));
    f.widget->tiles_ready();
    ASSERT_TRUE(f.widget->tile_image_origin());
    // The image was made for exactly the current view and size, so its corner lies on the canvas
    // corner.
    EXPECT_EQ(*f.widget->tile_image_origin(), QPointF(0, 0));
    QImage shot(w, h, QImage::Format_RGB32);
    {
        QPainter painter(&shot);
        f.widget->paint(painter);
    }
    EXPECT_EQ(shot.pixelColor(w - 20, h / 2), QColor(200, 30, 30));  // the map shows through the sketch
    EXPECT_EQ(shot.pixelColor(w - 5, h - 6), QColor(Qt::white));        // the attribution's backing

    // A pan shifts the old image with the sketch; a zoom hides it.
    f.widget->pan_by(15, -7);
    ASSERT_TRUE(f.widget->tile_image_origin());
    // The image still belongs to the view before the pan, so it is drawn shifted by the same 15,
    // -7 pixels as the sketch. Otherwise map and items would come apart until new tiles arrive.
    EXPECT_NEAR(f.widget->tile_image_origin()->x(), 15, 1e-6);
    EXPECT_NEAR(f.widget->tile_image_origin()->y(), -7, 1e-6);
    // After a zoom the old image has the wrong scale, and no shift could make it match the sketch.
    f.widget->zoom_by(1);
    EXPECT_FALSE(f.widget->tile_image_origin());

    f.widget->set_tiles(nullptr);
    EXPECT_FALSE(f.widget->basemap());
    // The legend goes back to the plain text along with the map.
    EXPECT_EQ(f.widget->legend_label()->text(), widgets::wrap_text(LEGEND_TEXT));
}

TEST(MapView, NotesLieOnAWhiteBacking) {
    Fixture f;
    const int w = f.canvas->width();
    const int h = f.canvas->height();
    QImage shot(w, h, QImage::Format_RGB32);
    {
        // The painter ends with this block, before any pixel is read from the image.
        QPainter painter(&shot);
        f.widget->paint(painter);
    }
    // Beside the first note's text, inside its backing: white, not the
    // canvas ground ("#f9fcff").
    const Prim* note = nullptr;
    for (const Prim& prim : f.widget->last_plan().prims) {
        if (prim.tag == "note") {
            // Points into the widget's own plan, so nothing may redraw between here and the last
            // use of `note`.
            note = &prim;
            break;
        }
    }
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(shot.pixelColor(6, static_cast<int>(note->coords[1]) + 2), QColor(Qt::white));
}

// The canvas as the widget paints it into an image of `format`; `direct`
// clips the painter to the whole canvas, which makes the widget paint every
// layer anew instead of copying the one it keeps.
QImage painted(const MapView& widget, QImage::Format format, bool direct) {
    QImage shot(widget.canvas()->width(), widget.canvas()->height(), format);
    // A new QImage holds undefined pixels. Starting from one colour keeps leftovers from making
    // two equal paintings differ.
    shot.fill(Qt::black);
    QPainter painter(&shot);
    if (direct) painter.setClipRect(QRect(QPoint(0, 0), shot.size()));
    widget.paint(painter);
    return shot;
}

TEST(MapView, TheKeptLayerPaintsTheSamePixelsAsPaintingAnew) {
    Fixture f;
    FakeTiles tiles;
    Scene scene = small_scene();
    scene.projection = quorvane_test::map::test_projection();
    f.widget->set_selection({group_key(2)});
    const auto same_both_ways = [&](const char* state) {
        // Copying the kept layer into a target with alpha could go wrong where an opaque one does
        // not, so each state is checked on both.
        for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
            const QImage fresh = painted(*f.widget, format, true);
            const QImage first = painted(*f.widget, format, false);  // paints the layer
            const QImage again = painted(*f.widget, format, false);  // copies it
            EXPECT_TRUE(first == fresh) << state << " format " << format;
            EXPECT_TRUE(again == fresh) << state << " format " << format;
        }
    };
    same_both_ways("sketch");
    // What changes the layer: a pan, a zoom, a selection, a scene, a map
    // image; and what lies over it: the pointer text and the move preview.
    f.widget->pan_by(13, -5);
    same_both_ways("panned");
    f.widget->zoom_by(1.5);
    same_both_ways("zoomed");
    f.widget->set_selection({group_key(2), static_key(1)});
    same_both_ways("selected");
    const QPointF bravo = f.screen_of(1000, 1000);
    hover(f.canvas, bravo);
    ASSERT_TRUE(f.widget->pointer_text());
    same_both_ways("pointer text");
    // Bravo is in the selection already, so this press prepares a move and the drag shows its
    // preview.
    press(f.canvas, bravo);
    drag_to(f.canvas, bravo + QPointF(30, 12));
    ASSERT_TRUE(f.widget->move_preview_shown());
    same_both_ways("move preview");
    release(f.canvas, bravo + QPointF(30, 12));
    f.widget->set_tiles(&tiles);
    f.widget->set_scene(scene);
    same_both_ways("no map image yet");
    tiles.render(f.widget->view(), f.canvas->width(), f.canvas->height(), QColor(200, 30, 30));
    f.widget->tiles_ready();
    same_both_ways("map image");
    // The same view and size as before, with a new colour alone. A layer that is renewed just when
    // the view changes would keep the red image.
    tiles.render(f.widget->view(), f.canvas->width(), f.canvas->height(), QColor(30, 200, 30));
    f.widget->tiles_ready();
    same_both_ways("another map image");
    // The comparisons show that both ways agree; this shows that they agree on the new image and
    // not on the old one.
    EXPECT_EQ(painted(*f.widget, QImage::Format_RGB32, false).pixelColor(f.canvas->width() - 20, f.canvas->height() / 2),
              QColor(30, 200, 30));
}

// A change of the selection repaints only the rows of the kept layer where
// the plan changed: each selection of a table (one group, several, far
// apart, a static, a zone's focus, none), over the sketch and over a map
// image, gives the canvas painted anew, pixel for pixel.
TEST(MapView, ASelectionChangeRepaintsTheRowsItChangesAsPaintingAnewDoes) {
    Fixture f;
    FakeTiles tiles;
    Scene scene = small_scene();
    // More groups with routes across the canvas, one far down.
    for (int k = 0; k < 8; ++k) {
        // The groups run diagonally, from (1800, -1800) for k = 0 to (-1350, 1000) for k = 7, with
        // the keys 10 to 17. Selections can thus touch rows far apart.
        MapItem item = group_at(10 + k, 1800 - 450 * k, -1800 + 400 * k, "R" + std::to_string(k));
        item.route = {{item.x, item.y}, {item.x - 300, item.y + 200}, {item.x - 100, item.y + 600}};
        // `group_at` gave a box of one point; the route needs the box that encloses it.
        item.box = item_box(item);
        scene.items.push_back(item);
    }
    scene.projection = quorvane_test::map::test_projection();
    // The order matters, as each entry is a change from the one before. "none" has to restore the
    // rows of four groups, and "the last one" then starts from an empty selection.
    const std::vector<std::pair<const char*, std::set<Key>>> selections = {
        {"one group", {group_key(1)}},
        {"another group", {group_key(2)}},
        {"a group with a route", {group_key(12)}},
        {"two far apart", {group_key(10), group_key(17)}},
        {"a static", {static_key(1)}},
        {"several", {group_key(1), group_key(11), group_key(13), group_key(15)}},
        {"none", {}},
        {"the last one", {group_key(17)}},
    };
    for (const bool image : {false, true}) {
        if (image) {
            f.widget->set_tiles(&tiles);
            f.widget->set_scene(scene);
            tiles.render(f.widget->view(), f.canvas->width(), f.canvas->height(), QColor(200, 230, 200));
            f.widget->tiles_ready();
        } else {
            f.widget->set_scene(scene);
        }
        // Fills the kept layer first. Without one, the first selection would have nothing to
        // repaint in part, and the counter read next would start too early.
        painted(*f.widget, QImage::Format_RGB32, false);
        const std::uint64_t before = f.widget->row_repaints();
        for (const auto& [name, keys] : selections) {
            f.widget->set_selection(keys);
            // Painted before the clipped version, so that this image comes from the layer as the
            // selection change left it.
            const QImage kept = painted(*f.widget, QImage::Format_RGB32, false);
            EXPECT_TRUE(kept == painted(*f.widget, QImage::Format_RGB32, true)) << name << (image ? " image" : "");
        }
        // A zone's focus, then two selections with no paint between.
        press(f.canvas, f.screen_of(-1500, -1100));
        release(f.canvas, f.screen_of(-1500, -1100));
        f.widget->set_selection({group_key(3)});
        // The layer on hand is now two selections and a focus change old. The rows changed by each
        // of them have to add up, or marks of an earlier state would remain.
        f.widget->set_selection({group_key(14)});
        EXPECT_TRUE(painted(*f.widget, QImage::Format_RGB32, false) == painted(*f.widget, QImage::Format_RGB32, true))
            << (image ? "image" : "sketch");
        // Pixel equality would also hold if the widget painted everything anew each time. The
        // counter shows that the partial way was really taken, at least three times in each round.
        EXPECT_GT(f.widget->row_repaints(), before + 2) << (image ? "image" : "sketch");
    }
    // A pan after a selection: painted whole.
    const std::uint64_t rows = f.widget->row_repaints();
    f.widget->set_selection({group_key(1)});
    f.widget->pan_by(5, 3);
    EXPECT_TRUE(painted(*f.widget, QImage::Format_RGB32, false) == painted(*f.widget, QImage::Format_RGB32, true));
    // The pan shifts everything, so rows changed by the selection no longer say enough. The layer
    // is painted whole and the counter must stand still.
    EXPECT_EQ(f.widget->row_repaints(), rows);
}

TEST(MapView, NotesWrapWithinANarrowCanvas) {
    const std::string first = "全体 X 123,456 m / Y 98,765 m · 画面外 12 件（点・ゾーン・ルートが表示範囲の外）";
    const std::string second = "名前は画面内 150 件以下のとき表示します";
    DrawPlan plan;
    // Lays the two notes out as a plan does: same left edge, one line height apart.
    for (const auto& [text, line] : {std::pair{first, 0}, std::pair{second, 1}}) {
        Prim note;
        note.op = PrimOp::text;
        note.coords = {8, 8 + NOTE_LINE_PX * line};
        note.text = text;
        note.fill = std::string(NOTE_COLOUR);
        note.size = 9;
        note.anchor = Anchor::nw;
        note.tag = "note";
        plan.prims.push_back(note);
    }
    // Wide enough: the plan's notes as they are.
    const std::vector<Prim> wide = note_lines(plan, 2000);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].text, first);
    EXPECT_EQ(wide[1].coords, plan.prims[1].coords);

    for (const double width : {240.0, 320.0}) {
        SCOPED_TRACE(width);
        const std::vector<Prim> lines = note_lines(plan, width);
        // Two notes in three or more lines: at least one of them was broken.
        ASSERT_GE(lines.size(), 3u);
        std::string joined;
        bool first_ends_a_line = false;
        for (std::size_t at = 0; at < lines.size(); ++at) {
            const QRectF box = map_draw::text_bounds(lines[at]);
            // The right margin is 8 pixels, like the left one. The extra half pixel allows for
            // fractional text widths.
            EXPECT_LE(box.right(), width - 8 + 0.5) << lines[at].text;
            EXPECT_EQ(lines[at].coords[0], 8);
            EXPECT_EQ(lines[at].coords[1], 8 + NOTE_LINE_PX * static_cast<double>(at));
            EXPECT_EQ(lines[at].tag, "note");
            joined += lines[at].text;
            // True if some line ends exactly where the first note does. Joined text alone would
            // not reveal a line that holds the end of one note and the start of the next.
            first_ends_a_line = first_ends_a_line || joined == first;
        }
        // The lines make up the notes' texts in order, the second note
        // starting on a line of its own.
        EXPECT_EQ(joined, first + second);
        EXPECT_TRUE(first_ends_a_line);
    }

    // On the widget: what is painted stays within the canvas.
    Fixture f;
    f.widget->resize(240, 300);
    quorvane_test::settle();
    // Plans again at the new width before the shown notes are measured.
    f.widget->redraw();
    const double w = f.canvas->width();
    // With no notes at all the loop below would pass without checking anything.
    ASSERT_FALSE(f.widget->shown_notes().empty());
    for (const Prim& line : f.widget->shown_notes()) EXPECT_LE(map_draw::text_bounds(line).right(), w - 8 + 0.5);
    quorvane_test::save_screenshot(f.widget.get(), QStringLiteral("map_widget_narrow_notes"));
}

TEST(MapView, LabelsAndOptions) {
    MapViewOptions options;
    options.hint = false;
    options.height = 260;
    options.width = 240;
    MapView widget(nullptr, options);
    // Without the hint no label is made, so callers of `hint_label` have to expect null.
    EXPECT_EQ(widget.hint_label(), nullptr);
    EXPECT_EQ(widget.canvas()->sizeHint(), QSize(240, 260));
    EXPECT_EQ(widget.legend_label()->text(), widgets::wrap_text(LEGEND_TEXT));
    MapView hinted;
    ASSERT_NE(hinted.hint_label(), nullptr);
    EXPECT_EQ(hinted.hint_label()->text(), widgets::wrap_text(HINT_TEXT));
    // Nothing needs a size before the canvas has one.
    EXPECT_EQ(hinted.item_at(10, 10), nullptr);
    // With no size there is no centre to zoom around, so the call leaves the default view as it is
    // and the later first fit starts clean.
    hinted.zoom_by(1);
    EXPECT_EQ(hinted.view(), View{});
}

}  // namespace

}  // namespace map_widget_test
