// The window as a user walks through it, typing and clicking: a group named
// by a dictionary key has one name on the list, the map and the forms; a
// briefing field only shown is no draft; a weather apply that changes
// nothing says so; the menu entries that stay on during a job; the terrain
// read again when the installation is chosen again; where the recovery
// dialog and the error box open and how wide; the controls that stay under
// the pointer while the operations tab's notes, the add-zone dialog's
// refusal and the trigger tab's message panel change; and the smaller ones
// of the start-up, the new-mission failure, long zone names and the move
// page.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QCheckBox>
#include <QMessageBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QHelpEvent>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/mission/new_mission.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/dialogs/zone_dialogs.hpp"
#include "quorvane/gui/dialogs/weather_panel.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/gui/window/weather_host.hpp"
#include "quorvane/gui/window/zone_tab.hpp"
#include "support/fake_terrain.hpp"
#include "support/fixtures.hpp"
#include "support/map_scenes.hpp"
#include "support/temp_dir.hpp"
#include "support/trigger_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_user_walk_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace map_view = quorvane::map_view;
using gui::Quorvane;
using quorvane::detail_forms::FormMode;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

QString u8q(const char* text) { return QString::fromUtf8(text); }

// Shows the window at a usual size and gives it the keyboard.
void show_active(Quorvane& window) {
    window.root()->resize(1280, 820);
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    settle();
}

// Clicks the group list's row whose name column shows `name`, as a user
// does: the row is put in view, then clicked in its name cell (with Ctrl
// when `modifiers` say so).
void click_row(Quorvane& window, const QString& name, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    QTreeWidgetItem* row = nullptr;
    for (int at = 0; at < tree->topLevelItemCount() && row == nullptr; ++at)
        if (tree->topLevelItem(at)->text(3) == name) row = tree->topLevelItem(at);
    ASSERT_NE(row, nullptr) << name.toStdString();
    gui::GroupTab::reveal(tree);
    settle();
    tree->scrollToItem(row);
    const QRect cell = tree->visualItemRect(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers,
                      QPoint(tree->header()->sectionPosition(3) + 8, cell.center().y()));
    settle();
}


// Holds the window busy with a job until the gate opens; the gate opens at
// the latest when it goes (declared after the window, it goes first, so a
// failed assertion never leaves the window waiting for the job forever).
struct Gate {
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }
    void open() { *flag = true; }
};

void hold_busy(Quorvane& window, const Gate& gate) {
    gui::Job<int> job;
    job.kind = gui::JobKind::inspect;
    job.label = QStringLiteral("テスト中…");
    job.operation = [flag = gate.flag] {
        while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    EXPECT_TRUE(window.jobs().run_job(std::move(job)));
}

// The entry of `menu` whose text begins with `text`.
QAction* entry_of(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text().startsWith(text)) return action;
    ADD_FAILURE() << "no entry " << text.toStdString();
    return nullptr;
}

// Opens `menu` from the menu bar and clicks its `entry`, as a user does; a
// menu still open afterwards (the entry was off) is closed.
void click_menu_entry(Quorvane& window, QMenu* menu, QAction* entry) {
    QMenuBar* bar = window.root()->menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(wait_until([menu] { return menu->isVisible(); }, 3000));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(entry).center());
    settle();
    if (menu->isVisible()) menu->close();
    settle();
}

// ---------------------------------------------------------------------------
// One group, one name

// A plane group named by a dictionary key with its text in the DEFAULT
// dictionary, placed and with a route, and a plain-named vehicle group.
std::shared_ptr<editor::Editor> keyed_mission() {
    const std::string mission = R"~(mission = { ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
["plane"] = { ["group"] = {
  [1] = { ["groupId"] = 1, ["name"] = "DictKey_GroupName_7", ["x"] = 0, ["y"] = 0,
    ["units"] = {
      [1] = { ["unitId"] = 1, ["name"] = "P-1", ["type"] = "F-16C_50", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["heading"] = 0, ["psi"] = 0 } },
    ["route"] = { ["points"] = {
      [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 0, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO", ["ETA"] = 0 },
      [2] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["x"] = 20000, ["y"] = 0, ["alt"] = 1000,
              ["speed"] = 200, ["alt_type"] = "BARO" } } } } } },
["vehicle"] = { ["group"] = {
  [1] = { ["groupId"] = 2, ["name"] = "Armor", ["x"] = -20000, ["y"] = 20000,
    ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "A-1", ["type"] = "T-55", ["x"] = -20000, ["y"] = 20000 } },
    ["route"] = { ["points"] = { [1] = { ["x"] = -20000, ["y"] = 20000 } } } } } } } } } } }
)~";
    const std::string dictionary = "dictionary = {\n    [\"DictKey_GroupName_7\"] = \"FAC JACK\",\n}\n";
    return std::make_shared<editor::Editor>(
        quorvane_test::make_archive(mission, {{"l10n/DEFAULT/dictionary", dictionary}}));
}

// The list names the group by its dictionary text; so do the map's marker,
// the map's hover text (which also tells the key, as the list's hover does)
// and the headings of the route and property forms.
TEST(UserWalk, AGroupNamedByADictionaryKeyHasOneName) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    window.set_editor(keyed_mission());
    ASSERT_TRUE(wait_idle(window));
    settle();

    // Found by typing its shown name and clicked in the list.
    QLineEdit* search = window.group_tab().ui().search_entry;
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("fac"));
    settle();
    ASSERT_EQ(window.group_tab().ui().group_tree->topLevelItemCount(), 1);
    click_row(window, QStringLiteral("FAC JACK"));
    ASSERT_EQ(window.selected_groups().size(), 1U);
    ASSERT_EQ(window.selected_groups().front().name, U"DictKey_GroupName_7");

    // The route and property forms' headings.
    const auto& forms = window.part<gui::DetailForms>();
    EXPECT_TRUE(forms.form(FormMode::route).description->value().startsWith(QStringLiteral("FAC JACK — ")))
        << forms.form(FormMode::route).description->value().toStdString();
    EXPECT_TRUE(forms.form(FormMode::properties).description->value().startsWith(QStringLiteral("FAC JACK — ")))
        << forms.form(FormMode::properties).description->value().toStdString();

    // The map: the marker's name as drawn, and its hover text under the
    // pointer.
    map_view::MapView* map = window.part<gui::MapHost>().ui().map_view;
    ASSERT_NE(map, nullptr);
    settle();
    const map_view::MapItem* item = nullptr;
    for (const map_view::MapItem& shown : map->scene().items)
        if (shown.key == window.selected().front()) item = &shown;
    ASSERT_NE(item, nullptr);
    QStringList drawn;
    for (const map_view::Prim& prim : map->last_plan().prims)
        if (prim.op == map_view::PrimOp::text) drawn << QString::fromStdString(prim.text);
    EXPECT_TRUE(drawn.contains(QStringLiteral("FAC JACK"))) << drawn.join(QLatin1Char('|')).toStdString();
    for (const QString& text : drawn) EXPECT_FALSE(text.contains(QStringLiteral("DictKey"))) << text.toStdString();
    QWidget* canvas = map->canvas();
    const map_view::Point at = map_view::to_screen(map->view(), canvas->width(), canvas->height(), item->x, item->y);
    QTest::mouseMove(canvas, QPoint(static_cast<int>(at.first), static_cast<int>(at.second)));
    settle();
    ASSERT_TRUE(map->pointer_text());
    EXPECT_EQ(map->pointer_text()->text,
              u8q("グループ「FAC JACK」\n航空機 · 青 · ユニット数 1\n辞書キー: DictKey_GroupName_7"));
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_keyed_group_on_the_map"));

    // A plainly named group's hover text has no key line.
    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    settle();
    click_row(window, QStringLiteral("Armor"));
    const map_view::MapItem* armor = nullptr;
    for (const map_view::MapItem& shown : map->scene().items)
        if (shown.key == window.selected().front()) armor = &shown;
    ASSERT_NE(armor, nullptr);
    EXPECT_EQ(map_view::describe_item(*armor), "グループ「Armor」\n車両 · 青 · ユニット数 1");
    EXPECT_EQ(answers->count("error"), 0U);
}


