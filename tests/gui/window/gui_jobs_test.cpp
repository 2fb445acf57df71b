// The window's job runner: one job at a time, the one-slot result, the
// failure path, the worker's name and join, and the synchronous submit of a
// modal dialog. Also built with ThreadSanitizer (tools/tsan-test).
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gui_support/window_driver.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/editor/editor_internal.hpp"
#include "quorvane/core/editor/editor_copy.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/spatial.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"
#include "quorvane/core/map/map_view.hpp"
#include "quorvane/core/mission/localization.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/models/group_list_names.hpp"
#include "quorvane/core/models/gui_layout_internal.hpp"
#include "quorvane/gui/map/map_widget.hpp"
#include "quorvane/gui/window/briefing_tab.hpp"
#include "quorvane/gui/window/map_host.hpp"
#include "quorvane/core/edits/crud_internal.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/placement_internal.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/core/base/platform.hpp"

#ifndef _WIN32
#include <pthread.h>
#endif

namespace {

using quorvane::gui::Job;
using quorvane::gui::JobKind;
using quorvane::gui::Quorvane;
using quorvane::gui::SubmitHost;
using quorvane::gui::JobRunner;
using quorvane_test::script_hooks;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

// A gate the test opens for a waiting worker.
struct Gate {
    std::atomic<bool> open{false};
    void wait() const {
        while (!open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

std::shared_ptr<quorvane::editor::Editor> demo_editor() {
    return std::make_shared<quorvane::editor::Editor>(
        quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
}

Job<int> gated_job(const std::shared_ptr<Gate>& gate, int& finished, int result = 7) {
    Job<int> job;
    job.label = QStringLiteral("テスト中…");
    job.operation = [gate, result] {
        gate->wait();
        return result;
    };
    job.on_finished = [&finished] { ++finished; };
    return job;
}

TEST(JobRunnerThreads, SecondJobIsRefusedAndNotifiedOnce) {
    Quorvane window;
    auto answers = script_hooks(window);
    auto gate = std::make_shared<Gate>();
    int first_finished = 0;
    int second_finished = 0;
    int successes = 0;
    Job<int> first = gated_job(gate, first_finished);
    first.on_success = [&](int& result) { successes += result; };
    ASSERT_TRUE(window.jobs().run_job(std::move(first)));
    EXPECT_TRUE(window.busy());
    EXPECT_EQ(window.jobs().busy_kind(), "edit");
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("テスト中…"));

    Job<int> second = gated_job(gate, second_finished);
    second.on_success = [&](int&) { successes += 100; };
    EXPECT_FALSE(window.jobs().run_job(std::move(second)));
    EXPECT_EQ(second_finished, 1);
    EXPECT_TRUE(window.busy());

    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(successes, 7);
    EXPECT_EQ(first_finished, 1);
    EXPECT_EQ(second_finished, 1);
    EXPECT_EQ(window.jobs().pending_workers(), 0U);
    // Nothing wrote a status of its own: the text from before the job is back.
    EXPECT_EQ(window.ui().status_var->value(), QString::fromUtf8(quorvane::gui::INITIAL_STATUS.data()));
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(JobRunnerThreads, FailureTextIsCutTo2000CharactersWithoutSplittingAPair) {
    Quorvane window;
    auto answers = script_hooks(window);
    // 1999 letters, then a character outside the basic plane at place 2000.
    const std::string message = std::string(1999, 'x') + "\xF0\x9F\x98\x80" + std::string(50, 'y');
    int finished = 0;
    Job<> job;
    job.label = QStringLiteral("失敗する処理");
    job.operation = [message] { throw std::runtime_error(message); };
    job.on_finished = [&finished] { ++finished; };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    const auto* shown = answers->last("error");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->title, QStringLiteral("処理できませんでした"));
    EXPECT_EQ(shown->text.toUcs4().size(), 2000);
    EXPECT_TRUE(shown->text.endsWith(QString::fromUtf8("\xF0\x9F\x98\x80")));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));

    // A cut that would fall inside the pair keeps the pair whole or drops it.
    EXPECT_EQ(quorvane::gui::cut_text(QString::fromUtf8("a\xF0\x9F\x98\x80" "b"), 2),
              QString::fromUtf8("a\xF0\x9F\x98\x80"));
    EXPECT_EQ(quorvane::gui::cut_text(QStringLiteral("abc"), 0), QString());
}

TEST(JobRunnerThreads, FailureHookThatHandlesShowsNoBox) {
    Quorvane window;
    auto answers = script_hooks(window);
    bool seen = false;
    Job<> job;
    job.operation = [] { throw quorvane::editor::EditorError("refused"); };
    job.on_error = [&seen](std::exception_ptr error) {
        seen = error != nullptr;
        return true;
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    ASSERT_TRUE(wait_idle(window));
    ASSERT_TRUE(wait_until([&] { return seen; }));
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(JobRunnerThreads, WorkerIsNamedAndJoined) {
    Quorvane window;
    script_hooks(window);
    std::string kept;
    std::string system_name;
    Job<> job;
    job.operation = [&kept, &system_name] {
        kept = quorvane::platform::thread_name();
#ifndef _WIN32
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        system_name = name;
#endif
    };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(kept, "mission-operation");
#ifndef _WIN32
    EXPECT_EQ(system_name, "mission-operati");
#endif
    EXPECT_EQ(window.jobs().pending_workers(), 0U);
}

TEST(JobRunnerThreads, ClosingWhileAJobRunsWaitsAndExitsCleanly) {
    auto gate = std::make_shared<Gate>();
    int finished = 0;
    {
        Quorvane window;
        auto answers = script_hooks(window);
        ASSERT_TRUE(window.jobs().run_job(gated_job(gate, finished)));
        window.close();
        EXPECT_FALSE(window.closed());
        ASSERT_NE(answers->last("information"), nullptr);
        EXPECT_EQ(answers->last("information")->title, QStringLiteral("処理中です"));
        gate->open = true;
        ASSERT_TRUE(wait_idle(window));
        window.close();
        EXPECT_TRUE(window.closed());
    }
    EXPECT_EQ(finished, 1);

    // A forced close under a running job: the window object's end waits for
    // the worker, which is never left running on its own.
    auto slow = std::make_shared<Gate>();
    std::atomic<bool> ran_to_end{false};
    std::thread opener;
    {
        Quorvane window;
        script_hooks(window);
        Job<> job;
        job.operation = [slow, &ran_to_end] {
            slow->wait();
            ran_to_end = true;
        };
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
        window._destroy_window();
        EXPECT_TRUE(window.closed());
        opener = std::thread([slow] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            slow->open = true;
        });
    }
    EXPECT_TRUE(ran_to_end.load());
    opener.join();
}

TEST(JobRunnerThreads, AFailureIsShownEvenWhenTheWindowClosedMeanwhile) {
    Quorvane window;
    auto answers = script_hooks(window);
    int finished = 0;
    Job<> job;
    job.operation = [] { throw std::runtime_error("broken"); };
    job.on_error = [&window](std::exception_ptr) {
        window._destroy_window();
        return false;
    };
    job.on_finished = [&finished] { ++finished; };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    ASSERT_TRUE(wait_until([&] { return finished == 1; }));
    ASSERT_NE(answers->last("error"), nullptr);
    EXPECT_EQ(answers->last("error")->text, QStringLiteral("broken"));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("処理に失敗しました。編集内容は保持されています。"));
}

TEST(JobRunnerThreads, OwnStatusTextsAreKeptAndRefusalsNotify) {
    Quorvane window;
    script_hooks(window);
    Job<> job;
    job.on_success = [&window] { window.ui().status_var->set(QStringLiteral("自分の結果")); };
    ASSERT_TRUE(window.jobs().run_job(std::move(job)));
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("自分の結果"));

