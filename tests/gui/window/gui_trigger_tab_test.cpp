// The trigger tab of the main window: the view is read on a job only while
// the tab is shown and only for a new stamp, a failed read is not retried
// for the same stamp, another mission empties the view, and the rules
// dialog's synchronous callables run their jobs and never wait forever.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/detail_forms.hpp"
#include "support/fixtures.hpp"
#include "support/real_mission.hpp"
#include "support/temp_dir.hpp"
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

// With the keyboard on the trigger list, presses Return, which opens the
// rules dialog; `drive` acts on the dialog once its check is done. Then waits
// until the dialog was driven and its job is over, and gives the main
// window the keyboard again, as the window manager does.
void through_the_rules_dialog(Quorvane& window, const std::function<void(rules::TriggerRulesDialog&)>& drive) {
    const auto driven = std::make_shared<bool>(false);
    when_dialog_ready([](rules::TriggerRulesDialog& dialog) { return !dialog.probing() && dialog.ui().close->isEnabled(); },
                      [driven, drive](rules::TriggerRulesDialog& dialog) {
                          *driven = true;
                          drive(dialog);
                      });
    quorvane_test::press(Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return *driven; }, 30000));
    ASSERT_TRUE(wait_idle(window));
    window.root()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.root()));
    settle();
}

// Presses `key` in the rules dialog; a dialog still open after it is
// cancelled.
void close_with(rules::TriggerRulesDialog& dialog, Qt::Key key) {
    const QPointer<rules::TriggerRulesDialog> alive(&dialog);
    quorvane_test::press(key);
    if (!alive.isNull() && !alive->closed()) alive->cancel();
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
    // Laid out again for the new texts: the count and the summary whole.
    settle();
    const QLabel* count = tab.ui().view->ui().filter_count;
    EXPECT_EQ(count->text(), QStringLiteral("3 / 3 件"));
    EXPECT_GE(count->width(), count->sizeHint().width());
    EXPECT_GT(tab.ui().view->ui().summary->height(), 0);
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

// Typing in the name filter while a trigger is shown: every key stays in the
// filter (none goes to the list's type-ahead), the shown trigger stays the
// list's current row, and Enter in the filter opens no rules dialog.
TEST(TriggerTab, TypingInTheNameFilterKeepsTheKeyboard) {
    Quorvane window;
    script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    // 32 triggers, each row labelled "<key>. Check".
    std::vector<quorvane_test::TriggerFixture> list;
    for (int key = 1; key <= 32; ++key)
        list.push_back({"triggerOnce", "Check", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = " + std::to_string(key)}});
    window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_archive(quorvane_test::trigger_mission(list))));
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    settle();
    const quorvane::trigger_view::TriggerView& view = *tab.ui().view;
    QTreeWidget* triggers = view.ui().triggers;
    ASSERT_EQ(triggers->topLevelItemCount(), 32);
    // Any rules dialog that opens is recorded and closed.
    int rules_dialogs = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&rules_dialogs] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<rules::TriggerRulesDialog*>(widget);
                dialog != nullptr && !dialog->closed() && dialog->isVisible()) {
                ++rules_dialogs;
                dialog->cancel();
            }
    });
    closer.start(20);

    // The user clicks trigger 13, then into the filter, and types "13".
    QTreeWidgetItem* thirteen = triggers->topLevelItem(12);
    ASSERT_EQ(thirteen->text(0), QStringLiteral("13. Check"));
    triggers->scrollToItem(thirteen);
    quorvane_test::click(triggers->viewport(), triggers->visualItemRect(thirteen).center());
    ASSERT_EQ(view.shown_trigger(), std::optional<std::int64_t>(13));
    quorvane_test::click(view.ui().filter);
    ASSERT_EQ(QApplication::focusWidget(), view.ui().filter);
    quorvane_test::type(QStringLiteral("13"));
    EXPECT_EQ(view.ui().filter->text(), QStringLiteral("13"));
    EXPECT_EQ(QApplication::focusWidget(), view.ui().filter);
    EXPECT_EQ(view.shown_trigger(), std::optional<std::int64_t>(13));
    ASSERT_EQ(triggers->topLevelItemCount(), 1);
    EXPECT_EQ(triggers->currentItem(), triggers->topLevelItem(0));
    EXPECT_EQ(view.ui().filter_count->text(), QStringLiteral("1 / 32 件"));
    // Backspace and another digit: still typed into the filter.
    quorvane_test::press(Qt::Key_Backspace);
    quorvane_test::type(QStringLiteral("1"));
    EXPECT_EQ(view.ui().filter->text(), QStringLiteral("11"));
    EXPECT_EQ(QApplication::focusWidget(), view.ui().filter);
    EXPECT_EQ(view.shown_trigger(), std::nullopt);
    // Enter in the filter chooses nothing.
    quorvane_test::press(Qt::Key_Return);
    ASSERT_TRUE(wait_idle(window));
    settle();
    EXPECT_EQ(rules_dialogs, 0);
    EXPECT_EQ(QApplication::focusWidget(), view.ui().filter);
    quorvane_test::save_screenshot(window.root(), "trigger_tab_filter_typed");

    // The list still takes the keyboard when the user goes there: Enter on
    // the chosen row opens its rules.
    quorvane_test::press(Qt::Key_Backspace);
    quorvane_test::press(Qt::Key_Backspace);
    QTreeWidgetItem* thirty_one = triggers->topLevelItem(30);
    triggers->scrollToItem(thirty_one);
    quorvane_test::click(triggers->viewport(), triggers->visualItemRect(thirty_one).center());
    ASSERT_EQ(view.shown_trigger(), std::optional<std::int64_t>(31));
    ASSERT_EQ(QApplication::focusWidget(), triggers);
    quorvane_test::press(Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return rules_dialogs == 1 && !window.busy(); }, 20000));
    closer.stop();
}

