/*
 * Drives the real main window through a whole update with no user present and judges the outcome.
 * refusal() vets the report path and the update source and has to come first, because run()
 * repeats neither check. run() puts a self-answering prompter, two message hooks and a wrapped
 * helper start into the window, then lets timers start first_step() and enforce a time limit. All
 * of these write into one shared Run, whose JSON report decides pass or fail once the window is
 * gone and is then written to disk.
 */
#include "quorvane/gui/window/update_self_test.hpp"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/version.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/local/recovery.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/gui/look/qt_language.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/update_controller.hpp"
#include "quorvane/gui/window/window.hpp"

namespace quorvane::gui::update_self_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using update_dialogs::OfferAnswer;

namespace {

std::string utf8_of(const QString& text) { return text.toStdString(); }

std::string path_utf8_of(const fs::path& path) { return text::to_utf8(platform::path_text(path)); }

// Lower-cases just the last five bytes, ASCII letters alone, so "Run.JSON" becomes "Run.json" and
// is accepted. The length test has to come first, since end() - 5 would be out of range for a
// shorter name.
bool ends_with_json(const fs::path& path) {
    std::string name = path_utf8_of(path.filename());
    if (name.size() < 5) return false;
    std::transform(name.end() - 5, name.end(), name.end() - 5,
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return name.ends_with(".json");
}

// The run's record: the report as it grows.
struct Run {
    Json report = Json::object();
    Quorvane* window = nullptr;
    UpdateController* controller = nullptr;

    // Records a failure and closes the window after a delay, so the caller can return first. With
    // the window as the timer's context, the call is dropped if the window is destroyed earlier.
    // One entry in "errors" is enough to fail the run.
    void error(const std::string& message) {
        report["errors"].push_back(message);
        QTimer::singleShot(ERROR_CLOSE_MS, window, [window = window] { window->_destroy_window(); });
    }
};

// Counts every update shown after the first state, then shows it.
class CountedProgress : public update_dialogs::ProgressView {
public:
    // Holds the Run by reference, so the Run has to outlive the progress view; run() declares it
    // ahead of the window for that.
    CountedProgress(Run& run, std::shared_ptr<update_dialogs::ProgressView> real) : run_(run), real_(std::move(real)) {}
    void update(std::int64_t received, std::int64_t total) override {
        // Relies on run() having set the counter to 0, as get() throws on a null value.
        // "progress_last" is overwritten each time: after (100, 400) and (400, 400) the count is 2
        // and the pair is [400, 400].
        run_.report["progress_updates"] = run_.report["progress_updates"].get<std::int64_t>() + 1;
        run_.report["progress_last"] = Json::array({received, total});
        real_->update(received, total);
    }
    void close() override { real_->close(); }

private:
    Run& run_;
    std::shared_ptr<update_dialogs::ProgressView> real_;
};

// Answers every question of the flow and records it; the offer and the
// progress are the real dialogs.
class AutoPrompter : public UpdatePrompter {
public:
    AutoPrompter(Run& run, Quorvane& window) : run_(run), window_(window), real_(window) {}

    // Builds the real dialog, records what it displays, then has a timer press a button while the
    // dialog runs.
    OfferAnswer offer(const updater::CheckResult& result, bool manual, const QString& support) override {
        update_dialogs::OfferDialog* dialog = real_.make_offer(result, manual, support);
        std::vector<std::string> keys;
        for (const auto& [answer, button] : dialog->buttons()) keys.emplace_back(update_dialogs::to_text(answer));
        // Sorting makes the recorded list independent of the order in which the dialog keeps its
        // buttons.
        std::sort(keys.begin(), keys.end());
        run_.report["prompts"].push_back(Json{{"dialog", "offer"},
                                              {"manual", manual},
                                              {"support", utf8_of(support)},
                                              {"current", result.current},
                                              {"new", result.release.version},
                                              {"size", result.release.size},
                                              {"notes", utf8_of(dialog->notes_text())},
                                              {"buttons", keys}});
        const QPointer<update_dialogs::OfferDialog> alive(dialog);
        // Has to be set before the modal call below, which does not return until the dialog is
        // answered. Without an update button the later button is pressed instead, so the dialog
        // still ends.
        QTimer::singleShot(OFFER_ANSWER_MS, dialog, [alive] {
            if (alive.isNull()) return;
            const auto& buttons = alive->buttons();
            const auto update = buttons.find(OfferAnswer::update);
            (update != buttons.end() ? update->second : buttons.at(OfferAnswer::later))->click();
        });
        // Going through the window's modal call makes the dialog count as open, which holds back
        // callbacks waiting in _when_free().
        return window_._modal_call([dialog] { return dialog->run(); });
    }
    // Records the answer and leaves the window open; such a run is ended by the time limit in
    // run().
    void latest(const QString& version) override {
        run_.report["prompts"].push_back(Json{{"dialog", "latest"}, {"version", utf8_of(version)}});
    }
    void error(const QString& message) override {
        run_.report["prompts"].push_back(Json{{"dialog", "error"}, {"message", utf8_of(message)}});
        run_.error(utf8_of(message));
    }
    // Unlike error(), a warning is recorded without failing the run or closing the window.
    void warning(const QString& title, const QString& message) override {
        run_.report["prompts"].push_back(
            Json{{"dialog", "warning"}, {"title", utf8_of(title)}, {"message", utf8_of(message)}});
    }
    std::shared_ptr<update_dialogs::ProgressView> progress(const updater::Release& release,
                                                           std::shared_ptr<std::atomic<bool>> cancel) override {
        return std::make_shared<CountedProgress>(run_, real_.progress(release, std::move(cancel)));
    }
    bool confirm_restart(const QString& version) override {
        run_.report["prompts"].push_back(
            Json{{"dialog", "confirm_restart"}, {"version", utf8_of(version)}, {"answer", true}});
        return true;
    }

private:
    Run& run_;
    Quorvane& window_;
    WindowPrompter real_;
};

// The demo, one unsaved edit through the radio card, then the manual check.
void first_step(Run& run) {
    Quorvane& window = *run.window;
    if (window.closed()) return;
    window.set_editor(std::make_shared<editor::Editor>(archive::MissionArchive::from_bytes(demo::create_demo_bytes())));
    QTreeWidget* tree = window.group_tab().ui().group_tree;
    if (tree->topLevelItemCount() > 0) {
        tree->clearSelection();
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->topLevelItem(0)->setSelected(true);
    }
    // Lets events queued by the selection run before the frequency is entered, so that they cannot
    // act on the card after the edit.
    QCoreApplication::processEvents();
    window.group_tab().ui().frequency_var->set(QString::fromLatin1(EDIT_FREQUENCY));
    window.group_tab().ui().apply_button->click();
    // Applying the edit may start a job, so the unsaved state is read, and the check begun, once
    // the window is free again.
    run.controller->_when_free([&run] {
        Quorvane& w = *run.window;
        run.report["unsaved_edit"] = w.editor() != nullptr && w.effective_unsaved(w.editor().get());
        run.controller->manual_check();
    });
}

// Writes the report into a new file (its folders made first).
void write_report(const fs::path& path, const Json& report) {
    // A bare name such as "report.json" has no parent path, so there is no folder to make.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    platform::File out = platform::create_exclusive(path);
    out.write_all(report.dump(2, ' ', false));
    out.sync();
    out.close();
}

}  // namespace

// Returns the reason the run may not start, or an empty string when it may. A failure while
// examining the path counts as a refusal too; from the source lookup, only UpdateError is turned
// into a message.
std::string refusal(const fs::path& report, const updater::Environment& environment) {
    try {
        if (!ends_with_json(report) || platform::examine(report).has_value()) {
            return "Update self-test report must be a new .json file";
        }
    } catch (const std::exception&) {
        return "Update self-test report must be a new .json file";
    }
    updater::UpdateSource source;
    try {
        source = updater::resolve_source(environment);
    } catch (const updater::UpdateError& e) {
        return e.detail();
    }
    if (!source.loopback_http) {
        return std::string(updater::URL_ENVIRONMENT) +
               " must point at a local test source, such as http://127.0.0.1:8000/update.json";
    }
    return "";
}

// Returns 0 for a pass and 1 for a fail; the report is written in both cases.
int run(int argc, char** argv, const fs::path& report_path) {
    Run run;
    const std::optional<fs::path> folder = updater::install_folder();
    run.report["frozen"] = updater::running_packaged();
    run.report["version"] = std::string(VERSION);
    run.report["source_is_loopback"] = true;
    run.report["install_folder"] = folder ? Json(path_utf8_of(*folder)) : Json(nullptr);
    run.report["apply_support"] = updater::apply_support(folder, updater::running_packaged());
    // These starting values keep the keys in the report even when a step is never reached, and a
    // null left at the end marks something that did not happen.
    run.report["prompts"] = Json::array();
    run.report["errors"] = Json::array();
    run.report["progress_updates"] = 0;
    run.report["save_question"] = nullptr;
    run.report["helper_pid"] = nullptr;
    run.report["window_closed"] = false;

    QApplication app(argc, argv);
    qt_language::keep_c_numbers();
    theme::apply();
    {
        // The inner block destroys the window before the verdict and while the application object
        // still exists. Its callbacks refer to the Run and the local variables here, which
        // therefore must not go first.
        Quorvane window(std::make_shared<settings::SettingsStore>(), Quorvane::standard_parts(),
                        std::make_shared<recovery::RecoveryStore>());
        run.window = &window;
        UpdateController& controller = window.part<UpdateController>();
        run.controller = &controller;
        // Has to precede startup_checks(), so that the automatic start-up check does not mix with
        // the manual one.
        controller.skip_startup();
        controller.set_prompter(std::make_shared<AutoPrompter>(run, window));
        // A copy, not a reference: the wrapper replaces the stored function, and through a
        // reference it would call itself without end. If the real start throws, "helper_pid" stays
        // null and the run fails.
        auto real_start = controller._start_helper();
        controller._start_helper() = [&run, real_start](const updater::StagedUpdate& staged, const fs::path& target) {
            const std::int64_t pid = real_start(staged, target);
            run.report["helper_pid"] = pid;
            run.report["staged_version"] = staged.version;
            return pid;
        };
        Hooks& hooks = window.hooks();
        const Hooks kept = hooks;
        // Answers no, so the demo edit is not saved. The question must have been asked for a pass,
        // which proves that the close went through the unsaved-changes step.
        hooks.yes_no_cancel = [&run](const QString&, const QString& text, std::string_view) -> std::optional<bool> {
            run.report["save_question"] = Json{{"text", utf8_of(text)}, {"answer", "no (do not save)"}};
            return false;
        };
        hooks.ok_cancel = [&run](const QString&, const QString& text, std::string_view) {
            run.report["prompts"].push_back(Json{{"dialog", "draft_question"}, {"text", utf8_of(text)}, {"answer", true}});
            return true;
        };
        window.set_on_destroyed([] { QCoreApplication::quit(); });
        window.root()->show();
        QTimer::singleShot(0, &window, [&window] { window.startup_checks(); });
        QTimer::singleShot(FIRST_STEP_MS, &window, [&run] { run.controller->_when_free([&run] { first_step(run); }); });
        // Ends a run that hangs; the added error makes it fail. A window already closed is left
        // alone, so a finished run gains no false error.
        QTimer::singleShot(TIMEOUT_MS, &window, [&run] {
            if (run.window->closed()) return;
            run.report["errors"].push_back("timed out");
            run.window->_destroy_window();
        });
        // A quit sent before the event loop starts has no effect, so entering the loop with the
        // window already closed would never return.
        if (!window.closed()) QApplication::exec();
        hooks.yes_no_cancel = kept.yes_no_cancel;
        hooks.ok_cancel = kept.ok_cancel;
        run.report["window_closed"] = window.closed();
        // The key is set in first_step(), which a run that ended early may not have completed.
        if (!run.report.contains("unsaved_edit")) run.report["unsaved_edit"] = false;
    }
    // Every condition must hold. With a helper id of 4120, no errors, the edit seen as unsaved,
    // the save question asked and 3 progress updates the run passes; the same run with 0 updates
    // fails.
    const bool pass = run.report["helper_pid"].is_number_integer() && run.report["errors"].empty() &&
                      run.report["unsaved_edit"] == true && !run.report["save_question"].is_null() &&
                      run.report["progress_updates"].get<std::int64_t>() > 0;
    run.report["state"] = pass ? "pass" : "fail";
    write_report(report_path, run.report);
    return pass ? 0 : 1;
}

}  // namespace quorvane::gui::update_self_test