    // A job that no longer applies is refused; its notification still runs.
    int finished = 0;
    Job<> stale;
    stale.is_current = [] { return false; };
    stale.on_finished = [&finished] { ++finished; };
    EXPECT_FALSE(window.jobs().run_job(std::move(stale)));
    EXPECT_EQ(finished, 1);
    // One whose result arrives after it stopped applying is dropped silently.
    bool applies = true;
    bool succeeded = false;
    Job<> dropped;
    dropped.is_current = [&applies] { return applies; };
    dropped.on_success = [&succeeded] { succeeded = true; };
    dropped.on_finished = [&finished] { ++finished; };
    ASSERT_TRUE(window.jobs().run_job(std::move(dropped)));
    applies = false;
    ASSERT_TRUE(wait_until([&] { return finished == 2; }));
    EXPECT_FALSE(succeeded);
    EXPECT_FALSE(window.busy());
}

TEST(JobRunnerThreads, AnEditsFollowUpRunsOnItsWorkerAfterTheResultIsHandedBack) {
    Quorvane window;
    auto answers = script_hooks(window);
    struct Case {
        JobKind kind;
        bool fails;
        bool follow_up_throws;
        bool runs;  // the follow-up ran
    };
    const Case cases[] = {
        {JobKind::edit, false, false, true},
        {JobKind::edit, false, true, true},  // its failure is dropped: the job succeeds
        {JobKind::edit, true, false, false},
        {JobKind::inspect, false, false, false},
        {JobKind::save, false, false, false},
    };
    for (const Case& c : cases) {
        auto ran_on = std::make_shared<std::string>();
        // The follow-up waits until the result has been handled.
        auto handled = std::make_shared<Gate>();
        bool ran_before_success = false;
        window.jobs().set_edit_follow_up([ran_on, handled, throws = c.follow_up_throws]() -> JobRunner::FollowUp {
            return [ran_on, handled, throws](std::stop_token) {
                handled->wait();
                *ran_on = quorvane::platform::thread_name();
                if (throws) throw std::runtime_error("follow-up failed");
            };
        });
        bool succeeded = false;
        Job<> job;
        job.kind = c.kind;
        job.operation = [fails = c.fails] {
            if (fails) throw quorvane::editor::EditorError("refused");
        };
        job.on_success = [&, handled] {
            succeeded = true;
            ran_before_success = !ran_on->empty();
            handled->open = true;
        };
        job.on_error = [handled](std::exception_ptr) {
            handled->open = true;
            return true;
        };
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
        ASSERT_TRUE(wait_idle(window));
        window.jobs().settle_follow_ups(false);
        EXPECT_FALSE(window.jobs().follow_up_running());
        EXPECT_EQ(window.jobs().pending_workers(), 0U);
        EXPECT_EQ(succeeded, !c.fails) << static_cast<int>(c.kind);
        EXPECT_EQ(*ran_on, c.runs ? "mission-operation" : "") << static_cast<int>(c.kind) << c.fails;
        EXPECT_FALSE(ran_before_success);
    }
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST(JobRunnerThreads, AJobThatChangesStopsTheFollowUpsAndWaitsForTheirEnd) {
    Quorvane window;
    auto answers = script_hooks(window);
    struct Case {
        JobKind kind;
        bool stops;  // asks the follow-up to stop and starts after its end
    };
    const Case cases[] = {
        {JobKind::edit, true},
        {JobKind::save, true},
        {JobKind::load, true},
        {JobKind::inspect, false},
    };
    for (const Case& c : cases) {
        auto gate = std::make_shared<Gate>();
        auto asked = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        auto started = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(window.jobs().start_follow_up([gate, asked, ended, started](std::stop_token stop) {
            started->store(true);
            gate->wait();
            asked->store(stop.stop_requested());
            ended->store(true);
        }));
        EXPECT_TRUE(window.jobs().follow_up_running());
        ASSERT_TRUE(wait_until([started] { return started->load(); }));
        bool after_end = false;
        Job<> job;
        job.kind = c.kind;
        job.operation = [&after_end, ended] { after_end = ended->load(); };
        ASSERT_TRUE(window.jobs().run_job(std::move(job)));
        if (c.stops) {
            // The job's worker waits for the follow-up; the events go on.
            EXPECT_FALSE(wait_until([] { return false; }, 3 * quorvane::gui::POLL_MS));
            EXPECT_TRUE(window.busy()) << static_cast<int>(c.kind);
            gate->open = true;
        }
        ASSERT_TRUE(wait_idle(window));
        gate->open = true;
        window.jobs().settle_follow_ups(false);
        EXPECT_EQ(asked->load(), c.stops) << static_cast<int>(c.kind);
        EXPECT_EQ(after_end, c.stops) << static_cast<int>(c.kind);
        EXPECT_EQ(window.jobs().pending_workers(), 0U);
    }
    // Closing asks a running follow-up to stop and waits for it.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    ASSERT_FALSE(window.busy());
    ASSERT_TRUE(window.jobs().start_follow_up([asked, started](std::stop_token stop) {
        started->store(true);
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        asked->store(true);
    }));
    ASSERT_TRUE(wait_until([started] { return started->load(); }));
    window.jobs().join_all();
    EXPECT_TRUE(asked->load());
    EXPECT_EQ(answers->count("error"), 0U);
}

// A host of a modal dialog on the open demo.
struct SubmitFixture : ::testing::Test {
    Quorvane window;
    std::shared_ptr<quorvane_test::Answers> answers = script_hooks(window);

    void SetUp() override { window.set_editor(demo_editor()); }

    SubmitHost host() {
        SubmitHost made;
        made.origin = window.editor();
        made.epoch = window.document_epoch();
        made.expected_text = window.editor()->text();
        made.busy_text = QStringLiteral("処理中のため適用できません。");
        made.stale_text = QStringLiteral("ミッションが変わったため適用できません。");
        made.failure_text = QStringLiteral("適用に失敗しました。");
        made.success_text = QStringLiteral("開始時刻を適用しました。");
        made.rejection_text = [](const std::exception& error) {
            return QStringLiteral("拒否されました: ") + QString::fromUtf8(error.what());
        };
        return made;
    }

    std::function<std::any()> set_start(const std::string& value) {
        auto editor = window.editor();
        return [editor, value] {
            quorvane::details::apply_fields(*editor, {{{quorvane::Text(U"start_time")}, value}});
            return std::any(1);
        };
    }
};

TEST_F(SubmitFixture, SuccessShowsTheHostsTextAfterTheRefresh) {
    const std::any result = window._submit(host(), set_start("3600"));
    EXPECT_EQ(std::any_cast<int>(result), 1);
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(window.ui().status_var->value(), QStringLiteral("開始時刻を適用しました。"));
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
}

TEST_F(SubmitFixture, RefusalShowsTheRejectionTextAndRaises) {
    try {
        window._submit(host(), set_start("99999999"));
        FAIL() << "no refusal";
    } catch (const quorvane::editor::EditorError&) {
    }
    EXPECT_TRUE(window.ui().status_var->value().startsWith(QStringLiteral("拒否されました: ")));
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST_F(SubmitFixture, OtherErrorsBecomeTheFailureText) {
    try {
        window._submit(host(), []() -> std::any { throw std::runtime_error("disk gone"); });
        FAIL() << "no refusal";
    } catch (const quorvane::editor::EditorError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("適用に失敗しました。"));
    }
}

TEST_F(SubmitFixture, BusyAndStaleAreRefusedBeforeAnyJob) {
    SubmitHost stale = host();
    stale.expected_text = quorvane::Text(U"other");
    try {
        window._submit(stale, set_start("3600"));
        FAIL() << "no refusal";
    } catch (const quorvane::editor::EditorError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("ミッションが変わったため適用できません。"));
    }
    auto gate = std::make_shared<Gate>();
    int finished = 0;
    ASSERT_TRUE(window.jobs().run_job(gated_job(gate, finished)));
    try {
        window._submit(host(), set_start("3600"));
        FAIL() << "no refusal";
    } catch (const quorvane::editor::EditorError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("処理中のため適用できません。"));
    }
    gate->open = true;
    ASSERT_TRUE(wait_idle(window));
    EXPECT_FALSE(window.editor()->can_undo());
}

