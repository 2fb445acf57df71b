/*
 * Keeps a tab of the open mission's triggers in step with the document and carries edits from two
 * dialogs back to the editor. Host changes and tab switches ask for a build; if the page is in
 * front and the document state is new, a job reads a view model, and the stamp taken before the
 * read is kept as shown or failed. The view's callbacks open the message-text dialog or the rules
 * dialog. Both hold on to the editor, its epoch and the text they were opened from, so an edit
 * against a changed document can be refused. The widgets must be built before a refresh, a note or
 * a view call.
 */
#include "quorvane/gui/window/trigger_tab.hpp"

#include <QEventLoop>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "quorvane/core/mission/trigger_rules.hpp"
#include "quorvane/core/models/trigger_view_model.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"
#include "quorvane/gui/dialogs/trigger_view.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_texts.hpp"

namespace quorvane::gui {

namespace {

namespace rules = trigger_rules_dialog;

constexpr std::string_view NOTE_COLOUR = "#506579";
constexpr char32_t DEFAULT_DICTIONARY[] = U"l10n/DEFAULT/dictionary";
// A refusal of the rules model read is cut to this many characters.
constexpr std::size_t REFUSAL_CHARS = 400;
// The English detail of a refused message text, in characters.
constexpr std::size_t TEXT_DETAIL_CHARS = 300;

// The length is passed on because a string_view need not end in a null character.
QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

QString rules_text(std::string_view key) { return q(rules::text(key)); }

// Fills placeholders from params: "edit_refused" holds {reason}, which the caller supplies.
QString trigger_text(std::string_view key, const form_dialog::TextParams& params = {}) {
    return q(form_dialog::lookup_text(TRIGGER_TEXT(), key, params));
}

// Why a message-text edit was refused: the reading of its code (with the
// English detail of an invalid text), or the English message.
QString text_refusal(std::exception_ptr error) {
    // Rethrowing is the way to get at the type behind an exception_ptr, so the pointer must not be
    // null. Handlers are tried in order, hence the one with a code stands first.
    try {
        std::rethrow_exception(error);
    } catch (const trigger_edit::TextEditError& refused) {
        QString reason = q(trigger_view::text_reason(refused.code, "ja"));
        if (refused.code == "text_invalid")
            reason += QStringLiteral("（") + cut_text(QString::fromUtf8(refused.what()), TEXT_DETAIL_CHARS) +
                      QStringLiteral("）");
        return reason;
    } catch (const std::exception& other) {
        return cut_text(QString::fromUtf8(other.what()), TEXT_DETAIL_CHARS);
    } catch (...) {
        // Reached for a thrown value outside std::exception, which has no message to show.
        return QStringLiteral("unknown error");
    }
}

}  // namespace

// The table is made on the first call and lives to the end of the program, so references to it
// stay valid. Its views point at string literals.
const std::map<std::string_view, std::string_view>& TRIGGER_TEXT() {
    static const std::map<std::string_view, std::string_view> table = {
        {"none", "ミッションを開くとトリガーを表示します。メッセージの文言と、トリガーの引数・構造を編集できます。"},
        {"building", "トリガーを読んでいます…"},
        {"failed", "トリガーを読めませんでした（ミッションは変更されていません）。"},
        {"note",
         "メッセージの文言と、条件・アクションの引数（数値・フラグ・ID・選択肢）を編集し、条件・アクション・トリガーを削除・並べ替えできます。"},
        {"edit_applied", "トリガーの文言を変更しました（元に戻せます）。"},
        {"edit_unchanged", "変更はありません。"},
        {"edit_refused", "文言を変更できませんでした: {reason}"},
        {"edit_stale", "辞書が変更されたため、この文言は適用できません。開き直してください。"},
        {"edit_busy", "別の処理が終わるまで待ってください。"},
    };
    return table;
}

// Keeps only the host. The widgets come with build(), which is why update_controls() and
// _trigger_visible() test the page for null.
TriggerTab::TriggerTab(WindowHost& host) : host_(host) {}

TriggerTab::~TriggerTab() = default;

void TriggerTab::build() {
    ui_.page = new QWidget;
    auto* layout = new QVBoxLayout(ui_.page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ui_.note = widgets::plain_label(ui_.page);
    ui_.note->setWordWrap(true);
    ui_.note->setMaximumWidth(900);
    ui_.note->setContentsMargins(8, 4, 8, 8);
    QPalette palette = ui_.note->palette();
    palette.setColor(QPalette::WindowText, QColor(q(NOTE_COLOUR)));
    ui_.note->setPalette(palette);
    layout->addWidget(ui_.note);
    // A message text and a rule lead to different dialogs. The callbacks capture this tab, so the
    // view must not call them after the tab is gone.
    ui_.view = new trigger_view::TriggerView(
        ui_.page, "ja", std::nullopt,
        [this](const trigger_edit::TriggerText& record) { open_trigger_text_dialog(record); },
        [this](std::int64_t key, const std::optional<std::string>& slot, const std::optional<std::int64_t>& position) {
            open_trigger_rules_dialog(key, slot, position);
        });
    // The stretch of 1 gives the view the spare height; the note above has none.
    layout->addWidget(ui_.view, 1);
    set_note("none");
    // The page is created without a parent and gets one here, so the lookup of the stack must come
    // after this call. If the parent is not a QStackedWidget, no switch is connected and
    // _trigger_visible() stays false, so nothing is read.
    host_.place_tab(QStringLiteral("トリガー"), ui_.page);
    if (auto* stack = qobject_cast<QStackedWidget*>(ui_.page->parentWidget()))
        connect(stack, &QStackedWidget::currentChanged, this, [this] { _schedule_trigger_build(); });
}

// The key must be in the table: at() throws std::out_of_range for an unknown one.
void TriggerTab::set_note(std::string_view key) { ui_.note->setText(widgets::wrap_text(TRIGGER_TEXT().at(key))); }

// The view and its stamp are dropped together; a stamp left behind would make _trigger_pending()
// take the empty view for an up-to-date one. The failed stamp is left alone, which the error path
// of the build relies on.
void TriggerTab::empty_view() {
    ui_.view->clear();
    shown_.reset();
}

// An edit within the same mission leaves the old view in place until the new model arrives. Only a
// closed mission or a different editor empties it at once.
void TriggerTab::refresh(const Changes& changes) {
    if (changes.document && host_.editor() == nullptr) {
        empty_view();
        // With no document open, the memory of a failed read goes too.
        failed_.reset();
        set_note("none");
    } else if (changes.document && shown_ && shown_->editor != host_.editor().get()) {
        // Nothing of an earlier mission stays visible while the new one is read.
        empty_view();
    }
    // Asked for whatever the change was; the stamps decide whether a read is needed.
    _schedule_trigger_build();
}

void TriggerTab::update_controls() {
    if (ui_.page == nullptr) return;
    if (host_.extension_controls().trigger_empty()) {
        // Tested first so that repeated control updates do not clear an already empty view.
        if (shown_ || ui_.view->model()) empty_view();
        set_note("none");
    }
    _schedule_trigger_build();
}

// Looks at the stack's current page, not at QWidget::isVisible(), so the answer also holds in a
// window that is not shown.
bool TriggerTab::_trigger_visible() const {
    if (ui_.page == nullptr) return false;
    const auto* stack = qobject_cast<const QStackedWidget*>(ui_.page->parentWidget());
    return stack != nullptr && stack->currentWidget() == ui_.page;
}

// Records the document state a view was read from. The editor is kept as a bare address for
// comparison only; the stamp does not keep it alive.
TriggerTab::Stamp TriggerTab::_trigger_stamp(const editor::Editor& origin) const {
    Stamp stamp;
    stamp.editor = &origin;
    stamp.epoch = host_.document_epoch();
    stamp.revision = origin.revision();
    stamp.mission = origin.text();
    // A dictionary that cannot be read is an ordinary state here: it is stamped as an empty
    // optional, and two such stamps compare equal.
    try {
        stamp.dictionary = origin.member_text(DEFAULT_DICTIONARY);
    } catch (const editor::EditorError&) {
        stamp.dictionary.reset();
    }
    return stamp;
}

// Equal revisions settle the matter without comparing texts. Differing revisions still match if
// both texts do: going from revision 5 to 7 with the same mission and dictionary causes no new
// read.
bool TriggerTab::same_stamp(const Stamp& a, const Stamp& b) const {
    // Revisions mean something only within one editor and epoch, so these are compared first.
    if (a.editor != b.editor || a.epoch != b.epoch) return false;
    if (a.revision == b.revision) return true;
    return a.mission == b.mission && a.dictionary == b.dictionary;
}

// The live counterpart of same_stamp() for a running job. It does not compare editor or epoch, so
// the caller must check those itself.
bool TriggerTab::_trigger_current(const editor::Editor& origin, const Stamp& stamp) const {
    if (origin.revision() == stamp.revision) return true;
    // The mission text is compared first, so the dictionary is fetched only when it can still
    // matter.
    if (!(origin.text() == stamp.mission)) return false;
    std::optional<CompactText> dictionary;
    // On a refusal the optional stays empty and so equals a stamp taken without a dictionary.
    try {
        dictionary = origin.member_text(DEFAULT_DICTIONARY);
    } catch (const editor::EditorError&) {
    }
    return dictionary == stamp.dictionary;
}

bool TriggerTab::_trigger_pending() const {
    const std::shared_ptr<editor::Editor>& origin = host_.editor();
    // These cheap tests come first because a stamp fetches both texts. A page behind another tab
    // is not read until it comes to the front.
    if (origin == nullptr || !_trigger_visible()) return false;
    const Stamp now = _trigger_stamp(*origin);
    // A state that failed once is not read again; otherwise each control update would start the
    // same failing job anew. An edit that changes either text lifts this.
    if (failed_ && same_stamp(*failed_, now)) return false;
    return !(shown_ && same_stamp(*shown_, now));
}

// Folds a burst of requests into one build: while scheduled_ is set, further calls return at once.
void TriggerTab::_schedule_trigger_build() {
    // Nothing is read while a job runs or a dialog is open (the rules dialog
    // runs its own jobs); the control update after them asks again.
    if (host_.closed() || scheduled_ || host_.blocked() || !_trigger_pending()) return;
    scheduled_ = true;
    // A delay of zero runs the build from the event loop, after the current handler has returned.
    // Having this tab as context object drops the call if the tab is destroyed first.
    QTimer::singleShot(0, this, [this] { _build_trigger_view(); });
}

void TriggerTab::_build_trigger_view() {
    // Cleared before the early return, or a build given up there would block later scheduling for
    // good.
    scheduled_ = false;
    // A copy of the shared pointer, not a reference, so the job can keep the editor alive even if
    // the host changes to another.
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    // The conditions are tested again, since a job, a dialog or a tab switch may have come between
    // scheduling and this call.
    if (host_.closed() || origin == nullptr || host_.blocked() || !_trigger_pending()) return;
    // Taken before the read starts, so that a change made during the job shows up as a mismatch.
    const Stamp stamp = _trigger_stamp(*origin);
    const std::uint64_t epoch = stamp.epoch;
    if (shown_ && shown_->editor != origin.get()) empty_view();
    set_note("building");
    ++builds_started_;
    Job<trigger_view::TriggerViewModel> job;
    job.label = q(TRIGGER_TEXT().at("building"));
    job.kind = JobKind::inspect;
    job.operation = [origin] { return trigger_view::build_trigger_view_model(*origin, "ja"); };
    // Editor and epoch are checked by the host, the texts by _trigger_current(). A new revision
    // with unchanged texts therefore does not make the result outdated.
    job.is_current = [this, origin, epoch, stamp] {
        return host_._document_current(origin.get(), epoch) && _trigger_current(*origin, stamp);
    };
    job.on_success = [this, stamp](trigger_view::TriggerViewModel& model) {
        // The stamp from before the read is stored, not a fresh one, as that is the state the
        // model describes.
        shown_ = stamp;
        failed_.reset();
        ui_.view->set_model(model);
        set_note("note");
    };
    // Failure is reported by the note and the status line; returning true marks it as handled. The
    // failed stamp survives empty_view() and stops a retry of the same state.
    job.on_error = [this, stamp](std::exception_ptr) {
        failed_ = stamp;
        empty_view();
        set_note("failed");
        host_.status_line().set(q(TRIGGER_TEXT().at("failed")));
        return true;
    };
    host_.jobs().run_job(std::move(job));
}

// ---------------------------------------------------------------------------
// The message-text dialog

void TriggerTab::open_trigger_text_dialog(const trigger_edit::TriggerText& record) {
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    // Only one flow dialog is open at a time, and a record not marked editable opens none.
    if (host_.busy() || host_.closed() || host_.flow_dialog() != nullptr || open == nullptr || !record.editable) return;
    flow_dialog::FlowWindow window{
        host_.root(), [this](const QString& text) { host_.status_line().set(text); },
        [this](QWidget* over, const QString& title, const QString& text) {
            return host_.ask_ok_cancel(title, text, "ja", over);
        },
        [this](flow_dialog::FlowDialog* dialog) {
            // Cleared only if the host still points at this dialog, so a late close cannot drop a
            // newer one.
            if (host_.flow_dialog() == dialog) host_.set_flow_dialog(nullptr);
        }};
    // The stale guard is the dictionary text the record was read from.
    flow_dialog::FlowOrigin origin{open, host_.document_epoch(), open->revision(), record.dictionary_text};
    auto* dialog = new flow_dialog::TriggerTextDialog(
        std::move(window), std::move(origin), record,
        [this](flow_dialog::TriggerTextDialog& d, const QString& value) { _apply_trigger_text(d, value); });
    // Registered before it is shown, so a second request is already turned away by the test at the
    // top.
    host_.set_flow_dialog(dialog);
    dialog->present();
}

// Runs when the dialog hands in its text. Staleness is tested before busyness because waiting
// cures only the latter. In both cases the dialog is told through fail() and no edit starts.
void TriggerTab::_apply_trigger_text(flow_dialog::TriggerTextDialog& dialog, const QString& value) {
    const flow_dialog::FlowOrigin origin = dialog.origin();
    if (!host_._document_current(origin.editor.get(), origin.epoch)) return dialog.fail(trigger_text("edit_stale"));
    if (host_.busy()) return dialog.fail(trigger_text("edit_busy"));
    const trigger_edit::TriggerText& record = dialog.record();
    const trigger_edit::TextChanges batch{{record.key, value.toStdU32String()}};
    const std::string locale = record.locale;
    // The edit may end after the dialog is gone; QPointer then turns null and the callbacks below
    // skip it.
    QPointer<flow_dialog::FlowDialog> alive(&dialog);
    // Set before the edit begins, because the last statement reads it: a dialog still pending
    // while the host is idle means that the edit never started.
    dialog.set_pending(true);
    host_.edit(
        [editor = origin.editor, batch, locale, expected = origin.expected_text] {
            return std::any(trigger_edit::apply_trigger_texts(*editor, batch, locale, expected));
        },
        [](const std::any& result) {
            // The cast must name the type the operation wrapped, here bool; true means the text
            // changed.
            return trigger_text(std::any_cast<bool>(result) ? "edit_applied" : "edit_unchanged");
        },
        false,
        [alive] {
            if (alive) alive->finish();
        },
        [alive](std::exception_ptr error) {
            if (alive) alive->fail(trigger_text("edit_refused", {{"reason", text_refusal(error).toStdString()}}));
            return true;
        });
    // The edit did not start.
    if (!host_.busy() && alive && alive->pending()) alive->fail(trigger_text("edit_busy"));
}

// ---------------------------------------------------------------------------
// The trigger rules dialog

void TriggerTab::open_trigger_rules_dialog(std::int64_t rule_index, const std::optional<std::string>& slot,
                                           const std::optional<std::int64_t>& position) {
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    if (host_.blocked() || origin == nullptr) return;
    const std::uint64_t epoch = host_.document_epoch();
    // Without a slot nothing is preselected. Slot "rules" with position 3 selects the condition at
    // 3; any other slot value selects an action, and a missing position counts as 0.
    std::optional<rules::Target> preselect;
    if (slot) {
        const bool condition = *slot == "rules";
        preselect = rules::Target{condition ? trigger_rules::StructureScope::rule : trigger_rules::StructureScope::action,
                                  condition ? triggers::SLOT_RULES : triggers::SLOT_ACTIONS, position.value_or(0)};
    }
    Job<rules::RulesModel> job;
    job.label = rules_text("reading");
    job.kind = JobKind::inspect;
    job.operation = [origin, rule_index] { return rules::build_rules_model(*origin, rule_index); };
    job.is_current = [this, origin, epoch] { return host_._document_current(origin.get(), epoch); };
    job.on_success = [this, origin, epoch, preselect](rules::RulesModel& model) {
        // Asked once more right before the modal dialog opens on this model.
        if (host_.closed() || !host_._document_current(origin.get(), epoch)) return;
        _open_trigger_rules(origin, epoch, model, preselect);
    };
    job.on_error = [this](std::exception_ptr error) {
        // A refusal by the editor is shown in the status line and counts as handled. Anything else
        // returns false and is left to the window's own failure path.
        try {
            std::rethrow_exception(error);
        } catch (const editor::EditorError& refused) {
            host_.status_line().set(cut_text(QString::fromUtf8(refused.what()), REFUSAL_CHARS));
            return true;
        } catch (...) {
            return false;
        }
    };
    // A false result means the job was not taken on, so no callback will report it.
    if (!host_.jobs().run_job(std::move(job))) host_.status_line().set(rules_text("busy"));
}

void TriggerTab::_open_trigger_rules(const std::shared_ptr<editor::Editor>& origin, std::uint64_t epoch,
                                     const rules::RulesModel& model, std::optional<rules::Target> preselect) {
    // The callbacks hold the editor and epoch the model was read from, while the expected text
    // comes from the dialog with each call. An edit is thus checked against the text the dialog
    // gives, not one fixed here.
    rules::RulesDialogArgs args;
    args.model = model;
    args.preselect = preselect;
    args.submit = [this, origin, epoch](const std::vector<trigger_rules::RuleChange>& changes,
                                        const CompactText& expected) {
        return _submit_trigger_rules(origin, epoch, changes, expected);
    };
    args.structure = [this, origin, epoch](const trigger_rules::StructureEdit& edit, const CompactText& expected,
                                           std::optional<std::int64_t> next) {
        return _submit_trigger_structure(origin, epoch, edit, expected, next);
    };
    args.probe = [this, origin, epoch](const std::vector<trigger_rules::StructureEdit>& edits,
                                       const CompactText& expected) {
        return _probe_trigger_structure(origin, epoch, edits, expected);
    };
    QWidget* parent = host_.root();
    // The lambda borrows from this frame and moves args out, so it must run before this method
    // returns, and only once.
    host_._modal_call([&] { return rules::show_trigger_rules_dialog(parent, std::move(args)); });
}

namespace {

// Shared by argument and structure edits, which differ only in their success text.
SubmitHost rules_submit_host(const std::shared_ptr<editor::Editor>& origin, std::uint64_t epoch,
                             const CompactText& expected, SuccessText success) {
    SubmitHost submit;
    submit.origin = origin;
    submit.epoch = epoch;
    submit.expected_text = expected;
    submit.busy_text = rules_text("busy");
    submit.stale_text = rules_text("stale");
    submit.failure_text = rules_text("failed");
    submit.success_text = std::move(success);
    // The exception's own wording is dropped in favour of one fixed text.
    submit.rejection_text = [](const std::exception&) { return rules_text("rejected"); };
    // Any other failure takes the window's failure path (an error box); the
    // dialog then hears "failed".
    submit.handle_other_errors = false;
    return submit;
}

}  // namespace

std::optional<std::size_t> TriggerTab::_submit_trigger_rules(const std::shared_ptr<editor::Editor>& origin,
                                                             std::uint64_t epoch,
                                                             const std::vector<trigger_rules::RuleChange>& changes,
                                                             const CompactText& expected_text) {
    // The operation returns the number of changes applied as std::size_t, and the casts must name
    // exactly that type. 0 gives the "no change" text; 3 gives "applied" with count "3".
    SuccessText success = [](const std::any& result) {
        const std::size_t count = std::any_cast<std::size_t>(result);
        return count == 0 ? rules_text("no_change") : q(rules::text("applied", {{"count", std::to_string(count)}}));
    };
    const std::any result = host_._submit(rules_submit_host(origin, epoch, expected_text, std::move(success)),
                                          [origin, changes, expected_text] {
                                              return std::any(trigger_rules::apply_rule_arguments(
                                                  *origin, changes, expected_text));
                                          });
    return std::any_cast<std::size_t>(result);
}

std::optional<rules::RulesModel> TriggerTab::_submit_trigger_structure(const std::shared_ptr<editor::Editor>& origin,
                                                                       std::uint64_t epoch,
                                                                       const trigger_rules::StructureEdit& edit,
                                                                       const CompactText& expected_text,
                                                                       std::optional<std::int64_t> next_index) {
    const std::any result = host_._submit(
        rules_submit_host(origin, epoch, expected_text, rules_text("structure_applied")),
        [origin, edit, expected_text, next_index] {
            // The edit comes first and the next model is built in the same operation, so the model
            // shows the new structure and next_index must count in the order after the edit.
            trigger_rules::apply_structure_edit(*origin, edit, expected_text);
            // Without a next index an empty optional is wrapped, not an empty std::any, so the
            // cast below still succeeds.
            std::optional<rules::RulesModel> next;
            if (next_index) next = rules::build_rules_model(*origin, *next_index);
            return std::any(std::move(next));
        });
    return std::any_cast<std::optional<rules::RulesModel>>(result);
}

std::vector<std::string> TriggerTab::_probe_trigger_structure(const std::shared_ptr<editor::Editor>& origin,
                                                              std::uint64_t epoch,
                                                              const std::vector<trigger_rules::StructureEdit>& edits,
                                                              const CompactText& expected_text) {
    // Busy is thrown, not waited out, so the caller must be ready for HostBusyError here and again
    // when the job is refused.
    if (host_.busy()) throw rules::HostBusyError();
    host_._check_current(origin.get(), epoch, expected_text, rules_text("busy"), rules_text("stale"));
    struct Box {
        bool done = false;
        std::optional<std::vector<std::string>> codes;
        bool failed = false;
    };
    // Shared with the callbacks because the wait can end on the window's close while the job is
    // still running; locals of this call would be gone by then.
    auto box = std::make_shared<Box>();
    Job<std::vector<std::string>> job;
    job.label = rules_text("probing");
    job.kind = JobKind::inspect;
    // Yields one code per edit in the order given, so codes[i] belongs to edits[i].
    job.operation = [origin, edits] {
        std::vector<std::string> codes;
        codes.reserve(edits.size());
        for (const trigger_rules::StructureEdit& edit : edits)
            codes.push_back(trigger_rules::structure_refusal(*origin, edit));
        return codes;
    };
    job.is_current = [this, origin, epoch] { return host_._document_current(origin.get(), epoch); };
    job.on_success = [box](std::vector<std::string>& codes) { box->codes = std::move(codes); };
    // Not handled: the window's failure path shows the error box.
    job.on_error = [box](std::exception_ptr) {
        box->failed = true;
        return false;
    };
    job.on_finished = [box] { box->done = true; };
    if (!host_.jobs().run_job(std::move(job))) throw rules::HostBusyError();
    // Wait for the job's end (a retired job ends too) or the window's close.
    const auto ended = [&] { return box->done || host_.closed(); };
    // A nested event loop lets the job's callbacks arrive while this call waits, so the dialog
    // gets its answer as a plain return value.
    QEventLoop loop;
    QTimer check;
    // Both end conditions are polled, so the wait ends about 10 ms after one of them holds.
    check.setInterval(10);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended()) loop.quit();
    });
    check.start();
    // Skipped if the job ended while it was being started.
    if (!ended()) loop.exec();
    check.stop();
    // A retired job or a closed window leaves no codes without setting failed, so both are tested.
    // The caller gets an exception, never an empty list that would look like an answer.
    if (box->failed || !box->codes) throw editor::EditorError(rules::text("probe_failed"));
    return *box->codes;
}

}  // namespace quorvane::gui