// ---------------------------------------------------------------------------
// A briefing field only shown is no draft

// Clicks the briefing field list's row of the field `key`.
void click_field(gui::BriefingTab& tab, const QString& key) {
    QTreeWidget* list = tab.ui().field_list;
    for (int at = 0; at < list->topLevelItemCount(); ++at) {
        QTreeWidgetItem* row = list->topLevelItem(at);
        if (row->data(0, Qt::UserRole).toString() != key) continue;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(row).center());
        settle();
        return;
    }
    ADD_FAILURE() << "no field " << key.toStdString();
}

// The demo with a situation text holding a paragraph separator (U+2029) and
// a red task holding a noncharacter (U+FDD0), both stored as direct strings.
std::shared_ptr<editor::Editor> briefing_with_marks() {
    std::string text(quorvane::demo::DEMO_TEXT);
    const std::string old_text = "\"Synthetic Quorvane demo; validate in DCS before use.\"";
    const std::size_t at = text.find(old_text);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, old_text.size(), "\"a\xE2\x80\xA9" "b\",\n    descriptionRedTask = \"x\xEF\xB7\x90y\"");
    std::vector<std::pair<std::string, std::string>> members;
    for (const auto& member : quorvane::demo::DEMO_MEMBERS)
        if (member.name != "mission") members.emplace_back(std::string(member.name), std::string(member.data));
    return std::make_shared<editor::Editor>(quorvane_test::make_archive(text, members));
}

// Showing the two fields makes no draft; typing in the title makes one, and
// its apply writes the title alone, the two other texts byte for byte as
// they were; afterwards nothing is left to apply.
TEST(UserWalk, ABriefingFieldOnlyShownIsNoDraft) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    window.set_editor(briefing_with_marks());
    ASSERT_TRUE(wait_idle(window));
    gui::BriefingTab& tab = window.part<gui::BriefingTab>();
    gui::GroupTab::reveal(tab.ui().field_list);
    settle();
    const std::string before = quorvane::text::to_utf8(window.editor()->document()->text().to_text());
    ASSERT_NE(before.find("\"a\xE2\x80\xA9" "b\""), std::string::npos);

    for (const QString& field : {QStringLiteral("descriptionText"), QStringLiteral("descriptionRedTask")}) {
        click_field(tab, field);
        ASSERT_EQ(tab.field(), field.toStdString());
        ASSERT_TRUE(tab.ui().text->isEnabled());
    }
    click_field(tab, QStringLiteral("sortie"));
    EXPECT_TRUE(tab.drafts().empty());
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    EXPECT_EQ(tab.ui().drafts_var->value(), QStringLiteral("未適用の下書き: なし"));

    QTest::mouseClick(tab.ui().text->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 12));
    QTest::keyClick(tab.ui().text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(tab.ui().text, QStringLiteral("!"));
    // Looking at another field again leaves only the typed one.
    click_field(tab, QStringLiteral("descriptionText"));
    EXPECT_EQ(tab.drafts().size(), 1U);
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 1U);

    QTest::mouseClick(tab.ui().apply, Qt::LeftButton);
    ASSERT_TRUE(wait_idle(window));
    settle();
    const std::string after = quorvane::text::to_utf8(window.editor()->document()->text().to_text());
    EXPECT_NE(after.find("\"a\xE2\x80\xA9" "b\""), std::string::npos);
    EXPECT_NE(after.find("descriptionRedTask = \"x\xEF\xB7\x90y\""), std::string::npos);
    // The title is a dictionary text: the mission text is as it was.
    EXPECT_TRUE(after == before);
    EXPECT_TRUE(window.editor()->can_undo());
    EXPECT_TRUE(tab.drafts().empty());
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("ブリーフィング（DEFAULT）の 1 項目を 1 回の履歴として適用しました。"));
}


// ---------------------------------------------------------------------------
// A weather apply that changes nothing

// The cloud base typed as the value it already has, in another spelling, and
// applied with the button: no step, and the panel and the status line say
// the same true thing.
TEST(UserWalk, AWeatherApplyThatChangesNothingSaysSoOnce) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    quorvane_test::open_demo(window);
    quorvane::weather_panel::WeatherPanel* panel = window.part<gui::WeatherHost>().weather_panel();
    ASSERT_NE(panel, nullptr);
    QLineEdit* base = panel->entry(quorvane::weather::P_CLOUD_BASE);
    ASSERT_NE(base, nullptr);
    gui::GroupTab::reveal(base);
    settle();
    ASSERT_EQ(base->text(), QStringLiteral("2000"));
    QTest::mouseClick(base, Qt::LeftButton);
    QTest::keyClick(base, Qt::Key_End);
    QTest::keyClicks(base, QStringLiteral(".0"));
    ASSERT_EQ(panel->model().pending_count(), 1U);
    QTest::mouseClick(panel->ui().apply_button, Qt::LeftButton);
    ASSERT_TRUE(wait_idle(window));
    settle();
    const QString none = QStringLiteral("変更した項目はありません。");
    EXPECT_EQ(window.ui().status_var->value(), none);
    EXPECT_EQ(panel->message(), none);
    EXPECT_FALSE(window.editor()->can_undo());
    EXPECT_EQ(panel->model().pending_count(), 0U);

    // A real change still counts what was applied.
    base = panel->entry(quorvane::weather::P_CLOUD_BASE);
    QTest::mouseClick(base, Qt::LeftButton);
    base->selectAll();
    QTest::keyClicks(base, QStringLiteral("2500"));
    QTest::mouseClick(panel->ui().apply_button, Qt::LeftButton);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("気象を適用しました（1 項目、1 回の履歴）。"));
    EXPECT_EQ(panel->message(), QStringLiteral("適用しました（1 件）。表示は再読込で更新されます。"));
    EXPECT_TRUE(window.editor()->can_undo());
}


