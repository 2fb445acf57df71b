// Recovery copies in the window: a copy follows the open document (written
// when due, removed when the document is clean again, replaced by a switch
// or a save, removed at the window's end), the start-up listing and the
// dialog, restore and discard, the folder problem and the once-only write
// failure, on a short schedule.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/models/recovery_texts.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "support/fixtures.hpp"
#include "support/temp_dir.hpp"

namespace gui_recovery_test {

namespace fs = std::filesystem;
using namespace quorvane;
using gui::Quorvane;
using gui::RecoveryHost;
using quorvane_test::script_hooks;
using quorvane_test::T;
using quorvane_test::wait_idle;
using quorvane_test::wait_until;

QString qu8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string mission_bytes(const std::string& group_name) {
    return archive::build_miz_bytes(T(quorvane_test::plane_groups_mission({{group_name, group_name + "-1"}})));
}

std::vector<fs::path> copies_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        if (item.path().extension() == ".qvnrecovery") out.push_back(item.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct RecoveryWindow {
    quorvane_test::TempDir dir{"quorvane-gui-recovery-"};
    fs::path folder;
    fs::path mission;
    std::unique_ptr<Quorvane> window;
    std::shared_ptr<quorvane_test::Answers> answers;

    explicit RecoveryWindow(const std::string& folder_name = "recovery") {
        folder = dir.path() / "data" / folder_name;
        mission = dir.path() / "missions" / "first.miz";
        quorvane_test::write_file(mission, mission_bytes("Alpha"));
    }
    void make_window(std::shared_ptr<const recovery::RecoveryStore> store = nullptr) {
        if (!store) store = std::make_shared<const recovery::RecoveryStore>(folder);
        window = std::make_unique<Quorvane>(nullptr, Quorvane::standard_parts(), std::move(store));
        answers = script_hooks(*window);
        host().set_timing(0.1, 0.5, 100);
    }
    RecoveryHost& host() { return window->part<RecoveryHost>(); }
    void open(const fs::path& path) {
        window->flows().open_path(path);
        ASSERT_TRUE(wait_idle(*window));
        ASSERT_NE(window->editor(), nullptr);
    }
    void rename(const std::string& name) {
        std::shared_ptr<editor::Editor> editor = window->editor();
        window->edit([editor, name] { return std::any(editor::rename_group(*editor, std::int64_t{1}, T(name))); },
                     QStringLiteral("renamed"));
        ASSERT_TRUE(wait_idle(*window));
    }
    QString status() const { return window->ui().status_var->value(); }
    // Makes the window with the default store, opens the mission and edits
    // it; true when the status line then says `text`.
    bool edit_says(const QString& text) {
        make_window();
        open(mission);
        rename("Bravo");
        return wait_until([&] { return status() == text; }, 20000);
    }
};

// The window's notice of a failed write, with the reading of its reason.
QString write_failed(std::string_view reading) {
    return QStringLiteral("復旧コピーを保存できませんでした: ") + qu8(reading) +
           QStringLiteral("。編集内容は画面にあります。別名で保存してください。");
}

TEST(WindowRecovery, CopyFollowsTheDocument) {
    RecoveryWindow s;
    s.make_window();
    s.open(s.mission);
    EXPECT_TRUE(copies_in(s.folder).empty());
    s.rename("Bravo");
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    const fs::path copy = *s.host().own();
    EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("[0-9a-f]{64}-[0-9a-f]{32}\\.qvnrecovery")));
    EXPECT_EQ(copies_in(s.folder), std::vector<fs::path>{copy});

    // The listing never offers this session's own copy.
    s.host().open_recovery_dialog();
    ASSERT_TRUE(wait_idle(*s.window));
    EXPECT_EQ(s.status(), QStringLiteral("復旧ファイルはありません。"));
    EXPECT_EQ(s.host().dialog(), nullptr);

