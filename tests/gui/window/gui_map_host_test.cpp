// The map of the group tab and the move page: the move, rotate and pivot
// through the widgets, clicks and drags on the map, the scene's rebuild
// rule, the online map's consent and tile layer, the map's menu of a point
// and the export's refusals.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/map/tile_layer.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/placement_host.hpp"
#include "quorvane/gui/window/zone_tab.hpp"
#include "support/fake_terrain.hpp"
#include "support/fixtures.hpp"
#include "support/map_scenes.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_map_host_test {

namespace {

namespace fs = std::filesystem;
namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace lua = quorvane::lua;
namespace map_view = quorvane::map_view;
using gui::MapHost;
using gui::Quorvane;
using quorvane_test::open_demo;
using quorvane_test::script_hooks;
using quorvane_test::select_keys;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// Lets a test hold the window busy until it opens the gate.
struct Gate {
    // The job's operation polls this flag while the test goes on and sets it, so it has to be
    // atomic.
    std::atomic<bool> open{false};
};

// Runs a job that does nothing but wait for the gate, checking once a millisecond, so the window
// counts as busy for as long as the test wants. The caller must set `open` and then call
// `wait_idle` before it ends; with the gate left shut the loop never returns.
void hold_busy(Quorvane& window, const std::shared_ptr<Gate>& gate) {
    gui::Job<int> job;
    job.kind = gui::JobKind::inspect;
    job.label = QStringLiteral("テスト中…");
    // The shared pointer is captured by value, so the gate lives as long as the operation does,
    // even if the test's own pointer goes first.
    job.operation = [gate] {
        while (!gate->open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    window.jobs().run_job(std::move(job));
}

// Searches the group list's rows for the mission's own group id and gives back a copy of the
// selector, which stays usable after edits. Without such a row the result is empty, which callers
// have to assert on before they dereference it.
std::optional<editor::Selector> group_with_id(Quorvane& window, std::int64_t id) {
    for (const auto& [index, group] : window.group_tab().rows())
        if (group.group_id == id) return group.selector;
    return std::nullopt;
}

// The number literal of a group's key as written in the mission text.
std::string written(Quorvane& window, const editor::Selector& group, const char32_t* key) {
    editor::Selector path = group;
    path.emplace_back(std::u32string(key));
    // Asked for on each call, because an edit gives the editor a new document and nodes of the old
    // one say nothing about the new text.
    const auto& document = window.editor()->document();
    const lua::Node* node = document->lookup(path);
    if (node == nullptr) return "<none>";
    return quorvane::text::u8(document->source(node));
}

// A vehicle group whose unit stands where the group is (so that it may move).
std::string placed(int id, const std::string& x, const std::string& y, const std::string& name = "") {
    // Rewrites the unit's zero coordinates in the fixture's text, so `placed(6, "1000", "2000")`
    // has a unit with `x = 1000, y = 2000`. This depends on the exact wording that `vehicle`
    // writes: if the searched text is not found, `find` gives `npos` and `replace` throws
    // `std::out_of_range`.
    std::string group = quorvane_test::map::vehicle(id, x, y, "", name);
    const std::string unit = "type = \"T-55\", x = 0, y = 0";
    group.replace(group.find(unit), unit.size(), "type = \"T-55\", x = " + x + ", y = " + y);
    return group;
}

// Gives the drawn item of a key, or null when the scene does not draw it, as for a group left out
// by the cap. The pointer leads into the shown scene's list, so it must not be kept across a
// rebuild of the scene.
const map_view::MapItem* item_of(const MapHost& host, const editor::Selector& key) {
    for (const map_view::MapItem& item : host.ui().map_view->scene().items)
        if (item.key == key) return &item;
    return nullptr;
}

// A window on a mission text (shown, its list filled).
struct MissionWindow {
    // The order matters: the dialog hooks are in place before anything can ask a question, the
    // window has its size and is shown before the mission arrives, and the list and the map are
    // settled before the test reads them. Without a store the window has no settings folder.
    explicit MissionWindow(const std::string& mission, std::shared_ptr<const quorvane::settings::SettingsStore> store = {})
        : window(std::move(store)) {
        answers = script_hooks(window);
        window.root()->resize(1280, 820);
        window.root()->show();
        settle();
        window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_editor(mission)));
        wait_idle(window);
        settle();
    }
    MapHost& host() { return window.part<MapHost>(); }
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers;
};

// The same set-up on the built-in demo mission. Several tests lean on its content: group 2 stands
// at 3000 / 3000, and there are at least two groups and two zones.
struct DemoWindow {
    DemoWindow() {
        // Comes before the window is shown, so that a dialog takes its answer from the script
        // instead of waiting for a user.
        answers = script_hooks(window);
        window.root()->resize(1280, 820);
        window.root()->show();
        settle();
        open_demo(window);
        settle();
    }
    MapHost& host() { return window.part<MapHost>(); }
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers;
};

TEST(MapHostTexts, DisplayTextsSashesAndTheConsent) {
    struct Cut {
        QString text;
        std::size_t limit;
        QString shown;
    };
    // The limit counts the characters shown, after control characters are written as escapes and
    // with the ellipsis included. "a\nb" becomes four characters and just fits 4; the text with
    // tab and carriage return becomes seven, so its first three and the ellipsis remain. The
    // Japanese name of six characters keeps four under a limit of 5.
    for (const Cut& c : std::vector<Cut>{{QStringLiteral("abc"), 3, QStringLiteral("abc")},
                                         {QStringLiteral("abcd"), 3, QStringLiteral("ab…")},
                                         {QStringLiteral("a\nb"), 4, QStringLiteral("a\\nb")},
                                         {QStringLiteral("a\tb\rc"), 4, QStringLiteral("a\\t…")},
                                         {QStringLiteral("日本語の名前"), 5, QStringLiteral("日本語の…")}}) {
        EXPECT_EQ(gui::display_text(c.text, c.limit), c.shown) << c.text.toStdString();
    }

    // `list` and `map` are the current pane widths, `position` the new width of the list, or
    // nothing when the sash stays. The cases fit a map of at least 320 that never pushes the list
    // below 250: 400 + 300 − 320 gives 380, while 260 + 200 − 320 would be 140 and is held at 250.
    // A list already at 250 has nothing to give, so the sash stays although the map has only 100.
    struct Sash {
        int list, map;
        std::optional<int> position;
    };
    for (const Sash& s : std::vector<Sash>{{400, 320, std::nullopt},
                                           {400, 300, 380},
                                           {260, 200, 250},
                                           {250, 100, std::nullopt},
                                           {600, 0, 280}}) {
        EXPECT_EQ(gui::kept_map_sash(s.list, s.map), s.position) << s.list << " " << s.map;
    }

    // The folder passed in has to turn up in the text, because the user agrees to files being
    // stored there. The second and sixth lines are the blank ones around the points; the fifth is
    // covered only by the count of lines.
    const QStringList lines = gui::online_map_consent(QStringLiteral("/tiles")).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("概略図の下に OpenStreetMap の地図を表示します。"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("・地図タイルを tile.openstreetmap.org（OpenStreetMap 財団のサーバー）")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("・取得したタイルは /tiles に最大 256 MB まで保存し")));
    EXPECT_EQ(lines[5], QString());
    EXPECT_EQ(lines[6], QStringLiteral("止めるときは、概略図の上のチェックか「設定」メニューから外します。"));
}

