// The map's terrain layers from a written installation: read once per
// (installation, theatre, modification time of Mods/terrains), read again
// once a terrain is installed, emptied when another installation is chosen;
// and the map data export through the window on such a terrain: the written
// file and the counts on the status line, the default ending, and a name of
// another kind refused through the failure path with nothing written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "support/fake_terrain.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_map_host_terrain_test {

namespace {

namespace fs = std::filesystem;
namespace gui = quorvane::gui;
using gui::MapHost;
using gui::Quorvane;
using quorvane::Text;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;
namespace terrain = quorvane_test::terrain;

// Moves the modification time of the installation's terrain folder, as
// installing or removing a terrain does (set explicitly: two writes within
// the file system's clock tick would keep the same time).
void touch_terrains(const fs::path& install, int seconds) {
    const fs::path folder = install / "Mods" / "terrains";
    fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(seconds));
}

// The demo mission (theatre Caucasus) in a shown window whose installation
// is `install`.
struct TerrainWindow {
    explicit TerrainWindow(const fs::path& install) {
        answers = script_hooks(window);
        window.root()->resize(1280, 820);
        window.root()->show();
        settle();
        answers->folders.push_back(install);
        window.choose_install_path();
        wait_idle(window);
        window.flows().open_demo();
        wait_idle(window);
        settle();
    }
    MapHost& host() { return window.part<MapHost>(); }
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers;
};

TEST(MapHostTerrain, LayersAreReadOncePerInstallationTheatreAndTerrainsTime) {
    quorvane_test::TempDir install;
    terrain::write_terrain(install.path(), "Caucasus", "Caucasus");
    TerrainWindow w(install.path());
    ASSERT_EQ(w.window.install_path(), install.path());
    MapHost& host = w.host();

    // The open mission's layer was read for the scene; asking again reads
    // nothing and gives the same layer.
    const int reads = host.terrain_reads();
    ASSERT_GE(reads, 1);
    const gui::MapTerrain caucasus = host._theatre_layer(U"Caucasus");
    ASSERT_NE(caucasus.geo, nullptr);
    EXPECT_TRUE(caucasus.geo->available()) << caucasus.geo->reason;
    EXPECT_EQ(host._theatre_layer(U"Caucasus").geo, caucasus.geo);
    EXPECT_EQ(host._terrain_geo(w.window.editor().get()), caucasus.geo);
    EXPECT_EQ(host.terrain_reads(), reads);
    EXPECT_TRUE(host.ui().map_view->scene().projection);
    EXPECT_EQ(host._installed_theatres(), std::vector<Text>{U"Caucasus"});

    // A theatre not installed is read as such once...
    const gui::MapTerrain missing = host._theatre_layer(U"Syria");
    ASSERT_NE(missing.geo, nullptr);
    EXPECT_FALSE(missing.geo->available());
    EXPECT_EQ(host._theatre_layer(U"Syria").geo, missing.geo);
    EXPECT_EQ(host.terrain_reads(), reads + 1);

    // ...and once it is installed, the terrain folder's new time reads it
    // again: the earlier answer is not kept, and the list of theatres follows.
    terrain::write_terrain(install.path(), "Syria", "Syria");
    touch_terrains(install.path(), 5);
    const gui::MapTerrain syria = host._theatre_layer(U"Syria");
    ASSERT_NE(syria.geo, nullptr);
    EXPECT_TRUE(syria.geo->available()) << syria.geo->reason;
    EXPECT_EQ(host.terrain_reads(), reads + 2);
    EXPECT_EQ(host._installed_theatres(), (std::vector<Text>{U"Caucasus", U"Syria"}));

    // Another installation empties the caches: the same theatre of the first
    // installation, chosen again, is read anew.
    quorvane_test::TempDir other;
    terrain::write_terrain(other.path(), "Caucasus", "Caucasus");
    w.answers->folders.push_back(other.path());
    w.window.choose_install_path();
    ASSERT_TRUE(wait_idle(w.window));
    settle();
    ASSERT_EQ(w.window.install_path(), other.path());
    const int after_other = host.terrain_reads();
    EXPECT_GT(after_other, reads + 2);  // the scene's layer of the new installation
    w.answers->folders.push_back(install.path());
    w.window.choose_install_path();
    ASSERT_TRUE(wait_idle(w.window));
    settle();
    EXPECT_NE(host._theatre_layer(U"Caucasus").geo, caucasus.geo);
    EXPECT_EQ(host._installed_theatres(), (std::vector<Text>{U"Caucasus", U"Syria"}));
}

