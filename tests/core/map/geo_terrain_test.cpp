// The terrain reader: terrain folders and their ids, the beacon and town
// patterns, airfields, and the layer with the outcome of each source.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_internal.hpp"
#include "support/fake_terrain.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace geo = quorvane::geo;
namespace fs = std::filesystem;
using quorvane::Text;
using quorvane_test::T;
using quorvane_test::TempDir;
using quorvane_test::write_file;

namespace {

using quorvane_test::terrain::beacon;
using quorvane_test::terrain::beacons_file;
using quorvane_test::terrain::entry_of;
using quorvane_test::terrain::number;
using quorvane_test::terrain::spread_beacons;
using quorvane_test::terrain::TOWNS;
using quorvane_test::terrain::truth;

// An installation with one terrain folder.
struct Install {
    TempDir dir;
    fs::path root() const { return dir.path(); }
    // Builds the path in the spelling Mods/terrains and creates nothing. Tests that need other
    // letter case or links put their paths together from root().
    fs::path terrain(const std::string& folder) const { return root() / "Mods" / "terrains" / folder; }
    // Writes the usual files of a terrain. Passing std::nullopt for the towns leaves out the file
    // and its Map folder as well, so a test can put something else in that place.
    void add(const std::string& folder, const std::string& entry, const std::string& beacons,
             const std::optional<std::string>& towns = TOWNS) const {
        write_file(terrain(folder) / "entry.lua", entry);
        write_file(terrain(folder) / "Beacons.lua", beacons);
        if (towns) write_file(terrain(folder) / "Map" / "towns.lua", *towns);
    }
};

// Returns a reference into `layer`, which must outlive it. If the kind is absent, the test is
// marked as failed and a static empty source is returned, so the caller still has something valid
// to compare.
const geo::GeoSource& source(const geo::TerrainGeo& layer, geo::SourceKind kind) {
    for (const auto& s : layer.sources) {
        if (s.kind == kind) return s;
    }
    static const geo::GeoSource none;
    ADD_FAILURE() << "no source";
    return none;
}

std::size_t count_kind(const geo::TerrainGeo& layer, geo::PlaceKind kind) {
    std::size_t n = 0;
    for (const auto& p : layer.places) n += p.kind == kind;
    return n;
}

// The full path through the reader: the entry file names the theatre, the beacons give the
// projection, and the projection places the towns.
TEST(GeoTerrain, ALayerOfAWholeTerrainHasAirfieldsBeaconsAndTowns) {
    Install install;
    install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()));
    const geo::TerrainGeo layer = geo::open_terrain_geo(install.root(), U"Caucasus");
    ASSERT_TRUE(layer.available()) << layer.reason;
    EXPECT_EQ(layer.theatre, U"Caucasus");
    EXPECT_EQ(layer.reason, "");
    EXPECT_EQ(layer.projection->lon0, 39.0);
    EXPECT_EQ(layer.projection->k0, 0.9996);
    // All eight beacons take part in the fit, including the two that are merged into the airfield
    // afterwards.
    EXPECT_EQ(layer.projection->pairs, 8);
    ASSERT_EQ(layer.sources.size(), 2u);
    EXPECT_EQ(layer.sources[0], (geo::GeoSource{geo::SourceKind::beacons, "Mods/terrains/Caucasus/Beacons.lua",
                                                geo::SourceStatus::ok, "", 8}));
    EXPECT_EQ(layer.sources[1], (geo::GeoSource{geo::SourceKind::towns, "Mods/terrains/Caucasus/Map/towns.lua",
                                                geo::SourceStatus::ok, "", 2}));
    // Airfields, then beacons in file order, then towns.
    ASSERT_EQ(layer.places.size(), 1u + 6u + 2u);
    // The two beacons of the airfield are not listed again as beacons, which leaves 8 - 2 = 6 of
    // them and puts the first town at index 7.
    EXPECT_EQ(layer.places[0].kind, geo::PlaceKind::airfield);
    EXPECT_EQ(layer.places[0].name, U"Anapa");
    EXPECT_EQ(layer.places[0].detail, U"2 beacon(s); position is their mean");
    EXPECT_EQ(layer.places[1].kind, geo::PlaceKind::beacon);
    EXPECT_EQ(layer.places[1].name, U"Kobuleti");
    EXPECT_EQ(layer.places[1].detail, U"KT VOR");
    EXPECT_EQ(layer.places[7].kind, geo::PlaceKind::town);
    EXPECT_EQ(layer.places[7].name, U"Kutaisi");
    EXPECT_EQ(layer.places[8].name, U"BATUMI");
    // The file gives a town's latitude and longitude alone. Its x and y come from this same
    // projection, so they can be compared exactly.
    const auto [x, y] = layer.projection->to_xy(41.654059, 41.655372);
    EXPECT_EQ(layer.places[8].x, x);
    EXPECT_EQ(layer.places[8].y, y);
    EXPECT_EQ(layer.places[8].detail, U"");
    EXPECT_EQ(geo::to_text(layer.places[8].kind), "town");
}