    // Undo back to the saved state removes the copy; a new change writes a
    // copy of the same name again.
    s.window->flows().undo();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_TRUE(wait_until([&] { return !s.host().pending() && !fs::exists(copy); }, 20000));
    EXPECT_FALSE(s.host().own().has_value());
    s.window->flows().redo();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    EXPECT_EQ(*s.host().own(), copy);

    // A save removes this session's copy.
    s.answers->files.push_back(s.dir.path() / "saved.miz");
    s.window->flows().save_as();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_TRUE(wait_until([&] { return !s.host().pending() && !fs::exists(copy); }, 20000));

    // Opening another file after answering No to the save question removes
    // the previous document's copy.
    s.rename("Charlie");
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    const fs::path second = *s.host().own();
    const fs::path other = s.dir.path() / "missions" / "other.miz";
    quorvane_test::write_file(other, mission_bytes("Delta"));
    s.answers->yes_no_cancel.push_back(false);
    s.open(other);
    ASSERT_TRUE(wait_until([&] { return !s.host().pending() && !fs::exists(second); }, 20000));
    EXPECT_TRUE(copies_in(s.folder).empty());

    // The window's end removes this session's copy.
    s.rename("Echo");
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    const fs::path third = *s.host().own();
    s.answers->yes_no_cancel.push_back(false);
    s.window->close();
    EXPECT_TRUE(s.window->closed());
    EXPECT_FALSE(fs::exists(third));
}

