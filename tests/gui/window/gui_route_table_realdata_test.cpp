// The route table and the new mission through the window on the shared real
// data: a point added at the end of a real route is one step, saved and
// reopened with every other member byte for byte the same, and undone
// exactly; a new mission for a real theatre of the real installation is saved
// with nothing placed and opens again.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/edits/route_edit.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/models/route_table_model.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/route_table_dialog.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/map_terrain.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_route_table_realdata_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;
using route_table::RouteTableDialog;

// The dialog test types x, y, altitude and speed from this same constant, so the point that
// extendable_group tried on its copy is the one entered in the table. The altitude type is the
// exception: the dialog picks it by list index, not from here.
const route_edit::NewPoint ADDED{"1000", "1000", "2000", "200", "BARO"};

// The first aircraft or helicopter group whose route takes a point at its
// end (tried on a copy of the mission read from the same file).
std::optional<editor::GroupInfo> extendable_group(const fs::path& file, const editor::Editor& document) {
    // Opened at most once per call and shared by the groups tried. Edits are tried here and not on
    // `document`, because the test later expects exactly one history step there.
    std::optional<editor::Editor> scratch;
    for (const editor::GroupInfo& group : document.groups()) {
        if (group.category != "plane" && group.category != "helicopter") continue;
        std::vector<route_table::RoutePointInfo> rows;
        try {
            // A group whose route cannot be described throws ValueError and is passed over, so one
            // unsuitable route does not end the search.
            rows = route_table::describe_route_points(document, group.selector);
        } catch (const ValueError&) {
            continue;
        }
        if (!scratch) scratch = editor::Editor::open(file);
        route_edit::Order order;
        // The order leaves out the leading FIXED_POINTS rows and names the others by their own
        // index, in their present sequence, with the new point last. With n rows and F fixed ones
        // it holds n - F existing points plus one.
        for (std::size_t i = route_table::FIXED_POINTS; i < rows.size(); ++i) order.emplace_back(rows[i].index);
        order.emplace_back(ADDED);
        try {
            const CompactText before = scratch->text();
            // A false result counts like a ValueError: the group is not usable and the loop goes
            // on to the next.
            if (route_edit::edit_route_points(*scratch, group.selector, order, std::nullopt, before, true)) {
                scratch->undo();
                return group;
            }
        } catch (const ValueError&) {
        }
    }
    // No group of this file takes the point; the caller then skips the file without counting it.
    return std::nullopt;
}

TEST(RouteTableRealData, APointAddedSavedReopenedAndUndone) {
    const auto files = quorvane_test::real_mission_files();
    if (files.empty()) GTEST_SKIP() << "no real test data";
    // Counts only the files that opened and had an extendable group. The loop stops at three, and
    // the check after it needs at least two, so skipped files cannot make the test pass unnoticed.
    int missions = 0;
    for (const fs::path& file : files) {
        if (missions == 3) break;
        auto opened = quorvane_test::open_within_limits(file);
        if (!opened) continue;
        auto document = std::make_shared<editor::Editor>(std::move(*opened));
        const std::optional<editor::GroupInfo> group = extendable_group(file, *document);
        if (!group) continue;
        ++missions;
        SCOPED_TRACE(file.string());
        // The point count and the text are taken before the window gets the document, as the
        // baseline for the later count, reopen and undo checks.
        const std::size_t before = route_table::describe_route_points(*document, group->selector).size();
        const CompactText original = document->text();

        Quorvane window;
        auto answers = script_hooks(window);
        window.set_editor(document);
        ASSERT_TRUE(wait_idle(window));
        // Selects the group by its selector; the route form's button is expected to be enabled for
        // it.
        window.refresh(std::vector<editor::Selector>{group->selector});
        settle();
        QPushButton* button =
            window.part<gui::DetailForms>().form(gui::DetailForms::FormMode::route).route_table;
        ASSERT_TRUE(button->isEnabled());
        bool seen = false;
        // Queued before the click, because the click returns only when the table is done. The
        // lambda therefore runs inside the table's own event loop, and `seen` can be checked
        // straight after the click.
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                auto* table = dynamic_cast<RouteTableDialog*>(top);
                // Top-level widgets of other kinds and tables already closed are passed over; only
                // an open table is driven.
                if (table == nullptr || table->closed()) continue;
                seen = true;
                const auto& fresh = table->ui().new_entries;
                fresh[0]->setText(QString::fromStdString(ADDED.x));
                fresh[1]->setText(QString::fromStdString(ADDED.y));
                fresh[2]->setText(QString::fromStdString(ADDED.alt));
                fresh[3]->setText(QString::fromStdString(ADDED.speed));
                table->ui().new_alt_type->setCurrentIndex(0);
                ASSERT_TRUE(table->add_point());
                // A script risk, if any, is confirmed.
                QTimer::singleShot(0, [] {
                    for (QWidget* box : QApplication::topLevelWidgets())
                        if (auto* question = qobject_cast<QMessageBox*>(box); question && question->isVisible())
                            question->button(QMessageBox::Yes)->click();
                });
                // apply() may wait on the script-risk question, so the timer that answers it has
                // to be queued first. Without a question that timer finds no visible box and does
                // nothing.
                table->apply();
                EXPECT_TRUE(table->closed()) << table->error_text().toStdString();
                // A refused apply leaves the table open; cancelling lets the button's click
                // return, so the test fails instead of hanging.
                if (!table->closed()) table->cancel();
                return;
            }
        });
        button->click();
        ASSERT_TRUE(seen);
        // Adding the point and applying the table together make one history entry.
        ASSERT_EQ(document->history().size(), 1u);
        EXPECT_EQ(route_table::describe_route_points(*document, group->selector).size(), before + 1);

        // Saved and reopened: only the mission member differs.
        quorvane_test::TempDir dir;
        const fs::path saved = dir.path() / "saved.miz";
        // The path is queued as the answer to the file dialog, so it must be there before
        // save_as() asks.
        answers->files.push_back(saved);
        ASSERT_TRUE(window.flows().save_as());
        ASSERT_TRUE(wait_idle(window));
        // The source file is read again from disk, so the comparison is with the stored members
        // and not with the edited document.
        const auto read = archive::MissionArchive::load(file);
        const auto reopened = archive::MissionArchive::load(saved);
        ASSERT_NO_FATAL_FAILURE(
            quorvane_test::expect_only_member_changed(*read, *reopened, U"mission", document->text().to_bytes()));
        const editor::Editor again(reopened);
        EXPECT_EQ(route_table::describe_route_points(again, group->selector).size(), before + 1);

        // One undo gives the exact text that was read.
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_TRUE(document->text() == original);
    }
    // Of the shared real missions only two hold an aircraft route that the
    // structural edit takes a point on (the others have linked points, tasks
    // it does not rewire, or stored ETAs off the rule).
    EXPECT_GE(missions, 2);
}

