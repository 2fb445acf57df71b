// The weather panel over hand-made fields and over the fields of the demo
// mission: the rows, typing, refreshes that keep, mark or drop drafts, the
// apply with a synchronous and a pending host, the pending outcome, revert,
// and a screenshot.
#include "quorvane/gui/dialogs/weather_panel.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <any>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/mission/weather.hpp"

namespace weather_panel_test {

namespace {

using namespace quorvane;
using namespace quorvane::weather_panel;
using decimal::Decimal;
using weather::FieldKind;

const DocumentToken DOCUMENT = std::pair<std::uintptr_t, std::uint64_t>{7, 1};
const DocumentToken OTHER = std::pair<std::uintptr_t, std::uint64_t>{8, 2};
const FieldPath MANUAL_1_VISIBILITY = {U"weather", U"fog2", U"manual", 1, U"visibility"};

WeatherField make_field(FieldPath path, std::string label, FieldKind kind, std::string value, std::string unit = {}) {
    WeatherField field;
    field.path = std::move(path);
    field.label = std::move(label);
    field.kind = kind;
    field.value = std::move(value);
    field.unit = std::move(unit);
    field.editable = true;
    return field;
}

// A preset choice, the cloud base, a manual fog row, and three read-only
// rows: the regime, turbulence without a value, the cyclones.
std::vector<WeatherField> sample_fields(std::string base = "1000") {
    WeatherField preset = make_field(weather::P_CLOUD_PRESET, "Cloud preset", FieldKind::choice, "none");
    preset.choices = {"none", "Preset1", "Preset2"};
    preset.note = "Choosing a preset sets its layer base default (me_weather.lua:836-888).";
    WeatherField cloud_base = make_field(weather::P_CLOUD_BASE, "Cloud base", FieldKind::integer, std::move(base), "m");
    cloud_base.minimum = Decimal(300);
    cloud_base.maximum = Decimal(5000);
    WeatherField fog = make_field(MANUAL_1_VISIBILITY, "Manual fog 1: visibility (m)", FieldKind::number, "800", "m");
    fog.minimum = Decimal(0);
    fog.maximum = Decimal(100000);
    WeatherField regime = make_field(weather::P_ATMOSPHERE, "Weather regime", FieldKind::choice, "0");
    regime.editable = false;
    regime.reason = std::string(weather::REASON_REGIME);
    WeatherField turbulence = make_field(weather::P_TURBULENCE, "Ground turbulence", FieldKind::number, "", "m/s");
    turbulence.editable = false;
    turbulence.reason = std::string(weather::REASON_TURB_MISSING);
    WeatherField cyclones = make_field(weather::P_CYCLONES, "Cyclones", FieldKind::integer, "3");
    cyclones.editable = false;
    cyclones.reason = "A reason nobody translated (me_weather.lua:1).";
    return {preset, cloud_base, fog, regime, turbulence, cyclones};
}

// A host whose callable answers as told and records every batch.
struct Host {
    std::vector<WeatherChanges> sent;
    std::function<std::any()> answer = [] { return std::any(); };
    Apply callable() {
        return [this](const WeatherChanges& batch) {
            sent.push_back(batch);
            return answer();
        };
    }
};

std::string plain_text(const QString& text) { return quorvane_test::plain(text).toStdString(); }

bool has_note(const WeatherPanel& panel, const std::string& text) {
    for (QLabel* note : panel.notes())
        if (note->isVisibleTo(note->window()) && plain_text(note->text()) == text) return true;
    return false;
}

TEST(WeatherPanel, RowsShowInputsValuesAndReasons) {
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields());
    panel.resize(520, 600);
    panel.show();
    quorvane_test::settle();
    const auto& ui = panel.ui();
    EXPECT_EQ(ui.apply_button->text(), QStringLiteral("変更した項目を適用"));
    EXPECT_EQ(ui.revert_button->text(), QStringLiteral("入力を戻す"));
    EXPECT_EQ(ui.status_label->text(), QStringLiteral("未適用の変更はありません。"));
    ASSERT_NE(panel.combo(weather::P_CLOUD_PRESET), nullptr);
    EXPECT_EQ(panel.combo(weather::P_CLOUD_PRESET)->count(), 3);
    ASSERT_NE(panel.entry(weather::P_CLOUD_BASE), nullptr);
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("1000"));
    EXPECT_EQ(panel.entry(weather::P_ATMOSPHERE), nullptr);
    EXPECT_EQ(panel.combo(weather::P_ATMOSPHERE), nullptr);
    EXPECT_TRUE(has_note(panel, "範囲: 300 〜 5000 m"));
    EXPECT_TRUE(has_note(panel, "プリセットを選ぶと、雲底がそのプリセットの既定値になります。"));
    EXPECT_TRUE(has_note(panel, "読み取り専用：groundTurbulence が無いか数値ではありません。このアプリでは作成しません。"));
    EXPECT_TRUE(has_note(panel, "読み取り専用：A reason nobody translated."));
    // The read-only values: the regime by name, "—" without a value and no unit.
    std::vector<std::string> labels;
    for (QLabel* label : ui.inner->findChildren<QLabel*>()) labels.push_back(plain_text(label->text()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "静的（0）"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "—"), labels.end());
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "— m/s"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "3"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "大気の種類"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Manual fog 1: visibility (m)"), labels.end());

