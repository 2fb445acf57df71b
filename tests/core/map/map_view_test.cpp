// The sketch scene, the view and its transforms, the hit test and the
// formatters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/map/map_view.hpp"
#include "support/fixtures.hpp"
#include "support/map_scenes.hpp"
#include "support/real_mission.hpp"

namespace {

using namespace quorvane;
using namespace quorvane::map_view;
using quorvane_test::make_editor;
using quorvane_test::T;
using quorvane_test::map::group_key;
using quorvane_test::map::mission_with;
using quorvane_test::map::vehicle;

// With 1200 groups and a cap of 1000, the three selected groups at the end get places first and
// the first 997 others fill the rest. The kept groups still appear in mission order, so the
// selected ones come last in the list although they were chosen first. Groups 998 to 1197 are the
// 200 hidden ones. The second part selects more groups than the cap allows, and there the
// selection itself is cut after the first 1000.
TEST(MapScene, SelectedGroupsAreKeptFirstUnderTheCap) {
    std::string groups;
    for (int i = 1; i <= 1200; ++i) groups += vehicle(i, std::to_string(i * 10), "5");
    const editor::Editor ed = make_editor(mission_with(groups));
    SceneOptions options;
    options.selected = {group_key(1198), group_key(1199), group_key(1200)};
    const Scene scene = build_scene(ed, options);

    std::vector<Key> kept;
    for (const MapItem& item : scene.items) {
        if (item.kind == ItemKind::group) kept.push_back(item.key);
    }
    ASSERT_EQ(kept.size(), 1000u);
    for (int i = 0; i < 997; ++i) EXPECT_EQ(kept[i], group_key(i + 1));
    EXPECT_EQ(kept[997], group_key(1198));
    EXPECT_EQ(kept[999], group_key(1200));
    EXPECT_EQ(scene.hidden_groups, 200);
    ASSERT_EQ(scene.hidden.size(), 200u);
    EXPECT_TRUE(scene.hidden.count(group_key(998)));
    EXPECT_TRUE(scene.hidden.count(group_key(1197)));
    EXPECT_FALSE(scene.hidden.count(group_key(1200)));

    // 1001 selected: the first 1000 selected are kept, the last one hidden.
    std::string more;
    for (int i = 1; i <= 1001; ++i) more += vehicle(i, "1", "1");
    const editor::Editor big = make_editor(mission_with(more));
    SceneOptions all;
    for (int i = 1; i <= 1001; ++i) all.selected.push_back(group_key(i));
    const Scene capped = build_scene(big, all);
    EXPECT_EQ(capped.hidden_groups, 1);
    EXPECT_EQ(capped.hidden, std::set<Key>{group_key(1001)});
}

// One mission holds a sample of each kind of bad position or route. The counters say why something
// was left out, and the items say what remained: groups 3, 4 and 5, the static and the red
// bullseye.
TEST(MapScene, PositionsRoutesStaticsAndBullseyes) {
    std::string route600 = "route = { points = { ";
    for (int i = 0; i < 600; ++i) route600 += "{ x = " + std::to_string(i) + ", y = 0 }, ";
    route600 += "} }";
    const std::string groups = vehicle(1, "\"12\"", "0") +                        // a string: unplaced
                               vehicle(2, "2e9", "0") +                           // out of range
                               vehicle(3, "0", "0", route600) +                   // cut at 500
                               vehicle(4, "10", "20", "route = { points = { 5, { x = 1 }, { x = 1e10, y = 0 }, "
                                                      "{ x = 3, y = 4 } } }") +  // 2 missing, 1 out of range
                               vehicle(5, "7", "8", "route = 3");
    // This static has a route on purpose: the scene must leave it out, since only groups get
    // routes.
    const std::string statics = "{ groupId = 90, name = \"Depot\", x = 50, y = 60, units = { { unitId = 900 } }, "
                                "route = { points = { { x = 1, y = 1 }, { x = 2, y = 2 } } } },";
    const std::string bullseyes = "bullseye = { x = 1 }";
    const Scene scene = build_scene(make_editor(mission_with(groups, statics, bullseyes,
                                                             "red = { bullseye = { x = -5, y = 6 } },")));
    // A coordinate must be a number, so the text "12" counts as no position at all and not as one
    // out of range.
    EXPECT_EQ(scene.unplaced_groups, 1);
    EXPECT_EQ(scene.out_of_range_groups, 1);
    EXPECT_EQ(scene.routes_truncated, 1);
    // The entry 5 is no table and { x = 1 } has no y, so both count as missing. The group's one
    // good point, (3, 4), is still kept.
    EXPECT_EQ(scene.route_points_missing, 2);
    EXPECT_EQ(scene.route_points_out_of_range, 1);

    // The size is asserted first because the checks below index the items. Their order is groups,
    // statics, then bullseyes.
    ASSERT_EQ(scene.items.size(), 5u);
    EXPECT_EQ(scene.items[0].route.size(), 500u);
    EXPECT_EQ(scene.items[1].route, (std::vector<Point>{{3, 4}}));
    // The box spans the marker at (10, 20) and the route point (3, 4). The rejected point at 1e10
    // does not stretch it.
    EXPECT_EQ(scene.items[1].box, (Box{3, 4, 10, 20}));
    // A route that is no table gives an empty route and adds to none of the counters.
    EXPECT_TRUE(scene.items[2].route.empty());
    EXPECT_EQ(scene.items[3].kind, ItemKind::static_);
    EXPECT_TRUE(scene.items[3].route.empty());
    EXPECT_EQ(scene.items[3].label, U"Depot");
    // The blue bullseye holds only x: no item, no count.
    EXPECT_EQ(scene.items[4].kind, ItemKind::bullseye);
    EXPECT_EQ(scene.items[4].key, (Key{lua::LuaKey(U"bullseye"), lua::LuaKey(U"red")}));
    EXPECT_EQ(text::to_utf8(scene.items[4].label), "ブルズアイ（赤）");
    EXPECT_EQ(scene.items[4].coalition, "red");
    // The least x comes from the bullseye and the greatest y from the static. The greatest x is
    // 499, the last route point kept; a route that was not cut would reach 599.
    EXPECT_EQ(scene.bounds, (Box{-5, 0, 499, 60}));
}

// Zones 1 and 4 can be drawn. The other three fail for different reasons: a negative radius, a
// polygon with two vertices, and an unknown type.
TEST(MapScene, ZonesTheSketchCanAndCannotDraw) {
    const std::string zones =
        "triggers = { zones = { "
        "{ zoneId = 1, name = \"C\", x = 100, y = 200, radius = 50 }, "
        "{ zoneId = 2, name = \"Neg\", x = 0, y = 0, radius = -1 }, "
        "{ zoneId = 3, name = \"Two\", type = 2, x = 0, y = 0, radius = 10, verticies = { { x = 0, y = 0 }, "
        "{ x = 1, y = 1 } } }, "
        "{ zoneId = 4, name = \"Five\", type = 2, x = 1, y = 1, radius = 10, verticies = { { x = 0, y = 0 }, "
        "{ x = 4, y = 0 }, { x = 5, y = 3 }, { x = 2, y = 6 }, { x = -1, y = 3 } } }, "
        "{ zoneId = 5, name = \"Odd\", type = 7, x = 0, y = 0, radius = 10 }, "
        "} }";
    const Scene scene = build_scene(make_editor(mission_with("", "", "", "", zones)));
    EXPECT_EQ(scene.unsupported_zones, 3);
    ASSERT_EQ(scene.items.size(), 2u);
    EXPECT_EQ(scene.items[0].kind, ItemKind::zone_circle);
    EXPECT_EQ(scene.items[0].radius, 50);
    EXPECT_EQ(scene.items[0].zone_id, 1);
    // The box is the centre plus and minus the radius: 100 and 200, each by 50.
    EXPECT_EQ(scene.items[0].box, (Box{50, 150, 150, 250}));
    // The kind zone_quad stands for any drawable polygon, here one with five vertices. Only the
    // label tells four corners from other numbers.
    EXPECT_EQ(scene.items[1].kind, ItemKind::zone_quad);
    EXPECT_EQ(scene.items[1].vertices.size(), 5u);
    // A polygon's box follows its vertices. The radius of 10 also written in the zone plays no
    // part, or the box would reach x 11.
    EXPECT_EQ(scene.items[1].box, (Box{-1, 0, 5, 6}));
    EXPECT_EQ(zone_label(scene.items[0]), "ゾーン（円）ID 1");
    EXPECT_EQ(zone_label(scene.items[1]), "ゾーン（多角形）ID 4");

    // The zone cap.
    SceneOptions one;
    one.max_zones = 1;
    // Two zones can be drawn and one is allowed, so one is hidden. The three unsupported ones do
    // not count towards the cap.
    EXPECT_EQ(build_scene(make_editor(mission_with("", "", "", "", zones)), one).hidden_zones, 1);

    // A zone list that cannot be read becomes the zone note.
    const Scene refused = build_scene(make_editor(mission_with("", "", "", "", "triggers = 5")));
    // A bad zone list must not make the whole scene fail: the scene is still built, without zones,
    // and the note tells the user.
    EXPECT_TRUE(refused.items.empty());
    EXPECT_EQ(refused.zone_note, "ゾーン一覧を読めないため、ゾーンは表示していません");
}

// The parts go from no layer to a full one, then through the texts for data that failed to load,
// and end with scenes that have no mission behind them.
TEST(MapScene, TerrainLayerNotesAndBounds) {
    const editor::Editor empty = make_editor("mission = { }");
    const Scene bare = build_scene(empty);
    // Without items and places there are no bounds, and fit answers that with the default view
    // instead of dividing by an empty size.
    EXPECT_FALSE(bare.bounds);
    EXPECT_EQ(fit(bare.bounds, 800, 600), View{});
    EXPECT_EQ(bare.geo_note, "DCS のインストール先を設定すると、町・飛行場・ビーコンを重ねて表示します");

    geo::TerrainGeo layer = quorvane_test::map::small_layer();
    geo_lines::TerrainLines lines;
    // The coastline has two points and can be drawn. The border has one and must not reach the
    // scene.
    lines.lines = {{geo_lines::LineKind::coastline, {{0, 0}, {10, 10}}}, {geo_lines::LineKind::border, {{1, 1}}}};
    SceneOptions options;
    // The options hold plain pointers, so the layer and the lines must live at least as long as
    // the call that reads them.
    options.geo = &layer;
    options.lines = &lines;
    const Scene scene = build_scene(empty, options);
    EXPECT_EQ(scene.places.size(), layer.places.size());
    // The mission is empty, so the bounds come from the terrain data alone.
    EXPECT_EQ(scene.bounds, (Box{-1000, -2000, 3000, 4000}));
    ASSERT_EQ(scene.lines.size(), 1u);  // a line of one point is left out
    EXPECT_EQ(scene.lines[0].box, (Box{0, 0, 10, 10}));
    EXPECT_EQ(scene.geo_note,
              "地形「Testland」: 町 2・飛行場 1・ビーコン 1（DCS の地形データ、誤差 最大 0.7 m）");
    EXPECT_EQ(scene.lines_note, "");
    EXPECT_TRUE(scene.projection);

    // Both kinds have a problem here, and the note covers them in one sentence without the detail
    // texts.
    lines.problems = {{geo_lines::LineKind::coastline, "x"}, {geo_lines::LineKind::border, "y"}};
    EXPECT_EQ(lines_note(&lines), "同梱の海岸線・国境データを読めないため表示していません");
    // The problems are cleared first so that the truncation is the only thing left for the note to
    // report.
    lines.problems.clear();
    lines.truncated = true;
    EXPECT_EQ(lines_note(&lines), "海岸線・国境は点数の上限で一部だけ表示しています");
    // No line data at all is an ordinary state and gives no note.
    EXPECT_EQ(lines_note(nullptr), "");

    geo::TerrainGeo missing;
    missing.theatre = U"Nowhere";
    // This is one of the reasons with a Japanese text, which the note shows in place of the
    // English one.
    missing.reason = "the terrain is not installed in this DCS";
    EXPECT_EQ(geo_note(&missing),
              "地形「Nowhere」の地理情報は表示できません（この DCS にはこの地形がインストールされていません）");
    // A reason without a translation is shown as it is, but the note cuts it to 80 characters. The
    // 100 letters make the cut visible.
    missing.reason = std::string(100, 'r');
    EXPECT_EQ(geo_note(&missing), "地形「Nowhere」の地理情報は表示できません（" + std::string(80, 'r') + "）");
    EXPECT_EQ(geo_reason_ja("no DCS installation folder is set"), "DCS のインストール先が設定されていません");
    EXPECT_EQ(geo_reason_ja("the mission theatre name is not a plain terrain name"), "ミッションの地形名を読めません");
    // Called directly, geo_reason_ja returns an unknown reason unchanged.
    EXPECT_EQ(geo_reason_ja("only 5 beacon position pairs (at least 6 are needed)"),
              "only 5 beacon position pairs (at least 6 are needed)");

    // A terrain scene: bounds of the places first, the host's items kept.
    MapItem mark;
    mark.kind = ItemKind::mark;
    mark.x = 1e6;
    // The mark lies a thousand kilometres from the places. The bounds stay those of the layer, so
    // one distant mark does not shrink the terrain when the view is fitted.
    const Scene alone = terrain_scene(&layer, &lines, {mark});
    EXPECT_EQ(alone.items.size(), 1u);
    EXPECT_EQ(alone.bounds, (Box{-1000, -2000, 3000, 4000}));
    EXPECT_EQ(alone.lines_note, "海岸線・国境は点数の上限で一部だけ表示しています");
    const Scene marks_only = terrain_scene(nullptr, nullptr, {mark});
    // Without a layer the bounds come from the marks. One mark gives a box without any size, which
    // fit has to cope with.
    EXPECT_EQ(marks_only.bounds, (Box{1e6, 0, 1e6, 0}));
    EXPECT_EQ(marks_only.geo_note, "");
}

// Two scenes are the same, field by field.
void expect_same_scene(const Scene& got, const Scene& want, const std::string& trace) {
    SCOPED_TRACE(trace);
    // A failed ASSERT leaves only this function and the calling test goes on. It is needed here
    // because the loop indexes both lists.
    ASSERT_EQ(got.items.size(), want.items.size());
    for (std::size_t k = 0; k < want.items.size(); ++k) {
        const MapItem& a = got.items[k];
        const MapItem& b = want.items[k];
        // The inner trace adds the item number to a failure message, on top of the caller's text
        // for the selection.
        SCOPED_TRACE("item " + std::to_string(k));
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.key, b.key);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.label, b.label);
        EXPECT_EQ(a.name_key, b.name_key);
        EXPECT_EQ(a.coalition, b.coalition);
        EXPECT_EQ(a.category, b.category);
        EXPECT_EQ(a.units, b.units);
        EXPECT_EQ(a.route, b.route);
        EXPECT_EQ(a.radius, b.radius);
        EXPECT_EQ(a.vertices, b.vertices);
        EXPECT_EQ(a.zone_id, b.zone_id);
        EXPECT_EQ(a.box, b.box);
    }
    EXPECT_EQ(got.hidden_groups, want.hidden_groups);
    EXPECT_EQ(got.hidden, want.hidden);
    EXPECT_EQ(got.unplaced_groups, want.unplaced_groups);
    EXPECT_EQ(got.out_of_range_groups, want.out_of_range_groups);
    EXPECT_EQ(got.route_points_missing, want.route_points_missing);
    EXPECT_EQ(got.route_points_out_of_range, want.route_points_out_of_range);
    EXPECT_EQ(got.routes_truncated, want.routes_truncated);
    EXPECT_EQ(got.hidden_zones, want.hidden_zones);
    EXPECT_EQ(got.unsupported_zones, want.unsupported_zones);
    EXPECT_EQ(got.zone_note, want.zone_note);
    EXPECT_EQ(got.bounds, want.bounds);
    // Places and lines come from the layer in the options and not from the selection, so their
    // number is compared here and not their content.
    EXPECT_EQ(got.places.size(), want.places.size());
    EXPECT_EQ(got.geo_note, want.geo_note);
    EXPECT_EQ(got.lines.size(), want.lines.size());
    EXPECT_EQ(got.lines_note, want.lines_note);
    EXPECT_EQ(got.projection.has_value(), want.projection.has_value());
}

