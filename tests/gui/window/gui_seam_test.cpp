// The hosts' seam of the main window: a part made by one line of the list
// attaches a button command, an inspector page, a tab and a frame command
// without the frame or the group tab knowing it, and hears what changed.
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLayout>
#include <QPointer>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_seam_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
using gui::Changes;
using gui::GroupControl;
using gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::select_rows;
using quorvane_test::settle;
using quorvane_test::wait_idle;

// A host that knows only the seam: it takes the delete button and the
// inspector's "基本設定" page, adds a page of its own, takes the zone tab's
// place and the recovery entry, and records what it was told.
class ProbeHost : public gui::WindowPart {
public:
    explicit ProbeHost(gui::WindowHost& host) : host_(host) {}

    void build() override {
        gui::GroupCommand remove;
        remove.run = [this] { ++deletes; };
        remove.enabled = [](const quorvane::group_list::ControlState& state) { return state.selected() == 1; };
        remove.note = [](const quorvane::group_list::ControlState& state) {
            return state.selected() == 1 ? QString() : QStringLiteral("1 グループを選んでください。");
        };
        host_.group_tab().set_command(GroupControl::delete_, std::move(remove));
        host_.group_tab().set_command(GroupControl::show_on_map, [this] { ++shown_on_map; });
        properties = new QLabel(QStringLiteral("基本設定の試し"));
        host_.group_tab().add_inspector_page(QStringLiteral("基本設定"), properties);
        own_page = new QLabel(QStringLiteral("試しのページ"));
        host_.group_tab().add_inspector_page(QStringLiteral("試し"), own_page);
        zones = new QLabel(QStringLiteral("ゾーンの試し"));
        host_.place_tab(QStringLiteral("ゾーン"), zones);
        recovery_entry = host_.set_command(gui::FrameCommand::recovery, [this] { ++recoveries; });
    }
    void refresh(const Changes& changes) override { told.push_back(changes); }
    void update_controls() override { ++control_updates; }

    gui::WindowHost& host_;
    QWidget* properties = nullptr;
    QWidget* own_page = nullptr;
    QWidget* zones = nullptr;
    QAction* recovery_entry = nullptr;
    int deletes = 0;
    int shown_on_map = 0;
    int recoveries = 0;
    int control_updates = 0;
    std::vector<Changes> told;
};

// The standard parts and the probe: the one line.
std::vector<gui::PartMaker> with_probe() {
    std::vector<gui::PartMaker> parts = Quorvane::standard_parts();
    parts.push_back(gui::make_part<ProbeHost>);
    return parts;
}

// The tooltip a widget shows, read from its hover text (empty for none).
bool has_hover_text(QWidget* widget) { return !widget->findChildren<quorvane::widgets::HoverText*>().isEmpty(); }