TEST(GeoTerrain, AnAirfieldIsTheMeanOfItsNamedBeacons) {
    geo::Projection p = truth();
    // The last four numbers are x, y, latitude and longitude. The ids airfield3_0 and airfield03_1
    // carry the same number 3 and belong together. The entries at 9000 would pull the mean far
    // away if either were counted.
    std::vector<geo::Beacon> beacons = {
        {U"airfield3_0", U"Senaki", U"", U"", {}, 0.0, 0.0, 0, 0},
        {U"airfield03_1", U"Other name", U"", U"", {}, 100.0, 200.0, 0, 0},
        {U"airfield3_2", U"", U"", U"", {}, 9000.0, 9000.0, 0, 0},      // no name: not a member
        {U"airfield3", U"Broken", U"", U"", {}, 9000.0, 9000.0, 0, 0},  // another shape
        {U"airfield10_0", U"Ten", U"", U"", {}, 10.0, 10.0, 0, 0},
        {U"airfield2_0", U"Two", U"", U"", {}, 20.0, 20.0, 0, 0},
    };
    const auto airfields = geo::detail::_airfields(beacons, p);
    ASSERT_EQ(airfields.size(), 3u);
    // Airfields are ordered by number: 2, 3, 10. Sorted as text, 10 would have come first.
    EXPECT_EQ(airfields[0].name, U"Two");
    EXPECT_EQ(airfields[1].name, U"Senaki");
    // (0 + 100) / 2 = 50 and (0 + 200) / 2 = 100. The name is that of the first named beacon, so
    // "Other name" does not appear.
    EXPECT_EQ(airfields[1].x, 50.0);
    EXPECT_EQ(airfields[1].y, 100.0);
    EXPECT_EQ(airfields[1].detail, U"2 beacon(s); position is their mean");
    // Latitude and longitude are worked out from the mean position; the zeros stored in the
    // beacons are not averaged.
    const auto [lat, lon] = p.to_latlon(50.0, 100.0);
    EXPECT_EQ(airfields[1].lat, lat);
    EXPECT_EQ(airfields[1].lon, lon);
    EXPECT_EQ(airfields[2].name, U"Ten");
    EXPECT_EQ(airfields[2].detail, U"1 beacon(s); position is their mean");
}

TEST(GeoTerrain, BeaconPlacesNameThemselvesAndTheirKind) {
    struct Case {
        geo::Beacon beacon;
        Text name;
        Text detail;
    };
    // A place is named by the beacon's name, failing that by its callsign, and failing that by its
    // id. The detail joins callsign and type with the BEACON_TYPE_ prefix removed, and an empty
    // half leaves no stray blank.
    const std::vector<Case> cases = {
        {{U"w1", U"Name", U"BEACON_TYPE_TACAN", U"TC", {}, 0, 0, 0, 0}, U"Name", U"TC TACAN"},
        {{U"w2", U"", U"RSBN", U"RS", {}, 0, 0, 0, 0}, U"RS", U"RS RSBN"},
        {{U"w3", U"", U"", U"", {}, 0, 0, 0, 0}, U"w3", U""},
        {{U"w4", U"", U"BEACON_TYPE_NDB", U"", {}, 0, 0, 0, 0}, U"w4", U"NDB"},
    };
    for (const auto& c : cases) {
        const geo::Place place = geo::detail::beacon_place(c.beacon);
        EXPECT_EQ(place.kind, geo::PlaceKind::beacon);
        EXPECT_EQ(place.name, c.name);
        EXPECT_EQ(place.detail, c.detail);
    }
}

TEST(GeoTerrain, TheLayerSaysWhyItIsMissing) {
    Install install;
    install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()));
    const std::string not_plain = "the mission theatre name is not a plain terrain name";
    // A semicolon, an empty name, 65 letters and a blank are each refused before a file is looked
    // at, so `sources` stays empty.
    for (const Text& theatre : {Text(U"Caucasus;"), Text(U""), Text(65, U'a'), Text(U"Cau casus")}) {
        const auto layer = geo::open_terrain_geo(install.root(), theatre);
        EXPECT_EQ(layer.reason, not_plain);
        EXPECT_TRUE(layer.sources.empty());
        EXPECT_FALSE(layer.available());
        // The layer still reports the name it was asked for, cut to 64 characters so that a long
        // one cannot flood a message.
        EXPECT_EQ(layer.theatre, theatre.substr(0, 64));
    }
    // 64 letters are the longest name accepted. There is no such terrain, so the layer fails for
    // another reason.
    EXPECT_TRUE(geo::open_terrain_geo(install.root(), Text(64, U'a')).reason != not_plain);
    // No path, an empty path, a folder that does not exist and a path to a file all count as no
    // installation being set.
    for (const std::optional<fs::path>& root :
         {std::optional<fs::path>{}, std::optional<fs::path>{fs::path{}},
          std::optional<fs::path>{install.root() / "nowhere"},
          std::optional<fs::path>{install.terrain("Caucasus") / "entry.lua"}}) {
        const auto layer = geo::open_terrain_geo(root, U"Caucasus");
        EXPECT_EQ(layer.reason, "no DCS installation folder is set");
        EXPECT_TRUE(layer.sources.empty());
    }
    // The name is plain and the installation exists, but no folder declares it, which is a reason
    // of its own.
    const auto absent = geo::open_terrain_geo(install.root(), U"Syria");
    EXPECT_EQ(absent.reason, geo::NOT_INSTALLED);
    EXPECT_EQ(absent.theatre, U"Syria");
    EXPECT_TRUE(absent.sources.empty());
}

