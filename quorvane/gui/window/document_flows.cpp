/*
 * Opens, creates, saves and steps through the history of the window's mission, and runs the route
 * table dialog for one group. Opening a file, the demo or a new mission goes through
 * `confirm_leave`, which asks about drafts and unsaved changes and may hand its continuation to
 * `save_as`, to run after the save. Dialogs can outlast the document they were opened for, so a
 * flow notes the editor and document epoch at its start and compares them again after a dialog
 * before acting. The new-mission and route flows also hold a token each, numbered from one shared
 * counter, so neither can be started twice and either can be cancelled from outside.
 */
#include "quorvane/gui/window/document_flows.hpp"

#include <QWidget>

#include <exception>
#include <map>
#include <stdexcept>
#include <system_error>

#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/models/form_dialog_model.hpp"
#include "quorvane/core/models/route_table_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"
#include "quorvane/gui/dialogs/new_mission_dialog.hpp"
#include "quorvane/gui/dialogs/route_table_dialog.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// Replaces every occurrence of the key in braces. The key is passed without them: key "before"
// with value "3" turns "{before} → {after}" into "3 → {after}", and a second call fills the rest.
QString fill(QString text, const QString& key, const QString& value) {
    return text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
}

QString base_name(const std::filesystem::path& path) { return QString::fromStdU16String(path.filename().u16string()); }

// The new-mission flow's texts and the route table's, Japanese and English.
using FlowTexts = std::map<std::string_view, std::pair<std::string_view, std::string_view>>;

// Built on the first call and kept for the program's life. The views in it point at string
// literals, so they stay valid just as long.
const FlowTexts& NEW_MISSION_TEXT() {
    static const FlowTexts table = {
        {"created", {"新規ミッションを作成しました。まだ保存されていません。", "New mission created. It has not been saved yet."}},
        {"cancelled",
         {"新規作成を取り消しました。開いているミッションは変更されていません。",
          "New mission cancelled. The open mission is unchanged."}},
        {"failed_title", {"新規ミッションを開けませんでした", "Could not open the new mission"}},
        {"failed",
         {"候補を編集用に開けませんでした。開いているミッションは変更されていません。",
          "The candidate could not be opened for editing. The open mission is unchanged."}},
    };
    return table;
}

const FlowTexts& ROUTE_TABLE_TEXT() {
    static const FlowTexts table = {
        {"select_one",
         {"経路表は、左の一覧で航空機・ヘリコプターのグループを 1 つだけ選んでから開いてください。",
          "Select exactly one aircraft or helicopter group in the group list before opening the route table."}},
        {"unsupported",
         {"この経路は構造編集の対象外です: {reason}", "This route is outside structural editing support: {reason}"}},
        {"applied",
         {"経路表を適用しました（{name}: {before} → {after} 点、1 回の履歴）。DCS 本体での読込は未検証です。",
          "Route table applied ({name}: {before} → {after} points, one history step). Native DCS loading is "
          "unverified."}},
        {"noop",
         {"経路表に変更はありませんでした。ミッション・履歴・やり直しはそのままです。",
          "The route table had no changes. Mission, history and redo are unchanged."}},
        {"cancelled",
         {"経路表を閉じました。下書きは破棄され、ミッションは変更されていません。",
          "Route table closed. Drafts were discarded; the mission is unchanged."}},
    };
    return table;
}

// The key must be in the table: `at` throws for an unknown one. Japanese is the fallback for
// whatever does not resolve to "en".
QString table_text(const FlowTexts& table, std::string_view key, std::string_view language) {
    const auto& [ja, en] = table.at(key);
    return qs(resolve_language(language) == "en" ? en : ja);
}

// The route form's drafts wait for their own apply or revert first.
constexpr std::string_view ROUTE_DRAFTS_TEXT =
    "このグループの航路に未適用の入力があります。先に適用するか「入力を戻す」で破棄してから経路表を開いてください。";