TEST(NewMissionRealData, ARealTheatreSavedWithNothingPlacedOpensAgain) {
    const fs::path install = quorvane_test::map::real_install();
    if (!fs::is_directory(install)) GTEST_SKIP() << "no installation tree in the shared test data";
    Quorvane window;
    auto answers = script_hooks(window);
    // The folder answer has to be queued before choose_install_path() asks for it.
    answers->folders.push_back(install);
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(window.install_path());
    const std::vector<Text> theatres = window.terrain_source().theatres();
    ASSERT_FALSE(theatres.empty());
    const Text theatre = theatres.front();

    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<new_mission_dialog::NewMissionDialog*>(top);
            if (dialog == nullptr || dialog->closed()) continue;
            seen = true;
            auto* box = qobject_cast<QComboBox*>(dialog->widget_for("theatre_id"));
            ASSERT_NE(box, nullptr);
            // The box offers one entry for each theatre that the installation's terrain source
            // lists.
            EXPECT_EQ(box->count(), static_cast<int>(theatres.size()));
            dialog->set_value("theatre_id", QString::fromStdU32String(theatre));
            dialog->set_value("year", QStringLiteral("2024"));
            dialog->set_value("month", QStringLiteral("6"));
            dialog->set_value("day", QStringLiteral("1"));
            dialog->fill_coalition_defaults();
            dialog->create();
            EXPECT_TRUE(dialog->closed()) << dialog->error_text().toStdString();
            return;
        }
    });
    // Returns only after the dialog has ended, so the timer above had to be queued first.
    window.flows().new_mission();
    ASSERT_TRUE(seen);
    ASSERT_NE(window.editor(), nullptr);
    EXPECT_TRUE(window.is_generated(window.editor().get()));
    EXPECT_EQ(geo::mission_theatre(*window.editor()), std::optional<Text>(theatre));

    quorvane_test::TempDir dir;
    const fs::path saved = dir.path() / "new-mission.miz";
    answers->files.push_back(saved);
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    // Checked after the window is idle, so that an error box shown late in the save is counted
    // too.
    EXPECT_EQ(answers->count("error"), 0u);
    const editor::Editor reopened = editor::Editor::open(saved);
    EXPECT_EQ(geo::mission_theatre(reopened), std::optional<Text>(theatre));
    // The whole mission text must survive the save and reopening unchanged, not just the theatre.
    EXPECT_TRUE(reopened.text() == window.editor()->text());
    EXPECT_TRUE(reopened.groups().empty());
}

}  // namespace

}  // namespace gui_route_table_realdata_test
