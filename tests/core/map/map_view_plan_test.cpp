// The draw plan: culling, clipping, thinning, the route budget and the notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "quorvane/core/map/map_view_internal.hpp"
#include "quorvane/core/map/map_view_plan.hpp"
#include "support/map_scenes.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
using quorvane_test::map::group_key;

// With this view a mission point (x, y) lands at pixel (400 + y, 300 - x) on an 800 by 600 canvas:
// x is north and goes up, y is east and goes right. The expected coordinates below come from that
// sum, so changing the scale or centre here shifts them throughout.
const View UNIT{1.0, 0, 0};  // 1 px per metre; the canvas centre is mission (0, 0)

// Vertex i lies at north i % 100 - 50 and east (i / 100) * 10 - 50, so a route runs in columns of
// 100 points, ten metres apart. With 500 points it covers pixels 350 to 390 across and 251 to 350
// down under UNIT. Such a route stays clear of the canvas edge, so clipping takes no vertex and
// the counts in the budget tests depend on the budget alone.
MapItem group_with_route(int index, std::size_t vertices, std::string coalition = "blue") {
    MapItem item;
    item.kind = ItemKind::group;
    item.key = group_key(index);
    item.coalition = std::move(coalition);
    item.label = U"G";
    for (std::size_t i = 0; i < vertices; ++i) {
        item.route.emplace_back(static_cast<double>(i % 100) - 50, static_cast<double>(i / 100) * 10 - 50);
    }
    // The box is computed last because item_box works from the item as it stands; a test that
    // moves the item afterwards has to compute it again.
    item.box = item_box(item);
    return item;
}

// std::count_if returns a signed difference. The cast lets callers compare with literals such as
// 1u without mixing signed and unsigned.
std::size_t count_if(const DrawPlan& plan, auto&& predicate) {
    return static_cast<std::size_t>(std::count_if(plan.prims.begin(), plan.prims.end(), predicate));
}

// The whole string must match, so a changed digit, comma or bracket in a note makes this false.
bool has_note(const DrawPlan& plan, const std::string& note) {
    return std::find(plan.notes.begin(), plan.notes.end(), note) != plan.notes.end();
}

// Here x is metres north and y metres east, as for map items. Other fields of the place keep their
// defaults.
geo::Place place_at(geo::PlaceKind kind, const Text& name, double x, double y) {
    geo::Place place;
    place.kind = kind;
    place.name = name;
    place.x = x;
    place.y = y;
    return place;
}

// With stacked names, the names of markers at one point stand one line (18
// pixels at size 9) apart, upward from their place, past an airfield's name
// there, and downward at the top of the canvas and below the notes; a marker
// alone keeps its place, and without stacking every name keeps its place.
TEST(MapPlan, StackedMarkerNames) {
    // The expected heights follow from the place a name has when nothing moves it: 9 pixels right
    // of its marker and 9 above. A marker at (0, 0) is at pixel (400, 300), so its name is at
    // (409, 291), and each line of stacking adds or subtracts 18.
    struct Case {
        double north, east;  // of the three markers at one point
        bool airfield;
        bool stack;
        std::vector<double> name_y;
    };
    // In the fourth case the marker is at pixel y 10 and its name at 1. A line up would be at -17,
    // off the canvas, so the others go down to 19 and 37. In the last case the name's own place is
    // y 11; that line and the one at 29 are not used, and the first name lands at 47.
    const std::vector<Case> cases = {
        {0, 0, false, false, {291, 291, 291}},
        {0, 0, false, true, {291, 273, 255}},
        {0, 0, true, true, {273, 255, 237}},
        {290, 0, false, true, {1, 19, 37}},
        {280, -380, false, true, {47, 65, 83}},  // under the note at the top-left corner
    };
    for (const Case& c : cases) {
        Scene scene;
        // The three labels also serve as keys, so the markers stay distinct items although they
        // share one point.
        for (const char32_t* label : {U"Red bullseye", U"青 ブルズアイ", U"C"}) {
            MapItem item;
            item.kind = ItemKind::mark;
            item.key = {label};
            item.label = label;
            item.x = c.north;
            item.y = c.east;
            item.box = item_box(item);
            scene.items.push_back(item);
        }
        // This copy takes over the kind of the stacked markers. Its key, label and position are
        // replaced, and the box is computed again for the new position.
        MapItem alone = scene.items.back();
        alone.key = {U"alone"};
        alone.label = U"Alone";
        alone.x = -100;
        alone.y = 100;
        alone.box = item_box(alone);
        scene.items.push_back(alone);
        // The airfield's name would occupy the line at 291, which is why the third case starts at
        // 273.
        if (c.airfield) scene.places.push_back(place_at(geo::PlaceKind::airfield, U"Field", c.north, c.east));
        PlanOptions options;
        options.stack_names = c.stack;
        const DrawPlan plan = plan_draw(scene, UNIT, 800, 600, options);
        std::vector<double> name_y;
        for (const Prim& p : plan.prims) {
            // Size 9 with the west anchor picks out the marker names. Notes are also size 9 but
            // are anchored at the north-west, and an airfield's name has size 8.
            if (p.op != PrimOp::text || p.size != 9 || p.anchor != Anchor::w) continue;
            if (p.text == "Alone") {
                // The lone marker is at pixel (500, 400), so its name belongs at (509, 391) in
                // each case, whether or not stacking is on.
                EXPECT_EQ(p.coords, (std::vector<double>{509, 391})) << c.north;
            } else {
                // Stacking moves a name only up or down; its horizontal place stays 9 pixels right
                // of the marker.
                EXPECT_EQ(p.coords[0], 409 + c.east) << c.north;
                name_y.push_back(p.coords[1]);
            }
        }
        // The heights are compared in plan order, so the test also fixes which name gets which
        // line: the first marker takes the nearest free one.
        EXPECT_EQ(name_y, c.name_y) << c.north << " " << c.airfield << " " << c.stack;
    }
}

