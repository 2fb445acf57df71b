// The group placement dialog on a test host: the window's submit and preview
// over one editor (or fakes), the aircraft support probe and its bounds, the
// category and type notes, a placement that locks the form, refusals that
// keep the input, and screenshots of a vehicle and an aircraft group.
#include "quorvane/gui/dialogs/placement_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace placement_dialog_test {

namespace {

using namespace quorvane;
using namespace quorvane::placement_dialog;
using placement_dialog::text;
using quorvane_test::make_editor;
using quorvane_test::T;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
// What a wrapping label shows for a text.
QString shown(std::string_view utf8) { return widgets::wrap_text(utf8); }

// Blue USA (2) with T-72B vehicles, an F-16 (callsign Enfield11) and an
// A-10C (Uzi11) that start in the air; red Russia (0) with a Mi-8 helicopter
// of numeric callsign 101.
const char* MISSION = R"~(mission = {
    ["coalition"] = {
        ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
            ["vehicle"] = { ["group"] = { [1] = { ["groupId"] = 1, ["name"] = "Armor", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "Armor-1", ["type"] = "T-72B" } } } } },
            ["plane"] = { ["group"] = {
                [1] = { ["groupId"] = 2, ["name"] = "Viper", ["task"] = "CAP", ["frequency"] = 251, ["modulation"] = 0,
                    ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["alt"] = 2000, ["x"] = 0, ["y"] = 0, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                    ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "Viper-1", ["type"] = "F-16C_50", ["payload"] = { ["fuel"] = 3000, ["chaff"] = 30, ["flare"] = 30 }, ["callsign"] = { [1] = 1, [2] = 1, [3] = 1, ["name"] = "Enfield11" }, ["onboard_num"] = "010" } } },
                [2] = { ["groupId"] = 3, ["name"] = "Hog", ["task"] = "CAS",
                    ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["alt"] = 2000, ["x"] = 0, ["y"] = 0, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                    ["units"] = { [1] = { ["unitId"] = 3, ["name"] = "Hog-1", ["type"] = "A-10C", ["payload"] = { ["fuel"] = 5000, ["chaff"] = 240, ["flare"] = 120 }, ["callsign"] = { [1] = 3, [2] = 1, [3] = 1, ["name"] = "Uzi11" }, ["onboard_num"] = "011" } } } } },
        } } },
        ["red"] = { ["country"] = { [1] = { ["id"] = 0, ["name"] = "Russia",
            ["helicopter"] = { ["group"] = { [1] = { ["groupId"] = 4, ["name"] = "Hip", ["task"] = "Transport",
                ["route"] = { ["points"] = { [1] = { ["type"] = "Turning Point", ["action"] = "Turning Point", ["alt"] = 500, ["x"] = 0, ["y"] = 0, ["task"] = { ["id"] = "ComboTask", ["params"] = { ["tasks"] = {} } } } } },
                ["units"] = { [1] = { ["unitId"] = 4, ["name"] = "Hip-1", ["type"] = "Mi-8MT", ["payload"] = { ["fuel"] = 1929, ["chaff"] = 0, ["flare"] = 128 }, ["callsign"] = 101, ["onboard_num"] = "050" } } } } } } } },
    },
    ["coalitions"] = { ["blue"] = { [1] = 2, [2] = 80 }, ["red"] = { [1] = 0 } },
}
)~";

// The window's share of the dialog, over one editor: the preview answers
// nothing while busy or once the mission text moved; the submit refuses while
// busy and otherwise places with the text the dialog was opened on.
struct Host {
    explicit Host(std::string_view mission = MISSION)
        : editor(std::make_unique<editor::Editor>(make_editor(mission))), opened(editor->text()) {}

    placement::PlacementArgs core(const GroupArguments& args) const {
        placement::PlacementArgs kwargs = args.core_kwargs();
        kwargs.catalog = catalog;
        return kwargs;
    }
    Preview preview() {
        return [this](const GroupArguments& args) -> std::optional<placement::PlacementPreview> {
            ++previews;
            if (busy || editor->text() != opened) return std::nullopt;
            return placement::describe_add_group(*editor, opened, core(args));
        };
    }
    Submit submit() {
        return [this](const GroupArguments& args) -> std::any {
            ++submits;
            last = args;
            if (busy) throw editor::EditorError("別の処理が実行中です。終わってからもう一度試してください。");
            return placement::add_group(*editor, opened, core(args));
        };
    }
    GroupDialogArgs dialog_args(bool with_preview = true) {
        GroupDialogArgs args;
        args.types = catalog::mission_types(*editor);
        args.submit = submit();
        if (with_preview) args.preview = preview();
        args.catalog = catalog;
        return args;
    }

    std::unique_ptr<editor::Editor> editor;
    CompactText opened;
    const catalog::InstallCatalog* catalog = nullptr;
    bool busy = false;
    int previews = 0;
    int submits = 0;
    std::optional<GroupArguments> last;
};

std::string trimmed_country(const GroupAddDialog& dialog) {
    return dialog.ui().country->currentText().trimmed().toStdString();
}