TEST(MapHost, TheMoveTabMovesRotatesUndoesAndRedoes) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    const auto& ui = host.ui();
    // The page took the placeholder's place.
    QTabWidget* inspector = window.group_tab().ui().inspector;
    // `indexOf` gives -1 for a widget that is not a page, and `tabText(-1)` is empty, so this one
    // comparison checks both that the page is there and how it is titled.
    EXPECT_EQ(inspector->tabText(inspector->indexOf(ui.spatial_tab)), QStringLiteral("移動・回転"));
    EXPECT_EQ(ui.status->value(), QStringLiteral("左の一覧または概略図で、移動・回転するグループを選択してください。"));
    EXPECT_FALSE(ui.translate->isEnabled());

    const std::optional<editor::Selector> second = group_with_id(window, 2);
    ASSERT_TRUE(second);
    // Choosing rows in the list is what fills the page's summary; the buttons and the status text
    // below follow from it.
    select_keys(window, {*second});
    ASSERT_TRUE(host.summary());
    EXPECT_TRUE(host.summary()->translatable());
    EXPECT_TRUE(host.summary()->rotatable());
    EXPECT_EQ(ui.status->value(), QStringLiteral("1 グループを選択 / 移動: 可 / 回転: 可"));
    ASSERT_EQ(ui.tree->topLevelItemCount(), 1);
    EXPECT_EQ(ui.tree->topLevelItem(0)->text(1), QStringLiteral("対応"));
    // The whole text as bytes is the measure for undo and redo further down. The history is
    // counted from its present size, so the test doesn't depend on it being empty at the start.
    const std::string start = window.editor()->document()->text().to_bytes();
    const std::size_t history = window.editor()->history().size();

    // One input is set through its variable and the other through its line edit, since both ways
    // have to reach the move. Group 2 starts at 3000 / 3000, so 25 and -10 give 3025 and 2990.
    ui.values[MapHost::dx]->set(QStringLiteral("25"));
    ui.entries[MapHost::dy]->setText(QStringLiteral("-10"));
    ui.translate->click();
    // The edit runs as a job. Reading the document before the window is idle could still see the
    // old text.
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(written(window, *second, U"x"), "3025");
    EXPECT_EQ(written(window, *second, U"y"), "2990");
    // One press is one step of the history, though it changes two coordinates and the units with
    // them; otherwise a single undo would leave half a move.
    EXPECT_EQ(window.editor()->history().size(), history + 1);
    EXPECT_EQ(window.status_line().value(), QStringLiteral("1 グループを平行移動しました。"));
    const std::string moved = window.editor()->document()->text().to_bytes();
    // The inputs keep their texts across jobs.
    EXPECT_EQ(ui.values[MapHost::dx]->value(), QStringLiteral("25"));

    // Takes the position from the edited document, hence 3025 / 2990 and not the 3000 / 3000 of
    // the opened one. It only fills the inputs and starts no job, so nothing is waited for.
    ui.pivot->click();
    EXPECT_EQ(ui.values[MapHost::pivot_x]->value(), QStringLiteral("3025"));
    EXPECT_EQ(ui.values[MapHost::pivot_y]->value(), QStringLiteral("2990"));
    EXPECT_EQ(ui.status->value(), QStringLiteral("一覧の選択先頭のグループ座標を回転中心に設定しました。"));
    ui.values[MapHost::degrees]->set(QStringLiteral("90"));
    // The group turns about its own position, so its x and y are no useful proof of a turn. The
    // test compares the whole text instead, then the history and the status line.
    ui.rotate->click();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_NE(window.editor()->document()->text().to_bytes(), moved);
    EXPECT_EQ(window.editor()->history().size(), history + 2);
    EXPECT_EQ(window.status_line().value(), QStringLiteral("1 グループを回転しました。"));

    // Two edits need two undos, each a job of its own that must end before the next. The first has
    // to give the text after the move, the second the opened text, byte for byte.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->document()->text().to_bytes(), moved);
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->document()->text().to_bytes(), start);
    // A single redo brings back the move alone, not the turn that followed it.
    window.flows().redo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->document()->text().to_bytes(), moved);

    // The group menu's "数値で移動・回転…" shows the page with the focus in it.
    inspector->setCurrentIndex(0);
    window.group_tab().set_command(gui::GroupControl::move_numeric, [&host] {
        host._open_inspector(host.ui().spatial_tab);
    });
    host._open_inspector(ui.spatial_tab);
    EXPECT_EQ(inspector->currentWidget(), ui.spatial_tab);
    settle();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("map-host-move-tab"));

    // Another mission (the edits not saved): the inputs return to their
    // first texts.
    w.answers->yes_no_cancel.push_back(false);
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    // The 25 and the pivot 3025 entered above belong to the earlier mission and must not be
    // applied to groups of the next one by a stray press.
    EXPECT_EQ(ui.values[MapHost::dx]->value(), QStringLiteral("100"));
    EXPECT_EQ(ui.values[MapHost::pivot_x]->value(), QStringLiteral("0"));
}