    // Notes re-wrap with the canvas width.
    panel.resize(900, 600);
    quorvane_test::settle();
    EXPECT_EQ(panel.note_wrap(), std::max(96, ui.canvas->viewport()->width() - 174));

    EXPECT_THROW(WeatherPanel(nullptr, host.callable(), DOCUMENT, {}, "de"), ValueError);
}

TEST(WeatherPanel, TypingAndApplyingAtOnce) {
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields());
    // Nothing typed.
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message(), QStringLiteral("変更した項目はありません。"));
    EXPECT_FALSE(panel.message_is_error());
    EXPECT_TRUE(host.sent.empty());

    QLineEdit* base = panel.entry(weather::P_CLOUD_BASE);
    base->setText(QStringLiteral("1200"));
    panel.combo(weather::P_CLOUD_PRESET)->setCurrentIndex(1);
    emit panel.combo(weather::P_CLOUD_PRESET)->activated(1);
    EXPECT_EQ(panel.ui().status_label->text(), QStringLiteral("未適用の変更: 2 件"));
    // The entry's own history steps back and forth.
    base->setFocus();
    QTest::keyClick(base, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(base->text(), QStringLiteral("1000"));
    EXPECT_EQ(panel.model().pending_count(), 1u);
    QTest::keyClick(base, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(base->text(), QStringLiteral("1200"));

    // A value out of range stops the apply at its field.
    panel.entry(MANUAL_1_VISIBILITY)->setText(QStringLiteral("100001"));
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_TRUE(panel.message_is_error());
    EXPECT_EQ(panel.message().toStdString(),
              "入力を確認してください: Manual fog 1: visibility (m) 範囲外です (範囲: 0 〜 100000 m)");
    EXPECT_TRUE(host.sent.empty());
    panel.entry(MANUAL_1_VISIBILITY)->setText(QStringLiteral("800"));

    // A synchronous host: the drafts go at once, the values stay until a refresh.
    const auto sent = panel.apply_now();
    ASSERT_TRUE(sent);
    ASSERT_EQ(host.sent.size(), 1u);
    // In draft order: the base's draft was undone and made again.
    EXPECT_EQ(host.sent[0], (WeatherChanges{{weather::P_CLOUD_PRESET, "Preset1"}, {weather::P_CLOUD_BASE, "1200"}}));
    EXPECT_EQ(panel.message(), QStringLiteral("適用しました（2 件）。表示は再読込で更新されます。"));
    EXPECT_EQ(panel.model().pending_count(), 0u);
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("1000"));

    // A refusal keeps every draft and shows the core's message on one line.
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("1300"));
    host.answer = [] () -> std::any { throw editor::EditorError(std::string(1500, 'x')); };
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message().toStdString(),
              "拒否されました。入力は保持されています。 原文: " + std::string(1199, 'x') + "…");
    host.answer = [] () -> std::any { throw std::runtime_error("broken"); };
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message().toStdString(),
              "予期しないエラーのため適用できませんでした。入力は保持されています: runtime_error: broken");
    EXPECT_EQ(panel.model().pending_count(), 1u);

    panel.revert();
    EXPECT_EQ(panel.message(), QStringLiteral("入力を戻しました。"));
    EXPECT_EQ(panel.model().pending_count(), 0u);
}

