// Data the window keeps whole, driven headless: removing a group's first unit
// says in its dialog that the group's position follows the next unit, and
// the group can still be moved afterwards; a folder whose path the settings
// file cannot hold is used once and not remembered, so later settings are
// still saved.
#include <QListWidget>
#include <QPushButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/window/gui.hpp"

namespace gui_kept_whole_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using quorvane::gui::Quorvane;
using quorvane_test::open_demo;
using quorvane_test::open_flow;
using quorvane_test::script_hooks;
using quorvane_test::select_named;
using quorvane_test::settle;
using quorvane_test::u8q;
using quorvane_test::wait_idle;

}  // namespace

TEST(KeptWhole, RemovingTheLeadVehicleKeepsTheGroupMovable) {
    Quorvane window;
    auto answers = script_hooks(window);
    open_demo(window);
    // A second vehicle behind the lead, so that the lead can go.
    select_named(window, {QStringLiteral("Red ground")});
    window.group_tab().ui().unit_add_button->click();
    open_flow<flow_dialog::UnitAddDialog>(window)->apply_button()->click();
    ASSERT_TRUE(wait_idle(window));
    settle();
    select_named(window, {QStringLiteral("Red ground")});
    window.group_tab().ui().unit_remove_button->click();
    auto* remove = open_flow<flow_dialog::UnitRemoveDialog>(window);
    ASSERT_NE(remove, nullptr);
    QListWidget* list = remove->list();
    ASSERT_EQ(list->count(), 2);
    // The user clicks the lead vehicle, the first row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    settle();
    ASSERT_TRUE(remove->current_preview().has_value());
    EXPECT_TRUE(remove->current_preview()->moves_group_position);
    EXPECT_TRUE(remove->detail()->text().contains(
        u8q("先頭のユニットを削除するため、グループの位置を次のユニットの位置に移します（同じ履歴）。")))
        << remove->detail()->text().toStdString();
    quorvane_test::save_screenshot(remove, QStringLiteral("unit_remove_first_unit"));
    ASSERT_TRUE(remove->apply_button()->isEnabled());
    QTest::mouseClick(remove->apply_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(window.ui().status_var->value(), u8q("1 件のユニットを削除しました（1 回の履歴）。"));

    // The group moves as before: no reconciliation is asked for.
    select_named(window, {QStringLiteral("Red ground")});
    const std::vector<editor::GroupRef> group{window.selected().front()};
    const spatial::TransformSummary summary = spatial::describe_transform(*window.editor(), group);
    EXPECT_TRUE(summary.translatable()) << (summary.translate_reasons().empty() ? std::string()
                                                                               : summary.translate_reasons().front());
    EXPECT_TRUE(spatial::translate_groups(*window.editor(), group, spatial::Number("10"),
                                          spatial::Number("0")));
}

TEST(KeptWhole, AFolderTooLongToStoreIsUsedOnceAndNotRemembered) {
    const fs::path root = fs::temp_directory_path() / ("quorvane-gui-kept-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto store = std::make_shared<settings::SettingsStore>(root / "data");
    store->save({});
    // Eleven folders of 80 CJK characters: under the 1024 characters of a
    // path, but more than the file can hold once each is escaped in 6 bytes.
    fs::path deep = root;
    for (int level = 0; level < 11; ++level) {
        std::string name;
        for (int i = 0; i < 80; ++i) name += "\xE6\x9C\x88";
        deep /= fs::path(std::u8string(name.begin(), name.end()));
    }
    fs::create_directories(deep);
    {
        Quorvane window(store);
        auto answers = script_hooks(window);
        window.startup_checks();
        answers->folders.push_back(deep);
        window.harvest_unit_types();
        ASSERT_TRUE(wait_idle(window));
        settle();
        EXPECT_TRUE(window.ui().status_var->value().startsWith(
            u8q("この値は設定ファイルに保存できないため、記憶しません: harvest_folder is empty, too long")))
            << window.ui().status_var->value().toStdString();
        EXPECT_EQ(window.user_settings().harvest_folder, std::nullopt);
        // A later change is saved as usual.
        window._remember_settings([](settings::UserSettings& next) { next.online_map = true; });
        EXPECT_TRUE(window.user_settings().online_map);
        const settings::LoadResult loaded = store->load();
        EXPECT_EQ(loaded.problem, "");
        EXPECT_TRUE(loaded.settings.online_map);
        EXPECT_EQ(loaded.settings.harvest_folder, std::nullopt);
    }
    fs::remove_all(root);
}

}  // namespace gui_kept_whole_test