// Many markers at one point: their names take the free lines in turn (up,
// then down, as far as the canvas allows), each at most once, and the names
// left over stay at their markers' place.
TEST(MapPlan, StackedNamesOfManyMarkersAtOnePoint) {
    // `count` names from `first`, one line apart in the direction of `step`.
    const auto lines = [](double first, double step, int count) {
        std::vector<double> ys;
        for (int i = 0; i < count; ++i) ys.push_back(first + step * i);
        return ys;
    };
    // The parts are joined in the order in which names are expected to take their lines, and that
    // order matters because the result is compared as a sequence.
    const auto joined = [](std::vector<std::vector<double>> parts) {
        std::vector<double> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        double north;
        int markers;
        std::vector<double> name_y;
    };
    // The marker counts fix MAX_NAME_SHIFT at 8: the first case has 1 + 8 + 8 + 3 = 20 names, the
    // other two 1 + 8 + 3 = 12. A step of 0 repeats one height for the three names left over. If
    // the constant changes, the marker counts must change with it.
    const std::vector<Case> cases = {
        {0, 20, joined({{291}, lines(273, -18, MAX_NAME_SHIFT), lines(309, 18, MAX_NAME_SHIFT), lines(291, 0, 3)})},
        {290, 12, joined({{1}, lines(19, 18, MAX_NAME_SHIFT), lines(1, 0, 3)})},         // at the top: down only
        {-290, 12, joined({{581}, lines(563, -18, MAX_NAME_SHIFT), lines(581, 0, 3)})},  // at the bottom: up only
    };
    for (const Case& c : cases) {
        Scene scene;
        for (int i = 0; i < c.markers; ++i) {
            MapItem item;
            item.kind = ItemKind::mark;
            item.key = {U"m" + text::from_ascii(std::to_string(i))};
            item.label = U"Marker " + text::from_ascii(std::to_string(i));
            // Only the north position varies. At 290 the marker is 10 pixels from the top and its
            // name at y 1; at -290 it is at 590 and its name at 581, where one line further down
            // would be 599, at the very edge.
            item.x = c.north;
            item.box = item_box(item);
            scene.items.push_back(item);
        }
        PlanOptions options;
        options.stack_names = true;
        // The limit is well above the 20 markers of the largest case, so a missing name cannot be
        // put down to the label limit.
        options.max_labels = 100;
        const DrawPlan plan = plan_draw(scene, UNIT, 800, 600, options);
        std::vector<double> name_y;
        for (const Prim& p : plan.prims) {
            if (p.op == PrimOp::text && p.size == 9 && p.anchor == Anchor::w) name_y.push_back(p.coords[1]);
        }
        EXPECT_EQ(name_y, c.name_y) << c.north;
    }
}