// ---------------------------------------------------------------------------
// Entries that stay on during a job

// While a job runs, the online map, the start-up check and the check for
// updates are on and do what they do: the online map asks its question (and
// Cancel leaves it off), the start-up check is remembered, the check runs.
TEST(UserWalk, SettingsAndHelpEntriesStayOnDuringAJob) {
    quorvane_test::TempDir dir{"quorvane-walk-menus-"};
    Quorvane window{std::make_shared<quorvane::settings::SettingsStore>(dir.path() / "settings")};
    auto answers = script_hooks(window);
    int checks = 0;
    window.part<gui::UpdateController>().operations().resolve_source = [&checks]() -> quorvane::updater::UpdateSource {
        ++checks;
        throw std::runtime_error("no network in the test");
    };
    show_active(window);
    quorvane_test::open_demo(window);
    Gate gate;
    hold_busy(window, gate);
    ASSERT_TRUE(window.busy());

    QMenu* settings = window.ui().settings_menu;
    QAction* online = entry_of(settings, QStringLiteral("オンライン地図（OpenStreetMap）を表示"));
    QAction* at_start = entry_of(settings, QStringLiteral("起動時に更新を確認する"));
    QAction* check = entry_of(window.ui().help_menu, QStringLiteral("更新を確認..."));
    ASSERT_TRUE(online != nullptr && at_start != nullptr && check != nullptr);
    EXPECT_TRUE(online->isEnabled());
    EXPECT_TRUE(at_start->isEnabled());
    EXPECT_TRUE(check->isEnabled());
    // The entries that change the document or start a job stay off.
    EXPECT_FALSE(entry_of(settings, QStringLiteral("DCSのインストール先を指定"))->isEnabled());
    EXPECT_FALSE(entry_of(window.ui().file_menu, QStringLiteral("復旧ファイル"))->isEnabled());

    click_menu_entry(window, settings, online);
    ASSERT_EQ(answers->count("ok_cancel"), 1U);
    EXPECT_FALSE(online->isChecked());
    EXPECT_FALSE(window.group_tab().ui().online_check->isChecked());
    EXPECT_FALSE(window.user_settings().online_map);

    ASSERT_FALSE(window.user_settings().update_check_on_startup);
    click_menu_entry(window, settings, at_start);
    EXPECT_TRUE(window.user_settings().update_check_on_startup);
    EXPECT_TRUE(at_start->isChecked());

    click_menu_entry(window, window.ui().help_menu, check);
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(window.busy());

    gate.open();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(online->isEnabled());
    EXPECT_TRUE(check->isEnabled());
}


// ---------------------------------------------------------------------------
// The same installation chosen again

bool has_place(const map_view::Scene& scene, const quorvane::Text& name) {
    for (const quorvane::geo::Place& place : scene.places)
        if (place.name == name) return true;
    return false;
}

// A town added to the terrain on disk (the terrains folder itself keeps its
// time) shows once the user chooses the same installation again.
TEST(UserWalk, ChoosingTheSameInstallationAgainReadsTheTerrainAgain) {
    quorvane_test::TempDir install{"quorvane-walk-install-"};
    quorvane_test::terrain::write_terrain(install.path(), "Caucasus", "Caucasus");
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    QMenu* settings = window.ui().settings_menu;
    QAction* choose = entry_of(settings, QStringLiteral("DCSのインストール先を指定"));
    answers->folders.push_back(install.path());
    click_menu_entry(window, settings, choose);
    ASSERT_TRUE(wait_idle(window));
    quorvane_test::open_demo(window);
    settle();
    gui::MapHost& host = window.part<gui::MapHost>();
    const map_view::MapView* map = host.ui().map_view;
    ASSERT_TRUE(map->scene().projection);
    ASSERT_TRUE(has_place(map->scene(), U"Kutaisi"));
    EXPECT_FALSE(has_place(map->scene(), U"Poti"));
    const int reads = host.terrain_reads();

    const std::filesystem::path terrains = install.path() / "Mods" / "terrains";
    const auto time = std::filesystem::last_write_time(terrains);
    quorvane_test::write_file(install.path() / "Mods" / "terrains" / "Caucasus" / "Map" / "towns.lua",
                              "local gettext = require(\"i_18n\")\nlocal _ = gettext.translate\n\ntowns = {\n"
                              "[\"KUTAISI\"] = { latitude = 42.267086, longitude = 42.696849, display_name = _(\"Kutaisi\")},\n"
                              "[\"POTI\"] = { latitude = 42.15, longitude = 41.67, display_name = _(\"Poti\")},\n}\n");
    std::filesystem::last_write_time(terrains, time);

    answers->folders.push_back(install.path());
    click_menu_entry(window, settings, choose);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.install_path(), install.path());
    EXPECT_GT(host.terrain_reads(), reads);
    EXPECT_TRUE(has_place(map->scene(), U"Poti"));
    EXPECT_TRUE(has_place(map->scene(), U"Kutaisi"));
}


// ---------------------------------------------------------------------------
// Where the recovery dialog opens; the error box's width

// A picture of the screen's available area with the given windows where
// they stand on it (each as it paints itself), and what lies outside it.
void save_on_screen(const QScreen* screen, const std::vector<QWidget*>& windows, const QString& name) {
    const QRect area = screen->availableGeometry();
    QRect all = area;
    for (const QWidget* shown : windows) all = all.united(shown->frameGeometry());
    QPixmap picture(all.size());
    picture.fill(QColor(QStringLiteral("#707070")));
    {
        QPainter painter(&picture);
        painter.fillRect(area.translated(-all.topLeft()), QColor(QStringLiteral("#c8d4de")));
        for (QWidget* shown : windows) {
            const QRect at = shown->frameGeometry().translated(-all.topLeft());
            painter.drawPixmap(at.topLeft(), shown->grab());
            painter.setPen(QPen(QColor(QStringLiteral("#c00000")), 2));
            painter.drawRect(at.adjusted(0, 0, -1, -1));
        }
        painter.setPen(QPen(QColor(QStringLiteral("#0000c0")), 3, Qt::DashLine));
        painter.drawRect(area.translated(-all.topLeft()).adjusted(1, 1, -2, -2));
    }
    QLabel label;
    label.setPixmap(picture);
    label.resize(picture.size());
    quorvane_test::save_screenshot(&label, name);
}