TEST(MapHost, PivotTakesTheFirstGroupOnlyWithinItsRange) {
    using quorvane_test::map::mission_with;
    using quorvane_test::map::vehicle;
    // Three first positions for the pivot: a number beyond what the inputs take, a string where a
    // number belongs, and a plain pair that works.
    MissionWindow w(mission_with(vehicle(1, "1e13", "5") + vehicle(2, "\"north\"", "5") + vehicle(3, "12.5", "-7")));
    MapHost& host = w.host();
    const auto& ui = host.ui();
    struct Case {
        int group;
        QString status;
        QString x, y;
    };
    // The order of the cases counts. The inputs start at 0 / 0 and all cases share one window, so
    // the two refusals show that nothing was written only as long as the accepted position comes
    // last.
    for (const Case& c : std::vector<Case>{
             {1, QStringLiteral("選択先頭の座標は中心入力の範囲・精度に対応していません。回転中心は変更していません。"),
              QStringLiteral("0"), QStringLiteral("0")},
             {2, QStringLiteral("選択先頭に既存の数値 X / Y がありません。回転中心は変更していません。"),
              QStringLiteral("0"), QStringLiteral("0")},
             {3, QStringLiteral("一覧の選択先頭のグループ座標を回転中心に設定しました。"), QStringLiteral("12.5"),
              QStringLiteral("-7")}}) {
        select_keys(w.window, {quorvane_test::map::group_key(c.group)});
        // The button is on for groups it will refuse as well; the refusal comes on the click, as a
        // text that gives the reason.
        ASSERT_TRUE(ui.pivot->isEnabled());
        ui.pivot->click();
        EXPECT_EQ(ui.status->value(), c.status) << c.group;
        EXPECT_EQ(ui.values[MapHost::pivot_x]->value(), c.x) << c.group;
        EXPECT_EQ(ui.values[MapHost::pivot_y]->value(), c.y) << c.group;
    }
    // Setting the pivot only fills inputs and is no edit of the mission, so there is nothing to
    // undo.
    EXPECT_EQ(w.window.editor()->history().size(), 0u);
}

TEST(MapHost, MapClicksSelectListRows) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    // These pointers lead into the shown scene and are used through the whole test. They hold
    // because choosing groups that are already drawn does not rebuild the scene.
    std::vector<const map_view::MapItem*> groups;
    const map_view::MapItem* zone = nullptr;
    for (const map_view::MapItem& item : host.ui().map_view->scene().items) {
        if (item.kind == map_view::ItemKind::group) groups.push_back(&item);
        if (map_view::is_zone_kind(item.kind) && zone == nullptr) zone = &item;
    }
    ASSERT_GE(groups.size(), 2u);
    ASSERT_NE(zone, nullptr);
    // The keys are copied, so the comparisons below do not depend on the items.
    const editor::Selector first = groups[0]->key;
    const editor::Selector second = groups[1]->key;

    // The second argument says whether the click adds to the selection, as with Ctrl. Without it
    // the click replaces the selection; with it the clicked group is toggled. So the three clicks
    // give the first group, then both, then only the second.
    host.map_selected(groups[0], false);
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{first});
    // The map has the selection back at once.
    EXPECT_TRUE(host.ui().map_view->selected().contains(first));
    host.map_selected(groups[1], true);
    EXPECT_EQ(window.selected().size(), 2u);
    host.map_selected(groups[0], true);
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{second});
    // Empty space with Ctrl keeps the selection; without it clears it.
    host.map_selected(nullptr, true);
    EXPECT_EQ(window.selected().size(), 1u);
    host.map_selected(nullptr, false);
    EXPECT_TRUE(window.selected().empty());
    // A zone says so and leaves the list.
    host.map_selected(zone, false);
    // The label comes from the same function the window uses, so the test follows the demo's zones
    // and has no zone name written into it.
    EXPECT_EQ(window.status_line().value(),
              QString::fromStdString(map_view::zone_label(*zone)) +
                  QStringLiteral("を概略図で選びました。グループ一覧の選択は変わりません。"));
    EXPECT_TRUE(window.selected().empty());

    // A group the search hides has no row.
    window.group_tab().ui().search_var->set(QStringLiteral("no such group at all"));
    // The map still draws the group although the list has no row for it. A click therefore can't
    // select it, and the status line has to say why nothing happened.
    host.map_selected(groups[0], false);
    EXPECT_EQ(window.status_line().value(),
              QStringLiteral("検索で表示されていないグループです。検索欄を空にすると選択できます。"));
    window.group_tab().ui().search_var->set(QString());

    // While a job runs a click changes nothing and a drag is refused.
    const std::optional<editor::Selector> movable = group_with_id(window, 2);
    // Group 2 can move when the window is idle. The running job is thus the only possible reason
    // for the refusal below, and the reason has to be empty again once the job is over.
    ASSERT_TRUE(movable);
    select_keys(window, {*movable});
    auto gate = std::make_shared<Gate>();
    hold_busy(window, gate);
    ASSERT_TRUE(window.busy());
    host.map_selected(groups[0], false);
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{*movable});
    EXPECT_EQ(host.map_move_reason(), QStringLiteral("処理中のため移動できません。"));
    // The gate has to open before the wait, since the job ends only after it.
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(host.map_move_reason(), QString()) << host.map_move_reason().toStdString();
}