// Selects a box's item as the user does: the position, then the signal.
void choose(QComboBox* box, int index) {
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void choose_category(GroupAddDialog& dialog, std::string_view code) {
    const auto at = std::find(ALL_CATEGORY_CODES.begin(), ALL_CATEGORY_CODES.end(), code);
    choose(dialog.ui().category, static_cast<int>(at - ALL_CATEGORY_CODES.begin()));
}

// Types into an editable box and leaves it.
void type_in(GroupAddDialog& dialog, QComboBox* box, const QString& typed) {
    box->setEditText(typed);
    dialog._air_inputs_changed();
}

std::unique_ptr<GroupAddDialog> open(GroupDialogArgs args) {
    auto dialog = std::make_unique<GroupAddDialog>(nullptr, std::move(args));
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

TEST(PlacementDialog, RefusesAnUnknownLanguageBeforeAnyWindow) {
    const int before = static_cast<int>(QApplication::topLevelWidgets().size());
    GroupDialogArgs args;
    args.language = "de";
    try {
        GroupAddDialog dialog(nullptr, std::move(args));
        ADD_FAILURE() << "accepted de";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "language must be one of ('ja', 'en')");
    }
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), before);
}

TEST(PlacementDialog, SpeaksEnglishWhenAsked) {
    Host host;
    GroupDialogArgs args = host.dialog_args(false);
    args.language = "en";
    auto dialog = open(std::move(args));
    EXPECT_EQ(dialog->windowTitle(), "Place a ground vehicle, ship, static or aircraft group");
    EXPECT_EQ(dialog->ui().apply->text(), "Place");
    // The Place button keeps the plain button look, not the accent one.
    EXPECT_FALSE(dialog->ui().apply->property(theme::LOOK_PROPERTY).isValid());
    EXPECT_EQ(dialog->ui().cancel->text(), "Cancel");
    EXPECT_EQ(dialog->ui().category->itemText(3), "Aircraft (unavailable)");
    EXPECT_EQ(dialog->ui().country->currentText(), "0: Russia");
    dialog->ui().heading->setText("361");
    dialog->ui().unit_type->setEditText("T-72B");
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(dialog->ui().message->text(),
              shown("Please check the input: Heading (degrees, 0-360) enter 0 to 360 degrees"));
}

TEST(PlacementDialog, WithoutAPreviewBothAircraftCategoriesAreUnavailable) {
    Host host;
    auto dialog = open(host.dialog_args(false));
    const std::string reason = "この画面では航空機の配置可否を確認できません。";
    EXPECT_EQ(dialog->category_note_text(), "航空機: " + reason + "  ヘリコプター: " + reason);
    EXPECT_EQ(dialog->ui().category_note->text(), shown(dialog->category_note_text()));
    EXPECT_EQ(dialog->ui().category->itemText(3), "航空機（使えません）");
    EXPECT_EQ(dialog->ui().category->itemText(4), "ヘリコプター（使えません）");
    EXPECT_EQ(dialog->ui().category->itemText(0), "地上車両");
    EXPECT_EQ(dialog->windowTitle(), "地上車両・艦船・静的物体・航空機を配置");

    // Choosing one is undone; the note then begins with the undone sentence.
    choose_category(*dialog, "plane");
    EXPECT_EQ(dialog->_category(), "vehicle");
    EXPECT_EQ(dialog->ui().category_note->text(),
              shown("この条件では選べません。種別は変えずに残しました。  " + dialog->category_note_text()));
    EXPECT_FALSE(dialog->ui().altitude->isVisibleTo(dialog.get()));
}

TEST(PlacementDialog, EmptyCountryAsksNoPreview) {
    Host host;
    GroupDialogArgs args = host.dialog_args();
    args.types.countries.clear();  // no choice to start with
    auto dialog = open(std::move(args));
    EXPECT_EQ(dialog->ui().country->currentText(), "");
    EXPECT_EQ(host.previews, 0);
    const std::string reason = "国と型を入力すると、航空機が配置できるか確認します。";
    EXPECT_EQ(dialog->category_note_text(), "航空機: " + reason + "  ヘリコプター: " + reason);
    EXPECT_TRUE(dialog->available_air().empty());
}

// Plane types P01 … Pnn, each refused for a reason of its own type.
GroupDialogArgs many_planes(int count, int& previews) {
    GroupDialogArgs args;
    args.types.countries.push_back({T("blue"), 2, T("USA"), {"plane"}});
    for (int i = 1; i <= count; ++i) {
        catalog::MissionUnitType type;
        type.type_name = T((i < 10 ? "P0" : "P") + std::to_string(i));
        type.category = "plane";
        args.types.types.push_back(type);
    }
    args.submit = [](const GroupArguments&) { return std::any(); };
    args.preview = [&previews](const GroupArguments& a) -> std::optional<placement::PlacementPreview> {
        ++previews;
        placement::PlacementPreview refused;
        refused.refusal = "The observed " + text::to_utf8(a.unit_type) +
                          " units carry data this placement does not copy (parking fields); placement refused";
        return refused;
    };
    return args;
}

TEST(PlacementDialog, SupportProbeIsBoundedPerCategory) {
    const std::string reason =
        "同じ型の観測済みユニットに、この画面が複製できないデータがあるため配置できません（駐機・経路の動作・データリンクなど）。";
    int previews = 0;
    auto thirty = open(many_planes(30, previews));
    EXPECT_EQ(previews, 24);
    EXPECT_EQ(thirty->category_note_text(),
              "航空機: 観測済みの型 30 件のうち先頭 24 件を確認しましたが、配置できる型はありませんでした: " + reason +
                  "。残りは確認していません。型名を入力すると、その型を確認します。  ヘリコプター: "
                  "開いているミッションに、この種別で観測された型がありません。");
    // The same inputs are never probed twice in a row.
    thirty->_air_inputs_changed();
    EXPECT_EQ(previews, 24);
    // A typed type goes first.
    int typed_previews = 0;
    GroupDialogArgs args = many_planes(30, typed_previews);
    std::vector<std::string> asked;
    args.preview = [&asked, inner = args.preview](const GroupArguments& a) {
        asked.push_back(text::to_utf8(a.unit_type));
        return inner(a);
    };
    auto typed = open(std::move(args));
    asked.clear();
    type_in(*typed, typed->ui().unit_type, "P29");
    ASSERT_EQ(asked.size(), 24u);
    EXPECT_EQ(asked.front(), "P29");
    EXPECT_EQ(asked[1], "P01");

    previews = 0;
    auto five = open(many_planes(5, previews));
    EXPECT_EQ(previews, 5);
    EXPECT_TRUE(five->category_note_text().starts_with(
        "航空機: 先頭 5 件の観測済みの型を確認しましたが、配置できる型がありません: " + reason));
}