// These limits cut only the inserted part (reason, group name or error text), before it goes into
// its sentence, so the sentence around it stays complete.
constexpr std::size_t UNSUPPORTED_REASON_CHARS = 400;
constexpr std::size_t APPLIED_NAME_CHARS = 80;
constexpr std::size_t ERROR_BOX_CHARS = 2000;

// Used both to enable the route table button and to check again when the command runs, so the two
// agree on which groups qualify.
bool route_category(const editor::GroupInfo& group) {
    return group.category == "plane" || group.category == "helicopter";
}

// What a document flow keeps from its start: the open document and the
// document epoch, the flow's language and its end notification, which runs
// at most once. The flow is current while that document is still the open
// one and the caller's own test, when given, agrees.
class FlowGuard {
public:
    // An absent language code is passed on as none, which leaves the choice to the host. `current`
    // is set in the body because it needs `host_`, which is declared last and so initialised after
    // the other members.
    FlowGuard(WindowHost& host, std::function<void()> on_finished, const std::optional<std::string>& code,
              std::function<bool()> is_current)
        : origin(host.editor()),
          epoch(host.document_epoch()),
          language(host._language(code ? std::optional<std::string_view>(*code) : std::nullopt)),
          notify(detail::_once(std::move(on_finished))),
          host_(&host) {
        // Captures values instead of the guard itself, so copies passed to `save_as` or to a job
        // still work after the guard's function has returned. The document is held as a plain
        // pointer because it is only compared.
        current = [window = host_, document = origin.get(), captured = epoch, test = std::move(is_current)] {
            return window->_document_current(document, captured) && (!test || test());
        };
    }

    std::shared_ptr<editor::Editor> origin;
    std::uint64_t epoch = 0;
    std::string language;
    std::function<void()> notify;
    std::function<bool()> current;

    // Ends the flow: the notification runs; answers false.
    bool stop() const {
        // The fixed false lets callers end with `return flow.stop()`. Calling it after the
        // notification has already run does no harm, since that runs at most once.
        notify();
        return false;
    }

    // The unapplied-inputs question (OK/Cancel with the count): true to go
    // on. Otherwise the flow has stopped: it is no longer current, or Cancel
    // was chosen, which shows the cancel text.
    bool drafts_question(std::size_t count, std::string_view title, std::string_view question,
                         std::string_view cancelled) const {
        const bool go_on = host_->ask_ok_cancel(
            flow_text(title, language),
            fill(flow_text(question, language), QStringLiteral("count"),
                 QString::number(static_cast<qulonglong>(count))),
            language);
        // Tested before the answer: the document may have changed while the question was open, and
        // the cancel text would then be shown for the wrong one.
        if (!current()) return stop();
        if (!go_on) {
            host_->status_line().set(flow_text(cancelled, language));
            return stop();
        }
        return true;
    }

private:
    WindowHost* host_;
};

}  // namespace

// The default way to turn a dialog's candidate into an editor. It is a replaceable member, so
// `new_mission` also handles a function that throws or returns null.
DocumentFlows::DocumentFlows(WindowHost& host, RenumberConsent& consent)
    : open_candidate([](const new_mission::NewMissionCandidate& candidate) {
          return std::make_shared<editor::Editor>(candidate.to_archive());
      }),
      host_(host),
      consent_(consent) {}

void DocumentFlows::attach() {
    host_.set_command(FrameCommand::new_mission, [this] { new_mission(); });
    host_.group_tab().set_command(
        GroupControl::route_table,
        GroupCommand{[this] { edit_route_table(); },
                     [this](const group_list::ControlState& state) {
                         // The size test must come before `front()`, which is undefined on an
                         // empty selection. The button is also off while a route flow holds its
                         // token.
                         return !_route_flow_token && state.groups.size() == 1 && route_category(state.groups.front());
                     },
                     {}});
}

// Dropping the tokens closes no dialog. It makes the `valid` test of a running flow fail, so the
// flow ends without touching the window once its dialog returns.
void DocumentFlows::stop_flows() {
    _new_flow_token.reset();
    _route_flow_token.reset();
}

