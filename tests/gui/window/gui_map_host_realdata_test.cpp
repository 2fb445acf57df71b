// The group tab's map on real missions with the real installation's terrain
// and line data: the screens of a Caucasus and a Syria mission with a
// selection, alone and over fake map tiles; and a round trip through the
// window (a drag of 500 m, two groups turned by 90°, the export as KML and
// GeoJSON, the save, the reopen, every other member byte for byte, the
// undo back to the opened text).
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/map/tile_layer.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "support/map_terrain.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_map_host_realdata_test {

namespace {

namespace fs = std::filesystem;
namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace map_view = quorvane::map_view;
using gui::MapHost;
using gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

fs::path real_file(const char* name) { return fs::path(QUORVANE_TESTDATA_DIR) / "miz" / name; }

// A pale fake tile with a border and a checker, so that the warp shows.
std::string checker_tile(const std::string& url) {
    static const std::regex pattern(R"(/(\d+)/(\d+)/(\d+)\.png$)");
    std::smatch m;
    std::regex_search(url, m, pattern);
    const long long x = std::stoll(m[2]);
    const long long y = std::stoll(m[3]);
    const bool sea = (x + 2 * y) % 5 == 0;
    const QColor ground = sea ? QColor(170, 211, 223) : QColor(242, 239, 233);
    const QColor check = sea ? QColor(160, 200, 214) : QColor(232, 228, 220);
    QImage image(256, 256, QImage::Format_RGB32);
    for (int py = 0; py < 256; ++py)
        for (int px = 0; px < 256; ++px)
            image.setPixelColor(px, py, px < 2 || py < 2 ? QColor(190, 160, 150)
                                                         : ((px / 32 + py / 32) % 2 == 0 ? ground : check));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A shown window with the real installation read and `file` open.
struct RealWindow {
    explicit RealWindow(const fs::path& file) {
        answers = script_hooks(window);
        window.root()->resize(1440, 880);
        window.root()->show();
        settle();
        answers->folders.push_back(quorvane_test::map::real_install());
        window.choose_install_path();
        wait_idle(window);
        window.flows().open_path(file);
        wait_idle(window);
        settle();
    }
    MapHost& host() { return window.part<MapHost>(); }
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers;
};

// The first rows (at most `count`) whose groups the move page lets move and
// turn, each alone.
std::vector<int> movable_rows(RealWindow& w, std::size_t count) {
    std::vector<int> rows;
    QTreeWidget* list = w.window.group_tab().ui().group_tree;
    for (int row = 0; row < list->topLevelItemCount() && rows.size() < count; ++row) {
        select_rows(w.window, {row});
        if (w.host().summary() && w.host().summary()->translatable() && w.host().summary()->rotatable())
            rows.push_back(row);
    }
    return rows;
}

TEST(MapHostRealData, CaucasusAndSyriaWithASelectionAloneAndOverTiles) {
    struct Screen {
        const char* file;
        const char* name;
    };
    for (const Screen& screen : {Screen{"uh60-cau-night-flight.miz", "caucasus"}, Screen{"uh60-syr-north-tour.miz", "syria"}}) {
        const fs::path file = real_file(screen.file);
        if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
        RealWindow w(file);
        MapHost& host = w.host();
        ASSERT_TRUE(host.ui().map_view->scene().projection) << screen.file;
        EXPECT_FALSE(host.ui().map_view->scene().lines.empty()) << screen.file;
        const std::vector<int> rows = movable_rows(w, 2);
        ASSERT_FALSE(rows.empty());
        select_rows(w.window, rows);
        // Centred on the selection, as the group menu's "地図で表示" does.
        host.show_selection_on_map();
        settle();
        quorvane_test::save_screenshot(w.window.root(), QStringLiteral("map-host-%1").arg(QLatin1String(screen.name)));

        // Over fake tiles, after the consent.
        host.set_tile_fetch([](const std::string& url, const quorvane::map_tiles::Headers&, const std::atomic<bool>&) {
            quorvane::map_tiles::HttpReply reply;
            reply.status = 200;
            reply.body = checker_tile(url);
            return reply;
        });
        w.answers->ok_cancel.push_back(true);
        w.window.group_tab().ui().online_check->click();
        ASSERT_NE(host.tile_layer(), nullptr);
        EXPECT_TRUE(wait_until(
            [&host] {
                return host.tile_layer()->image_final() && host.tile_layer()->pending_timers().empty() &&
                       !host.tile_layer()->pass_running();
            },
            30000));
        EXPECT_TRUE(host.ui().map_view->basemap());
        EXPECT_EQ(w.window.group_tab().ui().map_status_var->value(), QString());
        settle();
        quorvane_test::save_screenshot(w.window.root(),
                                       QStringLiteral("map-host-%1-tiles").arg(QLatin1String(screen.name)));
        // Off: the layer closed.
        w.window.group_tab().ui().online_check->click();
        EXPECT_EQ(host.tile_layer(), nullptr);
    }
}

std::string member_bytes(const quorvane::archive::MissionArchive& archive, const quorvane::Text& name) {
    const quorvane::archive::ArchiveMember* member = archive.member(name);
    return member != nullptr ? member->data : std::string("<missing>");
}

TEST(MapHostRealData, DragTurnExportSaveReopenAndUndo) {
    for (const char* name : {"uh60-cau-night-flight.miz", "uh60-syr-north-tour.miz", "skynet-pg-stress.miz"}) {
        const fs::path file = real_file(name);
        if (!fs::exists(file)) GTEST_SKIP() << "the real test data is missing";
        RealWindow w(file);
        Quorvane& window = w.window;
        MapHost& host = w.host();
        const std::string opened = window.editor()->document()->text().to_bytes();
        const std::vector<int> rows = movable_rows(w, 2);
        ASSERT_EQ(rows.size(), 2u) << name;

        // A drag of 500 m north.
        select_rows(window, {rows[0]});
        ASSERT_EQ(host.map_move_reason(), QString());
        host.map_move(500, 0);
        ASSERT_TRUE(wait_idle(window));
        EXPECT_TRUE(window.status_line().value().startsWith(QStringLiteral("1 グループを地図上で移動しました（北 +500 m · 東 +0 m）")))
            << window.status_line().value().toStdString();
        // Two groups turned by 90° about the first one's position.
        select_rows(window, rows);
        host.ui().pivot->click();
        host.ui().values[MapHost::degrees]->set(QStringLiteral("90"));
        ASSERT_TRUE(host.ui().rotate->isEnabled());
        host.ui().rotate->click();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.status_line().value(), QStringLiteral("2 グループを回転しました。"));
        EXPECT_EQ(window.editor()->history().size(), 2u);
        const std::string edited = window.editor()->document()->text().to_bytes();

        // The export, as KML and as GeoJSON.
        quorvane_test::TempDir out;
        for (const char* ending : {".kml", ".geojson"}) {
            const fs::path target = out.path() / (std::string("export") + ending);
            w.answers->files.push_back(target);
            host.export_map();
            ASSERT_TRUE(wait_idle(window));
            ASSERT_TRUE(fs::exists(target)) << name << ending;
            EXPECT_GT(fs::file_size(target), 100u);
            const QString status = window.status_line().value();
            EXPECT_TRUE(status.startsWith(QStringLiteral("export") + QLatin1String(ending) + QStringLiteral(" に書き出しました（グループ ")))
                << status.toStdString();
        }
        EXPECT_EQ(w.answers->count("error"), 0u);

        // Saved under another name and opened again: the mission as edited,
        // every other member as it was.
        const fs::path saved = out.path() / "saved.miz";
        w.answers->files.push_back(saved);
        ASSERT_TRUE(window.flows().save_as());
        ASSERT_TRUE(wait_idle(window));
        ASSERT_TRUE(fs::exists(saved));
        const editor::Editor reopened = editor::Editor::open(saved);
        EXPECT_EQ(reopened.document()->text().to_bytes(), edited);
        const editor::Editor original = editor::Editor::open(file);
        for (const quorvane::Text& member : original.archive().member_names()) {
            if (member == U"mission") continue;
            EXPECT_EQ(member_bytes(reopened.archive(), member), member_bytes(original.archive(), member))
                << name << " " << quorvane::text::u8(member);
        }

        // Undo gives back the opened text exactly.
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.editor()->document()->text().to_bytes(), opened);
    }
}

}  // namespace

}  // namespace gui_map_host_realdata_test