// Trigger 1 of the fixture with a message action as its second action, its
// text in the DEFAULT dictionary.
std::shared_ptr<editor::Editor> message_editor() {
    auto list = fixture_triggers();
    list[0].actions.push_back("[\"predicate\"] = \"a_out_text_delay\", [\"text\"] = \"DictKey_ActionText_1\", "
                              "[\"seconds\"] = 10, [\"clearview\"] = false, [\"start_delay\"] = 0");
    return std::make_shared<editor::Editor>(quorvane_test::make_archive(
        quorvane_test::trigger_mission(list),
        {{"l10n/DEFAULT/dictionary",
          quorvane_test::trigger_fixture_dictionary({{"DictKey_ActionText_1", "Hello\\nthere"}})}}));
}

// Selects the message action in the view and presses its text button: the
// message-text dialog is the window's flow dialog.
quorvane::flow_dialog::TriggerTextDialog* open_message(Quorvane& window) {
    TriggerTab& tab = window.part<TriggerTab>();
    if (!tab.ui().view->select_call(1, "actions", 2)) return nullptr;
    tab.ui().view->ui().text_button->click();
    return qobject_cast<quorvane::flow_dialog::TriggerTextDialog*>(window.flow_dialog());
}

TEST(TriggerTab, AMessageTextEditIsOneStepAndTheViewIsReadAgain) {
    Quorvane window;
    script_hooks(window);
    window.root()->resize(1280, 800);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    window.set_editor(message_editor());
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    auto origin = window.editor();
    const CompactText mission = origin->text();
    const CompactText dictionary = origin->member_text(U"l10n/DEFAULT/dictionary");
    const std::uint64_t revision = origin->revision();

    auto* dialog = open_message(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->text_box()->toPlainText(), QStringLiteral("Hello\nthere"));
    settle();
    quorvane_test::save_screenshot(dialog, "trigger_tab_text_dialog");
    // A second opener does nothing while the dialog is open.
    tab.open_trigger_text_dialog(*tab.ui().view->text_record());
    EXPECT_EQ(window.flow_dialog(), dialog);

    dialog->text_box()->setPlainText(QStringLiteral("さようなら"));
    dialog->apply();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(origin->revision(), revision + 1);
    EXPECT_TRUE(origin->text() == mission);
    EXPECT_EQ(window.ui().status_var->value().toStdString(), "トリガーの文言を変更しました（元に戻せます）。");
    // Only the dictionary changed, and the view is read again for it.
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 2 && !window.busy(); }, 5000));
    ASSERT_TRUE(wait_idle(window));
    const auto* record = tab.ui().view->model()->text_record(1, 2);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->text, quorvane::Text(U"さようなら"));

    // The same text again: no step, and the dialog closes all the same.
    dialog = open_message(window);
    ASSERT_NE(dialog, nullptr);
    dialog->apply();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.flow_dialog(), nullptr);
    EXPECT_EQ(origin->revision(), revision + 1);
    EXPECT_EQ(window.ui().status_var->value().toStdString(), "変更はありません。");

    // The undo restores the dictionary exactly.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(origin->member_text(U"l10n/DEFAULT/dictionary") == dictionary);
    EXPECT_TRUE(origin->text() == mission);
}