// True means the flow went on, false that it stopped. With a save in between, true comes back
// before the save's result is known, so callers put the follow-up work in the continuation and not
// after the call.
bool DocumentFlows::confirm_leave(std::function<void()> continuation, std::function<void()> on_finished,
                                  std::optional<std::string> language, std::function<bool()> is_current) {
    const FlowGuard flow(host_, std::move(on_finished), language, std::move(is_current));
    if (host_.busy() || !flow.current()) return flow.stop();
    // The continuation runs before the notification, so whoever is notified sees the work already
    // begun.
    const auto go_on = [&] {
        if (continuation) continuation();
        flow.notify();
        return true;
    };
    if (host_.editor() == nullptr) return go_on();
    // `drafts_question` has already notified when it answers false, so a plain return is enough
    // here.
    if (const std::size_t drafts = consent_._unapplied_draft_count();
        drafts > 0 && !flow.drafts_question(drafts, "draft_title", "draft_leave", "draft_cancel"))
        return false;
    if (!host_.effective_unsaved(host_.editor().get())) return go_on();
    const std::optional<bool> answer = host_.ask_yes_no_cancel(
        flow_text("save_title", flow.language), flow_text("save_question", flow.language), flow.language);
    // No answer means Cancel, which is distinct from No: Cancel stops the flow, while No falls
    // through and continues without saving.
    if (!flow.current() || !answer) return flow.stop();
    // The drafts were asked about above, so the save is told not to warn again. It also takes over
    // the notification, which is therefore not called here.
    if (*answer) {
        // The continuation runs only when the save succeeds; the flow went on
        // either way.
        save_as(std::move(continuation), false, flow.notify, flow.language, flow.current);
        return true;
    }
    // No: the unsaved changes go with the document.
    return go_on();
}

void DocumentFlows::open_file() {
    if (host_.busy() || host_.closed()) return;
    // The file type is named as the save chooser names it.
    const QString filter = flow_text("filetype", host_._language()) + QStringLiteral(" (*.miz)");
    const auto chosen =
        host_._modal_call([&] { return host_.hooks().open_file(QStringLiteral("DCS ミッションを開く"), filter); });
    // No path was chosen, so nothing is asked and the open mission stays.
    if (!chosen) return;
    open_path(*chosen);
}

// Shared by files and the demo. The editor is made inside the job and installed only on success,
// so the open mission is kept until its replacement is ready.
void DocumentFlows::_load_job(const QString& label, std::function<std::shared_ptr<editor::Editor>()> make_editor,
                              std::optional<std::filesystem::path> file) {
    if (host_.busy() || host_.closed()) return;
    confirm_leave([this, label, make_editor = std::move(make_editor), file = std::move(file)] {
        Job<std::shared_ptr<editor::Editor>> job;
        job.kind = JobKind::load;
        job.label = label;
        job.operation = make_editor;
        job.on_success = [this, file](std::shared_ptr<editor::Editor>& opened) {
            // The demo passes no file and so leaves the remembered folder alone.
            if (file) host_.remember_mission_folder(*file);
            host_.set_editor(std::move(opened));
        };
        host_.jobs().run_job(std::move(job));
    });
}

void DocumentFlows::open_path(const std::filesystem::path& path) {
    _load_job(QStringLiteral("ミッションを読み込んでいます…"),
              [path] { return std::make_shared<editor::Editor>(editor::Editor::open(path)); }, path);
}

void DocumentFlows::open_demo() {
    _load_job(QStringLiteral("合成デモを読み込んでいます…"), [] {
        const std::string bytes = demo::create_demo_bytes();
        return std::make_shared<editor::Editor>(archive::MissionArchive::from_bytes(bytes));
    });
}

