// The update flow on the window: the menu entries, the manual and the
// start-up check, the offer, the download with its progress and cancel, the
// staging, the restart question, the close for the update, the report of a
// previous update, and the window closing while update work runs. The
// network and file work is replaced by scripted operations; the prompter
// records what it was asked.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/version.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_update_test {

namespace {

namespace gui = quorvane::gui;
namespace updater = quorvane::updater;
namespace fs = std::filesystem;
using gui::Quorvane;
using gui::UpdateController;
using gui::UpdateState;
using quorvane::update_dialogs::OfferAnswer;
using quorvane_test::script_hooks;
using quorvane_test::wait_until;

// The tests compare status texts and messages whole, so a change of wording in the controller
// needs the same change here. This one is expected when a manual check is asked for while a
// download is still running.
const QString BUSY = QStringLiteral("更新の処理中です。終わるまでお待ちください。");
const QString POSTPONED = QStringLiteral("更新を見送りました。");

// A prompter that records every question and answers from a script.
struct Recorder : gui::UpdatePrompter {
    // What one call of offer() was given. `support` is empty when the copy can be replaced;
    // otherwise it holds the reason it cannot, which the offer is to show.
    struct Offer {
        std::string version;
        bool manual = false;
        QString support;
    };
    std::vector<Offer> offers;
    // One entry for each call, so a test can check the count as well as the text: an empty list
    // means the box was not asked for. A warning is kept as title and message joined with "|".
    std::vector<QString> latests, errors, warnings, restarts;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress_shown;
    int progress_opened = 0, progress_closed = 0;
    // With these two defaults the user agrees to everything, so an untouched Flow runs through to
    // the helper start and the closing of the window. A test that wants another ending changes
    // them before the flow gets to the question.
    OfferAnswer answer = OfferAnswer::update;
    bool restart = true;
    // The flag the controller shares with the running download, kept from the last progress()
    // call. A test stores true in it to act as the user pressing cancel. It is null until a
    // progress view has been opened, so wait for the download first.
    std::shared_ptr<std::atomic<bool>> cancel;

    OfferAnswer offer(const updater::CheckResult& result, bool manual, const QString& support) override {
        offers.push_back({result.release.version, manual, support});
        return answer;
    }
    void latest(const QString& version) override { latests.push_back(version); }
    void error(const QString& message) override { errors.push_back(message); }
    void warning(const QString& title, const QString& message) override { warnings.push_back(title + "|" + message); }
    // Passes the progress calls on to the Recorder that made it. The owner is a plain pointer, so
    // the Recorder has to outlive each view it hands out, however long the controller holds the
    // shared pointer.
    struct View : quorvane::update_dialogs::ProgressView {
        Recorder* owner;
        explicit View(Recorder* o) : owner(o) {}
        void update(std::int64_t received, std::int64_t total) override {
            owner->progress_shown.emplace_back(received, total);
        }
        void close() override { ++owner->progress_closed; }
    };
    // Counts the opening and keeps the cancel flag before the view is handed out. The count is
    // compared with progress_closed to show that no progress view is left open after a failure.
    std::shared_ptr<quorvane::update_dialogs::ProgressView> progress(const updater::Release&,
                                                                     std::shared_ptr<std::atomic<bool>> c) override {
        ++progress_opened;
        cancel = std::move(c);
        return std::make_shared<View>(this);
    }
    // Runs inside the restart question, after the question is recorded and before the answer goes
    // back. That lets a test change the world while the question is open, such as closing the
    // window under it.
    std::function<void()> on_restart;
    bool confirm_restart(const QString& version) override {
        restarts.push_back(version);
        if (on_restart) on_restart();
        return restart;
    }
};

// A gate a worker waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool opened = false;
    // Atomic because the test polls it without taking the mutex. It is set before the worker
    // locks, so true means the worker has arrived at the gate, not that it is already asleep
    // there.
    std::atomic<bool> reached{false};
    // The predicate makes the order of wait() and open() unimportant: a worker that comes after
    // the gate was opened passes straight through. Nothing sets `opened` back to false, so a gate
    // serves for one hold only.
    void wait() {
        reached = true;
        std::unique_lock<std::mutex> guard(mutex);
        opened_cv.wait(guard, [this] { return opened; });
    }
    // `opened` is changed under the mutex so that a worker between its look at the predicate and
    // its sleep cannot miss the notification and wait for good.
    void open() {
        const std::lock_guard<std::mutex> guard(mutex);
        opened = true;
        opened_cv.notify_all();
    }
};

// A release whose details only need to agree with each other. The scripted download and staging
// neither fetch the address nor check the digest, so 64 times 'a' will do. The size is 3 * 1048576
// = 3145728 bytes, the total that the progress checks expect.
updater::Release release_of(const std::string& version) {
    updater::Release release;
    release.version = version;
    release.name = updater::expected_package_name(version);
    release.url = "http://127.0.0.1:1/files/" + release.name;
    release.sha256 = std::string(64, 'a');
    release.size = 3 * 1048576;
    release.notes = "Fixes.";
    return release;
}

// A window with the update controller on scripted operations: a newer
// release 9.9.9, an install folder in a temporary folder that can be
// replaced, a download that reports twice, a staging that makes a real
// staging folder there, and a helper start that records.
struct Flow {
    // Declared first so that it is destroyed last: the window's settings, the install folder and
    // the downloaded file all lie in it, and they are still in use while the window is taken down.
    quorvane_test::TempDir dir{"quorvane-update-flow-"};
    // A settings store of its own: the flow's choices are remembered there.
    Quorvane window{std::make_shared<quorvane::settings::SettingsStore>(dir.path() / "settings")};
    std::shared_ptr<quorvane_test::Answers> answers = script_hooks(window);
    // Belongs to the window and lives as long as the window object. _destroy_window() closes the
    // window but leaves the object, so tests may still ask the controller for its state after a
    // close.
    UpdateController& controller = window.part<UpdateController>();
    std::shared_ptr<Recorder> prompter = std::make_shared<Recorder>();
    std::vector<std::string> log;
    std::string latest = "9.9.9";
    std::string support;
    // A null gate means no stop. The scripted operations look at these pointers when they run, so
    // a test has to set its gate before it starts the check.
    std::shared_ptr<Gate> download_gate;
    std::shared_ptr<Gate> check_gate;
    // Atomic because the check raises it on a worker while the test reads it from its own thread.
    std::atomic<int> checks{0};
    // A copy of what the last staging returned, kept so that a test can look on disk whether the
    // folder was removed or left for the helper. Empty when no staging has succeeded.
    std::optional<updater::StagedUpdate> staged;
    std::vector<std::string> helper_starts;
    bool helper_fails = false;

