// The flow dialogs over fake hosts: the pending state, fail and finish, the
// discard question, the keys, each kind's content and ready rule, the unit
// remove preview and the unit rename's name field, with screenshots.
#include "quorvane/gui/dialogs/flow_dialog.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "support/fixtures.hpp"

namespace flow_dialog_test {

using namespace quorvane;
using namespace quorvane::flow_dialog;
using quorvane_test::T;

// Takes the length from the view, so no terminating zero is needed. The bytes must be UTF-8, since
// the expected texts below are Japanese literals.
QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// The window's side: a shown parent, the status line, the discard answer and
// the flow slot.
struct FakeWindow {
    FakeWindow() {
        parent.resize(400, 300);
        parent.show();
    }
    // The callbacks capture this, so the FakeWindow must outlive the dialogs built from it. That
    // is why the tests declare it first and close their dialogs before it leaves scope.
    FlowWindow window() {
        return FlowWindow{&parent, [this](const QString& text) { status = text; },
                          [this](QWidget* over, const QString& title, const QString&) {
                              // Title and parent widget are pushed together, so asked[i] and
                              // asked_over[i] describe the same question. The question's body text
                              // is dropped.
                              asked.push_back(title);
                              asked_over.push_back(over);
                              return discard;
                          },
                          [this](FlowDialog* dialog) {
                              // The slot is cleared only when it holds the dialog that finished,
                              // so a newer dialog in the slot would stay. The counter rises either
                              // way, which lets a test catch a second call.
                              if (slot == dialog) slot = nullptr;
                              ++finished;
                          }};
    }
    QWidget parent;
    QString status;
    std::vector<QString> asked;
    // The window each question opened over.
    std::vector<QWidget*> asked_over;
    // The answer to the discard question. False keeps the dialog open; a test sets it to true when
    // a changed dialog has to close at its end.
    bool discard = false;
    // window() does not fill this in. A test that checks the slot has to assign the dialog itself
    // after building it; in the others it stays null and only the counter moves.
    FlowDialog* slot = nullptr;
    int finished = 0;
};

// A preview with counts but no references or refusals, so the delete is ready at once and no
// acknowledgement is asked for.
crud::DeletePreview plain_preview(std::int64_t groups = 2, std::int64_t units = 3) {
    crud::DeletePreview preview;
    preview.group_count = groups;
    preview.unit_count = units;
    return preview;
}

// The case that needs an acknowledgement: one trigger script name reference, counted twice, on top
// of one group and two units. Other tests overwrite the counts and keep the reference.
crud::DeletePreview script_preview() {
    crud::DeletePreview preview = plain_preview(1, 2);
    name_refs::NameReference hit;
    hit.member = T("mission");
    hit.kind = name_refs::ReferenceKind::trigger_script;
    hit.count = 2;
    preview.name_references = {hit};
    return preview;
}

// Settles after the press so that the caller can check the outcome on its next line, such as a
// QPointer that has turned null because the dialog closed.
void key(QWidget* target, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(target, k, modifiers);
    quorvane_test::settle();
}

// Walks a single dialog through its life: blocked, ticked, applied, pending, refused, finished.
// The steps depend on each other; the tick, for example, both enables apply and makes the dialog
// count as changed, so a new step in the middle can upset the counts checked later.
TEST(FlowDialogBase, PendingFailFinishAndDiscard) {
    FakeWindow fake;
    int applies = 0;
    bool last_ack = false;
    // The test never deletes the dialog. It goes away by itself after finish(), and the QPointer
    // below shows this by turning null.
    auto* dialog = new DeleteGroupsDialog(fake.window(), {}, {{U"a"}}, {"Alpha"}, script_preview(),
                                          [&](DeleteGroupsDialog&, bool ack) {
                                              ++applies;
                                              last_ack = ack;
                                          });
    fake.slot = dialog;
    dialog->present();
    quorvane_test::settle();
    QPointer<FlowDialog> alive(dialog);
    // Window modality passes as well as application modality, because isModal() is true for both.
    EXPECT_TRUE(dialog->isModal() || dialog->windowModality() == Qt::ApplicationModal);
    // A blocking script reference: the box shows; apply only once ticked.
    EXPECT_TRUE(dialog->acknowledgement()->isVisible());
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_NE(quorvane_test::plain(dialog->lines_label()->text()).indexOf(q("スクリプト・名前の参照が残ります")), -1);
    dialog->acknowledgement()->setChecked(true);
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    quorvane_test::save_screenshot(dialog, "flow_delete_groups_script_reference");
    // Return closes, never deletes; closing after a tick asks; Cancel keeps it.
    key(dialog->acknowledgement(), Qt::Key_Return);
    // This has to be an ASSERT, because the next checks index the first entry of both vectors. The
    // dialog survives the question because discard is still false.
    ASSERT_EQ(fake.asked.size(), 1u);
    EXPECT_EQ(fake.asked[0], q("未適用の入力を破棄しますか"));
    // Asked over the dialog, not over the window behind it.
    EXPECT_EQ(fake.asked_over[0], dialog);
    EXPECT_TRUE(alive);
    EXPECT_EQ(applies, 0);
    // Apply; then the pending dialog refuses every close and a second apply.
    dialog->apply_button()->click();
    EXPECT_EQ(applies, 1);
    // The callback's second argument carries the state of the acknowledgement box, so the host
    // learns that the remaining reference was accepted.
    EXPECT_TRUE(last_ack);
    // The test plays the host here: it marks the dialog as pending after receiving the apply, as
    // if the work were still running.
    dialog->set_pending(true);
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_FALSE(dialog->close_button()->isEnabled());
    // Tries Escape, close(), request_close() and a direct apply() in turn. The direct call matters
    // because it does not go through the disabled button. Afterwards the counts are still one
    // apply and one question, so a pending dialog does not even ask about discarding.
    key(dialog, Qt::Key_Escape);
    dialog->close();
    dialog->request_close();
    dialog->apply();
    quorvane_test::settle();
    EXPECT_TRUE(alive);
    EXPECT_EQ(applies, 1);
    EXPECT_EQ(fake.asked.size(), 1u);
    // A refusal comes back with the values kept.
    dialog->fail(q("適用できませんでした: x"));
    // fail() ends the pending state without a set_pending(false) from the host. The tick is kept,
    // so apply is enabled again at once, and the message reaches both the window's status line and
    // the dialog's own error text.
    EXPECT_FALSE(dialog->pending());
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    EXPECT_TRUE(dialog->acknowledgement()->isChecked());
    EXPECT_EQ(fake.status, q("適用できませんでした: x"));
    EXPECT_EQ(dialog->error_text(), q("適用できませんでした: x"));
    // finish runs once and frees the slot.
    dialog->finish();
    // The second call comes before the event loop runs, so finish() must leave the object alive
    // until later; deleting it on the spot would make this line use a dead object. The count of 1
    // below shows that the window was told once.
    dialog->finish();
    quorvane_test::settle();
    EXPECT_FALSE(alive);
    EXPECT_EQ(fake.slot, nullptr);
    EXPECT_EQ(fake.finished, 1);
}

TEST(FlowDialogBase, UntouchedClosesWithoutAsking) {
    FakeWindow fake;
    // An empty callback is enough, since nothing is applied here: Return on the focused apply
    // button must close the dialog and not press the button.
    auto* dialog = new DeleteGroupsDialog(fake.window(), {}, {{U"a"}}, {"A"}, plain_preview(), {});
    QPointer<FlowDialog> alive(dialog);
    dialog->present();
    // Compares the whole text, not a part of it, so a preview without references must give exactly
    // this one line.
    EXPECT_EQ(quorvane_test::plain(dialog->lines_label()->text()), q("削除できます。"));
    EXPECT_FALSE(dialog->acknowledgement()->isVisible());
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    key(dialog->apply_button(), Qt::Key_Return);  // Return closes, wherever the focus is
    EXPECT_FALSE(alive);
    // With discard false, a question would have kept the dialog open, so the closing above also
    // depends on none being asked.
    EXPECT_TRUE(fake.asked.empty());
}

TEST(FlowDeleteDialog, TenNamesAndAnIdReference) {
    FakeWindow fake;
    crud::DeletePreview preview = plain_preview(10, 10);
    // An ID reference blocks the delete outright. Unlike a script name reference it brings up no
    // box to tick, so apply stays disabled.
    preview.id_references = {{crud::IdNamespace::group, crud::Location::task, 1}};
    std::vector<std::string> names;
    // Makes G1 to G10. The dialog lists the first eight and sums up the rest, so the expected line
    // ends with 10 - 8 = 2 more.
    for (int i = 1; i <= 10; ++i) names.push_back("G" + std::to_string(i));
    auto* dialog = new DeleteGroupsDialog(fake.window(), {}, {}, names, preview, {});
    dialog->present();
    // The line of names is reached by no accessor here, so the test looks for its exact text among
    // the dialog's labels.
    const auto labels = dialog->findChildren<QLabel*>();
    bool names_seen = false;
    for (QLabel* label : labels)
        if (quorvane_test::plain(label->text()) == q("対象: G1、G2、G3、G4、G5、G6、G7、G8ほか 2 件")) names_seen = true;
    EXPECT_TRUE(names_seen);
    EXPECT_FALSE(dialog->acknowledgement()->isVisible());
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    EXPECT_NE(quorvane_test::plain(dialog->lines_label()->text()).indexOf(q("・タスク（ID 指定）: 1 件")), -1);
    dialog->finish();
}

TEST(FlowDeleteZones, HeadingNamesAndTheAcknowledgement) {
    FakeWindow fake;
    crud::DeletePreview preview = script_preview();
    // script_preview() comes with one group and two units. Both are zeroed so that the heading
    // speaks only of the one zone, while the script reference stays and still demands the tick.
    preview.group_count = 0;
    preview.unit_count = 0;
    preview.zone_count = 1;
    int applies = 0;
    bool last_ack = false;
    auto* dialog = new DeleteZonesDialog(fake.window(), {}, {}, {"着陸地点 北"}, preview,
                                         [&](DeleteZonesDialog&, bool ack) {
                                             ++applies;
                                             last_ack = ack;
                                         });
    fake.slot = dialog;
    dialog->present();
    quorvane_test::settle();
    EXPECT_EQ(dialog->windowTitle(), q("ゾーンを削除"));
    EXPECT_EQ(dialog->apply_button()->text(), q("削除を実行"));
    std::vector<QString> texts;
    // The texts are gathered first so that the heading and the line of names can be found wherever
    // they stand among the labels.
    for (QLabel* label : dialog->findChildren<QLabel*>()) texts.push_back(quorvane_test::plain(label->text()));
    for (const QString& wanted : {q("1 件のゾーンを削除します。"), q("対象: 着陸地点 北")})
        EXPECT_NE(std::find(texts.begin(), texts.end(), wanted), texts.end()) << wanted.toStdString();
    EXPECT_NE(quorvane_test::plain(dialog->lines_label()->text()).indexOf(q("スクリプト・名前の参照が残ります")), -1);
    // The script reference: the box shows, and apply waits for its tick.
    ASSERT_TRUE(dialog->acknowledgement()->isVisible());
    EXPECT_EQ(dialog->acknowledgement()->text(), q("参照が残ることを確認しました（スクリプトの内容は変更されません）"));
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    dialog->acknowledgement()->setChecked(true);
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    quorvane_test::save_screenshot(dialog, "flow_delete_zones_script_reference");
    dialog->apply_button()->click();
    EXPECT_EQ(applies, 1);
    EXPECT_TRUE(last_ack);
    dialog->finish();
    quorvane_test::settle();
    EXPECT_EQ(fake.slot, nullptr);
}

TEST(FlowUnitRemove, LivePreviewAndReadyRule) {
    FakeWindow fake;
    std::vector<std::vector<lua::LuaKey>> asked;
    // The answer depends on how many units are chosen: one gives a plain preview, two give the
    // script reference, and three, which is the whole group, throw.
    const auto preview = [&](const std::vector<lua::LuaKey>& keys) {
        // Records the calls as well as answering them, so the test can later prove that a pending
        // dialog asked for no new preview.
        asked.push_back(keys);
        // The dialog must catch this error while it handles the selection, show it in the detail
        // text in Japanese and keep apply disabled.
        if (keys.size() == 3) throw editor::EditorError("Every unit cannot be removed");
        crud::DeletePreview p = keys.size() == 2 ? script_preview() : plain_preview(0, 1);
        p.unit_count = static_cast<std::int64_t>(keys.size());
        return p;
    };
    std::vector<lua::LuaKey> sent;
    // The units are given as key, name and type. The second has no name and the third no type,
    // which brings out both placeholders in the list.
    auto* dialog = new UnitRemoveDialog(
        fake.window(), {}, {U"g"}, q("Armor"),
        {{1, T("Armor-1"), T("T-72B")}, {2, std::nullopt, T("T-72B")}, {3, T("Armor-3"), std::nullopt}}, preview,
        [&](UnitRemoveDialog&, const editor::Selector&, const std::vector<lua::LuaKey>& keys, bool) { sent = keys; });
    dialog->present();
    EXPECT_EQ(dialog->list()->item(1)->text(), q("2 · （名前なし） · T-72B"));
    EXPECT_EQ(dialog->list()->item(2)->text(), q("3 · Armor-3 · —"));
    // Nothing chosen: apply fails with the pick text.
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    // Called directly because the button is disabled. apply() checks the selection itself and
    // reports the empty choice as an error.
    dialog->apply();
    EXPECT_EQ(dialog->error_text(), q("削除するユニットを選んでください（複数選択できます）。"));
    dialog->list()->item(0)->setSelected(true);
    EXPECT_EQ(quorvane_test::plain(dialog->detail()->text()), q("削除するユニット: 1 件"));
    EXPECT_TRUE(dialog->apply_button()->isEnabled());
    dialog->list()->item(1)->setSelected(true);
    EXPECT_TRUE(dialog->acknowledgement()->isVisible());
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    // The longer preview wraps at the width it needs within the dialog's
    // wrap length (not at the short text's the label was made with), and the
    // dialog grows at once: the lines stand between the list and the box.
    {
        QLabel* detail = dialog->detail();
        EXPECT_EQ(detail->maximumWidth(), widgets::even_wrap_width(detail->text(), detail->font(), 440));
        // Guards the check above: if the short and long texts needed the same width, a label that
        // kept its old width would pass unnoticed.
        EXPECT_GT(detail->maximumWidth(), widgets::even_wrap_width(q("削除するユニット: 1 件"), detail->font(), 440));
        EXPECT_GE(detail->geometry().top(), dialog->list()->geometry().bottom());
        EXPECT_GE(dialog->acknowledgement()->geometry().top(), detail->geometry().bottom());
        // The label must be at least as tall as its wrapped text needs at its real width, or the
        // last lines would be cut off.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
        quorvane_test::save_screenshot(dialog, "flow_unit_remove_preview");
    }
    dialog->list()->item(2)->setSelected(true);
    EXPECT_NE(quorvane_test::plain(dialog->detail()->text()).indexOf(q("削除できません: すべてのユニットは削除できません")), -1);
    EXPECT_FALSE(dialog->apply_button()->isEnabled());
    // Dropping the third unit goes back from the refusal to the preview for two units, whose
    // script reference still needs the tick before the click can send anything.
    dialog->list()->item(2)->setSelected(false);
    dialog->acknowledgement()->setChecked(true);
    dialog->apply_button()->click();
    EXPECT_EQ(sent, (std::vector<lua::LuaKey>{1, 2}));
    // Pending: the list is off, so no preview reads the editor meanwhile.
    const std::size_t reads = asked.size();
    dialog->set_pending(true);
    EXPECT_FALSE(dialog->list()->isEnabled());
    dialog->fail(q("x"));
    EXPECT_TRUE(dialog->list()->isEnabled());
    // Neither entering the pending state nor fail() may ask for a preview, even though fail()
    // turns the list on again.
    EXPECT_EQ(asked.size(), reads);
    quorvane_test::save_screenshot(dialog, "flow_unit_remove");
    fake.discard = true;
    key(dialog->list(), Qt::Key_Return);  // changed: asks, then closes
    EXPECT_EQ(fake.asked.size(), 1u);
}

// Removing a lead unit: the refusal names its one cause, or the preview
// says that the group's position and route point 1 follow with the times
// and speeds written again; each reading wraps within the dialog and stands
// between the list and the box.
TEST(FlowUnitRemove, FirstUnitCauseOrRewrittenTimesFit) {
    // The opening shared by the three refusals. The cause in brackets at the end differs, and it
    // decides which Japanese explanation is expected.
    const std::string cannot =
        "The first unit cannot be removed: route point 1 stands at the group position and cannot follow the next unit ";
    const auto refused = [](std::string refusal) {
        crud::DeletePreview p = plain_preview(0, 1);
        p.refusals = {std::move(refusal)};
        return p;
    };
    // No refusal here, so the removal is allowed. The 8 times and 1 speed must turn up in the
    // expected sentence.
    crud::DeletePreview follows = plain_preview(0, 1);
    follows.moves_group_position = true;
    follows.moves_first_point = true;
    follows.rewritten_times = 8;
    follows.rewritten_speeds = 1;
    // The shown text is searched for inside the detail, so it may stop in the middle of a
    // sentence.
    struct Case {
        const char* name;
        crud::DeletePreview preview;
        QString shown;  // a line of the detail
        bool ready;
    };
    const std::vector<Case> cases = {
        {"a linked start", refused(cannot + "(a linked start)"),
         q("・先頭のユニットは削除できません（経路点 1 がリンクされた開始位置のため、次のユニットの位置に移せません。"), false},
        {"drawn route spans", refused(cannot + "(drawn route spans)"),
         q("・先頭のユニットは削除できません（経路に区間（spans）が描かれているため、"), false},
        {"stored times",
         refused(cannot + "(stored route times that cannot be recomputed: the stored times do not follow the ETA rule "
                          "[eta_mismatch])"),
         q("・先頭のユニットは削除できません（経路点 1 を次のユニットの位置に移すと、保存済みの時刻（ETA）を規則どおり"), false},
        {"times rewritten", follows,
         q("経路点 1 が移るため、保存済みの時刻（ETA）8 件と速度 1 件を ETA の規則で計算し直して書き換えます（同じ履歴）。"),
         true},
    };
    for (const Case& c : cases) {
        // The cases share the same checks, so a failure needs the case name to tell them apart.
        SCOPED_TRACE(c.name);
        FakeWindow fake;
        auto* dialog = new UnitRemoveDialog(
            fake.window(), {}, {U"g"}, q("Armor"), {{1, T("Armor-1"), T("T-72B")}, {2, T("Armor-2"), T("T-72B")}},
            [&](const std::vector<lua::LuaKey>&) { return c.preview; },
            [](UnitRemoveDialog&, const editor::Selector&, const std::vector<lua::LuaKey>&, bool) {});
        dialog->present();
        QListWidget* list = dialog->list();
        // Selects the lead unit with a real click. visualItemRect() gives viewport coordinates, so
        // the click has to go to the viewport and not to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        // Lets the layout catch up with the longer text before its geometry is measured.
        quorvane_test::settle();
        QLabel* detail = dialog->detail();
        EXPECT_NE(quorvane_test::plain(detail->text()).indexOf(c.shown), -1)
            << quorvane_test::plain(detail->text()).toStdString();
        EXPECT_EQ(dialog->apply_button()->isEnabled(), c.ready);
        EXPECT_EQ(detail->maximumWidth(), widgets::even_wrap_width(detail->text(), detail->font(), 440));
        EXPECT_LE(detail->geometry().right(), dialog->body()->width());
        EXPECT_GE(detail->geometry().top(), list->geometry().bottom());
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));
        // The case name becomes part of the file name, with "a linked start" ending as
        // a_linked_start, so the cases do not overwrite each other's picture.
        quorvane_test::save_screenshot(dialog, QString::fromUtf8("flow_unit_remove_lead_") +
                                                   QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        // The selection counts as a change, so Escape asks first. Answering yes lets the dialog
        // close before this pass's FakeWindow is destroyed.
        fake.discard = true;
        key(list, Qt::Key_Escape);
        quorvane_test::settle();
    }
}