TEST(WindowSeam, APartAttachesACommandAndPagesThroughTheSeamOnly) {
    Quorvane window(nullptr, with_probe());
    script_hooks(window);
    window.root()->show();
    settle();
    ProbeHost& probe = window.part<ProbeHost>();
    const auto& ui = window.group_tab().ui();

    // The inspector: the placeholder's place taken, the new page after the others.
    ASSERT_EQ(ui.inspector->count(), 5);
    EXPECT_EQ(ui.inspector->tabText(2), QStringLiteral("基本設定"));
    EXPECT_EQ(ui.inspector->widget(2), probe.properties);
    EXPECT_EQ(ui.inspector->tabText(4), QStringLiteral("試し"));
    EXPECT_EQ(ui.inspector->widget(4), probe.own_page);
    // The notebook: the zone tab in its placeholder's place; the read-only tabs stay last.
    const QTabWidget* notebook = window.ui().notebook;
    EXPECT_EQ(notebook->tabText(2), QStringLiteral("ゾーン"));
    EXPECT_EQ(notebook->widget(2), probe.zones);
    EXPECT_EQ(notebook->tabText(notebook->count() - 1), QStringLiteral("対応範囲・ガイド"));

    // Without a document the delete stays off; it is offered now (no
    // not-offered hover text), the buttons nobody took still say so.
    EXPECT_FALSE(ui.delete_button->isEnabled());
    EXPECT_FALSE(has_hover_text(ui.delete_button));
    EXPECT_TRUE(has_hover_text(ui.group_add_button));
    EXPECT_TRUE(probe.recovery_entry->isEnabled());
    probe.recovery_entry->trigger();
    EXPECT_EQ(probe.recoveries, 1);

    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_GE(ui.group_tree->topLevelItemCount(), 2);

    // The host's rule and note: one group selected.
    select_rows(window, {0, 1});
    EXPECT_FALSE(ui.delete_button->isEnabled());
    EXPECT_EQ(ui.delete_reason_var->value(), QStringLiteral("1 グループを選んでください。"));
    select_rows(window, {0});
    EXPECT_TRUE(ui.delete_button->isEnabled());
    EXPECT_EQ(ui.delete_reason_var->value(), QString());
    EXPECT_FALSE(ui.start_button->isEnabled());

    // The button, the Delete key and the menu entry run the host's command.
    ui.delete_button->click();
    ui.group_tree->setFocus();
    QTest::keyClick(ui.group_tree, Qt::Key_Delete);
    EXPECT_EQ(probe.deletes, 2);

    // While a job runs the command is off and does not run.
    window.flows().open_demo();
    ASSERT_TRUE(window.busy());
    EXPECT_FALSE(ui.delete_button->isEnabled());
    EXPECT_FALSE(probe.recovery_entry->isEnabled());
    QTest::keyClick(ui.group_tree, Qt::Key_Delete);
    EXPECT_EQ(probe.deletes, 2);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_GT(probe.control_updates, 0);
}

// A host that gives commands without rules: its buttons follow the group
// list's own rule for each control.
class BareHost : public gui::WindowPart {
public:
    explicit BareHost(gui::WindowHost& host) : host_(host) {}
    void build() override {
        for (const GroupControl control : {GroupControl::radio_preset, GroupControl::unit_remove,
                                           GroupControl::delete_, GroupControl::start})
            host_.group_tab().set_command(control, [this] { ++runs; });
    }
    gui::WindowHost& host_;
    int runs = 0;
};

TEST(WindowSeam, ACommandWithoutARuleFollowsTheListsRule) {
    std::vector<gui::PartMaker> parts = Quorvane::standard_parts();
    parts.push_back(gui::make_part<BareHost>);
    Quorvane window(nullptr, parts);
    script_hooks(window);
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    const auto& ui = window.group_tab().ui();
    const auto select_named = [&](const QString& name) {
        ui.group_tree->clearSelection();
        for (int row = 0; row < ui.group_tree->topLevelItemCount(); ++row)
            if (ui.group_tree->topLevelItem(row)->text(3) == name) ui.group_tree->topLevelItem(row)->setSelected(true);
        settle();
        EXPECT_EQ(window.selected().size(), 1U) << name.toStdString();
    };
    struct Case {
        QString group;  // empty: nothing selected
        bool radio, unit_remove, remove, start;
    };
    const Case cases[] = {
        {QString(), false, false, false, false},
        // One vehicle of one unit: no radio presets, no unit to spare.
        {QStringLiteral("Red ground"), false, false, true, false},
        // A plane (of one unit too); the start move needs its host's reading.
        {QStringLiteral("Blue training flight"), true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group.toStdString());
        if (c.group.isEmpty()) {
            ui.group_tree->clearSelection();
            settle();
        } else {
            select_named(c.group);
        }
        EXPECT_EQ(ui.radio_preset_button->isEnabled(), c.radio);
        EXPECT_EQ(ui.unit_remove_button->isEnabled(), c.unit_remove);
        EXPECT_EQ(ui.delete_button->isEnabled(), c.remove);
        EXPECT_EQ(ui.start_button->isEnabled(), c.start);
    }
    // The Delete key runs the command only where the rule allows it.
    BareHost& bare = window.part<BareHost>();
    ui.group_tree->clearSelection();
    settle();
    QTest::keyClick(ui.group_tree, Qt::Key_Delete);
    EXPECT_EQ(bare.runs, 0);
    select_named(QStringLiteral("Red ground"));
    QTest::keyClick(ui.group_tree, Qt::Key_Delete);
    EXPECT_EQ(bare.runs, 1);
}

