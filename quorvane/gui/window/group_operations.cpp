/*
 * Connects the commands of the group tab to edits of the open mission: renaming, deleting, adding
 * and removing units, moving a start, radio presets and AI tasks. A command takes the current
 * selection, reads what it needs from the editor and shows a dialog whose callback leads to the
 * matching apply step. The flow dialogs share one slot in the host and carry the document state
 * recorded at opening; the apply step compares against it before it hands the change to the host
 * as an edit job. Renames have their own path, which can run a second time once the user accepts
 * leftover references. Radio presets and AI tasks use modal dialogs that submit synchronously
 * instead. The tab's hints and enabled states come from the same selection, with the start reading
 * cached between calls.
 */
#include "quorvane/gui/window/group_operations.hpp"

#include <QPointer>

#include <algorithm>
#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/editor/editor_rename.hpp"
#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/models/ai_task_dialog_model.hpp"
#include "quorvane/core/models/flow_dialog_model.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"
#include "quorvane/core/models/group_list.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/core/models/radio_dialog_model.hpp"
#include "quorvane/gui/dialogs/ai_task_dialog.hpp"
#include "quorvane/gui/dialogs/radio_dialog.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::from_text;
using detail::qs;
using flow_dialog::CRUD_TEXT;
using flow_dialog::START_TEXT;
using flow_dialog::text_of;
using flow_dialog::UNIT_TEXT;