// "Nothing changed" after an apply that sent nothing: the first key typed
// into a field makes a draft and takes the line away; an error stays.
TEST(WeatherPanel, ANewDraftReplacesTheWordThatNothingChanged) {
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields());
    panel.resize(640, 480);
    ASSERT_TRUE(quorvane_test::show_active(&panel));
    QTest::mouseClick(panel.ui().apply_button, Qt::LeftButton);
    EXPECT_EQ(panel.message(), QStringLiteral("変更した項目はありません。"));
    QLineEdit* base = panel.entry(weather::P_CLOUD_BASE);
    QTest::mouseClick(base, Qt::LeftButton);
    QTest::keyClick(base, Qt::Key_End);
    QTest::keyClicks(base, QStringLiteral("5"));
    EXPECT_EQ(panel.model().pending_count(), 1u);
    EXPECT_EQ(panel.message(), QString());
    EXPECT_EQ(panel.ui().status_label->text(), QStringLiteral("未適用の変更: 1 件"));
    // An error for a value out of range stays while more is typed.
    QTest::mouseClick(panel.ui().apply_button, Qt::LeftButton);
    ASSERT_TRUE(panel.message_is_error());
    const QString error = panel.message();
    QLineEdit* fog = panel.entry(MANUAL_1_VISIBILITY);
    QTest::mouseClick(fog, Qt::LeftButton);
    QTest::keyClicks(fog, QStringLiteral("1"));
    EXPECT_EQ(panel.message(), error);
    EXPECT_TRUE(host.sent.empty());
}

// A word about the inputs as they were (nothing to apply, the inputs put
// back), then a new value typed into an entry or chosen in a box with the
// keyboard: the word goes, since it no longer holds.
TEST(WeatherPanel, ANewValueReplacesTheWordAboutTheInputsBefore) {
    struct Case {
        const char* name;
        // Leads to the word, by the panel's buttons.
        bool type_before_revert;
        bool revert;
        const char* word;
        // The new value: typed into the cloud base, else chosen in the
        // preset box.
        bool typed;
    };
    const Case cases[] = {
        {"typed after a revert", true, true, "入力を戻しました。", true},
        {"chosen after a revert of nothing", false, true, "入力を戻しました。", false},
        {"chosen after an apply of nothing", false, false, "変更した項目はありません。", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields());
        panel.resize(640, 480);
        ASSERT_TRUE(quorvane_test::show_active(&panel));
        QLineEdit* base = panel.entry(weather::P_CLOUD_BASE);
        if (c.type_before_revert) {
            QTest::mouseClick(base, Qt::LeftButton);
            QTest::keyClick(base, Qt::Key_End);
            QTest::keyClicks(base, QStringLiteral("5"));
            ASSERT_EQ(panel.model().pending_count(), 1u);
        }
        QTest::mouseClick(c.revert ? panel.ui().revert_button : panel.ui().apply_button, Qt::LeftButton);
        ASSERT_EQ(panel.message(), QString::fromUtf8(c.word));
        ASSERT_EQ(panel.model().pending_count(), 0u);
        if (c.typed) {
            base = panel.entry(weather::P_CLOUD_BASE);
            QTest::mouseClick(base, Qt::LeftButton);
            QTest::keyClick(base, Qt::Key_End);
            QTest::keyClicks(base, QStringLiteral("7"));
        } else {
            QComboBox* preset = panel.combo(weather::P_CLOUD_PRESET);
            preset->setFocus(Qt::TabFocusReason);
            QTest::keyClick(preset, Qt::Key_Down);
            ASSERT_EQ(preset->currentText(), QStringLiteral("Preset1"));
        }
        EXPECT_EQ(panel.model().pending_count(), 1u);
        EXPECT_EQ(panel.message(), QString());
        EXPECT_EQ(panel.ui().status_label->text(), QStringLiteral("未適用の変更: 1 件"));
        EXPECT_TRUE(host.sent.empty());
    }
}