// A scene taken from one selection to the next by `reselect_scene` is the
// scene built for that selection: one group, several, far apart, hidden or
// kept, none; groups with cut and broken routes, a static, unplaced groups,
// a bullseye, a zone, a terrain layer; a name the host gives.
TEST(MapScene, AReselectedSceneIsTheSceneBuiltForTheSelection) {
    // The route has 600 points, above the cut at 500, so reselecting must also keep the count of
    // truncated routes right.
    std::string route600 = "route = { points = { ";
    for (int i = 0; i < 600; ++i) route600 += "{ x = " + std::to_string(i) + ", y = 0 }, ";
    route600 += "} }";
    std::string groups;
    // Groups 3 and 5 have no usable position, which leaves ten that can be placed. Groups 7 and 9
    // carry the long and the broken route, so their counters have to follow as these groups enter
    // or leave the scene.
    for (int i = 1; i <= 12; ++i) {
        if (i == 3) groups += vehicle(i, "\"12\"", "0");  // unplaced
        else if (i == 5) groups += vehicle(i, "2e9", "0");  // out of range
        else if (i == 7) groups += vehicle(i, "70", "7", route600);
        else if (i == 9) groups += vehicle(i, "90", "9", "route = { points = { 5, { x = 1e10, y = 0 }, { x = 3, y = 4 } } }");
        else groups += vehicle(i, std::to_string(i * 10), std::to_string(-i), "route = { points = { { x = 1, y = 2 }, "
                                                                      "{ x = " + std::to_string(i) + ", y = 5 } } }");
    }
    const std::string statics = "{ groupId = 90, name = \"Depot\", x = 50, y = 60, units = { { unitId = 900 } } },";
    const std::string zones = "triggers = { zones = { { zoneId = 1, name = \"C\", x = 100, y = 200, radius = 50 } } }";
    const editor::Editor ed = make_editor(
        mission_with(groups, statics, "bullseye = { x = 1, y = 2 }", "", zones));
    const geo::TerrainGeo layer = quorvane_test::map::small_layer();
    // The lambda refers to the layer by reference and stores its address in the options, so the
    // layer has to outlive every scene built from them.
    const auto options_for = [&](std::vector<Key> selected) {
        SceneOptions options;
        options.selected = std::move(selected);
        // The cap is far below the ten groups with a position, so the selection decides which ones
        // are shown.
        options.max_groups = 4;
        options.geo = &layer;
        // The host's name function must be used for groups that appear through a reselection too,
        // or their labels would differ from those of a fresh build.
        options.group_name = [](const editor::GroupInfo& group) { return U"Shown " + group.name; };
        return options;
    };
    const Key depot = quorvane_test::map::static_key(1);
    // The order matters, since each step starts from the scene the previous one left. The list
    // includes five groups against a cap of four, an unplaced group, a static, and a return to an
    // earlier selection and to none.
    const std::vector<std::vector<Key>> selections = {
        {},
        {group_key(11)},
        {group_key(12)},
        {group_key(1)},
        {group_key(7), group_key(12)},
        {group_key(12), group_key(11), group_key(10), group_key(9), group_key(8)},
        {group_key(3)},
        {depot, group_key(10)},
        {group_key(2), group_key(4)},
        {group_key(11)},
        {},
    };
    // This one scene is carried through the whole loop, so an error left by one step would still
    // show in the later comparisons.
    Scene scene = build_scene(ed, options_for({}));
    int changed = 0;
    for (std::size_t k = 0; k < selections.size(); ++k) {
        const SceneOptions options = options_for(selections[k]);
        ASSERT_TRUE(reselect_scene(scene, ed, options)) << k;
        expect_same_scene(scene, build_scene(ed, options), "selection " + std::to_string(k));
        if (scene.hidden_groups > 0) ++changed;
    }
    // If nothing had ever been hidden, the comparisons would say little about swapping groups in
    // and out. This makes sure that the cap took effect.
    EXPECT_GT(changed, 0);

    // A scene of another state is refused and left as it was.
    const editor::Editor other = make_editor(mission_with(vehicle(1, "1", "1") + vehicle(2, "2", "2")));
    // The expected state is built again below with the same options, so no copy has to be taken
    // before the refused call.
    Scene kept = build_scene(ed, options_for({group_key(12)}));
    EXPECT_FALSE(reselect_scene(kept, other, options_for({group_key(1)})));
    expect_same_scene(kept, build_scene(ed, options_for({group_key(12)})), "refused");
}