namespace {

// The texts of the renames.
constexpr std::string_view RENAME_GROUP_DONE = "グループ名を変更しました。";
constexpr std::string_view RENAME_UNIT_DONE = "ユニット名を変更しました。";
constexpr std::string_view RENAME_ACKNOWLEDGED =
    "名前を変更しました。スクリプトやファイル内の参照は更新していません（1 回の履歴）。";
// Declining the reference question produces two texts: this one goes to the status line, and the
// next one goes to the failure callback, which shows it inside the unit dialog.
constexpr std::string_view RENAME_CANCELLED = "名前の変更を取り消しました。ミッション・履歴・やり直しはそのままです。";
constexpr std::string_view RENAME_KEPT = "参照が残るため名前は変更していません。ミッション・履歴はそのままです。";
constexpr std::string_view RENAME_BUSY = "別の処理が終わってから操作してください。";
constexpr std::string_view RENAME_UNCHANGED = "名前は変更されていません。ミッション・履歴はそのままです。";
constexpr std::string_view RENAME_MOVED =
    "ミッションが開いてから変わったため、名前の変更を中止しました。内容を確認してからやり直してください。";
constexpr std::string_view RENAME_CONFIRM_TITLE = "参照が残る名前の変更";

QString crud_text(std::string_view key, const form_dialog::TextParams& params = {}) {
    return qs(text_of(CRUD_TEXT, key, params));
}
QString start_move_text(std::string_view key, const form_dialog::TextParams& params = {}) {
    return qs(text_of(START_TEXT, key, params));
}
QString unit_text(std::string_view key) { return qs(text_of(UNIT_TEXT, key)); }

// One rename in flight: what the first job captured, shared by its failure
// handler and the acknowledged retry.
struct RenameRun {
    // Holding a shared pointer keeps this editor alive for the handler and the retry, even if the
    // window has moved on to another document by then.
    std::shared_ptr<editor::Editor> origin;
    // The epoch is compared together with the editor pointer to tell whether the document is still
    // the open one; the revision tells whether that document was edited since.
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
    // Called with false on the first run and with true after the user accepted the leftover
    // references. It must stay callable twice, so it is copied into each job and not moved.
    std::function<bool(bool)> attempt;
    // Both names serve the wording of the reference question; the rename itself uses what the
    // attempt captured.
    Text old_name;
    Text new_name;
    QString done_text;
    // Either callback may be empty. The prompt rename passes none, while the unit dialog passes
    // both to finish or fail itself.
    std::function<void()> on_success;
    std::function<void(const QString&)> on_failure;
};

// Runs `start` (which asks for one job) and answers whether that job
// started: a job that already runs refuses it, and `busy()` afterwards would
// answer for that other job.
bool job_started(WindowHost& host, const std::function<void()>& start) {
    // Comparing tokens tells a new job from one that was already running. With token 7 before and
    // 7 after, the request was refused and the answer is false; with 7 before and 8 after, or none
    // before and 8 after, a new job started. No token afterwards also counts as not started.
    const std::optional<std::uint64_t> before = host.jobs().token();
    start();
    const std::optional<std::uint64_t> after = host.jobs().token();
    return after.has_value() && after != before;
}

// True while the window still shows the same editor in the same epoch and that editor still has
// the revision recorded at the start. Any edit, undo or document change that alters one of the
// three ends the rename.
bool rename_current(const WindowHost& host, const RenameRun& run) {
    return host._document_current(run.origin.get(), run.epoch) && run.origin->revision() == run.revision;
}

// Reports the moved mission in the status line and also to the failure callback, so that a waiting
// dialog does not stay pending.
void rename_abandoned(WindowHost& host, const RenameRun& run) {
    host.status_line().set(qs(RENAME_MOVED));
    if (run.on_failure) run.on_failure(qs(RENAME_MOVED));
}

// Runs one attempt as an edit job. A NameReferenceError on the first pass leads to a question, and
// a yes calls this function again with acknowledge set, using the same run, so the state recorded
// at the first start still guards the second job.
void start_rename(WindowHost& host, const std::shared_ptr<const RenameRun>& run, bool acknowledge) {
    // Answers true when the failure has been dealt with here and false when the host should report
    // it. The run is captured by shared pointer because the handler is called after start_rename's
    // caller has returned.
    const auto handle = [&host, run](std::exception_ptr error) -> bool {
        try {
            // Rethrowing is the way to sort an exception_ptr by type; the NameReferenceError
            // branch must come before the general one, or the question would not be reached.
            std::rethrow_exception(error);
        } catch (const editor::NameReferenceError& refused) {
            // Checked before asking, because the question describes references found in the
            // mission as it was when the attempt ran.
            if (!rename_current(host, *run)) {
                rename_abandoned(host, *run);
                return true;
            }
            // The question is modal, so other work can happen while it is open; the state is
            // therefore tested again after the answer.
            const bool go_on = host._modal_call([&] {
                return host.ask_yes_no(qs(RENAME_CONFIRM_TITLE),
                                       qs(_reference_question(refused, run->old_name, run->new_name)), "ja");
            });
            if (!go_on) {
                host.status_line().set(qs(RENAME_CANCELLED));
                if (run->on_failure) run->on_failure(qs(RENAME_KEPT));
                return true;
            }
            // A job may have started or the document may have changed during the question. Without
            // this second test the acknowledged rename could act on a mission the user was not
            // asked about.
            if (host.busy() || !rename_current(host, *run)) {
                rename_abandoned(host, *run);
                return true;
            }
            // The refused attempt left the revision as recorded, which the test above has just
            // confirmed, so the run can be reused unchanged.
            start_rename(host, run, true);
            return true;
        } catch (const std::exception& other) {
            // Without a failure callback there is no dialog to show the message, so the host's own
            // failure report takes over.
            if (!run->on_failure) return false;
            run->on_failure(qs(_refusal_text(other)));
            return true;
        } catch (...) {
            return false;
        }
    };
    const bool started = job_started(host, [&] {
        // The done text depends on the pass: an acknowledged rename tells the user that references
        // were left as they are, while a plain one uses the text given by the caller.
        host.edit([attempt = run->attempt, acknowledge] { return std::any(attempt(acknowledge)); },
                  acknowledge ? qs(RENAME_ACKNOWLEDGED) : run->done_text, false, run->on_success, handle);
    });
    // A job that did not start leaves the flow idle.
    if (!started && run->on_failure) run->on_failure(qs(RENAME_BUSY));
}

bool listed(std::string_view value, std::span<const std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The result points into the given vector, so the caller has to keep that vector in a local
// variable for as long as it uses the group. Null stands for an empty selection as well as for
// several groups.
const editor::GroupInfo* single_group(const std::vector<editor::GroupInfo>& groups) {
    return groups.size() == 1 ? &groups.front() : nullptr;
}

// The message of the error being handled, or none for an error that is not a
// std::exception.
std::optional<std::string> current_message(std::exception_ptr error) {
    // Rethrows the stored error, since an exception_ptr gives no direct access to the message.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

// The dialogs keep Selector values while the delete calls take GroupRef; each selector converts in
// place, so order and number stay the same.
std::vector<editor::GroupRef> selector_refs(const std::vector<editor::Selector>& selectors) {
    return {selectors.begin(), selectors.end()};
}

// The synchronous submit's host of a modal dialog over the open document:
// the document recorded now, the texts from the dialog's own table (`text`
// in Japanese), a refusal back to the dialog and any other failure through
// the window's failure path.
using DialogText = std::string (*)(std::string_view key, std::string_view language,
                                   const form_dialog::TextParams& params);
SubmitHost dialog_submit_host(const WindowHost& host, DialogText text) {
    // An editor must be open, because it is dereferenced below. Both callers have passed may_open
    // before they get here.
    const auto& origin = host.editor();
    SubmitHost submit;
    submit.origin = origin;
    submit.epoch = host.document_epoch();
    // Text and revision are recorded before the dialog appears. The submit operations later hand
    // this text to the edit as the expected one, so the change is tied to the mission the user was
    // looking at.
    submit.expected_text = origin->text();
    submit.expected_revision = origin->revision();
    submit.busy_text = qs(text("busy", "ja", {}));
    submit.stale_text = qs(text("stale", "ja", {}));
    submit.failure_text = qs(text("failed", "ja", {}));
    submit.success_text = [text](const std::any& result) {
        // The operation's result must be an int inside the std::any; another type, even a wider
        // integer, would make the cast throw std::bad_any_cast.
        return qs(text("applied", "ja", {{"count", std::to_string(std::any_cast<int>(result))}}));
    };
    // The exception's own message is left out here: the dialog shows one fixed text for a refusal
    // whatever its cause.
    submit.rejection_text = [text](const std::exception&) { return qs(text("rejected", "ja", {})); };
    submit.handle_other_errors = false;
    return submit;
}

}  // namespace

GroupOperations::GroupOperations(WindowHost& host) : host_(host) {}

// ---------------------------------------------------------------------------
// Attaching to the tab

void GroupOperations::attach(GroupTab& tab) {
    // The tab is kept as a plain pointer and not owned. The commands below capture this object in
    // turn, so both have to stay alive for as long as commands can run.
    tab_ = &tab;
    // The reason helpers take a vector, so the groups in the control state are copied into one for
    // each call.
    const auto list = [](const group_list::ControlState& state) {
        return std::vector<editor::GroupInfo>(state.groups.begin(), state.groups.end());
    };
    // The radio presets, the AI tasks, the unit rename and remove and the
    // delete follow the group list's own rules.
    tab.set_command(GroupControl::radio_preset, GroupCommand{[this] { open_radio_dialog(); }, {}, {}});
    // A command has three parts: what to run, whether it is enabled, and the hint to show. An
    // empty second part leaves the enabled state to the group list's rules; an empty third part
    // does the same for the hint.
    tab.set_command(GroupControl::ai_task,
                    GroupCommand{[this] { open_ai_task_dialog(); }, {},
                                 [this, list](const group_list::ControlState& state) {
                                     return _ai_task_reason(list(state));
                                 }});
    // Both the enabled test and the hint go through the start cache, so a tab refresh that asks
    // for both reads the start from the editor once for an unchanged selection and revision.
    tab.set_command(GroupControl::start,
                    GroupCommand{[this] { open_start_dialog(); },
                                 [this, list](const group_list::ControlState& state) {
                                     return start_movable(list(state));
                                 },
                                 [this, list](const group_list::ControlState& state) {
                                     return refresh_start_panel(list(state));
                                 }});
    tab.set_command(GroupControl::unit_rename,
                    GroupCommand{[this] { open_unit_dialog(); }, {},
                                 [this, list](const group_list::ControlState& state) {
                                     return _unit_reason(list(state));
                                 }});
    tab.set_command(GroupControl::delete_,
                    GroupCommand{[this] { open_delete_dialog(); }, {},
                                 [this, list](const group_list::ControlState& state) {
                                     return state.busy ? crud_text("busy") : _delete_reason(list(state));
                                 }});
    // Unit add has its own enabled test, because whether units can be added depends on what the
    // editor says about the group and not just on how many groups are selected.
    tab.set_command(GroupControl::unit_add,
                    GroupCommand{[this] { open_unit_add_dialog(); },
                                 [this, list](const group_list::ControlState& state) {
                                     const auto preview = _add_preview(list(state));
                                     return preview && preview->eligible;
                                 },
                                 [this, list](const group_list::ControlState& state) {
                                     // Busy is tested before the preview. While a job runs the
                                     // preview is empty, and _add_reason would otherwise report
                                     // the command as unavailable instead of busy.
                                     if (state.busy) return crud_text("busy");
                                     const auto groups = list(state);
                                     return _add_reason(groups, _add_preview(groups));
                                 }});
    tab.set_command(GroupControl::unit_remove,
                    GroupCommand{[this] { open_unit_remove_dialog(); }, {},
                                 [this, list](const group_list::ControlState& state) {
                                     return state.busy ? crud_text("busy") : _remove_reason(list(state));
                                 }});
}

// ---------------------------------------------------------------------------
// Shared helpers

std::vector<editor::GroupInfo> GroupOperations::groups() const {
    // With no document open the selection counts as empty, so callers can go on to their own test
    // for one group or none.
    if (host_.editor() == nullptr) return {};
    return host_.selected_groups();
}

// The common gate of the dialogs: no job running, window not closed, no other flow dialog in the
// slot, and a document open. Methods that show a question first call it again afterwards.
bool GroupOperations::may_open() const {
    return !host_.busy() && !host_.closed() && host_.flow_dialog() == nullptr && host_.editor() != nullptr;
}

// Until a tab is attached, the group's own name is used. The tab's version can differ, for
// instance for a group named through the dictionary.
Text GroupOperations::shown_name(const editor::GroupInfo& group) const {
    return tab_ != nullptr ? tab_->shown_name(group) : group.name;
}

// Gives a dialog its links to the window as callbacks: the parent widget, the status line, an
// OK/Cancel question placed over a given widget, and the notice that it has closed.
flow_dialog::FlowWindow GroupOperations::flow_window() {
    return flow_dialog::FlowWindow{
        host_.root(), [this](const QString& text) { host_.status_line().set(text); },
        [this](QWidget* over, const QString& title, const QString& text) {
            return host_.ask_ok_cancel(title, text, "ja", over);
        },
        [this](flow_dialog::FlowDialog* dialog) {
            // The slot is cleared just when it still holds this dialog; a late notice from an
            // older dialog must not free the slot of a newer one.
            if (host_.flow_dialog() == dialog) host_.set_flow_dialog(nullptr);
        }};
}

// Records what the apply step later compares against. An editor must be open here, as it is
// dereferenced without a test. The text sits behind a shared pointer, so copying the origin into
// several lambdas does not copy the mission text.
flow_dialog::FlowOrigin GroupOperations::origin() const {
    const auto& editor = host_.editor();
    return flow_dialog::FlowOrigin{editor, host_.document_epoch(), editor->revision(),
                                   std::make_shared<const CompactText>(editor->text())};
}

template <class Dialog>
void GroupOperations::show_flow(Dialog* dialog) {
    // The slot is filled before the dialog is presented, so that may_open already refuses a second
    // flow while the first one appears.
    host_.set_flow_dialog(dialog);
    dialog->present();
}

// Lists the group's units in table order with key, name and type. The key is the one from the
// mission table and not a position: with tables at 1 and 3 and a plain value at 2, the result has
// two choices with keys 1 and 3.
std::vector<flow_dialog::UnitChoice> GroupOperations::_unit_choices(const editor::GroupInfo& group) {
    std::vector<flow_dialog::UnitChoice> choices;
    // A group without a node, or whose units entry is missing or not a table, gives an empty list,
    // which callers treat as having nothing to offer.
    if (group.node == nullptr) return choices;
    const lua::Node* units = group.node->value(U"units");
    if (units == nullptr || !units->is_table()) return choices;
    for (const lua::TableEntry& entry : units->as<lua::LuaTable>()->entries) {
        if (!entry.value->is_table()) continue;
        choices.push_back({entry.key.to_key(), editor::string_value(entry.value, U"name"),
                           editor::string_value(entry.value, U"type")});
    }
    return choices;
}

// ---------------------------------------------------------------------------
// Reasons

QString GroupOperations::_delete_reason(const std::vector<editor::GroupInfo>& groups) const {
    return groups.empty() ? crud_text("delete_select") : crud_text("delete_hint");
}

QString GroupOperations::_add_reason(const std::vector<editor::GroupInfo>& groups,
                                     const std::optional<crud::UnitAddPreview>& preview) const {
    // The selection is tested first, because an empty preview can also mean that not exactly one
    // group is selected, and that case has its own text.
    if (groups.size() != 1) return crud_text("unit_add_select_one");
    if (!preview) return crud_text("unit_add_unavailable");
    if (preview->eligible) return crud_text("unit_add_hint");
    return crud_text("unit_add_refused", {{"reason", form_dialog::_bounded(_crud_refusal_text(preview->reason), 400)}});
}

QString GroupOperations::_remove_reason(const std::vector<editor::GroupInfo>& groups) const {
    if (groups.size() != 1) return crud_text("unit_remove_select_one");
    // A removal has to leave a unit behind: with one unit table or none the hint says so, and from
    // two on the command is described as usable.
    if (group_list::unit_tables(groups.front()) <= 1) return crud_text("unit_remove_single");
    return crud_text("unit_remove_hint");
}

QString GroupOperations::_unit_reason(const std::vector<editor::GroupInfo>& groups) const {
    if (host_.editor() == nullptr || groups.size() != 1) return unit_text("select_one");
    if (group_list::unit_tables(groups.front()) == 0) return unit_text("units_missing");
    return unit_text("note");
}

QString GroupOperations::_ai_task_reason(const std::vector<editor::GroupInfo>& groups) const {
    // The order decides the text: a running job hides the other reasons, and a static group gets
    // its own explanation before the general test of the category.
    if (host_.busy()) return crud_text("busy");
    if (host_.editor() != nullptr && groups.size() == 1 && groups.front().category == "static")
        return qs(ai_task_dialog::text("static", "ja"));
    if (host_.editor() != nullptr && groups.size() == 1 &&
        listed(groups.front().category, ai_tasks::OPTION_GROUP_TYPES))
        return qs(ai_task_dialog::text("ready", "ja"));
    return qs(ai_task_dialog::text("select_one", "ja"));
}

// Describes whether units can be added to the one selected group. No value means the question
// could not be put: no document, not exactly one group, or a job running, during which the editor
// is not read here.
std::optional<crud::UnitAddPreview> GroupOperations::_add_preview(const std::vector<editor::GroupInfo>& groups) {
    if (host_.editor() == nullptr || groups.size() != 1 || host_.busy()) return std::nullopt;
    try {
        return crud::describe_add_units(*host_.editor(), groups.front().selector);
    } catch (const editor::EditorError& refused) {
        // A refusal by the editor becomes an ineligible preview that carries the message, so the
        // hint and the dialog can show the reason without handling exceptions.
        return crud::UnitAddPreview{false, refused.what(), groups.front().category, 0};
    }
}

std::optional<GroupOperations::StartKey> GroupOperations::_start_state_key(
    const std::vector<editor::GroupInfo>& groups) const {
    const editor::GroupInfo* group = single_group(groups);
    if (group == nullptr || host_.editor() == nullptr) return std::nullopt;
    // Starts are read for planes and helicopters; for other categories there is no key, and the
    // panel shows a fixed text.
    if (group->category != "plane" && group->category != "helicopter") return std::nullopt;
    // Editor, revision and selector together identify one reading. If the same group stays
    // selected while the revision goes from 5 to 6, the key differs and the start is read again.
    return StartKey{host_.editor().get(), host_.editor()->revision(), group->selector};
}

// Returns the hint for the start panel and brings the cache up to date on the way; start_movable
// relies on this side effect.
QString GroupOperations::refresh_start_panel(const std::vector<editor::GroupInfo>& groups) {
    // While a job runs the cache and the hint stay as they were.
    if (host_.busy()) return _start_cache.text;
    const std::optional<StartKey> key = _start_state_key(groups);
    if (!key) {
        // Without a key the cache is emptied except for its text, so no start information from an
        // earlier selection can make the command look usable.
        _start_cache = {std::nullopt, std::nullopt,
                        groups.size() == 1 && host_.editor() != nullptr ? start_move_text("not_aircraft")
                                                                        : start_move_text("select_one")};
        return _start_cache.text;
    }
    // The key has a value at this point, so a match means that the cached text was made for this
    // very editor, revision and group.
    if (_start_cache.key == key) return _start_cache.text;
    std::optional<start_point::StartInfo> info;
    QString text;
    try {
        info = start_point::describe_start(*host_.editor(), std::get<2>(*key));
        text = info->movable ? start_move_text("hint") : start_move_text("reason", {{"reason", info->reason}});
    } catch (const std::exception& refused) {
        // The reading may have succeeded and building the text failed afterwards. Clearing the
        // information keeps start_movable at false whichever of the two threw.
        info.reset();
        text = start_move_text("unknown", {{"reason", form_dialog::_bounded(refused.what(), 400)}});
    }
    // A failed reading is stored under its key as well, so it is not repeated at each refresh but
    // only after an edit or a new selection.
    _start_cache = {key, std::move(info), text};
    return text;
}

bool GroupOperations::start_movable(const std::vector<editor::GroupInfo>& groups) {
    refresh_start_panel(groups);
    // The key is compared again because refresh_start_panel leaves the cache alone during a job.
    // If group A was cached and B is selected while a job runs, the cached information still says
    // A is movable, but the keys differ and the answer for B is false.
    return _start_cache.info && _start_cache.info->movable && _start_cache.key == _start_state_key(groups);
}

// ---------------------------------------------------------------------------
// Renames

void GroupOperations::rename() {
    if (host_.busy() || host_.closed() || host_.editor() == nullptr) return;
    const std::vector<editor::GroupInfo> selection = host_.selected_groups();
    if (selection.size() != 1) return;
    const editor::GroupInfo& group = selection.front();
    // The prompt holds the name the list shows; a dictionary-named group
    // whose shown name comes back untouched is unchanged.
    const QString current = from_text(shown_name(group));
    const std::optional<QString> answer = host_._modal_call([&] {
        return host_.hooks().ask_text(QStringLiteral("グループ名"), QStringLiteral("新しい名前"), current, "ja");
    });
    if (!answer) return;
    // The comparison uses the shown name, the same text the prompt was filled with. An empty
    // answer is different from no answer: the latter means the prompt was cancelled and ends
    // without a message.
    if (*answer == current) {
        host_.status_line().set(qs(RENAME_UNCHANGED));
        return;
    }
    const Text name = answer->toStdU32String();
    // No callbacks are passed, so apart from the reference question and the status texts, failures
    // of this rename are reported by the host.
    _rename([origin = host_.editor(), selector = group.selector, name](
                bool acknowledge) { return editor::rename_group(*origin, selector, name, acknowledge); },
            shown_name(group), name, qs(RENAME_GROUP_DONE));
}

// Common entry of the group and unit renames. It records the document state as it is now and
// starts the first, unacknowledged pass; the outcome arrives later through the callbacks or the
// status line.
void GroupOperations::_rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name,
                              const Text& new_name, const QString& done_text, std::function<void()> on_success,
                              std::function<void(const QString&)> on_failure) {
    const auto& origin = host_.editor();
    // A running job and a missing document are answered alike, in the status line and through the
    // failure callback, which lets a pending dialog return to a usable state.
    if (host_.busy() || origin == nullptr) {
        host_.status_line().set(qs(RENAME_BUSY));
        if (on_failure) on_failure(qs(RENAME_BUSY));
        return;
    }
    // Kept on the heap and shared, because the failure handler and a possible second pass need it
    // after this method has returned.
    auto run = std::make_shared<RenameRun>();
    run->origin = origin;
    run->epoch = host_.document_epoch();
    run->revision = origin->revision();
    run->attempt = std::move(attempt);
    run->old_name = old_name;
    run->new_name = new_name;
    run->done_text = done_text;
    run->on_success = std::move(on_success);
    run->on_failure = std::move(on_failure);
    start_rename(host_, run, false);
}

void GroupOperations::open_unit_dialog() {
    if (!may_open()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    const editor::GroupInfo* group = single_group(selection);
    if (group == nullptr) return;
    std::vector<flow_dialog::UnitChoice> choices = _unit_choices(*group);
    // The status line explains why nothing opens, for example when the units table exists but
    // holds no tables.
    if (choices.empty()) {
        host_.status_line().set(unit_text("units_missing"));
        return;
    }
    auto* dialog = new flow_dialog::UnitRenameDialog(
        flow_window(), origin(), group->selector, from_text(shown_name(*group)), std::move(choices),
        [this](flow_dialog::UnitRenameDialog& d, const editor::Selector& selector, const lua::LuaKey& key,
               const std::optional<Text>& current, const Text& name) {
            _apply_unit_rename(d, selector, key, current, name);
        });
    show_flow(dialog);
}

void GroupOperations::_apply_unit_rename(flow_dialog::UnitRenameDialog& dialog, const editor::Selector& selector,
                                         const lua::LuaKey& key, const std::optional<Text>& current,
                                         const Text& name) {
    if (host_.busy()) return dialog.fail(qs(RENAME_BUSY));
    const flow_dialog::FlowOrigin& origin = dialog.origin();
    // The unit key and the name at opening belong to the mission the dialog
    // showed: after an undo the key may name another unit.
    if (!dialog_current(host_, origin)) return dialog.fail(qs(RENAME_MOVED));
    // A unit without a name counts as having an empty one, so leaving the field empty for such a
    // unit is reported as unchanged and starts no job.
    if (name == current.value_or(Text())) return dialog.fail(qs(RENAME_UNCHANGED));
    // Set before the rename starts, because a job that is refused calls the failure callback
    // before _rename returns, and that outcome must come after the pending state.
    dialog.set_pending(true);
    // The job can outlast the dialog. A QPointer becomes null when the dialog is destroyed, and
    // the callbacks below test it before they touch anything.
    QPointer<flow_dialog::FlowDialog> alive(&dialog);
    _rename([editor = origin.editor, selector, key, name](
                bool acknowledge) { return editor::rename_unit(*editor, selector, key, name, acknowledge); },
            current.value_or(Text()), name, qs(RENAME_UNIT_DONE),
            [alive] {
                if (alive) alive->finish();
            },
            [alive](const QString& message) {
                if (alive) alive->fail(message);
            });
}

// ---------------------------------------------------------------------------
// Group delete

void GroupOperations::open_delete_dialog() {
    if (!may_open()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    if (selection.empty()) return;
    // Selectors and names are filled in the same loop, so entry i of one belongs to entry i of the
    // other.
    std::vector<editor::Selector> selectors;
    std::vector<std::string> names;
    for (const editor::GroupInfo& group : selection) {
        selectors.push_back(group.selector);
        names.push_back(text::to_utf8(shown_name(group)));
    }
    crud::DeletePreview preview;
    try {
        // The preview is read before any question is asked, so a delete the editor refuses ends
        // here with its reason in the status line.
        preview = crud::describe_delete(*host_.editor(), selector_refs(selectors));
    } catch (const editor::EditorError& refused) {
        host_.status_line().set(
            crud_text("delete_unavailable", {{"reason", form_dialog::_bounded(_crud_refusal_text(refused), 400)}}));
        return;
    }
    // Consent is asked for when the delete can go ahead; a preview that is not deletable goes
    // straight to the dialog.
    if (preview.deletable() && !host_.consent()._confirm_layout_change()) return;
    // The question may have been open for some time, and a job, another flow dialog or the closing
    // of the window in between would make opening wrong.
    if (!may_open()) return;
    auto* dialog = new flow_dialog::DeleteGroupsDialog(
        flow_window(), origin(), std::move(selectors), names, std::move(preview),
        [this](flow_dialog::DeleteGroupsDialog& d, bool acknowledge) { _apply_delete(d, acknowledge); });
    show_flow(dialog);
}

namespace {

using FlowFailure = std::function<bool(flow_dialog::FlowDialog& dialog, std::exception_ptr error)>;

// The failure of a flow edit, in its dialog: `stale` when the mission text
// moved since the dialog opened, else the error's message as `refused`
// reads it; an error that is not a std::exception takes the window's
// failure path.
FlowFailure flow_failure(flow_dialog::FlowOrigin origin, QString stale,
                         std::function<QString(const std::string& message)> refused) {
    return [origin = std::move(origin), stale = std::move(stale), refused = std::move(refused)](
               flow_dialog::FlowDialog& dialog, std::exception_ptr error) {
        // The text is compared before the message is read: if the mission moved, the error is a
        // consequence of that, and the user is told so instead of seeing the editor's refusal.
        if (!(origin.editor->text() == *origin.expected_text)) {
            dialog.fail(stale);
            return true;
        }
        const std::optional<std::string> message = current_message(error);
        // No message means the error is not a std::exception. Answering false leaves it to the
        // host, and the dialog is not changed here.
        if (!message) return false;
        dialog.fail(refused(*message));
        return true;
    };
}

// The refusal of a delete or a unit count change: the group-and-unit reading.
FlowFailure crud_failure(const flow_dialog::FlowOrigin& origin) {
    return flow_failure(origin, crud_text("stale"), [](const std::string& message) {
        return crud_text("refused", {{"reason", form_dialog::_bounded(_crud_refusal_text(message), 500)}});
    });
}

// Marks the dialog pending and runs the operation as one edit job with the
// done text: its success finishes the dialog, its failure goes to `failure`
// while the dialog lives; a job that did not start fails the dialog with
// `busy`.
void run_flow_edit(WindowHost& host, flow_dialog::FlowDialog& dialog, std::function<std::any()> operation,
                   SuccessText done, FlowFailure failure, bool structural, const QString& busy) {
    // The dialog is marked first, so that any outcome, including one that arrives before edit
    // returns, finds it pending.
    dialog.set_pending(true);
    QPointer<flow_dialog::FlowDialog> alive(&dialog);
    const bool started = job_started(host, [&] {
        // The callers build the operation from copies of the selection, the input and the origin,
        // so it does not depend on the dialog still existing when it runs.
        host.edit(
            std::move(operation), std::move(done), false,
            [alive] {
                if (alive) alive->finish();
            },
            [alive, failure = std::move(failure)](std::exception_ptr error) {
                // With the dialog gone there is nowhere to show the reason, so the error goes back
                // to the host.
                return alive ? failure(*alive, error) : false;
            },
            structural);
    });
    // The pending test keeps an outcome that already reached the dialog from being replaced by the
    // busy text.
    if (!started && alive && alive->pending()) alive->fail(busy);
}

}  // namespace

void GroupOperations::_apply_delete(flow_dialog::DeleteGroupsDialog& dialog, bool acknowledge) {
    if (host_.busy()) return dialog.fail(crud_text("busy"));
    if (!dialog_current(host_, dialog.origin())) return dialog.fail(crud_text("stale"));
    // Copied from the dialog, because both the operation and the failure handler use it after this
    // method has returned.
    const flow_dialog::FlowOrigin origin = dialog.origin();
    // The last flag marks the edit as structural. Delete and unit removal pass true; adding units
    // and moving a start pass false.
    run_flow_edit(
        host_, dialog,
        [origin, selectors = dialog.selectors(), acknowledge] {
            return std::any(
                crud::delete_groups(*origin.editor, selector_refs(selectors), acknowledge, *origin.expected_text));
        },
        [acknowledge](const std::any& result) {
            // The cast has to name the exact type that delete_groups returns, here a 64-bit
            // integer. The number shown is the one the edit reports, not the size of the
            // selection.
            const auto count = std::any_cast<std::int64_t>(result);
            return crud_text(acknowledge ? "deleted_ack" : "deleted", {{"count", std::to_string(count)}});
        },
        crud_failure(origin), true, crud_text("busy"));
}

// ---------------------------------------------------------------------------
// Unit add and remove

void GroupOperations::open_unit_add_dialog() {
    if (!may_open()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    const editor::GroupInfo* group = single_group(selection);
    if (group == nullptr) return;
    const std::optional<crud::UnitAddPreview> preview = _add_preview(selection);
    // No preview means that nothing could be asked. An ineligible preview does go on to the
    // dialog, which receives it with its reason.
    if (!preview) return;
    auto* dialog = new flow_dialog::UnitAddDialog(
        flow_window(), origin(), group->selector, from_text(shown_name(*group)), *preview,
        [this](flow_dialog::UnitAddDialog& d, const editor::Selector& selector, const QString& count) {
            _apply_unit_add(d, selector, count);
        });
    show_flow(dialog);
}

void GroupOperations::_apply_unit_add(flow_dialog::UnitAddDialog& dialog, const editor::Selector& selector,
                                      const QString& count_text) {
    if (host_.busy()) return dialog.fail(crud_text("busy"));
    if (!dialog_current(host_, dialog.origin())) return dialog.fail(crud_text("stale"));
    const std::int64_t count = flow_dialog::unit_add_count(count_text.toStdString());
    // Both ends of the range are allowed: 1 and the maximum pass, while 0, negative numbers and
    // maximum plus 1 are refused in the dialog before a job starts.
    if (count < 1 || count > crud::MAX_ADDED_UNITS)
        return dialog.fail(crud_text("count_invalid", {{"max", std::to_string(crud::MAX_ADDED_UNITS)}}));
    const flow_dialog::FlowOrigin origin = dialog.origin();
    run_flow_edit(
        host_, dialog,
        [origin, selector, count] {
            return std::any(crud::add_units(*origin.editor, selector, count, *origin.expected_text));
        },
        [](const std::any& result) {
            // The edit returns the keys of the new units, so three keys give a count of 3. Casting
            // to a const reference avoids copying the list.
            const auto& keys = std::any_cast<const std::vector<std::int64_t>&>(result);
            return crud_text("unit_added", {{"count", std::to_string(keys.size())}});
        },
        crud_failure(origin), false, crud_text("busy"));
}

void GroupOperations::open_unit_remove_dialog() {
    if (!may_open()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    const editor::GroupInfo* group = single_group(selection);
    if (group == nullptr) return;
    std::vector<flow_dialog::UnitChoice> choices = _unit_choices(*group);
    // This counts the units that can be listed, which skips entries that are not tables. Two
    // choices are the least that allow one to go and one to stay.
    if (choices.size() < 2) {
        host_.status_line().set(crud_text("unit_remove_single"));
        return;
    }
    // The same origin goes to the preview and to the dialog, so the list, the preview and the
    // later removal refer to one state of the mission.
    const flow_dialog::FlowOrigin opened = origin();
    const editor::Selector selector = group->selector;
    // The preview reads the editor the dialog was opened on, never while a
    // job runs (the dialog's list is off while its removal runs).
    auto preview = [this, opened, selector](const std::vector<lua::LuaKey>& keys) {
        // The preview has no return value for a refusal, so it throws an EditorError and leaves
        // showing the message to its caller.
        if (host_.busy()) throw editor::EditorError(std::string(RENAME_BUSY));
        std::vector<std::int64_t> numbers;
        for (const lua::LuaKey& key : keys) {
            // Lua table keys may be strings or other values, but the removal works with integers;
            // a key such as 2 is taken over, and a key without an integer value ends the preview.
            const auto number = key.as_int64();
            if (!number) throw editor::EditorError("Unit keys must be integers");
            numbers.push_back(*number);
        }
        return crud::describe_remove_units(*opened.editor, selector, numbers);
    };
    auto* dialog = new flow_dialog::UnitRemoveDialog(
        flow_window(), opened, selector, from_text(shown_name(*group)), std::move(choices), std::move(preview),
        [this](flow_dialog::UnitRemoveDialog& d, const editor::Selector& s, const std::vector<lua::LuaKey>& keys,
               bool acknowledge) { _apply_unit_remove(d, s, keys, acknowledge); });
    show_flow(dialog);
}

void GroupOperations::_apply_unit_remove(flow_dialog::UnitRemoveDialog& dialog, const editor::Selector& selector,
                                         const std::vector<lua::LuaKey>& keys, bool acknowledge) {
    if (host_.busy()) return dialog.fail(crud_text("busy"));
    if (!dialog_current(host_, dialog.origin())) return dialog.fail(crud_text("stale"));
    // Created before the question, because the dialog may be destroyed while the question is open,
    // and the reference parameter alone could not tell.
    QPointer<flow_dialog::FlowDialog> alive(&dialog);
    // Declining returns without a message: no job was started and the dialog was not marked
    // pending, so it stays as it was.
    if (!host_.consent()._confirm_layout_change(&dialog)) return;
    // The pointer is tested first, so closed() is not called on a destroyed dialog. After this
    // line the dialog reference can be used again.
    if (!alive || alive->closed()) return;
    // A job may have started while the question was open.
    if (host_.busy()) return dialog.fail(crud_text("busy"));
    // The document is compared a second time for the same reason: an edit during the question
    // would make the chosen keys refer to other units.
    if (!dialog_current(host_, dialog.origin())) return dialog.fail(crud_text("stale"));
    std::vector<std::int64_t> numbers;
    for (const lua::LuaKey& key : keys) numbers.push_back(key.as_int64().value_or(0));
    const flow_dialog::FlowOrigin origin = dialog.origin();
    run_flow_edit(
        host_, dialog,
        [origin, selector, numbers, acknowledge] {
            return std::any(
                crud::remove_units(*origin.editor, selector, numbers, acknowledge, *origin.expected_text));
        },
        [](const std::any& result) {
            return crud_text("unit_removed", {{"count", std::to_string(std::any_cast<std::int64_t>(result))}});
        },
        crud_failure(origin), true, crud_text("busy"));
}

// ---------------------------------------------------------------------------
// Start move

void GroupOperations::open_start_dialog() {
    if (host_.busy() || host_.closed() || host_.flow_dialog() != nullptr || host_.editor() == nullptr) return;
    const std::vector<editor::GroupInfo> selection = groups();
    // The key is used here as a test for exactly one plane or helicopter group, and its third part
    // supplies the selector.
    const std::optional<StartKey> key = _start_state_key(selection);
    if (!key) {
        host_.status_line().set(start_move_text("select_one"));
        return;
    }
    start_point::StartInfo info;
    // Reads the start afresh instead of using the panel's cache, since the dialog needs the
    // details as they are at this moment.
    try {
        info = start_point::describe_start(*host_.editor(), std::get<2>(*key));
    } catch (const std::exception& refused) {
        host_.status_line().set(start_move_text("unknown", {{"reason", form_dialog::_bounded(refused.what(), 400)}}));
        return;
    }
    if (!info.movable) {
        host_.status_line().set(
            qs(form_dialog::_bounded(text_of(START_TEXT, "reason", {{"reason", info.reason}}), 400)));
        return;
    }
    // The key exists only for a selection of exactly one group, so the single_group result at the
    // end of this call is not null.
    auto* dialog = new flow_dialog::StartMoveDialog(
        flow_window(), origin(), std::move(info),
        [this](flow_dialog::StartMoveDialog& d, const QString& x, const QString& y, const std::optional<QString>& alt) {
            _apply_start_move(d, x, y, alt);
        },
        shown_name(*single_group(selection)));
    show_flow(dialog);
}

void GroupOperations::_apply_start_move(flow_dialog::StartMoveDialog& dialog, const QString& x, const QString& y,
                                        const std::optional<QString>& alt) {
    if (host_.busy()) return dialog.fail(start_move_text("busy"));
    const flow_dialog::FlowOrigin origin = dialog.origin();
    // Editor and epoch are compared here, not the revision. A changed mission text is dealt with
    // further on: the edit receives the expected text, and the failure handler shows the stale
    // message if the text moved.
    if (!host_._document_current(origin.editor.get(), origin.epoch)) return dialog.fail(start_move_text("stale"));
    const editor::Selector selector = dialog.selector();
    // The name is taken now, because the done text is made after the edit, when the dialog may no
    // longer exist.
    const std::string name = form_dialog::_bounded(text::to_utf8(dialog.name()), 80);
    // Stays empty when the dialog gives no altitude, and is handed to the move in that form.
    std::optional<spatial::Number> altitude;
    if (alt) altitude = spatial::Number(alt->toStdU32String());
    run_flow_edit(
        host_, dialog,
        [origin, selector, xs = x.toStdU32String(), ys = y.toStdU32String(), altitude] {
            // The coordinates become numbers inside the operation, so an exception from the
            // conversion takes the same path as a refused move and appears in the dialog.
            return std::any(start_point::move_start(*origin.editor, selector, spatial::Number(xs),
                                                    spatial::Number(ys), altitude, *origin.expected_text));
        },
        [name](const std::any& result) {
            // False means the move changed nothing; that is a success as well, with its own text
            // and without the group's name.
            return std::any_cast<bool>(result) ? start_move_text("moved", {{"name", name}}) : start_move_text("noop");
        },
        flow_failure(origin, start_move_text("stale"),
                     [](const std::string& message) {
                         return start_move_text("input",
                                                {{"reason", form_dialog::_bounded(_refusal_text(message), 500)}});
                     }),
        false, start_move_text("busy"));
}

// ---------------------------------------------------------------------------
// Radio presets and AI tasks

void GroupOperations::open_radio_dialog() {
    // The modal dialogs also require that the window is not blocked, a test the flow dialogs do
    // not make.
    if (!may_open() || host_.blocked()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    const editor::GroupInfo* group = single_group(selection);
    if (group == nullptr || !listed(group->category, radio_presets::RADIO_CATEGORIES)) return;
    const auto origin = host_.editor();
    const editor::Selector selector = group->selector;
    std::vector<radio_presets::UnitSummary> units;
    radio_presets::RadioPresets presets;
    try {
        units = radio_presets::group_units(*origin, selector);
        // Returning here also protects the next step, which takes the first unit of the list.
        if (units.empty()) {
            host_.status_line().set(qs(radio_dialog::text("no_units", "ja")));
            return;
        }
        // The dialog starts with the presets of the first unit; for other units it asks through
        // the describe callback.
        presets = radio_presets::describe_radio_presets(*origin, selector, units.front().key);
    } catch (const editor::EditorError& refused) {
        host_.status_line().set(qs(form_dialog::_bounded(refused.what(), 400)));
        return;
    }
    // Recorded before the dialog opens, so a submit is judged against the mission from which the
    // presets were read.
    const SubmitHost submit_host = dialog_submit_host(host_, &radio_dialog::text);
    const auto describe = [this, origin, selector](const lua::LuaKey& key) {
        // The editor is not read while a job runs; the exception carries the busy text to the
        // dialog.
        if (host_.busy()) throw editor::EditorError(radio_dialog::text("busy", "ja"));
        return radio_presets::describe_radio_presets(*origin, selector, key);
    };
    const auto submit = [this, submit_host, selector](const radio_dialog::RadioRequest& request) {
        const auto operation = [origin = submit_host.origin, expected = submit_host.expected_text, selector,
                                request] {
            // A request with a unit key changes that one unit, and a request without a key applies
            // the changes to the whole group. Both return an int, which the cast after the submit
            // depends on.
            if (request.unit_key)
                return std::any(radio_presets::apply_radio_presets(*origin, selector, *request.unit_key,
                                                                    request.changes, expected));
            return std::any(radio_presets::apply_radio_presets_to_group(*origin, selector, request.changes, expected));
        };
        return std::any_cast<int>(host_._submit(submit_host, operation));
    };
    const Text name = shown_name(*group);
    // The presets and units are moved into the dialog and must not be used after this call.
    host_._modal_call([&] {
        radio_dialog::show_radio_dialog(host_.root(), std::move(presets), std::move(units), describe, submit, "ja",
                                        name);
    });
}

void GroupOperations::open_ai_task_dialog() {
    if (!may_open() || host_.blocked()) return;
    const std::vector<editor::GroupInfo> selection = groups();
    const editor::GroupInfo* group = single_group(selection);
    // The same category list decides the hint in _ai_task_reason, so the command opens for the
    // groups that the hint calls ready.
    if (group == nullptr || !listed(group->category, ai_tasks::OPTION_GROUP_TYPES)) return;
    const auto origin = host_.editor();
    const editor::Selector selector = group->selector;
    std::vector<ai_tasks::RoutePointTasks> model;
    try {
        // The route point tasks are read before the dialog is built, so a refusal shows in the
        // status line and no empty dialog appears.
        model = ai_tasks::describe_point_tasks(*origin, selector);
    } catch (const editor::EditorError& refused) {
        host_.status_line().set(qs(form_dialog::_bounded(refused.what(), 400)));
        return;
    }
    const SubmitHost submit_host = dialog_submit_host(host_, &ai_task_dialog::text);
    const auto submit = [this, submit_host, selector](const ai_task_dialog::AiTaskRequest& request) {
        // The operation owns copies of the changes, the selector and the expected text, and its
        // shared pointer keeps the editor alive, so it needs nothing from the request once it is
        // built.
        const auto operation = [origin = submit_host.origin, expected = submit_host.expected_text, selector,
                                changes = request.changes] {
            return std::any(ai_tasks::apply_point_task_options(*origin, selector, changes, expected));
        };
        // The submit returns the result of the operation, here the int from
        // apply_point_task_options, which the dialog receives as the answer to its request.
        return std::any_cast<int>(host_._submit(submit_host, operation));
    };
    const Text name = shown_name(*group);
    const std::string category = group->category;
    host_._modal_call([&] {
        ai_task_dialog::show_ai_task_dialog(host_.root(), name, category, std::move(model), submit, "ja");
    });
}

}  // namespace quorvane::gui