TEST(TriggerTab, ARefusedMessageTextKeepsTheDialogOpen) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    window.set_editor(message_editor());
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    auto origin = window.editor();
    const std::uint64_t revision = origin->revision();
    auto* dialog = open_message(window);
    ASSERT_NE(dialog, nullptr);
    QPointer<quorvane::flow_dialog::FlowDialog> alive(dialog);

    // A text the dictionary cannot hold: the core's reading and its detail.
    dialog->text_box()->setPlainText(QString::fromUtf8("bad\x01text"));
    dialog->apply();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(alive);
    EXPECT_FALSE(dialog->pending());
    EXPECT_EQ(dialog->text_box()->toPlainText(), QString::fromUtf8("bad\x01text"));
    const std::string refused = dialog->error_text().toStdString();
    EXPECT_EQ(refused.rfind("文言を変更できませんでした: 入力された文言を使えません（", 0), 0u) << refused;
    EXPECT_EQ(window.ui().status_var->value().toStdString(), refused);
    EXPECT_EQ(origin->revision(), revision);

    // While another job runs.
    std::atomic<bool> open{false};
    gui::Job<int> gated;
    gated.label = QStringLiteral("テスト中…");
    gated.operation = [&open] {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(gated)));
    dialog->text_box()->setPlainText(QStringLiteral("後で"));
    dialog->apply();
    EXPECT_EQ(dialog->error_text().toStdString(), "別の処理が終わるまで待ってください。");
    open = true;
    ASSERT_TRUE(wait_idle(window));

    // Another mission took its place: the stale text comes first.
    window.set_editor(fixture_editor());
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(alive);
    dialog->apply();
    EXPECT_EQ(dialog->error_text().toStdString(), "辞書が変更されたため、この文言は適用できません。開き直してください。");
    EXPECT_EQ(origin->revision(), revision);
    dialog->finish();
    EXPECT_EQ(window.flow_dialog(), nullptr);
}

// A trigger with a sound action in a mission whose trig is the generator's
// own: the probe refuses the action's delete for the file it uses (and only
// the delete), the note names the refused button and that reason, the delete
// stays off and the move down is on.
TEST(TriggerTab, RulesDialogShowsItsProbeNote) {
    Quorvane window;
    script_hooks(window);
    window.root()->show();
    settle();
    TriggerTab& tab = window.part<TriggerTab>();
    auto list = fixture_triggers();
    list[1].actions = {"[\"predicate\"] = \"a_out_sound\", [\"file\"] = \"ResKey_1\", [\"start_delay\"] = 0",
                       "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"};
    const std::vector<std::pair<std::string, std::string>> members = {
        {"l10n/DEFAULT/mapResource", "mapResource = { [\"ResKey_1\"] = \"bell.ogg\" }"}};
    window.set_editor(std::make_shared<editor::Editor>(
        quorvane_test::make_archive(quorvane_test::trigger_mission(list, true, {}, members), members)));
    ASSERT_TRUE(wait_idle(window));
    // The trig is the generator's: the structure may change at all.
    ASSERT_TRUE(quorvane::triggers::derived_trig_status(*window.editor()).trig);
    std::string note;
    bool driven = false;
    // Never left open: past the deadline the dialog is closed as it stands.
    QElapsedTimer clock;
    clock.start();
    when_dialog_ready(
        [&clock](rules::TriggerRulesDialog& dialog) {
            return (!dialog.probing() && !quorvane_test::plain(dialog.ui().structure_note->text()).isEmpty()) ||
                   clock.elapsed() > 15000;
        },
        [&](rules::TriggerRulesDialog& dialog) {
            note = quorvane_test::plain(dialog.ui().structure_note->text()).toStdString();
            EXPECT_FALSE(dialog.ui().delete_->isEnabled());
            EXPECT_TRUE(dialog.ui().down->isEnabled());
            settle();
            quorvane_test::save_screenshot(&dialog, "trigger_tab_rules_probe_note");
            dialog.cancel();
            driven = true;
        });
    tab.open_trigger_rules_dialog(2, std::string("actions"), 1);
    ASSERT_TRUE(wait_until([&] { return driven; }, 30000));
    // The refused kind, then the reading of its code: the file the action uses.
    EXPECT_EQ(note,
              "削除: この削除は、ファイル（リソース）を使うアクションを含みます。ME は削除時にそのリソースをミッションから"
              "取り除きますが、このツールはそれを再現しないため、削除できません。");
}