// A canvas one pixel wide or high gives an empty plan, without even the text for an empty scene. A
// usable canvas with an empty scene still gets its text, grid, scale bar and note.
TEST(MapPlan, EmptyCanvasAndEmptyScene) {
    EXPECT_TRUE(plan_draw(Scene{}, UNIT, 1, 600).prims.empty());
    EXPECT_TRUE(plan_draw(Scene{}, UNIT, 800, 1).prims.empty());

    const DrawPlan plan = plan_draw(Scene{}, View{}, 800, 600);
    // This has to be an ASSERT, since calling front() on an empty vector is undefined.
    ASSERT_FALSE(plan.prims.empty());
    const Prim& first = plan.prims.front();
    EXPECT_EQ(first.op, PrimOp::text);
    // The text for an empty scene is the first primitive and sits at the middle of the canvas, 800
    // / 2 by 600 / 2.
    EXPECT_EQ(first.text, EMPTY_TEXT);
    EXPECT_EQ(first.coords, (std::vector<double>{400, 300}));
    EXPECT_EQ(first.fill, MUTED_COLOUR);
    EXPECT_EQ(first.anchor, Anchor::center);
    EXPECT_EQ(first.size, 11);
    EXPECT_GT(count_if(plan, [](const Prim& p) { return p.fill == GRID_COLOUR; }), 0u);
    // The scale bar: bar, two ticks and its length, "1 km" at 0.1 px/m.
    EXPECT_EQ(count_if(plan, [](const Prim& p) { return p.fill == SCALE_COLOUR && p.op == PrimOp::line; }), 3u);
    EXPECT_EQ(count_if(plan, [](const Prim& p) { return p.text == "1 km" && p.anchor == Anchor::sw; }), 1u);
    EXPECT_EQ(plan.notes, std::vector<std::string>{"表示する項目はありません"});
    // The notes come at the end of the list, after the grid and the scale bar.
    const Prim& note = plan.prims.back();
    EXPECT_EQ(note.tag, "note");
    EXPECT_EQ(note.coords, (std::vector<double>{8, 8}));
    EXPECT_EQ(note.anchor, Anchor::nw);

    // A canvas that would need more than 200 grid lines gets none: at a
    // step of just over 40 pixels, 5000 by 5000 pixels need about 250.
    const View coarse{100 / 499.99, 0, 0};
    // At this scale 200 m are 40.0008 pixels. A canvas of 3000 by 3000 pixels then needs about 75
    // lines each way, 150 together, which is under the limit, so the grid is drawn.
    EXPECT_GT(count_if(plan_draw(Scene{}, coarse, 3000, 3000), [](const Prim& p) { return p.fill == GRID_COLOUR; }),
              140u);
    // The scale is the same and only the canvas grows, so the missing grid is due to the number of
    // lines and not to the view.
    const DrawPlan huge = plan_draw(Scene{}, coarse, 5000, 5000);
    EXPECT_EQ(count_if(huge, [](const Prim& p) { return p.fill == GRID_COLOUR; }), 0u);
}

// The same scene is planned twice, without and with a basemap. Comparing the two shows which
// layers the option drops (grid, coastlines, borders, towns) and which stay (airfields, beacons,
// markers).
TEST(MapPlan, BasemapLeavesOutGridLinesAndTowns) {
    Scene scene;
    scene.places = quorvane_test::map::small_layer().places;
    // A box holds the least x and y, then the greatest x and y, so the border going south-east has
    // -100 first. The boxes are written by hand here and must enclose their points.
    scene.lines = {SceneLine{geo_lines::LineKind::coastline, {{0, 0}, {100, 100}}, Box{0, 0, 100, 100}},
                   SceneLine{geo_lines::LineKind::border, {{0, 0}, {-100, 100}}, Box{-100, 0, 0, 100}}};
    scene.items = {group_with_route(1, 0)};
    // At 0.05 pixels per metre the canvas shows 12,000 m by 16,000 m around the origin, enough for
    // all four places of the small layer.
    const View view{0.05, 0, 0};
    const DrawPlan without = plan_draw(scene, view, 800, 600);
    EXPECT_EQ(without.lines_drawn, 2);
    EXPECT_EQ(without.places_drawn, 4);
    EXPECT_GT(count_if(without, [](const Prim& p) { return p.fill == GRID_COLOUR; }), 0u);
    EXPECT_EQ(count_if(without, [](const Prim& p) { return p.fill == COAST_COLOUR && p.width == 1.5; }), 1u);
    EXPECT_EQ(count_if(without, [](const Prim& p) {
                  return p.fill == BORDER_COLOUR && p.dash == std::vector<double>{5, 3};
              }),
              1u);

    PlanOptions basemap;
    basemap.basemap = true;
    const DrawPlan with = plan_draw(scene, view, 800, 600, basemap);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.fill == GRID_COLOUR; }), 0u);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.fill == COAST_COLOUR || p.fill == BORDER_COLOUR; }), 0u);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.fill == TOWN_COLOUR; }), 0u);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.outline == BEACON_COLOUR; }), 1u);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.outline == AIRFIELD_COLOUR; }), 1u);
    // Of the four places the two towns are gone; the airfield and the beacon remain.
    EXPECT_EQ(with.places_drawn, 2);
    EXPECT_EQ(with.markers_on_screen, 1);
    // The beacon's name is its callsign, the airfield's its name.
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.text == "BCN" && p.size == 7; }), 1u);
    EXPECT_EQ(count_if(with, [](const Prim& p) { return p.text == "Field" && p.size == 8; }), 1u);
}

// The 100 selected routes hold 50,000 points against a budget of 40,000. Instead of dropping some
// of them, the plan gives each an equal share, 40,000 / 100 = 400 points, and thins it to that.
TEST(MapPlan, SelectedRoutesAreThinnedToTheirQuota) {
    Scene scene;
    PlanOptions options;
    for (int i = 1; i <= 100; ++i) {
        scene.items.push_back(group_with_route(i, 500));
        options.selected.push_back(group_key(i));
    }
    // This short unselected route shows the priority: the selected ones use up the whole budget,
    // so not even 10 points are left for it.
    scene.items.push_back(group_with_route(101, 10));
    const DrawPlan plan = plan_draw(scene, UNIT, 800, 600, options);
    EXPECT_EQ(plan.routes_drawn, 100);
    EXPECT_EQ(plan.routes_simplified, 100);
    EXPECT_EQ(plan.route_vertices, 40000);
    EXPECT_EQ(plan.routes_skipped, 1);
    // A route thinned to 400 vertices has 800 coordinates, x and y in turn. One dashed line per
    // group also shows that no route was split by clipping.
    EXPECT_EQ(count_if(plan, [](const Prim& p) {
                  return p.fill == SELECTED_COLOUR && p.dash == std::vector<double>{4, 3} && p.coords.size() == 800;
              }),
              100u);
    EXPECT_TRUE(has_note(plan, "描画上限 40,000 点に合わせ、選択中の 100 本のルートは点を間引いて表示しています"));
    EXPECT_TRUE(has_note(plan, "描画上限 40,000 点のため 1 本のルートを省略しています（選択中のルートを優先）"));
}

