// The window's document flows and the consent around edits that renumber:
// drafts and selection across renumbering edits, undo and redo, the leave
// question with each answer (with a picture of it), Save As on a real mission
// read back member by member, and the settings file as the window writes it.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QMainWindow>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/testdata.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/models/gui_layout.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/mission/zones.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_flows_test {

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using gui::Quorvane;
using quorvane_test::script_hooks;
using quorvane_test::wait_idle;

// The length comes from the view, so the text need not end in a null byte. The bytes are read as
// UTF-8.
QString u8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Reads in binary mode so that tests can compare exact bytes. A file that can't be opened gives an
// empty string, so a check against "kept" or other expected content fails instead of passing by
// accident.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---------------------------------------------------------------------------
// A small mission: three groups with IDs and units, two trigger zones

const std::string ROUTE =
    "{ points = { [1] = { x = 0, y = 0, type = 'Turning Point', action = 'Turning Point', "
    "task = { id = 'ComboTask', params = { tasks = { } } } } } }";

// Builds one entry of the plane group list. `key` is the position in the list, while `id` becomes
// both groupId and unitId; the unit is named after the group with " 1" added. Keeping position and
// ID apart is what lets a test see Charlie at key 2 while its groupId is still 3.
std::string group(int key, int id, const std::string& name) {
    const std::string unit = "{ [1] = { [\"unitId\"] = " + std::to_string(id) + ", [\"name\"] = \"" + name +
                             " 1\", [\"type\"] = \"T-1\", [\"x\"] = 0, [\"y\"] = 0 } }";
    return "            [" + std::to_string(key) + "] = { [\"groupId\"] = " + std::to_string(id) + ", [\"name\"] = \"" +
           name + "\", [\"x\"] = 0, [\"y\"] = 0, [\"units\"] = " + unit + ", [\"route\"] = " + ROUTE + " },\n";
}

// Put together during static initialization, and group() reads ROUTE while that happens, so ROUTE
// has to stay defined above this constant in the same file. Keys and IDs agree at the start (1 to
// 3 for groups, 1 and 2 for zones), and they part only when an edit renumbers.
const std::string MISSION = "mission = {\n"
                            "    [\"start_time\"] = 0,\n"
                            "    [\"coalition\"] = { [\"blue\"] = { [\"country\"] = { [1] = { [\"name\"] = \"USA\", "
                            "[\"id\"] = 2,\n        [\"plane\"] = { [\"group\"] = {\n" +
                            group(1, 1, "Alpha") + group(2, 2, "Bravo") + group(3, 3, "Charlie") +
                            "        } } } } } },\n"
                            "    [\"triggers\"] = { [\"zones\"] = {\n"
                            "        [1] = { [\"zoneId\"] = 1, [\"name\"] = \"North\", [\"x\"] = 0, [\"y\"] = 0, "
                            "[\"radius\"] = 50 },\n"
                            "        [2] = { [\"zoneId\"] = 2, [\"name\"] = \"South\", [\"x\"] = 0, [\"y\"] = 9, "
                            "[\"radius\"] = 50 },\n"
                            "    } },\n"
                            "}";

// The steps from the mission's root down to one plane group of the first country. The last step is
// the list position, not the group's ID, so the same path can mean another group after a
// renumbering: group_path(2) is Bravo first and Charlie after delete_bravo.
editor::Selector group_path(int key) {
    return {lua::LuaKey(U"coalition"), lua::LuaKey(U"blue"), lua::LuaKey(U"country"), 1,
            lua::LuaKey(U"plane"),     lua::LuaKey(U"group"), key};
}

// Like group_path, this addresses by list position. A zone added to the two in MISSION is
// therefore reached with zone_path(3).
editor::Selector zone_path(int key) { return {lua::LuaKey(U"triggers"), lua::LuaKey(U"zones"), key}; }

// A window over the small mission, with scripted questions.
struct ConsentWindow {
    // Must be declared before `answers`: members are initialized in declaration order, and
    // script_hooks needs a constructed window.
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers = script_hooks(window);

    ConsentWindow() {
        window.set_editor(std::make_shared<editor::Editor>(quorvane_test::make_archive(MISSION)));
    }

    // A typed field of a detail form, belonging to the open document.
    void draft(const std::string& mode, const editor::Selector& context, std::u32string_view field) {
        // Records the draft straight in the window's consent object, with no form opened. Drafts
        // are kept by mode, then context, then field, so the same field under two paths makes two
        // drafts.
        window.consent().record_draft(mode, context, {lua::LuaKey(Text(field))},
                                      {QStringLiteral("1"), QStringLiteral("2")});
    }
    // Counts fields, not contexts, over every context of one mode. A mode without an entry gives
    // 0, so tests can add up modes whether or not a draft was ever recorded there.
    std::size_t drafts(const std::string& mode) {
        std::size_t count = 0;
        const auto& forms = window.consent().detail_forms();
        if (const auto form = forms.find(mode); form != forms.end())
            for (const auto& [context, fields] : form->second.drafts) count += fields.size();
        return count;
    }

    // Selects by list paths through a refresh. The order given here is not kept: selecting keys 3
    // and 2 reads back from selected() as 2 and 3.
    void select(const std::vector<editor::Selector>& paths) { window.refresh(paths); }

    // One edit through the window's edit job.
    void edit(std::function<std::any(editor::Editor&)> operation, bool select_result = false,
              bool structural = false) {
        // The document is taken when edit() is called, so the job works on the one open at that
        // moment. With `select_result` the paths that the operation returns become the selection;
        // `structural` tells the window to treat the edit as one that moves paths, whatever it
        // does.
        window.edit([document = window.editor(), operation] { return operation(*document); }, QStringLiteral("done"),
                    select_result, {}, {}, structural);
        // Waits for the job, so that callers can check the result on the next line. A failed
        // ASSERT leaves only this helper, not the calling test, and it needs the void return type.
        ASSERT_TRUE(wait_idle(window));
    }

    // Counts only the OK/Cancel questions. Yes/No questions, save questions, choosers and errors
    // are recorded under other kinds and have to be counted by their own names.
    std::size_t questions() const { return answers->count("ok_cancel"); }
    std::vector<std::string> history() const { return window.editor()->history(); }
};

