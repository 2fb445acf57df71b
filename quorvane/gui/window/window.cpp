/*
 * Builds the main window around one open document and steers what the user may do with it. The
 * constructor sets up the hooks, the job runner, the consent and flow objects and the parts before
 * it builds the widgets; after that, update_controls() derives buttons, labels and title from the
 * captured status and the busy state. Commands refuse to start while a job or question runs, long
 * reads go through the job runner, and their success callbacks store the result and report it with
 * changed(). Start-up steps run one after another, and closing passes through confirm_leave()
 * before the window is taken down.
 */
#include "quorvane/gui/window/window.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/placement.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/models/group_list_names.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/window/document_flows.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/read_only_tabs.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/root_window.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/gui/look/choosers.hpp"
#include "quorvane/gui/look/qt_language.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::gui {

using detail::qs;

// The update helper's mode is recognised by the first argument alone, whatever follows it. The two
// self tests need exactly one argument after the switch, so "--self-test" alone, or with two more
// arguments, opens the normal window.
LaunchMode launch_mode(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments.front() == "--apply-update") return LaunchMode::apply_update;
    if (arguments.size() == 2 && arguments[0] == "--self-test") return LaunchMode::self_test;
    if (arguments.size() == 2 && arguments[0] == "--update-self-test") return LaunchMode::update_self_test;
    return LaunchMode::window;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    qt_language::keep_c_numbers();
    theme::apply();
    int code = 0;
    {
        // The window lives in an inner block so that its destructor, with the wait for a worker,
        // runs while the QApplication still exists.
        Quorvane window(std::make_shared<settings::SettingsStore>(), Quorvane::standard_parts(),
                        std::make_shared<recovery::RecoveryStore>());
        window.set_on_destroyed([] { QCoreApplication::quit(); });
        window.root()->show();
        // Queued with a zero delay, so the checks run from the event loop after the window was
        // shown, and not at all if the window object is gone by then.
        QTimer::singleShot(0, &window, [&window] { window.startup_checks(); });
        code = QApplication::exec();
    }  // the destructor waits for a job's worker that still runs
    return code;
}

