// The new-mission dialog, hosted by the tests (no window flow yet) and
// driven through its widgets, its operations and its replaceable hooks.
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/map/map_draw.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "support/fixtures.hpp"
#include "support/map_scenes.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace new_mission_dialog_test {

namespace {

using namespace quorvane;
using namespace quorvane::new_mission_dialog;
using quorvane_test::refusal;
using quorvane_test::settle;

QString wrapped(std::string_view utf8) { return widgets::wrap_text(utf8); }

QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// A layer "Testland" with two airfields 100 km apart, so the map is fitted
// to their box.
geo::TerrainGeo two_field_layer() {
    geo::TerrainGeo layer = quorvane_test::map::small_layer();
    layer.places.insert(layer.places.begin() + 1,
                        geo::Place{geo::PlaceKind::airfield, U"Far Field", 103000, 104000, 0, 0, U""});
    return layer;
}

// A catalog of eight countries (IDs 0 to 7) and the three default sides.
std::shared_ptr<const catalog::InstallCatalog> small_catalog() {
    auto made = std::make_shared<catalog::InstallCatalog>();
    const char* names[] = {"Russia", "Ukraine", "USA", "Turkey", "UK", "France", "Germany", "Canada"};
    for (std::int64_t id = 0; id < 8; ++id)
        made->countries.push_back({id, text::from_utf8(names[id]), text::from_utf8(names[id]), U"", "x", std::nullopt});
    made->coalition_defaults = {{"blue", {2, 4}}, {"red", {0}}, {"neutrals", {}}};
    return made;
}

// The test host: a dialog over the installation it is given, shown
// offscreen at the size it chooses.
struct Host {
    QPointer<NewMissionDialog> dialog;
    int lookups = 0;

    explicit Host(std::string_view language = "ja", bool install = true) {
        theme::apply();
        std::vector<Text> theatres;
        std::shared_ptr<const catalog::InstallCatalog> catalog;
        TerrainLookup terrain;
        if (install) {
            theatres = {U"Testland", U"Noproj"};
            catalog = small_catalog();
            terrain = [this](const Text& theatre) {
                ++lookups;
                if (theatre == U"Broken") throw std::runtime_error("terrain files unreadable");
                TerrainLayers layers;
                if (theatre == U"Testland") {
                    layers.geo = std::make_shared<const geo::TerrainGeo>(two_field_layer());
                } else if (theatre == U"Noproj") {
                    geo::TerrainGeo layer;
                    layer.theatre = theatre;
                    layer.reason = std::string(geo::NOT_INSTALLED);
                    layers.geo = std::make_shared<const geo::TerrainGeo>(layer);
                }
                return layers;
            };
        }
        dialog = new NewMissionDialog(nullptr, language, theatres, catalog, terrain);
        dialog->show();
        settle();
    }
    ~Host() {
        if (!dialog.isNull()) {
            dialog->cancel();
            settle();
        }
    }
    NewMissionDialog* operator->() const { return dialog.data(); }