TEST(MapHost, DragsMoveTheWholeSelectionOrSayWhyNot) {
    using quorvane_test::map::group_key;
    using quorvane_test::map::mission_with;
    using quorvane_test::map::vehicle;
    // Five groups that cannot move and a sixth that can. Five is more than the message names, so
    // the count of the rest is tested too.
    std::string groups;
    for (int id = 1; id <= 5; ++id) groups += vehicle(id, "100", "200", "", "Stuck " + std::to_string(id));
    for (int id = 1; id <= 5; ++id) {
        // Units without coordinates cannot move.
        const std::string from = "type = \"T-55\", x = 0, y = 0";
        // Each pass changes the first match still left. The new text no longer matches the search,
        // so the next pass reaches the next group, and five passes change all five units.
        groups.replace(groups.find(from), from.size(), "type = \"T-55\"");
    }
    groups += placed(6, "1000", "2000");
    MissionWindow w(mission_with(groups));
    Quorvane& window = w.window;
    MapHost& host = w.host();

    // One group that cannot move is enough to refuse the drag of the whole selection; group 6 is
    // not moved on its own. The message names the first three of the five and counts the other
    // two.
    select_keys(window, {group_key(1), group_key(2), group_key(3), group_key(4), group_key(5), group_key(6)});
    ASSERT_TRUE(host.summary());
    EXPECT_EQ(host.map_move_reason(), QStringLiteral("移動できないグループを含みます: Stuck 1、Stuck 2、Stuck 3 ほか 2\n"
                                                     "（理由は「移動・回転」タブ）"))
        << host.map_move_reason().toStdString() << " / " << host.ui().status->value().toStdString();
    EXPECT_FALSE(host.ui().translate->isEnabled());
    // Called in spite of the reason given above, to show that the move itself refuses too and does
    // not rely on its caller having asked first.
    host.map_move(100, 100);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.editor()->history().size(), 0u);

    select_keys(window, {group_key(6)});
    ASSERT_EQ(host.map_move_reason(), QString()) << host.map_move_reason().toStdString() << " / "
                                                 << host.ui().status->value().toStdString();
    // A drag that ends where it began starts no job and leaves no step in the history. The status
    // line is therefore read without a wait.
    host.map_move(0, 0);
    EXPECT_EQ(window.status_line().value(), QStringLiteral("移動量が 1 m 未満のため、変更していません。"));
    EXPECT_EQ(window.editor()->history().size(), 0u);
    // The first argument goes north and is added to x, the second goes east and is added to y:
    // 1000 + 1200 = 2200 and 2000 − 350 = 1650.
    host.map_move(1200, -350);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(written(window, group_key(6), U"x"), "2200");
    EXPECT_EQ(written(window, group_key(6), U"y"), "1650");
    // Distances on the status line carry a sign, a comma between thousands and a true minus sign,
    // which is a different character from the ASCII hyphen.
    EXPECT_EQ(window.status_line().value(),
              QStringLiteral("1 グループを地図上で移動しました（北 +1,200 m · 東 −350 m）。Ctrl+Z で戻せます。"));
    EXPECT_EQ(window.editor()->history().size(), 1u);
}

TEST(MapHost, TheSceneIsRebuiltOnlyWhenItMustBe) {
    using quorvane_test::map::group_key;
    using quorvane_test::map::mission_with;
    std::string groups;
    // Two groups more than the scene draws, whatever the cap is set to, so exactly two are left
    // out.
    const int count = static_cast<int>(map_view::MAX_GROUPS) + 2;
    for (int id = 1; id <= count; ++id) groups += placed(id, std::to_string(id * 10), "0");
    MissionWindow w(mission_with(groups));
    Quorvane& window = w.window;
    MapHost& host = w.host();
    const map_view::Scene& scene = host.ui().map_view->scene();
    ASSERT_EQ(scene.hidden_groups, 2);
    const editor::Selector last = group_key(count);
    ASSERT_TRUE(scene.hidden.contains(last));

    // Builds are counted from here, because opening the mission has already built the scene. The
    // two selections that follow hold only drawn groups, so the map changes what it highlights and
    // nothing else.
    const int builds = host.scene_builds();
    select_keys(window, {group_key(1)});
    select_keys(window, {group_key(2), group_key(3)});
    EXPECT_EQ(host.scene_builds(), builds);
    EXPECT_EQ(host.ui().map_view->selected().size(), 2u);
    // A group the cap left out: the scene is built again and draws it.
    select_keys(window, {last});
    // Exactly one build for the hidden group; the step back to group 1, which is still drawn,
    // needs none.
    EXPECT_EQ(host.scene_builds(), builds + 1);
    EXPECT_NE(item_of(host, last), nullptr);
    select_keys(window, {group_key(1)});
    EXPECT_EQ(host.scene_builds(), builds + 1);
    // An edit gives a new document: built again, the view kept.
    const map_view::View view = host.ui().map_view->view();
    // The edit adds the second build since the count was taken. The view is compared as a whole,
    // because a map that jumped after every drag would lose the user's place.
    host.map_move(5, 5);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(host.scene_builds(), builds + 2);
    EXPECT_EQ(host.ui().map_view->view(), view);
}

