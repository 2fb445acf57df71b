// The window as a child process of the kill-and-restart test of recovery
// copies (gui_recovery_test.cpp): the program's window with its recovery
// store on the per-user data folder (XDG_DATA_HOME, which the test points to
// a temporary folder) and, built into this test-only program, a short
// recovery schedule. It prints what it saw, one line each, for the test to
// read.
//
//   recovery_child edit <mission>   opens the mission, renames its first
//       group, prints "COPY <path>" once the recovery copy is on disk and
//       then runs until it is killed.
//   recovery_child slow <mission>   as edit, then makes the next copy's
//       write hang (a fault hook that sleeps 20 s in its sync), renames
//       again, closes the window while that write runs and prints
//       "CLOSED <ms> abandoned=<0|1>"; the program then ends as the real one
//       does (a fast exit when the writer was let go).
//   recovery_child restore <saved>  runs the start-up, prints "LISTED <n>"
//       with the recovery dialog's rows, restores the first copy, prints
//       "NOTICE <notice row>", waits for the restored document's own copy
//       ("OWN <path>"), saves it as <saved>, prints "SAVED" once that copy
//       is gone, and closes the window (exit 0).
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/recovery_writer.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/gui.hpp"

namespace {

namespace fs = std::filesystem;
using quorvane::gui::Quorvane;
using quorvane::gui::RecoveryHost;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool wait_for(const std::function<bool()>& predicate, int timeout_ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

[[noreturn]] void fail(const std::string& what) {
    say("FAILED " + what);
    std::fflush(nullptr);
    std::_Exit(3);
}

void edit_and_wait(Quorvane& window, const fs::path& mission) {
    window.startup_checks();
    if (!wait_for([&] { return !window.busy(); })) fail("start-up");
    window.flows().open_path(mission);
    if (!wait_for([&] { return !window.busy() && window.editor() != nullptr; })) fail("open");
    std::shared_ptr<quorvane::editor::Editor> editor = window.editor();
    window.edit([editor] { return std::any(quorvane::editor::rename_group(*editor, std::int64_t{1}, U"Killed")); },
                QStringLiteral("renamed"));
    RecoveryHost& host = window.part<RecoveryHost>();
    if (!wait_for([&] { return host.own().has_value(); })) fail("copy");
    say("COPY " + host.own()->string());
    // Runs on until the test kills the process.
}

void rename_first_group(Quorvane& window, const std::u32string& name) {
    std::shared_ptr<quorvane::editor::Editor> editor = window.editor();
    window.edit([editor, name] { return std::any(quorvane::editor::rename_group(*editor, std::int64_t{1}, name)); },
                QStringLiteral("renamed"));
    if (!wait_for([&] { return !window.busy(); })) fail("rename");
}

void close_while_writing(Quorvane& window, const fs::path& mission) {
    edit_and_wait(window, mission);
    RecoveryHost& host = window.part<RecoveryHost>();
    quorvane::platform::set_fault_hook([](quorvane::platform::Operation operation, const fs::path& file) {
        if (operation == quorvane::platform::Operation::sync && file.filename().string().starts_with(".recovery-")) {
            std::this_thread::sleep_for(std::chrono::seconds(20));
        }
        return 0;
    });
    rename_first_group(window, U"Slow");
    if (!wait_for([&] { return host.pending(); })) fail("second write");
    wait_for([] { return false; }, 300);  // the write is in its sync now
    QElapsedTimer clock;
    clock.start();
    window.close();
    say("CLOSED " + std::to_string(clock.elapsed()) + " abandoned=" + (quorvane::recovery::abandoned() ? "1" : "0"));
}

void restore_and_save(Quorvane& window) {
    RecoveryHost& host = window.part<RecoveryHost>();
    window.startup_checks();
    if (!wait_for([&] { return !window.busy(); })) fail("start-up");
    auto* dialog = host.dialog();
    if (dialog == nullptr) fail("no dialog");
    QTreeWidget* tree = dialog->ui().tree;
    std::string rows = "LISTED " + std::to_string(tree->topLevelItemCount());
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        rows += " | " + tree->topLevelItem(i)->text(0).toStdString() + " " + tree->topLevelItem(i)->text(3).toStdString();
    }
    say(rows);
    const fs::path restored_copy = dialog->entries().front().path;
    dialog->ui().restore->click();
    if (!wait_for([&] { return !window.busy() && window.editor() != nullptr; })) fail("restore");
    say("NOTICE " + window.ui().notice_var->value().toStdString());
    if (!wait_for([&] { return host.own().has_value(); })) fail("own copy");
    const fs::path own = *host.own();
    say("OWN " + own.string());
    window.flows().save_as();
    if (!wait_for([&] { return !window.busy() && !host.pending() && !fs::exists(own); })) fail("save");
    say(std::string("SAVED ") + (fs::exists(restored_copy) ? "restored copy kept" : "restored copy gone"));
    window.close();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    quorvane::theme::apply();
    if (argc != 3) {
        std::fprintf(stderr, "usage: recovery_child edit|restore <path>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path path = argv[2];
    int code = 0;
    {
        Quorvane window(nullptr, Quorvane::standard_parts(), std::make_shared<quorvane::recovery::RecoveryStore>());
        window.part<RecoveryHost>().set_timing(0.2, 1.0, 100);
        auto& hooks = window.hooks();
        hooks.error = [](const QString& title, const QString& text) {
            say("ERROR " + title.toStdString() + ": " + text.toStdString());
        };
        hooks.information = [](const QString&, const QString&) {};
        hooks.yes_no_cancel = [](const QString&, const QString&, std::string_view) -> std::optional<bool> {
            return false;  // do not save
        };
        hooks.yes_no = [](const QString&, const QString&, std::string_view) { return true; };
        hooks.save_file = [path](const QString&, const QString&, const QString&) -> std::optional<fs::path> {
            return path;
        };
        window.set_on_destroyed([] { QCoreApplication::quit(); });
        window.root()->show();
        QTimer::singleShot(0, &window, [&window, mode, path] {
            if (mode == "edit") {
                edit_and_wait(window, path);
            } else if (mode == "slow") {
                close_while_writing(window, path);
            } else {
                restore_and_save(window);  // the save chooser answers `path`
            }
        });
        code = QApplication::exec();
    }
    quorvane::recovery::exit_if_abandoned(code);
    return code;
}