// The terrain reader finds "Mods/terrains" ignoring letter case, as Windows
// does; the caches' time and the list of theatres come from that same folder,
// so an installation copied onto a case-sensitive disk lists its theatres
// and a terrain installed later is read.
TEST(MapHostTerrain, ATerrainFolderNamedInOtherLettersIsTheOneTimed) {
    quorvane_test::TempDir install;
    const fs::path terrains = install.path() / "mods" / "Terrains";
    terrain::write_terrain_in(terrains, "Caucasus", "Caucasus");
    TerrainWindow w(install.path());
    MapHost& host = w.host();
    EXPECT_EQ(host._installed_theatres(), std::vector<Text>{U"Caucasus"});
    EXPECT_TRUE(host.ui().map_view->scene().projection);
    EXPECT_FALSE(host._theatre_layer(U"Syria").geo->available());

    terrain::write_terrain_in(terrains, "Syria", "Syria");
    fs::last_write_time(terrains, fs::last_write_time(terrains) + std::chrono::seconds(5));
    EXPECT_EQ(host._installed_theatres(), (std::vector<Text>{U"Caucasus", U"Syria"}));
    EXPECT_TRUE(host._theatre_layer(U"Syria").geo->available());
}

TEST(MapHostTerrain, TheExportWritesTheFileAndCountsOrFailsWithNothingWritten) {
    quorvane_test::TempDir install;
    terrain::write_terrain(install.path(), "Caucasus", "Caucasus");
    TerrainWindow w(install.path());
    MapHost& host = w.host();
    quorvane_test::TempDir out;

    // A name the user wrote without an ending becomes a KML file; the status
    // line names it with the counts.
    w.answers->files.push_back(out.path() / "sketch");
    host.export_map();
    ASSERT_TRUE(wait_idle(w.window));
    ASSERT_EQ(w.answers->count("save"), 1u);
    EXPECT_EQ(w.answers->last("save")->title, QStringLiteral("地図データの書き出し"));
    EXPECT_TRUE(fs::exists(out.path() / "sketch.kml"));
    const QString written = w.window.status_line().value();
    EXPECT_TRUE(written.startsWith(QStringLiteral("sketch.kml に書き出しました（グループ "))) << written.toStdString();
    EXPECT_TRUE(written.contains(QStringLiteral("件）。"))) << written.toStdString();
    EXPECT_EQ(w.answers->count("error"), 0u);

    // GeoJSON by its ending, with the same counts.
    w.answers->files.push_back(out.path() / "sketch.geojson");
    host.export_map();
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_TRUE(fs::exists(out.path() / "sketch.geojson"));
    EXPECT_EQ(w.window.status_line().value().mid(w.window.status_line().value().indexOf(QLatin1Char(' '))),
              written.mid(written.indexOf(QLatin1Char(' '))));

    // Another ending: the window's failure path with the English reason, and
    // no file (nor a temporary one) left in the folder.
    const std::size_t errors = w.answers->count("error");
    w.answers->files.push_back(out.path() / "sketch.txt");
    host.export_map();
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_EQ(w.answers->count("error"), errors + 1);
    EXPECT_FALSE(fs::exists(out.path() / "sketch.txt"));
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(out.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"sketch.geojson", "sketch.kml"}));

    // A cancelled save dialog writes nothing and leaves the status line.
    const QString before = w.window.status_line().value();
    host.export_map();
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_EQ(w.window.status_line().value(), before);
}

}  // namespace

}  // namespace gui_map_host_terrain_test