// Selections that hold groups the cap left out (one, several, far apart,
// with kept ones), clicked in the list one after another: the shown scene
// takes the groups of each selection instead of being built anew, and is
// the scene built for that selection; the canvas copied from the kept layer
// is the picture painted at once.
TEST(MapHost, ASelectionOfGroupsTheCapLeftOutGivesTheSceneBuiltForIt) {
    using quorvane_test::map::group_key;
    using quorvane_test::map::mission_with;
    // Six groups beyond the cap, laid out in rows of 40 so that they lie far apart: id 97 gets x =
    // 17 · 250 = 4250 and y = 2 · 300 = 600. Each 97th has a name that is not ASCII, so labels are
    // compared with such text too.
    std::string groups;
    const int count = static_cast<int>(map_view::MAX_GROUPS) + 6;
    for (int id = 1; id <= count; ++id)
        groups += placed(id, std::to_string((id % 40) * 250), std::to_string((id / 40) * 300),
                         id % 97 == 0 ? "部隊 " + std::to_string(id) : "");
    MissionWindow w(mission_with(groups));
    Quorvane& window = w.window;
    MapHost& host = w.host();
    map_view::MapView& map = *host.ui().map_view;
    ASSERT_EQ(map.scene().hidden_groups, 6);
    // Group ids for each round, chosen one after another in the same window. Ids from `count - 5`
    // up are the likely ones to be hidden, but the loop asks the scene about each selection, since
    // taking groups in changes what is left out. The empty selection is a round of its own.
    const std::vector<std::vector<int>> selections = {
        {count},           {count - 1},    {1},         {count, count - 3}, {500, count - 2},
        {2, 3, count - 5}, {count},        {},          {count - 4},
    };
    const int builds = host.scene_builds();
    const int reselects = host.scene_reselects();
    int hidden_chosen = 0;
    // The selection the shown scene was made for: a selection of groups it
    // holds keeps it.
    std::vector<editor::Selector> made_for = window.selected();
    QTreeWidget* list = window.group_tab().ui().group_tree;
    for (std::size_t k = 0; k < selections.size(); ++k) {
        std::vector<editor::Selector> keys;
        for (const int id : selections[k]) keys.push_back(group_key(id));
        // Has to be asked before the rows are selected: afterwards the scene has taken these
        // groups in and no longer lists them as hidden.
        const bool holds_hidden = std::any_of(keys.begin(), keys.end(), [&](const editor::Selector& key) {
            return map.scene().hidden.contains(key);
        });
        if (holds_hidden) ++hidden_chosen;
        // The rows chosen at once, as a click that ends a selection of
        // several rows does.
        QItemSelection picked;
        // Goes from selector to row in two steps: the list's items carry the index of their group
        // in `rows()` as user data, and that index is matched with the group whose selector is
        // wanted. The position in the list itself need not equal the index.
        for (const editor::Selector& key : keys)
            for (const auto& [index, group] : window.group_tab().rows())
                if (group.selector == key)
                    for (int at = 0; at < list->topLevelItemCount(); ++at)
                        if (list->topLevelItem(at)->data(0, Qt::UserRole).toInt() == index)
                            picked.select(list->model()->index(at, 0),
                                          list->model()->index(at, list->columnCount() - 1));
        // One call, one change of the selection. Picked row by row, the map could see partial
        // selections on the way and take groups in more than once, which would upset the counts at
        // the end.
        list->selectionModel()->select(picked, QItemSelectionModel::ClearAndSelect);
        settle();
        ASSERT_EQ(window.selected().size(), keys.size()) << k;
        // Updated only when the scene had to change. If group 1 is drawn, choosing it after `count
        // - 1` leaves the scene made for `count - 1`, and a comparison with a scene built for
        // group 1 would be wrong.
        if (holds_hidden) made_for = window.selected();
        // The scene built from nothing is the yardstick. It needs the window's own naming of
        // groups, or the labels would differ for a reason that has nothing to do with the
        // selection.
        map_view::SceneOptions options;
        options.selected = made_for;
        options.group_name = [&window](const editor::GroupInfo& group) { return window.group_tab().shown_name(group); };
        const map_view::Scene built = map_view::build_scene(*window.editor(), options);
        const map_view::Scene& shown = map.scene();
        // Stops the test on a difference, because the loop below uses one index for both lists.
        ASSERT_EQ(shown.items.size(), built.items.size()) << k;
        for (std::size_t at = 0; at < built.items.size(); ++at) {
            // Compared place by place, so the order of the items has to agree as well as their
            // content.
            EXPECT_TRUE(shown.items[at].key == built.items[at].key) << k << " " << at;
            EXPECT_TRUE(shown.items[at].label == built.items[at].label) << k << " " << at;
            EXPECT_EQ(shown.items[at].box, built.items[at].box) << k << " " << at;
        }
        EXPECT_TRUE(shown.hidden == built.hidden) << k;
        EXPECT_EQ(shown.bounds, built.bounds) << k;
        for (const editor::Selector& key : keys) EXPECT_NE(item_of(host, key), nullptr) << k;
        // Paints the same canvas twice, once copied from the kept layer and once directly. The
        // clip covers the whole canvas and hides nothing; setting it is what makes the map paint
        // at once. Pictures that differ would mean the kept layer still shows an earlier scene.
        const QSize size = map.canvas()->size();
        const auto painted = [&](bool at_once) {
            QImage shot(size, QImage::Format_RGB32);
            QPainter painter(&shot);
            if (at_once) painter.setClipRect(QRect(QPoint(0, 0), size));
            map.paint(painter);
            return shot;
        };
        EXPECT_TRUE(painted(false) == painted(true)) << k;
    }
    // Each selection that held a hidden group took it into the shown scene;
    // none was built whole.
    EXPECT_GT(hidden_chosen, 3);
    // The check before this one keeps the counts from passing on a run in which hardly any
    // selection held a hidden group. A reselect also counts as a build, so equal growth of both
    // numbers means that no scene was built whole.
    EXPECT_EQ(host.scene_reselects(), reselects + hidden_chosen);
    EXPECT_EQ(host.scene_builds() - builds, host.scene_reselects() - reselects);
    select_keys(window, {group_key(count)});
    quorvane_test::save_screenshot(window.root(), QStringLiteral("map-host-selection-beyond-the-cap"));
}

TEST(MapHost, OnlineMapNeedsConsentAndClosesItsLayer) {
    quorvane_test::TempDir home;
    // The settings live in a temporary folder, so the test can see whether the settings file is
    // written and never touches the user's own.
    auto store = std::make_shared<quorvane::settings::SettingsStore>(home.path() / "settings");
    Quorvane window(store);
    auto answers = script_hooks(window);
    window.root()->show();
    window.startup_checks();
    ASSERT_TRUE(wait_idle(window));
    MapHost& host = window.part<MapHost>();
    std::atomic<int> fetches{0};
    // Stands in for the network: each request gets a 404 and no tile server is reached.
    host.set_tile_fetch([&fetches](const std::string&, const quorvane::map_tiles::Headers&, const std::atomic<bool>&) {
        ++fetches;
        quorvane::map_tiles::HttpReply reply;
        reply.status = 404;
        return reply;
    });
    QCheckBox* check = window.group_tab().ui().online_check;
    ASSERT_TRUE(check->isEnabled());

    // Cancel: off again, nothing remembered, no layer.
    check->click();
    // No answer was scripted, and the hook then answers as if the question had been cancelled. The
    // later question gets its `true` pushed first.
    ASSERT_EQ(answers->count("ok_cancel"), 1u);
    EXPECT_EQ(answers->last("ok_cancel")->title, QStringLiteral("オンライン地図を表示しますか"));
    // The question has to name the real folder for the tiles, which lies under the settings
    // folder. The path goes through UTF-16 so that characters outside ASCII survive on each
    // platform.
    EXPECT_TRUE(answers->last("ok_cancel")->text.contains(
        QString::fromStdU16String((home.path() / "settings" / "map-tiles" / "osm").u16string())));
    // The click itself had already set the check, so a cancelled question has to take it back. The
    // settings file must not even exist afterwards: a refusal leaves no trace.
    EXPECT_FALSE(check->isChecked());
    EXPECT_FALSE(host.online_map());
    EXPECT_EQ(host.tile_layer(), nullptr);
    EXPECT_FALSE(fs::exists(store->path()));
    EXPECT_FALSE(window.user_settings().online_map);

    // OK: on, remembered, a layer; without an installation the line says so.
    answers->ok_cancel.push_back(true);
    check->click();
    EXPECT_TRUE(check->isChecked());
    EXPECT_TRUE(host.online_map());
    // Consent alone creates the layer. With no installation chosen there is no terrain to place
    // tiles on, and the status text tells the user so instead of leaving the map silently
    // unchanged.
    ASSERT_NE(host.tile_layer(), nullptr);
    EXPECT_TRUE(window.user_settings().online_map);
    EXPECT_EQ(window.group_tab().ui().map_status_var->value(),
              QString::fromUtf8(gui::ONLINE_MAP_TEXT().at("no_install").data()));

    // Off from the settings menu: no question, the layer closed, the line cleared.
    host.ui().online_entry->trigger();
    // The menu entry and the check box show one state, so switching off in the menu has to clear
    // the box too.
    EXPECT_FALSE(check->isChecked());
    EXPECT_EQ(host.tile_layer(), nullptr);
    // Still the two questions from switching on, the cancelled and the accepted one. Switching off
    // never asks.
    EXPECT_EQ(answers->count("ok_cancel"), 2u);
    EXPECT_FALSE(window.user_settings().online_map);
    EXPECT_EQ(window.group_tab().ui().map_status_var->value(), QString());

    // A window without a settings folder keeps tiles in memory only.
    Quorvane bare;
    // The handler is called directly on a window that is not shown. With no answer scripted the
    // question counts as cancelled, so only its text matters and the map stays off.
    auto bare_answers = script_hooks(bare);
    bare.part<MapHost>()._online_map_toggled(true);
    ASSERT_EQ(bare_answers->count("ok_cancel"), 1u);
    EXPECT_TRUE(bare_answers->last("ok_cancel")->text.contains(
        QString::fromUtf8(gui::ONLINE_MAP_TEXT().at("memory_only").data())));
    EXPECT_FALSE(bare.part<MapHost>().online_map());
}