// Unselected routes are drawn whole or not at all. Eighty routes of 500 points fill the budget of
// 40,000 exactly, so the limit itself is still allowed, and the 81st route is skipped rather than
// thinned.
TEST(MapPlan, UnselectedRoutesStopAtTheBudget) {
    Scene scene;
    // Odd groups are red and even ones have a coalition without a colour of its own, which must
    // fall back to OTHER_SIDE_COLOUR.
    for (int i = 1; i <= 81; ++i) scene.items.push_back(group_with_route(i, 500, i % 2 ? "red" : "pink"));
    const DrawPlan plan = plan_draw(scene, UNIT, 800, 600);
    EXPECT_EQ(plan.routes_drawn, 80);
    EXPECT_EQ(plan.routes_skipped, 1);
    EXPECT_EQ(plan.routes_simplified, 0);
    EXPECT_TRUE(has_note(plan, "描画上限 40,000 点のため 1 本のルートを省略しています（選択中のルートを優先）"));
    EXPECT_GT(count_if(plan, [](const Prim& p) { return p.fill == "#ba5553" && p.width == 1; }), 0u);
    EXPECT_GT(count_if(plan, [](const Prim& p) { return p.fill == OTHER_SIDE_COLOUR && p.width == 1; }), 0u);

    // With 300 left, a route of 500 is skipped and a later one of 200 drawn.
    Scene two;
    two.items = {group_with_route(1, 500), group_with_route(2, 200)};
    PlanOptions small;
    // The note must name the budget in force, 300, and not the default one.
    small.route_budget = 300;
    const DrawPlan rest = plan_draw(two, UNIT, 800, 600, small);
    EXPECT_EQ(rest.routes_skipped, 1);
    EXPECT_EQ(rest.routes_drawn, 1);
    EXPECT_EQ(rest.route_vertices, 200);
    EXPECT_TRUE(has_note(rest, "描画上限 300 点のため 1 本のルートを省略しています（選択中のルートを優先）"));
}

TEST(MapPlan, NotesSayWhatTheSceneLeftOutInTheirOrder) {
    // Each count of the scene alone gives its note after the extent note;
    // all together give them in the table's order. Counts are written
    // plainly, the caps as the notes name them.
    struct Case {
        // Each setter changes one field of an otherwise empty scene. The second half of the test
        // applies the same setters together to a single scene.
        std::function<void(Scene&)> set;
        std::string note;
    };
    const std::vector<Case> cases = {
        {[](Scene& s) { s.hidden_groups = 200; }, "上限 1000 群を超えたため 200 件を表示していません"},
        {[](Scene& s) { s.unplaced_groups = 1234; }, "座標のないグループ 1234 件は表示していません"},
        {[](Scene& s) { s.out_of_range_groups = 2; },
         "座標が範囲外（絶対値 1,000,000,000 m 超）のグループ 2 件は表示していません"},
        {[](Scene& s) { s.route_points_missing = 4; }, "ルートの点のうち、座標のない 4 点と範囲外の 0 点は描いていません"},
        {[](Scene& s) { s.route_points_out_of_range = 5; },
         "ルートの点のうち、座標のない 0 点と範囲外の 5 点は描いていません"},
        {[](Scene& s) { s.routes_truncated = 6; }, "6 件のルートは先頭 500 点で打ち切っています"},
        {[](Scene& s) { s.hidden_zones = 7; }, "上限 500 件を超えたため 7 件のゾーンを表示していません"},
        {[](Scene& s) { s.unsupported_zones = 8; }, "形状または座標の範囲を表示できないゾーン 8 件は表示していません"},
        {[](Scene& s) { s.zone_note = "zone note"; }, "zone note"},
        {[](Scene& s) { s.geo_note = "geo note"; }, "geo note"},
        {[](Scene& s) { s.lines_note = "lines note"; }, "lines note"},
    };
    // An empty scene gives this extent note by itself, so it comes first in every expected list.
    const std::string extent = "表示する項目はありません";
    for (const Case& c : cases) {
        Scene scene;
        c.set(scene);
        EXPECT_EQ(plan_draw(scene, UNIT, 800, 600).notes, (std::vector<std::string>{extent, c.note})) << c.note;
    }
    // Together, the two kinds of route points make one note (cases 3 and 4).
    Scene all;
    std::vector<std::string> expected{extent};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The setter has to run before the skip below, or the count of missing route points would
        // not reach the combined scene.
        cases[i].set(all);
        // The fourth case has no note of its own here. Its count of 4 appears in the merged text
        // added for the next case, so the eleven cases give ten notes besides the extent.
        if (i == 3) continue;
        expected.push_back(i == 4 ? "ルートの点のうち、座標のない 4 点と範囲外の 5 点は描いていません" : cases[i].note);
    }
    const DrawPlan plan = plan_draw(all, UNIT, 800, 600);
    EXPECT_EQ(plan.notes, expected);
    // Each note is a text at (8, 8 + 14 i), tagged "note".
    std::vector<const Prim*> texts;
    // The loop variable is a reference because its address is kept; the pointers then refer to the
    // primitives inside the plan, which outlives them.
    for (const Prim& p : plan.prims) {
        if (p.tag == "note") texts.push_back(&p);
    }
    // The loop below indexes both lists with the same i, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i]->text, expected[i]);
        // For example, the third note (i = 2) is at y 8 + 28 = 36.
        EXPECT_EQ(texts[i]->coords, (std::vector<double>{8, 8 + 14.0 * static_cast<double>(i)}));
        EXPECT_EQ(texts[i]->fill, NOTE_COLOUR);
        EXPECT_EQ(texts[i]->anchor, Anchor::nw);
        EXPECT_EQ(texts[i]->size, 9);
    }
}