// Trigger 2 with three actions that can each move.
std::shared_ptr<editor::Editor> three_actions_editor() {
    auto list = fixture_triggers();
    list[1].actions = {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3", "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 4",
                       "[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 5"};
    return std::make_shared<editor::Editor>(quorvane_test::make_archive(quorvane_test::trigger_mission(list)));
}

// The texts of the dialog's argument entries.
std::vector<QString> entry_texts(rules::TriggerRulesDialog& dialog) {
    std::vector<QString> texts;
    for (QLineEdit* entry : dialog.findChildren<QLineEdit*>())
        if (entry->isVisible()) texts.push_back(entry->text());
    return texts;
}

// The three-action mission opened in a shown window whose trigger tab is
// current, its view read, and trigger 2 clicked in the list, which then has
// the keyboard. Called through ASSERT_NO_FATAL_FAILURE.
void click_second_of_three_actions(Quorvane& window) {
    TriggerTab& tab = window.part<TriggerTab>();
    window.set_editor(three_actions_editor());
    ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1; }, 5000));
    ASSERT_TRUE(wait_idle(window));
    settle();
    QTreeWidget* triggers = tab.ui().view->ui().triggers;
    ASSERT_EQ(triggers->topLevelItemCount(), 3);
    quorvane_test::click(triggers->viewport(), triggers->visualItemRect(triggers->topLevelItem(1)).center());
    ASSERT_EQ(QApplication::focusWidget(), triggers);
}

// The rules dialog opened with Enter on a trigger: the keyboard stays on the
// structure controls while the dialog checks what they may do (the choice
// turned off for the check would otherwise hand it to the first argument
// entry, its text selected, where the next key lands), and after a move the
// button that moved the call keeps it, so a second press moves it again; at
// the bottom the choice takes it. Escape closes the dialog, the list has the
// keyboard again and Ctrl+Z undoes both moves.
TEST(TriggerTab, TheRulesDialogKeepsTheKeyboardOnItsStructureControls) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    TriggerTab& tab = window.part<TriggerTab>();
    show_trigger_tab(window);
    ASSERT_NO_FATAL_FAILURE(click_second_of_three_actions(window));
    const std::shared_ptr<editor::Editor> origin = window.editor();
    const CompactText original = origin->text();
    QTreeWidget* triggers = tab.ui().view->ui().triggers;

    const auto drive = [&](rules::TriggerRulesDialog& dialog) {
        const auto checked = [&dialog] {
            return wait_until([&dialog] { return !dialog.probing() && dialog.ui().close->isEnabled(); }, 20000);
        };
        if (!QTest::qWaitForWindowActive(&dialog)) {
            ADD_FAILURE() << "the dialog never had the keyboard";
            dialog.cancel();
            return;
        }
        // The dialog's first check of what the structure buttons may do.
        if (!wait_until([&dialog] { return !dialog.probing() && dialog.ui().delete_->isEnabled(); }, 20000)) {
            ADD_FAILURE() << "the structure was never checked";
            dialog.cancel();
            return;
        }
        const std::vector<QString> texts = entry_texts(dialog);
        // The user tabs to the structure choice and takes the first action
        // with the arrow key.
        dialog.ui().targets->setFocus(Qt::TabFocusReason);
        quorvane_test::press(Qt::Key_Down);
        EXPECT_TRUE(checked());
        EXPECT_EQ(dialog.ui().targets->currentIndex(), 1);
        EXPECT_EQ(QApplication::focusWidget(), dialog.ui().targets);
        quorvane_test::type(QStringLiteral("9"));
        EXPECT_EQ(entry_texts(dialog), texts);
        // Down, clicked: the button keeps the keyboard, and Space moves the
        // action once more, to the bottom, where the choice takes it.
        EXPECT_TRUE(dialog.ui().down->isEnabled());
        quorvane_test::click(dialog.ui().down);
        EXPECT_TRUE(checked());
        EXPECT_EQ(dialog.ui().targets->currentIndex(), 2);
        EXPECT_EQ(QApplication::focusWidget(), dialog.ui().down);
        quorvane_test::press(Qt::Key_Space);
        EXPECT_TRUE(checked());
        EXPECT_EQ(dialog.ui().targets->currentIndex(), 3);
        EXPECT_FALSE(dialog.ui().down->isEnabled());
        EXPECT_EQ(QApplication::focusWidget(), dialog.ui().targets);
        quorvane_test::save_screenshot(&dialog, "trigger_tab_rules_keyboard_after_moves");
        close_with(dialog, Qt::Key_Escape);
    };
    ASSERT_NO_FATAL_FAILURE(through_the_rules_dialog(window, drive));
    EXPECT_EQ(origin->revision(), 2U);
    EXPECT_EQ(QApplication::focusWidget(), triggers);
    // Each undo once the view shows the mission as it stands (a key pressed
    // while the view is read is not taken).
    const auto view_current = [&] {
        return wait_until([&] { return !window.busy() && !tab.scheduled() && !tab._trigger_pending(); }, 20000);
    };
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(view_current());
        const std::uint64_t revision = origin->revision();
        quorvane_test::press(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(wait_until([&] { return origin->revision() != revision && !window.busy(); }, 20000));
        settle();
    }
    EXPECT_TRUE(origin->text() == original);
    EXPECT_EQ(answers->count("error"), 0U);
}