// The recovery dialog opened from the File menu stands centred on the main
// window as far as the screen lets it, wholly on the screen.
TEST(UserWalk, TheRecoveryDialogOpensCentredOnTheWindowAndOnTheScreen) {
    quorvane_test::TempDir dir{"quorvane-walk-recovery-"};
    const std::filesystem::path folder = dir.path() / "recovery";
    quorvane_test::write_file(folder / "broken.qvnrecovery", "not a copy");
    Quorvane window(nullptr, Quorvane::standard_parts(), std::make_shared<const quorvane::recovery::RecoveryStore>(folder));
    auto answers = script_hooks(window);
    window.root()->resize(1040, 700);
    window.root()->move(0, 0);
    window.root()->show();
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    settle();
    click_menu_entry(window, window.ui().file_menu, entry_of(window.ui().file_menu, QStringLiteral("復旧ファイル")));
    ASSERT_TRUE(wait_idle(window));
    settle();
    QWidget* dialog = window.part<gui::RecoveryHost>().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    const QScreen* screen = window.root()->screen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    const QRect box = dialog->frameGeometry();
    const QPoint centre = window.root()->frameGeometry().center();
    save_on_screen(screen, {window.root(), dialog}, QStringLiteral("walk_recovery_dialog_on_screen"));
    EXPECT_TRUE(area.contains(box)) << "dialog " << box.x() << "," << box.y() << " " << box.width() << "x"
                                    << box.height() << " on " << area.width() << "x" << area.height();
    const int x = std::clamp(centre.x() - box.width() / 2, area.left(), area.right() + 1 - box.width());
    const int y = std::clamp(centre.y() - box.height() / 2, area.top(), area.bottom() + 1 - box.height());
    EXPECT_NEAR(box.x(), x, 2);
    EXPECT_NEAR(box.y(), y, 2);
}

// A load that fails takes the general failure path: the real error box is at
// least as wide as its title needs in a title bar (bold, larger, with the
// icon and three buttons), and Enter closes it.
TEST(UserWalk, TheErrorBoxIsWideEnoughForItsTitle) {
    quorvane_test::TempDir dir{"quorvane-walk-error-"};
    const std::filesystem::path file = dir.path() / "bad.miz";
    quorvane_test::write_file(file, "no archive");
    Quorvane window;
    auto answers = script_hooks(window);
    window.hooks().error = gui::default_hooks(window.root()).error;
    show_active(window);
    answers->files.push_back(file);
    QString title;
    int width = 0;
    int needed = 0;
    bool focus_in_box = false;
    int waited = 0;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        // The box takes the keyboard once it is shown and active.
        QWidget* focused = QApplication::focusWidget();
        focus_in_box = focused != nullptr && (focused == box || box->isAncestorOf(focused));
        if (!focus_in_box && ++waited < 100) return;
        watch.stop();
        title = box->windowTitle();
        width = box->frameGeometry().width();
        QFont font = box->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.2);
        needed = QFontMetrics(font).horizontalAdvance(title) + 160;
        // The title bar as a window manager would draw it over the box.
        QPixmap picture(box->width(), box->height() + 30);
        picture.fill(QColor(QStringLiteral("#3b4a5a")));
        {
            QPainter painter(&picture);
            painter.setPen(Qt::white);
            painter.setFont(font);
            painter.drawText(QRect(32, 0, box->width() - 32 - 96, 30), Qt::AlignVCenter | Qt::AlignLeft,
                             QFontMetrics(font).elidedText(title, Qt::ElideMiddle, box->width() - 32 - 96));
            painter.drawPixmap(0, 30, box->grab());
        }
        QLabel label;
        label.setPixmap(picture);
        label.resize(picture.size());
        quorvane_test::save_screenshot(&label, QStringLiteral("walk_error_box"));
        // Enter goes to the widget with the keyboard, which is in the box.
        QTest::keyClick(focus_in_box ? focused : box, Qt::Key_Return);
        if (box->isVisible()) box->done(QMessageBox::Ok);
    });
    watch.start();
    QTest::keyClick(window.root(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(wait_until([&] { return !title.isEmpty() && !window.busy(); }, 20000));
    settle();
    EXPECT_EQ(title, QStringLiteral("処理できませんでした"));
    EXPECT_GE(width, needed);
    EXPECT_TRUE(focus_in_box);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(window.editor(), nullptr);
}


// ---------------------------------------------------------------------------
// The start-up, the new-mission failure, the move page

// While the start-up's first job is held (a slow recovery listing), a saved
// online map is already back, and the update controller's start-up step
// comes 1.5 s after the start, not 1.5 s after that job.
TEST(UserWalk, TheStartUpBringsTheOnlineMapAndTheUpdateStepOnTime) {
    quorvane_test::TempDir dir{"quorvane-walk-startup-"};
    auto store = std::make_shared<quorvane::settings::SettingsStore>(dir.path() / "settings");
    quorvane::settings::UserSettings saved;
    saved.online_map = true;
    store->save(saved);
    Quorvane window(store, Quorvane::standard_parts(),
                    std::make_shared<const quorvane::recovery::RecoveryStore>(dir.path() / "recovery"));
    auto answers = script_hooks(window);
    gui::MapHost& host = window.part<gui::MapHost>();
    host.set_tile_fetch([](const std::string&, const quorvane::map_tiles::Headers&, const std::atomic<bool>&) {
        quorvane::map_tiles::HttpReply reply;
        reply.status = 404;
        return reply;
    });
    std::optional<std::chrono::steady_clock::time_point> update_step;
    window.part<gui::UpdateController>().operations().install_folder = [&update_step] {
        update_step = std::chrono::steady_clock::now();
        return std::optional<std::filesystem::path>();
    };
    window.root()->show();
    settle();
    Gate gate;
    hold_busy(window, gate);
    const auto start = std::chrono::steady_clock::now();
    window.startup_checks();
    EXPECT_TRUE(host.online_map());
    EXPECT_TRUE(window.group_tab().ui().online_check->isChecked());
    EXPECT_EQ(answers->count("ok_cancel"), 0U);
    ASSERT_TRUE(wait_until([&] { return update_step.has_value(); }, 2500));
    EXPECT_GE(*update_step - start, std::chrono::milliseconds(gui::STARTUP_DELAY_MS));
    EXPECT_TRUE(window.busy());
    gate.open();
    ASSERT_TRUE(wait_idle(window));
}

// A new mission whose candidate cannot be opened: the box shows the error's
// text as it is, without the name of its C++ type.
TEST(UserWalk, ANewMissionThatCannotOpenShowsTheErrorAsItIs) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    window.flows().open_candidate = [](const quorvane::new_mission::NewMissionCandidate&) -> std::shared_ptr<editor::Editor> {
        throw std::runtime_error("候補を開けません（テスト）");
    };
    bool typed = false;
    QTimer::singleShot(0, [&typed] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<quorvane::new_mission_dialog::NewMissionDialog*>(top);
            if (dialog == nullptr || dialog->closed()) continue;
            for (const auto& [key, text] : std::vector<std::pair<std::string, QString>>{
                     {"theatre_id", QStringLiteral("Caucasus")}, {"year", QStringLiteral("2024")},
                     {"month", QStringLiteral("6")}, {"day", QStringLiteral("1")}}) {
                QLineEdit* line = dialog->ui().vars.at(key);
                line->setFocus();
                line->selectAll();
                QTest::keyClicks(line, text);
            }
            typed = true;
            QTest::mouseClick(dialog->ui().create_button, Qt::LeftButton);
            return;
        }
        ADD_FAILURE() << "no new-mission dialog open";
    });
    window.group_tab().ui().group_tree->setFocus();
    QTest::keyClick(window.group_tab().ui().group_tree, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(typed);
    ASSERT_EQ(answers->count("error"), 1U);
    EXPECT_EQ(answers->last("error")->text,
              u8q("候補を編集用に開けませんでした。開いているミッションは変更されていません。\n候補を開けません（テスト）"));
    EXPECT_EQ(window.editor(), nullptr);
}