// Deletes Bravo the way a group delete does: Charlie moves up to key 2.
std::any delete_bravo(editor::Editor& document) {
    // Read before the commit, since the check below is about the state that the patch relies on:
    // three groups, with Bravo second and Charlie last.
    const auto& groups = document.groups();
    editor::Selector list_path = group_path(1);
    // Dropping the last step turns the path of a group into the path of the list that holds it.
    list_path.pop_back();
    const lua::LuaTable* list = document.document()->lookup(list_path)->as<lua::LuaTable>();
    // `entries` is indexed from 0, so index 1 is the entry with key 2 and index 2 the entry with
    // key 3.
    const lua::TableEntry& bravo = list->entries[1];
    const lua::TableEntry& charlie = list->entries[2];
    // One patch does both the removal and the renumbering. It replaces everything from the start
    // of Bravo's entry up to the start of Charlie's value, which takes in Bravo's whole entry and
    // Charlie's own "[3] = ". The new "[2] = " then stands directly before Charlie's value. Both
    // offsets are taken from the text as it is before the commit.
    const std::vector<lua::Patch> patches = {
        {document.document()->start(bravo), document.document()->start(charlie.value), Text(U"[2] = ")}};
    EXPECT_EQ(groups.size(), 3u);
    document.commit_patches(patches, "Delete 1 group(s)");
    return {};
}

// Follows one group through a change of its path. Charlie has groupId 3 throughout, but its path
// goes from key 3 to key 2 on the deletion, back to 3 on undo and to 2 again on redo. A selection
// kept by path would end up on the wrong group or on none.
TEST(RenumberingConsent, ADeletionDropsDetailDraftsAndKeepsTheSelectionByGroupId) {
    ConsentWindow w;
    w.draft("route", group_path(3), U"x");
    w.draft("properties", group_path(1), U"name");
    w.draft("zones", zone_path(1), U"radius");
    w.select({group_path(2), group_path(3)});
    w.edit(delete_bravo);
    // Charlie now stands at key 2 and stays selected; Bravo is gone.
    EXPECT_EQ(w.window.selected(), std::vector<editor::Selector>{group_path(2)});
    EXPECT_EQ(w.window.selected_groups().at(0).name, U"Charlie");
    EXPECT_EQ(w.drafts("route") + w.drafts("properties") + w.drafts("zones"), 0u);
    // The form's entry stays in the map after its drafts are dropped, otherwise at() would throw.
    // Only its link to a document is gone, which shows as an expired pointer.
    EXPECT_TRUE(w.window.consent().detail_forms().at("route").editor.expired());
    EXPECT_EQ(w.questions(), 0u);  // the host of the delete asks, not the edit

    // Undoing and redoing a deletion with drafts asks the groups question.
    w.draft("route", group_path(2), U"x");
    // The question names the number of drafts. There is one before each step, because the loop
    // records a new one at its end.
    const QString question = u8(gui::layout_change_question(1));
    for (const bool redo : {false, true}) {
        SCOPED_TRACE(redo ? "redo" : "undo");
        const auto before = w.history();
        // Cancel: no job, the drafts and the history stay.
        redo ? w.window.flows().redo() : w.window.flows().undo();
        EXPECT_FALSE(w.window.busy());
        // The count runs over both passes: undo asks once for Cancel and once for OK, so the first
        // question of the redo pass is the third. Cancel needs no scripted answer, as an empty
        // ok_cancel queue answers that way.
        ASSERT_EQ(w.questions(), redo ? 3u : 1u);
        EXPECT_EQ(w.answers->last("ok_cancel")->title, QStringLiteral("未適用の入力"));
        EXPECT_EQ(w.answers->last("ok_cancel")->text, question);
        EXPECT_EQ(w.history(), before);
        EXPECT_EQ(w.drafts("route"), 1u);
        // OK: the step runs, the drafts go, the selection follows Charlie.
        w.answers->ok_cancel.push_back(true);
        redo ? w.window.flows().redo() : w.window.flows().undo();
        ASSERT_TRUE(wait_idle(w.window));
        EXPECT_EQ(w.drafts("route"), 0u);
        // Undoing puts Bravo back at key 2 and so moves Charlie to 3; redoing removes Bravo again
        // and Charlie returns to 2.
        EXPECT_EQ(w.window.selected(), std::vector<editor::Selector>{group_path(redo ? 2 : 3)});
        // The OK answer dropped the draft, and without a new one the redo pass would have nothing
        // to ask about.
        w.draft("route", group_path(1), U"x");
    }
    EXPECT_EQ(w.answers->count("error"), 0u);
}

// An append takes the next free key and moves no existing path, so making or redoing one needs no
// consent. Undoing it removes a path, which is why that direction asks once drafts exist.
TEST(RenumberingConsent, AppendsNeverAskAndUndoingOneAsksWhenDraftsExist) {
    ConsentWindow w;
    w.draft("properties", group_path(1), U"name");
    w.select({group_path(1)});
    w.edit(
        [](editor::Editor& document) {
            // The paths returned by duplicate_groups are handed back in the std::any, and the
            // `true` passed to edit() below makes them the selection: the copy of Alpha at key 4.
            const std::vector<editor::GroupRef> chosen = {group_path(1)};
            return std::any(editor::duplicate_groups(document, chosen));
        },
        true);
    // The duplicate is selected; the drafts stay.
    EXPECT_EQ(w.window.selected(), std::vector<editor::Selector>{group_path(4)});
    EXPECT_EQ(w.drafts("properties"), 1u);
    EXPECT_EQ(w.questions(), 0u);

    // Drafts of another document neither count nor ask.
    const auto other = std::make_shared<editor::Editor>(quorvane_test::make_archive(MISSION));
    // Ties the form to a document that is not the open one. Its draft is then left out of the
    // count, and the confirmation returns true without asking.
    w.window.consent().show_document("properties", other);
    EXPECT_EQ(w.window.consent()._unapplied_draft_count(), 0u);
    EXPECT_TRUE(w.window.consent()._confirm_layout_change());
    EXPECT_EQ(w.questions(), 0u);
    // Ties the form to the open document again. The draft was only left out, not dropped, so the
    // undo below does find it and asks.
    w.window.consent().show_document("properties", w.window.editor());

    // Makes sure that the step about to be undone is the append. The same question after some
    // other kind of step would prove nothing here.
    ASSERT_TRUE(w.history().back().starts_with("Duplicate "));
    w.window.flows().undo();  // Cancel
    EXPECT_EQ(w.questions(), 1u);
    EXPECT_EQ(w.history().size(), 1u);
    w.answers->ok_cancel.push_back(true);
    // Selects the original and its copy together, so that the undo has one path to keep and one to
    // remove.
    w.select({group_path(1), group_path(4)});
    w.window.flows().undo();
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_EQ(w.history().size(), 0u);
    EXPECT_EQ(w.drafts("properties"), 0u);
    // The removed duplicate leaves the selection; its original stays.
    EXPECT_EQ(w.window.selected(), std::vector<editor::Selector>{group_path(1)});

    // Redoing an append asks nothing and keeps the drafts.
    w.draft("properties", group_path(1), U"name");
    w.window.flows().redo();
    ASSERT_TRUE(wait_idle(w.window));
    // Still the two questions from the undo, one cancelled and one accepted. The redo added none.
    EXPECT_EQ(w.questions(), 2u);
    EXPECT_EQ(w.history().size(), 1u);
    EXPECT_EQ(w.drafts("properties"), 1u);
    EXPECT_EQ(w.answers->count("error"), 0u);
}

