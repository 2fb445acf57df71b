// The trigger rules dialog over the real core on a small derived mission (or
// fakes where a host's state is needed): preselection, the shared reason of
// read-only rows, structure buttons gated by the probe and by pending
// values, the busy retry, moves and deletes, argument apply and refusals,
// keys, and a screenshot.
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/trigger_rules.hpp"
#include "support/fixtures.hpp"
#include "support/trigger_missions.hpp"

namespace trigger_rules_dialog_test {

using namespace quorvane;
using namespace quorvane::trigger_rules_dialog;
using quorvane_test::TriggerFixture;

// Runs the trigger rules dialog on a mission of three triggers, with a Host standing in for the
// window that would own the editor. The dialog works on a model read at opening and reaches the
// mission through three callbacks: submit applies values, structure moves or deletes and may
// return a new model, and probe gives one refusal code for each edit asked about. The first probe
// comes from the event loop after show, so open waits for it before a test looks at the structure
// buttons. Host counts the calls, which lets tests prove that none was made. The callbacks point
// back at the Host, so it must outlive the dialog.
std::string shown(const QLabel* label) { return quorvane_test::plain(label->text()).toStdString(); }

// Trigger 1 "Start": two conditions and two actions; triggers 2 and 3 with
// one action each.
std::vector<TriggerFixture> fixture_triggers() {
    // The fields are the kind of trigger, its name, its conditions and its actions. An empty name
    // leaves the heading with the number alone. Just trigger 1 has conditions, which the fallback
    // of the preselection relies on.
    return {{"triggerOnce",
             "Start",
             {"[\"predicate\"] = \"c_flag_is_true\", [\"flag\"] = \"7\"",
              "[\"predicate\"] = \"c_time_after\", [\"seconds\"] = 10"},
             {"[\"predicate\"] = \"a_set_flag_value\", [\"flag\"] = 7, [\"value\"] = 5",
              "[\"predicate\"] = \"a_end_mission\", [\"winner\"] = \"blue\", [\"text\"] = \"\", [\"start_delay\"] = 0"}},
            {"triggerOnce", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 3"}},
            {"triggerOnce", "", {}, {"[\"predicate\"] = \"a_set_flag\", [\"flag\"] = 4"}}};
}

// The window's share over one editor on the main thread, counting its calls.
struct Host {
    editor::Editor ed;
    int submits = 0;
    int structures = 0;
    int probes = 0;
    bool busy = false;  // every probe refused as busy

    // With derived false the mission's trig strings do not match what its rules would generate,
    // and the dialog then shows the arguments as read-only.
    explicit Host(bool derived = true)
        : ed(quorvane_test::make_editor(quorvane_test::trigger_mission(fixture_triggers(), derived))) {}

    // The model is a snapshot of the mission at this call, so later edits to ed make it stale. The
    // lambdas hold this, so the Host must neither move nor die while a dialog has them.
    RulesDialogArgs args(std::int64_t rule_index, std::optional<Target> preselect = std::nullopt) {
        RulesDialogArgs a;
        a.model = build_rules_model(ed, rule_index);
        a.preselect = preselect;
        // Returns how many values were applied. The expected text is the one the dialog was read
        // from; if the mission has changed since, the edit is refused.
        a.submit = [this](const std::vector<RuleChange>& changes, const CompactText& expected) {
            ++submits;
            return std::optional<std::size_t>(trigger_rules::apply_rule_arguments(ed, changes, expected));
        };
        // The dialog names in next the trigger it wants to show afterwards. The new model is read
        // after the edit, so it has the new order. Without next there is nothing to show, as after
        // deleting the whole trigger.
        a.structure = [this](const StructureEdit& edit, const CompactText& expected, std::optional<std::int64_t> next) {
            ++structures;
            trigger_rules::apply_structure_edit(ed, edit, expected);
            return next ? std::optional<RulesModel>(build_rules_model(ed, *next)) : std::nullopt;
        };
        a.probe = [this](const std::vector<StructureEdit>& edits, const CompactText&) {
            // Counted before the busy check, so refused probes count too; the retry test depends
            // on that.
            ++probes;
            if (busy) throw HostBusyError();
            std::vector<std::string> codes;
            // Asks whether the edit would be refused without making it. The codes keep the order
            // of the edits, which is how the dialog matches them to its buttons.
            for (const StructureEdit& edit : edits) codes.push_back(trigger_rules::structure_refusal(ed, edit));
            return codes;
        };
        return a;
    }
};

// A dialog owned by the test until it destroys itself on closing.
struct Owned {
    // QPointer turns null when the dialog deletes itself on closing, so the deletes below then do
    // nothing instead of freeing it twice.
    QPointer<TriggerRulesDialog> dialog;
    explicit Owned(TriggerRulesDialog* d = nullptr) : dialog(d) {}
    // The source is cleared, so that just one Owned deletes the dialog. Declaring this move also
    // rules out copies.
    Owned(Owned&& other) noexcept : dialog(other.dialog) { other.dialog = nullptr; }
    // Lets a test declare an empty Owned first, have a callback refer to it, and fill it in later.
    Owned& operator=(TriggerRulesDialog* d) {
        delete dialog.data();
        dialog = d;
        return *this;
    }
    ~Owned() { delete dialog.data(); }
    TriggerRulesDialog* operator->() const { return dialog.data(); }
    TriggerRulesDialog& operator*() const { return *dialog; }
    TriggerRulesDialog* get() const { return dialog.data(); }
};

// A dialog shown and past its first probe.
Owned open(Host& host, std::int64_t rule_index, std::optional<Target> preselect = std::nullopt) {
    Owned dialog(new TriggerRulesDialog(nullptr, host.args(rule_index, preselect)));
    dialog->show();
    // Read after show, so the wait ends on a probe started by the event loop.
    const int before = host.probes;
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.probes > before; }, 10000));
    quorvane_test::settle();
    return dialog;
}