TEST(MapHost, TheMapMenuOfAPointAndOfTheSelection) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    std::vector<gui::MapPoint> points;
    // Registers a further entry of the kind other parts of the window add. It records the point it
    // is given, so the test can check that it gets the same whole metres as the label.
    window.group_tab().add_map_menu_entries([&points](QMenu& menu, const gui::MapPoint& point) {
        points.push_back(point);
        menu.addAction(QStringLiteral("ここに試し"));
    });
    // No item under the pointer means the menu of a bare point on the map.
    host.map_context(nullptr, QPoint(10, 10), {2.5, -3.5});
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    QStringList texts;
    // Separators become "-", so a single comparison covers the entries, their order and the
    // grouping. The added entry has its place between the placement entry and the paste.
    for (QAction* action : window.group_tab().context_menu()->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("ここにグループを追加…（X 2 / Y -4 m）"), QStringLiteral("ここに試し"),
                                  QStringLiteral("貼り付け\tCtrl+V"), QStringLiteral("-"), QStringLiteral("全体表示\t0")}));
    ASSERT_EQ(points.size(), 1u);
    // The entry receives the rounded point and not the raw 2.5 / -3.5, so what it does agrees with
    // the coordinates the user read in the menu.
    EXPECT_EQ(points[0], (gui::MapPoint{2, -4}));
    // Closed before the next one opens, so that the menu examined below is the group's and not
    // this one.
    window.group_tab().context_menu()->close();

    // On a selected group: the group menu, headed by the selection.
    const map_view::MapItem* group = nullptr;
    for (const map_view::MapItem& item : host.ui().map_view->scene().items)
        if (item.kind == map_view::ItemKind::group && group == nullptr) group = &item;
    ASSERT_NE(group, nullptr);
    select_keys(window, {group->key});
    host.map_context(group, QPoint(10, 10), {group->x, group->y});
    ASSERT_FALSE(window.group_tab().context_menu().isNull());
    QStringList entries;
    for (QAction* action : window.group_tab().context_menu()->actions()) entries << action->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("地図で表示")));
    EXPECT_TRUE(entries.contains(QStringLiteral("数値で移動・回転…")));
    window.group_tab().context_menu()->close();
}

TEST(MapHostTexts, ThePlacementEntryNamesThePointInWholeMetres) {
    struct Case {
        double x;
        double y;
        const char* text;
    };
    // The largest double is far beyond any integer type, and converting such a value is undefined
    // in C++. The rounding has to clamp first.
    const double huge = std::numeric_limits<double>::max();
    // Each case is a point and the coordinates its label shows. The 9.2 · 10^18 of the last cases
    // lies just below the largest signed 64-bit value, about 9.223 · 10^18. NaN has no side to be
    // clamped to and becomes 0, and -0.5 shows as 0 without a minus sign. 999.5 and 1000.5 both
    // give 1,000, as that is the even neighbour of each.
    const Case cases[] = {
        // Halves go to the even neighbour, on both sides of zero.
        {2.5, -3.5, "X 2 / Y -4"},
        {3.5, -2.5, "X 4 / Y -2"},
        {0.5, -0.5, "X 0 / Y 0"},
        {-1.5, 1.5, "X -2 / Y 2"},
        {0.49, -0.51, "X 0 / Y -1"},
        // A comma between thousands.
        {999.5, 1000.5, "X 1,000 / Y 1,000"},
        {-1234567.6, 98765.4, "X -1,234,568 / Y 98,765"},
        // Values no integer holds are clamped, not converted out of range.
        {huge, -huge, "X 9,200,000,000,000,000,000 / Y -9,200,000,000,000,000,000"},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
         "X 9,200,000,000,000,000,000 / Y 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gui::map_placement_text(gui::map_point(c.x, c.y)),
                  QStringLiteral("ここにグループを追加…（%1 m）").arg(QString::fromUtf8(c.text)));
    }
}

// The map menu's placement entry at a point, as the map's host fills it.
QAction* placement_entry(Quorvane& window, QMenu& menu, const gui::MapPoint& point) {
    // Adds to the menu it is given and looks for the entry by the start of its text, since the
    // rest holds the coordinates. The first match wins, so the caller has to clear the menu
    // between two calls or it gets the older entry back.
    window.group_tab().fill_map_menu(menu, point);
    for (QAction* action : menu.actions())
        if (action->text().startsWith(QStringLiteral("ここにグループを追加…"))) return action;
    return nullptr;
}

