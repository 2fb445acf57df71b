// The document flows: leave, open a file or the demo, save under another
// name, undo and redo.
#include <system_error>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/editor/demo.hpp"
#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// Replaces each occurrence of the key in braces: with key "count" and value "3", "{count}" becomes
// "3". The text is taken by value, so the caller's string is untouched.
QString fill(QString text, const QString& key, const QString& value) {
    return text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
}

// Going through UTF-16 avoids the narrow system encoding, which on Windows may not be able to hold
// the characters of the file name.
QString base_name(const std::filesystem::path& path) { return QString::fromStdU16String(path.filename().u16string()); }

}  // namespace

namespace detail {

// Captures the document, its epoch and the language once, at the start of a flow, so that later
// steps are judged against the same state. The finish callback goes through `_once` because
// several exits of a flow can reach it.
FlowGuard::FlowGuard(Quorvane& owner, std::function<void()> on_finished, const std::optional<std::string>& code,
                     std::function<bool()> is_current)
    : origin(owner.editor),
      epoch(owner._document_epoch),
      language(owner._language(code ? std::optional<std::string_view>(*code) : std::nullopt)),
      notify(_once(std::move(on_finished))),
      window_(&owner) {
    // The test captures the window and the document pointer but not the guard, so a copy may
    // outlive the guard, as it does inside a save job. It holds the document as a plain address to
    // compare and does not keep it alive.
    current = [window = window_, document = origin.get(), captured = epoch, test = std::move(is_current)] {
        return window->_document_current(document, captured) && (!test || test());
    };
}

// Reports the end of the flow and returns false, so that an exit can be written as a single
// `return flow.stop();`.
bool FlowGuard::stop() const {
    notify();
    return false;
}

// True means the user agreed and the document is still the same one. On false the flow has already
// been stopped, so callers just return. The document is tested before the answer, so a changed
// document sets no cancel message.
bool FlowGuard::drafts_question(std::size_t count, std::string_view title, std::string_view question,
                                std::string_view cancelled) const {
    const bool go_on = window_->ask_ok_cancel(
        flow_text(title, language),
        fill(flow_text(question, language), QStringLiteral("count"), QString::number(static_cast<qulonglong>(count))));
    if (!current()) return stop();
    if (!go_on) {
        window_->status_var->set(flow_text(cancelled, language));
        return stop();
    }
    return true;
}

}  // namespace detail

// Asks about unapplied inputs first and unsaved changes second, then runs the continuation. It
// returns false when the flow stopped here, and true when the continuation ran or the decision
// passed to the save. The continuation may therefore run after this call has returned.
bool Quorvane::confirm_leave(std::function<void()> continuation, std::function<void()> on_finished,
                             std::optional<std::string> language, std::function<bool()> is_current) {
    const detail::FlowGuard flow(*this, std::move(on_finished), language, std::move(is_current));
    if (busy || !flow.current()) return flow.stop();
    const auto go_on = [&] {
        if (continuation) continuation();
        flow.notify();
        return true;
    };
    if (editor == nullptr) return go_on();
    if (const std::size_t drafts = _unapplied_draft_count();
        drafts > 0 && !flow.drafts_question(drafts, "draft_title", "draft_leave", "draft_cancel"))
        return false;
    if (!effective_unsaved(editor.get())) return go_on();
    // Three answers: yes saves first, no goes on without saving, and an empty result stops the
    // flow.
    const std::optional<bool> answer =
        ask_yes_no_cancel(flow_text("save_title", flow.language), flow_text("save_question", flow.language));
    if (!flow.current() || !answer) return flow.stop();
    if (*answer) {
        // The continuation runs only when the save succeeds; the flow went on
        // either way.
        save_as(std::move(continuation), false, flow.notify, flow.language, flow.current);
        return true;
    }
    // No: the unsaved changes go with the document.
    return go_on();
}

void Quorvane::open_file() {
    if (busy || closed) return;
    const auto chosen = _modal_call(
        [&] { return hooks.open_file(QStringLiteral("DCS ミッションを開く"), QStringLiteral("DCS mission (*.miz)")); });
    if (!chosen) return;
    open_path(*chosen);
}

// The path is captured by value because the continuation may run after a save job. The job's
// operation builds the editor and hands it over in a std::any; on_success must cast to exactly
// that shared_ptr type, or the cast throws.
void Quorvane::open_path(const std::filesystem::path& path) {
    if (busy || closed) return;
    confirm_leave([this, path] {
        Job job;
        job.kind = JobKind::load;
        job.label = QStringLiteral("ミッションを読み込んでいます…");
        job.operation = [path] { return std::any(std::make_shared<editor::Editor>(editor::Editor::open(path))); };
        job.on_success = [this](std::any& result) {
            set_editor(std::any_cast<std::shared_ptr<editor::Editor>>(std::move(result)));
        };
        run_job(std::move(job));
    });
}