// The move page's narrow columns cut a long reason; each cell's hover text
// holds the whole of it.
TEST(UserWalk, TheMovePageShowsAWholeReasonOnHover) {
    const std::string mission = quorvane_test::map::mission_with(quorvane_test::map::vehicle(1, "\"north\"", "5"));
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_editor(mission)));
    ASSERT_TRUE(wait_idle(window));
    click_row(window, QStringLiteral("G1"));
    gui::MapHost& host = window.part<gui::MapHost>();
    QTabWidget* inspector = window.group_tab().ui().inspector;
    const int page = inspector->indexOf(host.ui().spatial_tab);
    ASSERT_GE(page, 0);
    QTest::mouseClick(inspector->tabBar(), Qt::LeftButton, Qt::NoModifier, inspector->tabBar()->tabRect(page).center());
    settle();
    ASSERT_EQ(inspector->currentIndex(), page);
    QTreeWidget* tree = host.ui().tree;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* row = tree->topLevelItem(0);
    const QString reason = row->text(1);
    ASSERT_TRUE(reason.startsWith(u8q("対象外: "))) << reason.toStdString();
    // The cell is narrower than its text.
    ASSERT_LT(tree->columnWidth(1), tree->fontMetrics().horizontalAdvance(reason));
    const QRect cell = tree->visualItemRect(row);
    const QPoint at(tree->header()->sectionPosition(1) + tree->columnWidth(1) / 2, cell.center().y());
    QTest::mouseMove(tree->viewport(), at);
    QHelpEvent hover(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(tree->viewport(), &hover);
    settle();
    ASSERT_TRUE(QToolTip::isVisible());
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    EXPECT_EQ(shown.toPlainText(), reason);
    QToolTip::hideText();
}

// Shows the window active with the mission of that text open in it.
void open_text(Quorvane& window, const std::string& mission) {
    show_active(window);
    window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_archive(mission)));
    ASSERT_TRUE(wait_idle(window));
}

// A zone name of 190 characters without a space: the zone tab's chooser and
// the line under it show it cut with "…" and inside the tab, the chooser's
// hover text holds the whole name.
TEST(UserWalk, ALongZoneNameIsCutWithAnEllipsis) {
    QString name;
    for (int at = 0; at < 12; ++at) name += QStringLiteral("LongZoneName%1_").arg(at);
    const std::string mission = "mission = {\n    triggers = {\n    zones = {\n        [1] = { zoneId = 1, name = \"" +
                                name.toStdString() +
                                "\", x = 1000, y = 0, radius = 100 },\n        [2] = { zoneId = 2, name = \"Short\", "
                                "x = 0, y = 0, radius = 100 },\n    },\n    },\n}\n";
    Quorvane window;
    auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_text(window, mission));
    QTabWidget* notebook = window.ui().notebook;
    int tab = -1;
    for (int at = 0; at < notebook->count(); ++at)
        if (notebook->tabText(at) == QStringLiteral("ゾーン")) tab = at;
    ASSERT_GE(tab, 0);
    QTest::mouseClick(notebook->tabBar(), Qt::LeftButton, Qt::NoModifier, notebook->tabBar()->tabRect(tab).center());
    settle();
    QComboBox* chooser = window.zone_chooser()->chooser();
    ASSERT_TRUE(chooser->isVisible());
    const QString shown = chooser->currentText();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("1 · LongZoneName0_"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u8q("… · circle"))) << shown.toStdString();
    QStyleOptionComboBox option;
    option.initFrom(chooser);
    const QRect field = chooser->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, chooser);
    EXPECT_LE(chooser->fontMetrics().horizontalAdvance(shown), field.width());
    QHelpEvent hover(QEvent::ToolTip, field.center(), chooser->mapToGlobal(field.center()));
    QApplication::sendEvent(chooser, &hover);
    settle();
    EXPECT_EQ(QToolTip::text(), name);
    QToolTip::hideText();

    // The line under the chooser: no run of it is wider than its label.
    const auto& form = window.part<gui::DetailForms>().form(FormMode::zones);
    const QString line = form.description->value();
    EXPECT_TRUE(line.startsWith(QStringLiteral("LongZoneName0_"))) << line.toStdString();
    EXPECT_TRUE(line.contains(u8q("… — "))) << line.toStdString();
    const QFontMetrics metrics = form.description_label->fontMetrics();
    for (const QString& run : line.split(QLatin1Char(' ')))
        EXPECT_LE(metrics.horizontalAdvance(run), form.description_label->width()) << run.toStdString();
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_long_zone_name"));

    // A short name is shown whole.
    chooser->setFocus();
    QTest::keyClick(chooser, Qt::Key_Down);
    settle();
    EXPECT_EQ(chooser->currentText(), QStringLiteral("2 · Short · circle"));
    EXPECT_TRUE(form.description->value().startsWith(u8q("Short — ")));
    EXPECT_EQ(chooser->toolTip(), QStringLiteral("Short"));
}


// Does `step` on the modal dialog of type Dialog once it has the keyboard
// (from a timer: the dialog's own loop runs meanwhile).
template <class Dialog>
void when_modal(const std::function<void(Dialog&)>& step) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || QApplication::activeWindow() != dialog) return;
        timer->stop();
        timer->deleteLater();
        step(*dialog);
    });
    timer->start();
}

// The label shows the name cut with "…" inside its width, and its hover
// text is the whole name.
void expect_cut_name(QLabel* label, const QString& name) {
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    EXPECT_TRUE(shown.endsWith(u8q("…"))) << shown.toStdString();
    EXPECT_TRUE(name.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << shown.toStdString();
    const QPoint at = label->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, label->mapToGlobal(at));
    QApplication::sendEvent(label, &hover);
    settle();
    EXPECT_EQ(QToolTip::text(), name);
    QToolTip::hideText();
}

// Clicks the window's tab of that title.
void click_tab(Quorvane& window, const QString& title) {
    QTabWidget* notebook = window.ui().notebook;
    int tab = -1;
    for (int at = 0; at < notebook->count(); ++at)
        if (notebook->tabText(at) == title) tab = at;
    ASSERT_GE(tab, 0) << title.toStdString();
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(tab).center());
}

