// The new-mission dialog over the real installation tree of the shared test
// data: its theatres, its coalition defaults and country names, its terrain
// maps, and a mission created for every installed theatre.
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"

#include <filesystem>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "support/map_terrain.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace new_mission_dialog_realdata_test {

namespace {

using namespace quorvane;
using namespace quorvane::new_mission_dialog;
using quorvane_test::settle;
using quorvane_test::map::line_data_folder;
using quorvane_test::map::real_install;

// Opens the layer of a theatre anew on each call. The map lines are added only when the layer is
// available, since they are read from it; the layer itself is handed over either way, and then the
// lines stay null.
TerrainLookup real_lookup() {
    return [](const Text& theatre) {
        TerrainLayers layers;
        auto layer = std::make_shared<geo::TerrainGeo>(geo::open_terrain_geo(real_install(), theatre));
        if (layer->available())
            layers.lines = std::make_shared<const geo_lines::TerrainLines>(
                geo_lines::open_terrain_lines(*layer, line_data_folder()));
        layers.geo = layer;
        return layers;
    };
}

TEST(NewMissionDialogRealData, TheatresDefaultsMapsAndAMissionPerTheatre) {
    // The installation tree is optional test data, so its absence skips the test rather than
    // failing it.
    if (!std::filesystem::is_directory(real_install())) GTEST_SKIP() << "no installation tree in the shared test data";
    theme::apply();
    const auto catalog = std::make_shared<const catalog::InstallCatalog>(catalog::open_install_catalog(real_install()));
    const std::vector<Text> theatres = geo::installed_theatres(real_install());
    // With empty data the loops below would pass without checking anything, so these stop the test
    // first.
    ASSERT_FALSE(theatres.empty());
    ASSERT_FALSE(catalog->coalition_defaults.empty());
    ASSERT_FALSE(catalog->countries.empty());

    for (const Text& theatre : theatres) {
        // The guarded pointer becomes null when the dialog deletes itself after a successful
        // create(), which is checked at the end of the pass.
        QPointer<NewMissionDialog> dialog = new NewMissionDialog(nullptr, "ja", theatres, catalog, real_lookup());
        dialog->show();
        settle();
        // The real theatres are offered.
        auto* box = qobject_cast<QComboBox*>(dialog->widget_for("theatre_id"));
        ASSERT_NE(box, nullptr);
        // Has to hold before the loop, which reads one item per theatre by index.
        ASSERT_EQ(box->count(), static_cast<int>(theatres.size()));
        for (std::size_t i = 0; i < theatres.size(); ++i)
            EXPECT_EQ(box->itemText(static_cast<int>(i)), QString::fromStdU32String(theatres[i]));

        // The real coalition defaults, with every country named.
        ASSERT_TRUE(dialog->ui().defaults_button->isEnabled());
        dialog->ui().defaults_button->click();
        // Each pair links the key of an entry to the side's name in the catalog. The two differ in
        // spelling, as in "neutral_ids" and "neutrals".
        for (const auto& [key, side] : detail::ID_SIDES) {
            QStringList expected;
            // A side missing from the catalog leaves the expected list empty, so its entry must be
            // empty too.
            if (const auto found = catalog->coalition_defaults.find(std::string(side));
                found != catalog->coalition_defaults.end())
                for (const std::int64_t id : found->second) expected << QString::number(id);
            EXPECT_EQ(dialog->ui().vars.at(std::string(key))->text(), expected.join(QStringLiteral(", "))) << key;
            // The label's wrapping puts no-break spaces into the text; they are turned back into
            // plain ones so the patterns below can match.
            const QString names =
                dialog->ui().country_names.at(std::string(key))->text().replace(QChar(0xA0), QLatin1Char(' '));
            // An ID without a known country is shown as "? (99)", so this pattern means the
            // catalog lacks a name for a default country.
            EXPECT_FALSE(names.contains(QStringLiteral("? ("))) << key << ": " << names.toStdString();
            // A side without countries has no count to check. With IDs 2 and 4 the text starts
            // with "2 か国".
            if (!expected.isEmpty()) {
                EXPECT_TRUE(names.startsWith(QString::number(expected.size()) + QStringLiteral(" か国")))
                    << names.toStdString();
            }
        }

        // The terrain map of the theatre.
        dialog->set_value("theatre_id", QString::fromStdU32String(theatre));
        // Bringing the Positions tab to the front is what makes the dialog look up and draw the
        // terrain.
        dialog->ui().notebook->setCurrentWidget(dialog->ui().tab_frames.at(Tab::positions).data());
        settle();
        ASSERT_FALSE(dialog->ui().position_map.isNull());
        EXPECT_TRUE(dialog->ui().position_map->isVisible()) << text::to_utf8(theatre);
        EXPECT_EQ(dialog->drawn_theatre(), std::optional<Text>(theatre));
        dialog->place_point(0, 0);
        settle();
        // One picture is enough; the file name is the same for each theatre.
        if (theatre == theatres.front())
            quorvane_test::save_screenshot(dialog, QStringLiteral("new_mission_positions_realdata"));

        // A mission of this theatre.
        dialog->set_value("year", "2024");
        // The date has to be filled in because the year starts blank and create() refuses an empty
        // one.
        dialog->set_value("month", "6");
        dialog->set_value("day", "1");
        // Japanese text with a line break, so the mission is also built with a briefing beyond
        // plain ASCII.
        dialog->set_value("description_text", QStringLiteral("概要\n二行目"));
        // Taken before create(), because the result is read after the dialog has been deleted.
        const auto outcome = dialog->outcome();
        dialog->create();
        // The message is evaluated only on failure, when the refused dialog is still open and can
        // give its error text.
        ASSERT_TRUE(outcome->has_value()) << text::to_utf8(theatre) << ": " << dialog->error_text().toStdString();
        settle();
        EXPECT_TRUE(dialog.isNull());
        // Opens the created archive as a mission again, so the checks below read what was really
        // written, not the form's values.
        const editor::Editor opened((*outcome)->candidate.to_archive());
        EXPECT_EQ(geo::mission_theatre(opened), std::optional<Text>(theatre));
        EXPECT_TRUE(opened.groups().empty());
        const std::vector<localization::BriefingField> fields = localization::describe_localization(opened);
        EXPECT_EQ(fields.size(), 5u);
        // A field that cannot be edited reports its reason in the failure message.
        for (const localization::BriefingField& field : fields)
            EXPECT_TRUE(field.editable()) << field.field << ": " << field.read_only_reason;
        std::cout << "[ theatre ] " << text::to_utf8(theatre) << ": "
                  << (*outcome)->candidate.spec.coalition_country_ids.red.size() << " red, "
                  << (*outcome)->candidate.spec.coalition_country_ids.blue.size() << " blue, "
                  << (*outcome)->candidate.spec.coalition_country_ids.neutrals.size() << " neutral countries; "
                  << "airfields drawn, mission opens with no groups\n";
    }
}

}  // namespace

}  // namespace new_mission_dialog_realdata_test