    QString value(const std::string& key) const { return QString::fromStdU32String(dialog->values().at(key)); }
    void fill_valid() const {
        dialog->set_value("theatre_id", "Testland");
        dialog->set_value("year", "2024");
        dialog->set_value("month", "6");
        dialog->set_value("day", "1");
    }
    void show_tab(Tab tab) const {
        dialog->ui().notebook->setCurrentWidget(dialog->ui().tab_frames.at(tab));
        settle();
    }
    // The canvas point of a mission point on the map.
    QPoint on_canvas(double x, double y) const {
        QWidget* canvas = dialog->ui().position_map->canvas();
        const auto [px, py] =
            map_view::to_screen(dialog->ui().position_map->view(), canvas->width(), canvas->height(), x, y);
        return QPoint(static_cast<int>(std::lround(px)), static_cast<int>(std::lround(py)));
    }
    void click_map(QPoint at) const {
        QTest::mouseClick(dialog->ui().position_map->canvas(), Qt::LeftButton, {}, at);
        settle();
    }
};

void send_wheel(QWidget* widget, int delta) {
    const QPointF local(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget, key, modifiers);
    settle();
}

TEST(NewMissionDialog, ALanguageIsCheckedBeforeAnyWindow) {
    const auto before = QApplication::topLevelWidgets().size();
    EXPECT_EQ(refusal<ValueError>([] { NewMissionDialog dialog(nullptr, "de"); }),
              "language must be one of ('ja', 'en')");
    EXPECT_EQ(QApplication::topLevelWidgets().size(), before);
}

TEST(NewMissionDialog, WithoutAnInstallation) {
    Host host("ja", false);
    ASSERT_FALSE(host->ui().install_hint.isNull());
    EXPECT_TRUE(host->ui().install_hint->isVisibleTo(host.dialog));
    EXPECT_NE(qobject_cast<QLineEdit*>(host->widget_for("theatre_id")), nullptr);
    EXPECT_FALSE(host->ui().defaults_button->isEnabled());
    EXPECT_TRUE(host->ui().position_map.isNull());
    host.show_tab(Tab::positions);
    EXPECT_EQ(host->ui().positions_hint->text(), widgets::wrap_text(label_text("map.no_install", "ja")));
    EXPECT_EQ(host->ui().country_names.at("red_ids")->text(), QString());
    // Starting values: nothing from the machine, the year blank.
    EXPECT_EQ(host.value("year"), QString());
    EXPECT_EQ(host.value("start_seconds"), QStringLiteral("12:00"));
    EXPECT_EQ(host.value("map_zoom"), QStringLiteral("100000"));
    EXPECT_FALSE(host->ui().dust_check->isChecked());
    EXPECT_FALSE(host->ui().dust_var->value());
    host->set_value("enable_dust", "1");
    EXPECT_TRUE(host->ui().dust_check->isChecked());
    host->ui().dust_var->set(false);
    EXPECT_FALSE(host->ui().dust_check->isChecked());
    EXPECT_EQ(host->windowTitle(), QStringLiteral("新規ミッション（構造候補）"));
}

// The hints wrap at the dialog's width minus 60: wider, they take fewer and
// longer lines; narrower again, they wrap again and the form still fits its
// tab.
TEST(NewMissionDialog, HintsWrapWithTheDialogWidth) {
    Host host("ja", false);
    host.show_tab(Tab::positions);
    for (const int width : {1100, 640}) {
        SCOPED_TRACE(width);
        host->resize(width, 600);
        settle();
        ASSERT_EQ(host->width(), width);
        for (QLabel* hint : {host->ui().install_hint.data(), host->ui().positions_hint.data()}) {
            SCOPED_TRACE(hint->text().toStdString());
            EXPECT_EQ(hint->minimumWidth(), widgets::even_wrap_width(hint->text(), hint->font(), width - 60));
            EXPECT_EQ(hint->minimumHeight(), hint->heightForWidth(hint->minimumWidth()));
        }
        for (const Tab tab : {Tab::general, Tab::positions})
            EXPECT_LE(host->ui().form_frames.at(tab)->minimumSizeHint().width(),
                      host->ui().tab_frames.at(tab)->viewport()->width());
        EXPECT_LE(host->ui().facts_label->maximumWidth(), width - 20);
    }
    // At 1100 pixels the Japanese installation hint is one line, longer than
    // a fixed wrap of 480 would allow.
    host->resize(1100, 600);
    settle();
    EXPECT_GT(host->ui().install_hint->minimumWidth(), 480);
}

TEST(NewMissionDialog, TheTheatreListAndTheMapHints) {
    Host host;
    auto* theatre = qobject_cast<QComboBox*>(host->widget_for("theatre_id"));
    ASSERT_NE(theatre, nullptr);
    EXPECT_EQ(theatre->count(), 2);
    EXPECT_EQ(theatre->itemText(0), QStringLiteral("Testland"));
    EXPECT_TRUE(host->ui().install_hint.isNull());
    EXPECT_TRUE(host->ui().defaults_button->isEnabled());
    // Nothing is looked up before the Positions tab shows a theatre.
    host->set_value("theatre_id", "Testland");
    EXPECT_EQ(host.lookups, 0);

    host->set_value("theatre_id", "");
    host.show_tab(Tab::positions);
    EXPECT_EQ(host->ui().positions_hint->text(), widgets::wrap_text(label_text("map.no_theatre", "ja")));
    EXPECT_FALSE(host->ui().position_map->isVisible());

    host->set_value("theatre_id", "Noproj");
    host->refresh_map();
    EXPECT_EQ(host->ui().positions_hint->text(),
              widgets::wrap_text(
                  label_text("map.unavailable", "ja",
                             {{"theatre", "Noproj"}, {"reason", map_view::geo_reason_ja(geo::NOT_INSTALLED)}})));
    EXPECT_FALSE(host->ui().position_map->isVisible());
    host->apply_language("en");
    EXPECT_EQ(host->ui().positions_hint->text(),
              wrapped("Cannot draw Noproj (the terrain is not installed in this DCS). Type X and Y below."));

    // A name outside the list is still taken; the lookup gives no layer.
    host->set_value("theatre_id", " Elsewhere ");
    host->refresh_map();
    EXPECT_EQ(host->ui().positions_hint->text(), wrapped("Cannot draw Elsewhere (-). Type X and Y below."));

    host->set_value("theatre_id", "Testland");
    host->refresh_map();
    EXPECT_TRUE(host->ui().position_map->isVisible());
    EXPECT_TRUE(host->ui().target_line->isVisible());
    EXPECT_EQ(host->drawn_theatre(), std::optional<Text>(U"Testland"));
    host->refresh_map();
    host->apply_language("ja");
    // Each theatre is looked up once per dialog.
    EXPECT_EQ(host.lookups, 3);
}

// A lookup that throws leaves the map unavailable; the tab still shows.
TEST(NewMissionDialog, AFailingTerrainLookupShowsTheMapUnavailable) {
    Host host("en");
    host->set_value("theatre_id", "Broken");
    host.show_tab(Tab::positions);
    EXPECT_EQ(host->ui().positions_hint->text(), wrapped("Cannot draw Broken (-). Type X and Y below."));
    EXPECT_FALSE(host->ui().position_map->isVisible());
    EXPECT_EQ(host.lookups, 1);
}

TEST(NewMissionDialog, FourClicksPlaceTheBullseyesAndTheMapCentre) {
    Host host;
    host->set_value("theatre_id", "Testland");
    host.show_tab(Tab::positions);
    ASSERT_TRUE(host->ui().position_map->isVisible());
    const auto* canvas = host->ui().position_map->canvas();
    ASSERT_GT(canvas->width(), 1);
    EXPECT_EQ(host->ui().target_var->value().toStdString(), "bullseye_red");

    // Empty map space, far from both airfields.
    const std::vector<std::pair<double, double>> spots = {{50000, 20000}, {60000, 30000}, {70000, 40000},
                                                           {80000, 50000}, {40000, 60000}};
    const std::vector<std::string> order = {"bullseye_red", "bullseye_blue", "bullseye_neutrals", "map_center",
                                            "map_center"};
    std::vector<QString> written_x;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        EXPECT_EQ(host->ui().target_var->value().toStdString(), order[i]) << i;
        const QPoint at = host.on_canvas(spots[i].first, spots[i].second);
        const auto [mx, my] =
            map_view::to_world(host->ui().position_map->view(), canvas->width(), canvas->height(), at.x(), at.y());
        host.click_map(at);
        EXPECT_EQ(host.value(order[i] + "_x"), QString::number(std::nearbyint(mx), 'f', 0)) << i;
        EXPECT_EQ(host.value(order[i] + "_y"), QString::number(std::nearbyint(my), 'f', 0)) << i;
        written_x.push_back(host.value(order[i] + "_x"));
    }
    EXPECT_EQ(host->ui().target_var->value().toStdString(), "map_center");
    EXPECT_TRUE(host->ui().target_buttons.at("map_center")->isChecked());
    // The earlier targets kept their places; the fifth click moved the centre.
    EXPECT_NE(host.value("bullseye_red_x"), host.value("map_center_x"));
    EXPECT_TRUE(host->placement_text().startsWith(QStringLiteral("地図中心を X ")));
    EXPECT_TRUE(host->ui().positions_hint->text().contains(widgets::wrap_text(host->placement_text())));