// The same on real missions, under a cap that leaves groups out, for
// selections across the group list.
TEST(MapScene, AReselectedSceneOfARealMissionIsTheSceneBuiltForTheSelection) {
    // The picks are group indices for a mission with n groups: last, first, middle, mixtures and
    // none. The highest fixed index is 7, so n must be at least 8 for all of them to exist.
    const auto picks = [](std::size_t n) {
        return quorvane_test::GroupPicks{{n - 1}, {0},    {n / 2}, {n - 1, 0, n / 2}, {n / 3, 2 * n / 3},
                                         {},      {n - 2}, {1, 2, 3, 4, 5, 6, 7, n - 1}};
    };
    const bool any = quorvane_test::visit_real_mission_selections(
        {"ret-sinai-quasar.miz", "uh60-syr-north-tour.miz"}, 8, picks,
        [](const std::string& name, editor::Editor& ed, const std::vector<std::vector<Key>>& selections) {
            const auto options_for = [](std::vector<Key> selected) {
                SceneOptions options;
                options.selected = std::move(selected);
                // A cap of 6 is lower than the eight groups in the longest pick, so that pick
                // cannot be shown whole.
                options.max_groups = 6;
                return options;
            };
            // As in the test above, a single scene goes through all selections of a mission and is
            // compared with a fresh build after each.
            Scene scene = build_scene(ed, options_for({}));
            for (std::size_t k = 0; k < selections.size(); ++k) {
                const SceneOptions options = options_for(selections[k]);
                // Inside the lambda a failed ASSERT ends the visit to this mission only, not the
                // whole test.
                ASSERT_TRUE(reselect_scene(scene, ed, options)) << name << " " << k;
                expect_same_scene(scene, build_scene(ed, options), name + " " + std::to_string(k));
            }
        });
    // The missions are optional test data. Without them the test is reported as skipped instead of
    // passing without having checked anything.
    if (!any) GTEST_SKIP() << "the real test data is missing";
}