TEST_F(SubmitFixture, AnUnchangedRevisionStandsForTheTextAndAMovedOneLeavesItToTheText) {
    const QString stale_text = QStringLiteral("ミッションが変わったため適用できません。");
    // Captured before any edit: text and revision of the open document.
    SubmitHost before = host();
    before.expected_revision = window.editor()->revision();
    // The same revision: the text is not compared.
    SubmitHost same = before;
    same.expected_text = quorvane::Text(U"not compared");
    EXPECT_EQ(std::any_cast<int>(window._submit(same, set_start("3600"))), 1);
    // The revision moved: the captured text decides, and it differs now.
    try {
        window._submit(same, set_start("7200"));
        FAIL() << "no refusal";
    } catch (const quorvane::editor::EditorError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), stale_text);
    }
    // Undone: another revision, the same text again, so the submit goes on.
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    ASSERT_NE(window.editor()->revision(), *before.expected_revision);
    EXPECT_EQ(std::any_cast<int>(window._submit(before, set_start("1800"))), 1);
}

// The demo with `entries` put in after its start time, that state saved
// (null when the demo has no start time).
std::shared_ptr<quorvane::editor::Editor> saved_demo_with(const std::string& entries) {
    auto editor = demo_editor();
    std::string text = editor->text().to_bytes();
    const std::string anchor = "start_time = 43200,";
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos) return nullptr;
    text.insert(at + anchor.size(), entries);
    if (!editor->commit_members({{quorvane::Text(U"mission"), quorvane::text::from_utf8(text)}}, "Pad")) return nullptr;
    quorvane::editor::detail::mark_saved(*editor, editor->state_digest());
    return editor;
}