TEST(WindowSeam, APartHearsWhatChanged) {
    quorvane_test::TempDir home;
    Quorvane window(std::make_shared<quorvane::settings::SettingsStore>(home.path() / "settings"), with_probe());
    script_hooks(window);
    window.root()->show();
    settle();
    ProbeHost& probe = window.part<ProbeHost>();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    // Another document: everything.
    ASSERT_FALSE(probe.told.empty());
    EXPECT_EQ(probe.told.back(), Changes::everything());

    // A click in the list: the selection only; the parts' controls follow it.
    probe.told.clear();
    const int updates = probe.control_updates;
    select_rows(window, {0});
    ASSERT_FALSE(probe.told.empty());
    EXPECT_EQ(probe.told.back(), Changes{.selection = true});
    EXPECT_GT(probe.control_updates, updates);

    // A one-value edit: the mission text, nothing else (the selection stays).
    probe.told.clear();
    const editor::Selector first = window.selected().at(0);
    window.edit(
        [document = window.editor(), first] {
            return std::any(editor::rename_group(*document, first, U"Seam probe"));
        },
        QStringLiteral("done"));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(probe.told.size(), 1u);
    EXPECT_EQ(probe.told.back(), Changes{.mission = true});
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{first});

    // An edit that changes nothing: nobody refreshes.
    probe.told.clear();
    window.edit([] { return std::any(false); }, QStringLiteral("none"));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(probe.told.empty());

    // Another member's text only.
    const std::shared_ptr<editor::Editor> open = window.editor();
    std::optional<quorvane::Text> member;
    for (const quorvane::Text& name : open->editable_member_names())
        if (name != U"mission") member = name;
    if (member) {
        probe.told.clear();
        window.edit(
            [open, name = *member] {
                const quorvane::Text changed = open->member_text(name).to_text() + U"\n";
                return std::any(open->commit_members({{name, quorvane::CompactText(changed)}}, "Touch member"));
            },
            QStringLiteral("done"));
        ASSERT_TRUE(wait_idle(window));
        ASSERT_EQ(probe.told.size(), 1u);
        EXPECT_EQ(probe.told.back(), Changes{.members = true});
    }

    // Undo: what the step changed moves back (an undo may also rebuild the
    // mission's document, which then counts as changed).
    probe.told.clear();
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(probe.told.size(), 1u);
    EXPECT_TRUE(member ? probe.told.back().members : probe.told.back().mission);
    EXPECT_FALSE(probe.told.back().document || probe.told.back().settings || probe.told.back().installation);

    // A setting written: the settings.
    probe.told.clear();
    window._remember_settings([](quorvane::settings::UserSettings&) {});
    ASSERT_EQ(probe.told.size(), 1u);
    EXPECT_EQ(probe.told.back(), Changes{.settings = true});
}

// A part that, once armed, answers each change with the next one of a chain
// longer than the rounds of one refresh, and at its end asks for a selection
// while the views still refresh.
class ChainPart : public gui::WindowPart {
public:
    explicit ChainPart(gui::WindowHost& host) : host_(host) {}
    void refresh(const Changes& changes) override {
        told.push_back(changes);
        if (!armed) return;
        if (changes.mission) {
            host_.changed(Changes{.members = true});
        } else if (changes.members) {
            host_.changed(Changes{.settings = true});
        } else if (changes.settings) {
            host_.changed(Changes{.installation = true});
        } else if (changes.installation) {
            armed = false;
            host_.refresh(wanted);
        }
    }
    gui::WindowHost& host_;
    bool armed = false;
    std::vector<editor::Selector> wanted;
    std::vector<Changes> told;
};

