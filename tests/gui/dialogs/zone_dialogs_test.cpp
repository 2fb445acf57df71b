// The three zone dialogs over submits that run the zone edits of a small
// mission: a radius the core refuses with its reading and the inputs kept,
// the shape switch that keeps both frames, a rename held back by references
// with its acknowledgement and the Return that then cancels, the unchanged
// name, and the vertex dialog's lock and its pending vertex. Screenshots of
// the add dialog's radius error and of the refused rename.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <any>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/dialogs/zone_dialogs.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "support/fixtures.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace zone_dialogs_test {

namespace {

using namespace quorvane;
using namespace quorvane::zone_form;
namespace fd = quorvane::form_dialog;

// Takes the length from the view, so no terminating null is needed. The size counts UTF-8 bytes,
// not characters, which matters for the Japanese texts compared below.
QString qq(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Two circles and one quadrilateral; "Alpha" is named by a trigger's script
// condition and by a message text.
const char* ZONE_MISSION = R"~(mission = {
    triggers = {
        zones = {
            [1] = { zoneId = 1, name = "Alpha", x = 0, y = 0, radius = 100 },
            [2] = { zoneId = 2, name = "Bravo", x = 500, y = 0, radius = 100 },
            [3] = { zoneId = 3, name = "Quad", type = 2, x = 50, y = 50, radius = 80,
                    verticies = { [1] = { x = 0, y = 0 }, [2] = { x = 100, y = 0 }, [3] = { x = 100, y = 100 }, [4] = { x = 0, y = 100 } } },
        },
    },
    trigrules = { [1] = { actions = { [1] = { predicate = "a_out_text_delay", text = "go to Alpha now" } } } },
    trig = { conditions = { [1] = "return(c_unit_in_zone(\"Alpha\"))" } },
}
)~";

// Builds the path from the mission table to one zone by its Lua table key, which starts at 1. The
// key is not the zoneId, though the two have equal values in the missions here.
zones::Selector zone_selector(int index) {
    return zones::Selector{lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), index};
}

// Turns the 1-based Lua key into a position in the 0-based list, so key 3 reads element 2. This
// relies on the list following key order. Key 0 becomes a huge unsigned value, and at() throws
// instead of reading out of bounds.
zones::ZoneInfo zone_info(const editor::Editor& ed, int index) {
    return zones::describe_zones(ed).at(static_cast<std::size_t>(index - 1));
}

// Runs the dialog modally and does `step` (with the dialog shown) from a
// timer.
template <class Dialog, class Step>
fd::DialogOutcome run_with(Dialog* dialog, Step step) {
    // The guarded pointer turns null when the dialog is destroyed, so a timer that fires late
    // skips the step instead of touching a dead object.
    QPointer<Dialog> alive(dialog);
    // The timer must be queued before the modal call, which blocks until the dialog closes. A zero
    // delay makes it fire once that call processes events. The step therefore has to end with the
    // dialog closed, by an accepted apply or a cancel, or the call does not return.
    QTimer::singleShot(0, [alive, step] {
        if (!alive.isNull()) step(alive.data());
    });
    return fd::_run_modal(dialog);
}

// The key must name a line edit: the cast yields null for another widget type and the result is
// used unchecked. setText emits textChanged but not textEdited, so tests that need real typing
// send key clicks instead.
void set_entry(fd::FormDialog* dialog, const QString& key, const QString& text) {
    auto* entry = qobject_cast<QLineEdit*>(dialog->entries.at(key).data());
    entry->setText(text);
}

QString entry_text(fd::FormDialog* dialog, const QString& key) {
    return qobject_cast<QLineEdit*>(dialog->entries.at(key).data())->text();
}

// GoogleTest builds a new fixture object for each test, so every test starts with an unedited
// mission and an empty parent window. A zone added or renamed in one test is not seen by the next.
class ZoneDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        theme::apply();
        parent.resize(400, 300);
        parent.show();
    }
    void TearDown() override { quorvane_test::settle(); }
    QWidget parent;
    editor::Editor ed = quorvane_test::make_editor(ZONE_MISSION);
};

}  // namespace