TEST(MapView, TransformsZoomPanAndFit) {
    const View view{0.5, 1000, 2000};
    // The point lies 100 m north and 100 m east of the centre. At 0.5 pixels per metre that is 50
    // pixels each: right to 450, and up to 250, because canvas y grows downward.
    const Point s = to_screen(view, 800, 600, 1100, 2100);
    EXPECT_EQ(s, (Point{450, 250}));
    EXPECT_EQ(to_world(view, 800, 600, s.first, s.second), (Point{1100, 2100}));
    // The canvas covers 600 / 0.5 = 1200 m north to south and 1600 m east to west, half of it on
    // each side of the centre.
    EXPECT_EQ(visible_rect(view, 800, 600), (Box{400, 1200, 1600, 2800}));

    const View zoomed = zoom_at(view, 800, 600, 100, 50, 1.25);
    EXPECT_DOUBLE_EQ(zoomed.scale, 0.625);
    // Zooming must keep the mission point under the pointer in place, so the same pixel is turned
    // back into a position before and after.
    const Point before = to_world(view, 800, 600, 100, 50);
    const Point after = to_world(zoomed, 800, 600, 100, 50);
    EXPECT_NEAR(after.first, before.first, 1e-9);
    EXPECT_NEAR(after.second, before.second, 1e-9);
    // 19 * 1.25 would be 23.75, so the scale stops at its upper limit of 20. The next check does
    // the same at the lower limit of 1e-8.
    EXPECT_EQ(zoom_at(View{19, 0, 0}, 800, 600, 0, 0, 1.25).scale, 20);
    EXPECT_EQ(zoom_at(View{1e-8, 0, 0}, 800, 600, 0, 0, 0.5).scale, 1e-8);

    // Content follows the pointer, so the centre moves the other way. Ten pixels right are 20 m
    // and take the centre west to 1980; 20 pixels down are 40 m and take it north to 1040.
    EXPECT_EQ(pan(view, 10, 20), (View{0.5, 1040, 1980}));

    // A single point: 200 m fill the usable height or width, whichever
    // gives the smaller scale.
    const View one = fit(Box{5, 7, 5, 7}, 880, 680);
    EXPECT_EQ(one.centre_x, 5);
    EXPECT_EQ(one.centre_y, 7);
    // The default margin is 40 pixels on each side. That leaves 800 by 600, and the height gives
    // the smaller scale, 3 against 4.
    EXPECT_DOUBLE_EQ(one.scale, 600.0 / 200);
    // With a margin of 60 the width gives 680 / 4000 = 0.17 and the height 480 / 1000 = 0.48; the
    // smaller one is used so that the whole box fits.
    EXPECT_DOUBLE_EQ(fit(Box{0, 0, 1000, 4000}, 800, 600, 60).scale, 680.0 / 4000);
    // Fitting this box would need a scale of about 5e-10, which is below the smallest one allowed.
    EXPECT_EQ(fit(Box{0, 0, 1e12, 1e12}, 800, 600).scale, MIN_SCALE);
}