TEST(PlacementDialog, CountryLevelRefusalStopsTheProbe) {
    // A western country whose types carry no callsign ME wrote: the first
    // refusal is the country's, so one preview refuses the plane category.
    Host host(R"~(mission = {
        ["coalition"] = { ["blue"] = { ["country"] = { [1] = { ["id"] = 2, ["name"] = "USA",
            ["plane"] = { ["group"] = {
                [1] = { ["groupId"] = 1, ["name"] = "A", ["units"] = { [1] = { ["unitId"] = 1, ["name"] = "A-1", ["type"] = "A-10C", ["payload"] = { ["fuel"] = 1, ["chaff"] = 1, ["flare"] = 1 } } } },
                [2] = { ["groupId"] = 2, ["name"] = "B", ["units"] = { [1] = { ["unitId"] = 2, ["name"] = "B-1", ["type"] = "F-15C", ["payload"] = { ["fuel"] = 1, ["chaff"] = 1, ["flare"] = 1 } } } } } } } } } },
        ["coalitions"] = { ["blue"] = { [1] = 2 } },
    }
    )~");
    auto dialog = open(host.dialog_args());
    EXPECT_EQ(host.previews, 1);
    EXPECT_TRUE(dialog->category_note_text().starts_with(
        "航空機: 西側の国の航空機は、同じ国に同じ機種の機体（ME が呼出符号を付けたもの）があるときだけ配置できます。"))
        << dialog->category_note_text();
}

TEST(PlacementDialog, AcceptedHelicopterNextToARefusedPlane) {
    int previews = 0;
    GroupDialogArgs args = many_planes(2, previews);
    catalog::MissionUnitType hip;
    hip.type_name = T("Mi-8MT");
    hip.category = "helicopter";
    args.types.types.push_back(hip);
    args.preview = [&, refuse = args.preview](const GroupArguments& a) -> std::optional<placement::PlacementPreview> {
        if (a.category == "plane") return refuse(a);
        placement::PlacementPreview accepted;
        accepted.unit_ids.resize(static_cast<std::size_t>(a.count));
        for (std::int64_t i = 0; i < a.count; ++i) {
            accepted.callsigns.push_back(T(std::to_string(102 + i)));
            accepted.onboard_nums.push_back(T("01" + std::to_string(i)));
        }
        accepted.type_provenance = catalog::Provenance{catalog::ProvenanceKind::mission_observed, "mission", {}, {}};
        return accepted;
    };
    auto dialog = open(std::move(args));
    EXPECT_EQ(dialog->available_air(), (std::set<std::string>{"helicopter"}));
    EXPECT_EQ(dialog->ui().category->itemText(3), "航空機（使えません）");
    EXPECT_EQ(dialog->ui().category->itemText(4), "ヘリコプター");
    EXPECT_TRUE(dialog->category_note_text().starts_with("航空機: 先頭 2 件"));
    EXPECT_EQ(dialog->category_note_text().find("ヘリコプター"), std::string::npos);

    // The helicopter preview shows the planned callsigns and onboard numbers.
    choose_category(*dialog, "helicopter");
    EXPECT_EQ(dialog->_category(), "helicopter");
    EXPECT_TRUE(dialog->ui().altitude->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->ui().air_preview->text().isEmpty());  // no type yet: the form does not convert
    dialog->ui().unit_type->setEditText("Mi-8MT");
    dialog->ui().count->setText("2");
    dialog->_refresh_air_preview();
    EXPECT_EQ(
        dialog->ui().air_preview->text(),
        shown("配置の予定: 呼出符号 102, 103、機番 010, 011（2 機）\n型の出所: 開いているミッションで観測された型\n" +
              text("air.copied", "ja")));
}

TEST(PlacementDialog, ShownCategoryStaysWhenItBecomesUnavailable) {
    Host host;
    auto dialog = open(host.dialog_args());
    choose(dialog->ui().side, 1);  // red Russia: helicopters accepted
    choose_category(*dialog, "helicopter");
    dialog->ui().unit_type->setEditText("Mi-8MT");
    // Country 81 is in neither the mission nor a catalog.
    type_in(*dialog, dialog->ui().country, "81");
    EXPECT_FALSE(dialog->available_air().contains("helicopter"));
    EXPECT_EQ(dialog->_category(), "helicopter");
    EXPECT_EQ(dialog->ui().category->itemText(4), "ヘリコプター（使えません）");
    // Place shows the core's refusal and keeps the input.
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_TRUE(dialog->ui().message->text().startsWith(q("その国は選んだ陣営の国の一覧にありません。")))
        << dialog->ui().message->text().toStdString();
    EXPECT_EQ(dialog->ui().country->currentText(), "81");
    EXPECT_EQ(dialog->ui().unit_type->currentText(), "Mi-8MT");
    EXPECT_FALSE(dialog->locked());
}