// The same path as `open_path`, with the archive built from bytes in memory and no file behind it.
void Quorvane::open_demo() {
    if (busy || closed) return;
    confirm_leave([this] {
        Job job;
        job.kind = JobKind::load;
        job.label = QStringLiteral("合成デモを読み込んでいます…");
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

// A generated mission comes first, then the source file, then the demo name. A source "alpha.miz"
// is proposed as "alpha-edited.miz", which keeps the proposal away from the original.
QString Quorvane::_proposed_name() const {
    if (editor == nullptr) return {};
    if (_generated_editor == editor.get()) return QStringLiteral("new-mission.miz");
    if (status_ && status_->source_path)
        return QString::fromStdU16String(status_->source_path->stem().u16string()) + QStringLiteral("-edited.miz");
    return QStringLiteral("synthetic-demo-edited.miz");
}

// Asks for a name, asks before replacing, then saves in a job. After each dialog the document is
// tested again, because the window can change while a dialog is open.
bool Quorvane::save_as(std::function<void()> after, bool warn_drafts, std::function<void()> on_finished,
                       std::optional<std::string> language, std::function<bool()> is_current) {
    const detail::FlowGuard flow(*this, std::move(on_finished), language, std::move(is_current));
    if (busy || flow.origin == nullptr || !flow.current()) return flow.stop();
    // The drafts are kept either way: they are not part of the save.
    if (const std::size_t drafts = _unapplied_draft_count();
        warn_drafts && drafts > 0 && !flow.drafts_question(drafts, "draft_save_title", "draft_save", "save_cancel"))
        return false;
    const QString proposed = _proposed_name();
    const QString filter = flow_text("filetype", flow.language) + QStringLiteral(" (*.miz)");
    const auto chosen =
        _modal_call([&] { return hooks.save_file(flow_text("filename_title", flow.language), proposed, filter); });
    if (!flow.current() || !chosen) return flow.stop();
    std::filesystem::path path = *chosen;
    // The extension is added just when there is none: "alpha" becomes "alpha.miz", while
    // "alpha.txt" stays as typed.
    if (path.extension().empty()) path += ".miz";
    std::error_code ignored;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and leads to the question. The error code keeps a failed lookup from throwing.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
    if (exists) {
        const bool replace = ask_yes_no(flow_text("overwrite_title", flow.language),
                                        flow_text("overwrite_question", flow.language));
        if (!flow.current() || !replace) return flow.stop();
    }
    Job job;
    job.kind = JobKind::save;
    job.label = flow_text("saving", flow.language);
    job.language = flow.language;
    // The captured shared_ptr keeps the document alive for the whole job, and `exists` tells the
    // editor whether a file was found at the path.
    job.operation = [origin = flow.origin, path, exists] { return std::any(origin->save_as(path, exists)); };
    job.on_success = [this, current = flow.current, lang = flow.language, after = std::move(after)](std::any& result) {
        if (!current()) return;
        update_controls();
        const auto saved = std::any_cast<std::filesystem::path>(result);
        status_var->set(fill(flow_text("saved", lang), QStringLiteral("name"), base_name(saved)));
        if (after) after();
    };
    // From here the job carries the finish callback, so this method does not call it itself.
    job.on_finished = flow.notify;
    job.is_current = flow.current;
    return run_job(std::move(job));
}

// Undoing and redoing may renumber paths that unapplied inputs are keyed
// by: the consent may ask first, and the document must still be the same one
// afterwards.
void Quorvane::undo() {
    if (editor == nullptr || busy || closed || !status_ || status_->undo_label.empty()) return;
    const std::shared_ptr<editor::Editor> origin = editor;
    // Copied because the consent below may open a dialog, during which `status_` can change. The
    // conditions are tested again afterwards for the same reason.
    const std::string label = status_->undo_label;
    if (!_step_may_proceed(label, false) || editor != origin || busy || closed) return;
    edit([origin] { return std::any(origin->undo()); }, QStringLiteral("直前の編集を元に戻しました。"));
}

// The mirror of `undo`, with the redo label and `true` as the direction passed to the consent.
void Quorvane::redo() {
    if (editor == nullptr || busy || closed || !status_ || status_->redo_label.empty()) return;
    const std::shared_ptr<editor::Editor> origin = editor;
    const std::string label = status_->redo_label;
    if (!_step_may_proceed(label, true) || editor != origin || busy || closed) return;
    edit([origin] { return std::any(origin->redo()); }, QStringLiteral("編集をやり直しました。"));
}

}  // namespace quorvane::gui