TEST_F(ZoneDialogTest, AddRefusedByTheCoreKeepsTheInputsThenAdds) {
    std::vector<ZoneAddArguments> sent;
    // Records the arguments before calling the core, so a refused attempt is counted too. The
    // selector returned by the core travels through std::any and comes back as the outcome's
    // result.
    AddSubmit submit = [&](const ZoneAddArguments& arguments) -> std::any {
        sent.push_back(arguments);
        // The optionals are dereferenced unchecked, which holds because this test stays with the
        // circle shape, where all three numbers have been read.
        return zones::add_circle_zone(ed, arguments.name, *arguments.x, *arguments.y, *arguments.radius);
    };
    const SuggestName suggest = [&](TextView base) { return zones::suggest_unique_zone_name(ed, base); };
    QString shown;
    QString name;
    // Texts are copied into locals inside the step, because the dialog is not used after the modal
    // call returns. Capturing by reference works since the call blocks while those locals are
    // alive.
    const auto outcome = run_with(new ZoneAddDialog(&parent, submit, suggest, "ja"), [&](ZoneAddDialog* d) {
        name = entry_text(d, "name");
        // The zone dialogs keep the plain button look for apply.
        EXPECT_FALSE(d->ui().apply->property(theme::LOOK_PROPERTY).isValid());
        // 4 is one below the lowest accepted radius. It is a well-formed number, so the form
        // passes it on and the refusal comes from the core.
        set_entry(d, "radius", "4");
        QTest::keyClick(d->entries.at("radius"), Qt::Key_Return);
        shown = d->ui().message->text();
        EXPECT_FALSE(d->closed());
        EXPECT_EQ(d->ui().message->palette().color(QPalette::WindowText), QColor("#a00000"));
        EXPECT_EQ(entry_text(d, "radius"), "4");
        EXPECT_EQ(entry_text(d, "x"), "0");
        // The layout has to be up to date before the label is measured. heightForWidth gives the
        // height its wrapped text needs at the current width.
        quorvane_test::settle();
        // The window grew with the message: nothing of it is cut.
        EXPECT_GE(d->ui().message->height(), d->ui().message->heightForWidth(d->ui().message->width()));
        quorvane_test::save_screenshot(d, "zone_add_radius_error");
        // 5 is the lower bound itself, so this attempt shows that the range includes its ends.
        set_entry(d, "radius", "5");
        d->ui().apply->click();
    });
    EXPECT_EQ(name, "Zone");
    // One entry for radius 4 and one for radius 5: both attempts reached the submit.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(shown.startsWith(qq("半径は 5〜1000000 m の範囲で入力してください。 原文: Zone radius must be within")))
        << shown.toStdString();
    ASSERT_TRUE(outcome.applied);
    // The mission starts with keys 1 to 3, so the new zone gets key 4, which is element 3 of the
    // described list.
    EXPECT_EQ(std::any_cast<zones::Selector>(outcome.result), zone_selector(4));
    EXPECT_EQ(zones::describe_zones(ed).at(3).name, U"Zone");

    // With "Zone" taken the suggestion numbers it; a failing suggestion
    // leaves the base name.
    auto* next = new ZoneAddDialog(&parent, submit, suggest, "ja");
    // The name is already filled in although the dialog was never shown, so the suggestion is
    // asked for during construction.
    EXPECT_EQ(entry_text(next, "name"), "Zone-1");
    next->cancel();
    auto* failing = new ZoneAddDialog(
        &parent, submit, [](TextView) -> Text { throw std::runtime_error("no"); }, "ja");
    EXPECT_EQ(entry_text(failing, "name"), "Zone");
    failing->cancel();
}