TEST(GeoTerrain, TheatresLiveInTheFoldersThatDeclareThem) {
    Install install;
    // The folder is called Sinai and the theatre SinaiMap; the declared id is what counts. A
    // lookup of "Sinai" therefore finds nothing below.
    write_file(install.terrain("Sinai") / "entry.lua", entry_of("SinaiMap"));
    write_file(install.terrain("MarianasWWII") / "entry.lua", "\t['id'] = 'MarianaIslandsWWII',\n");
    // An entry file that declares no id lets the folder's own name stand as the theatre. Normandy,
    // with no entry file at all, is treated the same way.
    write_file(install.terrain("Kola") / "entry.lua", "-- nothing declared\n");
    // Named like a theatre but declaring another: not that theatre's folder.
    write_file(install.terrain("Nevada") / "entry.lua", entry_of("NTTR"));
    write_file(install.terrain("Normandy") / "readme.txt", "no entry.lua at all");
    // The declared id is plain, but a folder name with a blank or a dot is passed over, so neither
    // this id nor "Dotted" can be found.
    write_file(install.terrain("Mariana Islands") / "entry.lua", entry_of("Spaced"));
    write_file(install.terrain("Dot.Name") / "entry.lua", entry_of("Dotted"));
    write_file(install.terrain("Plainfile"), "a file, not a folder");
    // One folder may declare several theatres. First and Second count; the third id does not begin
    // its line, and the fourth is not a plain name.
    write_file(install.terrain("Multi") / "entry.lua",
               entry_of("First") + "[ \"id\" ] = \"Second\"\n" + "x = 1 [\"id\"] = \"NotAtLineStart\"\n" +
                   "[\"id\"] = \"bad name!\"\n");
    struct Case {
        Text theatre;
        std::optional<Text> folder;
    };
    const std::vector<Case> cases = {
        {U"SinaiMap", Text(U"Sinai")},
        {U"MarianaIslandsWWII", Text(U"MarianasWWII")},
        {U"Kola", Text(U"Kola")},
        {U"Normandy", Text(U"Normandy")},
        {U"NTTR", Text(U"Nevada")},
        {U"Nevada", std::nullopt},
        {U"Sinai", std::nullopt},
        {U"Spaced", std::nullopt},
        {U"Dotted", std::nullopt},
        {U"Plainfile", std::nullopt},
        {U"Second", Text(U"Multi")},
        {U"NotAtLineStart", std::nullopt},
        {U"sinaimap", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geo::terrain_folder(install.root(), c.theatre), c.folder) << quorvane::text::to_utf8(c.theatre);
    }
    // Sorted without regard to letter case: Normandy comes before NTTR because o precedes t, while
    // plain character codes would put the capital T first. Multi is absent, as a folder that
    // declares ids does not add its own name.
    const std::vector<Text> expected = {U"First",  U"Kola",     U"MarianaIslandsWWII", U"Normandy",
                                        U"NTTR",   U"Second",   U"SinaiMap"};
    EXPECT_EQ(geo::installed_theatres(install.root()), expected);
    EXPECT_TRUE(geo::installed_theatres(install.root() / "nowhere").empty());
}

