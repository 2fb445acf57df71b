// The mission and route fields over the real missions of the shared test
// data: every aircraft route describes itself and its read-outs, moving route
// point 2 either turns every unit to the new first leg, leaves them, or is
// refused, and undo gives back the loaded text; the mission fields listed are
// exactly those the stored values allow, each within its range.
#include <gtest/gtest.h>

#include "support/real_mission.hpp"
#include "support/testdata.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/details_internal.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace details_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::details;
namespace fs = std::filesystem;

// The missions that the archive reader refuses (outside its limits), by
// file name.
const std::set<std::string> REFUSED_BY_READER = {"pretense-syr-nonme.miz", "rsr-cau-crlf.miz", "rsr-syria.miz"};

// Opens every mission the reader accepts, one at a time, and hands it to
// `visit`; those it refuses are checked against REFUSED_BY_READER.
void for_each_mission(const std::function<void(const std::string&, editor::Editor&)>& visit) {
    std::set<std::string> refused;
    for (const fs::path& file : quorvane_test::real_mission_files()) {
        std::optional<editor::Editor> ed = quorvane_test::open_within_limits(file);
        if (!ed) {
            refused.insert(file.filename().string());
            continue;
        }
        SCOPED_TRACE(file.filename().string());
        visit(file.filename().string(), *ed);
    }
    EXPECT_EQ(refused, REFUSED_BY_READER);
}

bool is_aircraft(const editor::GroupInfo& group) {
    return group.category == "plane" || group.category == "helicopter";
}

// Runs a read-only description to its end: it returns, or refuses with an
// EditorError; anything else fails the test.
template <class F>
void finishes(F&& describe, const std::string& what) {
    try {
        describe();
    } catch (const editor::EditorError&) {
        // a documented refusal
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << " raised " << e.what();
    }
}

FieldPath field_path(const editor::Selector& selector, std::int64_t index, const char32_t* field) {
    FieldPath path(selector.begin(), selector.end());
    path.insert(path.end(), {U"route", U"points", index, field});
    return path;
}

// The source texts of every unit's `heading` and `psi` ("-" where missing).
std::vector<std::string> orientation_texts(const editor::Editor& ed, const lua::LuaTable& group) {
    std::vector<std::string> out;
    for (const lua::LuaTable* unit : unit_tables(group)) {
        for (const char32_t* key : {U"heading", U"psi"}) {
            const lua::Node* node = unit->value(key);
            out.push_back(node != nullptr ? text::to_utf8(ed.document()->source(node)) : "-");
        }
    }
    return out;
}

enum class Move { turned, left, refused };

struct Route {
    editor::Selector selector;
    FieldPath x_path;
    decimal::Decimal new_x;
    Move expected = Move::left;
    std::pair<double, double> new_bearing;
    std::vector<std::string> orientation_before;
    std::string withheld_note;
};