TEST_F(ZoneDialogTest, TheShapeSwitchKeepsBothFramesAndReadsOnlyTheChosenOne) {
    std::vector<ZoneAddArguments> sent;
    AddSubmit submit = [&](const ZoneAddArguments& arguments) -> std::any {
        sent.push_back(arguments);
        // A plain runtime_error stands for a failure that is not one of the core's own refusals,
        // to reach the dialog's message for unexpected errors.
        if (arguments.name == U"boom") throw std::runtime_error("disk full");
        return std::any();
    };
    QString form_error;
    QString unexpected;
    bool focused_name = false;
    const auto outcome = run_with(new ZoneAddDialog(&parent, submit, {}, "ja"), [&](ZoneAddDialog* d) {
        d->ui().quad->click();
        EXPECT_EQ(d->shape(), "quad");
        EXPECT_TRUE(d->ui().quad_frame->isVisible());
        EXPECT_FALSE(d->ui().circle_frame->isVisible());
        // The key v2x is the X of vertex 2, which is how the expected message below names it.
        set_entry(d, "v2x", "bad");
        d->ui().circle->click();
        EXPECT_TRUE(d->ui().circle_frame->isVisible());
        d->ui().quad->click();
        EXPECT_EQ(entry_text(d, "v2x"), "bad");
        // The quad frame is the chosen one, so the bad number is read and the form stops before
        // calling the submit.
        d->apply();
        form_error = d->ui().message->text();
        // A bad number in the hidden frame does not stop a circle.
        d->ui().circle->click();
        // A name of only spaces counts as missing. It is also held back by the form, and the focus
        // moves to the entry to be corrected.
        set_entry(d, "name", " ");
        d->apply();
        focused_name = d->focusWidget() == d->entries.at("name");
        set_entry(d, "name", "boom");
        d->apply();
        unexpected = d->ui().message->text();
        EXPECT_FALSE(d->closed());
        set_entry(d, "name", "Fine");
        d->apply();
    });
    EXPECT_EQ(form_error, qq("入力を確認してください: 頂点 2 の X 有限の小数（指数表記なし）で入力してください"));
    EXPECT_TRUE(focused_name);
    EXPECT_EQ(unexpected, qq("予期しないエラーのため処理できませんでした。入力は保持されています: ") +
                              QStringLiteral("runtime_error: disk full"));
    // Four applies ran, but the bad vertex and the blank name were stopped by the form, leaving
    // "boom" and "Fine".
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().shape, "circle");
    EXPECT_TRUE(outcome.applied);
    // The submit returned an empty any, and the dialog passes it on as it is: applied is true even
    // without a result.
    EXPECT_FALSE(outcome.result.has_value());

    // A reason refuses every apply.
    sent.clear();
    auto* refused = new ZoneAddDialog(&parent, submit, {}, "ja", "No free zoneId remains");
    EXPECT_FALSE(refused->ui().apply->isEnabled());
    EXPECT_EQ(refused->ui().reason->text(), qq("追加できません: No free zoneId remains"));
    // Calling apply directly goes around the disabled button, so the empty list below shows that
    // apply checks the reason itself.
    refused->apply();
    EXPECT_TRUE(sent.empty());
    refused->cancel();
}