// A refresh of the same document rebuilds only the row whose field changed:
// the other rows keep their inputs, and the changed row's new input gets
// the keyboard it had, its cursor at the end.
TEST(WeatherPanel, ARefreshRebuildsOnlyTheChangedRow) {
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields("1000"));
    panel.resize(640, 480);
    ASSERT_TRUE(quorvane_test::show_active(&panel));
    const QPointer<QLineEdit> fog = panel.entry(MANUAL_1_VISIBILITY);
    const QPointer<QComboBox> preset = panel.combo(weather::P_CLOUD_PRESET);
    QTest::mouseClick(panel.entry(weather::P_CLOUD_BASE), Qt::LeftButton);
    QTest::keyClick(panel.entry(weather::P_CLOUD_BASE), Qt::Key_End);
    panel.refresh(sample_fields("1500"), DOCUMENT);
    quorvane_test::settle();
    EXPECT_EQ(panel.entry(MANUAL_1_VISIBILITY), fog.data());
    EXPECT_EQ(panel.combo(weather::P_CLOUD_PRESET), preset.data());
    QLineEdit* base = panel.entry(weather::P_CLOUD_BASE);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->text(), QStringLiteral("1500"));
    EXPECT_EQ(QApplication::focusWidget(), base);
    EXPECT_EQ(base->cursorPosition(), 4);
    // Another document: every row anew.
    panel.refresh(sample_fields("1500"), OTHER);
    quorvane_test::settle();
    EXPECT_TRUE(fog.isNull());
}

TEST(WeatherPanel, RefreshesKeepMarkOrDropDrafts) {
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields("1000"));
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("1200"));
    panel.entry(MANUAL_1_VISIBILITY)->setText(QStringLiteral("900"));

    // The same values: kept.
    panel.refresh(sample_fields("1000"), DOCUMENT);
    EXPECT_EQ(panel.message(), QStringLiteral("入力を保持しました（2 件）。"));
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("1200"));

    // The base moved from 1000 to 1500: stale, marked, and the apply stops.
    panel.refresh(sample_fields("1500"), DOCUMENT);
    EXPECT_TRUE(panel.message_is_error());
    EXPECT_EQ(panel.message(), QStringLiteral("元の値が変わったため適用を止めました: 雲底"));
    EXPECT_TRUE(has_note(panel, "元の値が変わりました。入力を戻すか、入力し直してください。"));
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(panel.message(), QStringLiteral("元の値が変わったため適用を止めました: 雲底"));
    EXPECT_TRUE(host.sent.empty());
    // Entered again: the mark goes and the apply sends it.
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("120"));
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("1200"));
    EXPECT_FALSE(panel.model().is_stale(weather::P_CLOUD_BASE));
    EXPECT_FALSE(has_note(panel, "元の値が変わりました。入力を戻すか、入力し直してください。"));
    ASSERT_TRUE(panel.apply_now());
    EXPECT_EQ(host.sent.back(), (WeatherChanges{{weather::P_CLOUD_BASE, "1200"}, {MANUAL_1_VISIBILITY, "900"}}));

    // A field that went: dropped, named by its path.
    panel.entry(MANUAL_1_VISIBILITY)->setText(QStringLiteral("700"));
    std::vector<WeatherField> fewer = sample_fields("1500");
    fewer.erase(fewer.begin() + 2);
    panel.refresh(fewer, DOCUMENT);
    EXPECT_EQ(panel.message(), QStringLiteral("項目がなくなったため、入力を取り消しました: weather.fog2.manual.1.visibility"));

    // Another document with three drafts: all discarded, their labels joined.
    panel.refresh(sample_fields("1500"), DOCUMENT);
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("2000"));
    panel.entry(MANUAL_1_VISIBILITY)->setText(QStringLiteral("700"));
    emit panel.combo(weather::P_CLOUD_PRESET)->activated(2);
    panel.combo(weather::P_CLOUD_PRESET)->setCurrentIndex(2);
    emit panel.combo(weather::P_CLOUD_PRESET)->activated(2);
    ASSERT_EQ(panel.model().pending_count(), 3u);
    panel.refresh(sample_fields("1500"), OTHER);
    EXPECT_EQ(panel.message(),
              QStringLiteral("文書が変わったため、未適用の入力 3 件を取り消しました: 雲底、Manual fog 1: visibility (m)、雲のプリセット"));
    EXPECT_EQ(panel.model().pending_count(), 0u);
    // Another document without drafts: no message.
    panel.refresh({}, std::nullopt);
    EXPECT_EQ(panel.message(), QString());
}

