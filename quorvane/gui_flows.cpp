// The document flows: leave, open a file or the demo, save under another
// name, undo and redo.
#include <system_error>

#include "quorvane/archive.hpp"
#include "quorvane/demo.hpp"
#include "quorvane/gui.hpp"
#include "quorvane/gui_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// The braces are added here, so callers pass the bare key: "count" with 3 turns "There are {count}
// unapplied inputs" into "There are 3 unapplied inputs". Every occurrence is replaced.
QString fill(QString text, const QString& key, const QString& value) {
    return text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
}

// Going through UTF-16 keeps Japanese file names intact whatever the system's narrow encoding is.
QString base_name(const std::filesystem::path& path) { return QString::fromStdU16String(path.filename().u16string()); }

}  // namespace

// Asks first about unapplied drafts, then about unsaved changes, and runs the continuation when
// neither holds it back. True means the flow went on, not that anything was saved. `on_finished`
// may be empty only as far as _once accepts it.
bool Quorvane::confirm_leave(std::function<void()> continuation, std::function<void()> on_finished,
                             std::optional<std::string> language, std::function<bool()> is_current) {
    // The wrapped callback is also handed to save_as, so the two flows together still run it at
    // most once.
    const std::function<void()> notify = detail::_once(std::move(on_finished));
    const editor::Editor* origin = editor.get();
    const std::uint64_t epoch = _document_epoch;
    const std::string lang = _language(language ? std::optional<std::string_view>(*language) : std::nullopt);
    // Ties the flow to the document open at the start. It is asked again after each question,
    // because a modal dialog lets other events run; a caller's own `is_current` can only make it
    // stricter.
    const std::function<bool()> current = [this, origin, epoch, is_current] {
        return _document_current(origin, epoch) && (!is_current || is_current());
    };
    if (busy || !current()) {
        notify();
        return false;
    }
    if (editor == nullptr) {
        if (continuation) continuation();
        notify();
        return true;
    }
    if (const std::size_t drafts = _draft_count(); drafts > 0) {
        const bool go_on = ask_ok_cancel(flow_text("draft_title", lang),
                                         fill(flow_text("draft_leave", lang), QStringLiteral("count"),
                                              QString::number(static_cast<qulonglong>(drafts))));
        // Tested before the answer is used, so a flow whose document has been replaced does not
        // write to the status line.
        if (!current()) {
            notify();
            return false;
        }
        if (!go_on) {
            status_var->set(flow_text("draft_cancel", lang));
            notify();
            return false;
        }
    }
    // Agreeing to drop the drafts is enough when there are no applied changes left to save.
    if (!effective_unsaved(editor.get())) {
        if (continuation) continuation();
        notify();
        return true;
    }
    // Three outcomes: yes saves first, no goes on and discards the changes, and an empty answer is
    // Cancel, which ends the flow.
    const std::optional<bool> answer = ask_yes_no_cancel(flow_text("save_title", lang), flow_text("save_question", lang));
    if (!current() || !answer) {
        notify();
        return false;
    }
    // The `false` passed to save_as switches off its draft warning, since the drafts were already
    // asked about above.
    if (*answer) {
        // The continuation runs only when the save succeeds; the flow went on
        // either way.
        save_as(std::move(continuation), false, notify, lang, current);
        return true;
    }
    if (continuation) continuation();
    notify();
    return true;
}

void Quorvane::open_file() {
    if (busy || closed) return;
    const auto chosen = _modal_call(
        [&] { return hooks.open_file(QStringLiteral("DCS ミッションを開く"), QStringLiteral("DCS mission (*.miz)")); });
    // Empty when the user cancels. open_path tests busy and closed again, as either may have
    // changed while the file dialog was open.
    if (!chosen) return;
    open_path(*chosen);
}

void Quorvane::open_path(const std::filesystem::path& path) {
    if (busy || closed) return;
    confirm_leave([this, path] {
        Job job;
        job.kind = JobKind::load;
        job.label = QStringLiteral("ミッションを読み込んでいます…");
        job.operation = [path] { return std::any(std::make_shared<editor::Editor>(editor::Editor::open(path))); };
        // The open mission is replaced only here, after the load has succeeded. The cast must name
        // exactly the type the operation stored, a shared_ptr to Editor.
        job.on_success = [this](std::any& result) {
            set_editor(std::any_cast<std::shared_ptr<editor::Editor>>(std::move(result)));
        };
        run_job(std::move(job));
    });
}