// A zone's shape depends on where it lies against the clip rectangle, which is the canvas widened
// by 512 pixels on each side. The parts cover a circle around the whole canvas, one whose edge
// crosses it, one wholly inside, and a polygon that is cut.
TEST(MapPlan, ZonesAreClippedAndFocusedZonesStandOut) {
    MapItem huge;
    huge.kind = ItemKind::zone_circle;
    huge.key = {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), lua::LuaKey(1)};
    huge.radius = 1e7;
    // The canvas lies wholly inside the circle: nothing is drawn.
    Scene inside;
    inside.items = {huge};
    // Zone outlines are dashed 6 and 3, so looking for a first dash of 6 finds them whatever
    // colour they have.
    EXPECT_EQ(count_if(plan_draw(inside, UNIT, 800, 600), [](const Prim& p) { return p.dash.size() == 2 && p.dash[0] == 6; }),
              0u);

    // The edge crosses the canvas: only the arc near it, within the clip rectangle.
    huge.x = -1e7 + 100;
    // The centre is now far to the south and the edge reaches 100 m north of the origin, so it
    // crosses the canvas at about pixel y 200, almost as a straight line.
    Scene crossing;
    crossing.items = {huge};
    PlanOptions focused;
    // Selecting the zone by its key is what turns its outline to the selected colour with width 2.
    focused.selected = {huge.key};
    const DrawPlan plan = plan_draw(crossing, UNIT, 800, 600, focused);
    std::size_t arcs = 0;
    for (const Prim& p : plan.prims) {
        if (p.dash != std::vector<double>{6, 3}) continue;
        ++arcs;
        EXPECT_EQ(p.fill, SELECTED_COLOUR);
        EXPECT_EQ(p.width, 2);
        // Coordinates come as x, y pairs, hence the step of 2. The tolerance of 1e-6 allows for
        // rounding where the arc was cut at the rectangle.
        for (std::size_t i = 0; i < p.coords.size(); i += 2) {
            EXPECT_GE(p.coords[i], -512 - 1e-6);
            EXPECT_LE(p.coords[i], 800 + 512 + 1e-6);
            EXPECT_GE(p.coords[i + 1], -512 - 1e-6);
            EXPECT_LE(p.coords[i + 1], 600 + 512 + 1e-6);
        }
    }
    // Without this check the loop would also pass if no arc had been drawn at all.
    EXPECT_GE(arcs, 1u);

    // A small circle inside the canvas is one oval; a polygon one polygon.
    MapItem small = huge;
    // The copy was taken after the big circle had been moved, so its position has to be set back
    // to the origin.
    small.x = 0;
    small.radius = 50;
    MapItem quad;
    quad.kind = ItemKind::zone_quad;
    quad.key = {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), lua::LuaKey(2)};
    // On the canvas this square runs from (400, 300) to (1400, -700). It passes the clip rectangle
    // at the right, 800 + 512 = 1312, and at the top, -512.
    quad.vertices = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
    Scene both;
    both.items = {small, quad};
    // Nothing is selected in this call, so both zones appear in ZONE_COLOUR.
    const DrawPlan drawn = plan_draw(both, UNIT, 800, 600);
    EXPECT_EQ(count_if(drawn, [](const Prim& p) {
                  return p.op == PrimOp::oval && p.outline == ZONE_COLOUR && p.coords == std::vector<double>{350, 250, 450, 350};
              }),
              1u);
    // The quad reaches beyond the clip rectangle and is cut at it.
    EXPECT_EQ(count_if(drawn, [](const Prim& p) {
                  return p.op == PrimOp::polygon && p.outline == ZONE_COLOUR &&
                         *std::max_element(p.coords.begin(), p.coords.end()) == 1312;
              }),
              1u);
}