TEST(GeoTerrain, IdLinesCountOnlyOutsideCommentsAndLongStrings) {
    struct Case {
        std::string text;
        std::vector<std::string> ids;
    };
    // An id has to stand on a line of its own statement, in either kind of quote. The opening and
    // closing quote need not match, so 'B" gives B. Empty ids, ids that run over a line break and
    // a "local" glued to the name give nothing.
    const std::vector<Case> cases = {
        {"--[[\nlocal self_ID = \"Hidden\"\n]]\n", {}},
        {"x = [==[\nlocal self_ID = \"Hidden\"\n]==]\n", {}},
        {"-- local self_ID = \"Hidden\"\n", {}},
        {"\tlocal self_ID = \"Tabbed\"\n", {"Tabbed"}},
        {"  ['id'] = \"Single\"\n", {"Single"}},
        {"local\tself_ID\t=\t'Quoted'\n", {"Quoted"}},
        {"local self_ID = \"\"\n", {}},
        {"localself_ID = \"Glued\"\n", {}},
        {"[\"id\"]=\"A\"\n[\"id\"] = 'B\"\n", {"A", "B"}},
        {"local self_ID = \"Two\nLines\"\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(geo::detail::declared_ids(c.text), c.ids) << c.text;
}

TEST(GeoTerrain, OnlyTheFirst128PlainFolderNamesAreLookedAt) {
    Install install;
    for (int i = 0; i < 200; ++i) {
        char name[16];
        // Padding with zeros makes the order by name the order by number, so it is known which
        // folders are the first 128. An empty entry file makes each folder its own theatre.
        std::snprintf(name, sizeof name, "T%03d", i);
        write_file(install.terrain(name) / "entry.lua", "");
    }
    const auto theatres = geo::installed_theatres(install.root());
    ASSERT_EQ(theatres.size(), geo::MAX_TERRAIN_FOLDERS);
    EXPECT_EQ(theatres.front(), U"T000");
    EXPECT_EQ(theatres.back(), U"T127");
    // The limit holds for looking up a theatre as well as for listing them: T127 is the 128th
    // folder and the last one seen.
    EXPECT_EQ(geo::terrain_folder(install.root(), U"T127"), Text(U"T127"));
    EXPECT_EQ(geo::terrain_folder(install.root(), U"T128"), std::nullopt);
}

TEST(GeoTerrain, FileNamesAreFoundIgnoringLetterCase) {
    Install install;
    // Not one of these names has the usual spelling except the terrain's own, so on a
    // case-sensitive file system each step has to search its folder.
    write_file(install.root() / "mods" / "Terrains" / "Syria" / "ENTRY.LUA", entry_of("Syria"));
    write_file(install.root() / "mods" / "Terrains" / "Syria" / "beacons.lua", beacons_file(spread_beacons()));
    write_file(install.root() / "mods" / "Terrains" / "Syria" / "map" / "Towns.lua", TOWNS);
    const auto layer = geo::open_terrain_geo(install.root(), U"Syria");
    ASSERT_TRUE(layer.available()) << layer.reason;
    // The reported path keeps the usual spelling and not the one found on disk, so the text is the
    // same for all installations.
    EXPECT_EQ(layer.sources[0].relative, "Mods/terrains/Syria/Beacons.lua");
    EXPECT_EQ(layer.sources[0].status, geo::SourceStatus::ok);
    EXPECT_EQ(layer.sources[1].status, geo::SourceStatus::ok);
    EXPECT_EQ(layer.sources[1].count, 2u);
}

TEST(GeoTerrain, LinkedFoldersAreFollowedWhenNamesAreFoundIgnoringCase) {
    // The terrain folder, or Mods/terrains itself, kept elsewhere behind a
    // link, with the installation's lower-case file names.
    const auto fill = [](const fs::path& folder) {
        // Lower-case file names force the search that ignores case, which has to list the linked
        // folder and not just open a path through it.
        write_file(folder / "entry.lua", entry_of("Caucasus"));
        write_file(folder / "beacons.lua", beacons_file(spread_beacons()));
        write_file(folder / "map" / "towns.lua", TOWNS);
    };
    struct Case {
        std::string name;
        std::function<void(const Install&, const fs::path&)> build;
    };
    // The link is put at three levels: the terrain, the folder of terrains, and that folder in
    // another letter case. The parent folders are created first, because a link needs an existing
    // folder to stand in.
    const std::vector<Case> cases = {
        {"linked terrain folder",
         [&](const Install& install, const fs::path& elsewhere) {
             fill(elsewhere / "Caucasus");
             fs::create_directories(install.root() / "Mods" / "terrains");
             fs::create_directory_symlink(elsewhere / "Caucasus", install.terrain("Caucasus"));
         }},
        {"linked Mods/terrains",
         [&](const Install& install, const fs::path& elsewhere) {
             fill(elsewhere / "terrains" / "Caucasus");
             fs::create_directories(install.root() / "Mods");
             fs::create_directory_symlink(elsewhere / "terrains", install.root() / "Mods" / "terrains");
         }},
        {"linked mods/Terrains",
         [&](const Install& install, const fs::path& elsewhere) {
             fill(elsewhere / "terrains" / "Caucasus");
             fs::create_directories(install.root() / "mods");
             fs::create_directory_symlink(elsewhere / "terrains", install.root() / "mods" / "Terrains");
         }},
    };
    for (const auto& c : cases) {
        // Fresh folders for each case, so that a link left by one cannot satisfy the next. The
        // target is a second temporary folder outside the installation.
        Install install;
        TempDir elsewhere;
        c.build(install, elsewhere.path());
        EXPECT_EQ(geo::installed_theatres(install.root()), std::vector<Text>{U"Caucasus"}) << c.name;
        const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
        ASSERT_TRUE(layer.available()) << c.name << ": " << layer.reason;
        EXPECT_EQ(source(layer, geo::SourceKind::beacons).status, geo::SourceStatus::ok) << c.name;
        EXPECT_EQ(source(layer, geo::SourceKind::towns).status, geo::SourceStatus::ok) << c.name;
        EXPECT_EQ(count_kind(layer, geo::PlaceKind::town), 2u) << c.name;
    }
}

TEST(GeoTerrain, AFileWhereAFolderShouldBeLeavesTheSourceMissing) {
    // A file named like a folder on the way to a source: nothing can be
    // there, which is "missing", not an error.
    struct Case {
        std::string name;
        fs::path file;  // below the terrain folder
    };
    // "Map" is met under its exact name, "map" through the search that ignores case; both ways
    // have to end in "missing".
    const std::vector<Case> cases = {
        {"Map is a file", "Map"},
        {"map is a file", "map"},
    };
    for (const auto& c : cases) {
        Install install;
        // The towns are left out on purpose: writing them would create Map as a folder, and the
        // file could not take its place.
        install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()), std::nullopt);
        write_file(install.terrain("Caucasus") / c.file, "not a folder");
        const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
        ASSERT_TRUE(layer.available()) << c.name;
        EXPECT_EQ(source(layer, geo::SourceKind::towns).status, geo::SourceStatus::missing) << c.name;
        EXPECT_EQ(source(layer, geo::SourceKind::towns).reason, "file not present in this install") << c.name;
    }
    // The whole terrain folder a file: not installed.
    Install install;
    // With a file in the place of the terrain folder there is no entry to read and no theatre, so
    // the layer is reported as not installed.
    write_file(install.root() / "Mods" / "terrains" / "Caucasus", "not a folder");
    const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
    EXPECT_EQ(layer.reason, geo::NOT_INSTALLED);
}