// Opens the zone dialog of type Dialog with `button`: its label that
// `name_label` picks shows `name` cut with "…" inside the dialog (saved as
// `shot`), Escape closes the dialog and the keyboard is back on the button.
template <class Dialog>
void expect_cut_name_in(Quorvane& window, QPushButton* button, QLabel* (*name_label)(Dialog&), const QString& name,
                        const QString& shot) {
    bool seen = false;
    when_modal<Dialog>([&](Dialog& dialog) {
        QLabel* label = name_label(dialog);
        expect_cut_name(label, name);
        EXPECT_LE(label->geometry().right(), dialog.contentsRect().right());
        quorvane_test::save_screenshot(&dialog, shot);
        seen = true;
        quorvane_test::press(Qt::Key_Escape);
    });
    quorvane_test::click(button);
    ASSERT_TRUE(seen);
    // The window manager gives the main window the keyboard again.
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), button);
}

// A circle and a quadrilateral with names of 190 characters without a
// space: the rename dialog's "現在の名前" and the vertex dialog's name line
// show them cut with "…" inside the dialog, the whole name on hover; Escape
// closes each dialog and the keyboard is back on the button that opened it.
TEST(UserWalk, LongZoneNamesInTheZoneDialogsAreCutWithAnEllipsis) {
    QString circle_name;
    QString quad_name;
    for (int at = 0; at < 12; ++at) {
        circle_name += QStringLiteral("LongCircleName%1_").arg(at);
        quad_name += QStringLiteral("LongQuadName%1_").arg(at);
    }
    const std::string mission =
        "mission = {\n    triggers = {\n    zones = {\n        [1] = { zoneId = 1, name = \"" + circle_name.toStdString() +
        "\", x = 1000, y = 0, radius = 100 },\n        [2] = { zoneId = 2, name = \"" + quad_name.toStdString() +
        "\", type = 2, x = 50, y = 50, radius = 80, verticies = { [1] = { x = 0, y = 0 }, [2] = { x = 100, y = 0 }, "
        "[3] = { x = 100, y = 100 }, [4] = { x = 0, y = 100 } } },\n    },\n    },\n}\n";
    Quorvane window;
    auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_text(window, mission));
    ASSERT_NO_FATAL_FAILURE(click_tab(window, QStringLiteral("ゾーン")));
    const gui::ZoneTab::Widgets& zone_ui = window.part<gui::ZoneTab>().ui();

    using quorvane::zone_form::ZoneRenameDialog;
    using quorvane::zone_form::ZoneVertexDialog;
    ASSERT_NO_FATAL_FAILURE(expect_cut_name_in<ZoneRenameDialog>(
        window, zone_ui.zone_buttons.at("rename"), [](ZoneRenameDialog& dialog) { return dialog.ui().current_name; },
        circle_name, QStringLiteral("walk_rename_dialog_long_zone_name")));

    // The quadrilateral, chosen with the keyboard.
    QComboBox* chooser = window.zone_chooser()->chooser();
    chooser->setFocus();
    quorvane_test::press(Qt::Key_Down);
    ASSERT_TRUE(wait_idle(window));
    settle();
    QPushButton* vertex = zone_ui.zone_buttons.at("vertex");
    ASSERT_TRUE(vertex->isEnabled());
    ASSERT_NO_FATAL_FAILURE(expect_cut_name_in<ZoneVertexDialog>(
        window, vertex, [](ZoneVertexDialog& dialog) { return dialog.ui().name; }, quad_name,
        QStringLiteral("walk_vertex_dialog_long_zone_name")));
    EXPECT_EQ(window.editor()->revision(), 0U);
}

// Choosing a group, then two, then none again moves nothing in the pane
// under the selection heading: the heading keeps the height of its two
// lines, so the operations and forms stay under the pointer.
TEST(UserWalk, ChoosingAGroupMovesNothingUnderTheSelectionHeading) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    quorvane_test::open_demo(window);
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    gui::GroupTab::reveal(ui.inspector);
    settle();
    const auto place = [&window](const QWidget* widget) { return widget->mapTo(window.root(), QPoint(0, 0)); };
    // The inspector with its tab row, and the operations down to the first
    // note that tells about the chosen groups (the notes below take the
    // lines their reasons need).
    const std::vector<QWidget*> watched{ui.inspector,      ui.inspector->tabBar(), ui.frequency_entry,
                                        ui.unit_box,       ui.modulation_box,      ui.apply_button,
                                        ui.radio_preset_button, ui.rename_button, ui.duplicate_button,
                                        ui.copy_button,    ui.paste_button};
    std::vector<QPoint> places;
    for (const QWidget* widget : watched) places.push_back(place(widget));
    const int heading_height = ui.selection_label->height();
    const auto expect_unmoved = [&](const char* when) {
        EXPECT_EQ(ui.selection_label->height(), heading_height) << when;
        for (std::size_t at = 0; at < watched.size(); ++at)
            EXPECT_EQ(place(watched[at]), places[at]) << when << ": " << watched[at]->metaObject()->className() << " "
                                                      << at;
    };
    QTreeWidget* tree = ui.group_tree;
    ASSERT_GE(tree->topLevelItemCount(), 2);
    const QString first = tree->topLevelItem(0)->text(3);
    const QString second = tree->topLevelItem(1)->text(3);
    click_row(window, first);
    ASSERT_EQ(window.group_tab().selected_groups().size(), 1U);
    EXPECT_TRUE(ui.selection_var->value().contains(QLatin1Char('\n')));
    EXPECT_EQ(ui.selection_label->text().count(QLatin1Char('\n')), 1);
    expect_unmoved("one group");
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_selection_heading_one_group"));

    // A second group with Ctrl, then the first one off again, then none.
    QTreeWidgetItem* row = tree->topLevelItem(1);
    tree->scrollToItem(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      QPoint(tree->header()->sectionPosition(3) + 8, tree->visualItemRect(row).center().y()));
    settle();
    ASSERT_EQ(window.group_tab().selected_groups().size(), 2U);
    expect_unmoved("two groups");
    click_row(window, second);
    tree->scrollToItem(row);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      QPoint(tree->header()->sectionPosition(3) + 8, tree->visualItemRect(row).center().y()));
    settle();
    ASSERT_EQ(window.group_tab().selected_groups().size(), 0U);
    expect_unmoved("no group");
}

// A heading line wider than the pane is cut with "…" and the whole heading
// is its hover text.
TEST(UserWalk, ALongGroupNameIsCutInTheSelectionHeading) {
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    quorvane_test::open_demo(window);
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    QString name;
    for (int at = 0; at < 10; ++at) name += QStringLiteral("LongGroupName%1").arg(at);
    ui.selection_var->set(name + QStringLiteral("\nID 1 · USA · plane"));
    settle();
    const QStringList lines = ui.selection_label->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(u8q("…"))) << lines[0].toStdString();
    EXPECT_LE(ui.selection_label->fontMetrics().horizontalAdvance(lines[0]), ui.selection_label->contentsRect().width());
    EXPECT_EQ(lines[1], QStringLiteral("ID 1 · USA · plane"));
    EXPECT_EQ(ui.selection_label->toolTip(), name + QStringLiteral("\nID 1 · USA · plane"));
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_selection_heading_long_name"));
}