// Edits far apart on a mission of more than 2 MiB, through the edit job and
// the window's refresh after it, then undone: the main thread reads the
// dirty mark the worker left ready and works out no digest of the whole
// state.
TEST_F(SubmitFixture, TheRefreshAfterAnEditWorksOutNoDigestOnTheMainThread) {
    namespace editor = quorvane::editor;
    std::string padding;
    for (std::uint64_t x = 1; padding.size() <= 2 * 1048576;)
        padding += std::to_string(x = x * 6364136223846793005ULL + 1442695040888963407ULL);
    const auto padded = saved_demo_with("\n    pad = \"" + padding + "\",");
    ASSERT_NE(padded, nullptr);
    window.set_editor(padded);
    ASSERT_FALSE(window.document_status()->dirty);
    const std::uint64_t before = editor::detail::state_digests_on_this_thread();
    // Before the padding, then after it.
    window._submit(host(), set_start("3600"));
    const editor::Selector group = padded->groups().back().selector;
    window._submit(host(), [padded, group] {
        editor::rename_group(*padded, editor::GroupRef(group), U"Far away");
        return std::any(1);
    });
    EXPECT_TRUE(window.document_status()->dirty);
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_TRUE(window.document_status()->dirty);
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_FALSE(window.document_status()->dirty);
    EXPECT_EQ(editor::detail::state_digests_on_this_thread(), before);
}

// Past what the places where the saved text differs tell (a long stretch
// that stands shifted and repeats itself, as past their bound), `dirty`
// compares the current text with the saved one whole: the edit job's worker
// does, and the main thread reads its mark, through edits, their undo and a
// state that is the saved one again.
TEST_F(SubmitFixture, TheRefreshAfterAnEditPastTheSavedPlacesComparesNoTextOnTheMainThread) {
    namespace editor = quorvane::editor;
    const std::string repeat(editor::detail::SAVED_COMPARISON + 1000, 'a');
    const auto session = saved_demo_with("\n    rep = \"" + repeat + "\",\n    tag = \"x\",");
    ASSERT_NE(session, nullptr);
    window.set_editor(session);
    ASSERT_FALSE(window.document_status()->dirty);
    // The string value of `key` becomes `value`, on the worker, which tells
    // how many whole comparisons the edit made there.
    const auto set = [&session](const char* key, std::string value) {
        return [session, key, value = std::move(value)] {
            const std::uint64_t before = editor::detail::whole_comparisons_on_this_thread();
            const quorvane::Text anchor = quorvane::text::from_utf8(std::string(key) + " = \"");
            const std::size_t at = session->text().find(anchor) + anchor.size();
            const std::size_t end = session->text().find(quorvane::Text(U"\""), at);
            const quorvane::lua::Patch patch{at, end, quorvane::text::from_utf8(value)};
            if (!session->commit_patches(std::vector<quorvane::lua::Patch>{patch}, "Edit"))
                throw std::runtime_error("no change");
            return std::any(editor::detail::whole_comparisons_on_this_thread() - before);
        };
    };
    const std::uint64_t digests = editor::detail::state_digests_on_this_thread();
    const std::uint64_t compared = editor::detail::whole_comparisons_on_this_thread();
    // A code point put in after the first of the stretch, then taken out
    // with the one before it, then one put back at the stretch's tail: the
    // stretch stands shifted by one and is the saved text again.
    struct Step {
        const char* key;
        std::string value;
        bool dirty;
    };
    const std::vector<Step> steps = {
        {"rep", "ax" + repeat.substr(1), true}, {"rep", repeat.substr(1), true}, {"rep", repeat, false},
        {"tag", "y", true},                     {"tag", "x", false},
    };
    std::uint64_t on_the_worker = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value.substr(0, 4) + " " + step.key);
        on_the_worker += std::any_cast<std::uint64_t>(window._submit(host(), set(step.key, step.value)));
        EXPECT_EQ(window.document_status()->dirty, step.dirty);
    }
    // The session went past what the places tell.
    EXPECT_GT(on_the_worker, 0U);
    for (const bool dirty : {true, false}) {
        window.flows().undo();
        ASSERT_TRUE(wait_idle(window));
        EXPECT_EQ(window.document_status()->dirty, dirty);
    }
    EXPECT_EQ(editor::detail::state_digests_on_this_thread(), digests);
    EXPECT_EQ(editor::detail::whole_comparisons_on_this_thread(), compared);
}