TEST_F(ZoneDialogTest, ARenameHeldByReferencesOffersTheAcknowledgement) {
    std::vector<RenameArguments> sent;
    RenameSubmit submit = [&](const RenameArguments& arguments) {
        sent.push_back(arguments);
        // The flag is handed on unchanged, so whether a referenced name may be renamed is decided
        // by the core and not by the dialog.
        zones::rename_zone(ed, zone_selector(1), arguments.new_name, arguments.acknowledge_references);
    };
    // Refused, then Return in the entry cancels.
    QString references;
    QString message;
    const auto cancelled = run_with(new ZoneRenameDialog(&parent, U"Alpha", submit, "ja"), [&](ZoneRenameDialog* d) {
        EXPECT_EQ(d->ui().new_name->text(), "Alpha");
        EXPECT_FALSE(d->ui().acknowledge->isVisible());
        d->ui().new_name->setText("Charlie");
        // The first Return applies, and the core holds the rename back because "Alpha" is used
        // elsewhere in the mission.
        QTest::keyClick(d->ui().new_name, Qt::Key_Return);
        EXPECT_FALSE(d->closed());
        EXPECT_TRUE(d->ui().references_frame->isVisible());
        EXPECT_TRUE(d->ui().acknowledge->isVisible());
        references = d->ui().references->toPlainText();
        message = d->ui().message->text();
        quorvane_test::settle();
        EXPECT_GE(d->ui().message->height(), d->ui().message->heightForWidth(d->ui().message->width()));
        quorvane_test::save_screenshot(d, "zone_rename_references");
        // The references and the message below them do not overlap.
        EXPECT_LE(d->ui().references_frame->geometry().bottom(), d->ui().message->geometry().top());
        // With the acknowledgement on offer, the same key now cancels, so pressing Return twice
        // cannot rename past the references.
        QTest::keyClick(d->ui().new_name, Qt::Key_Return);
    });
    EXPECT_FALSE(cancelled.applied);
    // A single entry proves that the second Return did not submit again.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(message, qq("参照があるため、改名は保留されました。内容を確認し、「参照を更新せずに改名」を押すと、宣言だけを書き換えます。"));
    const QStringList lines = references.split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], qq("この名前は宣言以外の場所でも使われています。スクリプトは自動では書き換えません。表示は件数だけで、値は表示しません。"));
    // The two uses are rated differently: "Alpha" inside the message text is a textual match that
    // does not block, while the script condition does. Each occurs once in the mission, hence a
    // count of 1 for both.
    EXPECT_TRUE(lines.contains(qq("現在の名前 / トリガー規則 / 文字列として一致（非ブロック）: 1 件"))) << references.toStdString();
    EXPECT_TRUE(lines.contains(qq("現在の名前 / トリガーのスクリプト / ブロック対象: 1 件"))) << references.toStdString();
    EXPECT_FALSE(references.contains("go to")) << "only counts are shown";
    EXPECT_EQ(zones::describe_zones(ed).at(0).name, U"Alpha");

    // One more character hides the offer; taking it back does not restore
    // it; the acknowledgement then renames the declaration.
    sent.clear();
    const auto renamed = run_with(new ZoneRenameDialog(&parent, U"Alpha", submit, "ja"), [&](ZoneRenameDialog* d) {
        d->ui().new_name->setText("Charlie");
        d->apply();
        ASSERT_TRUE(d->ui().acknowledge->isVisible());
        // setText left the cursor at the end, so the typed character gives "Charliex" and the
        // Backspace further down restores exactly "Charlie", the name that was just refused.
        QTest::keyClicks(d->ui().new_name, "x");
        EXPECT_FALSE(d->ui().acknowledge->isVisible());
        EXPECT_FALSE(d->ui().references_frame->isVisible());
        QTest::keyClick(d->ui().new_name, Qt::Key_Backspace);
        EXPECT_FALSE(d->ui().acknowledge->isVisible());
        // Return applies again and asks the core again.
        QTest::keyClick(d->ui().new_name, Qt::Key_Return);
        ASSERT_TRUE(d->ui().acknowledge->isVisible());
        // This button sends the same name again, now with the acknowledgement set, and the core
        // accepts it.
        d->ui().acknowledge->click();
    });
    // The three entries are the first apply, the Return after the edit and the acknowledgement.
    // The second still carries no acknowledgement, so the earlier refusal is not remembered as
    // consent.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_FALSE(sent[1].acknowledge_references);
    EXPECT_TRUE(sent[2].acknowledge_references);
    EXPECT_TRUE(renamed.applied);
    EXPECT_FALSE(renamed.result.has_value());
    EXPECT_EQ(zones::describe_zones(ed).at(0).name, U"Charlie");
}