TEST(MapView, HitTestPrefersMarkersThenSmallerZones) {
    const View view{1.0, 0, 0};
    MapItem marker;
    marker.kind = ItemKind::group;
    MapItem far = marker;
    far.x = 100;
    // hit_test returns a pointer into the list it is given, so the checks compare addresses and
    // the list has to stay alive. The distant marker comes first to show that the nearer one is
    // found by distance, not by order.
    const std::vector<MapItem> markers{far, marker};
    // The marker sits at the canvas centre (400, 300).
    EXPECT_EQ(hit_test(markers, view, 800, 600, 406.0, 300), &markers[1]);
    // The reach around a marker is 6 pixels and includes the limit: 406.0 still hits, 406.5 does
    // not.
    EXPECT_EQ(hit_test(markers, view, 800, 600, 406.5, 300), nullptr);

    MapItem big;
    big.kind = ItemKind::zone_circle;
    big.radius = 100;
    MapItem small_square;
    small_square.kind = ItemKind::zone_quad;
    small_square.vertices = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    const std::vector<MapItem> zones{big, small_square, marker};
    EXPECT_EQ(hit_test(zones, view, 800, 600, 402, 302), &zones[2]);  // the marker inside both zones
    const std::vector<MapItem> only_zones{big, small_square};
    // The pointer is inside both zones, and the smaller one wins although it comes later in the
    // list. Otherwise a small zone within a large one could not be picked.
    EXPECT_EQ(hit_test(only_zones, view, 800, 600, 405, 305), &only_zones[1]);
    // At 50 pixels from the centre the pointer has left the square, which reaches only 10, but it
    // is still inside the circle of 100.
    EXPECT_EQ(hit_test(only_zones, view, 800, 600, 450, 300), &only_zones[0]);
    // Near the circle's edge from outside: within the tolerance only.
    EXPECT_EQ(hit_test(only_zones, view, 800, 600, 505, 300), &only_zones[0]);
    // The circle's edge is at pixel 500, so 505 is within the tolerance of 6 pixels and 507 is
    // beyond it.
    EXPECT_EQ(hit_test(only_zones, view, 800, 600, 507, 300), nullptr);
    // A tie keeps the earlier item.
    const std::vector<MapItem> twins{marker, marker};
    EXPECT_EQ(hit_test(twins, view, 800, 600, 400, 300), &twins[0]);
}