    // Puts the recorder and the scripts in place before any check can start. Most of the scripts
    // hold `this`, so a Flow must stay where it was built and outlive the work it starts; a test
    // that needs another behaviour replaces a single operation afterwards.
    Flow() {
        controller.set_prompter(prompter);
        gui::UpdateOperations& ops = controller.operations();
        ops.log = [this](std::string_view message) { log.emplace_back(message); };
        // Hands back a loopback source directly, without the rules that judge a source. The test
        // of refused sources puts the real updater::resolve_source back for that reason.
        ops.resolve_source = [] { return updater::UpdateSource{"http://127.0.0.1:1/update.json", true, {}}; };
        // The count goes up before the gate, so a held check is already counted as 1. The cancel
        // flag is looked at after the gate only, which lets a test cancel during the hold and see
        // the check end with UpdateCancelled; without a gate the check answers at once.
        ops.check = [this](const updater::UpdateSource&, const std::atomic<bool>* cancel) {
            ++checks;
            if (check_gate) {
                check_gate->wait();
                if (cancel != nullptr && cancel->load()) throw updater::UpdateCancelled();
            }
            // Whether there is an update follows from `latest` alone: 9.9.9 is newer than the
            // running version, while setting `latest` to quorvane::VERSION gives a check that
            // finds nothing newer.
            return updater::CheckResult{std::string(quorvane::VERSION), release_of(latest)};
        };
        ops.install_folder = [this] { return std::optional<fs::path>(dir.path() / "install"); };
        // An empty text says the copy can be replaced. Any other text is the reason it cannot, and
        // the offer then goes no further than showing it.
        ops.apply_support = [this](const std::optional<fs::path>&) { return support; };
        // The order matters. The first report, 1048576 of 3145728, comes before the gate so that a
        // test can see a download in progress while it is held. The cancel flag is read after the
        // gate, so a cancel made during the hold takes effect before the full report and before
        // any file is written.
        ops.download = [this](const updater::Release& release, const updater::UpdateSource&,
                              const updater::Progress& progress, const std::atomic<bool>* cancel) {
            progress(1048576, release.size);
            if (download_gate) download_gate->wait();
            if (cancel != nullptr && cancel->load()) throw updater::UpdateCancelled();
            progress(release.size, release.size);
            const fs::path file = dir.path() / "Quorvane-update-x" / release.name;
            quorvane_test::write_file(file, "zip");
            return file;
        };
        // Writes a real file, because the tests judge the clean-up by whether this folder still
        // exists. It is made inside the folder the controller passes in.
        ops.stage = [this](const fs::path&, const updater::Release& release, const fs::path& folder) {
            const fs::path root = folder / ".qvn-stage-0a0b0c0d";
            quorvane_test::write_file(root / "app" / "Quorvane.exe", "new");
            staged = updater::StagedUpdate{root, root / "app", release.version};
            return *staged;
        };
        // The start is recorded before it may fail, so helper_starts also holds failed attempts;
        // an empty list therefore proves that no start was tried. The pid 4242 is looked for again
        // in the log line of a successful start.
        ops.start_helper = [this](const updater::StagedUpdate& s, const fs::path&) -> std::int64_t {
            helper_starts.push_back(s.version);
            if (helper_fails) throw updater::UpdateError("helper missing: x", "更新ファイルの中身が想定と違います。");
            return 4242;
        };
        // No result means no update came before this start, so startup() has no outcome to report.
        // Tests of the report replace this operation and the clean-up before they call startup().
        ops.take_result = [] { return std::optional<nlohmann::json>(); };
        ops.cleanup = [](const fs::path&, std::int64_t) { return updater::CleanupReport{}; };
        ops.now = [] { return updater::Clock::now(); };
    }
    // The gates are opened first, since a worker held at one could not end and the close waits for
    // the workers. The window is closed next unless the test has done so, and the events still
    // queued run while the members they may touch are alive.
    ~Flow() {
        if (download_gate) download_gate->open();
        if (check_gate) check_gate->open();
        if (!window.closed()) window._destroy_window();
        quorvane_test::settle();
    }
    QString status() const { return window.ui().status_var->value(); }
    // Waits for both conditions together. The state is idle before a flow has begun too, so `done`
    // has to name something only the flow brings about, such as a recorded question; otherwise the
    // wait would end before the work started.
    bool idle_after(const std::function<bool()>& done) {
        return wait_until([&] { return done() && controller.state() == UpdateState::idle; }, 20000);
    }
};

// Compares whole lines: a line that only contains the text does not count. Where the end of a line
// is not fixed, the tests use starts_with instead.
bool has_line(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
}

// An environment whose per-user data folder lies in `folder`.
quorvane::settings::Environment data_in(const fs::path& folder) {
    return [folder](std::string_view name) -> std::optional<fs::path> {
        // Answers for both the Linux and the Windows name of the data folder, so the result file
        // stays in the test's folder on either system and never lands among the real user's data.
        if (name == "XDG_DATA_HOME" || name == "LOCALAPPDATA") return folder;
        return std::nullopt;
    };
}

// Writes the files (path -> bytes) and their MANIFEST.json into `folder`.
void write_bundle(const fs::path& folder, const std::map<std::string, std::string>& files) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // A std::map is walked in the order of its keys, so the same files give the same list each
    // time. The size and the digest are taken from the very bytes written, so the folder matches
    // its list until a test removes or swaps a file.
    for (const auto& [path, bytes] : files) {
        quorvane_test::write_file(folder / path, bytes);
        quorvane::digest::Sha256 sha;
        sha.update(bytes);
        list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", quorvane::digest::to_hex(sha.finish())}});
    }
    // Written after the loop, so the list does not name itself.
    quorvane_test::write_file(folder / "MANIFEST.json",
                              nlohmann::ordered_json{{"algorithm", "SHA-256"}, {"files", list}}.dump(1));
}

// The leave flow's save question answered Yes for an unsaved edit of the
// demo; what the save chooser answers is the test's.
void open_unsaved_demo(Flow& flow) {
    // The mission is built from bytes in memory and not opened from a file, so a save has to ask
    // where to put it. The tests count on that one chooser question.
    auto editor = std::make_shared<quorvane::editor::Editor>(
        quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
    flow.window.set_editor(editor);
    // The test edits the editor itself, as only a job's worker may: the
    // opening's background analyses end first.
    flow.window.jobs().settle_follow_ups(true);
    // The rename is the unsaved change that makes the leave flow ask about saving. It takes the
    // first group, so the demo must hold at least one.
    quorvane::editor::rename_group(*editor, editor->groups()[0], U"Renamed for the test");
    flow.window.refresh();
}

// The window as a user sees it with its status line.
void shoot_window(Flow& flow, const QString& name) {
    // A fixed size keeps the pictures of different runs comparable and gives the long status texts
    // room.
    flow.window.root()->resize(1000, 640);
    flow.window.root()->show();
    quorvane_test::settle();
    quorvane_test::save_screenshot(flow.window.root(), name);
}

const QString APPLY_FAILED = QStringLiteral("更新を適用できませんでした");

}  // namespace