TEST_F(ZoneDialogTest, OtherRenameOutcomes) {
    std::vector<RenameArguments> sent;
    RenameSubmit submit = [&](const RenameArguments& arguments) {
        sent.push_back(arguments);
        // "Bravo" is not referenced anywhere in the mission, so the outcomes here do not depend on
        // the acknowledgement.
        zones::rename_zone(ed, zone_selector(2), arguments.new_name, arguments.acknowledge_references);
    };
    // The unchanged name goes to the core, which records nothing.
    const auto same = run_with(new ZoneRenameDialog(&parent, U"Bravo", submit, "ja"),
                               [&](ZoneRenameDialog* d) {
                                   EXPECT_FALSE(d->ui().apply->property(theme::LOOK_PROPERTY).isValid());
                                   d->ui().apply->click();
                               });
    EXPECT_TRUE(same.applied);
    EXPECT_FALSE(same.result.has_value());
    // Nothing was edited before in this editor, so an empty undo history means that the accepted
    // rename left no step behind.
    EXPECT_FALSE(ed.can_undo());

    // A taken name: the reading, the inputs kept, no offer.
    QString taken;
    QString blank;
    const auto refused = run_with(new ZoneRenameDialog(&parent, U"Bravo", submit, "ja"), [&](ZoneRenameDialog* d) {
        // "Quad" is the name of the third zone. This refusal is about a clash, which an
        // acknowledgement could not settle, so the button must stay hidden.
        d->ui().new_name->setText("Quad");
        d->apply();
        taken = d->ui().message->text();
        EXPECT_FALSE(d->ui().acknowledge->isVisible());
        EXPECT_EQ(d->ui().new_name->text(), "Quad");
        d->ui().new_name->setText("   ");
        d->apply();
        blank = d->ui().message->text();
        d->cancel();
    });
    EXPECT_FALSE(refused.applied);
    EXPECT_TRUE(taken.startsWith(
        qq("その名前は別のゾーンで使われています。別の名前を選んでください。 原文: Zone name is already in use")))
        << taken.toStdString();
    EXPECT_EQ(blank, qq("入力を確認してください: 新しい名前 入力してください"));
    // The list is not cleared between the two dialogs: it holds the unchanged "Bravo" and the
    // taken "Quad". The blank name was stopped by the form.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(ZoneDialogTest, TheVertexDialogLocksForACircleAndKeepsAPendingVertex) {
    int calls = 0;
    VertexSubmit never = [&](const VertexArguments&) { ++calls; };
    bool cancel_focused = false;
    QString locked;
    // Zone 1 is a circle and has no vertices to move.
    run_with(new ZoneVertexDialog(&parent, zone_info(ed, 1), never, "ja"), [&](ZoneVertexDialog* d) {
        EXPECT_FALSE(d->can_move());
        EXPECT_FALSE(d->ui().apply->isEnabled());
        EXPECT_FALSE(d->ui().apply->property(theme::LOOK_PROPERTY).isValid());
        EXPECT_FALSE(d->ui().vertex_index->isEnabled());
        EXPECT_FALSE(d->ui().vertex_x->isEnabled());
        EXPECT_FALSE(d->ui().insert_vertex->isEnabled());
        EXPECT_FALSE(d->ui().delete_vertex->isEnabled());
        locked = d->ui().move_reason->text();
        cancel_focused = d->focusWidget() == d->ui().cancel;
        // The direct call goes around the disabled button. It must neither reach the submit nor
        // close the dialog, so the cancel after it is what ends the modal call.
        d->apply();
        d->cancel();
    });
    EXPECT_TRUE(locked.startsWith(qq("頂点を編集できません: "))) << locked.toStdString();
    EXPECT_TRUE(cancel_focused);
    EXPECT_EQ(calls, 0);

    std::vector<std::int64_t> moved;
    VertexSubmit submit = [&](const VertexArguments& arguments) {
        moved.push_back(arguments.index);
        zones::move_polygon_vertex(ed, zone_selector(3), arguments.index, arguments.x, arguments.y);
    };
    QString pending;
    const auto outcome = run_with(new ZoneVertexDialog(&parent, zone_info(ed, 3), submit, "ja"), [&](ZoneVertexDialog* d) {
        EXPECT_TRUE(d->can_move());
        EXPECT_FALSE(d->ui().insert_vertex->isEnabled());
        EXPECT_EQ(d->focusWidget(), d->ui().vertex_x);
        EXPECT_EQ(d->ui().vertex_x->text(), "0");
        // Spaces around the stored text are no change.
        d->ui().vertex_x->setText(" 0 ");
        // choose_vertex counts from 1. The text " 0 " is trimmed before it is compared with the
        // stored "0", so the switch to vertex 2 goes through.
        d->choose_vertex(2);
        EXPECT_EQ(d->edited(), 2u);
        EXPECT_EQ(d->ui().vertex_x->text(), "100");
        // A real change holds the vertex.
        d->ui().vertex_y->setText("10");
        d->choose_vertex(3);
        EXPECT_EQ(d->edited(), 2u);
        // The combo box counts from 0, so index 1 is vertex 2: the selection stays with the vertex
        // that has the pending input.
        EXPECT_EQ(d->ui().vertex_index->currentIndex(), 1);
        pending = d->ui().message->text();
        // Exponent notation is refused by the form, although 1e3 would be a valid number in Lua.
        d->ui().vertex_x->setText("1e3");
        d->apply();
        EXPECT_EQ(d->ui().message->text(), qq("入力を確認してください: 頂点 X (m) 有限の小数（指数表記なし）で入力してください"));
        d->ui().vertex_x->setText("110");
        QTest::keyClick(d->ui().vertex_x, Qt::Key_Return);
    });
    EXPECT_EQ(pending, qq("未適用の変更があります。その頂点を移動するか、入力を元に戻してから別の頂点を選んでください。"));
    // The apply with 1e3 never reached the submit, so vertex 2 is the single move recorded.
    EXPECT_EQ(moved, std::vector<std::int64_t>{2});
    EXPECT_TRUE(outcome.applied);
    // Vertex 2 went from (100, 0) to (110, 10) in one move. The coordinates are compared as text,
    // so their spelling counts as well.
    EXPECT_EQ(zone_info(ed, 3).vertices.at(1), (std::pair<std::string, std::string>{"110", "10"}));
}