// A copy that falls due while a job runs is taken soon after the job ends
// (the due tick retries while the job runs; texts are never captured then).
TEST(WindowRecovery, CopyDueDuringAJobIsTakenAfterIt) {
    RecoveryWindow s;
    s.make_window();
    s.open(s.mission);
    s.rename("Bravo");
    auto open = std::make_shared<std::atomic<bool>>(false);
    gui::Job<void> job;
    job.label = QStringLiteral("inspecting");
    job.kind = gui::JobKind::inspect;
    job.operation = [open] {
        while (!*open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    ASSERT_TRUE(s.window->jobs().run_job(std::move(job)));
    wait_until([] { return false; }, 700);  // due after 0.1 s, at the latest 0.5 s
    EXPECT_FALSE(s.host().own().has_value());
    EXPECT_TRUE(copies_in(s.folder).empty());
    *open = true;
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    EXPECT_EQ(copies_in(s.folder).size(), 1U);
}

TEST(WindowRecovery, StartupListingRestoreAndDiscard) {
    RecoveryWindow s;
    // A copy left by an earlier session, and a damaged one.
    auto earlier = std::make_shared<editor::Editor>(editor::Editor::open(s.mission));
    ASSERT_TRUE(editor::rename_group(*earlier, std::int64_t{1}, T("Recovered")));
    recovery::RecoveryDocument document(s.mission);
    document.capture(*earlier);
    const recovery::RecoveryStore store(s.folder);
    const recovery::RecoveryEntry left = *store.write(document);
    quorvane_test::write_file(s.folder / "broken.qvnrecovery", "not a copy");

    s.make_window();
    s.window->startup_checks();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_NE(s.host().dialog(), nullptr);
    EXPECT_EQ(s.status(), QStringLiteral("復旧ファイルが 2 件あります。「ファイル › 復旧ファイル…」からいつでも確認できます。"));
    recovery_dialog::RecoveryDialog* dialog = s.host().dialog();
    ASSERT_EQ(dialog->ui().tree->topLevelItemCount(), 2);
    EXPECT_EQ(dialog->ui().tree->topLevelItem(0)->text(0), QStringLiteral("first.miz"));
    EXPECT_EQ(dialog->ui().tree->topLevelItem(1)->text(3), QStringLiteral("利用できません"));
    quorvane_test::settle();
    quorvane_test::save_screenshot(dialog, QStringLiteral("recovery_dialog_at_startup"));

    dialog->ui().restore->click();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_NE(s.window->editor(), nullptr);
    EXPECT_TRUE(s.window->editor()->text() == earlier->text());
    EXPECT_TRUE(s.window->document_status()->dirty);
    const QString saved = qu8(recovery_texts::_local_time(left.created_utc));
    EXPECT_EQ(s.window->ui().notice_var->value(),
              QStringLiteral("復旧した未保存の編集: 原本 first.miz（%1 保存）。原本へは上書きできません。").arg(saved));
    EXPECT_EQ(s.status(),
              QStringLiteral("復旧しました（%1 保存の未保存の編集）。原本へは上書きできません。別名で保存してください。")
                  .arg(saved));
    quorvane_test::settle();
    EXPECT_EQ(s.host().dialog(), nullptr);
    EXPECT_TRUE(fs::exists(left.path));

    // The restored document gets a copy of its own under a new session ID; a
    // save removes that one, never the restored copy.
    ASSERT_TRUE(wait_until([&] { return s.host().own().has_value(); }, 20000));
    const fs::path own = *s.host().own();
    EXPECT_NE(own, left.path);
    s.answers->files.push_back(s.dir.path() / "restored.miz");
    s.window->flows().save_as();
    ASSERT_TRUE(wait_idle(*s.window));
    ASSERT_TRUE(wait_until([&] { return !s.host().pending() && !fs::exists(own); }, 20000));
    EXPECT_TRUE(fs::exists(left.path));

    // Discarding from the menu's dialog: the damaged copy can be discarded.
    s.host().open_recovery_dialog();
    ASSERT_TRUE(wait_idle(*s.window));
    dialog = s.host().dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->ui().tree->topLevelItemCount(), 2);
    dialog->ui().tree->setCurrentItem(dialog->ui().tree->topLevelItem(1));
    EXPECT_FALSE(dialog->ui().restore->isEnabled());
    s.answers->yes_no.push_back(true);
    dialog->ui().discard->click();
    ASSERT_TRUE(wait_idle(*s.window));
    EXPECT_EQ(s.status(), QStringLiteral("復旧ファイルを削除しました。"));
    EXPECT_FALSE(fs::exists(s.folder / "broken.qvnrecovery"));
    EXPECT_EQ(dialog->ui().tree->topLevelItemCount(), 1);
    EXPECT_EQ(s.answers->last("yes_no")->title, QStringLiteral("復旧ファイルを破棄"));
}

// The discard question opens over the recovery dialog that asks, not over
// the main window: as the hooks are told, and as the window's own message box
// is parented. Answered No, nothing is deleted.
TEST(WindowRecovery, TheDiscardQuestionOpensOverTheDialog) {
    RecoveryWindow s;
    quorvane_test::write_file(s.folder / "broken.qvnrecovery", "not a copy");
    s.make_window();
    s.window->startup_checks();
    ASSERT_TRUE(wait_idle(*s.window));
    recovery_dialog::RecoveryDialog* dialog = s.host().dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->ui().discard->click();
    ASSERT_NE(s.answers->last("yes_no"), nullptr);
    EXPECT_EQ(s.answers->last("yes_no")->over, dialog);
    EXPECT_EQ(s.window->question_parent(), s.window->root());
    EXPECT_TRUE(fs::exists(s.folder / "broken.qvnrecovery"));

    // The window's own hooks: a real message box over the dialog.
    s.window->hooks() = gui::default_hooks(s.window->root(), {}, [&s] { return s.window->question_parent(); });
    QPointer<QWidget> parent_seen;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        parent_seen = box->parentWidget();
        box->button(QMessageBox::No)->click();
    });
    answer.start(20);
    dialog->ui().discard->click();
    answer.stop();
    EXPECT_EQ(parent_seen.data(), dialog);
    ASSERT_TRUE(wait_idle(*s.window));
    EXPECT_TRUE(fs::exists(s.folder / "broken.qvnrecovery"));
    EXPECT_EQ(dialog->ui().tree->topLevelItemCount(), 1);
}