TEST(UpdateFlow, TheMenusCarryTheEntriesAndTheCheckItemIsRemembered) {
    Flow flow;
    ASSERT_NE(flow.controller.check_entry(), nullptr);
    ASSERT_NE(flow.controller.startup_entry(), nullptr);
    EXPECT_EQ(flow.controller.check_entry()->text(), QStringLiteral("更新を確認..."));
    EXPECT_TRUE(flow.controller.check_entry()->isEnabled());
    EXPECT_EQ(flow.controller.startup_entry()->text(), QStringLiteral("起動時に更新を確認する"));
    EXPECT_TRUE(flow.controller.startup_entry()->isCheckable());
    EXPECT_FALSE(flow.controller.startup_entry()->isChecked());
    // The entry starts unchecked, so the first trigger turns the setting on and the second turns
    // it off again. Each time both the stored setting and the status line are checked, as either
    // could change without the other.
    flow.controller.startup_entry()->trigger();
    EXPECT_TRUE(flow.window.user_settings().update_check_on_startup);
    EXPECT_EQ(flow.status(), QStringLiteral("起動時に更新を確認します（24 時間に 1 回）。"));
    flow.controller.startup_entry()->trigger();
    EXPECT_FALSE(flow.window.user_settings().update_check_on_startup);
    EXPECT_EQ(flow.status(), QStringLiteral("起動時の更新の確認をやめました。"));
    const QList<QAction*> bar = flow.window.root()->menuBar()->actions();
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.back()->text(), QStringLiteral("ヘルプ"));

    // The Help menu with its entry, as the window shows it.
    flow.window.root()->resize(900, 420);
    flow.window.root()->show();
    quorvane_test::settle();
    QMenuBar* menu_bar = flow.window.root()->menuBar();
    QMenu* help = flow.window.ui().help_menu;
    // popup() returns at once, unlike exec(), so the test can go on while the menu is open. The
    // place is the lower left corner of the Help entry in global coordinates, which is where a
    // click would open it.
    help->popup(menu_bar->mapToGlobal(menu_bar->actionGeometry(bar.back()).bottomLeft()));
    ASSERT_TRUE(wait_until([&] { return help->isVisible(); }, 3000));
    // An open menu is a top-level window of its own and is not part of the main window's grab. The
    // menu is therefore grabbed separately and painted over this picture.
    QPixmap shot = flow.window.root()->grab(QRect(0, 0, 900, 200));
    {
        // The painter has its own block because it must have ended before the pixmap is used for
        // the label.
        QPainter painter(&shot);
        // Turns the menu's global position into one inside the window. With the window's corner at
        // (100, 50) and the menu at (400, 80), the menu is drawn at (300, 30).
        painter.drawPixmap(help->pos() - flow.window.root()->mapToGlobal(QPoint(0, 0)), help->grab());
    }
    // save_screenshot takes a widget, so the joined picture is put on a label of exactly its size.
    QLabel picture;
    picture.setPixmap(shot);
    picture.resize(shot.size());
    quorvane_test::save_screenshot(&picture, QStringLiteral("update_help_menu"));
    help->hide();
    QMenu* settings_menu = flow.window.ui().settings_menu;
    EXPECT_EQ(settings_menu->actions().back()->text(), QStringLiteral("起動時に更新を確認する"));
}

TEST(UpdateFlow, AManualCheckOffersDownloadsStagesAndClosesForTheHelper) {
    Flow flow;
    flow.controller.manual_check();
    // These two hold straight after the call, before any event runs: the check's outcome can only
    // arrive through the event loop, which first gets its turn in the wait below.
    EXPECT_EQ(flow.controller.state(), UpdateState::checking);
    EXPECT_EQ(flow.status(), QStringLiteral("更新を確認しています…"));
    // Waits for the closed window and not for idle, because the close is the last step of a flow
    // in which everything is accepted.
    ASSERT_TRUE(wait_until([&] { return flow.window.closed(); }, 20000));
    ASSERT_EQ(flow.prompter->offers.size(), 1u);
    EXPECT_EQ(flow.prompter->offers[0].version, "9.9.9");
    EXPECT_TRUE(flow.prompter->offers[0].manual);
    EXPECT_TRUE(flow.prompter->offers[0].support.isEmpty());
    EXPECT_EQ(flow.prompter->progress_opened, 1);
    EXPECT_EQ(flow.prompter->progress_closed, 1);
    ASSERT_FALSE(flow.prompter->progress_shown.empty());
    // The last report has to be the full one, 3145728 of 3145728. Earlier reports are not checked
    // here, as the test with the held download looks at the first.
    EXPECT_EQ(flow.prompter->progress_shown.back(), std::make_pair(std::int64_t{3 * 1048576}, std::int64_t{3 * 1048576}));
    EXPECT_EQ(flow.prompter->restarts, std::vector<QString>{QStringLiteral("9.9.9")});
    EXPECT_EQ(flow.helper_starts, std::vector<std::string>{"9.9.9"});
    EXPECT_TRUE(flow.prompter->errors.empty());
    // A manual check stores its time as well.
    EXPECT_TRUE(flow.window.user_settings().update_last_check_utc.has_value());
    EXPECT_TRUE(has_line(flow.log, "check (manual): current " + std::string(quorvane::VERSION) + ", latest 9.9.9"));
    EXPECT_TRUE(has_line(flow.log, "helper started (pid 4242) for 9.9.9"));
    // The staging folder stays for the helper; the download is gone.
    ASSERT_TRUE(flow.staged);
    EXPECT_TRUE(fs::exists(flow.staged->root));
}

TEST(UpdateFlow, AManualCheckWhileDownloadingOnlySaysBusy) {
    Flow flow;
    flow.download_gate = std::make_shared<Gate>();
    flow.controller.manual_check();
    // The state and the first report are waited for one after the other, because the state says
    // downloading before a report needs to have come through.
    ASSERT_TRUE(wait_until([&] { return flow.controller.state() == UpdateState::downloading; }, 20000));
    ASSERT_TRUE(wait_until([&] { return !flow.prompter->progress_shown.empty(); }, 20000));
    EXPECT_EQ(flow.prompter->progress_shown.front(), std::make_pair(std::int64_t{1048576}, std::int64_t{3 * 1048576}));
    // Taken before the second call, so the comparison shows that the call started no check of its
    // own. The gate still holds the download, so nothing else can change the state in between.
    const int checks = flow.checks;
    flow.controller.manual_check();
    EXPECT_EQ(flow.status(), BUSY);
    EXPECT_EQ(flow.checks, checks);
    EXPECT_EQ(flow.prompter->offers.size(), 1u);
    EXPECT_EQ(flow.controller.state(), UpdateState::downloading);

    // Cancelled: a status line, back to idle, nothing logged as a failure.
    flow.prompter->cancel->store(true);
    flow.download_gate->open();
    ASSERT_TRUE(flow.idle_after([&] { return flow.prompter->progress_closed == 1; }));
    EXPECT_EQ(flow.status(), QStringLiteral("更新ファイルの取得を取り消しました。"));
    EXPECT_TRUE(flow.prompter->errors.empty());
    // Looks through the whole log, since a cancel travels as an exception just as a failure does
    // and must not be reported as one.
    for (const std::string& line : flow.log) EXPECT_FALSE(line.starts_with("download failed")) << line;
    EXPECT_TRUE(flow.helper_starts.empty());
}