    // Four markers on the map; a click on the blue one makes it the target
    // and changes no value.
    ASSERT_EQ(host->ui().position_map->scene().items.size(), 4u);
    const FormValues before = host->values();
    const double bx = host.value("bullseye_blue_x").toDouble();
    const double by = host.value("bullseye_blue_y").toDouble();
    host.click_map(host.on_canvas(bx, by));
    EXPECT_EQ(host->ui().target_var->value().toStdString(), "bullseye_blue");
    EXPECT_TRUE(host->ui().target_buttons.at("bullseye_blue")->isChecked());
    // Writing the variable makes that target current, as its button does.
    host->ui().target_var->set("bullseye_neutrals");
    EXPECT_TRUE(host->ui().target_buttons.at("bullseye_neutrals")->isChecked());
    EXPECT_EQ(host->ui().position_map->selected(), (std::set<map_view::Key>{{Text(U"bullseye"), Text(U"neutrals")}}));
    host->ui().target_var->set("bullseye_blue");
    EXPECT_EQ(host->ui().position_map->selected(), (std::set<map_view::Key>{{Text(U"bullseye"), Text(U"blue")}}));
    EXPECT_EQ(host->values(), before);

    // Typing X and Y moves a marker; a text that is no finite number removes
    // it.
    host->set_value("bullseye_red_x", " 1234.5 ");
    auto red = std::find_if(host->ui().position_map->scene().items.begin(),
                            host->ui().position_map->scene().items.end(), [](const map_view::MapItem& item) {
                                return item.key == map_view::Key{Text(U"bullseye"), Text(U"red")};
                            });
    ASSERT_NE(red, host->ui().position_map->scene().items.end());
    EXPECT_EQ(red->x, 1234.5);
    EXPECT_EQ(red->kind, map_view::ItemKind::bullseye);
    EXPECT_EQ(red->coalition, "red");
    EXPECT_EQ(red->label, U"赤 ブルズアイ");
    host->set_value("bullseye_red_x", "inf");
    EXPECT_EQ(host->ui().position_map->scene().items.size(), 3u);
    // Each placement is one undoable step of its entry.
    host->set_value("bullseye_red_x", "1");
    ASSERT_NE(written_x[3], written_x[4]);
    press(host->ui().vars.at("map_center_x"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(host.value("map_center_x"), written_x[3]);
}

TEST(NewMissionDialog, AClickNearAnAirfieldTakesItsPosition) {
    Host host("en");
    host->set_value("theatre_id", "Testland");
    host.show_tab(Tab::positions);
    const double scale = host->ui().position_map->view().scale;
    ASSERT_GT(scale, 0.0);
    // 8 pixels from "Field" at (3000, 4000): the airfield's position.
    host->place_point(3000 + 8.0 / scale * 0.6, 4000 + 8.0 / scale * 0.8);
    EXPECT_EQ(host.value("bullseye_red_x"), QStringLiteral("3000"));
    EXPECT_EQ(host.value("bullseye_red_y"), QStringLiteral("4000"));
    EXPECT_EQ(host->placement_text(), QStringLiteral("Red bullseye placed at Field."));
    EXPECT_TRUE(host->ui().positions_hint->text().endsWith(wrapped("Red bullseye placed at Field.")));
    // 12 pixels away: the click's own position in whole metres.
    const double x = 3000 + 12.0 / scale;
    host->place_point(x, 4000.5);
    const QString expected = QString::number(std::nearbyint(x), 'f', 0);
    EXPECT_EQ(host.value("bullseye_blue_x"), expected);
    EXPECT_EQ(host.value("bullseye_blue_y"), QStringLiteral("4000"));  // half to even
    EXPECT_EQ(host->placement_text(), QStringLiteral("Blue bullseye placed at X %1 / Y 4000.").arg(expected));
    host->place_point(50000.5, 60001.5);
    EXPECT_EQ(host.value("bullseye_neutrals_x"), QStringLiteral("50000"));
    EXPECT_EQ(host.value("bullseye_neutrals_y"), QStringLiteral("60002"));
    // Switching the language forgets the placement text.
    host->apply_language("ja");
    EXPECT_TRUE(host->placement_text().isEmpty());
    EXPECT_EQ(host->ui().positions_hint->text(), widgets::wrap_text(label_text("map.ready", "ja")));
}

TEST(NewMissionDialog, CreateWithAnEmptyYearShowsTheFormErrorInEitherLanguage) {
    Host host;
    host->set_value("theatre_id", "Testland");
    host->set_value("month", "x");
    host.show_tab(Tab::briefings);
    host->set_value("description_text", "Line one\nLine two");
    const FormValues before = host->values();
    host->create();
    settle();
    ASSERT_FALSE(host->closed());
    EXPECT_EQ(host->error_source(), ErrorSource::form);
    EXPECT_EQ(host->error_text(), QStringLiteral("入力を確認してください: 年 入力が必要です"));
    EXPECT_TRUE(host->ui().error_label->isVisible());
    EXPECT_EQ(host->ui().error_label->toPlainText(), host->error_text());
    EXPECT_EQ(host->ui().notebook->currentWidget(), host->ui().tab_frames.at(Tab::general).data());
    EXPECT_TRUE(host->widget_for("year")->hasFocus() || host->widget_for("year")->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(host->values(), before);

    // The language box re-renders the error; every value stays.
    host->ui().language_box->setCurrentIndex(1);
    emit host->ui().language_box->activated(1);
    settle();
    EXPECT_EQ(host->language(), "en");
    EXPECT_EQ(host->error_text(), QStringLiteral("Please check the input: Year is required"));
    EXPECT_EQ(host->windowTitle(), QStringLiteral("New mission (structural candidate)"));
    EXPECT_EQ(host->ui().create_button->text(), QStringLiteral("Create"));
    EXPECT_EQ(host->values(), before);

    // A year typed as "2024.0" reaches the parser as typed.
    host->set_value("year", "2024.0");
    host->create();
    EXPECT_EQ(host->error_text(),
              QStringLiteral("Please check the input: Year must be a whole number (no fraction or exponent)"));
    EXPECT_EQ(host.value("year"), QStringLiteral("2024.0"));

    // 30 February is the builder's to refuse, in English after the intro.
    host.fill_valid();
    host->set_value("month", "2");
    host->set_value("day", "30");
    host->apply_language("ja");
    host->create();
    EXPECT_EQ(host->error_source(), ErrorSource::core);
    EXPECT_TRUE(host->error_text().startsWith(QStringLiteral("作成できません（詳細は英語のみ）: ")));
    EXPECT_GT(host->error_text().size(), qs(label_text("intro.core", "ja")).size());
    EXPECT_FALSE(host->closed());
    EXPECT_EQ(host.value("day"), QStringLiteral("30"));

    // The dust switch's field is on the Weather tab.
    host->set_value("day", "1");
    host->set_value("dust_density", "");
    host->create();
    EXPECT_EQ(host->ui().notebook->currentWidget(), host->ui().tab_frames.at(Tab::weather).data());
}

TEST(NewMissionDialog, AValidCreateReturnsACandidateThatOpens) {
    theme::apply();
    bool created = false;
    const std::optional<NewMissionDialogResult> result = show_new_mission_dialog(
        nullptr, "en", {U"Testland"}, small_catalog(), {}, [&created](NewMissionDialog& dialog) {
            dialog.set_value("theatre_id", "Caucasus");
            dialog.set_value("year", "2024");
            dialog.set_value("month", "6");
            dialog.set_value("day", "1");
            dialog.fill_coalition_defaults();
            dialog.set_value("sortie", QStringLiteral("出撃"));
            // The dust switch is the check box's variable.
            dialog.ui().dust_check->click();
            EXPECT_TRUE(dialog.ui().dust_var->value());
            dialog.set_value("dust_density", "300");
            QTimer::singleShot(0, &dialog, [&dialog, &created] {
                created = true;
                dialog.create();
            });
        });
    settle();
    ASSERT_TRUE(created);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->language, "en");
    EXPECT_EQ(result->candidate.spec.coalition_country_ids.blue, (std::vector<new_mission::Integer>{2, 4}));
    EXPECT_TRUE(result->candidate.spec.weather.enable_dust);
    const auto archive = result->candidate.to_archive();
    ASSERT_NE(archive, nullptr);
    const editor::Editor opened(archive);
    EXPECT_TRUE(opened.groups().empty());
    for (const localization::BriefingField& field : localization::describe_localization(opened))
        EXPECT_TRUE(field.editable()) << field.field << ": " << field.read_only_reason;

    // Cancel, and the window's close button, give no result.
    EXPECT_FALSE(show_new_mission_dialog(nullptr, "ja", {}, nullptr, {}, [](NewMissionDialog& dialog) {
                     QTimer::singleShot(0, &dialog, [&dialog] { dialog.ui().cancel_button->click(); });
                 }).has_value());
    EXPECT_FALSE(show_new_mission_dialog(nullptr, "ja", {}, nullptr, {}, [](NewMissionDialog& dialog) {
                     QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
                 }).has_value());
    settle();
}

TEST(NewMissionDialog, ACandidateThatDoesNotOpenIsShownAndKeepsTheDialogOpen) {
    Host host("en");
    host.fill_valid();
    host->hooks().open_candidate = [](const new_mission::NewMissionCandidate&) {
        throw archive::ArchiveError("not a readable ZIP archive");
    };
    host->create();
    EXPECT_EQ(host->error_source(), ErrorSource::archive);
    EXPECT_EQ(host->error_text(),
              QStringLiteral("Candidate could not be opened (detail is English only): ArchiveError: not a readable ZIP archive"));
    EXPECT_FALSE(host->closed());
    EXPECT_FALSE(host->result().has_value());
}

// Errors of any kind from the builder or the opening are shown with their
// kind and never leave the Create button's slot.
TEST(NewMissionDialog, UnexpectedErrorsOfCreateAreShown) {
    Host host("en");
    host.fill_valid();
    host->hooks().build = [](const new_mission::NewMissionSpec&) -> new_mission::NewMissionCandidate {
        throw std::logic_error("builder broke");
    };
    host->ui().create_button->click();
    EXPECT_EQ(host->error_source(), ErrorSource::core);
    EXPECT_TRUE(host->error_text().endsWith(QStringLiteral("logic_error: builder broke"))) << host->error_text().toStdString();
    EXPECT_FALSE(host->closed());

    Host other("en");
    other.fill_valid();
    other->hooks().open_candidate = [](const new_mission::NewMissionCandidate&) { throw 42; };
    other->ui().create_button->click();
    EXPECT_EQ(other->error_source(), ErrorSource::archive);
    EXPECT_EQ(other->error_text(), QStringLiteral("Candidate could not be opened (detail is English only): "
                                                  "unknown: an error of an unknown type"));
    EXPECT_FALSE(other->closed());
    EXPECT_FALSE(other->result().has_value());
}

TEST(NewMissionDialog, CoalitionDefaultsAndCountryNames) {
    Host host("en");
    host->ui().defaults_button->click();
    EXPECT_EQ(host.value("red_ids"), QStringLiteral("0"));
    EXPECT_EQ(host.value("blue_ids"), QStringLiteral("2, 4"));
    EXPECT_EQ(host.value("neutral_ids"), QString());
    EXPECT_EQ(host->ui().country_names.at("blue_ids")->text(), wrapped("Countries (2): USA, UK"));
    // Control-z in one list brings back its own earlier text only.
    host->ui().vars.at("blue_ids")->setFocus();
    press(host->ui().vars.at("blue_ids"), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(host.value("blue_ids"), QString());
    EXPECT_EQ(host.value("red_ids"), QStringLiteral("0"));

    host->set_value("red_ids", "0,1,2,3,4,5,6,7");
    EXPECT_EQ(host->ui().country_names.at("red_ids")->text(),
              wrapped("Countries (8): Russia, Ukraine, USA, Turkey, UK, France and 2 more"));
    host->apply_language("ja");
    EXPECT_EQ(host->ui().country_names.at("red_ids")->text(),
              wrapped("8 か国: Russia, Ukraine, USA, Turkey, UK, France ほか 2 か国"));
    host->set_value("red_ids", "2, 99");
    EXPECT_EQ(host->ui().country_names.at("red_ids")->text(), wrapped("2 か国: USA, ? (99)"));
    host->set_value("red_ids", "2,,");
    EXPECT_EQ(host->ui().country_names.at("red_ids")->text(), QString());
}

TEST(NewMissionDialog, KeysAndTheWheel) {
    Host host;
    host->resize(560, 420);
    settle();
    // The wheel over the month spin box scrolls the General tab.
    QScrollArea* general = host->ui().tab_frames.at(Tab::general);
    ASSERT_GT(general->verticalScrollBar()->maximum(), 0);
    host->set_value("month", "5");
    auto* month = host->widget_for("month");
    send_wheel(qobject_cast<QAbstractSpinBox*>(month)->findChild<QLineEdit*>(), -120);
    EXPECT_GT(general->verticalScrollBar()->value(), 0);
    EXPECT_EQ(host.value("month"), QStringLiteral("5"));
    // The arrows step, wrapping around for the month and the day, not for
    // the year; a text that is no whole number steps from the low end.
    auto* spin = qobject_cast<FreeSpinBox*>(month);
    ASSERT_NE(spin, nullptr);
    host->set_value("month", "12");
    spin->stepBy(1);
    EXPECT_EQ(host.value("month"), QStringLiteral("1"));
    spin->stepBy(-1);
    EXPECT_EQ(host.value("month"), QStringLiteral("12"));
    auto* year = qobject_cast<FreeSpinBox*>(host->widget_for("year"));
    year->stepBy(1);
    EXPECT_EQ(host.value("year"), QStringLiteral("1900"));
    host->set_value("year", "2100");
    year->stepBy(1);
    EXPECT_EQ(host.value("year"), QStringLiteral("2100"));
    // Typed text is never corrected.
    host->set_value("year", "");
    year->setFocus();
    QTest::keyClicks(year, "2024.0");
    settle();
    EXPECT_EQ(host.value("year"), QStringLiteral("2024.0"));
    // Each change is one step of the spin box's history.
    press(year, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(host.value("year"), QStringLiteral("2024."));
    press(year, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(host.value("year"), QStringLiteral("2024.0"));

    // Return in a single-line entry runs Create.
    host->ui().vars.at("sortie")->setFocus();
    press(host->ui().vars.at("sortie"), Qt::Key_Return);
    EXPECT_EQ(host->error_source(), ErrorSource::form);
    // In a briefing text it breaks the line.
    QPlainTextEdit* briefing = host->ui().texts.at("red_task");
    briefing->setFocus();
    settle();
    QTest::keyClicks(briefing, "a");
    press(briefing, Qt::Key_Return);
    QTest::keyClicks(briefing, "b");
    EXPECT_EQ(host.value("red_task"), QStringLiteral("a\nb"));
    press(briefing, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(host.value("red_task"), QStringLiteral("a\nb"));
    EXPECT_EQ(host.value("red_task"), QStringLiteral("a\n"));  // the line break closed the first level
    // On the focused Cancel button it cancels.
    host->ui().cancel_button->setFocus();
    press(host->ui().cancel_button, Qt::Key_Return);
    EXPECT_TRUE(host.dialog.isNull() || host->closed());
}

// Every marker's name on the map covers no other text of the map, as the
// painter places it.
void expect_marker_names_apart(const map_view::MapView& map) {
    std::vector<QRectF> names;
    std::vector<QRectF> others;
    for (const map_view::Prim& prim : map.last_plan().prims) {
        if (prim.op != map_view::PrimOp::text) continue;
        const bool name = prim.size == 9 && prim.anchor == map_view::Anchor::w && prim.tag.empty();
        (name ? names : others).push_back(map_draw::text_bounds(prim));
    }
    ASSERT_EQ(names.size(), detail::MAP_TARGETS.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_FALSE(names[i].intersects(names[j])) << i << " " << j;
        for (const QRectF& other : others) EXPECT_FALSE(names[i].intersects(other)) << i;
    }
}

// The one visible menu, or nullptr.
QMenu* open_menu() {
    QMenu* found = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget); menu != nullptr && menu->isVisible()) {
            if (found != nullptr) return nullptr;
            found = menu;
        }
    }
    return found;
}

// A menu's entry by the start of its text (Qt's texts, untranslated in the
// tests).
QAction* menu_entry(QMenu* menu, QLatin1String start) {
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith(start)) return action;
    }
    return nullptr;
}

// The context menu of a single-line entry, a theatre combo box and a date
// spin box, by a right click on its text and by the menu key on the field,
// undoes and redoes the field's own history (here a text set by the program,
// which the line edit's own undo does not know); a spin box's menu keeps its
// steps. Ctrl+Shift+Z redoes on each.
TEST(NewMissionDialog, TheFieldsContextMenusRunTheirHistories) {
    Host host;
    host->resize(760, 640);
    settle();
    struct Case {
        std::string key;
        QString first, second;
        bool steps;
    };
    const Case cases[] = {
        {"sortie", QStringLiteral("one"), QStringLiteral("two"), false},
        {"theatre_id", QStringLiteral("Noproj"), QStringLiteral("Testland"), false},
        {"month", QStringLiteral("3"), QStringLiteral("4"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        QWidget* field = host->widget_for(c.key);
        QLineEdit* edit = host->ui().vars.at(c.key);
        ASSERT_NE(field, nullptr);
        host->set_value(c.key, c.first);
        host->set_value(c.key, c.second);
        field->setFocus();
        settle();
        // A right click comes to the text under the pointer, the menu key to
        // the focused field.
        for (const bool by_mouse : {true, false}) {
            QWidget* target = by_mouse ? static_cast<QWidget*>(edit) : field;
            QContextMenuEvent event(by_mouse ? QContextMenuEvent::Mouse : QContextMenuEvent::Keyboard, QPoint(4, 4),
                                    target->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(target, &event);
            settle();
            QMenu* menu = open_menu();
            ASSERT_NE(menu, nullptr) << by_mouse;
            QAction* undo = menu_entry(menu, QLatin1String("&Undo"));
            QAction* redo = menu_entry(menu, QLatin1String("&Redo"));
            ASSERT_NE(undo, nullptr);
            ASSERT_NE(redo, nullptr);
            EXPECT_TRUE(undo->isEnabled());
            EXPECT_FALSE(redo->isEnabled());
            EXPECT_EQ(menu_entry(menu, QLatin1String("&Step up")) != nullptr, c.steps);
            undo->trigger();
            EXPECT_EQ(host.value(c.key), c.first);
            menu->close();
            settle();
            QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            settle();
            EXPECT_EQ(host.value(c.key), c.second);
        }
    }
    // A spin box's steps step it.
    host->set_value("month", "5");
    QWidget* month = host->widget_for("month");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), month->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(month, &event);
    settle();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(menu_entry(menu, QLatin1String("&Step up")), nullptr);
    menu_entry(menu, QLatin1String("&Step up"))->trigger();
    EXPECT_EQ(host.value("month"), QStringLiteral("6"));
    menu->close();
    settle();
}

// A field's menu that is open when the dialog closes goes with it: an entry,
// the theatre combo box, a date spin box (whose menu has its steps) and a
// briefing box.
TEST(NewMissionDialog, AFieldsOpenMenuGoesWithTheDialog) {
    for (const char* key : {"sortie", "theatre_id", "month", "description_text"}) {
        SCOPED_TRACE(key);
        Host host;
        host->set_value(key, QStringLiteral("1"));
        host->set_value(key, QStringLiteral("2"));
        QWidget* field = host->widget_for(key);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(4, 4), field->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(field, &event);
        settle();
        const QPointer<QMenu> menu = open_menu();
        ASSERT_FALSE(menu.isNull());
        host->cancel();
        settle();
        EXPECT_TRUE(menu.isNull());
        EXPECT_EQ(open_menu(), nullptr);
    }
}

// A briefing box keeps 200 undo levels: after 201 edits, 200 undos reach the
// text after the first edit, and one more changes nothing.
TEST(NewMissionDialog, BriefingUndoKeepsTwoHundredLevels) {
    Host host;
    QPlainTextEdit* briefing = host->ui().texts.at("description_text");
    for (int i = 0; i < 201; ++i) {
        QTextCursor cursor(briefing->document());
        cursor.insertText(QString::number(i % 10));  // at the start: no two edits merge
    }
    const QString full = briefing->toPlainText();
    ASSERT_EQ(full.size(), 201);
    for (int i = 0; i < 200; ++i) QTest::keyClick(briefing, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(briefing->toPlainText(), QStringLiteral("0"));
    press(briefing, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(briefing->toPlainText(), QStringLiteral("0"));
    press(briefing, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(briefing->toPlainText(), QStringLiteral("10"));
    EXPECT_EQ(host.value("description_text"), QStringLiteral("10"));
}

TEST(NewMissionDialog, EscapeCancelsAndTheWheelOverTheMapZooms) {
    Host host;
    host->set_value("theatre_id", "Testland");
    host.show_tab(Tab::positions);
    host->resize(560, 420);
    settle();
    QScrollArea* positions = host->ui().tab_frames.at(Tab::positions);
    const int scrolled = positions->verticalScrollBar()->value();
    const double scale = host->ui().position_map->view().scale;
    send_wheel(host->ui().position_map->canvas(), 120);
    settle();
    EXPECT_GT(host->ui().position_map->view().scale, scale);
    EXPECT_EQ(positions->verticalScrollBar()->value(), scrolled);

    // Escape during a drag on the map only ends the drag.
    QWidget* canvas = host->ui().position_map->canvas();
    const QPoint start(canvas->width() / 2, canvas->height() / 2);
    QTest::mousePress(canvas, Qt::LeftButton, {}, start);
    QTest::mouseMove(canvas, start + QPoint(40, 10));
    settle();
    ASSERT_TRUE(host->ui().position_map->drag_mode().has_value());
    press(canvas, Qt::Key_Escape);
    ASSERT_FALSE(host.dialog.isNull());
    EXPECT_FALSE(host->closed());
    EXPECT_FALSE(host->ui().position_map->drag_mode().has_value());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, start + QPoint(40, 10));
    settle();
    EXPECT_FALSE(host->closed());

    // At any other moment Escape cancels.
    host->ui().vars.at("map_zoom")->setFocus();
    press(host->ui().vars.at("map_zoom"), Qt::Key_Escape);
    EXPECT_TRUE(host.dialog.isNull() || host->closed());
}

TEST(NewMissionDialog, Screens) {
    Host host;
    host->resize(760, 640);
    host->set_value("theatre_id", "Testland");
    host->set_value("red_ids", "0, 1");
    host->set_value("blue_ids", "2,3,4,5,6,7,99");
    host->create();  // the year is empty
    settle();
    ASSERT_EQ(host->error_source(), ErrorSource::form);
    for (const Tab tab : TABS) {
        host.show_tab(tab);
        if (tab == Tab::positions) {
            host->place_point(50000, 20000);
            // Two bullseyes at one airfield, beside the map centre.
            host->place_point(3001, 4001);
            host->place_point(3001, 4001);
        }
        settle();
        EXPECT_LE(host->width(), 1280);
        EXPECT_LE(host->height(), 720);
        quorvane_test::save_screenshot(host.dialog, QStringLiteral("new_mission_%1_ja").arg(qs(to_text(tab))));
        if (tab == Tab::positions) expect_marker_names_apart(*host->ui().position_map);
    }
    host->apply_language("en");
    host.show_tab(Tab::general);
    quorvane_test::save_screenshot(host.dialog, QStringLiteral("new_mission_general_en"));
    host.show_tab(Tab::positions);
    quorvane_test::save_screenshot(host.dialog, QStringLiteral("new_mission_positions_en"));

    // Without an installation the two hints stand above the fields, wrapped
    // to the dialog's width.
    Host bare("ja", false);
    bare->resize(760, 640);
    settle();
    quorvane_test::save_screenshot(bare.dialog, QStringLiteral("new_mission_general_no_install_ja"));
    bare.show_tab(Tab::positions);
    quorvane_test::save_screenshot(bare.dialog, QStringLiteral("new_mission_positions_no_install_ja"));
}

}  // namespace

}  // namespace new_mission_dialog_test
