// Small missions and a terrain layer for the map sketch and export tests.
#pragma once

#include <string>
#include <string_view>

#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/map_view.hpp"

namespace quorvane_test::map {

// One vehicle group of blue country 1: `x` and `y` are Lua literals, `extra`
// more entries of the group table (a route).
inline std::string vehicle(int id, const std::string& x, const std::string& y, const std::string& extra = "",
                           const std::string& name = "") {
    const std::string label = name.empty() ? "G" + std::to_string(id) : name;
    std::string out = "{ groupId = " + std::to_string(id) + ", name = \"" + label + "\", x = " + x + ", y = " + y +
                      ", units = { { unitId = " + std::to_string(id) + ", name = \"U" + std::to_string(id) +
                      "\", type = \"T-55\", x = 0, y = 0 } }";
    if (!extra.empty()) out += ", " + extra;
    return out + " },\n";
}

// A mission whose blue country 1 holds the vehicle and static groups given;
// `blue_extra` is added to the blue side's table, `coalition_extra` to the
// coalition table and `mission_extra` to the mission table.
inline std::string mission_with(const std::string& vehicles, const std::string& statics = "",
                                 const std::string& blue_extra = "", const std::string& coalition_extra = "",
                                 const std::string& mission_extra = "") {
    std::string out = "mission = {\n coalition = {\n  blue = {\n   country = { { id = 2, name = \"USA\",\n"
                      "    vehicle = { group = {\n" +
                      vehicles + "    } },\n    static = { group = {\n" + statics + "    } },\n   } },\n";
    if (!blue_extra.empty()) out += "   " + blue_extra + ",\n";
    out += "  },\n";
    if (!coalition_extra.empty()) out += "  " + coalition_extra + "\n";
    out += " },\n";
    if (!mission_extra.empty()) out += " " + mission_extra + ",\n";
    return out + "}";
}

// The selector of vehicle group `index` of blue country 1.
inline quorvane::map_view::Key group_key(int index) {
    using quorvane::lua::LuaKey;
    return {LuaKey(U"coalition"), LuaKey(U"blue"), LuaKey(U"country"), LuaKey(1),
            LuaKey(U"vehicle"),   LuaKey(U"group"), LuaKey(index)};
}

// The selector of static group `index` of blue country 1.
inline quorvane::map_view::Key static_key(int index) {
    using quorvane::lua::LuaKey;
    return {LuaKey(U"coalition"), LuaKey(U"blue"), LuaKey(U"country"), LuaKey(1),
            LuaKey(U"static"),    LuaKey(U"group"), LuaKey(index)};
}

// A UTM-like projection near the Black Sea: mission (0, 0) lies near
// latitude 42, longitude 33.
inline quorvane::geo::Projection test_projection() {
    quorvane::geo::Projection p;
    p.lon0 = 33;
    p.k0 = 0.9996;
    p.false_easting = 0;
    p.false_northing = -4650000;
    p.pairs = 6;
    p.rms_m = 0.12;
    p.worst_m = 0.69;
    return p;
}

// A terrain layer "Testland" with that projection: an airfield at
// (3000, 4000), a beacon at (-1000, -2000) and two towns.
inline quorvane::geo::TerrainGeo small_layer() {
    using quorvane::geo::Place;
    using quorvane::geo::PlaceKind;
    quorvane::geo::TerrainGeo layer;
    layer.theatre = U"Testland";
    layer.projection = test_projection();
    layer.places = {
        Place{PlaceKind::airfield, U"Field", 3000, 4000, 0, 0, U"2 beacon(s); position is their mean"},
        Place{PlaceKind::beacon, U"Beacon", -1000, -2000, 0, 0, U"BCN VOR"},
        Place{PlaceKind::town, U"Alpha", 0, 0, 0, 0, U""},
        Place{PlaceKind::town, U"Beta", 100, 100, 0, 0, U""},
    };
    return layer;
}

}  // namespace quorvane_test::map