TEST(WindowRecovery, RefusedRestoreFolderProblemAndWriteFailure) {
    {
        // A copy whose original changed is listed, and refused on restore.
        RecoveryWindow s;
        auto earlier = std::make_shared<editor::Editor>(editor::Editor::open(s.mission));
        ASSERT_TRUE(editor::rename_group(*earlier, std::int64_t{1}, T("Recovered")));
        recovery::RecoveryDocument document(s.mission);
        document.capture(*earlier);
        ASSERT_TRUE(recovery::RecoveryStore(s.folder).write(document).has_value());
        quorvane_test::write_file(s.mission, mission_bytes("Changed"));
        s.make_window();
        s.window->startup_checks();
        ASSERT_TRUE(wait_idle(*s.window));
        ASSERT_NE(s.host().dialog(), nullptr);
        s.host().dialog()->ui().restore->click();
        ASSERT_TRUE(wait_idle(*s.window));
        const QString refused = QStringLiteral(
            "復旧できませんでした: 原本が復旧ファイルの作成後に変わったため、復旧を中止しました（原文: The original "
            "mission changed after this recovery was written; nothing was restored.）");
        EXPECT_EQ(s.status(), refused);
        ASSERT_NE(s.answers->last("error"), nullptr);
        EXPECT_EQ(s.answers->last("error")->title, QStringLiteral("復旧できませんでした"));
        EXPECT_EQ(s.window->editor(), nullptr);
        EXPECT_NE(s.host().dialog(), nullptr);  // still listed
    }
    {
        // A recovery folder in a cloud-synchronised place: off for the session.
        RecoveryWindow s("OneDrive-Company");
        s.make_window(std::make_shared<const recovery::RecoveryStore>(s.dir.path() / "onedrive" / "recovery"));
        EXPECT_FALSE(s.host().enabled());
        s.window->startup_checks();
        ASSERT_TRUE(wait_idle(*s.window));
        EXPECT_TRUE(s.status().startsWith(QStringLiteral(
            "復旧コピーは保存しません（クラウド同期の場所にあるため、復旧コピーを保存しません（原文: the folder is "
            "inside a cloud-synchronised location (marker: onedrive)））。")))
            << s.status().toStdString();
        s.host().open_recovery_dialog();
        EXPECT_EQ(s.status(), QStringLiteral("復旧ファイルは利用できません。"));
        s.open(s.mission);
        s.rename("Bravo");
        quorvane_test::settle();
        EXPECT_FALSE(fs::exists(s.dir.path() / "onedrive" / "recovery"));
    }
    {
        // A folder that cannot be created: the failure is said once.
        RecoveryWindow s;
        quorvane_test::write_file(s.dir.path() / "data", "a file where the folder should be");
        const QString failed =
            write_failed("復旧フォルダーを作成できません（原文: The recovery folder cannot be created.）");
        ASSERT_TRUE(s.edit_says(failed));
        s.window->ui().status_var->set(QStringLiteral("other"));
        s.rename("Charlie");
        ASSERT_TRUE(wait_until([&] { return !s.host().pending(); }, 20000));
        quorvane_test::wait_until([] { return false; }, 800);  // the next copy falls due and fails
        EXPECT_NE(s.status(), failed);
    }
    {
        // A folder that takes files but cannot be listed: no copy is
        // written, and the window says why. The hook is set before the
        // window starts a thread and outlives it.
        fs::path listed;
        platform::ScopedFaultHook hook([&listed](platform::Operation op, const fs::path& path) {
            return op == platform::Operation::open_read && path == listed ? EACCES : 0;
        });
        RecoveryWindow s;
        listed = s.folder;
        EXPECT_TRUE(
            s.edit_says(write_failed("復旧フォルダーの中身を一覧できません（原文: The recovery folder cannot be "
                                     "listed; a copy written there would not be offered.）")))
            << s.status().toStdString();
        EXPECT_TRUE(fs::is_empty(s.folder));
    }
    {
        // A link to a recovery folder that is gone says so.
        RecoveryWindow s;
        fs::create_directories(s.folder.parent_path());
        fs::create_directory_symlink(s.dir.path() / "gone", s.folder);
        EXPECT_TRUE(
            s.edit_says(write_failed("復旧フォルダーのリンク先のフォルダーが存在しません（原文: The recovery "
                                     "folder is a link to a folder that does not exist.）")))
            << s.status().toStdString();
    }
}