TEST(MapHost, ThePlacementEntryIsOnExactlyWhenTheGroupAddButtonIs) {
    Quorvane window;
    auto answers = script_hooks(window);
    // The button is the measure: the entry is compared with it in each state of the window, so
    // that the two ways of adding a group can't drift apart.
    QPushButton* button = window.group_tab().ui().group_add_button;
    QMenu menu;
    // No mission.
    QAction* entry = placement_entry(window, menu, {10, 20});
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(window.extension_controls().available());
    // Also deletes the entries the menu owns, so `entry` is invalid from here until it is fetched
    // again.
    menu.clear();

    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    // The state is fixed when the menu is filled, so a fresh entry is needed after each change of
    // the window.
    entry = placement_entry(window, menu, {10, 20});
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_TRUE(button->isEnabled());
    menu.clear();

    // A job runs.
    auto gate = std::make_shared<Gate>();
    hold_busy(window, gate);
    // Makes sure the job is really running; otherwise the two checks that follow would test an
    // idle window.
    ASSERT_FALSE(window.extension_controls().available());
    entry = placement_entry(window, menu, {10, 20});
    EXPECT_FALSE(entry->isEnabled());
    EXPECT_FALSE(button->isEnabled());
    // The map offers no menu of a point at all meanwhile.
    window.part<MapHost>().map_context(nullptr, QPoint(10, 10), {10, 20});
    EXPECT_TRUE(window.group_tab().context_menu().isNull());
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    menu.clear();
    entry = placement_entry(window, menu, {10, 20});
    EXPECT_TRUE(entry->isEnabled());
}

TEST(MapHost, AZoneOfTheMapOpensInTheZoneTab) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    // The zones as the form lists them and the items the map draws are joined by their selectors,
    // which is how the test finds the item for a listed zone.
    gui::ZoneChooser* form = window.zone_chooser();
    ASSERT_NE(form, nullptr);
    ASSERT_GE(form->chooser_zones().size(), 2u);
    // The last zone the form lists, so that choosing it changes the chooser.
    const std::size_t index = form->chooser_zones().size() - 1;
    const map_view::MapItem* zone = item_of(host, form->chooser_zones()[index].selector);
    ASSERT_NE(zone, nullptr);
    // The chooser must not stand on this zone already, and the form must not be on the page in
    // front. Otherwise the checks after the click would hold without anything having happened.
    ASSERT_NE(form->chooser()->currentIndex(), static_cast<int>(index));
    QTabWidget* notebook = window.ui().notebook;
    QWidget* group_page = notebook->currentWidget();
    ASSERT_FALSE(group_page->isAncestorOf(form->chooser()));

    host.map_context(zone, QPoint(10, 10), {zone->x, zone->y});
    // A `QPointer` turns null if the menu is deleted, where a plain pointer would dangle.
    QPointer<QMenu> menu = window.group_tab().context_menu();
    ASSERT_FALSE(menu.isNull());
    const QList<QAction*> actions = menu->actions();
    ASSERT_GE(actions.size(), 3);
    // The zone's own entry comes first and is set apart by a separator; the usual menu of a point
    // follows it.
    EXPECT_EQ(actions[0]->text(),
              QString::fromStdString(map_view::zone_label(*zone)) + QStringLiteral("をゾーン タブで開く"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[2]->text().startsWith(QStringLiteral("ここにグループを追加…")));
    actions[0]->trigger();
    menu->close();
    settle();
    EXPECT_EQ(form->chooser()->currentIndex(), static_cast<int>(index));
    EXPECT_TRUE(notebook->currentWidget()->isAncestorOf(form->chooser()));
    // The tab's own idea of the chosen zone has to follow the chooser, as that is the zone its
    // edits would apply to. The selection of groups is left alone.
    EXPECT_EQ(window.part<gui::ZoneTab>()._selected_zone()->selector, zone->key);
    EXPECT_TRUE(window.selected().empty());

    // A zone the form does not list: the tab comes forward, the choice stays.
    notebook->setCurrentWidget(group_page);
    // A copy of a real zone with only the last part of its selector changed, so it looks like any
    // other zone of the mission but matches none in the form.
    map_view::MapItem unknown = *zone;
    unknown.key.back() = lua::LuaKey(std::int64_t{9999});
    host._open_zone_from_map(unknown);
    EXPECT_EQ(form->chooser()->currentIndex(), static_cast<int>(index));
    EXPECT_TRUE(notebook->currentWidget()->isAncestorOf(form->chooser()));
}

TEST(MapHost, TheNewMissionDialogUsesTheMapsCachedTerrainReads) {
    namespace fs = std::filesystem;
    quorvane_test::TempDir home;
    const fs::path install = home.path() / "DCS";
    const fs::path terrains = install / "Mods" / "terrains";
    // A small written terrain is enough: the test counts reads and compares pointers, and needs no
    // real installation.
    quorvane_test::terrain::write_terrain_in(terrains, "Caucasus", "Caucasus");
    Quorvane window;
    auto answers = script_hooks(window);
    answers->folders.push_back(install);
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(window.install_path(), install);
    MapHost& host = window.part<MapHost>();

    // The window's source is the map's: one read per theatre, shared.
    const gui::TerrainSource source = window.terrain_source();
    EXPECT_EQ(source.theatres(), std::vector<quorvane::Text>{U"Caucasus"});
    // Counted after the list of theatres was asked for and with no mission open. The first request
    // for the layer then has to add exactly one read.
    const int reads = host.terrain_reads();
    const gui::TerrainLayer first = source.layer(U"Caucasus");
    EXPECT_EQ(host.terrain_reads(), reads + 1);
    ASSERT_NE(first.geo, nullptr);
    EXPECT_TRUE(first.geo->available());
    // Asks for the source anew on purpose. The cache belongs to the map and not to one source
    // object, so the second source must give the same layer without a read.
    const gui::TerrainLayer again = window.terrain_source().layer(U"Caucasus");
    EXPECT_EQ(host.terrain_reads(), reads + 1);
    EXPECT_EQ(again.geo, first.geo);
    EXPECT_EQ(host._theatre_layer(U"Caucasus").geo, first.geo);

    // File > 新規: the dialog draws the theatre from the cache.
    int lookups = 0;
    std::optional<quorvane::Text> drawn;
    // `new_mission` does not return while its dialog is open, so the steps that work the dialog
    // are queued beforehand and run inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<quorvane::new_mission_dialog::NewMissionDialog*>(top);
            // Passes over other windows and over a dialog that is already closed but not yet
            // deleted.
            if (dialog == nullptr || dialog->closed()) continue;
            // Choosing the theatre and bringing the page of positions forward makes the dialog
            // look up and draw the terrain.
            dialog->set_value("theatre_id", QStringLiteral("Caucasus"));
            dialog->ui().notebook->setCurrentWidget(
                dialog->ui().tab_frames.at(quorvane::new_mission_dialog::Tab::positions));
            settle();
            // Read before the dialog is cancelled, as it can't be relied on after that. Cancelling
            // is what lets `new_mission` return; without it the test would hang.
            lookups = dialog->lookups();
            drawn = dialog->drawn_theatre();
            dialog->cancel();
            return;
        }
    });
    window.flows().new_mission();
    // Both halves are needed: the dialog did ask for a layer, and the count of reads shows that it
    // was served from the cache.
    EXPECT_GE(lookups, 1);
    EXPECT_EQ(drawn, std::optional<quorvane::Text>(U"Caucasus"));
    EXPECT_EQ(host.terrain_reads(), reads + 1);
}