void DocumentFlows::new_mission() {
    if (host_.busy() || host_.closed() || _new_flow_token) return;
    // The counter only goes up, so a flow that was stopped cannot mistake a later flow's token for
    // its own.
    const std::uint64_t token = ++flow_serial_;
    _new_flow_token = token;
    // Holding the shared pointer for the whole function keeps the old editor's address from being
    // reused, which the pointer comparison in `valid` relies on.
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::uint64_t epoch = host_.document_epoch();
    std::string language = host_._language();
    const std::function<bool()> valid = [this, token, document = origin.get(), epoch] {
        return _new_flow_token == token && host_._document_current(document, epoch);
    };
    // Clears the token only if it is still this flow's, so a late end cannot release a newer flow.
    const std::function<void()> end = detail::_once([this, token] {
        if (_new_flow_token == token) _new_flow_token.reset();
    });

    std::vector<Text> theatres;
    new_mission_dialog::TerrainLookup terrain;
    if (host_.install_path()) {
        const TerrainSource source = host_.terrain_source();
        if (source.theatres) theatres = source.theatres();
        // `source` lives only in this block, so the lookup copies the layer function. With no
        // install path or no layer, `terrain` stays empty.
        if (source.layer)
            terrain = [layer = source.layer](const Text& theatre) {
                const TerrainLayer read = layer(theatre);
                return new_mission_dialog::TerrainLayers{read.geo, read.lines};
            };
    }
    std::shared_ptr<const catalog::InstallCatalog> catalog;
    // The dialog gets its own copy, independent of later changes to the host's catalog.
    if (host_.install_catalog()) catalog = std::make_shared<const catalog::InstallCatalog>(*host_.install_catalog());
    const std::optional<new_mission_dialog::NewMissionDialogResult> result = host_._modal_call([&] {
        return new_mission_dialog::show_new_mission_dialog(host_.root(), language, std::move(theatres),
                                                           std::move(catalog), std::move(terrain));
    });
    // Checked before the result, so that a flow stopped meanwhile does not write a cancel message
    // over the window's current status.
    if (!valid()) return end();
    if (!result) {
        host_.status_line().set(table_text(NEW_MISSION_TEXT(), "cancelled", language));
        return end();
    }
    // From here on messages use the language chosen in the dialog, not the window's language at
    // the start.
    language = resolve_language(result->language);
    std::shared_ptr<editor::Editor> made;
    try {
        made = open_candidate(result->candidate);
        // Turns a null editor into an exception, so both kinds of failure are reported by the one
        // handler below.
        if (made == nullptr) throw std::runtime_error("no editor was made for the candidate");
    } catch (...) {
        // The error's own text, without the name of its C++ type.
        const QString reason = detail::error_text(std::current_exception());
        if (valid()) {
            // The sentence stays whole; only the error under it is cut.
            host_.status_line().set(table_text(NEW_MISSION_TEXT(), "failed", language));
            host_.show_error(table_text(NEW_MISSION_TEXT(), "failed_title", language),
                             table_text(NEW_MISSION_TEXT(), "failed", language) + QLatin1Char('\n') +
                                 cut_text(reason, ERROR_BOX_CHARS));
        }
        return end();
    }
    if (!valid()) return end();
    // The candidate is already opened at this point, so the user is asked about leaving the
    // current mission only when there is something to replace it with.
    confirm_leave(
        [this, valid, made, language] {
            // Tested again because the continuation may run at the end of a save job, long after
            // `confirm_leave` was called.
            if (!valid() || host_.busy()) return;
            host_.set_editor(made, true, language);
            host_.status_line().set(table_text(NEW_MISSION_TEXT(), "created", language));
        },
        end, language, valid);
}