// A value applied in the rules dialog from the trigger list, then the zone
// tab chosen with the mouse for the first time: the keyboard stays on the
// tab row instead of going into the zone form's first field, so a stray key
// changes no field and Ctrl+Z undoes the trigger edit.
TEST(TriggerTab, AFirstVisitedTabLeavesTheKeyboardOnTheTabRow) {
    Quorvane window;
    auto answers = script_hooks(window);
    window.root()->resize(1280, 800);
    ASSERT_TRUE(quorvane_test::show_active(window.root()));
    TriggerTab& tab = window.part<TriggerTab>();
    QTabWidget* notebook = window.ui().notebook;
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(notebook->indexOf(tab.ui().page)).center());
    ASSERT_EQ(notebook->currentWidget(), tab.ui().page);
    ASSERT_NO_FATAL_FAILURE(click_second_of_three_actions(window));
    const std::shared_ptr<editor::Editor> origin = window.editor();
    const CompactText original = origin->text();
    QTreeWidget* triggers = tab.ui().view->ui().triggers;

    // Enter opens the rules; the first flag typed over and Enter applies.
    const auto drive = [](rules::TriggerRulesDialog& dialog) {
        auto* flag = qobject_cast<QLineEdit*>(dialog.input({2, quorvane::triggers::SLOT_ACTIONS, 1, U"flag"}));
        if (flag == nullptr || !QTest::qWaitForWindowActive(&dialog)) {
            ADD_FAILURE() << "no flag entry";
            dialog.cancel();
            return;
        }
        quorvane_test::click(flag);
        flag->selectAll();
        quorvane_test::type(QStringLiteral("8"));
        close_with(dialog, Qt::Key_Return);
    };
    ASSERT_NO_FATAL_FAILURE(through_the_rules_dialog(window, drive));
    ASSERT_EQ(origin->revision(), 1U);
    ASSERT_EQ(QApplication::focusWidget(), triggers);
    ASSERT_TRUE(wait_until([&] { return !window.busy() && !tab.scheduled() && !tab._trigger_pending(); }, 20000));

    // The zone tab, never visited.
    int zones = -1;
    for (int at = 0; at < notebook->count(); ++at)
        if (notebook->tabText(at) == QStringLiteral("ゾーン")) zones = at;
    ASSERT_GE(zones, 0);
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(zones).center());
    ASSERT_EQ(notebook->currentIndex(), zones);
    EXPECT_EQ(QApplication::focusWidget(), notebook->tabBar());
    quorvane_test::type(QStringLiteral("7"));
    EXPECT_EQ(window.consent()._unapplied_draft_count(), 0U);
    quorvane_test::save_screenshot(window.root(), "tab_row_keeps_the_keyboard");
    quorvane_test::press(Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(origin->text() == original);
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("直前の編集を元に戻しました。"));

    // Back on the trigger tab the keyboard is on the tab row still; in the
    // list again, then on the zone tab's radius, each tab gives it back
    // where the user left it.
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(notebook->indexOf(tab.ui().page)).center());
    quorvane_test::click(triggers->viewport(), triggers->visualItemRect(triggers->topLevelItem(0)).center());
    ASSERT_EQ(QApplication::focusWidget(), triggers);
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(zones).center());
    const auto& form = window.part<gui::DetailForms>().form(quorvane::detail_forms::FormMode::zones);
    QLineEdit* radius = nullptr;
    for (const auto& [path, input] : form.inputs)
        if (path.back().is_text() && path.back().text() == U"radius") radius = qobject_cast<QLineEdit*>(input);
    ASSERT_NE(radius, nullptr);
    quorvane_test::click(radius);
    ASSERT_EQ(QApplication::focusWidget(), radius);
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(notebook->indexOf(tab.ui().page)).center());
    EXPECT_EQ(QApplication::focusWidget(), triggers);
    quorvane_test::click(notebook->tabBar(), notebook->tabBar()->tabRect(zones).center());
    EXPECT_EQ(QApplication::focusWidget(), radius);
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

