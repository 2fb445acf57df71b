// The trigger tab of the main window: the view is read on a job only while
// the tab is shown and only for a new stamp, a failed read is not retried
// for the same stamp, another mission empties the view, and the rules
// dialog's synchronous callables run their jobs and never wait forever.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/testdata.hpp"
#include "support/trigger_missions.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_trigger_tab_test {

namespace {

namespace gui = quorvane::gui;
namespace editor = quorvane::editor;
namespace rules = quorvane::trigger_rules_dialog;
using gui::Quorvane;
using gui::TriggerTab;
using quorvane::CompactText;
using quorvane_test::script_hooks;
using quorvane_test::settle;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::vector<quorvane_test::TriggerFixture> fixture_triggers() {
    return {{"triggerOnce",
             "Start",
             {"[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = \"7\"",
              "[\"predicate\"] = \"c_time_after\", [\"seconds\"] = 10"},
             {"[\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = 7, [\"value\"] = 5"}},
            {"triggerOnce", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"}},
            {"triggerOnce", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 4"}}};
}

std::shared_ptr<editor::Editor> fixture_editor(std::vector<std::pair<std::string, std::string>> members = {}) {
    return std::make_shared<editor::Editor>(
        quorvane_test::make_archive(quorvane_test::trigger_mission(fixture_triggers()), members));
}

// Every text the status line showed.
struct StatusLog {
    std::vector<QString> texts;
    explicit StatusLog(Quorvane& window) {
        QObject::connect(window.ui().status_var, &quorvane::widgets::TextVariable::written, window.root(),
                         [this](const QString& text) { texts.push_back(text); });
    }
    bool saw(std::string_view text) const {
        for (const QString& t : texts)
            if (t == q(text)) return true;
        return false;
    }
};

void show_trigger_tab(Quorvane& window) {
    TriggerTab& tab = window.part<TriggerTab>();
    window.ui().notebook->setCurrentWidget(tab.ui().page);
}

void show_other_tab(Quorvane& window) { window.ui().notebook->setCurrentIndex(0); }

// Runs `drive` on the trigger rules dialog once it is open and `ready`
// holds (checked from a timer while the dialog's modal loop runs; the check
// never blocks, since the dialog may itself be waiting in a nested loop).
void when_dialog_ready(const std::function<bool(rules::TriggerRulesDialog&)>& ready,
                       const std::function<void(rules::TriggerRulesDialog&)>& drive) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, ready, drive] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<rules::TriggerRulesDialog*>(widget);
            if (dialog == nullptr || dialog->closed() || !dialog->isVisible() || !ready(*dialog)) continue;
            timer->stop();
            timer->deleteLater();
            drive(*dialog);
            return;
        }
    });
    timer->start();
}

TEST(TriggerTab, ReadOnlyWhileTheTabIsShown) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    EXPECT_EQ(window.ui().notebook->tabText(window.ui().notebook->indexOf(tab.ui().page)), QStringLiteral("トリガー"));
    EXPECT_EQ(quorvane_test::plain(tab.ui().note->text()).toStdString(),
              "ミッションを開くとトリガーを表示します。メッセージの文言と、トリガーの引数・構造を編集できます。");
    StatusLog log(window);
    show_other_tab(window);
    window.set_editor(fixture_editor());
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(tab.builds_started(), 0);

    // An edit with the tab hidden starts no read.
    auto origin = window.editor();
    window.edit([origin] {
        return std::any(quorvane::trigger_rules::apply_rule_arguments(
            *origin,
            std::vector<quorvane::trigger_rules::RuleChange>{
                {2, quorvane::triggers::SLOT_ACTIONS, 1, U"flag", mpz_class(8)}},
            origin->text()));
    }, QStringLiteral("done"));
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(tab.builds_started(), 0);

    show_trigger_tab(window);
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(log.saw("トリガーを読んでいます…"));
    ASSERT_TRUE(tab.ui().view->model().has_value());
    EXPECT_EQ(tab.ui().view->ui().triggers->topLevelItemCount(), 3);
    EXPECT_EQ(quorvane_test::plain(tab.ui().note->text()).toStdString(),
              "メッセージの文言と、条件・アクションの引数（数値・フラグ・ID・選択肢）を編集し、条件・アクション・トリガーを削除・並べ替えできます。");
    // Nothing changed: switching tabs reads nothing again.
    show_other_tab(window);
    show_trigger_tab(window);
    settle();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab.builds_started(), 1);

    // Another mission: the view is emptied before the new one is read.
    window.set_editor(fixture_editor());
    EXPECT_FALSE(tab.ui().view->model().has_value());
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 2; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(tab.ui().view->model().has_value());
    quorvane_test::save_screenshot(window.root(), "trigger_tab_window");
}