TEST(GeoTerrain, BeaconSourceOutcomes) {
    struct Case {
        std::string name;
        std::optional<std::string> beacons;  // absent: no file
        geo::SourceStatus status;
        std::string reason;
        std::string layer_reason;
    };
    // The layer's reason is the source's reason with "beacons: " in front. The third file has a
    // position but no positionGeo, so there is nothing to fit. The last is 5000 blanks against a
    // limit of 4096.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, geo::SourceStatus::missing, "file not present in this install",
         "beacons: file not present in this install"},
        {"not UTF-8", std::string("beacons = {\xff}"), geo::SourceStatus::unparseable, "not UTF-8",
         "beacons: not UTF-8"},
        {"no pair", std::string("beacons = {\n{ position = { 1, 2, 3 }; };\n}\n"), geo::SourceStatus::unparseable,
         "no beacon with a position pair", "beacons: no beacon with a position pair"},
        {"too large", std::string(5000, ' '), geo::SourceStatus::too_large, "file exceeds 4096 bytes",
         "beacons: file exceeds 4096 bytes"},
    };
    for (const auto& c : cases) {
        Install install;
        write_file(install.terrain("Caucasus") / "entry.lua", entry_of("Caucasus"));
        if (c.beacons) write_file(install.terrain("Caucasus") / "Beacons.lua", *c.beacons);
        geo::GeoLimits limits;
        // Applied to all cases. The other files are far smaller, so it decides the "too large"
        // case alone.
        limits.max_file_bytes = 4096;
        const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus", limits);
        EXPECT_FALSE(layer.available()) << c.name;
        EXPECT_EQ(layer.reason, c.layer_reason) << c.name;
        ASSERT_EQ(layer.sources.size(), 2u) << c.name;
        EXPECT_EQ(layer.sources[0].status, c.status) << c.name;
        EXPECT_EQ(layer.sources[0].reason, c.reason) << c.name;
        EXPECT_EQ(layer.sources[0].count, 0u) << c.name;
        // No towns file was written, yet the status is "skipped" and not "missing": without a
        // projection towns have no x and y, so the file is not even looked for.
        EXPECT_EQ(layer.sources[1].status, geo::SourceStatus::skipped) << c.name;
        EXPECT_EQ(layer.sources[1].reason, "no projection") << c.name;
        EXPECT_TRUE(layer.places.empty()) << c.name;
    }
}

TEST(GeoTerrain, FiveBeaconsGiveNoProjectionAndTheFitsReason) {
    Install install;
    auto five = spread_beacons();
    five.resize(5);
    // Five pairs are one under the six a fit needs. The file also begins with a UTF-8 byte order
    // mark, which must not disturb the reading: the source is ok with all five counted.
    install.add("Caucasus", entry_of("Caucasus"), "\xEF\xBB\xBF" + beacons_file(five));
    const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
    EXPECT_FALSE(layer.available());
    // The file itself was fine, so this reason comes from the fit and has no "beacons: " in front.
    EXPECT_EQ(layer.reason, "only 5 beacon position pairs (at least 6 are needed)");
    EXPECT_EQ(layer.sources[0].status, geo::SourceStatus::ok);
    EXPECT_EQ(layer.sources[0].count, 5u);
    EXPECT_EQ(layer.sources[1].status, geo::SourceStatus::skipped);
    EXPECT_EQ(layer.sources[1].count, 0u);
}

TEST(GeoTerrain, TownSourceOutcomesLeaveTheLayerAvailable) {
    struct Case {
        std::optional<std::string> towns;
        geo::SourceStatus status;
        std::string reason;
    };
    // In the second case longitude comes before latitude, which is not the accepted shape. In the
    // third, 0xC3 opens a two-byte character but an opening bracket follows, so the text is not
    // UTF-8.
    const std::vector<Case> cases = {
        {std::nullopt, geo::SourceStatus::missing, "file not present in this install"},
        {std::string("towns = {\n[\"A\"] = { longitude = 1, latitude = 2 },\n}\n"), geo::SourceStatus::unparseable,
         "no town entry of the plain shape"},
        {std::string("\xC3("), geo::SourceStatus::unparseable, "not UTF-8"},
    };
    for (const auto& c : cases) {
        Install install;
        install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()), c.towns);
        const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
        // Towns are an extra. The projection, the airfield and the beacons stay usable without
        // them, and the layer's own reason stays empty.
        ASSERT_TRUE(layer.available());
        EXPECT_EQ(layer.reason, "");
        EXPECT_EQ(source(layer, geo::SourceKind::towns).status, c.status);
        EXPECT_EQ(source(layer, geo::SourceKind::towns).reason, c.reason);
        EXPECT_EQ(count_kind(layer, geo::PlaceKind::town), 0u);
        EXPECT_EQ(count_kind(layer, geo::PlaceKind::airfield), 1u);
    }
}