TEST(WeatherPanel, APendingApplyWaitsForItsOutcome) {
    Host host;
    host.answer = [] { return std::any(APPLY_PENDING); };
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, sample_fields());
    const auto& ui = panel.ui();

    // Idle: the outcome calls change nothing.
    panel.apply_finished();
    EXPECT_TRUE(panel.apply_failed(std::runtime_error("x")));
    EXPECT_FALSE(panel.apply_settled());
    EXPECT_EQ(panel.message(), QString());

    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("1200"));
    ASSERT_TRUE(panel.apply_now());
    EXPECT_TRUE(panel.busy());
    EXPECT_EQ(panel.message(), QStringLiteral("適用しています。完了するまで入力はできません。"));
    EXPECT_FALSE(ui.apply_button->isEnabled());
    EXPECT_FALSE(ui.revert_button->isEnabled());
    EXPECT_FALSE(panel.entry(weather::P_CLOUD_BASE)->isEnabled());
    EXPECT_FALSE(panel.combo(weather::P_CLOUD_PRESET)->isEnabled());
    // A second press sends nothing; revert does nothing.
    panel.message();
    EXPECT_EQ(panel.apply_now(), std::nullopt);
    EXPECT_EQ(host.sent.size(), 1u);
    panel.revert();
    EXPECT_EQ(panel.model().pending_count(), 1u);
    // A refresh meanwhile (the job's success refreshes first): rows disabled,
    // the applying message stays.
    panel.refresh(sample_fields("1200"), DOCUMENT);
    EXPECT_FALSE(panel.entry(weather::P_CLOUD_BASE)->isEnabled());
    EXPECT_EQ(panel.message(), QStringLiteral("適用しています。完了するまで入力はできません。"));

    panel.apply_finished();
    EXPECT_FALSE(panel.busy());
    EXPECT_EQ(panel.model().pending_count(), 0u);
    EXPECT_EQ(panel.message(), QStringLiteral("適用しました（1 件）。表示は再読込で更新されます。"));
    EXPECT_TRUE(panel.entry(weather::P_CLOUD_BASE)->isEnabled());
    EXPECT_EQ(panel.entry(weather::P_CLOUD_BASE)->text(), QStringLiteral("1200"));
    EXPECT_FALSE(panel.apply_settled());

    // A failure: the panel's reading, every draft kept.
    panel.entry(weather::P_CLOUD_BASE)->setText(QStringLiteral("1300"));
    ASSERT_TRUE(panel.apply_now());
    EXPECT_TRUE(panel.apply_failed(editor::EditorError("Stale plan: the mission text changed")));
    EXPECT_FALSE(panel.busy());
    EXPECT_EQ(panel.message(), QStringLiteral("拒否されました。入力は保持されています。 原文: Stale plan: the mission text changed"));
    EXPECT_EQ(panel.model().pending_count(), 1u);
    EXPECT_FALSE(panel.apply_settled());

    // No outcome at all: the end of the job releases the panel.
    ASSERT_TRUE(panel.apply_now());
    EXPECT_TRUE(panel.apply_settled());
    EXPECT_TRUE(panel.message_is_error());
    EXPECT_EQ(panel.message(), QStringLiteral("適用は完了しませんでした。入力は保持されています。"));
    EXPECT_EQ(panel.model().pending_count(), 1u);
    EXPECT_TRUE(ui.apply_button->isEnabled());
}

TEST(WeatherPanel, DemoFieldsScreenshot) {
    const auto demo = std::make_shared<editor::Editor>(archive::MissionArchive::from_bytes(demo::create_demo_bytes()));
    Host host;
    WeatherPanel panel(nullptr, host.callable(), DOCUMENT, weather::describe_weather(*demo));
    ASSERT_FALSE(panel.model().order().empty());
    if (QLineEdit* base = panel.entry(weather::P_CLOUD_BASE)) base->setText(QStringLiteral("99999"));
    panel.apply_now();
    panel.resize(560, 700);
    panel.show();
    quorvane_test::settle();
    quorvane_test::save_screenshot(&panel, QStringLiteral("weather_panel_demo"));
}

}  // namespace

}  // namespace weather_panel_test