// Points that stay within a pixel of each other are dropped, but the first and the last one are
// kept, so even a tiny line keeps both its ends.
TEST(MapPlan, LinesAreThinnedToWholePixels) {
    Scene scene;
    scene.items = {group_with_route(1, 0)};
    // All four points lie within half a pixel. Only (0, 0) and (0.5, 0.5) should remain, at pixels
    // (400, 300) and (400.5, 299.5).
    scene.lines = {SceneLine{geo_lines::LineKind::coastline, {{0, 0}, {0.2, 0.3}, {0.4, 0.1}, {0.5, 0.5}},
                             Box{0, 0, 0.5, 0.5}}};
    const DrawPlan plan = plan_draw(scene, UNIT, 800, 600);
    // Exactly one match is asserted so that the iterator found below may be dereferenced.
    ASSERT_EQ(count_if(plan, [](const Prim& p) { return p.fill == COAST_COLOUR; }), 1u);
    const auto line = std::find_if(plan.prims.begin(), plan.prims.end(), [](const Prim& p) { return p.fill == COAST_COLOUR; });
    EXPECT_EQ(line->coords, (std::vector<double>{400, 300, 400.5, 299.5}));

    // Lines without points, or with one, draw nothing and count nothing.
    Scene bare;
    bare.items = scene.items;
    bare.lines = {SceneLine{geo_lines::LineKind::coastline, {}, Box{0, 0, 0, 0}},
                  SceneLine{geo_lines::LineKind::border, {{0, 0}}, Box{0, 0, 0, 0}}};
    const DrawPlan nothing = plan_draw(bare, UNIT, 800, 600);
    EXPECT_EQ(nothing.lines_drawn, 0);
    EXPECT_EQ(count_if(nothing, [](const Prim& p) { return p.fill == COAST_COLOUR || p.fill == BORDER_COLOUR; }), 0u);

    // Beyond the line budget a line is skipped and the note says so.
    Scene many;
    many.items = scene.items;
    std::vector<Point> points(30000, Point{0, 0});
    // Neighbouring points are at least one pixel apart, which keeps the thinning from shrinking
    // the line under the budget. Two such lines hold 60,000 points against a budget of 50,000, so
    // only the first fits.
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {0, static_cast<double>(i % 100)};
    many.lines = {SceneLine{geo_lines::LineKind::coastline, points, Box{0, 0, 0, 99}},
                  SceneLine{geo_lines::LineKind::border, points, Box{0, 0, 0, 99}}};
    const DrawPlan skipped = plan_draw(many, UNIT, 800, 600);
    EXPECT_EQ(skipped.lines_drawn, 1);
    EXPECT_TRUE(has_note(skipped, "描画上限 50,000 点のため海岸線・国境 1 本を省略しています（拡大すると表示）"));
    // A later, smaller line that still fits is taken after the skipped one.
    many.lines.push_back(SceneLine{geo_lines::LineKind::border, {{0, 0}, {0, 50}}, Box{0, 0, 0, 50}});
    // The skipped line uses none of the budget: 30,000 points are taken, and the two points of the
    // new line still fit in the rest.
    const DrawPlan later = plan_draw(many, UNIT, 800, 600);
    EXPECT_EQ(later.lines_drawn, 2);
    EXPECT_EQ(count_if(later, [](const Prim& p) {
                  return p.fill == BORDER_COLOUR && p.coords == std::vector<double>{400, 300, 450, 300};
              }),
              1u);
    // The note still counts one line, because the small one was drawn.
    EXPECT_TRUE(has_note(later, "描画上限 50,000 点のため海岸線・国境 1 本を省略しています（拡大すると表示）"));
}

