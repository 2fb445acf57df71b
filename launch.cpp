// The program's start: the window, or one of the command-line modes.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_update.hpp"
#include "quorvane/core/local/recovery_writer.hpp"
#include "quorvane/core/update/updater_helper.hpp"
#include "quorvane/gui/look/qt_language.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/smoke_check.hpp"
#include "quorvane/gui/window/update_self_test.hpp"

namespace {

// A command-line mode refused before any window exists: why, on standard
// error, and the exit code 2; nothing is written.
int refuse_mode(const std::string& message) {
    std::fprintf(stderr, "quorvane: %s\n", message.c_str());
    return 2;
}

// Qt's own dialogs (file and folder choosers, message boxes) speak the
// window's Japanese from the moment the application exists.
void speak_japanese() { quorvane::qt_language::install_japanese(); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(speak_japanese)

int main(int argc, char** argv) {
    // Before anything big is allocated: large blocks stay in the heap for
    // reuse, as the benchmarks measure them.
    quorvane::platform::tune_allocator();
    // As UTF-8 text (on Windows from the wide command line: the narrow argv
    // is in the local code page, which would garble a Japanese path).
    const std::vector<std::string> arguments = quorvane::platform::program_arguments(argc, argv);
    using quorvane::gui::LaunchMode;
    switch (quorvane::gui::launch_mode(arguments)) {
        case LaunchMode::apply_update:
            // The update helper: no window, no QApplication; its outcome
            // goes to the update workspace's log and result file.
            return quorvane::updater::run_helper(arguments);
        case LaunchMode::self_test:
            // A refused report path ends the run before the window exists:
            // no report, exit code 2. Any other error that escapes the
            // checks (the report created meanwhile by another process) ends
            // it with exit code 1 and no report.
            try {
                return quorvane::gui::smoke_check::run(
                    std::filesystem::path(std::u8string(arguments[1].begin(), arguments[1].end())), argc, argv);
            } catch (const quorvane::gui::smoke_check::ReportPathError& error) {
                std::fprintf(stderr, "quorvane: %s\n", error.what());
                return 2;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "quorvane: --self-test: %s\n", error.what());
                return 1;
            }
        case LaunchMode::update_self_test: {
            namespace check = quorvane::gui::update_self_test;
            const std::filesystem::path report(std::u8string(arguments[1].begin(), arguments[1].end()));
            if (const std::string refused = check::refusal(report); !refused.empty()) return refuse_mode(refused);
            int code = 1;
            try {
                code = check::run(argc, argv, report);
            } catch (const std::exception& error) {
                // The window could not be built, or another process made the
                // report meanwhile: no report.
                std::fprintf(stderr, "quorvane: --update-self-test: %s\n", error.what());
                return 1;
            }
            quorvane::recovery::exit_if_abandoned(code);
            quorvane::gui::exit_if_update_work_abandoned(code);
            return code;
        }
        case LaunchMode::window:
            break;
    }
    const int code = quorvane::gui::main(argc, argv);
    // A recovery copy still being written when the window closed (its wait
    // ran out) keeps its thread: the process ends here without running the
    // destructors of statics that thread may still use; the copies stay on
    // disk for the next start.
    quorvane::recovery::exit_if_abandoned(code);
    // Likewise update work (a staging, a clean-up) still running at the close.
    quorvane::gui::exit_if_update_work_abandoned(code);
    return code;
}