// The layouts an edit compares (the paths of groups, units and zones that
// drafts and the selection are keyed by) are read on the edit's worker,
// before and after its operation, never on the main thread.
TEST_F(SubmitFixture, TheLayoutsAroundAnEditAreReadOnItsWorker) {
    namespace editor = quorvane::editor;
    quorvane_test::select_rows(window, {0});
    const editor::Selector group = window.selected().front();
    const std::uint64_t before = quorvane::gui::detail::layout_reads_on_this_thread();
    window._submit(host(), set_start("3600"));
    window._submit(host(), [editor = window.editor(), group] {
        editor::rename_group(*editor, editor::GroupRef(group), U"Renamed here");
        return std::any(1);
    });
    window._submit(host(), [editor = window.editor(), group] {
        const std::vector<editor::GroupRef> chosen{editor::GroupRef(group)};
        return std::any(editor::duplicate_groups(*editor, chosen));
    });
    EXPECT_EQ(quorvane::gui::detail::layout_reads_on_this_thread(), before);
    EXPECT_EQ(window.editor()->history().size(), 3U);
    EXPECT_EQ(window.selected(), std::vector<editor::Selector>{group});
}

// What the window reads of the whole mission after an edit: the zone read
// model (every zone's geometry checked) and the move page's walk of the
// mission with the summary of the selection. The edit job's worker makes
// them before its result comes back; the main thread only reads them, and
// shows what the core says of the new state.
TEST_F(SubmitFixture, TheRefreshAfterAnEditChecksNoZoneAndDescribesNoMoveOnTheMainThread) {
    namespace spatial = quorvane::spatial;
    namespace zones = quorvane::zones;
    quorvane_test::select_rows(window, {0});
    const auto made_here = [] {
        return std::tuple(zones::detail::zone_reads_on_this_thread(), spatial::detail::transform_walks_on_this_thread(),
                          spatial::detail::transform_summaries_on_this_thread(),
                          quorvane::group_list::detail::list_names_on_this_thread());
    };
    const auto before = made_here();
    window._submit(host(), set_start("3600"));
    const quorvane::editor::Selector group = window.selected().front();
    window._submit(host(), [editor = window.editor(), group] {
        quorvane::editor::rename_group(*editor, quorvane::editor::GroupRef(group), U"Renamed here");
        return std::any(1);
    });
    // The list shows the new name in the row that stays selected.
    const QList<QTreeWidgetItem*> renamed = window.group_tab().ui().group_tree->selectedItems();
    ASSERT_EQ(renamed.size(), 1);
    EXPECT_EQ(renamed.front()->text(3), QStringLiteral("Renamed here"));
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(made_here(), before);

    const quorvane::editor::Editor& open = *window.editor();
    const std::vector<zones::ZoneInfo> described = zones::describe_zones(open);
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(window.zone_chooser()->chooser_zones(), described);
    const auto& summary = window.part<quorvane::gui::MapHost>().summary();
    ASSERT_TRUE(summary.has_value());
    const std::vector<quorvane::editor::GroupRef> refs{quorvane::editor::GroupRef(group)};
    EXPECT_EQ(*summary, spatial::describe_transform(open, refs));
    // A new selection reads the walk made for this state and describes only
    // its own groups.
    const auto walks = spatial::detail::transform_walks_on_this_thread();
    quorvane_test::select_rows(window, {1});
    EXPECT_EQ(spatial::detail::transform_walks_on_this_thread(), walks);
    ASSERT_TRUE(window.part<quorvane::gui::MapHost>().summary().has_value());
    const std::vector<quorvane::editor::GroupRef> second{quorvane::editor::GroupRef(window.selected().front())};
    EXPECT_EQ(*window.part<quorvane::gui::MapHost>().summary(), spatial::describe_transform(open, second));

    // The counters see a read made here: without the job's preparation the
    // refresh after an edit makes every one of them on the main thread.
    window.jobs().set_edit_preparation({});
    const auto unprepared = made_here();
    window._submit(host(), set_start("7200"));
    EXPECT_GT(std::get<0>(made_here()), std::get<0>(unprepared));
    EXPECT_GT(std::get<1>(made_here()), std::get<1>(unprepared));
    EXPECT_GT(std::get<2>(made_here()), std::get<2>(unprepared));
    EXPECT_GT(std::get<3>(made_here()), std::get<3>(unprepared));
}