TEST(MapView, HitTestNearAPolygonEdgePaysTheDistanceToIt) {
    const View view{1.0, 0, 0};
    // The square covers canvas x 390..410 and y 290..310: its size is 20.
    MapItem square;
    square.kind = ItemKind::zone_quad;
    square.vertices = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
    // With the square alone in the list, these cases test only whether it can be hit. How it ranks
    // against another zone follows further down.
    const std::vector<MapItem> alone{square};
    struct Case {
        double px, py;
        bool hit;
    };
    // The last two cases show that the distance is taken to the edge itself. Beyond a corner that
    // is the straight distance to the corner, so 5 pixels past both sides is too far.
    const std::vector<Case> near_square = {
        {413, 300, true},   // 3 px beside an edge
        {416, 300, true},   // at the tolerance
        {416.5, 300, false},
        {414, 286, true},   // 5.66 px from the corner
        {415, 285, false},  // 5 px beyond both edge lines, 7.07 px from the corner
    };
    for (const Case& c : near_square) {
        EXPECT_EQ(hit_test(alone, view, 800, 600, c.px, c.py) != nullptr, c.hit) << c.px << ", " << c.py;
    }
    // Outside the square its score is 7 + 20 + the edge distance; inside a
    // circle of radius 25 around the pointer, the circle's is 7 + 25. The
    // square wins 3 px from its edge (30 < 32) and loses 5.5 px from it
    // (32.5 > 32).
    MapItem circle;
    circle.kind = ItemKind::zone_circle;
    circle.radius = 25;
    for (const auto& [px, square_wins] : std::vector<std::pair<double, bool>>{{413, true}, {415.5, false}}) {
        // The circle is moved along with the pointer, so the pointer stays at its centre and the
        // circle's score stays at 32. Only the square's score changes between the two cases.
        circle.y = px - 400;
        const std::vector<MapItem> both{circle, square};
        EXPECT_EQ(hit_test(both, view, 800, 600, px, 300), square_wins ? &both[1] : &both[0]) << px;
    }
}