TEST(RenumberingConsent, ZoneStepsAskTheZoneQuestionAndDropOnlyZoneDrafts) {
    ConsentWindow w;
    // The small mission has two zones, so East is added at key 3. Undoing this step takes that
    // path away again.
    w.edit([](editor::Editor& document) {
        zones::add_circle_zone(document, U"East", "5", "5", "100");
        return std::any();
    });
    w.draft("zones", zone_path(1), U"radius");
    // A draft on the zone that the undo removes. Together with the one on zone 1, which stays
    // where it is, it shows that all zone drafts go and not only those whose path disappears.
    w.draft("zones", zone_path(3), U"radius");
    w.draft("route", group_path(1), U"x");
    ASSERT_TRUE(w.history().back().starts_with("Add circle trigger zone "));

    w.window.flows().undo();  // Cancel
    ASSERT_EQ(w.questions(), 1u);
    EXPECT_EQ(w.answers->last("ok_cancel")->title, QStringLiteral("未適用の入力"));
    // Three drafts exist, but only the two on zones are counted, as the route draft is not touched
    // by a zone step.
    EXPECT_EQ(w.answers->last("ok_cancel")->text, u8(gui::zone_drafts_question(2)));
    EXPECT_EQ(w.history().size(), 1u);
    EXPECT_EQ(w.drafts("zones"), 2u);

    w.answers->ok_cancel.push_back(true);
    w.window.flows().undo();
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_EQ(w.history().size(), 0u);
    EXPECT_EQ(w.drafts("zones"), 0u);  // the zone at key 3 is gone
    EXPECT_EQ(w.drafts("route"), 1u);  // no group path moved

    // Without zone drafts a zone step asks nothing, even with other drafts.
    w.window.flows().redo();
    ASSERT_TRUE(wait_idle(w.window));
    // One question for the cancelled undo and one for the accepted one. The redo finds only the
    // route draft and asks nothing.
    EXPECT_EQ(w.questions(), 2u);
    EXPECT_EQ(w.drafts("route"), 1u);
}

TEST(RenumberingConsent, RenamesAskNothingUnlessDeclaredStructural) {
    ConsentWindow w;
    w.draft("route", group_path(2), U"x");
    w.draft("zones", zone_path(1), U"radius");
    w.select({group_path(3), group_path(2)});
    // The returned operation holds a view of the name, not a copy, and it runs later in the edit
    // job. Pass string literals, as here: the characters of a temporary string would be gone by
    // then.
    const auto rename = [](std::u32string_view name) {
        return [name](editor::Editor& document) {
            editor::rename_group(document, group_path(2), name);
            return std::any();
        };
    };
    // An edit that moves no path keeps every draft and the exact selection.
    w.edit(rename(U"Bravo 2"));
    EXPECT_EQ(w.drafts("route") + w.drafts("zones"), 2u);
    EXPECT_EQ(w.window.selected(), (std::vector<editor::Selector>{group_path(2), group_path(3)}));
    // Undoing a group rename asks nothing.
    w.window.flows().undo();
    ASSERT_TRUE(wait_idle(w.window));
    // The rename is undone while two drafts exist, and there is still no question: drafts alone
    // don't cause one, the step must also be of a kind that can move paths.
    EXPECT_EQ(w.questions(), 0u);
    EXPECT_EQ(w.drafts("route"), 1u);

    // Declared structural: every detail draft goes, the groups stay selected
    // by their IDs.
    w.edit(rename(U"Bravo 3"), false, true);
    // The rename moved no path this time either. The `structural` flag alone makes the window drop
    // the detail drafts.
    EXPECT_EQ(w.drafts("route") + w.drafts("zones"), 0u);
    EXPECT_EQ(w.window.selected(), (std::vector<editor::Selector>{group_path(2), group_path(3)}));
    EXPECT_EQ(w.questions(), 0u);
}

TEST(RenumberingConsent, ARefusedEditDropsNothing) {
    ConsentWindow w;
    w.draft("route", group_path(1), U"x");
    w.select({group_path(1)});
    w.edit([](editor::Editor& document) {
        editor::rename_group(document, group_path(1), U"Bravo");  // already in use
        return std::any();
    });
    // The name clash makes the operation fail inside the job, and the window reports it through
    // the error hook. The job still ends normally, so wait_idle succeeds, and whatever was drafted
    // or selected before it must be unchanged.
    EXPECT_EQ(w.answers->count("error"), 1u);
    EXPECT_EQ(w.drafts("route"), 1u);
    EXPECT_EQ(w.window.selected(), std::vector<editor::Selector>{group_path(1)});
}

// ---------------------------------------------------------------------------
// The leave question

// What the real message box showed.
struct SeenBox {
    // The defaults match none of the values the tests expect. If no box ever appears, the checks
    // fail instead of comparing leftovers.
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList labels;
};