// What else the window reads of the whole mission after an edit: the scan
// of IDs and names (the unit-add preview of the selected group), the
// briefing fields of the shown locale and the map's scene. The edit job's
// worker makes them before its result comes back; the main thread only reads
// them, and shows what the core says of the new state.
TEST_F(SubmitFixture, TheRefreshAfterAnEditScansNoIdsReadsNoBriefingAndBuildsNoSceneOnTheMainThread) {
    namespace editor = quorvane::editor;
    namespace localization = quorvane::localization;
    namespace map_view = quorvane::map_view;
    // A group that takes added units: its preview reads the scan.
    int eligible = -1;
    for (std::size_t at = 0; at < window.editor()->groups().size() && eligible < 0; ++at) {
        const editor::GroupRef ref(window.editor()->groups()[at].selector);
        if (quorvane::crud::describe_add_units(*window.editor(), ref).eligible) eligible = static_cast<int>(at);
    }
    ASSERT_GE(eligible, 0);
    quorvane_test::select_rows(window, {eligible});
    const auto made_here = [] {
        return std::tuple(editor::detail::id_scans_on_this_thread(),
                          localization::detail::localization_reads_on_this_thread(),
                          map_view::detail::scenes_built_on_this_thread());
    };
    const auto before = made_here();
    window._submit(host(), set_start("3600"));
    const editor::Selector group = window.selected().front();
    window._submit(host(), [editor = window.editor(), group] {
        editor::rename_group(*editor, editor::GroupRef(group), U"Renamed here");
        return std::any(1);
    });
    window.flows().undo();
    ASSERT_TRUE(wait_idle(window));
    window.flows().redo();
    ASSERT_TRUE(wait_idle(window));
    EXPECT_EQ(made_here(), before);

    // What the window shows is what the core says of the state.
    const editor::Editor& open = *window.editor();
    const quorvane::crud::UnitAddPreview preview = quorvane::crud::describe_add_units(open, editor::GroupRef(group));
    EXPECT_TRUE(preview.eligible) << preview.reason;
    EXPECT_TRUE(window.group_tab().ui().unit_add_button->isEnabled());
    const auto& briefing = window.part<quorvane::gui::BriefingTab>();
    const std::vector<localization::BriefingField> fields = localization::describe_localization(open, briefing.locale());
    const auto shown = std::find_if(fields.begin(), fields.end(),
                                    [&](const localization::BriefingField& field) { return field.field == briefing.field(); });
    ASSERT_NE(shown, fields.end());
    EXPECT_EQ(briefing.ui().text->toPlainText(), QString::fromStdU32String(shown->value.value_or(quorvane::Text())));
    map_view::SceneOptions options;
    options.selected = window.selected();
    const std::shared_ptr<const quorvane::group_list::ListNames> names = quorvane::group_list::list_names(open);
    options.group_name = [&](const editor::GroupInfo& named) { return names->shown.shown(named); };
    const map_view::Scene built = map_view::build_scene(open, options);
    const map_view::Scene& scene = window.part<quorvane::gui::MapHost>().ui().map_view->scene();
    ASSERT_EQ(scene.items.size(), built.items.size());
    for (std::size_t at = 0; at < built.items.size(); ++at) {
        EXPECT_EQ(scene.items[at].key, built.items[at].key);
        EXPECT_EQ(scene.items[at].label, built.items[at].label);
        EXPECT_EQ(scene.items[at].x, built.items[at].x);
        EXPECT_EQ(scene.items[at].y, built.items[at].y);
    }

    // The counters see a read made here: without the job's preparation (and
    // its follow-up, which may scan beside the refresh) the refresh after an
    // edit makes every one of them on the main thread.
    window.jobs().set_edit_preparation({});
    window.jobs().set_edit_follow_up({});
    const auto unprepared = made_here();
    window._submit(host(), [editor = window.editor(), group] {
        editor::rename_group(*editor, editor::GroupRef(group), U"Renamed again");
        return std::any(1);
    });
    EXPECT_GT(std::get<0>(made_here()), std::get<0>(unprepared));
    EXPECT_GT(std::get<1>(made_here()), std::get<1>(unprepared));
    EXPECT_GT(std::get<2>(made_here()), std::get<2>(unprepared));
}

