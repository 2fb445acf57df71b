/*
 * Shows the mission's weather fields in a panel and turns the panel's apply into one edit job.
 * Each successful read keeps a snapshot of the editor, epoch, revision and text it came from, and
 * an apply is refused unless that snapshot still matches the open document. The job's callbacks
 * bring the result back: they refresh the window, tell the panel the outcome, and at the end
 * settle a panel that still waits. build() has to run before the rest has any effect, since the
 * panel and the note variable are made there.
 */
#include "quorvane/gui/window/weather_host.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>
#include <utility>
#include <vector>

#include "quorvane/core/models/weather_panel_model.hpp"
#include "quorvane/gui/dialogs/weather_panel.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// The note line above the panel.
constexpr int WEATHER_NOTE_WRAP = 480;
// A failed read's reason is cut to this many characters.
constexpr std::size_t WEATHER_REASON_CHARS = 300;

// The lookup uses at(), so a key missing from the table throws std::out_of_range instead of
// showing an empty text.
QString weather_text(std::string_view key) { return qs(WEATHER_TEXT().at(key)); }

}  // namespace

const std::map<std::string_view, std::string_view>& WEATHER_TEXT() {
    static const std::map<std::string_view, std::string_view> table = {
        {"unavailable", "気象の項目を読めませんでした: {reason}"},
        {"busy", "別の処理が終わってから適用してください。"},
        {"stale", "ミッションが変わったため適用しません。気象欄を読み直しました。入力を確認してください。"},
        {"applied", "気象を適用しました（{count} 項目、1 回の履歴）。"},
        {"applying", "気象を適用しています…（完了まで気象欄の入力はできません）"},
        {"failed", "気象を適用できませんでした。入力は保持されています。"},
    };
    return table;
}

WeatherHost::WeatherHost(WindowHost& host) : host_(host) {}

WeatherHost::~WeatherHost() { *alive_ = false; }