void DocumentFlows::edit_route_table() {
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    if (host_.busy() || host_.closed() || origin == nullptr || _route_flow_token) return;
    const std::string language = host_._language();
    const std::vector<editor::GroupInfo> groups = host_.selected_groups();
    if (groups.size() != 1 || !route_category(groups.front())) {
        host_.status_line().set(table_text(ROUTE_TABLE_TEXT(), "select_one", language));
        return;
    }
    const editor::GroupInfo& group = groups.front();
    // Every input written in the route form is a draft already.
    const auto& forms = consent_.detail_forms();
    // Drafts count only if they belong to this very document. The record's link to its editor is
    // weak, so one whose editor is gone gives null and does not match.
    if (const auto route = forms.find("route"); route != forms.end() && route->second.editor.lock() == origin) {
        const auto drafts = route->second.drafts.find(group.selector);
        if (drafts != route->second.drafts.end() && !drafts->second.empty()) {
            host_.status_line().set(qs(ROUTE_DRAFTS_TEXT));
            return;
        }
    }
    const std::uint64_t token = ++flow_serial_;
    _route_flow_token = token;
    // Taken before the dialog opens, so that the same groups are selected again after an applied
    // change.
    const std::vector<editor::Selector> selection = host_.selected();
    const std::uint64_t epoch = host_.document_epoch();
    const std::function<bool()> valid = [this, token, document = origin.get(), epoch] {
        return _route_flow_token == token && host_._document_current(document, epoch);
    };
    // Validity is read first, because clearing the token makes `valid` false. The controls are
    // then updated with the token gone, which lets the route table button come back on.
    const auto finish = [this, token, valid] {
        const bool was_valid = valid();
        if (_route_flow_token == token) _route_flow_token.reset();
        if (was_valid && !host_.closed()) host_.update_controls();
    };
    const std::string name = text::to_utf8(host_.group_tab().shown_name(group));
    std::optional<route_table::RouteSession> made;
    try {
        // Asked at commit time, not when the dialog opens: `closed` if the flow or document is out
        // of date, `busy` while a job runs, and nothing when the commit may proceed.
        made = route_table::make_session(*origin, group.selector, name, [this, valid]() -> std::optional<route_table::CommitStatus> {
            if (!valid()) return route_table::CommitStatus::closed;
            if (host_.busy()) return route_table::CommitStatus::busy;
            return std::nullopt;
        });
    } catch (const ValueError& error) {
        host_.status_line().set(fill(table_text(ROUTE_TABLE_TEXT(), "unsupported", language), QStringLiteral("reason"),
                                     cut_text(QString::fromUtf8(error.what()), UNSUPPORTED_REASON_CHARS)));
        finish();
        return;
    }
    // A script risk this document's user has acknowledged is not asked again.
    const route_table::RouteSession session(
        made->group_name(), made->selector(), made->points(), made->expected_text(),
        host_.route_acknowledgements().guard<route_table::RouteCommitResult, route_edit::Order, route_edit::Changes>(
            origin.get(), [origin] { return origin->source_fingerprint(); }, made->commit_fn()));
    // The point count from before any edit, kept for the "before → after" message.
    const std::size_t before = made->points().size();
    // With the token set, this turns the route table button off for as long as the dialog is open.
    host_.update_controls();
    const std::optional<route_table::RouteCommitResult> result =
        route_table::show_route_dialog(host_.root(), session, language);
    if (!valid()) return finish();
    if (!result) {
        host_.status_line().set(table_text(ROUTE_TABLE_TEXT(), "cancelled", language));
    } else if (result->status == route_table::CommitStatus::applied) {
        host_.refresh(selection);
        // The change is already applied, so a failure to count the points again must not hide
        // that: the message then shows "?" as the new count.
        QString after = QStringLiteral("?");
        try {
            after = QString::number(static_cast<qulonglong>(route_table::describe_route_points(*origin, group.selector).size()));
        } catch (...) {
        }
        QString shown = table_text(ROUTE_TABLE_TEXT(), "applied", language);
        shown = fill(shown, QStringLiteral("name"), cut_text(qs(name), APPLIED_NAME_CHARS));
        shown = fill(shown, QStringLiteral("before"), QString::number(static_cast<qulonglong>(before)));
        shown = fill(shown, QStringLiteral("after"), after);
        host_.status_line().set(shown);
    } else {
        host_.status_line().set(table_text(ROUTE_TABLE_TEXT(), "noop", language));
    }
    finish();
}

// A generated mission is tested first and gets a fixed name. An opened "strike.miz" gives
// "strike-edited.miz", and a document with no source path gets the demo's name.
QString DocumentFlows::_proposed_name() const {
    const auto& open = host_.editor();
    if (open == nullptr) return {};
    const auto& status = host_.document_status();
    if (host_.is_generated(open.get())) return QStringLiteral("new-mission.miz");
    if (status && status->source_path)
        return QString::fromStdU16String(status->source_path->stem().u16string()) + QStringLiteral("-edited.miz");
    return QStringLiteral("synthetic-demo-edited.miz");
}