// Gives nullptr when the argument has no input or its input is not a line edit. Positions count
// from 1 within the slot.
QLineEdit* entry(TriggerRulesDialog& dialog, triggers::Slot slot, std::int64_t position, const char32_t* key) {
    return qobject_cast<QLineEdit*>(dialog.input({dialog.model().rule_index, slot, position, key}));
}

// Setting the index alone does not emit activated, the signal for a choice by the user, so it is
// sent by hand. Index 0 is the whole trigger and the conditions follow: 1 is condition 1, 2 is
// condition 2.
void choose_target(TriggerRulesDialog& dialog, int index) {
    dialog.ui().targets->setCurrentIndex(index);
    emit dialog.ui().targets->activated(index);
}

const Target CONDITION_2{StructureScope::rule, triggers::SLOT_RULES, 2};

TEST(TriggerRulesDialog, PreselectsTheTarget) {
    Host host;
    {
        // Before the first probe no structure button is on.
        Owned unshown(new TriggerRulesDialog(nullptr, host.args(1)));
        EXPECT_FALSE(unshown->ui().delete_->isEnabled());
        EXPECT_FALSE(unshown->ui().up->isEnabled());
        EXPECT_FALSE(unshown->ui().down->isEnabled());
        // Building the dialog starts no probe; only showing it does.
        EXPECT_EQ(host.probes, 0);
    }
    auto dialog = open(host, 1, CONDITION_2);
    EXPECT_EQ(dialog->selected_target(), CONDITION_2);
    EXPECT_EQ(dialog->ui().targets->currentText().toStdString(), "条件 2: c_time_after");
    EXPECT_EQ(dialog->windowTitle().toStdString(), "トリガーの引数・構造を編集");
    EXPECT_EQ(shown(dialog->ui().heading), "トリガー 1（Start）");
    // Preselecting a target costs no second probe.
    EXPECT_EQ(host.probes, 1);
    // No input may hold the focus at opening. The class name is printed only on a failure, and
    // then the focus widget is known not to be null.
    EXPECT_TRUE(dialog->focusWidget() == nullptr || dialog->focusWidget() == dialog.get())
        << dialog->focusWidget()->metaObject()->className();
    // Up is accepted, down would leave the list and is never probed.
    EXPECT_TRUE(dialog->ui().delete_->isEnabled());
    EXPECT_TRUE(dialog->ui().up->isEnabled());
    EXPECT_FALSE(dialog->ui().down->isEnabled());
    // Trigger 2 has no conditions, so condition 5 cannot be found and the selection falls back to
    // the whole trigger.
    auto other = open(host, 2, Target{StructureScope::rule, triggers::SLOT_RULES, 5});
    EXPECT_EQ(other->selected_target(), WHOLE_TRIGGER);
    EXPECT_EQ(shown(other->ui().heading), "トリガー 2");
    other->cancel();
}