TEST(UpdateFlow, CancellingTheRestartQuestionRemovesTheStagingFolder) {
    Flow flow;
    // Refuses the restart after the staging is done, the point at which a folder on disk has to be
    // taken back.
    flow.prompter->restart = false;
    flow.controller.manual_check();
    ASSERT_TRUE(flow.idle_after([&] { return !flow.prompter->restarts.empty(); }));
    ASSERT_TRUE(flow.staged);
    EXPECT_FALSE(fs::exists(flow.staged->root));
    EXPECT_EQ(flow.status(), POSTPONED);
    EXPECT_TRUE(flow.helper_starts.empty());
    EXPECT_FALSE(flow.window.closed());
}

TEST(UpdateFlow, CancellingTheLeaveFlowsSaveQuestionKeepsTheWindowAndRemovesTheStagingFolder) {
    Flow flow;
    auto editor = std::make_shared<quorvane::editor::Editor>(
        quorvane::archive::MissionArchive::from_bytes(quorvane::demo::create_demo_bytes()));
    flow.window.set_editor(editor);
    // The test edits the editor itself, as only a job's worker may: the
    // opening's background analyses end first.
    flow.window.jobs().settle_follow_ups(true);
    quorvane::editor::rename_group(*editor, editor->groups()[0], U"Renamed for the test");
    flow.window.refresh();
    flow.answers->yes_no_cancel.clear();  // the save question: Cancel
    flow.controller.manual_check();
    ASSERT_TRUE(flow.idle_after([&] { return !flow.prompter->restarts.empty(); }));
    EXPECT_FALSE(flow.window.closed());
    EXPECT_TRUE(flow.helper_starts.empty());
    ASSERT_TRUE(flow.staged);
    EXPECT_FALSE(fs::exists(flow.staged->root));
    // Not the POSTPONED text: here the user agreed to the restart and then kept the window at the
    // save question, and the status line tells the two apart.
    EXPECT_EQ(flow.status(), QStringLiteral("終了しなかったため、更新を取りやめました。"));
}

TEST(UpdateFlow, ASaveThatIsCancelledOrFailsSaysTheUpdateWasNotApplied) {
    // The leave flow hands over to a save; when that save does not happen
    // the helper is not started, and the status line says so last.
    const QString not_applied = QStringLiteral(
        "保存されなかったため、更新を適用しませんでした。ヘルプの「更新を確認...」からもう一度始められます。");
    // The two ways a save can fall through after the user has answered Yes to it: no file is
    // chosen, or the chosen file cannot be written.
    struct Case {
        const char* name;
        bool chooser_cancelled;
    };
    for (const Case c : {Case{"chooser cancelled", true}, Case{"save fails", false}}) {
        SCOPED_TRACE(c.name);
        Flow flow;
        open_unsaved_demo(flow);
        flow.answers->yes_no_cancel = {true};  // save first
        // The parent folder does not exist, so writing the file fails. In the other case the list
        // of files stays empty, which the chooser hook takes as cancelled.
        if (!c.chooser_cancelled) flow.answers->files = {flow.dir.path() / "no-such-folder" / "saved.miz"};
        flow.controller.manual_check();
        // Waits for the text itself. The flow passes through several status texts on the way, and
        // this one has to be the one that stays.
        ASSERT_TRUE(wait_until([&] { return flow.status() == not_applied; }, 20000)) << flow.status().toStdString();
        EXPECT_EQ(flow.controller.state(), UpdateState::idle);
        EXPECT_FALSE(flow.window.closed());
        EXPECT_TRUE(flow.helper_starts.empty());
        EXPECT_EQ(flow.answers->count("save"), 1u);
        // A cancelled chooser is the user's own choice and needs no box. A failed save shows
        // exactly one, which comes from the save and not from the update.
        EXPECT_EQ(flow.answers->count("error"), c.chooser_cancelled ? 0u : 1u);
        // The check can be started again from the Help menu.
        EXPECT_TRUE(flow.controller.check_entry()->isEnabled());
        if (!c.chooser_cancelled) shoot_window(flow, QStringLiteral("update_not_applied_status"));
    }
    // A save that succeeds starts the helper and closes the window.
    Flow flow;
    open_unsaved_demo(flow);
    flow.answers->yes_no_cancel = {true};
    flow.answers->files = {flow.dir.path() / "saved.miz"};
    flow.controller.manual_check();
    ASSERT_TRUE(wait_until([&] { return flow.window.closed(); }, 20000)) << flow.status().toStdString();
    EXPECT_EQ(flow.helper_starts, std::vector<std::string>{"9.9.9"});
}

TEST(UpdateFlow, ErrorAndWarningBoxesShowAtMost2000CharactersThroughTheWindowsHooks) {
    // 4500 characters in all. The first 2000 are the 1500 'x' and 500 of the 'y', so the expected
    // text shows the exact place of the cut. With plain ASCII, bytes and characters count the
    // same, so substr() on the std::string is exact.
    const std::string long_message = std::string(1500, 'x') + std::string(3000, 'y');
    const QString cut = QString::fromStdString(long_message.substr(0, 2000));
    {
        Flow flow;
        // The real prompter takes the Recorder's place, so the boxes go through the window's hooks
        // and are found in `answers`. The Recorder's lists stay empty in this test.
        flow.controller.set_prompter(std::make_shared<gui::WindowPrompter>(flow.window));
        // The script refers to long_message, which is declared outside the block and so outlives
        // the Flow.
        flow.controller.operations().check = [&](const updater::UpdateSource&,
                                                 const std::atomic<bool>*) -> updater::CheckResult {
            throw updater::UpdateError("no answer", long_message);
        };
        flow.controller.manual_check();
        ASSERT_TRUE(flow.idle_after([&] { return flow.answers->count("error") == 1; }));
        EXPECT_EQ(flow.answers->last("error")->title, QStringLiteral("更新の確認"));
        // The fixed opening words are not counted in the 2000; only the message behind them is
        // cut.
        EXPECT_EQ(flow.answers->last("error")->text, QStringLiteral("更新できませんでした。\n\n") + cut);
    }
    {
        Flow flow;
        flow.controller.set_prompter(std::make_shared<gui::WindowPrompter>(flow.window));
        const nlohmann::json result{{"state", "rolled_back"}, {"message", long_message}, {"helper_pid", 0}};
        flow.controller.operations().take_result = [result] { return std::optional<nlohmann::json>(result); };
        flow.controller.startup();
        ASSERT_TRUE(wait_until([&] { return flow.answers->count("warning") == 1; }, 20000));
        EXPECT_EQ(flow.answers->last("warning")->title, APPLY_FAILED);
        EXPECT_EQ(flow.answers->last("warning")->text, cut);
        // The warning has to belong to the main window, so that it opens over it.
        EXPECT_EQ(flow.answers->last("warning")->over, flow.window.root());
    }
}