// False means the flow stopped before a job was made; otherwise the answer is that of `run_job`.
// `after` runs only from the job's success handler.
bool DocumentFlows::save_as(std::function<void()> after, bool warn_drafts, std::function<void()> on_finished,
                            std::optional<std::string> language, std::function<bool()> is_current) {
    const FlowGuard flow(host_, std::move(on_finished), language, std::move(is_current));
    if (host_.busy() || flow.origin == nullptr || !flow.current()) return flow.stop();
    // The drafts are kept either way: they are not part of the save.
    if (const std::size_t drafts = consent_._unapplied_draft_count();
        warn_drafts && drafts > 0 && !flow.drafts_question(drafts, "draft_save_title", "draft_save", "save_cancel"))
        return false;
    const QString proposed = _proposed_name();
    const QString filter = flow_text("filetype", flow.language) + QStringLiteral(" (*.miz)");
    const auto chosen = host_._modal_call(
        [&] { return host_.hooks().save_file(flow_text("filename_title", flow.language), proposed, filter); });
    if (!flow.current() || !chosen) return flow.stop();
    std::filesystem::path path = *chosen;
    // Typing "strike" saves "strike.miz"; a name that already has an extension is left as it is.
    if (path.extension().empty()) path += ".miz";
    std::error_code ignored;
    // The link itself is examined, not its target, so a link pointing nowhere still counts as
    // existing and brings up the question.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    if (exists) {
        const bool replace = host_.ask_yes_no(flow_text("overwrite_title", flow.language),
                                              flow_text("overwrite_question", flow.language), flow.language);
        if (!flow.current() || !replace) return flow.stop();
    }
    Job<std::filesystem::path> job;
    job.kind = JobKind::save;
    job.label = flow_text("saving", flow.language);
    job.language = flow.language;
    // The job holds the editor by shared pointer, so it outlives a change of document. `exists` is
    // true here only if the user agreed to replace the file.
    job.operation = [origin = flow.origin, path, exists] { return origin->save_as(path, exists); };
    job.on_success = [this, current = flow.current, lang = flow.language,
                      after = std::move(after)](std::filesystem::path& saved) {
        if (!current()) return;
        host_.update_controls();
        host_.remember_mission_folder(saved);
        host_.status_line().set(fill(flow_text("saved", lang), QStringLiteral("name"), base_name(saved)));
        // Runs last, after the saved name is shown, so a continuation that sets its own status
        // text has the final word.
        if (after) after();
    };
    // Once the job is handed over, it gives the notification in place of this function.
    job.on_finished = flow.notify;
    job.is_current = flow.current;
    return host_.jobs().run_job(std::move(job));
}

// Undoing and redoing may renumber paths that unapplied inputs are keyed
// by: the consent may ask first, and the document must still be the same one
// afterwards.
void DocumentFlows::_step(bool redo) {
    const auto& status = host_.document_status();
    if (host_.editor() == nullptr || host_.busy() || host_.closed() || !status) return;
    // Copied, because the status it comes from may change while the consent asks its question.
    const std::string label = redo ? status->redo_label : status->undo_label;
    if (label.empty()) return;
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    // The order matters: the consent call may ask the user, so the document, busy and closed tests
    // after it see the state once the question is answered.
    if (!consent_._step_may_proceed(label, redo) || host_.editor() != origin || host_.busy() || host_.closed()) return;
    if (redo)
        host_.edit([origin] { return std::any(origin->redo()); }, QStringLiteral("編集をやり直しました。"));
    else
        host_.edit([origin] { return std::any(origin->undo()); }, QStringLiteral("直前の編集を元に戻しました。"));
}

void DocumentFlows::undo() { _step(false); }

void DocumentFlows::redo() { _step(true); }

}  // namespace quorvane::gui
