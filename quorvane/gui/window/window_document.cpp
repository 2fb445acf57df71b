// The open document of the window: the edit job, another document taking
// its place, the refresh of what changed, the selection, and a modal
// dialog's synchronous submit.
#include <QEventLoop>
#include <QFrame>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/transform_analysis.hpp"
#include "quorvane/core/map/geo.hpp"
#include "quorvane/core/map/geo_lines.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

QString success_message(const SuccessText& text, const std::any& result) {
    if (const auto* fixed = std::get_if<QString>(&text)) return *fixed;
    const auto& made = std::get<std::function<QString(const std::any&)>>(text);
    return made ? made(result) : QString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Edits and the open document

void Quorvane::run_edit(EditRequest request) {
    if (editor_ == nullptr || busy()) return;
    auto before = std::make_shared<const RenumberConsent::EditSnapshot>(consent_->before_edit());
    auto mark = std::make_shared<const StateMark>(_state_mark());
    Job<std::any> job;
    // The worker tells whether the edit moved the paths of groups, units and
    // zones (what drafts and the selection are keyed by).
    job.operation = RenumberConsent::watched(*before, std::move(request.operation));
    job.label = QStringLiteral("変更を検証しています…");
    job.kind = JobKind::edit;
    job.on_error = std::move(request.on_error);
    job.on_success = [this, before, mark, select_result = request.select_result, structural = request.structural,
                      on_success = std::move(request.on_success),
                      success_text = std::move(request.success_text)](std::any& result) {
        if (on_success) on_success();
        std::vector<editor::Selector> restore = consent_->after_edit(*before, structural);
        if (select_result) {
            if (const auto* made = std::any_cast<std::vector<editor::Selector>>(&result)) restore = *made;
        }
        _refresh(_changes_since(*mark), std::move(restore));
        ui_.status_var->set(success_message(success_text, result));
    };
    jobs_->run_job(std::move(job));
}

TerrainSource Quorvane::terrain_source() const {
    if (terrain_source_.theatres && terrain_source_.layer) return terrain_source_;
    // Read anew on each call: the line archives lie beside the executable.
    TerrainSource source;
    source.theatres = [install = install_path_] {
        return install ? geo::installed_theatres(*install) : std::vector<Text>{};
    };
    source.layer = [install = install_path_](const Text& theatre) {
        TerrainLayer layer;
        auto read = std::make_shared<geo::TerrainGeo>(geo::open_terrain_geo(install, theatre));
        if (read->available()) {
            const std::filesystem::path folder = platform::program_folder() / std::string(geo_lines::DATA_DIR);
            layer.lines = std::make_shared<const geo_lines::TerrainLines>(geo_lines::open_terrain_lines(*read, folder));
        }
        layer.geo = std::move(read);
        return layer;
    };
    return source;
}

void Quorvane::set_editor(std::shared_ptr<editor::Editor> next, bool generated, std::optional<std::string> language) {
    if (closed_ || next == nullptr) return;
    const auto announced_before = _truncation_epoch;
    if (next != editor_) {
        ++_document_epoch;
        _route_acks.forget();
    }
    if (generated) {
        _generated_editor = next.get();
        _generated_language = resolve_language(language.value_or("ja"));
    } else if (_generated_editor != next.get()) {
        _generated_editor = nullptr;
        _generated_language = "ja";
    }
    const bool another = next != editor_;
    editor_ = std::move(next);
    status_.reset();
    if (another) group_tab_->clear_search();
    refresh(std::vector<editor::Selector>{});
    // The deletion previews' analyses of the opened mission are made in the
    // background, as after an edit.
    if (another)
        jobs_->start_follow_up([document = editor_](std::stop_token stop) {
            // The move page's walk of the mission first: the first selection reads it.
            spatial::prepare_transform(*document, {});
            crud::prepare_delete(*document, stop, true);
        });
    QString text = QStringLiteral("%1 グループを読み込みました。原本は変更されません。")
                       .arg(static_cast<qlonglong>(editor_->groups().size()));
    if (status_ && status_->history_truncated && _truncation_epoch != announced_before &&
        _truncation_epoch == _document_epoch)
        text += QLatin1Char(' ') + qs(HISTORY_TRIMMED_TEXT);
    ui_.status_var->set(text);
}

void Quorvane::_capture_status() {
    // While a job runs its worker owns the editor: the status captured
    // before stays what the window shows.
    if (busy()) return;
    if (editor_ == nullptr) {
        status_.reset();
        return;
    }
    status_ = editor_->status();
}

void Quorvane::refresh_views(std::optional<std::vector<editor::Selector>> selection) {
    _refresh(Changes::everything(), std::move(selection));
}

void Quorvane::changed(const Changes& changes) {
    if (changes.any()) _refresh(changes, std::nullopt);
}

void Quorvane::_refresh(Changes changes, std::optional<std::vector<editor::Selector>> selection) {
    if (closed_) return;
    if (refreshing_) {
        // Told by a part (or the list) while this refresh runs: the parts
        // that follow hear of it, or the next pass does.
        pending_ |= changes;
        if (selection) pending_selection_ = std::move(selection);
        return;
    }
    {
        struct Refreshing {
            bool& flag;
            explicit Refreshing(bool& f) : flag(f) { flag = true; }
            ~Refreshing() { flag = false; }
        } refreshing(refreshing_);
        // A part that tells of a change or asks for a selection while the
        // views refresh gets another pass, up to a few; nothing is dropped.
        for (int pass = 0; pass < REFRESH_PASSES; ++pass) {
            pending_selection_.reset();
            changes = _refresh_pass(changes, std::move(selection));
            selection = std::exchange(pending_selection_, std::nullopt);
            if (closed_ || (!changes.any() && !selection)) return;
        }
    }
    // Still more: the rest runs from the event loop, so a part that keeps
    // telling of changes cannot hold the window.
    deferred_ |= changes;
    if (selection) deferred_selection_ = std::move(selection);
    if (deferred_posted_) return;
    deferred_posted_ = true;
    QTimer::singleShot(0, this, [this] {
        deferred_posted_ = false;
        _refresh(std::exchange(deferred_, Changes{}), std::exchange(deferred_selection_, std::nullopt));
    });
}

Changes Quorvane::_refresh_pass(Changes changes, std::optional<std::vector<editor::Selector>> selection) {
    pending_ = Changes{};
    // The list and the history follow the document's state; asked for a
    // selection the list selects it.
    const std::vector<editor::Selector> before = selected();
    const bool reselect = selection && *selection != before;
    if (changes.state() || reselect) {
        group_tab_->refresh(std::move(selection));
        // The list's own notes of a selection change meanwhile are this.
        pending_.selection = false;
        changes.selection = changes.selection || selected() != before;
    }
    changes |= pending_;
    // Only the selection moved (a click in the list): the frame's controls
    // do not follow it, the group tab's have already, the parts' do.
    const bool selection_only = !reselect && changes == Changes{.selection = true};
    // A part that tells of a change while it refreshes makes one more round
    // for the parts (at most a few; the rest goes to the next pass).
    for (int round = 0; round < 3 && changes.any(); ++round) {
        pending_ = Changes{};
        for (const std::unique_ptr<WindowPart>& part : parts_) part->refresh(changes);
        changes = pending_;
    }
    pending_ = Changes{};
    if (selection_only) {
        for (const std::unique_ptr<WindowPart>& part : parts_) part->update_controls();
    } else {
        if (ui_.start_panel != nullptr) {
            ui_.start_panel->setVisible(editor_ == nullptr);
            if (editor_ == nullptr) _place_start_panel();
        }
        update_controls();
    }
    // What the last round or the controls told of.
    changes |= pending_;
    pending_ = Changes{};
    return changes;
}

Quorvane::StateMark Quorvane::_state_mark() const {
    StateMark mark;
    if (editor_ == nullptr) return mark;
    mark.editor = editor_.get();
    mark.revision = editor_->revision();
    mark.mission = editor_->document();
    // A copy shares the text: the mark keeps it alive, so it is compared by
    // content (at once when both still share it), never by an address that
    // a later text may take.
    for (Text& name : editor_->edited_members()) {
        CompactText text = editor_->member_text(name);
        mark.members.emplace_back(std::move(name), std::move(text));
    }
    return mark;
}

Changes Quorvane::_changes_since(const StateMark& before) const {
    if (editor_.get() != before.editor) return Changes::everything();
    if (editor_ == nullptr || editor_->revision() == before.revision) return {};
    const StateMark now = _state_mark();
    Changes changes;
    changes.mission = now.mission != before.mission;
    changes.members = !std::equal(now.members.begin(), now.members.end(), before.members.begin(), before.members.end(),
                                  [](const auto& a, const auto& b) {
                                      return a.first == b.first &&
                                             (a.second.shares_units(b.second) || a.second == b.second);
                                  });
    // The revision moved without a change that shows: both, to be sure.
    if (!changes.mission && !changes.members) changes.mission = changes.members = true;
    return changes;
}

std::vector<editor::Selector> Quorvane::selected() const { return group_tab_->selected(); }

std::vector<editor::GroupInfo> Quorvane::selected_groups() const { return group_tab_->selected_groups(); }

bool Quorvane::effective_unsaved(const editor::Editor* document) const {
    if (document == nullptr) return false;
    editor::EditorStatus state;
    if (document == editor_.get()) {
        if (!status_) return false;
        state = *status_;
    } else {
        state = document->status();
    }
    return state.dirty || (document == _generated_editor && !state.last_saved_path);
}

bool Quorvane::_document_current(const editor::Editor* document, std::uint64_t epoch) const {
    return !closed_ && editor_.get() == document && _document_epoch == epoch;
}

std::string Quorvane::language_of(std::optional<std::string_view> code) const {
    if (code) return resolve_language(*code);
    if (editor_ != nullptr && _generated_editor == editor_.get()) return resolve_language(_generated_language);
    return "ja";
}

// ---------------------------------------------------------------------------
// A modal dialog's synchronous submit

void Quorvane::_check_current(const editor::Editor* origin, std::uint64_t epoch, const CompactText& expected_text,
                              const QString& busy_text, const QString& stale_text) const {
    if (busy()) throw editor::EditorError(busy_text.toStdString());
    if (!_document_current(origin, epoch) || origin->text() != expected_text)
        throw editor::EditorError(stale_text.toStdString());
}

std::any Quorvane::_submit(const SubmitHost& host, std::function<std::any()> operation) {
    // The same editor at the same revision holds the same text; a changed
    // revision may still hold it (an edit undone), so the text decides then.
    const bool unchanged = host.expected_revision && host.origin != nullptr &&
                           _document_current(host.origin.get(), host.epoch) &&
                           host.origin->revision() == *host.expected_revision;
    if (unchanged) {
        if (busy()) throw editor::EditorError(host.busy_text.toStdString());
    } else {
        _check_current(host.origin.get(), host.epoch, host.expected_text, host.busy_text, host.stale_text);
    }
    struct Box {
        bool done = false;
        std::any result;
        std::exception_ptr error;
        bool refused = false;  // the error is an EditorError
    };
    auto box = std::make_shared<Box>();
    const auto on_error = [this, box, rejection = host.rejection_text,
                           handle_other = host.handle_other_errors](std::exception_ptr error) {
        box->error = error;
        box->done = true;
        try {
            std::rethrow_exception(error);
        } catch (const editor::EditorError& refused) {
            box->refused = true;
            if (rejection) ui_.status_var->set(rejection(refused));
            return true;
        } catch (...) {
            return handle_other;
        }
    };
    // The result is kept through the success text, which runs after the
    // refresh and before control comes back here.
    SuccessText text = [box, success = host.success_text](const std::any& result) {
        box->result = result;
        return success_message(success, result);
    };
    edit(std::move(operation), std::move(text), host.select_result, [box] { box->done = true; }, on_error);
    if (!busy()) throw editor::EditorError(host.busy_text.toStdString());
    const std::optional<std::uint64_t> token = jobs_->token();
    // Wait for the job's end, the window's close, or the job's retirement
    // without a result (a forced close): never forever.
    const auto ended = [&] { return box->done || closed_ || jobs_->token() != token; };
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (ended()) loop.quit();
    });
    check.start();
    if (!ended()) loop.exec();
    check.stop();
    // The poll may have taken the result in the same turn that retired it.
    if (!box->done) throw editor::EditorError(host.stale_text.toStdString());
    if (box->error) {
        if (box->refused || host.raise_unchanged) std::rethrow_exception(box->error);
        throw editor::EditorError(host.failure_text.toStdString());
    }
    return box->result;
}

}  // namespace quorvane::gui