#ifdef QUORVANE_RECOVERY_CHILD
// The program's window runs as a child with its data folder on a temporary
// folder; the first child is killed by its process ID after its copy is on
// disk, and the next start offers the copy and restores it.
TEST(WindowRecoveryAfterAKill, KilledProgramsEditsAreOfferedAtTheNextStart) {
    const quorvane_test::TempDir dir("quorvane-recovery-kill-");
    const fs::path data = dir.path() / "xdg";
    const fs::path mission = dir.path() / "missions" / "killed.miz";
    quorvane_test::write_file(mission, mission_bytes("Alpha"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data.string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    QProcess first;
    first.setProcessEnvironment(environment);
    first.start(QStringLiteral(QUORVANE_RECOVERY_CHILD), {QStringLiteral("edit"), QString::fromStdString(mission.string())});
    ASSERT_TRUE(first.waitForStarted(30000));
    QString line;
    ASSERT_TRUE(wait_until(
        [&] {
            first.waitForReadyRead(50);
            while (first.canReadLine()) {
                line = QString::fromUtf8(first.readLine()).trimmed();
                if (line.startsWith(QStringLiteral("COPY ")) || line.startsWith(QStringLiteral("FAILED"))) return true;
            }
            return first.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_TRUE(line.startsWith(QStringLiteral("COPY "))) << line.toStdString() << first.readAllStandardError().toStdString();
    const fs::path copy = line.mid(5).toStdString();
    EXPECT_EQ(copy.parent_path(), data / "Quorvane" / "recovery");
    EXPECT_TRUE(std::regex_match(copy.filename().string(), std::regex("[0-9a-f]{64}-[0-9a-f]{32}\\.qvnrecovery")));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGKILL), 0);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    ASSERT_TRUE(fs::exists(copy));

    const fs::path saved = dir.path() / "saved.miz";
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUORVANE_RECOVERY_CHILD), {QStringLiteral("restore"), QString::fromStdString(saved.string())});
    ASSERT_TRUE(second.waitForFinished(180000));
    const QStringList lines = QString::fromUtf8(second.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << lines.join(QLatin1Char('\n')).toStdString()
                                    << second.readAllStandardError().toStdString();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("LISTED 1 | killed.miz 復旧できます"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("NOTICE 復旧した未保存の編集: 原本 killed.miz（"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" 保存）。原本へは上書きできません。"))) << lines[1].toStdString();
    ASSERT_TRUE(lines[2].startsWith(QStringLiteral("OWN ")));
    EXPECT_NE(fs::path(lines[2].mid(4).toStdString()), copy);
    EXPECT_EQ(lines[3], QStringLiteral("SAVED restored copy kept"));
    // The restored copy is another session's file: only a discard removes it.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(lines[2].mid(4).toStdString()));
    EXPECT_TRUE(fs::exists(saved));
}

#endif

#if defined(QUORVANE_PROGRAM) && defined(QUORVANE_PROGRAM_DRIVER)
// The built program itself, with its own schedule: a driver loaded into it
// opens a mission through the File menu and duplicates a group; once the
// copy is on disk the process is killed by its ID, and the next start of the
// program lists the copy in its recovery dialog.
TEST(WindowRecoveryAfterAKill, TheRealProgramKilledAfterAnEditOffersItsCopyAtTheNextStart) {
    const quorvane_test::TempDir dir("quorvane-recovery-program-");
    const fs::path data = dir.path() / "xdg";
    const fs::path folder = data / "Quorvane" / "recovery";
    const fs::path mission = dir.path() / "missions" / "killed.miz";
    quorvane_test::write_file(mission, mission_bytes("Alpha"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data.string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The driver comes ahead of the sanitizer's runtime in the load order.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUORVANE_PROGRAM_DRIVER));

    // Reads the child's lines until one starts with `wanted`, it fails or
    // ends, or the time is up; the line, or what it printed instead.
    const auto read_until = [](QProcess& child, const QString& wanted, int timeout_ms) {
        QString seen;
        wait_until(
            [&] {
                child.waitForReadyRead(50);
                while (child.canReadLine()) {
                    const QString line = QString::fromUtf8(child.readLine()).trimmed();
                    seen = line;
                    if (line.startsWith(wanted) || line.startsWith(QStringLiteral("FAILED"))) return true;
                }
                return child.state() == QProcess::NotRunning;
            },
            timeout_ms);
        return seen;
    };

    QProcess first;
    QProcessEnvironment editing = environment;
    editing.insert(QStringLiteral("QUORVANE_TEST_DRIVE"), QStringLiteral("edit:") + QString::fromStdString(mission.string()));
    first.setProcessEnvironment(editing);
    first.start(QStringLiteral(QUORVANE_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    const QString edited = read_until(first, QStringLiteral("EDITED"), 90000);
    if (edited != QStringLiteral("EDITED")) first.kill();
    ASSERT_EQ(edited, QStringLiteral("EDITED")) << first.readAllStandardError().toStdString();
    // The program's own schedule: the copy comes 30 s after the edit.
    ASSERT_TRUE(wait_until([&] { return copies_in(folder).size() == 1 || first.state() != QProcess::Running; }, 90000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();
    const std::vector<fs::path> copies = copies_in(folder);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex("[0-9a-f]{64}-[0-9a-f]{32}\\.qvnrecovery")));
    ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGKILL), 0);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(copies_in(folder), copies);

    QProcess second;
    QProcessEnvironment listing = environment;
    listing.insert(QStringLiteral("QUORVANE_TEST_DRIVE"), QStringLiteral("list"));
    second.setProcessEnvironment(listing);
    second.start(QStringLiteral(QUORVANE_PROGRAM), {});
    ASSERT_TRUE(second.waitForStarted(30000));
    const QString listed = read_until(second, QStringLiteral("LISTED"), 90000);
    second.kill();
    second.waitForFinished(30000);
    EXPECT_EQ(listed, QStringLiteral("LISTED 1 | killed.miz 復旧できます")) << second.readAllStandardError().toStdString();
    // Listing changes nothing on disk.
    EXPECT_EQ(copies_in(folder), copies);
}
#endif

#ifdef QUORVANE_RECOVERY_CHILD
// A write still running when the window closes gets 5 s; then the program
// ends at once (a fast exit), and the copies written before stay.
TEST(WindowRecovery, CloseDuringAHangingWriteEndsTheProgramAfterItsWait) {
    const quorvane_test::TempDir dir("quorvane-recovery-slow-");
    const fs::path mission = dir.path() / "missions" / "slow.miz";
    quorvane_test::write_file(mission, mission_bytes("Alpha"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((dir.path() / "xdg").string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(QUORVANE_RECOVERY_CHILD), {QStringLiteral("slow"), QString::fromStdString(mission.string())});
    ASSERT_TRUE(child.waitForStarted(30000));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString() << child.readAllStandardError().toStdString();
    ASSERT_TRUE(lines[0].startsWith(QStringLiteral("COPY ")));
    const QStringList closed = lines[1].split(QLatin1Char(' '));
    ASSERT_EQ(closed.size(), 3) << lines[1].toStdString();
    EXPECT_EQ(closed[0], QStringLiteral("CLOSED"));
    EXPECT_GE(closed[1].toInt(), 4900);   // the 5 s wait
    EXPECT_LT(closed[1].toInt(), 15000);  // not the 20 s of the hanging write
    EXPECT_EQ(closed[2], QStringLiteral("abandoned=1"));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(fs::exists(lines[0].mid(5).toStdString()));
}
#endif

}  // namespace gui_recovery_test