TEST(MapHost, CentringOnTheSelectionAndTheExportsRefusals) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    // No selection drawn: says so.
    host.show_selection_on_map();
    EXPECT_EQ(window.status_line().value(), QStringLiteral("選択中のグループは地図に描ける座標がありません。"));
    const std::optional<editor::Selector> second = group_with_id(window, 2);
    ASSERT_TRUE(second);
    select_keys(window, {*second});
    // Centring may move the view but must leave the user's zoom alone. The scale is not
    // recalculated, so an exact comparison of doubles is right here.
    const double scale = host.ui().map_view->view().scale;
    host.show_selection_on_map();
    const map_view::View view = host.ui().map_view->view();
    EXPECT_EQ(view.scale, scale);
    EXPECT_EQ(view.centre_x, 3000.0);
    EXPECT_EQ(view.centre_y, 3000.0);

    // The export without an installation: the box, no save dialog.
    host.export_map();
    // The installation is checked before a file name is asked for, so nobody picks a name only to
    // be refused afterwards.
    ASSERT_EQ(w.answers->count("information"), 1u);
    EXPECT_EQ(w.answers->last("information")->title, QStringLiteral("地図データの書き出し"));
    EXPECT_EQ(w.answers->last("information")->text, QString::fromUtf8(gui::EXPORT_TEXT().at("no_install").data()));
    EXPECT_EQ(w.answers->count("save"), 0u);
}

TEST(MapHost, ADoubleClickOnAListRowCentresTheMapOnIt) {
    DemoWindow w;
    Quorvane& window = w.window;
    MapHost& host = w.host();
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    const std::optional<editor::Selector> second = group_with_id(window, 2);
    ASSERT_TRUE(second);
    QTreeWidgetItem* row = nullptr;
    for (int at = 0; at < tree->topLevelItemCount(); ++at) {
        QTreeWidgetItem* item = tree->topLevelItem(at);
        // The list's items hold the index of their group as user data; the position in the tree is
        // not the key into `rows()`.
        if (window.group_tab().rows().at(item->data(0, Qt::UserRole).toInt()).selector == *second) row = item;
    }
    ASSERT_NE(row, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    // Tells whether the tree's own handling of a double click ran, which the last check of the
    // test expects not to happen.
    QSignalSpy passed_on(tree, &QTreeWidget::itemDoubleClicked);
    const map_view::View start = host.ui().map_view->view();
    // If the map already stood at the group's position, centring it would prove nothing.
    ASSERT_FALSE(start.centre_x == 3000.0 && start.centre_y == 3000.0);

    // Below the last row: nothing is selected and the map stays.
    const QRect last = tree->visualItemRect(tree->topLevelItem(tree->topLevelItemCount() - 1));
    // A point 20 pixels below the last row. The next two checks make sure that it is still inside
    // the visible list and that no row lies under it, since the test depends on the window being
    // tall enough.
    const QPoint empty(last.center().x(), last.bottom() + 20);
    ASSERT_TRUE(tree->viewport()->rect().contains(empty));
    ASSERT_EQ(tree->itemAt(empty), nullptr);
    // The events go to the viewport, because that is the widget which receives the mouse in a
    // scrolling view; the tree itself would not treat them as clicks on rows.
    const auto double_click = [tree](QPoint at) {
        // As the platform sends it: a click, then the double click in place
        // of the second press, then its release.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
        settle();
    };
    double_click(empty);
    EXPECT_TRUE(window.selected().empty());
    EXPECT_EQ(host.ui().map_view->view(), start);

    // On a row: the first click selects it, the double click centres the
    // map on it at the same scale, and the list does nothing more with it.
    double_click(tree->visualItemRect(row).center());
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{*second});
    const map_view::View view = host.ui().map_view->view();
    EXPECT_EQ(view.scale, start.scale);
    EXPECT_EQ(view.centre_x, 3000.0);
    EXPECT_EQ(view.centre_y, 3000.0);
    // The double click is used up before the tree's own handling, which would otherwise announce
    // it here as well.
    EXPECT_EQ(passed_on.count(), 0);
}

TEST(MapHost, TheMapPaneKeepsItsWidth) {
    DemoWindow w;
    QSplitter* panes = w.window.group_tab().ui().group_panes;
    const QList<int> sizes = panes->sizes();
    ASSERT_EQ(sizes.size(), 3);
    // The list and the map share this width. The third pane keeps its size, so whatever the map
    // gains has to come from the list.
    const int total = sizes[0] + sizes[1];
    // Squeezes the map to 200, as a user dragging the sash would, and leaves it to the window to
    // push back.
    panes->setSizes({total - 200, 200, sizes[2]});
    settle();
    const QList<int> kept = panes->sizes();
    // The list's lower bound is the larger of the constant and the widget's own minimum, since the
    // splitter respects the latter too.
    const int list_min = std::max(gui::LIST_MIN_WIDTH, panes->widget(0)->minimumWidth());
    // When the shared width can't hold both minimums, the list's goes first and the map gets what
    // remains: with a total of 500 and 250 for the list, no more than 250 can be asked for. The 1
    // taken off allows for rounding by the splitter.
    EXPECT_GE(kept[1], std::min(gui::MAP_MIN_WIDTH, total - list_min) - 1);
    EXPECT_GE(kept[0], list_min);
    // Checked separately because the bound above could fall to 200 or less in a narrow window, and
    // then a map left as squeezed would pass.
    EXPECT_GT(kept[1], 200);
}

}  // namespace

}  // namespace gui_map_host_test