// The hover text the widget shows in its middle (none when it shows none).
QString hover_text(QWidget* widget) {
    const QPoint at = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &hover);
    settle();
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return shown;
}

// The place and size of a widget in `in`: x, y, width and height.
std::vector<int> box_in(const QWidget* widget, const QWidget* in) {
    const QPoint at = widget->mapTo(in, QPoint(0, 0));
    return {at.x(), at.y(), widget->width(), widget->height()};
}

// A label of a kept number of lines shows `whole` readably: every line it
// shows has its room, and unless it shows the whole text, what it shows is
// cut with "…", each line inside its width, and the whole text is its hover
// text.
void expect_readable(QLabel* label, const QString& whole, const char* when) {
    ASSERT_NE(label, nullptr) << when;
    SCOPED_TRACE(when);
    EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "every line has its room";
    const QString shown = quorvane_test::plain(label->text());
    if (shown == quorvane_test::plain(quorvane::widgets::wrap_text(whole))) return;
    EXPECT_TRUE(shown.contains(u8q("…"))) << shown.toStdString();
    for (const QString& line : shown.split(QLatin1Char('\n')))
        EXPECT_LE(label->fontMetrics().horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
    EXPECT_EQ(hover_text(label), whole);
}

// The demo with a plane that starts from its parking (its copy is refused
// for a reason of three lines) and a ground group with a player.
std::string parking_and_player_demo() {
    const auto demo = quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes());
    std::string mission = quorvane::text::to_utf8(demo->mission_text());
    const std::string turn = "type = \"Turning Point\"";
    const std::size_t first_point = mission.find(turn);
    if (first_point == std::string::npos) return {};
    mission.replace(first_point, turn.size(), "type = \"TakeOffParking\"");
    const std::size_t skill = mission.rfind("skill = \"High\"");
    if (skill == std::string::npos) return {};
    mission.replace(skill, 14, "skill = \"Player\"");
    return mission;
}

// Choosing groups with the mouse, one after another, two at once and none
// again, moves no control of the operations tab: every note that follows
// the selection keeps its lines, shows its text whole or cut with "…" (the
// whole text on hover), and the buttons stay under the pointer.
TEST(UserWalk, ChoosingGroupsMovesNoOperationButton) {
    const std::string mission = parking_and_player_demo();
    ASSERT_FALSE(mission.empty());
    Quorvane window;
    auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_text(window, mission));
    const gui::GroupTab::Widgets& ui = window.group_tab().ui();
    gui::GroupTab::reveal(ui.inspector);
    settle();
    QWidget* body = ui.operations_area->widget();
    const auto place = [body](const QWidget* widget) { return box_in(widget, body); };
    const std::vector<QWidget*> watched{
        ui.frequency_entry,   ui.apply_button,       ui.radio_preset_button, ui.rename_button,
        ui.duplicate_button,  ui.copy_button,        ui.paste_button,        ui.delete_button,
        ui.start_button,      ui.unit_rename_button, ui.unit_add_button,     ui.unit_remove_button,
        ui.ai_task_button};
    std::vector<std::vector<int>> places;
    for (const QWidget* widget : watched) places.push_back(place(widget));
    const std::vector<quorvane::widgets::TextVariable*> notes{
        ui.frequency_current_var, ui.radio_reason_var,  ui.clone_reason_var,      ui.delete_reason_var,
        ui.start_reason_var,      ui.unit_reason_var,   ui.unit_add_reason_var,   ui.unit_remove_reason_var,
        ui.ai_task_reason_var};
    // The label that shows a note: its text, or the whole note on hover.
    const auto label_of = [body](const QString& note) -> QLabel* {
        for (QLabel* candidate : body->findChildren<QLabel*>())
            if (quorvane_test::plain(candidate->text()) == quorvane_test::plain(quorvane::widgets::wrap_text(note)) ||
                candidate->toolTip() == note)
                return candidate;
        return nullptr;
    };
    int cut_notes = 0;
    const auto expect_unmoved = [&](const char* when) {
        for (std::size_t at = 0; at < watched.size(); ++at)
            EXPECT_EQ(place(watched[at]), places[at]) << when << ": " << watched[at]->metaObject()->className() << " "
                                                      << at;
        for (const quorvane::widgets::TextVariable* note : notes) {
            if (note->value().isEmpty()) continue;
            QLabel* label = label_of(note->value());
            expect_readable(label, note->value(), when);
            if (label != nullptr && !label->toolTip().isEmpty()) ++cut_notes;
        }
    };
    expect_unmoved("no group");

    // Each step clicks a row (with Ctrl: adds it to the selection or takes
    // it out), checks the selection and the reason shown, then that nothing
    // moved; `after` checks what the step leaves, `shot` names its pictures.
    struct Step {
        const char* row;
        Qt::KeyboardModifiers modifiers;
        std::size_t selected;
        std::function<void()> check;
        const char* when;
        std::function<void()> after;
        const char* shot;
    };
    const std::vector<Step> steps = {
        // The plane that starts from its parking: its copy is refused for a
        // reason of three lines.
        {"Blue training flight",
         Qt::NoModifier,
         1U,
         [&] {
             ASSERT_TRUE(ui.clone_reason_var->value().startsWith(u8q("離陸・駐機からの開始は複製できません")))
                 << ui.clone_reason_var->value().toStdString();
         },
         "the plane from its parking",
         {},
         "walk_operations_parking_plane"},
        // The ground group with a player, then both: the reasons join.
        {"Red ground", Qt::NoModifier, 1U, {}, "the ground group with a player", {}, nullptr},
        {"Blue training flight", Qt::ControlModifier, 2U,
         [&] { ASSERT_TRUE(ui.clone_reason_var->value().contains(QStringLiteral(" / "))); }, "both",
         [&] { EXPECT_GT(cut_notes, 0) << "the joined reasons are longer than their lines"; },
         "walk_operations_two_groups"},
        // The helicopter, then none.
        {"Blue rotary", Qt::NoModifier, 1U, {}, "the helicopter", {}, nullptr},
        {"Blue rotary", Qt::ControlModifier, 0U, {}, "none again", {}, nullptr},
    };
    for (const Step& step : steps) {
        click_row(window, QString::fromUtf8(step.row), step.modifiers);
        ASSERT_EQ(window.group_tab().selected_groups().size(), step.selected) << step.when;
        if (step.check) {
            ASSERT_NO_FATAL_FAILURE(step.check()) << step.when;
        }
        expect_unmoved(step.when);
        if (step.after) step.after();
        if (step.shot != nullptr) {
            const QString shot = QString::fromUtf8(step.shot);
            quorvane_test::save_screenshot(window.root(), shot);
            quorvane_test::save_screenshot(body, shot + QStringLiteral("_card"));
        }
    }
}