TEST(MapPlan, MarkersAndTheirNames) {
    Scene scene;
    // The markers stand one metre apart from north 0 to 150, that is from pixel y 300 up to 150,
    // so all 151 are on the canvas and just over the limit for names.
    for (int i = 0; i < 151; ++i) {
        MapItem item = group_with_route(i + 1, 0);
        item.x = i;
        // The box made by the helper was for the origin and must follow the marker to its new
        // place.
        item.box = item_box(item);
        scene.items.push_back(item);
    }
    const DrawPlan crowded = plan_draw(scene, UNIT, 800, 600);
    EXPECT_EQ(crowded.markers_on_screen, 151);
    EXPECT_FALSE(crowded.labels);
    EXPECT_EQ(count_if(crowded, [](const Prim& p) { return p.op == PrimOp::text && p.size == 9 && p.tag.empty() && p.text == "G"; }),
              0u);
    EXPECT_TRUE(has_note(crowded, "名前は画面内 150 件以下のとき表示します"));

    // One marker fewer gives exactly 150, and the limit itself still allows names.
    scene.items.pop_back();
    PlanOptions options;
    options.selected = {group_key(1)};
    const DrawPlan named = plan_draw(scene, UNIT, 800, 600, options);
    EXPECT_TRUE(named.labels);
    // The selected group is named like the others, so all 150 names are counted.
    EXPECT_EQ(count_if(named, [](const Prim& p) { return p.op == PrimOp::text && p.text == "G"; }), 150u);
    // The selected group: radius 6 in the selected colour; the others 5.
    EXPECT_EQ(count_if(named, [](const Prim& p) {
                  return p.op == PrimOp::oval && p.fill == SELECTED_COLOUR && p.coords[2] - p.coords[0] == 12;
              }),
              1u);
    EXPECT_EQ(count_if(named, [](const Prim& p) {
                  return p.op == PrimOp::oval && p.fill == "#26749f" && p.coords[2] - p.coords[0] == 10;
              }),
              149u);

    // `labels` says whether a name was drawn: markers without names draw
    // none, and nothing on screen draws none.
    for (MapItem& item : scene.items) item.label.clear();
    // There are few enough markers for names here, yet the flag stays false because no name was
    // drawn.
    EXPECT_FALSE(plan_draw(scene, UNIT, 800, 600).labels);
    scene.items[5].label = U"Named";
    const DrawPlan one_name = plan_draw(scene, UNIT, 800, 600);
    EXPECT_TRUE(one_name.labels);
    EXPECT_EQ(count_if(one_name, [](const Prim& p) { return p.op == PrimOp::text && p.anchor == Anchor::w; }), 1u);
    // The view is centred a thousand kilometres north of the markers, so none of them is on the
    // canvas.
    EXPECT_FALSE(plan_draw(scene, View{1.0, 1e6, 0}, 800, 600).labels);

    // Every marker kind, and the note on the scene's extent.
    MapItem bull;
    bull.kind = ItemKind::bullseye;
    bull.coalition = "red";
    MapItem depot = bull;
    depot.kind = ItemKind::static_;
    MapItem mark = bull;
    mark.kind = ItemKind::mark;
    // A marker without a coalition falls back to the colour for other sides, which the check on
    // the unfilled oval relies on.
    mark.coalition = "";
    MapItem far = bull;
    far.x = 1e6;
    Scene kinds;
    kinds.items = {bull, depot, mark, far};
    // The bounds are set by hand and do not follow from the four items. The fraction shows that
    // the extent note rounds to whole metres: 1234567.4 becomes 1,234,567.
    kinds.bounds = Box{0, 0, 1234567.4, 10};
    const DrawPlan marks = plan_draw(kinds, UNIT, 800, 600);
    EXPECT_EQ(marks.markers_on_screen, 3);
    EXPECT_EQ(marks.off_screen, 1);
    // Two red lines belong to the bullseye at the origin. The one far to the north is off the
    // canvas and adds none.
    EXPECT_EQ(count_if(marks, [](const Prim& p) { return p.op == PrimOp::line && p.fill == "#ba5553" && p.width == 2; }), 2u);
    EXPECT_EQ(count_if(marks, [](const Prim& p) { return p.op == PrimOp::rect && p.outline == "white"; }), 1u);
    EXPECT_EQ(count_if(marks, [](const Prim& p) {
                  return p.op == PrimOp::oval && p.fill.empty() && p.outline == OTHER_SIDE_COLOUR;
              }),
              1u);
    EXPECT_EQ(marks.notes.front(), "全体 X 1,234,567 m / Y 10 m · 画面外 1 件（点・ゾーン・ルートが表示範囲の外）");
}

TEST(MapPlan, TownsAndBeaconsAreThinned) {
    Scene scene;
    scene.items = {group_with_route(1, 0)};
    // The towns form 50 rows 6 pixels apart and 100 columns 8 pixels apart, far denser than what
    // is drawn. The last column is at pixel x 802, just past the canvas, and still counts among
    // the 5,000 of the note.
    for (int i = 0; i < 5000; ++i) {
        scene.places.push_back(place_at(geo::PlaceKind::town, U"Town", (i / 100) * 6 - 290, (i % 100) * 8 - 390));
    }
    const DrawPlan plan = plan_draw(scene, UNIT, 800, 600);
    const std::size_t dots = count_if(plan, [](const Prim& p) { return p.op == PrimOp::oval && p.fill == TOWN_COLOUR; });
    const std::size_t names = count_if(plan, [](const Prim& p) { return p.op == PrimOp::text && p.fill == TOWN_COLOUR; });
    // Only the limits are fixed, 600 dots and 100 names, not the exact result. The note must
    // however give the same number of dots as the plan holds.
    EXPECT_LE(dots, 600u);
    EXPECT_GT(dots, 0u);
    EXPECT_LE(names, 100u);
    EXPECT_GT(names, 0u);
    EXPECT_TRUE(has_note(plan, "画面内の町 5,000 件を " + std::to_string(dots) +
                                   " 件に間引いて表示しています（拡大するとすべて表示）"));

    // A town 3 pixels outside the canvas gets its dot but no name.
    Scene edge;
    edge.items = scene.items;
    edge.places = {place_at(geo::PlaceKind::town, U"Edge", 0, 403)};
    const DrawPlan border = plan_draw(edge, UNIT, 800, 600);
    EXPECT_EQ(count_if(border, [](const Prim& p) { return p.op == PrimOp::oval && p.fill == TOWN_COLOUR; }), 1u);
    EXPECT_EQ(count_if(border, [](const Prim& p) { return p.text == "Edge"; }), 0u);

    // 200 beacons: at most 150 markers and no names.
    Scene beacons;
    beacons.items = scene.items;
    // Ten rows of 20 beacons, 30 and 40 pixels apart, all lie inside the canvas, so the only
    // reason to leave any out is the limit of 150.
    for (int i = 0; i < 200; ++i) {
        beacons.places.push_back(place_at(geo::PlaceKind::beacon, U"B", (i / 20) * 30 - 290, (i % 20) * 40 - 390));
    }
    const DrawPlan thinned = plan_draw(beacons, UNIT, 800, 600);
    const std::size_t diamonds = count_if(thinned, [](const Prim& p) { return p.outline == BEACON_COLOUR; });
    EXPECT_LE(diamonds, 150u);
    EXPECT_EQ(count_if(thinned, [](const Prim& p) { return p.text == "B"; }), 0u);
    EXPECT_TRUE(has_note(thinned, "画面内のビーコン 200 件を " + std::to_string(diamonds) +
                                      " 件に間引いて表示しています（拡大するとすべて表示）"));
}