// What a part tells while the views refresh is never lost: a chain of
// changes longer than one refresh's rounds reaches every part, and a
// selection asked for during the refresh is made.
TEST(WindowSeam, ChangesAndASelectionToldDuringARefreshAreKept) {
    std::vector<gui::PartMaker> parts = Quorvane::standard_parts();
    parts.push_back(gui::make_part<ChainPart>);
    Quorvane window(nullptr, parts);
    script_hooks(window);
    window.root()->show();
    settle();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_GE(window.group_tab().ui().group_tree->topLevelItemCount(), 2);
    select_rows(window, {0});
    ChainPart& chain = window.part<ChainPart>();
    select_rows(window, {1});
    chain.wanted = window.selected();
    select_rows(window, {0});
    ASSERT_NE(window.selected(), chain.wanted);

    chain.told.clear();
    chain.armed = true;
    window.changed(Changes{.mission = true});
    const auto heard = [&](bool Changes::*field) {
        return std::any_of(chain.told.begin(), chain.told.end(), [&](const Changes& c) { return c.*field; });
    };
    EXPECT_TRUE(heard(&Changes::members));
    EXPECT_TRUE(heard(&Changes::settings));
    EXPECT_TRUE(heard(&Changes::installation));
    EXPECT_TRUE(heard(&Changes::document));  // the refresh the part asked for
    EXPECT_EQ(window.selected(), chain.wanted);
    EXPECT_FALSE(chain.armed);
}

// Another member's text is compared by what it holds: a second edit of the
// same member (its pending text replaced where the first one was) is a
// change of the members, and a mission edit after it is not.
TEST(WindowSeam, EveryEditOfAMemberIsHeardAndOnlyThose) {
    quorvane_test::TempDir home;
    Quorvane window(std::make_shared<quorvane::settings::SettingsStore>(home.path() / "settings"), with_probe());
    script_hooks(window);
    window.root()->show();
    settle();
    ProbeHost& probe = window.part<ProbeHost>();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    const std::shared_ptr<editor::Editor> open = window.editor();
    std::optional<quorvane::Text> member;
    for (const quorvane::Text& name : open->editable_member_names())
        if (name != U"mission") member = name;
    if (!member) GTEST_SKIP() << "the demo has no member but the mission";
    const auto touch = [&](const std::u32string& tail) {
        window.edit(
            [open, name = *member, tail] {
                const quorvane::Text changed = open->member_text(name).to_text() + tail;
                return std::any(open->commit_members({{name, quorvane::CompactText(changed)}}, "Touch member"));
            },
            QStringLiteral("done"));
        return wait_idle(window);
    };
    for (const std::u32string tail : {U"\n", U"-- again\n", U"-- and again\n"}) {
        probe.told.clear();
        ASSERT_TRUE(touch(tail));
        ASSERT_EQ(probe.told.size(), 1u);
        EXPECT_EQ(probe.told.back(), Changes{.members = true});
    }
    select_rows(window, {0});
    const editor::Selector first = window.selected().at(0);
    probe.told.clear();
    window.edit([open, first] { return std::any(editor::rename_group(*open, first, U"Mission only")); },
                QStringLiteral("done"));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_EQ(probe.told.size(), 1u);
    EXPECT_EQ(probe.told.back(), Changes{.mission = true});
}

// A part that puts a panel in another part's place before that place exists.
class EarlyPanel : public gui::WindowPart {
public:
    explicit EarlyPanel(gui::WindowHost& host) : host_(host) {}
    void build() override {
        panel = new QLabel(QStringLiteral("気象の試し"));
        host_.place_panel(QStringLiteral("雲・霧・砂塵など"), panel);
        stray = new QLabel(QStringLiteral("置き場のない試し"));
        host_.place_panel(QStringLiteral("どこにもない置き場"), stray);
    }
    gui::WindowHost& host_;
    QPointer<QLabel> panel;
    QPointer<QLabel> stray;
};

TEST(WindowSeam, APanelTakesItsPlaceInAnotherPartsPage) {
    // The panel's part before the part that shows its place.
    Quorvane window(nullptr, {gui::make_part<EarlyPanel>, gui::make_part<gui::DetailForms>});
    script_hooks(window);
    window.root()->show();
    settle();
    EarlyPanel& early = window.part<EarlyPanel>();
    QWidget* placeholder = window.part<gui::DetailForms>().weather_card();
    // The panel waited for its place; the placeholder went.
    ASSERT_FALSE(early.panel.isNull());
    EXPECT_EQ(placeholder, nullptr);
    auto* card = qobject_cast<QGroupBox*>(early.panel->parentWidget());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->title(), QStringLiteral("雲・霧・砂塵など"));
    EXPECT_GE(card->layout()->indexOf(early.panel), 0);
    // A place nobody shows keeps its panel hidden.
    ASSERT_FALSE(early.stray.isNull());
    EXPECT_FALSE(early.stray->isVisible());

    // A later panel for the same place takes the earlier one's.
    auto* later = new QLabel(QStringLiteral("後の試し"));
    window.place_panel(QStringLiteral("雲・霧・砂塵など"), later);
    settle();
    EXPECT_TRUE(early.panel.isNull());
    EXPECT_EQ(later->parentWidget(), card);
    EXPECT_GE(card->layout()->indexOf(later), 0);
}