namespace detail {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QSize _initial_geometry(QSize screen) {
    // On a 1920x1080 screen this gives 1440x880; on 1366x768 it gives 1286x648 before the minimum
    // is applied. The minimum is taken last, so it wins even on a screen too small for it.
    const int width = std::max(MIN_WIDTH, std::min(1440, screen.width() - 80));
    const int height = std::max(MIN_HEIGHT, std::min(880, screen.height() - 120));
    return {width, height};
}

void _place(QWidget* root, QSize screen) {
    root->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    root->resize(_initial_geometry(screen));
}

bool _is_text_focus() { return widgets::takes_text(QApplication::focusWidget()); }

// A null pointer gives the empty text, while an exception not derived from std::exception gives
// "unknown error". An empty result can therefore also come from an exception whose own message is
// empty.
QString error_text(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return QString::fromUtf8(caught.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return {};
}

// Rethrowing is the way to learn the type behind an exception_ptr. Subclasses of EditorError count
// too; a null pointer and other exceptions give false.
bool is_editor_error(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const editor::EditorError&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Default hooks

namespace {

// What a window manager's title bar takes besides its text: the window's
// icon and the minimise, maximise and close buttons with their gaps.
constexpr int TITLE_BAR_ROOM = 160;

// A message box sizes itself to its text alone, so a short text under a
// longer title left the title cut in the title bar: the box is made at
// least as wide as its title in a title bar's (bold, larger) font and the
// bar's other parts. Called once the box is complete, just before it runs.
void fit_title(QMessageBox& box) {
    QFont font = box.font();
    font.setBold(true);
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.2);
    const int needed = QFontMetrics(font).horizontalAdvance(box.windowTitle()) + TITLE_BAR_ROOM;
    // The box's own grid decides its width, so a spacer of zero height is added in a new last row
    // across all columns. A box whose layout is not a grid keeps its natural width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

// An error, warning or information box with its OK button.
void tell(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    fit_title(box);
    box.exec();
}

// A warning box with the given buttons and default. A Japanese question
// names its buttons in Japanese (「いいえ」, 「キャンセル」), so its buttons
// carry those very labels.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button,
                                std::string_view language) {
    QMessageBox box(QMessageBox::Warning, title, text, buttons, parent);
    box.setDefaultButton(default_button);
    if (resolve_language(language) == "ja") {
        const std::pair<QMessageBox::StandardButton, QString> labels[] = {
            {QMessageBox::Yes, QStringLiteral("はい")},
            {QMessageBox::No, QStringLiteral("いいえ")},
            {QMessageBox::Ok, QStringLiteral("OK")},
            {QMessageBox::Cancel, QStringLiteral("キャンセル")},
        };
        // button() returns null for a button the box does not have, so one table serves each
        // combination of buttons.
        for (const auto& [button, label] : labels)
            if (QAbstractButton* made = box.button(button)) made->setText(label);
    }
    fit_title(box);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// A folder as a chooser takes it: the empty text for none.
QString folder_text(const std::optional<std::filesystem::path>& folder) {
    // Paths and QString are converted through UTF-16 in both directions, which keeps Japanese
    // folder names intact whatever the system's narrow encoding is.
    return folder ? QString::fromStdU16String(folder->u16string()) : QString();
}

// Runs a chooser; the first path chosen, none when it was cancelled.
std::optional<std::filesystem::path> run_chooser(QFileDialog& dialog) {
    // A dialog that was accepted with an empty selection counts as cancelled, so front() below has
    // an element to return.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdU16String());
}

}  // namespace

Hooks default_hooks(QWidget* parent, std::function<std::optional<std::filesystem::path>()> start_folder,
                    std::function<QWidget*()> question_parent) {
    // The hooks hold the parent weakly: if it is deleted first, the dialogs open without a parent
    // instead of over a dangling pointer.
    QPointer<QWidget> owner(parent);
    // The questions open over the window that asks, when the caller tells it.
    const auto over = [owner, question_parent]() -> QWidget* {
        // Asked anew for each question, not once when the hooks are made, since the window that
        // asks changes while the program runs.
        QWidget* asked = question_parent ? question_parent() : nullptr;
        return asked != nullptr ? asked : owner.data();
    };
    Hooks hooks;
    hooks.error = [over](const QString& title, const QString& text) {
        tell(over(), QMessageBox::Critical, title, text);
    };
    hooks.information = [over](const QString& title, const QString& text) {
        tell(over(), QMessageBox::Information, title, text);
    };
    hooks.warning = [over](const QString& title, const QString& text) {
        tell(over(), QMessageBox::Warning, title, text);
    };
    hooks.yes_no_cancel = [over](const QString& title, const QString& text,
                                 std::string_view language) -> std::optional<bool> {
        // Three outcomes are kept apart: true for Yes, false for No, and no value for Cancel. A
        // caller must not treat an empty answer like a No.
        const auto answer = ask(over(), title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                                QMessageBox::Cancel, language);
        if (answer == QMessageBox::Yes) return true;
        if (answer == QMessageBox::No) return false;
        return std::nullopt;
    };
    hooks.ok_cancel = [over](const QString& title, const QString& text, std::string_view language) {
        return ask(over(), title, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, language) ==
               QMessageBox::Ok;
    };
    hooks.yes_no = [over](const QString& title, const QString& text, std::string_view language) {
        return ask(over(), title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, language) ==
               QMessageBox::Yes;
    };
    // The start folder is worked out each time a chooser opens, so it follows the document and
    // settings of that moment.
    const auto start_text = [start_folder] { return folder_text(start_folder ? start_folder() : std::nullopt); };
    hooks.open_file = [owner, start_text](const QString& title,
                                          const QString& filter) -> std::optional<std::filesystem::path> {
        // The dialog that make() returns lives until the end of this full expression, and so
        // outlasts the chooser's run and the copying of its path.
        return run_chooser(*choosers::make(owner.data(), choosers::Kind::open_file, title, start_text(), filter));
    };
    hooks.choose_folder = [owner](const QString& title, const std::optional<std::filesystem::path>& start)
        -> std::optional<std::filesystem::path> {
        return run_chooser(*choosers::make(owner.data(), choosers::Kind::folder, title, folder_text(start)));
    };
    hooks.save_file = [owner, start_text](const QString& title, const QString& proposed,
                                          const QString& filter) -> std::optional<std::filesystem::path> {
        const auto dialog = choosers::make(owner.data(), choosers::Kind::save_file, title, start_text(), filter);
        // The ending of the filter's first pattern ("*.miz", "*.kml") is added
        // to a name typed without one.
        static const QRegularExpression first_pattern(QStringLiteral("\\*\\.(\\w+)"));
        const QRegularExpressionMatch pattern = first_pattern.match(filter);
        // A filter "KML (*.kml)" gives the ending "kml". A filter without such a pattern, "*.*"
        // for example, falls back to "miz".
        dialog->setDefaultSuffix(pattern.hasMatch() ? pattern.captured(1) : QStringLiteral("miz"));
        // The chooser does not ask before an existing file is picked, so a caller can get the path
        // of a file that already exists and has to handle the overwrite itself.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog->selectFile(proposed);
        return run_chooser(*dialog);
    };
    hooks.ask_text = [owner](const QString& title, const QString& prompt, const QString& initial,
                             std::string_view language) -> std::optional<QString> {
        QInputDialog dialog(owner.data());
        dialog.setWindowTitle(title);
        dialog.setLabelText(prompt);
        dialog.setTextValue(initial);
        // Group names run long: leave room for forty average characters.
        dialog.resize(std::max(dialog.sizeHint().width(), dialog.fontMetrics().averageCharWidth() * 40),
                      dialog.sizeHint().height());
        if (resolve_language(language) == "ja") {
            dialog.setOkButtonText(QStringLiteral("OK"));
            dialog.setCancelButtonText(QStringLiteral("キャンセル"));
        }
        // A cancelled dialog gives no value, whereas OK on an emptied field gives an empty string;
        // callers have to tell the two apart.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.textValue();
    };
    return hooks;
}

// ---------------------------------------------------------------------------
// The window

Quorvane::Quorvane(std::shared_ptr<const settings::SettingsStore> settings_store, std::vector<PartMaker> parts,
                   std::shared_ptr<const recovery::RecoveryStore> recovery_store)
    : _settings(std::move(settings_store)), _recovery(std::move(recovery_store)) {
    // Made first, because the hooks below take it as the parent of their dialogs.
    root_ = new detail::RootWindow(this);
    hooks_ = default_hooks(root_, [this] { return _chooser_folder(); }, [this] { return question_parent(); });
    jobs_ = std::make_unique<JobRunner>(*this, [this](bool running) { _job_running(running); }, this);
    // Once an edit's result is back, its worker makes the new state's
    // placement and deletion analyses, so that the first preview on the main
    // thread reads them; the next job that changes the mission stops it.
    jobs_->set_edit_follow_up([this]() -> JobRunner::FollowUp {
        if (editor_ == nullptr) return {};
        // The worker holds the editor by shared pointer, so the state being analysed stays alive
        // even if another document is opened. Both analyses get the stop token, which is how the
        // next changing job ends them early.
        return [document = editor_](std::stop_token stop) {
            placement::prepare_placement(*document, stop);
            crud::prepare_delete(*document, stop);
        };
    });
    // Before an edit's result comes back, its worker makes what the refresh
    // reads of the new state at once: the group list's names, the zone read
    // model (the zone form, its actions and the map), the move page's
    // analysis with the summary of the selection, the scan of IDs and names
    // (the unit-add preview of the selected group), then what each part
    // asks for.
    jobs_->set_edit_preparation([this]() -> JobRunner::Preparation {
        if (editor_ == nullptr) return {};
        std::vector<JobRunner::Preparation> parts;
        // The parts' preparations and the selection are collected here, before the returned
        // function runs, so that the function works on its own copies and does not have to reach
        // into the window or its parts list.
        for (const std::unique_ptr<WindowPart>& part : parts_)
            if (JobRunner::Preparation made = part->edit_preparation()) parts.push_back(std::move(made));
        return [document = editor_, selection = selected(), parts = std::move(parts)] {
            group_list::list_names(*document);
            zones::prepare_zones(*document);
            spatial::prepare_transform(*document, selection);
            try {
                (void)document->ids_and_names();
            } catch (const std::exception&) {
                // A refused scan is not kept: the preview reads the refusal.
            }
            // Each part's preparation is guarded on its own: one that throws does not keep the
            // others from running, and the edit's result is not turned into a failure by it.
            for (const JobRunner::Preparation& part : parts) {
                try {
                    part();
                } catch (const std::exception&) {
                }
            }
        };
    });
    consent_ = std::make_unique<RenumberConsent>(*this);
    group_tab_ = std::make_unique<GroupTab>(*this);
    flows_ = std::make_unique<DocumentFlows>(*this, *consent_);
    // The parts come after the consent and flow objects because a part may use them through the
    // window, as the weather host does when it registers its draft count. An empty maker is
    // skipped.
    for (const PartMaker& make : parts)
        if (make) parts_.push_back(make(*this));
    _build();
    // Until this flag is set update_controls() returns at once, so calls made while the widgets
    // are being built do not meet missing ones. The first full refresh follows directly.
    built_ = true;
    refresh_views(std::nullopt);
}

Quorvane::~Quorvane() {
    // A job's operation may still run (the window was closed under it): wait
    // for it, so nothing it holds outlives the process's orderly end.
    jobs_->join_all();
    // The parts go before the widgets they built.
    parts_.clear();
    // The root window was made with this object as its owner. The link is cut before the delete,
    // so that the widget's own teardown has no half-destroyed owner to call.
    if (auto* window = dynamic_cast<detail::RootWindow*>(root_)) window->forget_owner();
    delete root_;
    root_ = nullptr;
}

// ---------------------------------------------------------------------------
// Questions through the hooks

namespace {

// Sets the window a question opens over for as long as it runs.
class QuestionOver {
public:
    // The previous window is remembered before the slot is changed, so nested questions unwind in
    // order: a question over B inside one over A returns the slot to A. A null argument leaves the
    // slot as it is. Both are QPointers, so a dialog deleted in between is restored as null.
    QuestionOver(QPointer<QWidget>& slot, QWidget* over) : slot_(slot), before_(slot) {
        if (over != nullptr) slot_ = over;
    }
    ~QuestionOver() { slot_ = before_; }
    QuestionOver(const QuestionOver&) = delete;
    QuestionOver& operator=(const QuestionOver&) = delete;

private:
    QPointer<QWidget>& slot_;
    QPointer<QWidget> before_;
};

}  // namespace

// The editor's identity and epoch are tested first; the revision and text are compared only for a
// document that is still the open one.
bool dialog_current(const WindowHost& host, const flow_dialog::FlowOrigin& origin) {
    return host._document_current(origin.editor.get(), origin.epoch) &&
           same_mission(*origin.editor, origin.revision, *origin.expected_text);
}

// The scope object is declared before the modal call and ends after it, so the question hook sees
// the given window for its whole run, and the earlier one comes back even when the hook throws.
void WindowHost::show_error(const QString& title, const QString& text, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    _modal_call([&] { hooks().error(title, text); });
}

void WindowHost::show_information(const QString& title, const QString& text, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    _modal_call([&] { hooks().information(title, text); });
}

void WindowHost::show_warning(const QString& title, const QString& text, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    _modal_call([&] { hooks().warning(title, text); });
}

std::optional<bool> WindowHost::ask_yes_no_cancel(const QString& title, const QString& text,
                                                  std::string_view language, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    return _modal_call([&] { return hooks().yes_no_cancel(title, text, language); });
}

bool WindowHost::ask_ok_cancel(const QString& title, const QString& text, std::string_view language, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    return _modal_call([&] { return hooks().ok_cancel(title, text, language); });
}

bool WindowHost::ask_yes_no(const QString& title, const QString& text, std::string_view language, QWidget* over) {
    const QuestionOver scope(question_over_, over);
    return _modal_call([&] { return hooks().yes_no(title, text, language); });
}

// ---------------------------------------------------------------------------
// Keys

bool Quorvane::blocked() const { return busy() || !_flow.isNull() || _modal > 0 || closed_; }

// Returns true even when the command was blocked, so the key counts as consumed and does not fall
// through to another handler during a job or a question.
bool Quorvane::shortcut(const std::function<void()>& command) {
    if (!blocked()) command();
    return true;
}

// False hands the key back, so a focused text field can take it itself.
bool Quorvane::_new_key() {
    if (detail::_is_text_focus()) return false;
    // Consumed also while no part runs the new-mission flow.
    return shortcut([this] { _run_frame_command(FrameCommand::new_mission); });
}

// With the focus in a text field the key is left to that field, whose own undo concerns the typing
// and not the mission.
bool Quorvane::_undo_key() {
    if (detail::_is_text_focus()) return false;
    return shortcut([this] { flows_->undo(); });
}

bool Quorvane::_redo_key() {
    if (detail::_is_text_focus()) return false;
    return shortcut([this] { flows_->redo(); });
}

// ---------------------------------------------------------------------------
// Controls, labels and title

namespace {

void enable(QWidget* widget, bool enabled) {
    if (widget != nullptr) widget->setEnabled(enabled);
}

}  // namespace

// Does nothing before the widgets are complete and after the window was closed, so it may be
// called at those times.
void Quorvane::update_controls() {
    if (!built_ || closed_) return;
    // Captured before anything is derived: the undo state, the name, the state label and the notes
    // below all read this one status.
    _capture_status();
    const bool idle = !busy();
    const bool document = editor_ != nullptr;
    const bool available = document && idle;
    // Widgets listed in unavailable_ are left untouched, so that becoming idle does not switch
    // them back on. The QPointers skip buttons that were deleted meanwhile.
    for (const QPointer<QWidget>& widget : _mutating_buttons)
        if (widget && !unavailable_.contains(widget.data())) enable(widget, idle);
    enable(ui_.save_button, available);
    // Undo needs a document, no running job and a step with a label; an empty label means there is
    // nothing to undo. Redo follows the same rule.
    const bool can_undo = available && status_ && !status_->undo_label.empty();
    const bool can_redo = available && status_ && !status_->redo_label.empty();
    enable(ui_.undo_button, can_undo);
    enable(ui_.redo_button, can_redo);
    group_tab_->update_controls();

    const auto set_entry = [this](QAction* action, bool enabled) {
        if (action != nullptr && !unavailable_.contains(action)) action->setEnabled(enabled);
    };
    set_entry(ui_.file_entries.at("open"), idle);
    set_entry(ui_.file_entries.at("demo"), idle);
    set_entry(ui_.file_entries.at("save_as"), available);
    const bool trimmed = document && status_ && status_->history_truncated;
    if (ui_.undo_entry != nullptr) {
        ui_.undo_entry->setText(trimmed ? QStringLiteral("元に戻す（古い履歴を一部破棄）\tCtrl+Z")
                                        : QStringLiteral("元に戻す\tCtrl+Z"));
        ui_.undo_entry->setEnabled(can_undo);
    }
    if (ui_.redo_entry != nullptr) ui_.redo_entry->setEnabled(can_redo);
    set_entry(ui_.install_entry, idle);
    set_entry(ui_.harvest_entry, idle);
    // Only entries whose command has something to run are touched. Some commands are allowed
    // during jobs, and those stay enabled while the others wait for idle.
    for (auto& [command, made] : frame_commands_)
        if (made.run) set_entry(made.entry, idle || on_during_jobs(command));
    for (const std::unique_ptr<WindowPart>& part : parts_) part->update_controls();

    // Cancel is offered for loading alone. After a request the button stays visible but disabled,
    // which shows that the request was taken and prevents a second one.
    const bool loading = jobs_->kind() == JobKind::load;
    enable(ui_.cancel_button, loading && !jobs_->cancel_requested());
    ui_.cancel_button->setVisible(loading);
    QProgressBar* progress = ui_.progress;
    // The bar is polished anew only when its look changes.
    const QVariant look = busy() ? QVariant() : QVariant(qs(theme::look_name(theme::Look::Idle)));
    // While busy the wanted look is an invalid QVariant, which Qt also returns for a property that
    // was never set and which removes one that was. The comparison therefore holds in both states
    // and the style work is skipped on most calls.
    if (progress->property(theme::LOOK_PROPERTY) != look) {
        progress->setProperty(theme::LOOK_PROPERTY, look);
        // Qt does not evaluate a style again when a dynamic property changes; unpolishing and
        // polishing makes the new look take effect.
        progress->style()->unpolish(progress);
        progress->style()->polish(progress);
        progress->update();
    }

    if (document) {
        const QString name = _document_name();
        ui_.origin_label->setText(widgets::wrap_text(name));
        ui_.state_label->setText(_document_state());
        // The star and the state label both rest on effective_unsaved(), so title and label agree.
        // A changed mission a.miz shows as "* ", the program's name, " — " and "a.miz".
        const bool unsaved = effective_unsaved(editor_.get());
        root_->setWindowTitle((unsaved ? QStringLiteral("* ") : QString()) + qs(APP_NAME) + QStringLiteral(" — ") +
                              name);
    } else {
        ui_.origin_label->setText(QStringLiteral("原本を保持するミッション編集"));
        ui_.state_label->setText(QString());
        root_->setWindowTitle(qs(APP_NAME));
    }
    ui_.notice_var->set(_document_notes());
    ui_.notice_label->setVisible(!ui_.notice_var->value().isEmpty());
    // Wrapping comes after the texts are set, because the room for the name depends on the size
    // hint of the state label.
    _wrap_document_labels();
    _announce_history();
}

// Called by the job runner with true when work begins and false when it ends. The value goes back
// to 0 so that the bar does not stand still at a half-filled position.
void Quorvane::_job_running(bool running) {
    if (running) {
        progress_timer_->start();
        return;
    }
    progress_timer_->stop();
    ui_.progress->setValue(0);
}

// A document read from a file goes by that file's name. A generated one has a caption in its own
// language, followed by the last saved name: "New mission (structural candidate) — a.miz". What is
// neither counts as the demo.
QString Quorvane::_document_name() const {
    if (editor_ == nullptr) return {};
    const auto& source = status_ ? status_->source_path : std::nullopt;
    if (source) return QString::fromStdU16String(source->filename().u16string());
    if (_generated_editor == editor_.get()) {
        QString caption = _generated_language == "en" ? QStringLiteral("New mission (structural candidate)")
                                                       : QStringLiteral("新規ミッション（構造候補）");
        if (status_ && status_->last_saved_path)
            caption +=
                QStringLiteral(" — ") + QString::fromStdU16String(status_->last_saved_path->filename().u16string());
        return caption;
    }
    return QStringLiteral("合成デモ");
}

QString Quorvane::_document_state() const {
    if (editor_ == nullptr) return {};
    const std::string language = _language();
    // Unsaved is tested first, so a generated mission reads as saved only once nothing is pending;
    // a document of another kind without changes reads as unchanged.
    if (effective_unsaved(editor_.get())) return flow_text("unsaved", language);
    if (_generated_editor == editor_.get()) return flow_text("saved_state", language);
    return flow_text("unchanged", language);
}

QString Quorvane::_document_notes() const {
    if (editor_ == nullptr) return {};
    QStringList notes;
    if (_generated_editor == editor_.get())
        notes << (_generated_language == "en"
                      ? QStringLiteral("Native DCS compatibility and playability are unverified.")
                      : QStringLiteral("DCS本体との互換性・飛行可能性は未検証です。"));
    // The notes are joined in a fixed order: the generated mission's warning, the parts in the
    // order they were made, then the trimmed history. Empty ones are dropped, and with none left
    // the notice label is hidden.
    for (const std::unique_ptr<WindowPart>& part : parts_) {
        const QString note = part->document_note();
        if (!note.isEmpty()) notes << note;
    }
    if (status_ && status_->history_truncated) notes << qs(HISTORY_TRIMMED_TEXT);
    return notes.join(QLatin1Char(' '));
}

QString Quorvane::_undo_tip_text() const {
    if (editor_ != nullptr && status_ && status_->history_truncated) return qs(HISTORY_TRIMMED_TEXT);
    return {};
}

void Quorvane::_wrap_document_labels() {
    if (!built_ || closed_ || root_ == nullptr) return;
    const int width = root_->width();
    // A width of 1 or less means the window has not been laid out yet, so the labels keep their
    // limits until a later call.
    if (width <= 1) return;
    ui_.notice_label->setMaximumWidth(std::max(1, width - 40));
    // Takes off the margins, a fixed room and the settings frame: with a window of 1000 and a
    // frame of 200 this leaves 632. The lower bound of 1 keeps a very narrow window from giving a
    // negative maximum.
    ui_.status_label->setMaximumWidth(std::max(1, width - 40 - 128 - ui_.settings_frame->sizeHint().width()));
    ui_.origin_label->setMaximumWidth(std::max(1, width - 36 - ui_.state_label->sizeHint().width()));
    ui_.drafts_label->setMaximumWidth(std::max(1, width - 40));
}

bool Quorvane::_announce_history() {
    if (editor_ == nullptr || !status_ || !status_->history_truncated) return false;
    // The message is given once per document epoch. update_controls() runs often, and without this
    // test it would overwrite the status line each time.
    if (_truncation_epoch == _document_epoch) return false;
    _truncation_epoch = _document_epoch;
    ui_.status_var->set(qs(HISTORY_TRIMMED_TEXT));
    return true;
}

// ---------------------------------------------------------------------------
// Settings commands

Job<catalog::InstallCatalog> Quorvane::_install_job(const std::filesystem::path& path, bool remember) {
    Job<catalog::InstallCatalog> job;
    job.kind = JobKind::inspect;
    job.label = QStringLiteral("DCS のインストール先を読んでいます（読み取り専用）…");
    job.operation = [path] { return catalog::open_install_catalog(path); };
    // The catalog is installed before the path is remembered, so a notice about a failed save
    // replaces the success line and not the other way round. Start-up passes false for `remember`,
    // as its path came from the settings.
    job.on_success = [this, path, remember](catalog::InstallCatalog& result) {
        _install_set(path, std::move(result));
        if (remember) _remember_settings([&path](settings::UserSettings& next) { next.install_path = path; });
    };
    return job;
}

void Quorvane::choose_install_path() {
    // Tested before the folder question opens; the modal count also keeps a second chooser from
    // opening over a first.
    if (busy() || closed_ || _modal > 0) return;
    const auto folder = _modal_call([&] {
        return hooks_.choose_folder(QStringLiteral("DCS のインストール先フォルダー"), _user_settings.install_path);
    });
    if (!folder) return;
    jobs_->run_job(_install_job(*folder, true));
}

std::optional<std::filesystem::path> Quorvane::_chooser_folder() const {
    if (editor_ != nullptr && status_) {
        // The last saved file wins over the source: a mission opened from folder A and saved into
        // B makes the next chooser start in B. Without a usable file the remembered mission folder
        // is taken.
        const std::optional<std::filesystem::path>& file =
            status_->last_saved_path ? status_->last_saved_path : status_->source_path;
        if (file && file->has_parent_path()) return file->parent_path();
    }
    return _user_settings.mission_folder;
}

void Quorvane::remember_mission_folder(const std::filesystem::path& file) {
    std::error_code failed;
    // The error_code overload reports a failure instead of throwing. An unresolved path, an empty
    // folder or the folder already remembered ends here, which avoids writing the settings again
    // for nothing.
    const std::filesystem::path folder = std::filesystem::absolute(file, failed).parent_path();
    if (failed || folder.empty() || _user_settings.mission_folder == folder) return;
    _remember_settings([&folder](settings::UserSettings& kept) { kept.mission_folder = folder; });
}

void Quorvane::_remember_settings(const std::function<void(settings::UserSettings&)>& change) {
    if (_settings == nullptr) return;
    // The change is made on a copy, so the current settings stay intact if the value turns out to
    // be unstorable.
    settings::UserSettings next = _user_settings;
    change(next);
    try {
        settings::check_values(next);
    } catch (const settings::SettingsError& error) {
        // A value the file cannot hold (a folder whose path is too long) is
        // not kept, so the next change is saved as usual.
        ui_.status_var->set(qs(settings::unstorable_notice(error)));
        return;
    }
    try {
        _settings->save(next);
    } catch (const settings::SettingsError& error) {
        // Unlike a refused value, a failed write does not drop the change: the new settings still
        // apply in this session, and the next successful save includes them.
        ui_.status_var->set(qs(settings::save_failure_notice(error)));
    }
    _user_settings = std::move(next);
    changed(Changes{.settings = true});
}

void Quorvane::_install_set(const std::filesystem::path& path, catalog::InstallCatalog catalog) {
    install_path_ = path;
    // Counted before the catalog is moved away, since the status line below still needs the
    // number.
    const std::size_t countries = catalog.countries.size();
    install_catalog_ = std::move(catalog);
    ++install_reads_;
    const QString name = QString::fromStdU16String(path.filename().u16string());
    _install_text = QStringLiteral("DCS: ") + cut_text(name, 20);
    ui_.install_button->setText(_install_text);
    ui_.status_var->set(
        QStringLiteral("インストール先を読み取りました（国 %1 件、読み取り専用）。次回からこの場所を既定で開きます。")
            .arg(countries));
    changed(Changes{.installation = true});
}

void Quorvane::harvest_unit_types() {
    if (busy() || closed_ || _modal > 0) return;
    const auto folder = _modal_call([&] {
        return hooks_.choose_folder(QStringLiteral("ミッションを探すフォルダー（読み取り専用）"),
                                    _user_settings.harvest_folder);
    });
    if (!folder) return;
    const std::filesystem::path path = *folder;
    Job<catalog::TypeCatalog> job;
    job.kind = JobKind::inspect;
    job.label = QStringLiteral("ミッションから型を収集しています（読み取り専用）…");
    // The cache lives beside the settings; a folder that holds it is
    // harvested without one (and without a store there is none).
    std::optional<std::filesystem::path> cache;
    if (_settings != nullptr) cache = _settings->harvest_cache_path();
    // Decided on the main thread before the job starts; the operation gets its own copies of the
    // folder and the cache path and does not read the window's members.
    if (settings::_cache_inside_folder(cache, path)) cache.reset();
    job.operation = [path, cache] { return catalog::harvest_types({path}, {}, cache); };
    job.on_success = [this, path](catalog::TypeCatalog& result) {
        _harvest_set(std::move(result));
        _remember_settings([&path](settings::UserSettings& next) { next.harvest_folder = path; });
    };
    jobs_->run_job(std::move(job));
}

void Quorvane::_harvest_set(catalog::TypeCatalog result) {
    std::int64_t failed = 0;
    // The failures are kept per kind and summed for the status line: two of one kind and three of
    // another are shown as 5.
    for (const auto& [failure, count] : result.failures) failed += count;
    const QString complete = result.complete() ? QStringLiteral("はい") : QStringLiteral("いいえ");
    const auto types = static_cast<qlonglong>(result.types.size());
    _harvest_text = QStringLiteral("型: %1 件（完全: %2）").arg(types).arg(complete);
    ui_.harvest_button->setText(_harvest_text);
    ui_.status_var->set(
        QStringLiteral("型を収集しました: 型 %1 件、ファイル %2/%3 件を読み取り、読めなかった %4 件、完全: %5"
                       "（次回から同じフォルダーを既定で開きます）")
            .arg(types)
            .arg(static_cast<qlonglong>(result.files_read))
            .arg(static_cast<qlonglong>(result.files_listed))
            .arg(static_cast<qlonglong>(failed))
            .arg(complete));
    type_catalog_ = std::move(result);
    changed(Changes{.installation = true});
}

// ---------------------------------------------------------------------------
// Start-up and closing

void Quorvane::startup_checks() {
    // Runs once per window; a second call, or one after closing, does nothing.
    if (closed_ || startup_done_) return;
    startup_done_ = true;
    if (_settings != nullptr) {
        const settings::LoadResult loaded = _settings->load();
        _user_settings = loaded.settings;
        // Held back rather than shown now, because the start-up steps write to the same status
        // line; _run_startup() shows the notices after the last step.
        if (const auto notice = settings::load_notice(loaded)) _startup_notices.push_back(qs(*notice));
    }
    // The parts' actions (the saved online map, the timer of the update
    // check) come with the settings; their steps (the recovery listing) run
    // ahead of the saved installation's.
    for (const std::function<void()>& action : _startup_actions) {
        // An action may close the window, so this is tested again before each one.
        if (closed_) return;
        action();
    }
    // A copy is taken because the saved installation's step is added for this run alone and the
    // chain consumes its list.
    std::vector<StartupStep> steps = _startup_steps;
    if (_user_settings.install_path) {
        const std::filesystem::path saved = *_user_settings.install_path;
        steps.emplace_back([this, saved](std::function<void()> next) {
            // The path is already the saved one: it is not saved again.
            Job<catalog::InstallCatalog> job = _install_job(saved, false);
            // The saved path stays in the settings after a failed read, so an installation that is
            // missing for now is tried again at the next start.
            job.on_error = [this](std::exception_ptr) {
                ui_.status_var->set(QStringLiteral("保存済みの DCS インストール先を読めませんでした。"
                                                   "「DCSのインストール先を指定…」で選び直してください。"));
                return true;
            };
            // The chain goes on from the end of the job, not from its success, so an unreadable
            // installation does not hold up the steps after it.
            job.on_finished = std::move(next);
            jobs_->run_job(std::move(job));
        });
    }
    _run_startup(std::move(steps), 0, {});
}

void Quorvane::_run_startup(std::vector<StartupStep> steps, std::size_t index, QStringList said) {
    if (closed_) return;
    if (index >= steps.size()) {
        if (!_startup_notices.empty()) {
            QStringList notices;
            for (const QString& notice : _startup_notices) notices << notice;
            ui_.status_var->set(notices.join(QLatin1Char(' ')));
            _startup_notices.clear();
        }
        return;
    }
    // A job started in the meantime is waited for by trying the same step again after a delay,
    // with what was said so far carried along.
    if (busy()) {
        QTimer::singleShot(STARTUP_RETRY_MS, this, [this, steps = std::move(steps), index, said]() mutable {
            _run_startup(std::move(steps), index, std::move(said));
        });
        return;
    }
    // Copied out of the list, because the list moves into the callback below and may be destroyed
    // with it while the step is still running.
    auto step = steps[index];
    const QString before = ui_.status_var->value();
    step([this, steps = std::move(steps), index, said, before]() mutable {
        // What each step said stays on the status line beside what the next
        // one says (the recovery copies found, then the installation read),
        // so a step's line is not replaced before it could be read.
        const QString now = ui_.status_var->value();
        if (!closed_ && now != before && !now.isEmpty()) {
            // If the first step says A and the second says B, the line ends as "A B". A step that
            // left the line unchanged adds nothing, so its predecessor's text is not repeated.
            said << now;
            if (said.size() > 1) ui_.status_var->set(said.join(QLatin1Char(' ')));
        }
        _run_startup(std::move(steps), index + 1, std::move(said));
    });
}

void Quorvane::close() {
    if (closed_) return;
    // A running job is not cancelled by closing: the user is told, and the window stays open.
    if (busy()) {
        const std::string language = _language();
        show_information(flow_text("busy_title", language), flow_text("busy_close", language));
        return;
    }
    flows_->confirm_leave([this] { _destroy_window(); });
}

bool Quorvane::confirm_leave(std::function<void()> continuation) {
    return flows_->confirm_leave(std::move(continuation));
}

bool Quorvane::close_for_update(const std::function<bool()>& start_helper) {
    if (closed_) return false;
    if (busy()) {
        const std::string language = _language();
        show_information(flow_text("busy_title", language), flow_text("busy_close", language));
        return false;
    }
    // The helper is started inside the continuation, so it runs after the question about leaving
    // was settled. The window goes only when the helper reports true; a helper that did not start
    // leaves it open and usable.
    return flows_->confirm_leave([this, start_helper] {
        if (start_helper && start_helper()) _destroy_window();
    });
}

void Quorvane::_destroy_window() {
    if (closed_) return;
    // Set before any teardown, so a second call returns at once and callbacks reached from the
    // steps below see a closed window.
    closed_ = true;
    flows_->stop_flows();
    // The parts stop their timers and threads (the recovery copies: a
    // running write gets its wait, then this session's copies go).
    for (const std::unique_ptr<WindowPart>& part : parts_) part->shutdown();
    if (progress_timer_ != nullptr) progress_timer_->stop();
    for (const QPointer<QObject>& tip : tooltips_)
        if (!tip.isNull()) static_cast<widgets::HoverText*>(tip.data())->dismiss();
    // The top-level window is hidden now and deleted with this object, so
    // nothing that still refers to its widgets (a waiting submit, a poll
    // about to retire) meets a dangling pointer.
    root_->hide();
    emit window_destroyed();
    // The quit is queued: whatever called this (a nested event loop of a
    // submit, a poll) unwinds first.
    QTimer::singleShot(0, this, [this] {
        if (on_destroyed_) on_destroyed_();
    });
}

}  // namespace quorvane::gui