// The add dialog keeps the room of its message from the start: a radius
// typed too small and entered shows the refusal whole and moves neither the
// dialog's edges nor its buttons.
TEST(UserWalk, ARefusalInTheAddZoneDialogMovesNothing) {
    const std::string mission =
        "mission = {\n    triggers = {\n    zones = {\n        [1] = { zoneId = 1, name = \"Alpha\", x = 0, y = 0, "
        "radius = 100 },\n    },\n    },\n}\n";
    Quorvane window;
    auto answers = script_hooks(window);
    ASSERT_NO_FATAL_FAILURE(open_text(window, mission));
    ASSERT_NO_FATAL_FAILURE(click_tab(window, QStringLiteral("ゾーン")));
    QPushButton* add = window.part<gui::ZoneTab>().ui().zone_buttons.at("add");
    bool seen = false;
    when_modal<quorvane::zone_form::ZoneAddDialog>([&](quorvane::zone_form::ZoneAddDialog& dialog) {
        seen = true;
        settle();
        const auto& dialog_ui = dialog.ui();
        const std::vector<int> size{dialog.width(), dialog.height()};
        const std::vector<int> apply = box_in(dialog_ui.apply, &dialog);
        const std::vector<int> cancel = box_in(dialog_ui.cancel, &dialog);
        EXPECT_TRUE(dialog_ui.message->text().isEmpty());
        auto* radius = qobject_cast<QLineEdit*>(dialog.entries.at(QStringLiteral("radius")).data());
        if (radius == nullptr) {
            ADD_FAILURE() << "no radius entry";
            quorvane_test::press(Qt::Key_Escape);
            return;
        }
        quorvane_test::click(radius);
        quorvane_test::press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("4"));
        quorvane_test::press(Qt::Key_Return);
        settle();
        EXPECT_FALSE(dialog.closed());
        EXPECT_TRUE(dialog_ui.message->text().startsWith(u8q("半径は"))) << dialog_ui.message->text().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), radius);
        EXPECT_EQ((std::vector<int>{dialog.width(), dialog.height()}), size);
        EXPECT_EQ(box_in(dialog_ui.apply, &dialog), apply);
        EXPECT_EQ(box_in(dialog_ui.cancel, &dialog), cancel);
        EXPECT_GE(dialog_ui.message->height(), dialog_ui.message->heightForWidth(dialog_ui.message->width()))
            << "the refusal has its room";
        EXPECT_LE(dialog_ui.message->geometry().bottom(), dialog_ui.apply->geometry().top());
        quorvane_test::save_screenshot(&dialog, QStringLiteral("walk_add_zone_refused"));
        quorvane_test::press(Qt::Key_Escape);
    });
    quorvane_test::click(add);
    ASSERT_TRUE(seen);
    EXPECT_EQ(window.editor()->revision(), 0U);
}

// The trigger tab's message panel keeps two lines whatever row is chosen: a
// row that is no message, a message of one line, one that cannot be edited
// (its reason on a second line) and one longer than the panel (cut with
// "…", the whole text on hover) move neither the buttons beside it nor the
// list above.
TEST(UserWalk, TheTriggerMessagePanelMovesNothing) {
    const std::string message = "[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_%1\", "
                                "[\"seconds\"] = 10, [\"clearview\"] = false, [\"start_delay\"] = 0";
    const auto action = [&message](int key) {
        return QString::fromStdString(message).arg(key).toStdString();
    };
    std::string long_text;
    for (int at = 0; at < 30; ++at) long_text += "Long message " + std::to_string(at) + ". ";
    // A message, one whose key two actions share, a long one, a flag.
    const std::vector<quorvane_test::TriggerFixture> list{
        {"triggerOnce",
         "Messages",
         {"[\"predicate\"] = \"c_time_after\", [\"seconds\"] = 10"},
         {action(1), action(2), action(2), action(3), "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"}}};
    Quorvane window;
    auto answers = script_hooks(window);
    show_active(window);
    auto& tab = window.part<gui::TriggerTab>();
    ASSERT_NO_FATAL_FAILURE(click_tab(window, QStringLiteral("トリガー")));
    window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_archive(
        quorvane_test::trigger_mission(list),
        {{"l10n/DEFAULT/dictionary",
          quorvane_test::trigger_fixture_dictionary(
              {{"DictKey_ActionText_1", "Hello"}, {"DictKey_ActionText_2", "Shared"}, {"DictKey_ActionText_3", long_text}})}})));
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    settle();
    const auto& view = tab.ui().view->ui();
    QTreeWidget* triggers = view.triggers;
    ASSERT_EQ(triggers->topLevelItemCount(), 1);
    quorvane_test::click(triggers->viewport(), triggers->visualItemRect(triggers->topLevelItem(0)).center());
    QTreeWidget* calls = view.calls;
    ASSERT_EQ(calls->topLevelItemCount(), 2);
    QTreeWidgetItem* actions = calls->topLevelItem(1);
    ASSERT_EQ(actions->childCount(), 5);
    const auto place = [&window](const QWidget* widget) { return box_in(widget, window.root()); };
    const std::vector<int> rules = place(view.rules_button);
    const std::vector<int> text = place(view.text_button);
    const std::vector<int> list_box = place(calls);
    const auto choose = [&](QTreeWidgetItem* row, const char* when) {
        calls->scrollToItem(row);
        quorvane_test::click(calls->viewport(), calls->visualItemRect(row).center());
        EXPECT_EQ(calls->currentItem(), row) << when;
        EXPECT_EQ(place(view.rules_button), rules) << when;
        EXPECT_EQ(place(view.text_button), text) << when;
        EXPECT_EQ(place(calls), list_box) << when;
    };
    choose(calls->topLevelItem(0)->child(0), "a condition");
    const QString none = quorvane_test::plain(view.text_label->text());
    choose(actions->child(0), "a message of one line");
    EXPECT_EQ(quorvane_test::plain(view.text_label->text()), u8q("文言（DEFAULT）: Hello"));
    EXPECT_TRUE(view.text_button->isEnabled());
    choose(actions->child(1), "a message that cannot be edited");
    EXPECT_EQ(quorvane_test::plain(view.text_label->text()).count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(quorvane_test::plain(view.text_label->text()).contains(u8q("\n文言は編集できません: ")))
        << view.text_label->text().toStdString();
    EXPECT_FALSE(view.text_button->isEnabled());
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_trigger_message_refused"));
    choose(actions->child(3), "a long message");
    const QString whole = view.text_label->toolTip();
    EXPECT_TRUE(whole.startsWith(u8q("文言（DEFAULT）: Long message 0. Long message 1."))) << whole.toStdString();
    expect_readable(view.text_label, whole, "a long message");
    quorvane_test::save_screenshot(window.root(), QStringLiteral("walk_trigger_message_long"));
    choose(actions->child(4), "a flag");
    EXPECT_EQ(quorvane_test::plain(view.text_label->text()), none);
}

}  // namespace

}  // namespace gui_user_walk_test