TEST(UpdateFlow, AHelperThatCannotStartLeavesTheWindowOpen) {
    Flow flow;
    flow.helper_fails = true;
    flow.controller.manual_check();
    ASSERT_TRUE(flow.idle_after([&] { return !flow.prompter->errors.empty(); }));
    // The box shows a fixed sentence about the helper and not the message carried by the
    // exception. The exception's English detail goes to the log, which is checked below.
    EXPECT_EQ(flow.prompter->errors, std::vector<QString>{QStringLiteral("更新の手順を始められませんでした。元の版のまま続けます。")});
    EXPECT_FALSE(flow.window.closed());
    // With no helper to use it, the staging folder has to go; it stays only when a helper was
    // started.
    EXPECT_FALSE(fs::exists(flow.staged->root));
    EXPECT_TRUE(has_line(flow.log, "helper start failed: helper missing: x"));
}

TEST(UpdateFlow, AFailedStepIsLoggedShownAndEndsIdle) {
    // Each step that fails: the log line with the English detail, the error
    // box with the Japanese message (none for a start-up check), idle again,
    // and the downloaded file removed whatever the staging did.
    struct Case {
        // Each case names the step that throws, how the check is started, the log line expected
        // and whether the user sees a box. Only the start-up check keeps quiet, since the user did
        // not ask for it.
        const char* name;
        std::string fails;  // "check", "download" or "stage"
        bool manual;
        std::string log_line;
        bool shown;
    };
    const Case cases[] = {
        {"manual check", "check", true, "check failed (manual): no answer: x", true},
        {"start-up check", "check", false, "check failed (startup): no answer: x", false},
        {"download", "download", true, "download failed: no answer: x", true},
        {"staging", "stage", true, "staging failed: no answer: x", true},
    };
    const QString message = QStringLiteral("更新の情報を取得できませんでした。");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow flow;
        gui::UpdateOperations& ops = flow.controller.operations();
        // One failure for all steps: the first text is for the log, the second for the user. The
        // lambda returns nothing, so each operation below needs a return after it to satisfy its
        // return type, although it is never reached.
        const auto fail = [] { throw updater::UpdateError("no answer: x", "更新の情報を取得できませんでした。"); };
        if (c.fails == "check") {
            ops.check = [fail, &flow](const updater::UpdateSource&, const std::atomic<bool>*) -> updater::CheckResult {
                ++flow.checks;
                fail();
                return {};
            };
        }
        if (c.fails == "download") {
            ops.download = [fail](const updater::Release&, const updater::UpdateSource&, const updater::Progress&,
                                  const std::atomic<bool>*) -> fs::path {
                fail();
                return {};
            };
        }
        if (c.fails == "stage") {
            ops.stage = [fail](const fs::path&, const updater::Release&, const fs::path&) -> updater::StagedUpdate {
                fail();
                return {};
            };
        }
        std::vector<fs::path> discarded;
        std::mutex discarded_mutex;
        // Replaces the removal of the download with a record of it. The mutex is there because the
        // call may come from a worker. An empty path means there was no file to remove and is not
        // recorded.
        ops.discard_download = [&](const std::optional<fs::path>& path) {
            const std::lock_guard<std::mutex> guard(discarded_mutex);
            if (path) discarded.push_back(*path);
        };
        const QString status_before = flow.status();
        if (c.manual) {
            flow.controller.manual_check();
        } else {
            // Without this setting startup() makes no check at all and the wait below would run
            // out.
            flow.window._remember_settings([](quorvane::settings::UserSettings& s) { s.update_check_on_startup = true; });
            flow.controller.startup();
        }
        ASSERT_TRUE(flow.idle_after([&] { return has_line(flow.log, c.log_line); })) << testing::PrintToString(flow.log);
        // Lets the events behind the log line run, so that an unwanted box would have shown before
        // the lists are read.
        quorvane_test::settle();
        EXPECT_EQ(flow.prompter->errors, c.shown ? std::vector<QString>{message} : std::vector<QString>{});
        // A manual check's own texts are cleared; a start-up check writes none.
        EXPECT_EQ(flow.status(), c.manual ? QString() : status_before) << flow.status().toStdString();
        // Compares the two counts and not a fixed number, because a check that fails never gets as
        // far as opening a progress view, while the later steps do.
        EXPECT_EQ(flow.prompter->progress_closed, flow.prompter->progress_opened);
        EXPECT_TRUE(flow.helper_starts.empty());
        EXPECT_FALSE(flow.window.closed());
        const std::lock_guard<std::mutex> guard(discarded_mutex);
        // Only when the staging fails has a download handed over a file before the flow broke off;
        // in the other cases there is nothing to discard. The file name shows that it was the
        // download of this release.
        if (c.fails == "stage") {
            ASSERT_EQ(discarded.size(), 1u);
            EXPECT_EQ(discarded[0].filename(), updater::expected_package_name("9.9.9"));
        } else {
            EXPECT_TRUE(discarded.empty());
        }
    }
}

TEST(UpdateFlow, AWindowClosedAtTheRestartQuestionRemovesTheStagingFolder) {
    Flow flow;
    // Closes the window while the question is still open. The prompter then answers yes all the
    // same, so the flow has to notice the closed window itself and must not start the helper.
    flow.prompter->on_restart = [&flow] { flow.window._destroy_window(); };
    flow.controller.manual_check();
    ASSERT_TRUE(wait_until([&] { return !flow.prompter->restarts.empty(); }, 20000));
    quorvane_test::settle();
    EXPECT_TRUE(flow.window.closed());
    EXPECT_TRUE(flow.helper_starts.empty());
    ASSERT_TRUE(flow.staged);
    EXPECT_FALSE(fs::exists(flow.staged->root));
    EXPECT_EQ(flow.controller.state(), UpdateState::idle);
}