TEST(PlacementDialog, StaticFixesCountAndSkill) {
    Host host;
    auto dialog = open(host.dialog_args());
    type_in(*dialog, dialog->ui().country, "2: USA");
    dialog->ui().count->setText("3");
    dialog->ui().skill->setCurrentIndex(2);
    choose_category(*dialog, "static");
    EXPECT_EQ(dialog->ui().count->text(), "1");
    EXPECT_FALSE(dialog->ui().count->isEnabled());
    EXPECT_FALSE(dialog->ui().skill->isEnabled());
    EXPECT_EQ(dialog->ui().skill_note->text(), shown("静的物体にはスキルがありません。"));
    EXPECT_EQ(dialog->ui().count_note->text(), shown("静的物体は 1 つだけ配置できます。"));
    dialog->ui().unit_type->setEditText("Bunker");
    dialog->ui().unverified->setChecked(true);
    EXPECT_TRUE(dialog->ui().static_category->isEnabled());
    dialog->ui().static_category->setText("Fortifications");
    ASSERT_TRUE(dialog->apply().has_value()) << dialog->ui().message->text().toStdString();
    EXPECT_EQ(host.last->skill, "Average");
    EXPECT_EQ(host.last->count, 1);
    EXPECT_TRUE(host.last->allow_unverified_type);
}

TEST(PlacementDialog, UnverifiedBoxFollowsTheType) {
    Host host;
    auto dialog = open(host.dialog_args());
    QCheckBox* box = dialog->ui().unverified;
    EXPECT_EQ(dialog->ui().type_note->text(), shown("型を入力してください。"));
    EXPECT_FALSE(box->isEnabled());
    EXPECT_EQ(box->text(), q(text("unverified", "ja")));

    dialog->ui().unit_type->setEditText("T-72B");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->text(), "型が観測済みなので不要です。");
    EXPECT_EQ(dialog->ui().type_note->text(), shown("開いているミッションで観測された型です。"));

    dialog->ui().unit_type->setEditText("BTR-80");
    EXPECT_TRUE(box->isEnabled());
    box->setChecked(true);
    EXPECT_FALSE(dialog->ui().static_category->isEnabled());  // a vehicle needs no static category
    EXPECT_EQ(dialog->ui().static_note->text(), shown("静的物体で型が未観測のときだけ入力します。"));

    // A plane type never enables it.
    choose(dialog->ui().side, 0);
    type_in(*dialog, dialog->ui().country, "2: USA");
    choose_category(*dialog, "plane");
    ASSERT_EQ(dialog->_category(), "plane");
    for (const char* typed : {"F-16C_50", "Su-25T"}) {
        dialog->ui().unit_type->setEditText(typed);
        EXPECT_FALSE(box->isEnabled()) << typed;
        EXPECT_FALSE(box->isChecked());
        EXPECT_EQ(box->text(), "航空機・ヘリには未検証の型は使えません。");
    }
    EXPECT_EQ(dialog->ui().type_note->text(),
              shown("航空機・ヘリは、開いているミッションで観測された型だけ配置できます。"));
}

TEST(PlacementDialog, PositionIsRoundedHalfToEven) {
    Host host;
    GroupDialogArgs args = host.dialog_args();
    args.position = std::pair{1234.5, -0.4};
    auto dialog = open(std::move(args));
    EXPECT_EQ(dialog->ui().x->text(), "1234");
    EXPECT_EQ(dialog->ui().y->text(), "0");
    EXPECT_EQ(dialog->ui().heading->text(), "0");
    EXPECT_EQ(dialog->ui().altitude->text(), "1000");
    EXPECT_EQ(dialog->ui().speed->text(), "150");
}

TEST(PlacementDialog, FarPositionsShowTheirWholeValue) {
    const struct {
        double value;
        const char* shown;
    } cases[] = {
        {1e19, "10000000000000000000"},
        {-1e19, "-10000000000000000000"},
        {9.0e18, "9000000000000000000"},
        {-8.9e18, "-8900000000000000000"},
    };
    for (const auto& c : cases) {
        Host host;
        GroupDialogArgs args = host.dialog_args();
        args.position = std::pair{c.value, -c.value};
        auto dialog = open(std::move(args));
        EXPECT_EQ(dialog->ui().x->text(), c.shown) << c.value;
        EXPECT_EQ(dialog->ui().y->text(), c.shown[0] == '-' ? QString(c.shown + 1) : "-" + QString(c.shown)) << c.value;
    }
}

TEST(PlacementDialog, FormErrorFocusesTheField) {
    Host host;
    auto dialog = open(host.dialog_args());
    dialog->show();
    dialog->ui().unit_type->setEditText("T-72B");
    dialog->ui().count->setText("17");
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(host.submits, 0);
    EXPECT_EQ(dialog->ui().message->text(), shown("入力を確認してください: 数 1〜16 の整数で入力してください"));
    quorvane_test::settle();
    EXPECT_EQ(QApplication::focusWidget(), dialog->ui().count);

    dialog->ui().count->setText("1");
    dialog->ui().unit_type->setEditText("BTR-80");
    EXPECT_FALSE(dialog->apply().has_value());
    quorvane_test::settle();
    EXPECT_EQ(dialog->ui().message->text(),
              shown("入力を確認してください: 型（観測済みの候補から選ぶか入力） 観測されていない型です。"
                    "「未検証の型として配置する」を選んでください"));
}

GroupAddDialog* open_dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<GroupAddDialog*>(widget); dialog != nullptr && !dialog->closed()) return dialog;
    return nullptr;
}