// An edit that leaves the mission text as it is (the sortie's name, in
// the dictionary) leaves the map's scene: the edit job's worker builds none
// for it and the map keeps the scene it shows, which is the scene of the
// state; an edit of the mission text still gets its scene from the worker.
TEST_F(SubmitFixture, AnEditOfAnotherMemberBuildsNoSceneOnTheWorker) {
    namespace map_view = quorvane::map_view;
    const auto worker_scenes = std::make_shared<std::atomic<std::uint64_t>>(0);
    const std::function<quorvane::gui::JobRunner::Preparation()> made = window.jobs().edit_preparation();
    ASSERT_TRUE(made);
    window.jobs().set_edit_preparation([made, worker_scenes]() -> quorvane::gui::JobRunner::Preparation {
        quorvane::gui::JobRunner::Preparation inner = made();
        return [inner, worker_scenes] {
            const std::uint64_t before = map_view::detail::scenes_built_on_this_thread();
            if (inner) inner();
            *worker_scenes += map_view::detail::scenes_built_on_this_thread() - before;
        };
    });
    quorvane_test::select_rows(window, {0});
    const map_view::MapView& map = *window.part<quorvane::gui::MapHost>().ui().map_view;
    const map_view::Scene* shown = &map.scene();
    const auto document = window.editor()->document();
    window._submit(host(), [editor = window.editor()] {
        quorvane::localization::apply_briefing(*editor, {{"sortie", U"新しいソーティ"}});
        return std::any(1);
    });
    ASSERT_EQ(window.editor()->history().size(), 1U);
    EXPECT_EQ(window.editor()->document(), document);
    EXPECT_EQ(worker_scenes->load(), 0U);
    EXPECT_EQ(&map.scene(), shown);
    map_view::SceneOptions options;
    options.selected = window.selected();
    const auto names = quorvane::group_list::list_names(*window.editor());
    options.group_name = [&](const quorvane::editor::GroupInfo& group) { return names->shown.shown(group); };
    const map_view::Scene built = map_view::build_scene(*window.editor(), options);
    ASSERT_EQ(map.scene().items.size(), built.items.size());
    for (std::size_t at = 0; at < built.items.size(); ++at) {
        EXPECT_EQ(map.scene().items[at].key, built.items[at].key);
        EXPECT_EQ(map.scene().items[at].label, built.items[at].label);
    }
    // The mission text's edit: the worker builds the new state's scene.
    window._submit(host(), set_start("3600"));
    EXPECT_EQ(worker_scenes->load(), 1U);
    EXPECT_NE(window.editor()->document(), document);
}

// The placement and deletion analyses made so far in this process.
std::pair<std::uint64_t, std::uint64_t> analyses_made() {
    return std::pair(quorvane::placement::detail::analyses_made(), quorvane::crud::detail::deletion_analyses_made());
}

// A red vehicle group's placement, as a first preview asks for it.
quorvane::placement::PlacementArgs red_vehicle_args() {
    quorvane::placement::PlacementArgs args;
    args.side = quorvane::Text(U"red");
    args.country_id = 0;
    args.category = quorvane::Text(U"vehicle");
    args.unit_type = quorvane::Text(U"T-72B");
    args.x = mpz_class(100);
    args.y = mpz_class(200);
    return args;
}

// Every group of `editor`.
std::vector<quorvane::editor::GroupRef> every_group(const quorvane::editor::Editor& editor) {
    std::vector<quorvane::editor::GroupRef> every;
    for (const quorvane::editor::GroupInfo& group : editor.groups()) every.emplace_back(group.selector);
    return every;
}

// The placement and deletion previews that a window's first request of a
// state asks for.
struct Previews {
    quorvane::placement::PlacementPreview placed;
    quorvane::crud::DeletePreview deleted;
    bool operator==(const Previews&) const = default;
};

Previews previews(const quorvane::editor::Editor& editor) {
    return {quorvane::placement::describe_add_group(editor, editor.text(), red_vehicle_args()),
            quorvane::crud::describe_delete(editor, every_group(editor))};
}

TEST_F(SubmitFixture, AfterAnEditThePreviewsOfTheNewStateReadWhatItsWorkerMade) {
    namespace placement = quorvane::placement;
    namespace crud = quorvane::crud;
    window._submit(host(), set_start("3600"));
    window.jobs().settle_follow_ups(false);
    const auto editor = window.editor();
    const placement::PlacementArgs args = red_vehicle_args();
    const std::vector<quorvane::editor::GroupRef> every = every_group(*editor);
    const auto made = analyses_made;
    const auto before = made();
    const placement::PlacementPreview placed = placement::describe_add_group(*editor, editor->text(), args);
    const crud::DeletePreview deleted = crud::describe_delete(*editor, every);
    EXPECT_EQ(made(), before);
    ASSERT_TRUE(placed.ok()) << *placed.refusal;
    // The same answers as previews that make their own analyses.
    editor->drop_analysis();
    EXPECT_EQ(placement::describe_add_group(*editor, editor->text(), args), placed);
    EXPECT_EQ(crud::describe_delete(*editor, every), deleted);
    EXPECT_GT(made().first, before.first);
    EXPECT_GT(made().second, before.second);
}