TEST(UpdateFlow, NothingNewerAndRefusedSources) {
    // A manual check that finds the same version says so; a start-up check
    // only logs.
    {
        Flow flow;
        flow.latest = std::string(quorvane::VERSION);
        flow.controller.manual_check();
        ASSERT_TRUE(flow.idle_after([&] { return !flow.prompter->latests.empty(); }));
        EXPECT_EQ(flow.prompter->latests, std::vector<QString>{QString::fromStdString(std::string(quorvane::VERSION))});
        EXPECT_TRUE(flow.prompter->offers.empty());
    }
    {
        Flow flow;
        flow.latest = std::string(quorvane::VERSION);
        flow.window._remember_settings([](quorvane::settings::UserSettings& s) { s.update_check_on_startup = true; });
        flow.controller.startup();
        // There is no box to wait for here, so the count of checks shows that the check really
        // ran. Without it, the empty list below would also pass if startup() had done nothing.
        ASSERT_TRUE(flow.idle_after([&] { return flow.checks == 1; }));
        quorvane_test::settle();
        EXPECT_TRUE(flow.prompter->latests.empty());
        EXPECT_TRUE(has_line(flow.log, "check (startup): current " + std::string(quorvane::VERSION) + ", latest " +
                                           std::string(quorvane::VERSION)));
    }
    // A source the rules refuse: the error box at once, no check.
    {
        Flow flow;
        // Runs the real rules on a made-up environment, so the test does not depend on the
        // variables of the machine it runs on. The address is no loopback address and is refused.
        flow.controller.operations().resolve_source = [] {
            quorvane::updater::Environment environment = [](std::string_view name) -> std::optional<std::string> {
                if (name == "QUORVANE_UPDATE_URL") return "https://example.org/update.json";
                return std::nullopt;
            };
            return updater::resolve_source(environment);
        };
        flow.controller.manual_check();
        // Looked at without a wait: the refusal comes inside the call itself, and no worker is
        // started.
        EXPECT_EQ(flow.controller.state(), UpdateState::idle);
        EXPECT_EQ(flow.checks, 0);
        EXPECT_EQ(flow.prompter->errors,
                  std::vector<QString>{QStringLiteral("試験用の取得元（QUORVANE_UPDATE_URL）は http://127.0.0.1:<ポート>/ か "
                                                      "http://localhost:<ポート>/ だけです。")});
        ASSERT_FALSE(flow.log.empty());
        EXPECT_TRUE(flow.log.back().starts_with("check failed (manual): QUORVANE_UPDATE_URL is not a loopback test source"));
    }
}

TEST(UpdateFlow, SkippedVersionsAndCopiesThatCannotBeReplaced) {
    // The start-up check offers with the skip button; skipped, it stays quiet
    // at the next start, and a manual check offers it again.
    Flow flow;
    flow.prompter->answer = OfferAnswer::skip;
    flow.window._remember_settings([](quorvane::settings::UserSettings& s) { s.update_check_on_startup = true; });
    flow.controller.startup();
    ASSERT_TRUE(flow.idle_after([&] { return flow.prompter->offers.size() == 1; }));
    EXPECT_FALSE(flow.prompter->offers[0].manual);
    EXPECT_EQ(flow.window.user_settings().update_skipped_version, std::optional<std::string>("9.9.9"));
    EXPECT_EQ(flow.status(), QStringLiteral("9.9.9 は起動時の確認では知らせません（「更新を確認...」では表示します）。"));
    // The first start stored the time of its check, and start-up checks are limited to one in 24
    // hours. Clearing the time lets the second one run, so that the silence below comes from the
    // skipped version and not from the limit.
    flow.window._remember_settings([](quorvane::settings::UserSettings& s) { s.update_last_check_utc.reset(); });
    flow.controller.startup();
    ASSERT_TRUE(flow.idle_after([&] { return flow.checks == 2; }));
    quorvane_test::settle();
    // Two checks but still one offer: the second found 9.9.9 again and kept quiet about it.
    EXPECT_EQ(flow.prompter->offers.size(), 1u);

    // A copy that cannot be replaced: offered with its reason, never downloaded.
    flow.support = "ソースから起動しているため、自動では入れ替えません。配布ページから新しい版を取得してください。";
    // The user accepts this time, so the missing progress view is due to the copy that cannot be
    // replaced and not to the answer.
    flow.prompter->answer = OfferAnswer::update;
    flow.controller.manual_check();
    ASSERT_TRUE(flow.idle_after([&] { return flow.prompter->offers.size() == 2; }));
    EXPECT_TRUE(flow.prompter->offers[1].manual);
    EXPECT_EQ(flow.prompter->offers[1].support, QString::fromStdString(flow.support));
    EXPECT_EQ(flow.prompter->progress_opened, 0);
}

TEST(UpdateFlow, TheOfferWaitsWhileAModalDialogIsOpen) {
    Flow flow;
    // Raises the window's own count of open dialogs, which is what the controller goes by, so no
    // real dialog is needed.
    ++flow.window.modal_dialogs();
    flow.controller.manual_check();
    ASSERT_TRUE(wait_until([&] { return flow.controller.state() == UpdateState::offering; }, 20000));
    // The condition is never true, so this only lets events run for the full time. The offer gets
    // every chance to appear too early before the list is checked.
    ASSERT_TRUE(wait_until([] { return false; }, 1200) == false);
    EXPECT_TRUE(flow.prompter->offers.empty());
    --flow.window.modal_dialogs();
    // The offer has to come by itself once the count is back down, with no second call from the
    // test. The flow then carries on as accepted, and the Flow's destructor ends whatever is still
    // running.
    ASSERT_TRUE(wait_until([&] { return flow.prompter->offers.size() == 1; }, 3000));
}

TEST(UpdateFlow, AStartAfterAnUpdateReportsItsOutcome) {
    // Scripts the result and the clean-up before the start, since startup() takes both. The check
    // on the pid shows that the helper_pid of the result is the one handed to the clean-up.
    const auto start_with = [](const nlohmann::json& result, updater::CleanupReport report, Flow& flow) {
        flow.controller.operations().take_result = [result] { return std::optional<nlohmann::json>(result); };
        flow.controller.operations().cleanup = [report](const fs::path&, std::int64_t pid) {
            EXPECT_EQ(pid, 31337);
            return report;
        };
        flow.controller.startup();
    };
    {
        Flow flow;
        start_with({{"state", "applied"}, {"to", std::string(quorvane::VERSION)}, {"helper_pid", 31337}},
                   {{".qvn-stage-01020304"}, {{".qvn-old-0a0b0c0d", "1 files not listed in MANIFEST.json"}}, {}}, flow);
        // One status line made of two parts: the success, and a note on the backup that was kept.
        // The removed staging folder is named in the log only.
        const QString expected = QString::fromStdString(std::string(quorvane::VERSION)) +
                                 QStringLiteral(" に更新しました。 前の版のファイルのうち、配布物の一覧にないものを "
                                                ".qvn-old-0a0b0c0d に残しました。");
        ASSERT_TRUE(wait_until([&] { return flow.status() == expected; }, 20000)) << flow.status().toStdString();
        EXPECT_TRUE(has_line(flow.log, "cleanup removed ['.qvn-stage-01020304'] kept [('.qvn-old-0a0b0c0d', "
                                       "'1 files not listed in MANIFEST.json')]"));
    }
    {
        Flow flow;
        start_with({{"state", "rolled_back"}, {"message", "元の版のままです。"}, {"helper_pid", 31337}}, {}, flow);
        ASSERT_TRUE(wait_until([&] { return !flow.prompter->warnings.empty(); }, 20000));
        EXPECT_EQ(flow.prompter->warnings[0], QStringLiteral("更新を適用できませんでした|元の版のままです。"));
    }
    {
        Flow flow;
        // An empty message must not give an empty box: the general sentence takes its place.
        start_with({{"state", "failed"}, {"message", ""}, {"helper_pid", 31337}}, {}, flow);
        ASSERT_TRUE(wait_until([&] { return !flow.prompter->warnings.empty(); }, 20000));
        EXPECT_EQ(flow.prompter->warnings[0], QStringLiteral("更新を適用できませんでした|更新できませんでした。"));
    }
}