TEST(MapFormat, LengthsOffsetsAndTexts) {
    // A length is rounded down to 1, 2 or 5 times a power of ten, so 250 gives 200 and 99.9 gives
    // 50. Zero, negative and infinite input has no such step and gives 1.
    const std::vector<std::pair<double, double>> nice = {
        {0, 1}, {-5, 1}, {INFINITY, 1}, {250, 200}, {99.9, 50}, {100, 100}, {1, 1}, {0.3, 0.2}, {7e6, 5e6}};
    for (const auto& [in, out] : nice) EXPECT_EQ(nice_length(in), out) << in;

    // From 1000 m on the text is in kilometres. Trailing zeros are left out, and large values get
    // commas between thousands.
    const std::vector<std::pair<double, std::string>> lengths = {
        {1500, "1.5 km"}, {2000, "2 km"}, {200, "200 m"}, {12345678, "12,345.678 km"}, {0.5, "0.5 m"}, {1000, "1 km"}};
    for (const auto& [in, out] : lengths) EXPECT_EQ(format_length(in), out) << in;

    const View view{0.1, 0, 0};
    // The result is whole metres as north, then east. At 0.1 pixels per metre, 25 pixels to the
    // right are 250 m east; the next check drags up and gets 250 m north.
    EXPECT_EQ(drag_offset(view, {100, 100}, {125, 100}), (std::pair<std::int64_t, std::int64_t>{0, 250}));
    EXPECT_EQ(drag_offset(view, {100, 100}, {100, 75}), (std::pair<std::int64_t, std::int64_t>{250, 0}));
    // Half a metre rounds to 0, because halves go to the even number.
    EXPECT_EQ(drag_offset(view, {0, 0}, {0.05, 0}), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    const View half{0.5, 0, 0};
    // 1.25 pixels are 2.5 m and round to 2, while 1.75 pixels are 3.5 m and round to 4. Rounding
    // halves up would give 3 in the first case.
    EXPECT_EQ(drag_offset(half, {0, 0}, {1.25, 0}), (std::pair<std::int64_t, std::int64_t>{0, 2}));
    EXPECT_EQ(drag_offset(half, {0, 0}, {1.75, 0}), (std::pair<std::int64_t, std::int64_t>{0, 4}));

    EXPECT_EQ(format_offset(1200, -350), "北 +1,200 m · 東 −350 m");
    // Zero carries a plus sign, so both parts of the text have a sign in every case. The minus is
    // the typographic character and not the ASCII hyphen.
    EXPECT_EQ(format_offset(0, -350), "北 +0 m · 東 −350 m");
    EXPECT_EQ(format_offset(-1234567, 5), "北 −1,234,567 m · 東 +5 m");

    MapItem group;
    group.kind = ItemKind::group;
    group.label = T("第1小隊");
    group.coalition = "red";
    group.category = "helicopter";
    group.units = 4;
    EXPECT_EQ(describe_item(group), "グループ「第1小隊」\nヘリコプター · 赤 · ユニット数 4");
    group.category = "train";
    group.coalition = "pink";
    // Categories and coalitions without a Japanese name are shown as the mission has them, so
    // custom values stay readable.
    EXPECT_EQ(describe_item(group), "グループ「第1小隊」\ntrain · pink · ユニット数 4");
    // The copy keeps the category of the group, yet the text for a static leaves it out and shows
    // only the coalition and the number of units.
    MapItem depot = group;
    depot.kind = ItemKind::static_;
    depot.coalition = "neutrals";
    EXPECT_EQ(describe_item(depot), "スタティック「第1小隊」\n中立 · ユニット数 4");
    MapItem bull;
    bull.kind = ItemKind::bullseye;
    bull.coalition = "blue";
    EXPECT_EQ(describe_item(bull), "ブルズアイ（青）");
    MapItem mark;
    mark.kind = ItemKind::mark;
    mark.label = T("着陸地点");
    // A mark is described by its label alone, without a kind in front or a second line.
    EXPECT_EQ(describe_item(mark), "着陸地点");
    MapItem quad;
    quad.kind = ItemKind::zone_quad;
    quad.vertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Four vertices give the word for a quadrilateral, where five gave the one for a polygon. No
    // zone ID was set, so the text says it is unknown.
    EXPECT_EQ(describe_item(quad), "ゾーン（四角形）ID 不明");
}

}  // namespace