TEST(PlacementDialog, SuccessfulSubmitLocksTheForm) {
    Host host;
    GroupDialogArgs args = host.dialog_args();
    int submits = 0;
    placement::PlacedGroup placed;
    placed.group_name = T("Alpha");
    placed.group_id = 42;
    placed.unit_ids = {7, 8};
    placed.type_provenance.source_kind = catalog::ProvenanceKind::mission_observed;
    placed.assumptions = {"route point altitude written as 0 (terrain not read)"};
    args.submit = [&](const GroupArguments&) {
        ++submits;
        return std::any(placed);
    };
    bool checked = false;
    QTimer::singleShot(0, [&] {
        GroupAddDialog* dialog = open_dialog();
        ASSERT_NE(dialog, nullptr);
        dialog->ui().unit_type->setEditText("T-72B");
        ASSERT_TRUE(dialog->apply().has_value());
        EXPECT_TRUE(dialog->locked());
        EXPECT_EQ(dialog->ui().cancel->text(), "閉じる");
        EXPECT_FALSE(dialog->ui().apply->isEnabled());
        EXPECT_FALSE(dialog->ui().name->isEnabled());
        EXPECT_FALSE(dialog->ui().unit_type->isEnabled());
        EXPECT_EQ(dialog->ui().result_text->toPlainText().toStdString(),
                  "配置しました: Alpha（グループ ID 42、ユニット 2 件）\n"
                  "型の出所: 開いているミッションで観測された型\n"
                  "前提（確認してください）:\n"
                  "- 原文: route point altitude written as 0 (terrain not read)\n"
                  "このダイアログでは一度だけ配置できます。続けて配置するには、閉じてから開き直してください。");
        EXPECT_TRUE(dialog->ui().result_text->isVisibleTo(dialog));
        EXPECT_EQ(dialog->ui().message->text(), shown("配置しました: Alpha（グループ ID 42、ユニット 2 件）"));
        // Place and Return do nothing now, even from an entry a key reaches.
        EXPECT_FALSE(dialog->apply().has_value());
        dialog->ui().name->setEnabled(true);
        dialog->ui().name->setFocus();
        QTest::keyClick(dialog->ui().name, Qt::Key_Return);
        EXPECT_EQ(submits, 1);
        EXPECT_FALSE(dialog->closed());
        checked = true;
        dialog->ui().cancel->click();
    });
    const form_dialog::DialogOutcome outcome = show_group_dialog(nullptr, std::move(args));
    EXPECT_TRUE(checked);
    EXPECT_TRUE(outcome.applied);
    const auto* result = std::any_cast<placement::PlacedGroup>(&outcome.result);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->group_id, 42);
    EXPECT_EQ(submits, 1);
}

TEST(PlacementDialog, OtherReturnedValueStillLocks) {
    Host host;
    GroupDialogArgs args = host.dialog_args();
    args.submit = [](const GroupArguments&) { return std::any(std::string("done")); };
    auto dialog = open(std::move(args));
    dialog->ui().unit_type->setEditText("T-72B");
    EXPECT_TRUE(dialog->apply().has_value());
    EXPECT_TRUE(dialog->locked());
    EXPECT_TRUE(dialog->applied());
    EXPECT_EQ(dialog->ui().message->text(),
              shown("配置したかどうかを確認できませんでした。ミッションの内容を確かめてから閉じてください。"));
    EXPECT_EQ(dialog->ui().result_text->toPlainText(), q(text("result.unknown", "ja") + "\n" + text("locked", "ja")));
    // Closing keeps the result.
    dialog->cancel();
    EXPECT_TRUE(dialog->closed());
    EXPECT_TRUE(dialog->applied());
    EXPECT_EQ(std::any_cast<std::string>(dialog->result()), "done");
}

TEST(PlacementDialog, StaleRefusalKeepsTheInput) {
    Host host;
    auto dialog = open(host.dialog_args());
    dialog->ui().unit_type->setEditText("T-72B");
    dialog->ui().name->setText(" Bravo ");
    dialog->ui().heading->setText("90");
    // The mission moves on after the dialog opened.
    placement::PlacementArgs other;
    other.side = U"blue";
    other.country_id = std::int64_t{2};
    other.category = U"vehicle";
    other.unit_type = U"T-72B";
    placement::add_group(*host.editor, host.editor->text(), other);

    EXPECT_FALSE(dialog->apply().has_value());
    const std::string english = "Stale plan: the mission text changed since the placement was prepared";
    EXPECT_EQ(dialog->ui().message->text(),
              shown("ミッションが変わったため、入力を確かめてからもう一度配置してください。 原文: " + english));
    EXPECT_FALSE(dialog->locked());
    EXPECT_FALSE(dialog->applied());
    EXPECT_TRUE(dialog->ui().apply->isEnabled());
    EXPECT_EQ(dialog->ui().name->text(), " Bravo ");
    EXPECT_EQ(dialog->ui().unit_type->currentText(), "T-72B");
    EXPECT_EQ(dialog->ui().heading->text(), "90");
    EXPECT_EQ(host.last->heading.to_plain(), "1.570796327");
    EXPECT_EQ(host.last->name, T(" Bravo "));

    // The window's own busy refusal reads as the general sentence.
    host.busy = true;
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(dialog->ui().message->text(), shown("この操作は拒否されました。原文を確認してください。 原文: "
                                                  "別の処理が実行中です。終わってからもう一度試してください。"));
}