// Missions written elsewhere store vertices with ten or more decimals. The
// dialog fills them in as stored; moving only X must not be refused for the
// Y it filled in, and that Y keeps its bytes. A Y typed with seven decimals
// is refused by the reader.
TEST_F(ZoneDialogTest, AVertexStoredWithTwelveDecimalsMovesAlongOneAxis) {
    const std::string fine = R"~(mission = {
    triggers = {
        zones = {
            [1] = { zoneId = 1, name = "Fine", type = 2, x = 5719.914590, y = 2439.937023, radius = 6000,
                    verticies = { [1] = { x = 11439.829180615112, y = 4779.874047271512 }, [2] = { x = 0, y = 4779 }, [3] = { x = 0, y = 0 }, [4] = { x = 11439, y = 0 } } },
        },
    },
}
)~";
    // This test needs its own mission, so it leaves the fixture's editor alone and reads and edits
    // this one throughout.
    editor::Editor fine_ed = quorvane_test::make_editor(fine);
    std::vector<VertexArguments> sent;
    VertexSubmit submit = [&](const VertexArguments& arguments) {
        sent.push_back(arguments);
        zones::move_polygon_vertex(fine_ed, zone_selector(1), arguments.index, arguments.x, arguments.y,
                                   fine_ed.text());
    };
    QString filled_x;
    QString filled_y;
    QString refused;
    bool y_focused = false;
    const auto outcome = run_with(new ZoneVertexDialog(&parent, zone_info(fine_ed, 1), submit, "ja"), [&](ZoneVertexDialog* d) {
        filled_x = d->ui().vertex_x->text();
        filled_y = d->ui().vertex_y->text();
        quorvane_test::settle();
        quorvane_test::save_screenshot(d, "zone_vertex_dialog");
        // Seven decimals typed by hand differ from the stored text, so the limit of six applies.
        // The new X is valid, which leaves Y as the sole cause of the refusal.
        d->ui().vertex_y->setText("4779.8740472");
        d->ui().vertex_x->setText("11440.5");
        d->apply();
        refused = d->ui().message->text();
        y_focused = d->focusWidget() == d->ui().vertex_y;
        EXPECT_FALSE(d->closed());
        // Putting back the exact stored text makes Y count as unchanged, so its twelve decimals
        // are accepted on the second apply.
        d->ui().vertex_y->setText(filled_y);
        d->apply();
    });
    EXPECT_EQ(filled_x, "11439.829180615112");
    EXPECT_EQ(filled_y, "4779.874047271512");
    EXPECT_EQ(refused, qq("入力を確認してください: 頂点 Y (m) 小数は 6 桁までにしてください"));
    EXPECT_TRUE(y_focused);
    ASSERT_TRUE(outcome.applied);
    ASSERT_EQ(sent.size(), 1u);
    const std::string after = fine_ed.text().to_bytes();
    // Searching the raw bytes shows that X is written as typed and that Y was not rounded or
    // reformatted on the way.
    EXPECT_NE(after.find("[1] = { x = 11440.5, y = 4779.874047271512 }"), std::string::npos) << after;
    // One undo has to bring back the whole text byte for byte, so the move must be a single step
    // that changes nothing else for good.
    ASSERT_TRUE(fine_ed.undo());
    EXPECT_EQ(fine_ed.text().to_bytes(), fine);
}

}  // namespace zone_dialogs_test