TEST(TriggerRulesDialog, SharedReasonOfReadOnlyRows) {
    Host host(false);
    auto dialog = open(host, 1);
    std::vector<std::string> reasons;
    for (QLabel* label : dialog->ui().body->findChildren<QLabel*>())
        if (shown(label).find("trig 文字列が ME の生成結果と一致していない") != std::string::npos)
            reasons.push_back(shown(label));
    // Trigger 1 has several read-only arguments in four calls, yet the reason they share appears
    // once, not beside each.
    EXPECT_EQ(reasons.size(), 1u);
    EXPECT_EQ(dialog->input({1, triggers::SLOT_RULES, 1, U"flag"}), nullptr);
    // A trigger with a single read-only argument shows the reason beside it.
    auto single = open(host, 2);
    reasons.clear();
    for (QLabel* label : single->ui().body->findChildren<QLabel*>())
        if (shown(label).find("trig 文字列") != std::string::npos) reasons.push_back(shown(label));
    EXPECT_EQ(reasons.size(), 1u);
    single->cancel();
}

TEST(TriggerRulesDialog, PendingValuesDisableTheStructure) {
    Host host;
    auto dialog = open(host, 1, CONDITION_2);
    ASSERT_TRUE(dialog->ui().up->isEnabled());
    // Remembered to show that typing a value and taking it back asks the host nothing.
    const int probes = host.probes;
    QLineEdit* seconds = entry(*dialog, triggers::SLOT_RULES, 2, U"seconds");
    ASSERT_NE(seconds, nullptr);
    seconds->setText("12");
    EXPECT_FALSE(dialog->ui().delete_->isEnabled());
    EXPECT_FALSE(dialog->ui().up->isEnabled());
    EXPECT_EQ(shown(dialog->ui().structure_note), "値の変更を適用するか元に戻してから、構造を変更してください。");
    // Called directly, past the disabled button: the action itself must also refuse while a value
    // is pending.
    dialog->structure_action(StructureButton::up);
    EXPECT_EQ(host.structures, 0);
    // Back at the original 10 nothing is pending, and the buttons return from the answer already
    // held, without a new probe.
    seconds->setText("10");
    EXPECT_TRUE(dialog->ui().up->isEnabled());
    EXPECT_EQ(host.probes, probes);
    // Condition 1: up would leave the list and stays disabled.
    choose_target(*dialog, 1);
    EXPECT_FALSE(dialog->ui().up->isEnabled());
    EXPECT_TRUE(dialog->ui().down->isEnabled());
    // The whole trigger 1: up stays disabled.
    choose_target(*dialog, 0);
    EXPECT_FALSE(dialog->ui().up->isEnabled());
}

TEST(TriggerRulesDialog, BusyProbesAreRetriedFortyTimes) {
    Host host;
    host.busy = true;
    auto dialog = open(host, 1);
    EXPECT_EQ(shown(dialog->ui().structure_note), "構造の変更可否を確認しています…");
    // Escape and the close button do nothing during a probe or a request.
    // 40 retries 250 ms apart; a loaded machine runs the timers late.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return shown(dialog->ui().structure_note) == "構造の変更可否を確認できませんでした（ミッションは変更されていません）。"; },
        60000));
    // Longer than the 250 ms between retries, so one retry too many would show in the count below.
    QTest::qWait(300);
    // The first probe and its 40 retries make 41.
    EXPECT_EQ(host.probes, 41);
    EXPECT_EQ(dialog->retry_count(), RETRY_LIMIT);
    EXPECT_EQ(shown(dialog->ui().structure_note),
              "構造の変更可否を確認できませんでした（ミッションは変更されていません）。");
    EXPECT_FALSE(dialog->ui().delete_->isEnabled());
    // Values can still be applied: only the structure depends on the probe.
    EXPECT_TRUE(dialog->ui().apply->isEnabled());
    // Once the retries are used up, a new choice asks once more, making 42, but starts no new
    // series while the host stays busy.
    choose_target(*dialog, 1);
    EXPECT_EQ(host.probes, 42);
    EXPECT_EQ(shown(dialog->ui().structure_note),
              "構造の変更可否を確認できませんでした（ミッションは変更されていません）。");
    host.busy = false;
    // An answered probe resets the count, and its result is in place before the call returns.
    // Condition 2 has one above it, so up is on.
    choose_target(*dialog, 2);
    EXPECT_EQ(dialog->retry_count(), 0);
    EXPECT_TRUE(dialog->ui().up->isEnabled());
}