// Answers the next message box with `button`; with a name, a picture of the
// box over the window is saved first.
void answer_next_box(QWidget* window, QMessageBox::StandardButton button, SeenBox& seen, const QString& picture) {
    // A modal message box blocks its caller in an event loop of its own, so it has to be answered
    // from inside that loop. This timer is started beforehand and looks for the box every 20 ms.
    // It belongs to the window and is deleted with it if no box comes. `seen` is held by reference
    // and must live until the box has been answered.
    auto* timer = new QTimer(window);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, window, [=, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        // Stopped before anything else, so that one call answers one box and a later tick can't
        // handle it again. The timer is in the middle of its own signal, hence deleteLater instead
        // of a direct delete.
        timer->stop();
        timer->deleteLater();
        seen = {box->windowTitle(), box->text(), box->standardButtons(),
                box->standardButton(box->defaultButton()), box->icon(), {}};
        // Goes through the buttons in a fixed order, since the order on screen depends on the
        // platform's style. A button that the box lacks adds no label, which shows up as a shorter
        // list.
        for (const QMessageBox::StandardButton one : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            if (box->button(one) != nullptr) seen.labels << box->button(one)->text();
        if (!picture.isEmpty()) {
            box->adjustSize();
            QPixmap shot = window->grab();
            const QPixmap question = box->grab();
            QPainter painter(&shot);
            // Centres the box on the picture of the window: a box 400 wide on a shot 1280 wide
            // starts at x = (1280 - 400) / 2 = 440. The shade has to be painted before the box and
            // the outline after it, or the box itself would be dimmed.
            const QPoint at((shot.width() - question.width()) / 2, (shot.height() - question.height()) / 2);
            painter.fillRect(shot.rect(), QColor(0, 0, 0, 60));
            painter.drawPixmap(at, question);
            painter.setPen(QColor(90, 90, 90));
            painter.drawRect(QRect(at, question.size()).adjusted(-1, -1, 0, 0));
            // Painting on the pixmap has to be finished before it is saved below.
            painter.end();
            const QString dir = QString::fromUtf8(QUORVANE_SCREENSHOT_DIR);
            QDir().mkpath(dir);
            EXPECT_TRUE(shot.save(dir + QLatin1Char('/') + picture + QStringLiteral(".png"), "PNG"));
            EXPECT_TRUE(question.save(dir + QLatin1Char('/') + picture + QStringLiteral("_box.png"), "PNG"));
        }
        // Comes last because the click closes the box: everything read or grabbed above needs it
        // still open.
        box->button(button)->click();
    });
    timer->start();
}

// Runs every answer against both ways of leaving a changed document, each time with a new window
// and folder. The two ways share one question and differ only in what follows: a closed window or
// another document.
TEST(LeaveQuestion, EachAnswerOnQuitAndOnOpeningAnother) {
    struct Case {
        const char* name;
        bool quit;  // else the demo is opened again
        QMessageBox::StandardButton answer;
    };
    const Case cases[] = {
        {"quit, Cancel", true, QMessageBox::Cancel},  {"quit, No", true, QMessageBox::No},
        {"quit, Yes", true, QMessageBox::Yes},        {"open, Cancel", false, QMessageBox::Cancel},
        {"open, No", false, QMessageBox::No},         {"open, Yes", false, QMessageBox::Yes},
    };
    // Only the first case saves the pictures, since the question looks the same in all of them.
    bool pictured = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvane_test::TempDir folder("quorvane-leave-");
        Quorvane window;
        auto answers = script_hooks(window);
        // The save question is the real message box.
        window.hooks().yes_no_cancel = gui::default_hooks(window.root()).yes_no_cancel;
        quorvane::gui::detail::_place(window.root(), {1280, 720});
        window.root()->show();
        window.flows().open_demo();
        ASSERT_TRUE(wait_idle(window));
        // Keeps the edited document alive after the window has let go of it, so that it can be
        // compared by pointer and by text further down.
        const auto document = window.editor();
        const auto epoch = window.document_epoch();
        // Gives the document an unsaved change; without one the window would leave with no
        // question at all.
        window.edit(
            [document] {
                details::apply_fields(*document, {{{Text(U"start_time")}, "3600"}});
                return std::any();
            },
            QStringLiteral("適用しました。"));
        ASSERT_TRUE(wait_idle(window));
        ASSERT_EQ(window.ui().state_label->text(), QStringLiteral("● 未保存"));
        quorvane_test::settle();

        SeenBox seen;
        // Has to be set up before the window is asked to leave, because that call doesn't return
        // until the box is answered.
        answer_next_box(window.root(), c.answer, seen, pictured ? QString() : QStringLiteral("leave_question"));
        pictured = true;
        const fs::path target = folder.path() / "kept.miz";
        // The target is queued for all six cases, though only Yes gets as far as the chooser. The
        // checks on the "save" count and on the file show that the other answers never open it.
        answers->files.push_back(target);
        c.quit ? window.close() : window.flows().open_demo();
        // With Yes the saving runs as a job and the leaving follows it, so the outcome can be
        // judged only once the window is idle.
        ASSERT_TRUE(wait_idle(window));

        EXPECT_EQ(seen.title, QStringLiteral("変更を保存しますか"));
        EXPECT_EQ(seen.text, gui::flow_text("save_question"));
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_EQ(seen.default_button, QMessageBox::Cancel);
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        // The buttons carry the labels the question names.
        EXPECT_EQ(seen.labels, (QStringList{QStringLiteral("はい"), QStringLiteral("いいえ"), QStringLiteral("キャンセル")}));
        EXPECT_EQ(answers->count("error"), 0u);

        const bool saved = c.answer == QMessageBox::Yes;
        EXPECT_EQ(answers->count("save"), saved ? 1u : 0u);
        EXPECT_EQ(fs::exists(target), saved);
        if (saved) {
            // For a save chooser the recorded text is the proposed file name: the document's own
            // name with "-edited" before the ending.
            EXPECT_EQ(answers->last("save")->text, QStringLiteral("synthetic-demo-edited.miz"));
            EXPECT_EQ(editor::Editor::open(target).text(), document->text());
        }
        if (c.answer == QMessageBox::Cancel) {
            // The window and the document stay, with the unsaved change.
            EXPECT_FALSE(window.closed());
            EXPECT_TRUE(window.root()->isVisible());
            EXPECT_EQ(window.editor(), document);
            EXPECT_EQ(window.document_epoch(), epoch);
            EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("● 未保存"));
            EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
        } else if (c.quit) {
            EXPECT_TRUE(window.closed());
            EXPECT_FALSE(window.root()->isVisible());
        } else {
            // Another document took the place of the edited one.
            EXPECT_FALSE(window.closed());
            EXPECT_NE(window.editor(), document);
            // The epoch goes up by one for each document that takes the place of another, so
            // exactly one replacement happened. The Cancel case above expects it unchanged.
            EXPECT_EQ(window.document_epoch(), epoch + 1);
            EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("変更なし"));
        }
    }
}