TEST(GeoTerrain, SpecialFilesAreMissingAndNeverBlock) {
    // A pipe or a folder where a source should be: opened without blocking,
    // checked on what was opened, and reported as not present.
    Install install;
    install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()), std::nullopt);
    // The folder has to be made here because leaving out the towns left out Map as well.
    fs::create_directories(install.terrain("Caucasus") / "Map");
    ASSERT_EQ(::mkfifo((install.terrain("Caucasus") / "Map" / "towns.lua").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
    // A wide bound that a slow machine can still keep. Opening a pipe without a writer would
    // otherwise wait for good.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_TRUE(layer.available());
    EXPECT_EQ(source(layer, geo::SourceKind::towns).status, geo::SourceStatus::missing);
    EXPECT_EQ(source(layer, geo::SourceKind::towns).reason, "file not present in this install");

    // The name must be free before a folder can take it. A folder can be opened for reading on
    // POSIX systems, so a successful open does not prove that there is a file.
    fs::remove(install.terrain("Caucasus") / "Beacons.lua");
    fs::create_directory(install.terrain("Caucasus") / "Beacons.lua");
    const auto folder = geo::open_terrain_geo(install.root(), U"Caucasus");
    EXPECT_EQ(folder.reason, "beacons: file not present in this install");
    EXPECT_EQ(folder.sources[0].status, geo::SourceStatus::missing);
}

TEST(GeoTerrain, AnOperatingSystemFaultIsAnErrorOfItsSource) {
    Install install;
    install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()));
    const fs::path towns = install.terrain("Caucasus") / "Map" / "towns.lua";
    // The fault is raised once on opening and once on reading; both have to end in the same status
    // and reason.
    for (const auto operation : {quorvane::platform::Operation::open_read, quorvane::platform::Operation::read}) {
        // The hook returns an errno value to make the operation fail, or 0 to let it go ahead. It
        // matches the towns path exactly, so the entry file and the beacons are read as usual and
        // the layer stays available.
        quorvane::platform::ScopedFaultHook hook([&](quorvane::platform::Operation op, const fs::path& path) {
            return op == operation && path == towns ? EACCES : 0;
        });
        const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus");
        ASSERT_TRUE(layer.available());
        // "error" and not "missing": the file is there but cannot be read, and the system's own
        // text says why.
        EXPECT_EQ(source(layer, geo::SourceKind::towns).status, geo::SourceStatus::error);
        EXPECT_EQ(source(layer, geo::SourceKind::towns).reason, "Permission denied");
        EXPECT_EQ(count_kind(layer, geo::PlaceKind::town), 0u);
    }
}

TEST(GeoTerrain, PlacesAreCappedWithTownsDroppedFirst) {
    Install install;
    install.add("Caucasus", entry_of("Caucasus"), beacons_file(spread_beacons()));
    geo::GeoLimits limits;
    // The list runs airfields, beacons, towns and is cut at its end, so 1 + 6 = 7 leaves no room
    // for a town.
    limits.max_places = 7;  // the airfield and the six other beacons
    const auto layer = geo::open_terrain_geo(install.root(), U"Caucasus", limits);
    ASSERT_TRUE(layer.available());
    EXPECT_EQ(layer.places.size(), 7u);
    EXPECT_EQ(count_kind(layer, geo::PlaceKind::town), 0u);
    // The source counts what was read from its file, not what survived the cap.
    EXPECT_EQ(source(layer, geo::SourceKind::towns).count, 2u);
    // A cap below the airfields and beacons together cuts into the beacons as well.
    limits.max_places = 3;
    EXPECT_EQ(geo::open_terrain_geo(install.root(), U"Caucasus", limits).places.size(), 3u);
}

TEST(GeoParse, BeaconsTakeOnlyTheExactPositionShapes) {
    // An element counts when position has exactly three numbers and positionGeo has latitude
    // before longitude, all within range. Each refused element differs from that shape in one
    // point, and one bad element does not stop those after it.
    const std::string text = beacons_file({
        beacon("w0", "Good", 43.0, 40.0),
        // longitude before latitude: skipped
        "{ beaconId = 'w1'; position = { 1, 2, 3 }; positionGeo = { longitude = 40, latitude = 43 }; };\n",
        // |x| above 1e8: skipped
        "{ beaconId = 'w2'; position = { 1.5e8, 2, 3 }; positionGeo = { latitude = 43, longitude = 40 }; };\n",
        // a fourth number in position: skipped
        "{ beaconId = 'w3'; position = { 1, 2, 3, 4 }; positionGeo = { latitude = 43, longitude = 40 }; };\n",
        // hexadecimal and overflowing numbers do not make a position
        "{ beaconId = 'w4'; position = { 0x10, 2, 3 }; positionGeo = { latitude = 43, longitude = 40 }; };\n",
        "{ beaconId = 'w5'; position = { 1e999, 2, 3 }; positionGeo = { latitude = 43, longitude = 40 }; };\n",
        // out of range latitude: skipped
        "{ beaconId = 'w6'; position = { 1, 2, 3 }; positionGeo = { latitude = 90.5, longitude = 40 }; };\n",
        // number forms: 12., .5, exponents; free whitespace; fields absent
        "{ position={12.,\n-0.5e1 ,.5}; positionGeo = {latitude=-90,longitude=+180} }\n",
        // a commented-out element and one inside a long string
        "--[[ { beaconId = 'hidden'; position = { 1, 2, 3 }; positionGeo = { latitude = 1, longitude = 2 }; }; ]]\n",
        "bare, 'values', 12,\n",
    });
    const auto beacons = geo::parse_beacons(text);
    ASSERT_EQ(beacons.size(), 2u);
    EXPECT_EQ(beacons[0].id, U"w0");
    EXPECT_EQ(beacons[0].name, U"Good");
    EXPECT_EQ(beacons[0].type, U"BEACON_TYPE_VOR");
    EXPECT_EQ(beacons[0].callsign, U"XX");
    EXPECT_EQ(beacons[0].frequency, 443000.0);
    EXPECT_EQ(beacons[0].lat, 43.0);
    // The position { 12., -5, .5 } gives x = 12 and y = 0.5: the middle number is left out.
    // Latitude -90 and longitude 180 lie on the limits and are allowed. Absent text fields become
    // empty, and an absent frequency stays unset.
    EXPECT_EQ(beacons[1], (geo::Beacon{U"", U"", U"", U"", std::nullopt, 12.0, 0.5, -90.0, 180.0}));
    EXPECT_TRUE(geo::parse_beacons("local beacons = {}\n").empty());
    EXPECT_TRUE(geo::parse_beacons("no table here").empty());
}

