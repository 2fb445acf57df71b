// The weather host of the main window: it fills the card "雲・霧・砂塵など"
// of the tab "日時・静的気象" with the weather panel and a note line above
// it, reads the weather fields into the panel on the main thread, and runs
// the panel's apply as one edit job.
//
// The fields are read from the open editor (and the chosen installation,
// whose cloud presets they list) after every change of the mission, another
// document and another installation; the panel keeps, marks or drops its
// drafts by the document token (the editor's identity and the document
// epoch). The apply refuses before any job while a job runs or when the
// mission moved since the fields were read (then it reads them again); it
// otherwise returns APPLY_PENDING and reports the job's outcome to the
// panel, which stays busy until then. The panel's drafts join the window's
// count of unapplied inputs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/weather.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QLabel;

namespace quorvane::weather_panel {
class WeatherPanel;
}

namespace quorvane::gui {

// The window's texts of the weather card.
const std::map<std::string_view, std::string_view>& WEATHER_TEXT();

class WeatherHost : public QObject, public WindowPart {
public:
    struct Widgets {
        // The card's content: the note line and the panel.
        QWidget* page = nullptr;
        QLabel* note = nullptr;
        weather_panel::WeatherPanel* panel = nullptr;
    };

    explicit WeatherHost(WindowHost& host);
    ~WeatherHost() override;

    void build() override;
    void refresh(const Changes& changes) override;
    void update_controls() override;
    // The panel's apply and revert follow the window's rule for the
    // controls placed on other parts' pages, and stay off while an apply is
    // pending.
    void _update_extension_controls(const ExtensionControls& rule);

    const Widgets& ui() const { return ui_; }
    weather_panel::WeatherPanel* weather_panel() const { return ui_.panel; }
    widgets::TextVariable& weather_note_var() { return *note_var_; }

    // Reads the weather fields into the panel (nothing while a job runs).
    void refresh_weather();
    // The panel's apply: EditorError for a refusal found before the job,
    // else APPLY_PENDING.
    std::any _apply_weather_panel(const weather::WeatherChanges& changes);
    // The panel's drafts (0 without a panel).
    std::size_t _weather_draft_count() const;
    // Whether the last read of the fields succeeded (and from what).
    bool has_snapshot() const { return snapshot_.has_value(); }

private:
    struct Snapshot {
        const editor::Editor* editor = nullptr;
        std::uint64_t epoch = 0;
        std::uint64_t revision = 0;
        CompactText text;
    };
    // Whether the snapshot still describes the open document's mission text.
    bool snapshot_current() const;

    WindowHost& host_;
    Widgets ui_;
    widgets::TextVariable* note_var_ = nullptr;
    std::optional<Snapshot> snapshot_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvane::gui