TEST(LeaveQuestion, DraftsAreAskedAboutBeforeTheSave) {
    ConsentWindow w;
    w.window.edit(
        [document = w.window.editor()] {
            editor::rename_group(*document, group_path(1), U"Alpha 2");
            return std::any();
        },
        QStringLiteral("done"));
    ASSERT_TRUE(wait_idle(w.window));
    w.draft("route", group_path(1), U"x");
    // An empty context stands for a form about the mission as a whole. With the route draft this
    // makes the 2 that the question names.
    w.draft("mission", {}, U"start_time");
    // Cancel on the drafts question: nothing else is asked.
    EXPECT_FALSE(w.window.flows().confirm_leave([] { FAIL() << "left"; }));
    // Checked as a fatal assertion because shown[0] is read next. A size of one also proves that
    // the save question didn't follow the cancelled one.
    ASSERT_EQ(w.answers->shown.size(), 1u);
    EXPECT_EQ(w.answers->shown[0].title, QStringLiteral("未適用の入力"));
    EXPECT_TRUE(w.answers->shown[0].text.startsWith(QStringLiteral("各画面に未適用の入力が 2 件あります。")));
    EXPECT_EQ(w.window.ui().status_var->value(), QStringLiteral("操作を取り消しました。未適用の入力は保持されています。"));
    // OK, then the save question; No leaves.
    w.answers->ok_cancel.push_back(true);
    // `false` is the answer No. The flow then goes on without saving, so the callback has already
    // run when confirm_leave returns.
    w.answers->yes_no_cancel.push_back(false);
    bool left = false;
    EXPECT_TRUE(w.window.flows().confirm_leave([&] { left = true; }));
    EXPECT_TRUE(left);
    EXPECT_EQ(w.answers->shown.back().kind, "yes_no_cancel");

    // Save As warns about the drafts, which it keeps either way.
    quorvane_test::TempDir folder("quorvane-drafts-");
    // The OK queued earlier has been used up, so the empty queue cancels this question and the
    // save stops before any chooser.
    EXPECT_FALSE(w.window.flows().save_as());
    EXPECT_EQ(w.answers->shown.back().title, QStringLiteral("未適用の下書きは保存されません"));
    EXPECT_EQ(w.window.ui().status_var->value(), QStringLiteral("保存を中止しました。未適用の入力は保持されています。"));
    w.answers->ok_cancel.push_back(true);
    w.answers->files.push_back(folder.path() / "out.miz");
    ASSERT_TRUE(w.window.flows().save_as());
    ASSERT_TRUE(wait_idle(w.window));
    EXPECT_TRUE(fs::exists(folder.path() / "out.miz"));
    // Saving writes the applied rename but neither applies nor drops drafts, so both are still
    // waiting.
    EXPECT_EQ(w.window.consent()._unapplied_draft_count(), 2u);
}