// What the real-data test edits in one mission: found on the mission as
// read, before the window touches it.
struct RealEdits {
    quorvane::trigger_edit::TriggerText message;
    rules::RowIdent argument;
    std::string typed;
    std::int64_t action_trigger = 0;
    std::int64_t action_position = 0;
};

std::optional<RealEdits> real_edits(const editor::Editor& ed) {
    RealEdits edits;
    bool message = false;
    for (const auto& record : quorvane::trigger_edit::describe_trigger_texts(ed))
        if (record.editable) {
            edits.message = record;
            message = true;
            break;
        }
    if (!message) return std::nullopt;
    const auto set = quorvane::triggers::describe_triggers(ed);
    bool argument = false;
    bool action = false;
    for (const auto& item : set.items) {
        if (!argument) {
            const rules::RulesModel model = rules::build_rules_model(ed, item.index, &set);
            for (const rules::RuleRow& row : model.rows) {
                if (!row.editable || (row.kind != quorvane::trigger_rules::K_INT &&
                                      row.kind != quorvane::trigger_rules::K_FLAG))
                    continue;
                const auto* initial = std::get_if<std::string>(&row.initial);
                if (initial == nullptr || initial->empty() || initial->size() > 8) continue;
                std::int64_t value = std::stoll(*initial);
                value = (row.high && value + 1 > *row.high) || value >= 99999999 ? value - 1 : value + 1;
                if ((row.low && value < *row.low) || value < 0) continue;
                edits.argument = row.ident();
                edits.typed = std::to_string(value);
                argument = true;
                break;
            }
        }
        if (!action && item.actions) {
            for (std::size_t at = 1; at <= item.actions->size() && !action; ++at) {
                const quorvane::trigger_rules::StructureEdit edit{
                    quorvane::trigger_rules::StructureKind::delete_, quorvane::trigger_rules::StructureScope::action,
                    item.index, static_cast<std::int64_t>(at), 0};
                if (!quorvane::trigger_rules::structure_refusal(ed, edit).empty()) continue;
                edits.action_trigger = item.index;
                edits.action_position = static_cast<std::int64_t>(at);
                action = true;
            }
        }
        if (argument && action) return edits;
    }
    return std::nullopt;
}