// Blue USA (2) whose mission shows one plane type, with the given submit and
// no preview.
GroupDialogArgs one_plane_type(std::string_view type_name, Submit submit) {
    GroupDialogArgs args;
    args.types.countries.push_back({T("blue"), 2, T("USA"), {"plane"}});
    catalog::MissionUnitType type;
    type.type_name = T(type_name);
    type.category = "plane";
    args.types.types.push_back(type);
    args.submit = std::move(submit);
    return args;
}

TEST(PlacementDialog, UnexpectedErrorsAreShownAndNeverEscape) {
    GroupDialogArgs args = one_plane_type("F-16C_50", [](const GroupArguments&) -> std::any {
        throw std::runtime_error("disk on fire\nreally");
    });
    int previews = 0;
    args.preview = [&](const GroupArguments&) -> std::optional<placement::PlacementPreview> {
        ++previews;
        throw std::logic_error(std::string(400, 'e'));
    };
    auto dialog = open(std::move(args));
    EXPECT_EQ(previews, 1);  // the first error refuses the category
    const std::string detail = "logic_error: " + std::string(299, 'e') + "\u2026";
    EXPECT_EQ(dialog->category_note_text(), "航空機: 内部の不具合のため確認できませんでした（" + detail +
                                                "）。配置を試すと、もう一度確認します。  ヘリコプター: "
                                                "開いているミッションに、この種別で観測された型がありません。");
    dialog->ui().unit_type->setEditText("Anything");
    dialog->ui().unverified->setChecked(true);
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(
        dialog->ui().message->text(),
        shown(
            "予期しないエラーのため配置できませんでした。入力は保持されています: runtime_error: disk on fire really"));
    EXPECT_FALSE(dialog->locked());
    EXPECT_FALSE(dialog->submitting());
}

// An error of a type that is no std::exception is caught like any other: the
// preview's check fails and the submit shows the unexpected-error message.
TEST(PlacementDialog, ErrorsOfAnyTypeAreCaught) {
    GroupDialogArgs args = one_plane_type("F-16C_50", [](const GroupArguments&) -> std::any { throw 42; });
    args.preview = [](const GroupArguments&) -> std::optional<placement::PlacementPreview> { throw 42; };
    auto dialog = open(std::move(args));
    EXPECT_NE(dialog->category_note_text().find("unknown: an error of an unknown type"), std::string::npos)
        << dialog->category_note_text();
    dialog->ui().unit_type->setEditText("Anything");
    dialog->ui().unverified->setChecked(true);
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(dialog->ui().message->text(),
              shown("予期しないエラーのため配置できませんでした。入力は保持されています: unknown: an error of an "
                    "unknown type"));
    EXPECT_FALSE(dialog->locked());
    EXPECT_FALSE(dialog->submitting());
}

// Texts from the mission or the core may hold tags: every label that shows
// them shows them literally, never as rich text.
TEST(PlacementDialog, TaggedTextsShowLiterally) {
    GroupDialogArgs args = one_plane_type("<b>X</b>", [](const GroupArguments&) -> std::any {
        throw std::runtime_error("<b>X</b>");
    });
    auto dialog = open(std::move(args));
    dialog->ui().unit_type->setEditText("<b>X</b>");
    dialog->ui().unverified->setChecked(true);
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_TRUE(dialog->ui().message->text().contains(q("runtime_error: <b>X</b>")))
        << dialog->ui().message->text().toStdString();
    for (const QLabel* label : {dialog->ui().message, dialog->ui().air_preview, dialog->ui().static_note})
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
}

TEST(PlacementDialog, BusyPreviewMarksAircraftUnavailableOnce) {
    Host host;
    host.busy = true;
    auto dialog = open(host.dialog_args());
    const std::string reason = "いまは確認できません（処理中か、ミッションが変わりました）。";
    EXPECT_EQ(dialog->category_note_text(), "航空機: " + reason + "  ヘリコプター: " + reason);
    const int asked = host.previews;
    EXPECT_EQ(asked, 2);
    host.busy = false;
    dialog->_air_inputs_changed();  // the same inputs: no new probe
    EXPECT_EQ(host.previews, asked);
    type_in(*dialog, dialog->ui().country, "2: USA");
    choose(dialog->ui().side, 0);
    EXPECT_EQ(dialog->available_air(), (std::set<std::string>{"plane"}));
}

TEST(PlacementDialog, WhileSubmittingNothingElseRuns) {
    Host host;
    GroupDialogArgs args = host.dialog_args();
    GroupAddDialog* seen = nullptr;
    int nested = 0;
    int previews_during = -1;
    args.submit = [&](const GroupArguments&) -> std::any {
        // The window's nested event loop keeps delivering events meanwhile.
        EXPECT_TRUE(seen->submitting());
        EXPECT_FALSE(seen->apply().has_value());
        ++nested;
        seen->cancel();
        EXPECT_FALSE(seen->closed());
        const int before = host.previews;
        seen->_air_inputs_changed();
        type_in(*seen, seen->ui().country, "0");
        previews_during = host.previews - before;
        throw editor::EditorError("Stale plan: the mission text changed since the placement was prepared");
    };
    auto dialog = open(std::move(args));
    seen = dialog.get();
    dialog->ui().unit_type->setEditText("T-72B");
    EXPECT_FALSE(dialog->apply().has_value());
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(previews_during, 0);
    EXPECT_FALSE(dialog->submitting());
    EXPECT_FALSE(dialog->closed());
    // Back to open: Escape cancels with no result.
    dialog->show();
    quorvane_test::settle();
    QTest::keyClick(dialog->ui().name, Qt::Key_Escape);
    EXPECT_TRUE(dialog->closed());
    EXPECT_FALSE(dialog->applied());
}