TEST(GeoParse, StringFieldsDecodeTheirEscapes) {
    struct Case {
        std::string element;
        std::optional<Text> value;
    };
    // \195\169 are the two UTF-8 bytes of é, and the first alone becomes a replacement character.
    // \300 is above 255 and so no byte: the backslash goes and the digits stay. The name must
    // match as a whole word, and a value that is not a string is passed over in favour of a later
    // one.
    const std::vector<Case> cases = {
        {"display_name = _('Caf\\195\\169');", T("Café")},
        {"display_name = \"Caf\\195\";", T("Caf\xEF\xBF\xBD")},
        {"display_name = 'a\\300b';", T("a300b")},
        {"display_name = 'q\\'s \\\\ \\n\\t';", T("q's \\ \n\t")},
        {"display_name = _(  \"x\"", T("x")},
        {"xdisplay_name = 'no'; display_name = 'yes'", T("yes")},
        {"display_name = nil; display_name = 'second'", T("second")},
        {"display_name = 'line\nbreak'", std::nullopt},
        {"display_name = 12", std::nullopt},
        {"display_name = 'Пятигорск'", T("Пятигорск")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geo::detail::_string_field(c.element, "display_name"), c.value) << c.element;
    }
    EXPECT_EQ(geo::detail::_lua_string("\\195\\169"), T("é"));
    // A backslash before a real line break stands for the break itself, as in Lua.
    EXPECT_EQ(geo::detail::_lua_string("a\\\nb\\a\\b\\f\\v\\r"), T("a\nb\a\b\f\v\r"));
    // A decimal escape takes at most three digits: \065 is A, and the 1 after it is ordinary text.
    EXPECT_EQ(geo::detail::_lua_string("\\0651"), T("A1"));
    // \x is not treated as a hexadecimal escape; the backslash is dropped and the rest is kept.
    EXPECT_EQ(geo::detail::_lua_string("\\xe9"), T("xe9"));
    // Neither byte can begin a character, so each is replaced on its own.
    EXPECT_EQ(geo::detail::_lua_string("\\255\\128x"), T("\xEF\xBF\xBD\xEF\xBF\xBDx"));
    // An unfinished character gives one replacement for both its bytes, and the x after it is
    // kept.
    EXPECT_EQ(quorvane::text::from_utf8_replacing("\xE2\x82x"), T("\xEF\xBF\xBDx"));
    // The bytes would encode a surrogate, which UTF-8 forbids. ED cannot be followed by A0, so the
    // three bytes are replaced one by one.
    EXPECT_EQ(quorvane::text::from_utf8_replacing("\xED\xA0\x80"), T("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));
}

TEST(GeoParse, TownsTakeThePlainEntryShapeOnly) {
    // Holds the accepted forms mixed with near misses: a key in single quotes, longitude first, a
    // field before latitude, a latitude of 91 and an entry inside a comment. None of these may
    // appear or upset its neighbours.
    const std::string text =
        "towns = {\n"
        "[\"KEY\"] = { latitude = 42.5, longitude = 43.1, display_name = _(\"Shown\")},\n"
        "[\"NoDisplay\"] = { latitude = 1, longitude = 2 },\n"
        "[\"Empty\"] = { latitude = 3, longitude = 4, display_name = _(\"\")},\n"
        "[\"Esc\\\"aped\"]\n=\n{\nlatitude\n=\n5\n,\nlongitude\n=\n6\n,\ndisplay_name\n=\n_(\"Caf\\195\\169\")\n}\n"
        "['Single'] = { latitude = 7, longitude = 8 },\n"
        "[\"Order\"] = { longitude = 9, latitude = 10 },\n"
        "[\"Extra\"] = { population = 3, latitude = 11, longitude = 12 },\n"
        "[\"Range\"] = { latitude = 91, longitude = 12 },\n"
        "-- [\"Comment\"] = { latitude = 13, longitude = 14 },\n"
        "[\"Open\"] = { latitude = 15, longitude = 16";
    const auto towns = geo::parse_towns(text);
    // display_name is used when it holds text; when it is absent or empty the key takes its place.
    // Entries may spread over many lines, and the last is accepted although its closing brace is
    // missing.
    const std::vector<geo::Town> expected = {
        {U"Shown", 42.5, 43.1}, {U"NoDisplay", 1, 2}, {U"Empty", 3, 4}, {T("Café"), 5, 6}, {U"Open", 15, 16},
    };
    EXPECT_EQ(towns, expected);
}

TEST(GeoParse, CommentBlankingKeepsLengthLinesAndStrings) {
    struct Case {
        std::string text;
        std::string blanked;
    };
    // Comments and long strings become blanks while line breaks stay, so offsets and line starts
    // still fit the original text. Quoted strings are kept, and dashes inside them start no
    // comment. An unclosed quote ends with its line, but an unclosed long bracket runs to the end
    // of the text.
    const std::vector<Case> cases = {
        {"a -- note\nb", "a        \nb"},
        {"a --[[ x\ny ]] b", "a       \n     b"},
        {"a --[==[ ]] ]==] b", "a                b"},
        {"s = '--not' -- yes", "s = '--not'       "},
        {"s = \"a\\\"--\" --x", "s = \"a\\\"--\"    "},
        {"t = [[ --in ]] u", "t =            u"},
        {"t = [=[ x", "t =      "},
        {"'open\n-- c", "'open\n    "},
        {"x[1] = [ [", "x[1] = [ ["},
        {"--[ not long\nz", "            \nz"},
    };
    for (const auto& c : cases) {
        const std::string out = geo::detail::_blank_comments(c.text);
        EXPECT_EQ(out, c.blanked) << c.text;
        // Equal length is what lets a position found in the blanked text be used in the original.
        EXPECT_EQ(out.size(), c.text.size());
    }
    // A long bracket is looked for only within 64 characters.
    const std::string far = "--[" + std::string(62, '=') + "[ x ]" + std::string(62, '=') + "]\nz";
    EXPECT_EQ(geo::detail::_blank_comments(far).back(), 'z');
    EXPECT_EQ(geo::detail::_blank_comments(far).find('x'), std::string::npos);
    // Counted from the dashes, the second bracket is character 2 + 1 + 61 + 1 = 65, one too many.
    // The text is therefore an ordinary comment that ends with its line, and y survives; an open
    // long comment would have blanked it too.
    const std::string too_far = "--[" + std::string(61, '=') + "[ x\ny";
    EXPECT_EQ(geo::detail::_blank_comments(too_far), std::string(too_far.size() - 2, ' ') + "\ny");
}

// A long blanked comment before the table: each line start looks at its own
// line only, so the search stays linear in the text.
TEST(GeoParse, TableAfterALongBlankStretchIsFound) {
    // If leading blanks could run on over line breaks, each of the 200000 line starts would scan
    // the rest again, some 2 × 10^10 steps in all.
    std::string text(200000, '\n');
    text += "local x = 1\n  beacons = { {1}, {2} }\n";
    const auto elements = geo::detail::_table_elements(text, "beacons");
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0], "1");
    EXPECT_EQ(elements[1], "2");
}