// These checks call the helpers of the plan directly with small numbers, where the results can be
// worked out by hand.
TEST(MapPlan, ClippingAndSpacing) {
    using namespace quorvane::map_view::detail;
    const Rect rect{0, 0, 10, 10};
    const auto segment = _clip_segment({-5, 5}, {5, 5}, rect);
    // The result is optional, so it must hold a value before its members are read.
    ASSERT_TRUE(segment);
    // The segment enters the rectangle at x 0, so its start is moved there. Its end is already
    // inside, stays as given and sets reaches_end.
    EXPECT_EQ(segment->start, (Point{0, 5}));
    EXPECT_EQ(segment->end, (Point{5, 5}));
    EXPECT_TRUE(segment->reaches_end);
    EXPECT_FALSE(_clip_segment({-5, -1}, {5, -1}, rect));  // parallel and outside
    EXPECT_TRUE(_clip_segment({0, 0}, {0, 10}, rect));     // on the edge

    // In, out and in again: two runs.
    const auto runs = _clip_polyline({{5, 5}, {15, 5}, {15, 8}, {5, 8}}, rect);
    // The middle segment at x 15 lies wholly outside and separates the two runs. The first ends
    // where the line leaves at (10, 5), the second starts where it comes back at (10, 8).
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<Point>{{5, 5}, {10, 5}}));
    EXPECT_EQ(runs[1], (std::vector<Point>{{10, 8}, {5, 8}}));

    // Only the quarter from (0, 0) to (5, 5) lies in the rectangle, and it again has four corners.
    const auto clipped = _clip_polygon({{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}, rect);
    EXPECT_EQ(clipped.size(), 4u);
    for (const Point& p : clipped) EXPECT_TRUE(rect.contains(p));
    EXPECT_TRUE(_clip_polygon({{20, 20}, {30, 20}, {30, 30}}, rect).empty());

    // Even spacing keeps the ends and rounds halves to even.
    std::vector<Point> five;
    for (int i = 0; i < 5; ++i) five.emplace_back(i, 0);
    // Three points out of five sit at positions 0, 2 and 4. With four points the step is 3 / 2 =
    // 1.5, so the middle position needs rounding.
    EXPECT_EQ(_decimate(five, 3), (std::vector<Point>{{0, 0}, {2, 0}, {4, 0}}));
    std::vector<Point> four(five.begin(), five.begin() + 4);
    EXPECT_EQ(_decimate(four, 3), (std::vector<Point>{{0, 0}, {2, 0}, {3, 0}}));  // 1.5 rounds to 2

    // Thinning keeps the first place of each cell, in cell order.
    const auto kept = _spread({{1, 1}, {2, 2}, {30, 30}, {31, 31}, {100, 100}}, 3);
    // The result lists indices into the input, not points. The pairs near 1 and near 30 each share
    // a cell, so the second of each pair is dropped.
    EXPECT_EQ(kept, (std::vector<std::size_t>{0, 2, 4}));

    // A circle whose centre lies outside: the arc near the rectangle only.
    const auto arc = _circle_prims(-100, 5, 105, rect, "#000000", 1, {6, 3});
    // The circle's rightmost point is at x -100 + 105 = 5, inside the rectangle, so one open arc
    // is drawn as a line and not as an oval.
    ASSERT_EQ(arc.size(), 1u);
    EXPECT_EQ(arc[0].op, PrimOp::line);
    // With radius 50 the circle reaches only x -50 and never touches the rectangle.
    EXPECT_TRUE(_circle_prims(-100, 5, 50, rect, "#000000", 1, {}).empty());
    EXPECT_TRUE(_circle_prims(5, 5, 0, Rect{0, 0, 1, 1}, "#000000", 1, {}).empty());
}

}  // namespace