// Every question of the leave and save flows is read against the document
// still open: a document replaced while a question was open stops the flow,
// whatever the answer, and the end notification runs once.
TEST(LeaveQuestion, AnAnswerGivenAfterTheDocumentChangedStopsTheFlow) {
    enum class Flow { leave, save };
    struct Case {
        const char* name;
        Flow flow;
        std::string replaced_in;  // the hook during which another document opens
    };
    const Case cases[] = {
        {"leave, drafts question", Flow::leave, "ok_cancel"},
        {"leave, save question", Flow::leave, "yes_no_cancel"},
        {"leave, save question, then chooser", Flow::leave, "save"},
        {"save, drafts question", Flow::save, "ok_cancel"},
        {"save, chooser", Flow::save, "save"},
        {"save, replace question", Flow::save, "yes_no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvane_test::TempDir folder("quorvane-current-");
        const fs::path target = folder.path() / "out.miz";
        {
            // The existing file does two jobs: it makes the save flow reach its replace question,
            // and its content shows afterwards whether anything was written.
            std::ofstream existing(target, std::ios::binary);
            existing << "kept";
        }
        ConsentWindow w;
        // An unsaved rename and a draft are both needed, so that the leave flow has a reason to
        // ask its drafts question and its save question.
        w.edit([](editor::Editor& document) {
            editor::rename_group(document, group_path(1), U"Alpha 2");
            return std::any();
        });
        w.draft("route", group_path(1), U"x");
        const auto next = std::make_shared<editor::Editor>(quorvane_test::make_archive(MISSION));
        // Every question says go on; the chosen file exists.
        w.answers->ok_cancel = {true};
        // When the document changes during the save question the answer is No, which would
        // otherwise leave at once. Only the check on the open document can then stop the flow. In
        // the other leave cases Yes leads on, where needed, to the chooser.
        w.answers->yes_no_cancel = {c.replaced_in == "yes_no_cancel" ? std::optional<bool>(false) : true};
        w.answers->yes_no = {true};
        w.answers->files = {target};
        gui::Hooks& hooks = w.window.hooks();
        const auto replace = [&] { w.window.set_editor(next); };
        // The wrapper copies the scripted hook before replacing it, so `ask` calls the old hook
        // and not itself. The document is swapped first and the question answered afterwards, so
        // the flow receives a go-on answer that belongs to a document no longer open. The other
        // three wrappers work the same way.
        if (c.replaced_in == "ok_cancel")
            hooks.ok_cancel = [replace, ask = hooks.ok_cancel](const QString& t, const QString& x, std::string_view l) {
                replace();
                return ask(t, x, l);
            };
        if (c.replaced_in == "yes_no_cancel")
            hooks.yes_no_cancel = [replace, ask = hooks.yes_no_cancel](const QString& t, const QString& x, std::string_view l) {
                replace();
                return ask(t, x, l);
            };
        if (c.replaced_in == "yes_no")
            hooks.yes_no = [replace, ask = hooks.yes_no](const QString& t, const QString& x, std::string_view l) {
                replace();
                return ask(t, x, l);
            };
        if (c.replaced_in == "save")
            hooks.save_file = [replace, ask = hooks.save_file](const QString& t, const QString& p, const QString& f) {
                replace();
                return ask(t, p, f);
            };
        int finished = 0;
        bool continued = false;
        // The result tells whether the flow went on, not whether it finished. When the document
        // changes in the chooser of the leave flow, confirm_leave returns true because it had
        // already handed over to saving, yet the continuation never runs.
        const bool went_on =
            c.flow == Flow::leave
                ? w.window.flows().confirm_leave([&] { continued = true; }, [&] { ++finished; })
                : w.window.flows().save_as([&] { continued = true; }, true, [&] { ++finished; });
        ASSERT_TRUE(wait_idle(w.window));
        // The leave flow went on into the save flow, which then stopped.
        EXPECT_EQ(went_on, c.replaced_in == "save" && c.flow == Flow::leave);
        EXPECT_FALSE(continued);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(w.window.editor(), next);
        // Nothing was asked after the answer, and nothing was written.
        EXPECT_EQ(w.answers->shown.back().kind, c.replaced_in);
        EXPECT_EQ(slurp(target), "kept");
        EXPECT_EQ(w.answers->count("error"), 0u);
    }
}

// The file choosers themselves: their titles and file types, the proposed
// name and default ending of Save As, and the replace question that only the
// window asks (the chooser's own is off).
TEST(DocumentFlows, TheChoosersLeaveReplacingToTheWindowsOwnQuestion) {
    quorvane_test::TempDir folder("quorvane-choosers-");
    const fs::path taken = folder.path() / "taken.miz";
    {
        std::ofstream existing(taken, std::ios::binary);
        existing << "kept";
    }
    Quorvane window;
    auto answers = script_hooks(window);
    // Only the two file choosers are the real ones. The Yes/No question stays scripted, so the
    // window's own replace question is recorded and, with nothing queued, answered No.
    const gui::Hooks real = gui::default_hooks(window.root());
    window.hooks().save_file = real.save_file;
    window.hooks().open_file = real.open_file;
    window.root()->show();
    window.flows().open_demo();
    ASSERT_TRUE(wait_idle(window));

    struct Seen {
        QString title;
        QStringList filters;
        QString suffix;
        // Starts as true so that a chooser that was never seen fails the check for false.
        bool own_replace_question = true;
        QString proposed;
        QStringList boxes;  // message boxes the chooser showed itself
    };
    // Answers the next chooser: `choose` empty cancels it, otherwise the
    // file typed into it is accepted.
    const auto answer_chooser = [&window](Seen& seen, QString choose) {
        // Polls from inside the chooser's own event loop, as answer_next_box does for a message
        // box. Unlike there, the timer keeps running after the answer has been given, to catch
        // anything the chooser asks by itself. `seen` must outlive it.
        auto* timer = new QTimer(window.root());
        timer->setInterval(20);
        // The chooser this call answers, once it has appeared.
        auto answered = std::make_shared<std::optional<QPointer<QFileDialog>>>();
        // Set once the answer has run: until then a chooser still showing is
        // only waiting for its accept, not asking anything.
        auto given = std::make_shared<bool>(false);
        const auto done = [timer] {
            timer->stop();
            timer->deleteLater();
        };
        QObject::connect(timer, &QTimer::timeout, window.root(), [done, answered, given, &seen, choose] {
            QWidget* modal = QApplication::activeModalWidget();
            if (answered->has_value()) {
                // The outer optional tells whether a chooser has appeared yet, and the QPointer
                // inside turns null once that chooser is destroyed. So a value holding null means
                // that the work is over, while no value means keep waiting.
                QFileDialog* dialog = (*answered)->data();
                if (dialog == nullptr) {
                    done();
                } else if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && box->parentWidget() == dialog) {
                    // A message box whose parent is the chooser was raised by the chooser itself.
                    // It is noted for the test and rejected, so that the run doesn't hang on it.
                    seen.boxes << box->text();
                    box->reject();
                } else if (modal == dialog && dialog->isVisible() && *given) {
                    // Still open after its answer (it asked something
                    // itself): no choice.
                    dialog->reject();
                } else if (!dialog->isVisible() && *given) {
                    done();
                }
                // Once a chooser has been taken on, the ticks deal only with that one. A second
                // chooser needs its own call.
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr || !dialog->isVisible()) return;
            *answered = dialog;
            // All properties are read before the answer, while the dialog is certain to be open.
            seen.title = dialog->windowTitle();
            seen.filters = dialog->nameFilters();
            seen.suffix = dialog->defaultSuffix();
            // The option is stated the other way round: when DontConfirmOverwrite is set, the
            // chooser has no replace question of its own.
            seen.own_replace_question = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            if (!dialog->selectedFiles().isEmpty()) seen.proposed = QFileInfo(dialog->selectedFiles().front()).fileName();
            if (choose.isEmpty()) {
                dialog->reject();
                *given = true;
                return;
            }
            // Typed and accepted outside this tick, so that a question the
            // chooser asks itself is still seen and answered here; typed
            // into the name box right before the accept, since the
            // chooser's own listing of its folder, arriving in between, may
            // clear a selection made earlier.
            QTimer::singleShot(0, dialog, [dialog, given, choose] {
                // Looks up the name box inside Qt's own dialog by its object name. If it isn't
                // there, the file is selected through the dialog's interface instead. The dialog
                // is the context of this single shot, so nothing runs if it is destroyed first.
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name != nullptr) {
                    name->setText(choose);
                } else {
                    dialog->selectFile(choose);
                }
                // accept() is protected in QFileDialog but public in QDialog, hence the cast. It
                // is virtual, so the file dialog's own handling, with the default ending, still
                // runs.
                static_cast<QDialog*>(dialog)->accept();
                *given = true;
            });
        });
        timer->start();
    };
    // Goes through UTF-16 so that the path doesn't depend on the locale's narrow encoding.
    const QString taken_text = QString::fromStdU16String(taken.u16string());

    // Save As onto an existing file: only the window's own Yes/No; No
    // writes nothing.
    Seen save;
    // Must come before save_as, which blocks in the chooser until this timer answers it.
    answer_chooser(save, taken_text);
    EXPECT_FALSE(window.flows().save_as());
    EXPECT_EQ(save.title, QStringLiteral("原本と別の名前で保存"));
    EXPECT_EQ(save.filters, QStringList{QStringLiteral("DCS ミッション (*.miz)")});
    EXPECT_EQ(save.suffix, QStringLiteral("miz"));
    EXPECT_FALSE(save.own_replace_question);
    EXPECT_EQ(save.proposed, QStringLiteral("synthetic-demo-edited.miz"));
    EXPECT_TRUE(save.boxes.isEmpty()) << save.boxes.join(u'|').toStdString();
    ASSERT_EQ(answers->count("yes_no"), 1u);
    EXPECT_EQ(answers->last("yes_no")->title, QStringLiteral("既存出力を置き換えますか"));
    EXPECT_EQ(slurp(taken), "kept");

    // A name without an ending is saved with ".miz", asking nothing.
    Seen fresh;
    // The typed name has no ending, so the chooser's default suffix turns "fresh" into
    // "fresh.miz". That file doesn't exist yet, which is why the Yes/No count below stays at 1.
    answer_chooser(fresh, QString::fromStdU16String((folder.path() / "fresh").u16string()));
    ASSERT_TRUE(window.flows().save_as());
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(fs::exists(folder.path() / "fresh.miz"));
    EXPECT_EQ(answers->count("yes_no"), 1u);

    // The open chooser: no choice changes nothing; a choice loads the file.
    const auto demo = window.editor();
    Seen none;
    // An empty choice makes the helper reject the chooser, the same as a user pressing Cancel.
    answer_chooser(none, {});
    window.flows().open_file();
    EXPECT_EQ(none.title, QStringLiteral("DCS ミッションを開く"));
    EXPECT_EQ(none.filters, QStringList{QStringLiteral("DCS ミッション (*.miz)")});  // named as the save chooser names it
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(window.editor(), demo);
    Seen chosen;
    answer_chooser(chosen, QString::fromStdU16String((folder.path() / "fresh.miz").u16string()));
    window.flows().open_file();
    EXPECT_TRUE(chosen.boxes.isEmpty());
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor(), demo);
    // The pointers differ because the file was loaded into a new editor, but the text must be the
    // same: the demo came through saving and loading unchanged.
    EXPECT_EQ(window.editor()->text(), demo->text());
    EXPECT_EQ(answers->count("yes_no_cancel"), 0u);  // the demo was saved
    EXPECT_EQ(answers->count("error"), 0u);
}