// Screens: a vehicle group ready to place, and an aircraft group whose
// placement was refused, with its reading.
TEST(PlacementDialog, Screenshots) {
    Host host;
    GroupDialogArgs vehicle_args = host.dialog_args();
    vehicle_args.position = std::pair{-12345.6, 67890.4};
    auto vehicle = open(std::move(vehicle_args));
    choose(vehicle->ui().side, 0);
    type_in(*vehicle, vehicle->ui().country, "2: USA");
    vehicle->ui().unit_type->setEditText("T-72B");
    vehicle->ui().count->setText("4");
    vehicle->ui().name->setText("北部機甲部隊");
    vehicle->show();
    quorvane_test::settle();
    const QSize vehicle_size = vehicle->size();
    EXPECT_LE(vehicle_size.width(), 1280);
    EXPECT_LE(vehicle_size.height(), 720);
    quorvane_test::save_screenshot(vehicle.get(), "placement_dialog_vehicle");

    auto aircraft = open(host.dialog_args());
    choose(aircraft->ui().side, 0);
    type_in(*aircraft, aircraft->ui().country, "2: USA");
    type_in(*aircraft, aircraft->ui().unit_type, "F-16C_50");
    choose_category(*aircraft, "plane");
    ASSERT_EQ(aircraft->_category(), "plane");
    aircraft->ui().name->setText("Viper");  // already used
    aircraft->ui().count->setText("2");
    aircraft->_refresh_air_preview();
    const std::string sentence =
        "その名前は、ほかのグループかユニットの名前として既に使われています。別の名前を選んでください。";
    EXPECT_EQ(aircraft->ui().air_preview->text(), shown("この条件では配置できません: " + sentence));
    EXPECT_FALSE(aircraft->apply().has_value());
    EXPECT_EQ(aircraft->ui().message->text(),
              shown(sentence + " 原文: The group name or a derived unit name is already used; choose another name"));
    aircraft->show();
    quorvane_test::settle();
    EXPECT_LE(aircraft->size().width(), 1280);
    EXPECT_LE(aircraft->size().height(), 720);
    quorvane_test::save_screenshot(aircraft.get(), "placement_dialog_aircraft_refused");

    // The same aircraft group placed: the result text with its readings.
    aircraft->ui().name->setText("Viper 2");
    ASSERT_TRUE(aircraft->apply().has_value()) << aircraft->ui().message->text().toStdString();
    quorvane_test::settle();
    EXPECT_LE(aircraft->size().height(), 720);
    quorvane_test::save_screenshot(aircraft.get(), "placement_dialog_aircraft_placed");
}