TEST(TriggerRulesDialog, NoClosingWhileAProbeRuns) {
    Host host;
    // Declared empty before the callback that refers to it, since the arguments must exist before
    // the dialog can be built from them.
    Owned dialog;
    RulesDialogArgs args = host.args(1);
    bool tried = false;
    // The probe runs inside a call from the dialog, so closing here would pull the dialog from
    // under its own code. Escape, the close button and cancel are tried in turn.
    args.probe = [&](const std::vector<StructureEdit>& edits, const CompactText&) {
        EXPECT_TRUE(dialog->probing());
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
        dialog->ui().close->click();
        dialog->cancel();
        // Set last, so the wait below ends only after the three attempts were made.
        tried = true;
        return std::vector<std::string>(edits.size());
    };
    dialog = new TriggerRulesDialog(nullptr, std::move(args));
    dialog->show();
    // The first probe starts from the event loop; a loaded machine may take
    // a while to get there.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tried; }, 10000));
    EXPECT_FALSE(dialog->closed());
    EXPECT_FALSE(dialog->probing());
    // The same key now closes the dialog, which shows that the running probe was what held it
    // open.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->closed());
}

TEST(TriggerRulesDialog, MovesAConditionAndDeletesTheTrigger) {
    Host host;
    auto dialog = open(host, 1, CONDITION_2);
    dialog->ui().up->click();
    EXPECT_EQ(host.structures, 1);
    // The dialog now shows the model that structure returned, where the former condition 2 comes
    // first.
    EXPECT_EQ(dialog->model().calls[0].predicate, U"c_time_after");
    // The selection follows the moved condition from position 2 to 1, where up would leave the
    // list.
    EXPECT_EQ(dialog->selected_target(), (Target{StructureScope::rule, triggers::SLOT_RULES, 1}));
    EXPECT_EQ(shown(dialog->ui().error), "トリガーの構造を変更しました（元に戻せます）。");
    EXPECT_FALSE(dialog->ui().up->isEnabled());
    dialog->cancel();
    // The move is already in the mission, yet closing by cancel does not report the dialog as
    // applied.
    EXPECT_FALSE(dialog->applied());

    auto whole = open(host, 3);
    ASSERT_TRUE(whole->ui().delete_->isEnabled());
    whole->ui().delete_->click();
    EXPECT_TRUE(whole->closed());
    EXPECT_TRUE(whole->applied());
    // After a deletion the result holds a bool, after applied arguments a count; any_cast throws
    // if the type is another.
    EXPECT_TRUE(std::any_cast<bool>(whole->result()));
    EXPECT_EQ(triggers::describe_triggers(host.ed).items.size(), 2u);
}