TEST(TriggerTab, AFailedReadIsNotRetriedForTheSameStamp) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    StatusLog log(window);
    show_trigger_tab(window);
    // A message action over a DEFAULT dictionary that is not text: the
    // message texts cannot be read.
    auto list = fixture_triggers();
    list[0].actions.push_back("[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_1\", "
                              "[\"seconds\"] = 10, [\"clearview\"] = false, [\"start_delay\"] = 0");
    window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_archive(
        quorvane_test::trigger_mission(list), {{"l10n/DEFAULT/dictionary", std::string("\xff\xfe\x00\x01", 4)}})));
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(quorvane_test::plain(tab.ui().note->text()).toStdString(),
              "トリガーを読めませんでした（ミッションは変更されていません）。");
    EXPECT_EQ(window.ui().status_var->value().toStdString(), "トリガーを読めませんでした（ミッションは変更されていません）。");
    EXPECT_FALSE(tab.ui().view->model().has_value());
    window.update_controls();
    show_other_tab(window);
    show_trigger_tab(window);
    settle();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab.builds_started(), 1);
    // A change of the mission makes it pending again.
    auto origin = window.editor();
    window.edit([origin] {
        return std::any(quorvane::trigger_rules::apply_rule_arguments(
            *origin,
            std::vector<quorvane::trigger_rules::RuleChange>{
                {2, quorvane::triggers::SLOT_ACTIONS, 1, U"flag", mpz_class(8)}},
            origin->text()));
    }, QStringLiteral("done"));
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 2; }, 5000));
    ASSERT_TRUE(wait_idle(window));
}