// The real missions of the shared test data that the editor opens, largest
// mission text first, each opened when asked for.
class RealMissions {
public:
    RealMissions() {
        for (const std::filesystem::path& file : quorvane_test::real_mission_files()) {
            try {
                files_.emplace_back(archive::MissionArchive::load(file)->mission_text().size(), file);
            } catch (const std::exception&) {
            }
        }
        std::sort(files_.begin(), files_.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    // The first mission in that order that opens and that `accept` takes.
    std::optional<std::pair<std::string, editor::Editor>> first(
        const std::function<bool(const editor::Editor&)>& accept) const {
        for (const auto& [size, file] : files_) {
            std::optional<editor::Editor> opened;
            try {
                opened = quorvane_test::open_within_limits(file);
            } catch (const std::exception&) {
            }
            if (opened && accept(*opened))
                return std::pair<std::string, editor::Editor>(file.filename().string(), std::move(*opened));
        }
        return std::nullopt;
    }

private:
    std::vector<std::pair<std::size_t, std::filesystem::path>> files_;
};

// The dialog's host over a real mission, with the real installation as the
// catalog.
struct RealHost : Host {
    RealHost(editor::Editor opened, const catalog::InstallCatalog& install) {
        editor = std::make_unique<editor::Editor>(std::move(opened));
        this->opened = editor->text();
        catalog = &install;
    }
};

bool has_aircraft(const editor::Editor& ed) {
    const catalog::MissionTypes types = catalog::mission_types(ed);
    return std::any_of(types.types.begin(), types.types.end(), [](const catalog::MissionUnitType& type) {
        return type.category == "plane" || type.category == "helicopter";
    });
}

// Selects the side and the country of a mission country of the category, or
// false when the mission has none.
bool select_country_of(GroupAddDialog& dialog, const catalog::MissionTypes& types, std::string_view category) {
    for (const catalog::MissionCountry& country : types.countries) {
        if (!country.country_id ||
            std::find(country.categories.begin(), country.categories.end(), category) == country.categories.end())
            continue;
        const auto side = std::find(SIDE_CODES.begin(), SIDE_CODES.end(), text::to_utf8(country.side));
        const auto& choices = dialog.countries();
        const auto at = std::find_if(choices.begin(), choices.end(),
                                     [&](const CountryChoice& c) { return c.country_id == *country.country_id; });
        if (side == SIDE_CODES.end() || at == choices.end()) continue;
        choose(dialog.ui().side, static_cast<int>(side - SIDE_CODES.begin()));
        choose(dialog.ui().country, static_cast<int>(at - choices.begin()));
        return true;
    }
    return false;
}

// The largest real mission: the probe asks nothing without aircraft types,
// and a vehicle group is placed as one step (a type the core refuses there
// shows its reading, and the next observed type is tried). The largest
// mission with aircraft types: every mission country is probed within the
// bound of 48 previews, and an aircraft group of an observed type is
// previewed and placed where the core accepts it.
TEST(PlacementDialogRealData, LargestMissionsProbeAndPlace) {
    if (!std::filesystem::is_directory(std::filesystem::path(QUORVANE_TESTDATA_DIR) / "dcs"))
        GTEST_SKIP() << "no installation tree in the shared test data";
    const RealMissions missions;
    const catalog::InstallCatalog install =
        catalog::open_install_catalog(std::filesystem::path(QUORVANE_TESTDATA_DIR) / "dcs");
    std::optional<std::pair<std::string, editor::Editor>> largest = missions.first([](const editor::Editor&) {
        return true;
    });
    if (!largest) GTEST_SKIP() << "no real mission";
    {
        RealHost host(std::move(largest->second), install);
        GroupDialogArgs args = host.dialog_args();
        const catalog::MissionTypes types = args.types;
        auto dialog = open(std::move(args));
        std::cout << largest->first << ": " << host.opened.size() << " code points, " << dialog->countries().size()
                  << " countries; first probe " << host.previews << " previews\n";
        ASSERT_TRUE(select_country_of(*dialog, types, "vehicle"));
        EXPECT_LE(host.previews, 2 * 48);
        choose_category(*dialog, "vehicle");
        const std::size_t steps = host.editor->history().size();
        for (const Text& type : observed_type_names(types, "vehicle")) {
            dialog->ui().unit_type->setEditText(q(text::to_utf8(type)));
            if (dialog->apply().has_value()) break;
            EXPECT_TRUE(dialog->ui().message->text().contains(q("原文: ")))
                << dialog->ui().message->text().toStdString();
        }
        ASSERT_TRUE(dialog->placed().has_value()) << dialog->ui().message->text().toStdString();
        EXPECT_EQ(host.editor->history().size(), steps + 1);
        std::cout << "  placed " << text::to_utf8(dialog->placed()->group_name) << " (group "
                  << dialog->placed()->group_id << ", " << text::to_utf8(dialog->placed()->unit_type) << ")\n";
    }

    std::optional<std::pair<std::string, editor::Editor>> with_aircraft = missions.first(has_aircraft);
    ASSERT_TRUE(with_aircraft.has_value());
    RealHost host(std::move(with_aircraft->second), install);
    GroupDialogArgs args = host.dialog_args();
    const catalog::MissionTypes types = args.types;
    auto dialog = open(std::move(args));
    std::cout << with_aircraft->first << ": " << host.opened.size() << " code points, "
              << observed_type_names(types, "plane").size() << " plane and "
              << observed_type_names(types, "helicopter").size() << " helicopter types\n";
    int probes = 0;
    int most = 0;
    for (const catalog::MissionCountry& country : types.countries) {
        if (!country.country_id) continue;
        const int before = host.previews;
        const auto side = std::find(SIDE_CODES.begin(), SIDE_CODES.end(), text::to_utf8(country.side));
        if (side == SIDE_CODES.end()) continue;
        choose(dialog->ui().side, static_cast<int>(side - SIDE_CODES.begin()));
        type_in(*dialog, dialog->ui().country, q(std::to_string(*country.country_id)));
        ++probes;
        most = std::max(most, host.previews - before);
        std::cout << "  " << text::to_utf8(country.side) << " " << *country.country_id << ": "
                  << host.previews - before << " previews; " << dialog->category_note_text() << "\n";
    }
    EXPECT_GT(probes, 0);
    EXPECT_LE(most, 2 * 48);

    // An aircraft group of the first aircraft type of a country that has one.
    for (const std::string_view category : AIRCRAFT_CODES) {
        if (!select_country_of(*dialog, types, category)) continue;
        std::vector<Text> offered;
        catalog::walk_mission(host.editor->document()->root(), [&](const catalog::MissionGroupRef& ref) {
            if (ref.category != category || !ref.country_id) return true;
            const std::string typed = trimmed_country(*dialog);
            if (typed != std::to_string(*ref.country_id) && !typed.starts_with(std::to_string(*ref.country_id) + ":"))
                return true;
            const lua::LuaTable* units = editor::_table(ref.group, U"units");
            const lua::TableEntry* first = units ? units->get(1) : nullptr;
            const auto* unit = first ? first->value->as<lua::LuaTable>() : nullptr;
            const lua::Node* type = unit ? unit->value(U"type") : nullptr;
            if (const auto* type_text = type ? type->as<lua::LuaString>() : nullptr)
                offered.push_back(Text(type_text->value));
            return offered.empty();
        });
        if (offered.empty()) continue;
        type_in(*dialog, dialog->ui().unit_type, q(text::to_utf8(offered.front())));
        const bool available = dialog->available_air().contains(std::string(category));
        choose_category(*dialog, category);
        EXPECT_EQ(dialog->_category() == category, available);
        std::cout << "  " << category << " " << text::to_utf8(offered.front()) << ": "
                  << (available ? "offered" : "not offered") << "\n";
        if (!available) continue;
        dialog->_refresh_air_preview();
        const QString preview = dialog->ui().air_preview->text();
        EXPECT_FALSE(preview.isEmpty());
        std::cout << "    " << preview.toStdString() << "\n";
        if (dialog->apply().has_value()) {
            ASSERT_TRUE(dialog->placed().has_value());
            EXPECT_FALSE(dialog->placed()->callsigns.empty());
            std::cout << "    placed " << text::to_utf8(dialog->placed()->group_name) << "\n";
            break;
        }
        std::cout << "    " << dialog->ui().message->text().toStdString() << "\n";
    }
}

}  // namespace

}  // namespace placement_dialog_test