TEST(WindowSeam, ASubmitSelectsItsResultAndRaisesErrorsUnchangedWhenAsked) {
    Quorvane window;
    const auto answers = script_hooks(window);
    window.root()->show();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_GE(window.group_tab().ui().group_tree->topLevelItemCount(), 2);
    const std::shared_ptr<editor::Editor> origin = window.editor();
    const editor::Selector second = std::next(window.group_tab().rows().begin())->second.selector;
    gui::SubmitHost submit;
    submit.origin = origin;
    submit.epoch = window.document_epoch();
    submit.expected_text = origin->text();
    submit.busy_text = QStringLiteral("busy");
    submit.stale_text = QStringLiteral("stale");
    submit.failure_text = QStringLiteral("failed");
    submit.success_text = QStringLiteral("done");
    submit.select_result = true;
    std::any result = window._submit(submit, [second] { return std::any(std::vector<editor::Selector>{second}); });
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{second});
    EXPECT_EQ(std::any_cast<std::vector<editor::Selector>>(result), std::vector<editor::Selector>{second});

    // An error that is not a refusal: replaced by the failure text, or raised
    // again as it was.
    const auto raise = [] () -> std::any { throw std::logic_error("broken"); };
    try {
        window._submit(submit, raise);
        ADD_FAILURE() << "no error";
    } catch (const editor::EditorError& e) {
        EXPECT_STREQ(e.what(), "failed");
    }
    submit.raise_unchanged = true;
    try {
        window._submit(submit, raise);
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "broken");
    }
    EXPECT_EQ(answers->count("error"), 0u);
}

// A part that adds an entry to the map's menu of a point.
class MapMenuProbe : public gui::WindowPart {
public:
    explicit MapMenuProbe(gui::WindowHost& host) : host_(host) {}
    void build() override {
        host_.group_tab().add_map_menu_entries([this](QMenu& menu, const gui::MapPoint& point) {
            QAction* action = menu.addAction(QStringLiteral("ここに試し（X %1 / Y %2 m）").arg(point.x).arg(point.y));
            QObject::connect(action, &QAction::triggered, [this, point] { chosen.push_back(point); });
        });
    }
    gui::WindowHost& host_;
    std::vector<gui::MapPoint> chosen;
};

TEST(WindowSeam, MapMenuEntriesGetThePointInWholeMetres) {
    // Halves go to the even neighbour; what cannot be a whole metre stays in range.
    struct Case {
        double x, y;
        gui::MapPoint point;
    };
    for (const Case& c : std::vector<Case>{{2.5, -3.5, {2, -4}},
                                           {3.5, -2.5, {4, -2}},
                                           {0.49, -0.51, {0, -1}},
                                           {-1234567.5, 1234566.5, {-1234568, 1234566}},
                                           {std::nan(""), 1e300, {0, 9200000000000000000}}}) {
        EXPECT_EQ(gui::map_point(c.x, c.y), c.point) << c.x << " " << c.y;
    }

    std::vector<gui::PartMaker> parts = Quorvane::standard_parts();
    parts.push_back(gui::make_part<MapMenuProbe>);
    Quorvane window(nullptr, parts);
    script_hooks(window);
    MapMenuProbe& probe = window.part<MapMenuProbe>();
    QMenu menu;
    window.group_tab().fill_map_menu(menu, gui::map_point(2.5, -3.5));
    // The standard parts' entry (the group placement) comes first, in the
    // order the parts were added.
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions().at(0)->text(), QStringLiteral("ここにグループを追加…（X 2 / Y -4 m）"));
    EXPECT_EQ(menu.actions().at(1)->text(), QStringLiteral("ここに試し（X 2 / Y -4 m）"));
    menu.actions().at(1)->trigger();
    ASSERT_EQ(probe.chosen.size(), 1u);
    EXPECT_EQ(probe.chosen.at(0), (gui::MapPoint{2, -4}));
}