TEST(DetailsRealData, MovingRoutePointTwoTurnsLeavesOrRefusesAndUndoes) {
    if (quorvane_test::real_mission_files().empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::map<Move, std::size_t> totals;
    for_each_mission([&](const std::string&, editor::Editor& ed) {
        const Text loaded = ed.text().to_text();
        std::vector<Route> routes;
        for (const editor::GroupInfo& group : ed.groups()) {
            SCOPED_TRACE(text::to_utf8(group.name));
            finishes([&] { describe_route(ed, group); }, "describe_route");
            finishes([&] { describe_route(ed, group, true); }, "describe_route(partial)");
            finishes([&] { route_point_readouts(ed, group); }, "route_point_readouts");
            if (!is_aircraft(group)) continue;

            // An ordinary route: the partial contract holds and point 2 is
            // an ordinary turning point.
            std::optional<detail::RoutePoints> points;
            try {
                points = detail::_layered_route_points(ed, group);
            } catch (const editor::EditorError&) {
                continue;
            }
            if (points->points.size() < 2 || !points->points[1].editable) continue;
            const auto one = detail::_xy(ed, *points->points[0].table);
            const auto two = detail::_xy(ed, *points->points[1].table);
            ASSERT_TRUE(two.has_value());  // an editable point has numeric x and y

            Route route;
            route.selector = group.selector;
            route.x_path = field_path(group.selector, 2, U"x");
            // As the form would send it: at most six decimal places.
            route.new_x = (two->first + decimal::Decimal(100)).quantize(-6);
            route.orientation_before = orientation_texts(ed, *group.node);
            const detail::PointTwoStatus status = detail::_point_two_status(ed, group);
            const detail::FieldValues moved{{route.x_path, route.new_x}};
            std::vector<lua::Patch> turned;
            try {
                turned = detail::_point_two_patches(ed, moved);
            } catch (const editor::EditorError&) {
                route.expected = Move::refused;
            }
            if (route.expected == Move::refused) {
                // The form withholds exactly what the rule refuses.
                EXPECT_FALSE(status.offered);
                route.withheld_note = status.note;
            } else {
                EXPECT_TRUE(status.offered);
                if (!turned.empty()) {
                    route.expected = Move::turned;
                    // The units faced the old first leg.
                    ASSERT_TRUE(one.has_value());
                    const auto [heading, psi] = bearing(two->first - one->first, two->second - one->second);
                    EXPECT_EQ(orientation_state(ed, unit_tables(*group.node), heading, psi),
                              OrientationState::derived);
                    route.new_bearing = bearing(route.new_x - one->first, two->second - one->second);
                }
            }
            ++totals[route.expected];
            routes.push_back(std::move(route));
        }

        // A refused move changes nothing and names the withheld point.
        FieldChanges batch;
        std::size_t turning = 0;
        for (const Route& route : routes) {
            const FieldChanges change{{route.x_path, text::to_utf8(lua::format_decimal(route.new_x))}};
            if (route.expected == Move::refused) {
                try {
                    apply_fields(ed, change);
                    ADD_FAILURE() << "a withheld point 2 moved";
                } catch (const editor::EditorError& e) {
                    EXPECT_EQ(std::string(e.what()), "Route point 2 is read-only here. " + route.withheld_note);
                }
                continue;
            }
            batch.push_back(change.front());
            turning += route.expected == Move::turned;
        }
        EXPECT_EQ(ed.text(), loaded);
        EXPECT_FALSE(ed.can_undo());
        if (batch.empty()) return;

        // Every other move in one step: the turned units face the new first
        // leg, the others keep every literal.
        apply_fields(ed, batch);
        EXPECT_EQ(ed.history().back(), "Edit " + std::to_string(batch.size()) + " mission/route field(s)" +
                                           (turning > 0 ? " and first-leg heading/psi" : ""));
        for (const Route& route : routes) {
            if (route.expected == Move::refused) continue;
            const lua::Node* node = ed.document()->lookup(route.selector);
            ASSERT_NE(node, nullptr);
            const lua::LuaTable& group = *node->as<lua::LuaTable>();
            const lua::Node* x = ed.document()->lookup(route.x_path);
            ASSERT_NE(x, nullptr);
            EXPECT_EQ(lua::format_decimal(lua::number_to_decimal(*x->as<lua::LuaNumber>(), *ed.document())),
                      lua::format_decimal(route.new_x));
            if (route.expected == Move::left) {
                EXPECT_EQ(orientation_texts(ed, group), route.orientation_before);
                continue;
            }
            for (const lua::LuaTable* unit : unit_tables(group)) {
                EXPECT_EQ(unit->value(U"heading")->as<lua::LuaNumber>()->value, route.new_bearing.first);
                EXPECT_EQ(unit->value(U"psi")->as<lua::LuaNumber>()->value, route.new_bearing.second);
            }
        }
        ASSERT_TRUE(ed.undo());
        EXPECT_EQ(ed.text(), loaded);
    });
    // What the missions of the test data hold: most aircraft start at an
    // airfield or face elsewhere, some air starts face their first leg, and
    // a few face it only by heading or psi.
    EXPECT_EQ(totals[Move::turned] + totals[Move::left] + totals[Move::refused], 166u);
    EXPECT_EQ(totals[Move::left], 120u);
    EXPECT_EQ(totals[Move::turned], 43u);
    EXPECT_EQ(totals[Move::refused], 3u);
}

// The mission fields the stored values allow, by the rules of the details
// form, as paths in form order.
std::vector<FieldPath> expected_mission_paths(const editor::Editor& ed) {
    const auto number = [&](const FieldPath& path) -> const lua::LuaNumber* {
        const lua::Node* node = ed.document()->lookup(path);
        return node != nullptr ? node->as<lua::LuaNumber>() : nullptr;
    };
    std::vector<FieldPath> out;
    if (number({U"start_time"})) out.push_back({U"start_time"});
    const std::vector<FieldPath> calendar = {{U"date", U"Year"}, {U"date", U"Month"}, {U"date", U"Day"}};
    if (number(calendar[0]) && number(calendar[1]) && number(calendar[2])) {
        out.insert(out.end(), calendar.begin(), calendar.end());
    }
    const lua::LuaNumber* mode = number({U"weather", U"atmosphere_type"});
    if (mode == nullptr || !lua::number_to_decimal(*mode, *ed.document()).is_zero()) return out;
    std::vector<FieldPath> weather = {{U"weather", U"qnh"},
                                      {U"weather", U"season", U"temperature"},
                                      {U"weather", U"visibility", U"distance"}};
    for (const char32_t* level : {U"atGround", U"at2000", U"at8000"}) {
        weather.push_back({U"weather", U"wind", level, U"speed"});
        weather.push_back({U"weather", U"wind", level, U"dir"});
    }
    for (const FieldPath& path : weather) {
        if (number(path)) out.push_back(path);
    }
    return out;
}

TEST(DetailsRealData, MissionFieldsAreThoseTheStoredValuesAllow) {
    if (quorvane_test::real_mission_files().empty()) GTEST_SKIP() << "no real missions at " << QUORVANE_TESTDATA_DIR;
    std::size_t opened = 0;
    for_each_mission([&](const std::string&, editor::Editor& ed) {
        ++opened;
        const std::vector<FieldSpec> specs = describe_mission(ed);
        std::vector<FieldPath> paths;
        for (const FieldSpec& spec : specs) paths.push_back(spec.path);
        EXPECT_EQ(paths, expected_mission_paths(ed));
        // Every stored value passes its own field's rule, so the form can
        // send it back unchanged, and doing so records nothing.
        FieldChanges same;
        for (const FieldSpec& spec : specs) {
            SCOPED_TRACE(spec.label);
            try {
                EXPECT_EQ(
                    fields::_parse_value(spec, std::string_view(spec.value)),
                    lua::number_to_decimal(*ed.document()->lookup(spec.path)->as<lua::LuaNumber>(), *ed.document()));
                same.emplace_back(spec.path, spec.value);
            } catch (const editor::EditorError& e) {
                ADD_FAILURE() << spec.value << ": " << e.what();
            }
        }
        apply_fields(ed, same);
        EXPECT_FALSE(ed.can_undo());
    });
    EXPECT_GT(opened, 0u);
}

}  // namespace

}  // namespace details_realdata_test