// ---------------------------------------------------------------------------
// Save As on real missions

bool plain_name(const editor::GroupInfo& group) {
    // Accepts only names that can be renamed directly: a real string, and not a dictionary key,
    // which the core refuses to rename. With at most 100 characters, the 10 added by " (renamed)"
    // give 110 at the longest.
    const lua::Node* name = group.node->value(U"name");
    return name != nullptr && name->is_string() && !group.name.starts_with(U"DictKey_") && group.name.size() <= 100;
}

TEST(WindowRealMissions, RenameSaveAsAndReopenKeepsEveryOtherMemberByteForByte) {
    const fs::path folder = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    // Only a missing folder skips the test. If the folder is there but one of the listed missions
    // is not, the assertion in the loop fails.
    if (!fs::is_directory(folder)) GTEST_SKIP() << "no real missions at " << folder;
    const std::vector<std::string> missions = {"uh60-cau-carrier-cold.miz", "ret-sinai-quasar.miz",
                                               "uh60-syr-north-tour.miz"};
    for (const std::string& name : missions) {
        SCOPED_TRACE(name);
        const fs::path source = folder / name;
        ASSERT_TRUE(fs::exists(source));
        quorvane_test::TempDir out("quorvane-saveas-");
        Quorvane window;
        auto answers = script_hooks(window);
        window.flows().open_path(source);
        ASSERT_TRUE(wait_idle(window));
        ASSERT_NE(window.editor(), nullptr);
        const auto document = window.editor();

        // The first group with a plain name that nothing else names.
        const name_refs::NameReferenceIndex index = name_refs::build_reference_index(*document);
        std::optional<editor::GroupInfo> chosen;
        for (const editor::GroupInfo& group : document->groups()) {
            if (!plain_name(group)) continue;
            // Both lists must be empty: `references` holds the places that use the name,
            // `unscanned` what could not be searched for it. A group that passes can be renamed
            // with no other text changing, and the size comparison below depends on that.
            const auto scan = index.scan(group.name);
            if (scan.references.empty() && scan.unscanned.empty()) {
                chosen = group;
                break;
            }
        }
        ASSERT_TRUE(chosen) << "no group that nothing names";
        const Text wanted = chosen->name + U" (renamed)";
        window.edit(
            [document, selector = chosen->selector, wanted] {
                editor::rename_group(*document, selector, wanted);
                return std::any();
            },
            QStringLiteral("名前を変更しました。"));
        ASSERT_TRUE(wait_idle(window));
        // The success message proves that the rename was applied. A refused one would leave
        // another status and make all later comparisons meaningless.
        ASSERT_EQ(window.ui().status_var->value(), QStringLiteral("名前を変更しました。"));
        ASSERT_EQ(document->history().size(), 1u);

        const fs::path target = out.path() / "renamed.miz";
        answers->files.push_back(target);
        ASSERT_TRUE(window.flows().save_as());
        ASSERT_TRUE(wait_idle(window));
        // The proposed name comes from the source file: "ret-sinai-quasar.miz" gives
        // "ret-sinai-quasar-edited.miz".
        EXPECT_EQ(answers->last("save")->text, u8(fs::path(name).stem().string()) + QStringLiteral("-edited.miz"));
        EXPECT_EQ(answers->count("error"), 0u);
        EXPECT_EQ(window.ui().state_label->text(), QStringLiteral("変更なし"));

        // Read back with the core's archive reader.
        const auto before = archive::MissionArchive::load(source);
        const auto after = archive::MissionArchive::load(target);
        EXPECT_EQ(after->member_names(), before->member_names());
        for (const archive::ArchiveMember& member : before->members()) {
            // The mission text is the one member that is meant to differ, so it is left out here
            // and compared with the document below.
            if (member.name == archive::MISSION_MEMBER_NAME) continue;
            const archive::ArchiveMember* saved = after->member(member.name);
            ASSERT_NE(saved, nullptr) << text::to_utf8(member.name);
            // Compares inside EXPECT_TRUE so that a mismatch reports the member's name and not its
            // whole binary content.
            EXPECT_TRUE(saved->data == member.data) << text::to_utf8(member.name);
        }
        EXPECT_EQ(after->mission_text(), document->text());
        // The text may grow only by the difference between the two quoted names. Quoting both
        // counts any escapes the same way on each side, so for " (renamed)" the growth is 10. Any
        // other size means that something besides the name was rewritten.
        EXPECT_EQ(after->mission_text().size() - before->mission_text().size(),
                  lua::lua_quote(wanted).size() - lua::lua_quote(chosen->name).size());

        // Reopened, the group has its new name at the same place.
        window.flows().open_path(target);
        ASSERT_TRUE(wait_idle(window));
        ASSERT_NE(window.editor(), document);
        const auto reopened = window.editor();
        const auto& groups = reopened->groups();
        // Searches by path and not by name, so that a rename which also moved the group would be
        // noticed.
        const auto found = std::find_if(groups.begin(), groups.end(), [&](const editor::GroupInfo& group) {
            return group.selector == chosen->selector;
        });
        ASSERT_NE(found, groups.end());
        EXPECT_EQ(found->name, wanted);
        EXPECT_EQ(groups.size(), document->groups().size());
    }
}