// A host that attaches the group add and records the extension rule each
// time the controls follow the state.
class ExtensionProbe : public gui::WindowPart {
public:
    explicit ExtensionProbe(gui::WindowHost& host) : host_(host) {}
    void build() override { host_.group_tab().set_command(GroupControl::group_add, [this] { ++adds; }); }
    void update_controls() override { seen.push_back(host_.extension_controls()); }

    gui::WindowHost& host_;
    int adds = 0;
    std::vector<gui::ExtensionControls> seen;
};

TEST(WindowSeam, TheExtensionRuleFollowsTheDocumentAndTheJob) {
    using Hint = gui::ExtensionControls::Hint;
    // The rule itself: busy wins over the document for the hint.
    const struct {
        bool document, busy, available;
        Hint hint;
        bool trigger_empty;
    } cases[] = {
        {false, false, false, Hint::no_editor, true},
        {false, true, false, Hint::busy, true},
        {true, true, false, Hint::busy, false},
        {true, false, true, Hint::ready, false},
    };
    for (const auto& each : cases) {
        const gui::ExtensionControls rule{each.document, each.busy};
        EXPECT_EQ(rule.available(), each.available) << each.document << each.busy;
        EXPECT_EQ(rule.hint(), each.hint) << each.document << each.busy;
        EXPECT_EQ(rule.trigger_empty(), each.trigger_empty) << each.document << each.busy;
    }

    std::vector<gui::PartMaker> parts = Quorvane::standard_parts();
    parts.push_back(gui::make_part<ExtensionProbe>);
    Quorvane window(nullptr, parts);
    script_hooks(window);
    window.root()->show();
    settle();
    ExtensionProbe& probe = window.part<ExtensionProbe>();
    const auto& ui = window.group_tab().ui();
    ASSERT_FALSE(probe.seen.empty());
    EXPECT_EQ(probe.seen.back(), (gui::ExtensionControls{false, false}));
    EXPECT_FALSE(ui.group_add_button->isEnabled());

    window.flows().open_demo();
    ASSERT_TRUE(window.busy());
    EXPECT_TRUE(probe.seen.back().busy);
    EXPECT_FALSE(ui.group_add_button->isEnabled());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(probe.seen.back(), (gui::ExtensionControls{true, false}));
    EXPECT_TRUE(ui.group_add_button->isEnabled());
    ui.group_add_button->click();
    EXPECT_EQ(probe.adds, 1);
}

TEST(WindowSeam, TheZoneChooserOffersItsZonesAPlaceAndThePendingChoice) {
    Quorvane window(nullptr);
    script_hooks(window);
    window.root()->show();
    settle();
    gui::ZoneChooser* chooser = window.zone_chooser();
    ASSERT_NE(chooser, nullptr);
    ASSERT_NE(chooser->actions_place(), nullptr);
    ASSERT_NE(chooser->chooser(), nullptr);
    EXPECT_TRUE(chooser->chooser_zones().empty());
    EXPECT_TRUE(chooser->zones_error().empty());

    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));
    const auto zones = chooser->chooser_zones();
    if (zones.size() < 2) GTEST_SKIP() << "the demo has fewer than two zones";
    EXPECT_EQ(chooser->chooser()->count(), static_cast<int>(zones.size()));
    // A pending choice is taken by the next refresh, once.
    chooser->set_zone_pending(zones[1].selector, std::nullopt);
    window.refresh();
    EXPECT_EQ(chooser->chooser()->currentIndex(), 1);
    chooser->set_zone_pending(std::nullopt, 99);
    window.refresh();
    EXPECT_EQ(chooser->chooser()->currentIndex(), static_cast<int>(zones.size()) - 1);
    chooser->set_zone_pending(zones[0].selector, std::nullopt);
    chooser->clear_zone_pending();
    window.refresh();
    EXPECT_EQ(chooser->chooser()->currentIndex(), static_cast<int>(zones.size()) - 1);
}

}  // namespace

}  // namespace gui_seam_test