// Every real mission whose trig strings are the generator's output: one
// message text, one argument and one deleted action through the window,
// saved and read again.
TEST(TriggerTabRealData, DerivedMissionsEditedSavedAndReadAgain) {
    std::size_t edited_missions = 0;
    for (const auto& file : quorvane_test::real_mission_files()) {
        auto read = quorvane_test::open_within_limits(file);
        if (!read || !quorvane::triggers::trig_strings_verified(*read)) continue;
        SCOPED_TRACE(file.filename().string());
        const std::optional<RealEdits> edits = real_edits(*read);
        if (!edits) continue;
        const quorvane::triggers::DerivedStatus verdict = quorvane::triggers::derived_trig_status(*read);
        auto opened = std::make_shared<editor::Editor>(std::move(*read));
        const quorvane::archive::MissionArchive& original = opened->archive();

        Quorvane window;
        auto answers = script_hooks(window);
        window.root()->show();
        settle();
        TriggerTab& tab = window.part<TriggerTab>();
        show_trigger_tab(window);
        window.set_editor(opened);
        ASSERT_TRUE(wait_until([&] { return tab.builds_started() == 1 && !window.busy(); }, 60000));
        ASSERT_TRUE(wait_idle(window));
        ASSERT_TRUE(tab.ui().view->model().has_value());

        // The message text, through the view's text button and the dialog.
        ASSERT_TRUE(tab.ui().view->select_call(edits->message.rule_index, "actions", edits->message.action_index));
        tab.ui().view->ui().text_button->click();
        auto* text_dialog = qobject_cast<quorvane::flow_dialog::TriggerTextDialog*>(window.flow_dialog());
        ASSERT_NE(text_dialog, nullptr);
        text_dialog->text_box()->setPlainText(QStringLiteral("実データの文言"));
        text_dialog->apply();
        ASSERT_TRUE(wait_idle(window));
        ASSERT_EQ(window.flow_dialog(), nullptr) << window.ui().status_var->value().toStdString();

        // The argument, typed into the rules dialog and applied.
        bool typed = false;
        when_dialog_ready([](rules::TriggerRulesDialog&) { return true; },
                          [&](rules::TriggerRulesDialog& dialog) {
            auto* entry = qobject_cast<QLineEdit*>(dialog.input(edits->argument));
            ASSERT_NE(entry, nullptr);
            entry->setText(QString::fromStdString(edits->typed));
            dialog.apply();
            // A refusal keeps the dialog open: it is closed here.
            if (!dialog.closed()) dialog.cancel();
            typed = true;
        });
        tab.open_trigger_rules_dialog(edits->argument.rule_index, std::nullopt, std::nullopt);
        ASSERT_TRUE(wait_until([&] { return typed; }, 60000));
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.ui().status_var->value().toStdString(), "1 項目を変更しました（1 回の履歴、元に戻せます）。");

        // The action, deleted once its probe allowed it.
        bool deleted = false;
        QElapsedTimer clock;
        clock.start();
        when_dialog_ready([&clock](rules::TriggerRulesDialog& dialog) {
            return dialog.ui().delete_->isEnabled() || (!dialog.probing() && clock.elapsed() > 60000);
        },
                          [&](rules::TriggerRulesDialog& dialog) {
            EXPECT_TRUE(dialog.ui().delete_->isEnabled())
                << quorvane_test::plain(dialog.ui().structure_note->text()).toStdString();
            dialog.ui().delete_->click();
            EXPECT_EQ(quorvane_test::plain(dialog.ui().error->text()).toStdString(),
                      "トリガーの構造を変更しました（元に戻せます）。");
            dialog.cancel();
            deleted = true;
        });
        tab.open_trigger_rules_dialog(edits->action_trigger, std::string("actions"), edits->action_position);
        ASSERT_TRUE(wait_until([&] { return deleted; }, 120000));
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(answers->count("error"), 0U);
        EXPECT_EQ(window.editor()->history().size(), 3U);

        // Saved and read again: the verdict as it was, the edited members as
        // the editor holds them, every other member byte for byte.
        quorvane_test::TempDir folder;
        const auto saved_path = window.editor()->save_as(folder.path() / "saved.miz");
        auto saved = editor::Editor::open(saved_path);
        EXPECT_EQ(saved.text(), window.editor()->text());
        EXPECT_EQ(quorvane::triggers::derived_trig_status(saved), verdict);
        const auto edited = window.editor()->edited_members();
        for (const quorvane::archive::ArchiveMember* member : original.opaque_members()) {
            const quorvane::archive::ArchiveMember* again = saved.archive().member(member->name);
            ASSERT_NE(again, nullptr);
            if (std::find(edited.begin(), edited.end(), member->name) != edited.end()) {
                EXPECT_EQ(saved.member_text(member->name), window.editor()->member_text(member->name));
                continue;
            }
            EXPECT_EQ(again->data, member->data) << quorvane::text::u8(member->name);
        }
        // Every step undone gives the texts read.
        while (window.editor()->can_undo()) window.editor()->undo();
        EXPECT_EQ(window.editor()->text(), original.mission_text());
        for (const quorvane::Text& name : edited)
            EXPECT_EQ(window.editor()->member_text(name).to_bytes(), original.member(name)->data)
                << quorvane::text::u8(name);
        ++edited_missions;
    }
    if (edited_missions == 0) GTEST_SKIP() << "no real mission with derived trig strings and editable triggers";
}

}  // namespace

}  // namespace gui_trigger_tab_test