TEST(GeoParse, TableElementsAreTheBracedEntriesAtDepthOne) {
    // The brace inside the string '}' must not close its element, nor the "{" entry open one. Bare
    // values are passed over, and the tables before and after do not belong to "beacons".
    const std::string text =
        "other = { { 'no' } }\n"
        "  beacons = {\n"
        "  { a = { 1, 2 }, s = '}' },\n"
        "  bare,\n"
        "  \"{\",\n"
        "  {b},\n"
        "}\n"
        "{ after }\n";
    const auto elements = geo::detail::_table_elements(text, "beacons");
    ASSERT_EQ(elements.size(), 2u);
    // An element is the text between its outer braces, with blanks and nested tables left as they
    // are. Elements are string views, so the text has to outlive them.
    EXPECT_EQ(elements[0], " a = { 1, 2 }, s = '}' ");
    EXPECT_EQ(elements[1], "b");
    // The table's name has to begin its line, apart from blanks or "local"; after another word it
    // is not taken.
    EXPECT_TRUE(geo::detail::_table_elements("x beacons = { {1} }", "beacons").empty());
    // The table is never closed, yet its finished entry counts. The entry that is itself cut off
    // is dropped.
    const auto open = geo::detail::_table_elements("beacons = { {1}, {2", "beacons");
    EXPECT_EQ(open, std::vector<std::string_view>{"1"});
}

TEST(GeoTerrain, TheMissionTheatreIsANonEmptyString) {
    struct Case {
        std::string mission;
        std::optional<Text> theatre;
    };
    // An empty string, a number and a missing key all give no theatre, so a caller has one absent
    // case to deal with and never an empty name.
    const std::vector<Case> cases = {
        {"mission = { [\"theatre\"] = \"Caucasus\" }", Text(U"Caucasus")},
        {"mission = { [\"theatre\"] = \"\" }", std::nullopt},
        {"mission = { [\"theatre\"] = 5 }", std::nullopt},
        {"mission = { }", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto editor = quorvane_test::make_editor(c.mission);
        EXPECT_EQ(geo::mission_theatre(editor), c.theatre) << c.mission;
    }
}

}  // namespace