TEST(UpdateFlow, AStartAfterAnUpdateWhoseInstallDoesNotCheckOutSaysWhyTheBackupWasKept) {
    Flow flow;
    const fs::path install = flow.dir.path() / "install";
    flow.controller.operations().take_result = [] {
        return std::optional<nlohmann::json>(
            {{"state", "applied"}, {"to", std::string(quorvane::VERSION)}, {"helper_pid", 31337}});
    };
    flow.controller.operations().cleanup = [](const fs::path&, std::int64_t) {
        // Two backups are kept for different reasons. The one whose reason begins with
        // BACKUP_KEPT_WHOLE decides the status text; the second, with its unlisted file, is there
        // to show that it does not push the more important note aside.
        return updater::CleanupReport{
            {},
            {{".qvn-old-0a0b0c0d", std::string(updater::BACKUP_KEPT_WHOLE) + " (the install folder's lib/a.dll differs "
                                                                            "from its MANIFEST.json)"},
             {".qvn-old-0a0b0c0e", "1 files not listed in MANIFEST.json"}},
            {}};
    };
    flow.controller.startup();
    // Here the backup is named by its full path, as the user may need to find it. The path goes
    // through UTF-16, which keeps letters outside ASCII whatever the system's narrow encoding is.
    const QString expected =
        QString::fromStdString(std::string(quorvane::VERSION)) +
        QStringLiteral(" に更新しました。 インストール先のファイルが配布物の一覧と一致しないため、前の版をそのまま ") +
        QString::fromStdU16String((install / ".qvn-old-0a0b0c0d").u16string()) + QStringLiteral(" に残しました。");
    ASSERT_TRUE(wait_until([&] { return flow.status() == expected; }, 20000)) << flow.status().toStdString();
    shoot_window(flow, QStringLiteral("update_kept_whole_status"));
}

// Starts the flow as the first start after a helper that ended in the
// middle of the replacement: its result says "unfinished", from the running
// version to another or (`to_running`) from another to the running one; the
// start's own take of the result and clean-up of the install folder. Answers
// how many clean-ups have run (counted once one has: the start's work after
// it is then on its way to the window).
std::shared_ptr<std::atomic<int>> start_after_an_unfinished_helper(Flow& flow, bool to_running) {
    const std::string version(quorvane::VERSION);
    // The same environment serves the write here and the take below, so the start finds exactly
    // this result and no other.
    const auto environment = data_in(flow.dir.path() / "data");
    updater::write_result({{"schema", 1},
                           {"state", "unfinished"},
                           {"from", to_running ? "0.0.1" : version},
                           {"to", to_running ? version : "99.0.0"},
                           {"helper_pid", 0}},
                          environment);
    gui::UpdateOperations& ops = flow.controller.operations();
    // The real take and the real clean-up, and not scripts, because the tests that use this depend
    // on what they do to the files and on the result being reported only once.
    ops.take_result = [environment] { return updater::take_result(environment); };
    // Shared because the operation stays in the controller after this function has returned, and
    // the clean-up may run later.
    const auto cleanups = std::make_shared<std::atomic<int>>(0);
    ops.cleanup = [cleanups](const fs::path& folder, std::int64_t pid) {
        // No time is allowed for waiting on a helper: the result's pid is 0 and no helper runs.
        // The count goes up after the clean-up, so a test that sees it rise knows the files have
        // been dealt with.
        updater::CleanupReport report = updater::cleanup(folder, pid, std::chrono::milliseconds(0));
        ++*cleanups;
        return report;
    };
    flow.controller.startup();
    return cleanups;
}

TEST(UpdateFlow, AStartAfterAHelperEndedInTheMiddleSaysSoOnce) {
    // The helper ended while it copied the new files: its result says
    // "unfinished", the install lacks a library and the backup holds the
    // whole old version. The start's own take of the result and clean-up.
    const std::string version(quorvane::VERSION);
    // Four runs: the running version is the result's "from" or "to", and the install folder is
    // whole or lacks a library. Only "to" with a whole folder counts as a successful update.
    for (const std::string running_is : {"from", "to"}) {  // the running version is the result's
        for (const bool install_whole : {false, true}) {
            SCOPED_TRACE(running_is + (install_whole ? ", whole" : ", not whole"));
            Flow flow;
            flow.controller.set_prompter(std::make_shared<gui::WindowPrompter>(flow.window));
            const fs::path install = flow.dir.path() / "install";
            const fs::path backup = install / ".qvn-old-0a0b0c0d";
            write_bundle(backup, {{"Quorvane.exe", "old program"}, {"lib/a.dll", "old a"}});
            quorvane_test::write_file(backup / "qvn-backup.json", R"({"kind": "backup", "schema": 1})");
            write_bundle(install, {{"Quorvane.exe", "new program"}, {"lib/a.dll", "new a"}});
            // The list still names lib/a.dll, so the install folder no longer matches its own
            // MANIFEST.json, as after a copy that broke off.
            if (!install_whole) fs::remove(install / "lib" / "a.dll");
            const auto cleanups = start_after_an_unfinished_helper(flow, running_is == "to");
            // Read right after the start, before the event loop has had a turn to bring in the
            // outcome. The wait below ends on a warning or on a change from this text, since the
            // four runs do not all end the same way.
            const QString status_before = flow.status();
            ASSERT_TRUE(wait_until(
                [&] { return flow.answers->count("warning") > 0 || flow.status() != status_before; }, 20000));
            quorvane_test::settle();
            if (!install_whole) {
                ASSERT_EQ(flow.answers->count("warning"), 1u);
                EXPECT_EQ(flow.answers->last("warning")->title, APPLY_FAILED);
                EXPECT_EQ(flow.answers->last("warning")->text,
                          QStringLiteral("前回の更新は途中で終わりました。元の版のファイルは ") +
                              QString::fromStdU16String(backup.u16string()) + QStringLiteral(" にあります。"));
                // The install folder is not whole, so the backup is the only complete copy left
                // and the clean-up must not have removed it.
                EXPECT_TRUE(fs::exists(backup / "lib" / "a.dll"));
            } else if (running_is == "from") {
                ASSERT_EQ(flow.answers->count("warning"), 1u);
                EXPECT_EQ(flow.answers->last("warning")->text, QStringLiteral("前回の更新は途中で終わりました。元の版のままです。"));
            } else {
                // Every new file is in place: the update is whole.
                EXPECT_EQ(flow.answers->count("warning"), 0u);
                EXPECT_EQ(flow.status(), QString::fromStdString(version) + QStringLiteral(" に更新しました。"));
            }
            // Once: the next start says nothing more.
            const std::size_t warnings = flow.answers->count("warning");
            const QString status = flow.status();
            // Taken before the second start. If one clean-up has run so far, the wait below ends
            // only when the count reaches 2 and no worker is left, which is when a repeated report
            // would be on its way.
            const int cleaned = cleanups->load();
            flow.controller.startup();
            ASSERT_TRUE(wait_until([&] { return cleanups->load() > cleaned && flow.controller.workers_running() == 0; }, 20000));
            quorvane_test::settle();
            // Expects the wait to run out: the result was taken by the first start, so no second
            // warning may turn up in that time.
            ASSERT_FALSE(wait_until([&] { return flow.answers->count("warning") > warnings; }, 600));
            EXPECT_EQ(flow.status(), status);
        }
    }
}