TEST_F(SubmitFixture, AnEditsResultComesBeforeItsAnalysesAndAStaleAnalysisIsDropped) {
    window.jobs().settle_follow_ups(false);  // the opening's
    // Every follow-up of the window's edits waits at a gate that the test
    // opens, then tells what it made, for which revision, and whether it was
    // asked to stop.
    struct Seen {
        std::uint64_t revision;
        bool stopped;
        std::pair<std::uint64_t, std::uint64_t> made;
    };
    auto gate = std::make_shared<Gate>();
    // A failed check returns with the gate shut: it opens on the way out, so
    // the window's end does not wait for the follow-up for ever.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() { gate->open = true; }
    } const opener{gate};
    auto seen = std::make_shared<std::vector<Seen>>();  // follow-ups run one after the other
    auto entered = std::make_shared<std::atomic<int>>(0);  // follow-ups whose thread reached the gate
    const auto editor = window.editor();
    window.jobs().set_edit_follow_up([real = window.jobs().edit_follow_up(), gate, seen, entered, editor] {
        JobRunner::FollowUp inner = real();
        return JobRunner::FollowUp([inner, gate, seen, entered, editor](std::stop_token stop) {
            entered->fetch_add(1);
            gate->wait();
            const auto before = analyses_made();
            inner(stop);
            const auto after = analyses_made();
            seen->push_back({editor->revision(), stop.stop_requested(),
                             {after.first - before.first, after.second - before.second}});
        });
    });

    // The result is back and shown while its analyses are not made yet.
    const auto before = analyses_made();
    EXPECT_EQ(std::any_cast<int>(window._submit(host(), set_start("3600"))), 1);
    const std::uint64_t first = editor->revision();
    EXPECT_FALSE(window.busy());
    EXPECT_EQ(window.group_tab().ui().history_list->count(), 1);
    EXPECT_TRUE(window.jobs().follow_up_running());
    EXPECT_EQ(analyses_made(), before);

    // The next edit stops that analysis and waits for its end; the analysis
    // of the new revision is made whole. The edit starts once the worker is
    // inside the follow-up: one asked to stop before it began is skipped.
    ASSERT_TRUE(wait_until([entered] { return entered->load() == 1; }));
    QTimer::singleShot(2 * quorvane::gui::POLL_MS, [gate] { gate->open = true; });
    EXPECT_EQ(std::any_cast<int>(window._submit(host(), set_start("1800"))), 1);
    window.jobs().settle_follow_ups(false);
    ASSERT_EQ(seen->size(), 2U);
    EXPECT_EQ((*seen)[0].revision, first);
    EXPECT_TRUE((*seen)[0].stopped);
    EXPECT_EQ((*seen)[0].made, (std::pair<std::uint64_t, std::uint64_t>(0, 0)));
    EXPECT_EQ((*seen)[1].revision, editor->revision());
    EXPECT_FALSE((*seen)[1].stopped);
    EXPECT_GT((*seen)[1].made.first, 0U);
    EXPECT_GT((*seen)[1].made.second, 0U);
    // The first previews read it, and answer as previews that make their own.
    const auto ready = analyses_made();
    const Previews read = previews(*editor);
    EXPECT_EQ(analyses_made(), ready);
    ASSERT_TRUE(read.placed.ok()) << *read.placed.refusal;
    editor->drop_analysis();
    EXPECT_EQ(previews(*editor), read);

    // A preview asked before the analysis is ready makes its own, for its
    // revision; the analysis then finds the placement part made.
    gate->open = false;
    EXPECT_EQ(std::any_cast<int>(window._submit(host(), set_start("900"))), 1);
    const auto asked = analyses_made();
    const Previews early = previews(*editor);
    EXPECT_GT(analyses_made().first, asked.first);
    gate->open = true;
    window.jobs().settle_follow_ups(false);
    ASSERT_EQ(seen->size(), 3U);
    EXPECT_EQ((*seen)[2].made.first, 0U);
    editor->drop_analysis();
    EXPECT_EQ(previews(*editor), early);
    EXPECT_EQ(answers->count("error"), 0U);
}

TEST_F(SubmitFixture, AnOpenedMissionsDeletionAnalysesAreMadeAhead) {
    window.jobs().settle_follow_ups(false);
    const auto editor = window.editor();
    const quorvane::crud::ZoneRef zone = quorvane::zones::Selector{U"triggers", U"zones", 1};
    const auto before = analyses_made();
    const Previews read = previews(*editor);
    const quorvane::crud::DeletePreview zone_read = quorvane::crud::describe_delete_zones(*editor, std::span(&zone, 1));
    EXPECT_EQ(analyses_made().second, before.second);
    editor->drop_analysis();
    EXPECT_EQ(previews(*editor).deleted, read.deleted);
    EXPECT_EQ(quorvane::crud::describe_delete_zones(*editor, std::span(&zone, 1)), zone_read);
}

TEST_F(SubmitFixture, AForcedCloseEndsTheWait) {
    auto gate = std::make_shared<Gate>();
    auto editor = window.editor();
    QTimer::singleShot(60, &window, [this] { window._destroy_window(); });
    try {
        window._submit(host(), [gate] {
            gate->wait();
            return std::any(1);
        });
        FAIL() << "the submit returned a result after a forced close";
    } catch (const quorvane::editor::EditorError& error) {
        EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("ミッションが変わったため適用できません。"));
    }
    EXPECT_TRUE(window.closed());
    gate->open = true;
}

}  // namespace