TEST(TriggerRulesDialog, AppliesArguments) {
    Host host;
    auto dialog = open(host, 1);
    dialog->apply();
    EXPECT_EQ(shown(dialog->ui().error), "変更はありません。");
    EXPECT_EQ(host.submits, 0);
    QLineEdit* value = entry(*dialog, triggers::SLOT_ACTIONS, 1, U"value");
    // Input that is not a whole number is stopped in the dialog, with a message naming the action
    // and the field, and submit is not reached.
    value->setText("x");
    dialog->apply();
    EXPECT_EQ(shown(dialog->ui().error), "アクション 1: a_set_flag_value の 値: 整数で入力してください（例: 12、-3）。");
    EXPECT_EQ(host.submits, 0);

    dialog->cancel();

    // A refusal keeps every input as typed.
    auto refusing = open(host, 1);
    entry(*refusing, triggers::SLOT_RULES, 2, U"seconds")->setText("20");
    // Changes trigger 3 behind the open dialog. Trigger 1 is untouched, but the comparison is over
    // the whole mission text, so its dialog is stale as well.
    trigger_rules::apply_rule_arguments(
        host.ed, std::vector<RuleChange>{{3, triggers::SLOT_ACTIONS, 1, U"flag", mpz_class(9)}}, host.ed.text());
    refusing->apply();
    EXPECT_EQ(shown(refusing->ui().error), "ミッションが変わったため、開き直してください。");
    EXPECT_EQ(entry(*refusing, triggers::SLOT_RULES, 2, U"seconds")->text().toStdString(), "20");
    EXPECT_FALSE(refusing->closed());
    refusing->cancel();

    // A dialog read after the change applies two values at once.
    auto fresh = open(host, 1);
    // Full-width digits are accepted and read as 20.
    entry(*fresh, triggers::SLOT_RULES, 2, U"seconds")->setText("２０");
    entry(*fresh, triggers::SLOT_ACTIONS, 1, U"value")->setText("6");
    QTest::keyClick(entry(*fresh, triggers::SLOT_ACTIONS, 1, U"value"), Qt::Key_Return);
    EXPECT_TRUE(fresh->closed());
    EXPECT_TRUE(fresh->applied());
    // Both values went in together: the result is the number of changes, here one condition and
    // one action.
    EXPECT_EQ(std::any_cast<std::size_t>(fresh->result()), 2u);
}

TEST(TriggerRulesDialog, ReturnFollowsTheFocus) {
    Host host;
    auto dialog = open(host, 3);
    // In a combo box nothing happens.
    dialog->ui().targets->setFocus();
    // Return applies from a line edit, but a combo box must not pass it on to apply or to a
    // button.
    QTest::keyClick(dialog->ui().targets, Qt::Key_Return);
    EXPECT_FALSE(dialog->closed());
    EXPECT_EQ(host.structures, 0);
    // On 削除 it presses the button: the whole trigger goes.
    ASSERT_TRUE(dialog->ui().delete_->isEnabled());
    dialog->ui().delete_->setFocus();
    QTest::keyClick(dialog->ui().delete_, Qt::Key_Return);
    EXPECT_EQ(host.structures, 1);
    EXPECT_TRUE(dialog->closed());
}

TEST(TriggerRulesDialog, Screenshot) {
    Host host;
    auto dialog = open(host, 1, CONDITION_2);
    entry(*dialog, triggers::SLOT_RULES, 2, U"seconds")->setText("30");
    quorvane_test::settle();
    quorvane_test::save_screenshot(dialog.get(), "trigger_rules_dialog_pending");
    // The original value ends the pending state, so the second picture shows the structure buttons
    // as the probe left them.
    entry(*dialog, triggers::SLOT_RULES, 2, U"seconds")->setText("10");
    choose_target(*dialog, 0);
    quorvane_test::settle();
    quorvane_test::save_screenshot(dialog.get(), "trigger_rules_dialog_probed");

    // Every edit refused by the probe: the reason is named under the buttons.
    RulesDialogArgs args = host.args(2);
    // This probe bypasses the Host's counter, so open could not tell when it ran; the wait below
    // watches the dialog's note instead.
    args.probe = [](const std::vector<StructureEdit>& edits, const CompactText&) {
        return std::vector<std::string>(edits.size(), "trig_index_refs");
    };
    Owned refused(new TriggerRulesDialog(nullptr, std::move(args)));
    refused->show();
    // Until the first probe (30 ms after the dialog is mapped) has answered.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !refused->probing() && refused->ui().delete_ != nullptr &&
                                              !shown(refused->ui().structure_note).empty() &&
                                              shown(refused->ui().structure_note) != "構造の変更可否を確認しています…"; },
                                10000));
    quorvane_test::settle();
    // Trigger 2 lies between two others, so delete, up and down are all asked about. They share
    // one reason, so their names are joined in front of it.
    EXPECT_EQ(shown(refused->ui().structure_note),
              "削除・上へ・下へ: 他の場所がトリガー番号を参照しているため、トリガーの削除と並べ替えはできません。");
    quorvane_test::save_screenshot(refused.get(), "trigger_rules_dialog_refused");
}

}  // namespace trigger_rules_dialog_test