TEST(TriggerTab, RulesDialogThroughTheWindow) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    window.set_editor(fixture_editor());
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    auto origin = window.editor();

    // Condition 2 preselected; it moves up (one step), then a value is
    // applied (one step) and the dialog closes.
    bool driven = false;
    when_dialog_ready([](rules::TriggerRulesDialog& dialog) { return dialog.ui().up->isEnabled(); },
                      [&](rules::TriggerRulesDialog& dialog) {
        EXPECT_EQ(dialog.selected_target(),
                  (rules::Target{quorvane::trigger_rules::StructureScope::rule, quorvane::triggers::SLOT_RULES, 2}));
        quorvane_test::save_screenshot(&dialog, "trigger_tab_rules_dialog");
        dialog.ui().up->click();
        EXPECT_EQ(dialog.model().calls[0].predicate, U"c_time_after")
            << quorvane_test::plain(dialog.ui().error->text()).toStdString();
        auto* seconds = qobject_cast<QLineEdit*>(dialog.input({1, quorvane::triggers::SLOT_RULES, 1, U"seconds"}));
        ASSERT_NE(seconds, nullptr);
        seconds->setText("25");
        dialog.apply();
        driven = true;
    });
    const std::uint64_t before = origin->revision();
    tab.open_trigger_rules_dialog(1, std::string("rules"), 2);
    ASSERT_TRUE(wait_until([&] { return driven; }, 20000));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(origin->revision(), before + 2);
    EXPECT_EQ(window.ui().status_var->value().toStdString(), "1 項目を変更しました（1 回の履歴、元に戻せます）。");
    EXPECT_EQ(answers->count("error"), 0u);
    // The view is read again for the new text.
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() >= 2 && !window.busy(); }, 5000));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab.ui().view->model()->predicates(1, "rules")[0].name, "c_time_after");

    // The callables alone: an unchanged value is no change.
    const std::uint64_t epoch = window.document_epoch();
    const auto same = tab._submit_trigger_rules(
        origin, epoch,
        {{1, quorvane::triggers::SLOT_RULES, 1, U"seconds", mpz_class(25)}}, origin->text());
    EXPECT_EQ(same, 0u);
    EXPECT_EQ(window.ui().status_var->value().toStdString(), "変更はありません。");
    ASSERT_TRUE(wait_idle(window));
    // A stale text is refused before any job.
    const CompactText old_text = origin->text();
    tab._submit_trigger_rules(origin, epoch, {{1, quorvane::triggers::SLOT_RULES, 1, U"seconds", mpz_class(26)}},
                              old_text);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(quorvane_test::refusal([&] {
                  tab._submit_trigger_rules(origin, epoch,
                                            {{1, quorvane::triggers::SLOT_RULES, 1, U"seconds", mpz_class(27)}},
                                            old_text);
              }),
              "ミッションが変わったため適用しません。開き直してください。");
    // Deleting the whole trigger gives no model.
    ASSERT_TRUE(wait_idle(window));
    const auto gone = tab._submit_trigger_structure(
        origin, epoch,
        {quorvane::trigger_rules::StructureKind::delete_, quorvane::trigger_rules::StructureScope::trigger, 3, 0, 0},
        origin->text(), std::nullopt);
    EXPECT_FALSE(gone.has_value());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(quorvane::triggers::describe_triggers(*origin).items.size(), 2u);
    // A probe while another job runs is busy; a free probe gives codes.
    std::atomic<bool> open{false};
    gui::Job<int> gated;
    gated.label = QStringLiteral("テスト中…");
    gated.operation = [&open] {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(gated)));
    const quorvane::trigger_rules::StructureEdit move{quorvane::trigger_rules::StructureKind::move,
                                                      quorvane::trigger_rules::StructureScope::trigger, 1, 0, 2};
    EXPECT_THROW(tab._probe_trigger_structure(origin, epoch, {move}, origin->text()), rules::HostBusyError);
    open = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(tab._probe_trigger_structure(origin, epoch, {move}, origin->text()), std::vector<std::string>{""});
}

TEST(TriggerTab, ARefusedReadOfTheRulesModelGoesToTheStatusLine) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    window.set_editor(fixture_editor());
    ASSERT_TRUE(wait_idle(window));
    tab.open_trigger_rules_dialog(9, std::nullopt, std::nullopt);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value().toStdString(),
              "このトリガーは見つかりません。トリガーを選び直してください。");
}

// The real mission of the shared test data with the most triggers.
TEST(TriggerTab, ScreenshotOfARealMission) {
    std::shared_ptr<editor::Editor> best;
    std::size_t most = 0;
    for (const auto& file : quorvane_test::real_mission_files()) {
        auto ed = quorvane_test::open_within_limits(file);
        if (!ed) continue;
        const std::size_t n = quorvane::triggers::describe_triggers(*ed).items.size();
        if (n > most) {
            most = n;
            best = std::make_shared<editor::Editor>(std::move(*ed));
        }
    }
    if (!best) GTEST_SKIP() << "no real test data";
    Quorvane window;
    script_hooks(window);
    window.root()->resize(1280, 800);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    window.set_editor(best);
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(tab.ui().view->model().has_value());
    tab.ui().view->select_trigger(tab.ui().view->model()->triggers().front().index);
    settle();
    quorvane_test::save_screenshot(window.root(), "trigger_tab_real_mission");
}

}  // namespace

}  // namespace gui_trigger_tab_test