void Quorvane::open_demo() {
    if (busy || closed) return;
    confirm_leave([this] {
        Job job;
        job.kind = JobKind::load;
        job.label = QStringLiteral("合成デモを読み込んでいます…");
        // Builds the archive in memory, without reading a file.
        job.operation = [] {
            const std::string bytes = demo::create_demo_bytes();
            return std::any(std::make_shared<editor::Editor>(archive::MissionArchive::from_bytes(bytes)));
        };
        job.on_success = [this](std::any& result) {
            set_editor(std::any_cast<std::shared_ptr<editor::Editor>>(std::move(result)));
        };
        run_job(std::move(job));
    });
}

QString Quorvane::_proposed_name() const {
    if (editor == nullptr) return {};
    // The order matters: a generated mission is tested before the source path. A mission read from
    // strike.miz is proposed as strike-edited.miz, so the proposal differs from the original's
    // name.
    if (_generated_editor == editor.get()) return QStringLiteral("new-mission.miz");
    if (status_ && status_->source_path)
        return QString::fromStdU16String(status_->source_path->stem().u16string()) + QStringLiteral("-edited.miz");
    return QStringLiteral("synthetic-demo-edited.miz");
}

// Returns false when the flow stops before the job, otherwise what run_job returns; a true result
// therefore does not say that the file has been written.
bool Quorvane::save_as(std::function<void()> after, bool warn_drafts, std::function<void()> on_finished,
                       std::optional<std::string> language, std::function<bool()> is_current) {
    const std::function<void()> notify = detail::_once(std::move(on_finished));
    // Held as a shared pointer so that the editor lives until the job is done, even if the window
    // opens another document.
    const std::shared_ptr<editor::Editor> origin = editor;
    const std::uint64_t epoch = _document_epoch;
    const std::string lang = _language(language ? std::optional<std::string_view>(*language) : std::nullopt);
    const std::function<bool()> current = [this, raw = origin.get(), epoch, is_current] {
        return _document_current(raw, epoch) && (!is_current || is_current());
    };
    if (busy || origin == nullptr || !current()) {
        notify();
        return false;
    }
    if (const std::size_t drafts = _draft_count(); warn_drafts && drafts > 0) {
        const bool go_on = ask_ok_cancel(flow_text("draft_save_title", lang),
                                         fill(flow_text("draft_save", lang), QStringLiteral("count"),
                                              QString::number(static_cast<qulonglong>(drafts))));
        if (!current()) {
            notify();
            return false;
        }
        if (!go_on) {
            status_var->set(flow_text("save_cancel", lang));
            notify();
            return false;
        }
    }
    const QString proposed = _proposed_name();
    const QString filter = flow_text("filetype", lang) + QStringLiteral(" (*.miz)");
    const auto chosen =
        _modal_call([&] { return hooks.save_file(flow_text("filename_title", lang), proposed, filter); });
    if (!current() || !chosen) {
        notify();
        return false;
    }
    std::filesystem::path path = *chosen;
    // Done before the existence test, so that the test sees the name really written: "strike"
    // becomes "strike.miz", while "strike.v2" already has an extension and stays.
    if (path.extension().empty()) path += ".miz";
    std::error_code ignored;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // existing and leads to the question. A status that cannot be read counts as not existing.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    if (exists) {
        const bool replace = ask_yes_no(flow_text("overwrite_title", lang), flow_text("overwrite_question", lang));
        if (!current() || !replace) {
            notify();
            return false;
        }
    }
    Job job;
    job.kind = JobKind::save;
    job.label = flow_text("saving", lang);
    job.language = lang;
    // `exists` is true only when the user has agreed to the replacement, and it carries that
    // consent into the save.
    job.operation = [origin, path, exists] { return std::any(origin->save_as(path, exists)); };
    job.on_success = [this, current, lang, after = std::move(after)](std::any& result) {
        // If the document was replaced meanwhile, neither the saved message nor `after` follows.
        if (!current()) return;
        update_controls();
        const auto saved = std::any_cast<std::filesystem::path>(result);
        status_var->set(fill(flow_text("saved", lang), QStringLiteral("name"), base_name(saved)));
        if (after) after();
    };
    // Handed to the job because from here on the flow ends with the job, not with this function.
    job.on_finished = notify;
    job.is_current = current;
    return run_job(std::move(job));
}

void Quorvane::undo() {
    // An empty undo label means there is no step to take back. The lambda holds its own reference
    // to the editor for as long as the edit needs it.
    if (editor == nullptr || busy || closed || !status_ || status_->undo_label.empty()) return;
    edit([origin = editor] { return std::any(origin->undo()); }, QStringLiteral("直前の編集を元に戻しました。"));
}

void Quorvane::redo() {
    if (editor == nullptr || busy || closed || !status_ || status_->redo_label.empty()) return;
    edit([origin = editor] { return std::any(origin->redo()); }, QStringLiteral("編集をやり直しました。"));
}

}  // namespace quorvane::gui
