// A terrain of a DCS installation written by the tests: its entry file that
// declares the theatre, its beacons (each with both its map position and its
// latitude and longitude, under one known projection) and its towns.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/core/map/geo.hpp"
#include "support/temp_dir.hpp"

namespace quorvane_test::terrain {

// The projection the beacons' map positions are written in.
inline quorvane::geo::Projection truth() {
    quorvane::geo::Projection p;
    p.lon0 = 39.0;
    p.k0 = 0.9996;
    p.false_easting = -99516.9999;
    p.false_northing = -4998114.67;
    return p;
}

inline std::string number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9f", v);
    return buffer;
}

// One beacon element in the installation's layout.
inline std::string beacon(const std::string& id, const std::string& name, double lat, double lon,
                          const std::string& callsign = "XX", const std::string& type = "BEACON_TYPE_VOR") {
    const auto [x, y] = truth().to_xy(lat, lon);
    return "\t{\n\t\tdisplay_name = _('" + name + "');\n\t\tbeaconId = '" + id + "';\n\t\ttype = " + type +
           ";\n\t\tcallsign = '" + callsign + "';\n\t\tfrequency = 443000.000000;\n\t\tposition = { " + number(x) +
           ", 12.5, " + number(y) + " };\n\t\tpositionGeo = { latitude = " + number(lat) +
           ", longitude = " + number(lon) + " };\n\t};\n";
}

inline std::string beacons_file(const std::vector<std::string>& elements) {
    std::string out = "local gettext = require(\"i_18n\")\nlocal _ = gettext.translate\n--WORLD BEACONS\n"
                      "beaconsTableFormat = 2\nbeacons = {\n";
    for (const auto& e : elements) out += e;
    return out + "}\n";
}

// Eight beacons spread over the terrain, two of them of airfield 12.
inline std::vector<std::string> spread_beacons() {
    return {
        beacon("airfield12_0", "Anapa", 45.0, 37.3, "AP", "BEACON_TYPE_ILS_FAR_HOMER"),
        beacon("airfield12_1", "Anapa", 45.1, 37.4, "P", "BEACON_TYPE_ILS_NEAR_HOMER"),
        beacon("world_1", "Kobuleti", 41.9, 41.8, "KT"),
        beacon("world_2", "Sochi", 43.5, 39.9, "SO"),
        beacon("world_3", "Nalchik", 43.5, 43.6, "NL"),
        beacon("world_4", "Tbilisi", 41.7, 44.9, "TB"),
        beacon("world_5", "Maykop", 44.6, 40.1, "MK"),
        beacon("world_6", "Krymsk", 44.9, 38.0, "KW"),
    };
}

inline const std::string TOWNS =
    "local gettext = require(\"i_18n\")\nlocal _ = gettext.translate\n\ntowns = {\n"
    "[\"KUTAISI\"] = { latitude = 42.267086, longitude = 42.696849, display_name = _(\"Kutaisi\")},\n"
    "[\"BATUMI\"] = { latitude = 41.654059, longitude = 41.655372},\n"
    "}\n";

// The entry file of a terrain that declares the theatre `id`.
inline std::string entry_of(const std::string& id) {
    return "local self_ID = \"" + id + "\";\ndeclare_plugin(self_ID, theatre)\n";
}

// The terrain folder `folder` inside the installation's terrain folder
// `terrains`: its entry file declaring `id`, the spread beacons and towns.
inline void write_terrain_in(const std::filesystem::path& terrains, const std::string& folder, const std::string& id) {
    const std::filesystem::path dir = terrains / folder;
    write_file(dir / "entry.lua", entry_of(id));
    write_file(dir / "Beacons.lua", beacons_file(spread_beacons()));
    write_file(dir / "Map" / "towns.lua", TOWNS);
}

// The same in the installation at `root`, under Mods/terrains.
inline void write_terrain(const std::filesystem::path& root, const std::string& folder, const std::string& id) {
    write_terrain_in(root / "Mods" / "terrains", folder, id);
}

}  // namespace quorvane_test::terrain