// ---------------------------------------------------------------------------
// The settings file as the window writes and reads it

class ScopedVariable {
public:
    // Copies the old value into a string before setting the new one, since the pointer from getenv
    // may not survive setenv. A variable that was not set leaves old_ empty.
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts the old value back, or removes the variable if there was none. An empty value and a
    // missing variable are thus kept apart.
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    // A copy would restore the variable a second time, perhaps after someone else has changed it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object. A string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

std::chrono::system_clock::time_point fixed_time() {
    using namespace std::chrono;
    // Calendar days plus a time of day on the system clock, in UTC. It is written to the settings
    // file as "2026-12-14T23:05:09Z".
    return sys_days{year{2026} / 12 / 14} + hours{23} + minutes{5} + seconds{9};
}

TEST(WindowSettings, ChoosingAnInstallationWritesTheGoldenBytesUnderXdgDataHome) {
    quorvane_test::TempDir home("quorvane-xdg-");
    // Must be set before the store is created without a folder, because the store then takes its
    // location from this variable. It is declared after `home`, so the variable is restored before
    // the folder is removed.
    const ScopedVariable xdg("XDG_DATA_HOME", (home.path() / "xdg").string());
    // Any folder reads as an installation; its problems go into the catalog.
    const fs::path install = home.path() / "DCS World \xE6\x97\xA5\xE6\x9C\xAC";
    fs::create_directories(install);
    // The fixed clock makes `saved_utc` predictable; with the real time the file could not be
    // compared byte for byte.
    auto store = std::make_shared<settings::SettingsStore>(std::nullopt, [] { return fixed_time(); });
    ASSERT_EQ(store->path(), home.path() / "xdg" / "Quorvane" / "settings.json");

    Quorvane window(store);
    auto answers = script_hooks(window);
    window.startup_checks();
    answers->folders.push_back(install);
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(window.install_catalog().has_value());
    EXPECT_EQ(answers->count("error"), 0u);
    EXPECT_EQ(slurp(store->path()), "{\n"
                                    " \"format\": \"quorvane-settings\",\n"
                                    " \"harvest_folder\": null,\n"
                                    " \"install_path\": \"" +
                                        home.path().string() +
                                        "/DCS World \\u65e5\\u672c\",\n"
                                        " \"online_map\": false,\n"
                                        " \"saved_utc\": \"2026-12-14T23:05:09Z\",\n"
                                        " \"schema\": 1\n"
                                        "}\n");
}

TEST(WindowSettings, AnOversizedSettingsFileIsNoticedAtStartAndNeverReplaced) {
    quorvane_test::TempDir home("quorvane-big-");
    auto store = std::make_shared<settings::SettingsStore>(home.path() / "data");
    fs::create_directories(store->folder());
    // Apart from its size the content is valid, and it turns online_map on. If the file were read
    // after all, the flag would show it; the check for false below relies on that.
    std::string big = "{\"format\": \"quorvane-settings\", \"schema\": 1, \"online_map\": true}";
    // Pads with spaces to exactly 16385 bytes. Space after a JSON value is allowed, so the size is
    // the only reason to refuse the file.
    big += std::string(16385 - big.size(), ' ');
    ASSERT_EQ(big.size(), 16385u);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the window looks at it.
    std::ofstream(store->path(), std::ios::binary) << big;

    Quorvane window(store);
    auto answers = script_hooks(window);
    window.startup_checks();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("設定ファイルを無視しました: the settings file is too large; it was ignored and will "
                             "not be overwritten"));
    EXPECT_FALSE(window.user_settings().online_map);

    // A chosen installation is kept for this session only.
    answers->folders.push_back(home.path());
    window.choose_install_path();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.user_settings().install_path, home.path());
    EXPECT_EQ(window.ui().status_var->value(),
              QStringLiteral("設定を保存できませんでした: the existing settings file is not one of this version; it "
                             "was not overwritten（今回の起動中だけ有効です）"));
    EXPECT_EQ(slurp(store->path()), big);
    // Collects every name in the settings folder, so that a temporary or backup file left behind
    // by the refused save would be found too.
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(store->folder())) names.insert(entry.path().filename());
    EXPECT_EQ(names, std::set<fs::path>{"settings.json"});
}

}  // namespace

}  // namespace gui_flows_test