TEST(FlowUnitAdd, SpinBoxReturnAndRefusedPreview) {
    FakeWindow fake;
    std::vector<QString> counts;
    crud::UnitAddPreview eligible{true, "", "vehicle", 2};
    auto* dialog = new UnitAddDialog(fake.window(), {}, {U"g"}, q("Armor"), eligible,
                                     [&](UnitAddDialog&, const editor::Selector&, const QString& count) {
                                         counts.push_back(count);
                                     });
    dialog->present();
    EXPECT_EQ(dialog->count()->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog->count()->maximum(), 16);
    // The wheel does nothing.
    QWheelEvent wheel(QPointF(5, 5), dialog->count()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An angle of 120 is one notch upwards, which would take an ordinary spin box from 1 to 2.
    // Sending the event straight to the widget makes the check independent of the mouse pointer.
    QApplication::sendEvent(dialog->count(), &wheel);
    EXPECT_EQ(dialog->count()->value(), 1);
    dialog->count()->setValue(3);
    // Return in the number field applies, while in the delete dialogs it closes. The count is
    // handed over as text, so 3 arrives as "3".
    key(dialog->count(), Qt::Key_Return);
    EXPECT_EQ(counts, std::vector<QString>{QStringLiteral("3")});
    quorvane_test::save_screenshot(dialog, "flow_unit_add");
    dialog->finish();

    crud::UnitAddPreview refused{false, "Aircraft units need callsign and onboard-number allocation", "plane", 2};
    auto* other = new UnitAddDialog(fake.window(), {}, {U"g"}, q("Viper"), refused,
                                    [&](UnitAddDialog&, const editor::Selector&, const QString& count) {
                                        counts.push_back(count);
                                    });
    other->present();
    EXPECT_FALSE(other->apply_button()->isEnabled());
    key(other->count(), Qt::Key_Return);
    // Both dialogs write to the same vector, so the size of 1 is the first dialog's entry and the
    // refused one has sent nothing.
    EXPECT_EQ(counts.size(), 1u);
    bool refused_seen = false;
    for (QLabel* label : other->findChildren<QLabel*>())
        if (quorvane_test::plain(label->text()).startsWith(q("追加できません: 航空機ユニットは"))) refused_seen = true;
    EXPECT_TRUE(refused_seen);
    other->finish();
}

TEST(FlowUnitRename, NameFollowsChoiceUntilTyped) {
    FakeWindow fake;
    std::optional<Text> sent_current;
    Text sent_name;
    // Starts at a key that none of the three units has, so a callback that never ran cannot pass
    // for a rename of unit 1.
    lua::LuaKey sent_key(0);
    auto* dialog = new UnitRenameDialog(
        fake.window(), {}, {U"g"}, q("Armor"), {{1, T("Armor-1"), {}}, {2, std::nullopt, {}}, {3, T("Armor-3"), {}}},
        [&](UnitRenameDialog&, const editor::Selector&, const lua::LuaKey& key, const std::optional<Text>& current,
            const Text& name) {
            sent_key = key;
            sent_current = current;
            sent_name = name;
        });
    dialog->present();
    EXPECT_EQ(dialog->unit_box()->itemText(1), q("2 · （名前なし）"));
    EXPECT_EQ(dialog->name_entry()->text(), q("Armor-1"));
    dialog->unit_box()->setCurrentIndex(2);
    EXPECT_EQ(dialog->name_entry()->text(), q("Armor-3"));
    dialog->unit_box()->setCurrentIndex(1);
    // The unit at index 1 has no name, so the untouched field becomes empty; the placeholder shown
    // in the combo box must not be copied into it.
    EXPECT_EQ(dialog->name_entry()->text(), QString());
    // setText() emits textChanged but not textEdited, so a dialog that relied on textEdited alone
    // would not notice this change. From here on the choice must leave the field alone.
    dialog->name_entry()->setText(q("Typed"));
    dialog->unit_box()->setCurrentIndex(0);
    EXPECT_EQ(dialog->name_entry()->text(), q("Typed"));
    // Return in the combo box is left to it; in the entry it applies.
    key(dialog->unit_box(), Qt::Key_Return);
    // The name field already holds "Typed", so an apply would have filled this in; empty means
    // that the callback has not run.
    EXPECT_TRUE(sent_name.empty());
    quorvane_test::save_screenshot(dialog, "flow_unit_rename");
    key(dialog->name_entry(), Qt::Key_Return);
    // The choice is back at index 0, so the key and the current name come from that unit, while
    // the new name is the text typed under another choice.
    EXPECT_EQ(sent_key, lua::LuaKey(1));
    EXPECT_EQ(sent_current, T("Armor-1"));
    EXPECT_EQ(sent_name, T("Typed"));
    dialog->finish();
}

TEST(FlowStartMove, LockedAltitudeAndWarning) {
    FakeWindow fake;
    start_point::StartInfo info;
    info.selector = {U"g"};
    info.name = T("Viper");
    info.category = "plane";
    info.x = quorvane_test::D("-12345.500");
    // Given with an exponent, but expected from the field as 1000. The x value above must keep its
    // trailing zeros.
    info.y = quorvane_test::D("1e3");
    info.alt = quorvane_test::D("2000");
    // This is what locks the altitude field, although the start itself is movable; the field still
    // shows the value.
    info.alt_coupled = false;
    info.movable = true;
    info.warning = "w";
    std::vector<std::optional<QString>> alts;
    auto* dialog = new StartMoveDialog(fake.window(), {}, info,
                                       [&](StartMoveDialog&, const QString& x, const QString& y,
                                           const std::optional<QString>& alt) {
                                           // These checks run only if the callback is called,
                                           // which the ASSERT on the size of alts makes certain.
                                           EXPECT_EQ(x, q("-12345.500"));
                                           EXPECT_EQ(y, q("1000"));
                                           alts.push_back(alt);
                                       });
    dialog->present();
    EXPECT_FALSE(dialog->alt_entry()->isEnabled());
    EXPECT_EQ(dialog->alt_entry()->text(), q("2000"));
    quorvane_test::save_screenshot(dialog, "flow_start_move");
    key(dialog->x_entry(), Qt::Key_Return);
    ASSERT_EQ(alts.size(), 1u);
    // A locked altitude is handed over as no value, not as the 2000 on display, so the host can
    // tell it apart from an entered one.
    EXPECT_FALSE(alts[0]);
    dialog->finish();
}

TEST(FlowTriggerText, ReturnBreaksCtrlReturnApplies) {
    FakeWindow fake;
    trigger_edit::TriggerText record;
    record.rule_index = 3;
    record.action_index = 1;
    record.predicate = T("a_out_text_delay");
    record.locale = "DEFAULT";
    record.text = T("こんにちは");
    std::vector<QString> texts;
    auto* dialog = new TriggerTextDialog(fake.window(), {}, record,
                                         [&](TriggerTextDialog&, const QString& text) { texts.push_back(text); });
    QPointer<FlowDialog> alive(dialog);
    dialog->present();
    // The cursor has to be at the end, or Return would put the line break somewhere other than
    // after the text, where the check below expects it.
    dialog->text_box()->moveCursor(QTextCursor::End);
    key(dialog->text_box(), Qt::Key_Return);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(dialog->text_box()->toPlainText(), q("こんにちは\n"));
    key(dialog->text_box(), Qt::Key_Return, Qt::ControlModifier);
    // The text is sent as it stands, with the trailing line break kept.
    EXPECT_EQ(texts, std::vector<QString>{q("こんにちは\n")});
    quorvane_test::save_screenshot(dialog, "flow_trigger_text");
    // Applying has not reset the changed state, so the dialog still asks here; with discard false
    // it then stays open.
    dialog->request_close();  // edited: asks, Cancel keeps it
    EXPECT_EQ(fake.asked.size(), 1u);
    EXPECT_TRUE(alive);
    dialog->finish();
}

}  // namespace flow_dialog_test