void WeatherHost::build() {
    ui_.page = new QWidget;
    auto* column = new QVBoxLayout(ui_.page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    note_var_ = new widgets::TextVariable(ui_.page);
    ui_.note = detail::coloured_label(QString(), detail::WARNING_NOTE_COLOUR, ui_.page);
    ui_.note->setTextFormat(Qt::PlainText);
    ui_.note->setWordWrap(true);
    ui_.note->setMaximumWidth(WEATHER_NOTE_WRAP);
    widgets::follow_variable(ui_.note, note_var_);
    // An empty note takes no room.
    connect(note_var_, &widgets::TextVariable::written, ui_.note,
            [label = ui_.note](const QString& value) { label->setVisible(!value.isEmpty()); });
    // The slot above runs when the variable is written, which has not happened yet, so the empty
    // note is hidden by hand once.
    ui_.note->hide();
    column->addWidget(ui_.note);
    ui_.panel = new weather_panel::WeatherPanel(
        ui_.page, [this](const weather::WeatherChanges& changes) { return _apply_weather_panel(changes); });
    column->addWidget(ui_.panel, 1);
    host_.place_panel(QStringLiteral("雲・霧・砂塵など"), ui_.page);
    // The counter stays registered with the consent object, which can outlive this host because
    // the window drops its parts first. The weak pointer then makes it answer 0 instead of
    // touching a destroyed host.
    host_.consent().add_unapplied_count([this, alive = std::weak_ptr<bool>(alive_)]() -> std::size_t {
        return alive.expired() ? 0 : _weather_draft_count();
    });
}

// A change of the settings alone reads nothing here; an installation counts because the fields
// list its cloud presets.
void WeatherHost::refresh(const Changes& changes) {
    if (changes.document || changes.mission || changes.installation) refresh_weather();
}

void WeatherHost::update_controls() { _update_extension_controls(host_.extension_controls()); }

void WeatherHost::_update_extension_controls(const ExtensionControls& rule) {
    if (ui_.panel == nullptr) return;
    // The panel's own rule keeps its inputs off while its apply is pending.
    const bool on = rule.available() && !ui_.panel->busy();
    ui_.panel->ui().apply_button->setEnabled(on);
    ui_.panel->ui().revert_button->setEnabled(on);
}

std::size_t WeatherHost::_weather_draft_count() const {
    return ui_.panel == nullptr ? 0 : ui_.panel->model().pending_count();
}

// ---------------------------------------------------------------------------
// Reading the fields

void WeatherHost::refresh_weather() {
    // While a job runs the old fields and snapshot stay as they are; an apply made from outdated
    // ones is caught later by snapshot_current().
    if (ui_.panel == nullptr || host_.busy() || host_.closed()) return;
    const std::shared_ptr<editor::Editor>& origin = host_.editor();
    if (origin == nullptr) {
        ui_.panel->refresh({}, std::nullopt);
        snapshot_.reset();
        note_var_->set(QString());
        return;
    }
    const std::uint64_t epoch = host_.document_epoch();
    // An address can be used again after an editor is freed, so the epoch is paired with it to
    // tell two documents apart.
    const weather_panel::DocumentToken token =
        std::pair<std::uintptr_t, std::uint64_t>{reinterpret_cast<std::uintptr_t>(origin.get()), epoch};
    // Taken before the read but stored only after it succeeded, so the snapshot and the fields in
    // the panel belong together.
    Snapshot taken{origin.get(), epoch, origin->revision(), origin->text()};
    std::vector<weather::WeatherField> fields;
    try {
        fields = weather::describe_weather(*origin, host_.install_path());
    } catch (const std::exception& e) {
        // Without a snapshot an apply is refused as stale, and that refusal itself tries the read
        // again.
        snapshot_.reset();
        // The drafts of this document survive a failed read; those of an
        // earlier one go.
        if (ui_.panel->model().document() != token) ui_.panel->refresh({}, token);
        note_var_->set(weather_text("unavailable")
                           .replace(QStringLiteral("{reason}"), cut_text(qs(e.what()), WEATHER_REASON_CHARS)));
        return;
    }
    note_var_->set(QString());
    ui_.panel->refresh(std::move(fields), token);
    snapshot_ = std::move(taken);
}

// The stored editor pointer is compared but not dereferenced, so it may point to an editor that is
// already gone.
bool WeatherHost::snapshot_current() const {
    const std::shared_ptr<editor::Editor>& origin = host_.editor();
    if (origin == nullptr || !snapshot_ || snapshot_->editor != origin.get()) return false;
    if (snapshot_->epoch != host_.document_epoch()) return false;
    return same_mission(*origin, snapshot_->revision, snapshot_->text);
}

// ---------------------------------------------------------------------------
// Applying

std::any WeatherHost::_apply_weather_panel(const weather::WeatherChanges& changes) {
    // Busy is tested before staleness because refresh_weather() returns at once while a job runs
    // and could not renew the fields.
    if (host_.busy()) throw editor::EditorError(weather_text("busy").toStdString());
    if (!snapshot_current()) {
        refresh_weather();
        throw editor::EditorError(weather_text("stale").toStdString());
    }
    // This shared pointer is copied into the job, which keeps the editor alive even if the window
    // opens another document meanwhile.
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::uint64_t epoch = host_.document_epoch();
    const CompactText expected = origin->text();
    const std::optional<std::filesystem::path> install = host_.install_path();
    // The QPointer turns null when the widget is deleted, so callbacks that arrive late skip the
    // panel.
    const QPointer<weather_panel::WeatherPanel> panel = ui_.panel;

    // The batch sent, and whether the edit recorded a step (a batch that
    // only repeats the stored values records none).
    using Outcome = std::pair<weather::WeatherChanges, bool>;
    Job<Outcome> job;
    job.label = weather_text("applying");
    job.kind = JobKind::edit;
    job.is_current = [this, origin, epoch] { return host_._document_current(origin.get(), epoch); };
    job.operation = [origin, changes, expected, install] {
        const bool recorded = weather::apply_weather(*origin, changes, TextRef(expected), install);
        return Outcome{changes, recorded};
    };
    job.on_success = [this, panel](Outcome& outcome) {
        // The refresh reads the new fields into the panel, which still waits.
        host_.refresh();
        if (panel) panel->apply_finished(outcome.second);
        // No step recorded: the status line does not claim one.
        host_.status_line().set(outcome.second ? weather_text("applied").replace(
                                                     QStringLiteral("{count}"), QString::number(outcome.first.size()))
                                               : detail::qs(weather_panel::text("no_change", "ja")));
    };
    job.on_error = [this, panel](std::exception_ptr error) {
        host_.status_line().set(weather_text("failed"));
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            if (panel) panel->apply_failed(e);
        } catch (...) {
            if (panel) panel->apply_failed(std::runtime_error("unknown error"));
        }
        return true;
    };
    job.on_finished = [this, panel, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired() || !panel) return;
        // Still waiting: the result was dropped or never came.
        if (panel->apply_settled()) refresh_weather();
    };
    // A job the runner does not take ends in the busy refusal, so the panel is not left waiting
    // for a result that cannot come.
    if (!host_.jobs().run_job(std::move(job))) throw editor::EditorError(weather_text("busy").toStdString());
    return std::any(weather_panel::APPLY_PENDING);
}

}  // namespace quorvane::gui