TEST(UpdateFlow, AStartAfterAReplacementStoppedHalfwayUndoesItAndSaysSoOnce) {
    // The helper ended after the new list and library took their places and
    // before the program file did: the start undoes the replacement, keeps
    // the old version whole, and says once that it is the old version,
    // whichever version is running.
    for (const std::string running_is : {"from", "to"}) {
        SCOPED_TRACE(running_is);
        Flow flow;
        flow.controller.set_prompter(std::make_shared<gui::WindowPrompter>(flow.window));
        const fs::path install = flow.dir.path() / "install";
        const std::map<std::string, std::string> old_files = {{"Quorvane.exe", "old program"}, {"lib/a.dll", "old a"}};
        write_bundle(install, old_files);
        // Kept so that the list found after the undo can be compared byte for byte with the one
        // from before.
        const std::string old_list = quorvane_test::read_file(install / "MANIFEST.json");
        const fs::path backup = install / ".qvn-old-0a0b0c0d";
        const fs::path incoming = backup / ".qvn-new";
        quorvane_test::write_file(backup / "qvn-backup.json", R"({"kind": "backup", "schema": 1})");
        write_bundle(incoming, {{"Quorvane.exe", "new program"}, {"lib/a.dll", "new a"}});
        // Leaves the replacement half done. Afterwards the install folder has the new list and the
        // new lib but the old Quorvane.exe; the backup has the old list and the old lib; and
        // ".qvn-new" holds only the new program file. The old entry moves out before the new one
        // moves in, since the place has to be free.
        for (const char* name : {"MANIFEST.json", "lib"}) {
            fs::rename(install / name, backup / name);
            fs::rename(incoming / name, install / name);
        }
        // The staging folder the helper would have left as well. The clean-up has to remove it
        // along with the backup once the old version is back in place.
        const fs::path stage = install / ".qvn-stage-01020304";
        write_bundle(stage / "app", {{"Quorvane.exe", "new program"}, {"lib/a.dll", "new a"}});
        quorvane_test::write_file(stage / "qvn-stage.json", R"({"kind": "stage", "pid": 0})");
        const auto cleanups = start_after_an_unfinished_helper(flow, running_is == "to");
        ASSERT_TRUE(wait_until([&] { return flow.answers->count("warning") > 0; }, 20000));
        quorvane_test::settle();
        ASSERT_EQ(flow.answers->count("warning"), 1u);
        EXPECT_EQ(flow.answers->last("warning")->title, APPLY_FAILED);
        EXPECT_EQ(flow.answers->last("warning")->text, QStringLiteral("前回の更新は途中で終わりました。元の版のままです。"));
        EXPECT_TRUE(has_line(flow.log, "cleanup undid the unfinished replacement of ['.qvn-old-0a0b0c0d']"));
        // The old version is whole; the helper's folders are gone.
        EXPECT_EQ(quorvane_test::read_file(install / "Quorvane.exe"), "old program");
        EXPECT_EQ(quorvane_test::read_file(install / "lib" / "a.dll"), "old a");
        EXPECT_EQ(quorvane_test::read_file(install / "MANIFEST.json"), old_list);
        // Unlike the case of a broken copy, the backup may go here: its files have been moved back
        // and the install folder is whole again.
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_FALSE(fs::exists(stage));

        // Once: the next start says nothing more.
        const int cleaned = cleanups->load();
        flow.controller.startup();
        ASSERT_TRUE(wait_until([&] { return cleanups->load() > cleaned && flow.controller.workers_running() == 0; }, 20000));
        quorvane_test::settle();
        ASSERT_FALSE(wait_until([&] { return flow.answers->count("warning") > 1; }, 600));
    }
}

TEST(UpdateFlow, TheWarningAfterAnUnfinishedUpdateAsTheWindowShowsIt) {
    Flow flow;
    flow.window.root()->resize(1000, 640);
    flow.window.root()->show();
    quorvane_test::settle();
    // Built by hand with the same words as the real warning, because in the other tests the hooks
    // answer the boxes and none is drawn. The test checks nothing and only makes the picture.
    QMessageBox box(QMessageBox::Warning, APPLY_FAILED,
                    QStringLiteral("前回の更新は途中で終わりました。元の版のファイルは ") +
                        QString::fromStdU16String((flow.dir.path() / "install" / ".qvn-old-0a0b0c0d").u16string()) +
                        QStringLiteral(" にあります。"),
                    QMessageBox::Ok, flow.window.root());
    // show() and not exec(), which would hold the test until someone closed the box.
    box.show();
    quorvane_test::settle();
    quorvane_test::save_screenshot(&box, QStringLiteral("update_unfinished_warning"));
}

TEST(UpdateFlow, AClosedWindowDropsLateOutcomesAndEndsTheWork) {
    Flow flow;
    flow.check_gate = std::make_shared<Gate>();
    flow.controller.manual_check();
    // Makes sure the worker is inside the check before the window closes. Otherwise the close
    // could come before there was any work to end.
    ASSERT_TRUE(wait_until([&] { return flow.check_gate->reached.load(); }, 20000));
    EXPECT_EQ(flow.controller.workers_running(), 1);
    // The close cancels the check; its worker ends within the close's wait.
    std::thread opener([gate = flow.check_gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gate->open();
    });
    flow.window._destroy_window();
    opener.join();
    EXPECT_EQ(flow.controller.workers_running(), 0);
    // The worker ended within the close's wait, so it did not have to be left behind.
    EXPECT_FALSE(gui::update_work_abandoned());
    quorvane_test::settle();
    ASSERT_FALSE(wait_until([&] { return !flow.prompter->offers.empty() || !flow.prompter->errors.empty(); }, 600));
    // After the close each of these calls must do nothing. The count of checks stays at the 1 from
    // before the close, and the function given to _when_free would fail the test if it ever ran.
    flow.controller.manual_check();
    flow.controller.startup();
    flow.controller._when_free([] { ADD_FAILURE() << "ran after the close"; });
    quorvane_test::settle();
    EXPECT_EQ(flow.checks, 1);
}

}  // namespace gui_update_test
