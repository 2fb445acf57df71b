#include "quorvane/gui/window/document_flows.hpp"

#include <system_error>

#include "quorvane/core/editor/demo.hpp"
#include "quorvane/core/lua/archive.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

QString fill(QString text, const QString& key, const QString& value) {
    return text.replace(QLatin1Char('{') + key + QLatin1Char('}'), value);
}

QString base_name(const std::filesystem::path& path) { return QString::fromStdU16String(path.filename().u16string()); }

// What a document flow keeps from its start: the open document and the
// document epoch, the flow's language and its end notification, which runs
// at most once. The flow is current while that document is still the open
// one and the caller's own test, when given, agrees.
class FlowGuard {
public:
    FlowGuard(WindowHost& host, std::function<void()> on_finished, const std::optional<std::string>& code,
              std::function<bool()> is_current)
        : origin(host.editor()),
          epoch(host.document_epoch()),
          language(host._language(code ? std::optional<std::string_view>(*code) : std::nullopt)),
          notify(detail::_once(std::move(on_finished))),
          host_(&host) {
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

DocumentFlows::DocumentFlows(WindowHost& host, RenumberConsent& consent) : host_(host), consent_(consent) {}

void DocumentFlows::stop_flows() {
    _new_flow_token.reset();
    _route_flow_token.reset();
}

bool DocumentFlows::confirm_leave(std::function<void()> continuation, std::function<void()> on_finished,
                                  std::optional<std::string> language, std::function<bool()> is_current) {
    const FlowGuard flow(host_, std::move(on_finished), language, std::move(is_current));
    if (host_.busy() || !flow.current()) return flow.stop();
    const auto go_on = [&] {
        if (continuation) continuation();
        flow.notify();
        return true;
    };
    if (host_.editor() == nullptr) return go_on();
    if (const std::size_t drafts = consent_._unapplied_draft_count();
        drafts > 0 && !flow.drafts_question(drafts, "draft_title", "draft_leave", "draft_cancel"))
        return false;
    if (!host_.effective_unsaved(host_.editor().get())) return go_on();
    const std::optional<bool> answer = host_.ask_yes_no_cancel(
        flow_text("save_title", flow.language), flow_text("save_question", flow.language), flow.language);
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

void DocumentFlows::open_file() {
    if (host_.busy() || host_.closed()) return;
    // The file type is named as the save chooser names it.
    const QString filter = flow_text("filetype", host_._language()) + QStringLiteral(" (*.miz)");
    const auto chosen =
        host_._modal_call([&] { return host_.hooks().open_file(QStringLiteral("DCS ミッションを開く"), filter); });
    if (!chosen) return;
    open_path(*chosen);
}

void DocumentFlows::_load_job(const QString& label, std::function<std::shared_ptr<editor::Editor>()> make_editor,
                              std::optional<std::filesystem::path> file) {
    if (host_.busy() || host_.closed()) return;
    confirm_leave([this, label, make_editor = std::move(make_editor), file = std::move(file)] {
        Job<std::shared_ptr<editor::Editor>> job;
        job.kind = JobKind::load;
        job.label = label;
        job.operation = make_editor;
        job.on_success = [this, file](std::shared_ptr<editor::Editor>& opened) {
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

QString DocumentFlows::_proposed_name() const {
    const auto& open = host_.editor();
    if (open == nullptr) return {};
    const auto& status = host_.document_status();
    if (host_.is_generated(open.get())) return QStringLiteral("new-mission.miz");
    if (status && status->source_path)
        return QString::fromStdU16String(status->source_path->stem().u16string()) + QStringLiteral("-edited.miz");
    return QStringLiteral("synthetic-demo-edited.miz");
}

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
    if (path.extension().empty()) path += ".miz";
    std::error_code ignored;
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
    job.operation = [origin = flow.origin, path, exists] { return origin->save_as(path, exists); };
    job.on_success = [this, current = flow.current, lang = flow.language,
                      after = std::move(after)](std::filesystem::path& saved) {
        if (!current()) return;
        host_.update_controls();
        host_.remember_mission_folder(saved);
        host_.status_line().set(fill(flow_text("saved", lang), QStringLiteral("name"), base_name(saved)));
        if (after) after();
    };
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
    const std::string label = redo ? status->redo_label : status->undo_label;
    if (label.empty()) return;
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    if (!consent_._step_may_proceed(label, redo) || host_.editor() != origin || host_.busy() || host_.closed()) return;
    if (redo)
        host_.edit([origin] { return std::any(origin->redo()); }, QStringLiteral("編集をやり直しました。"));
    else
        host_.edit([origin] { return std::any(origin->undo()); }, QStringLiteral("直前の編集を元に戻しました。"));
}

void DocumentFlows::undo() { _step(false); }

void DocumentFlows::redo() { _step(true); }

}  // namespace quorvane::gui
