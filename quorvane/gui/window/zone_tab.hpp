// The zone tab's actions: the row of four buttons under the zone chooser
// (add, rename, edit a vertex, delete) with one reason line that says why an
// action is off, the openers of the modal zone dialogs with the submits that
// run their edits, and the zone delete flow.
//
// The add, rename and vertex edits run on the main thread from the dialog's
// apply, after checking that no job runs and that the document, its epoch
// and its mission text are those the dialog was opened with; the delete runs
// as an edit job from its flow dialog. After a change the chooser shows the
// changed zone (or, after a delete, the zone now at its place).
//
// The enable rule of the buttons is this host's share of the window's
// extension rule (`WindowHost::extension_controls`).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quorvane/core/mission/zones.hpp"
#include "quorvane/gui/look/widgets.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QLabel;
class QPushButton;
class QWidget;

namespace quorvane::flow_dialog {
class DeleteZonesDialog;
}

namespace quorvane::gui {

class ZoneTab : public QObject, public WindowPart {
public:
    // The actions, in the order of the row.
    static constexpr std::array<std::string_view, 4> ACTIONS = {"add", "rename", "vertex", "delete"};

    // Gone when another part took the zone tab's place.
    struct Widgets {
        // By action key.
        std::map<std::string, QPointer<QPushButton>> zone_buttons;
        QPointer<widgets::TextVariable> zone_reason_var;
        QPointer<QLabel> zone_reason_label;
    };

    explicit ZoneTab(WindowHost& host);
    ~ZoneTab() override;

    void build() override;
    void update_controls() override;

    const Widgets& ui() const { return ui_; }

    // The zone shown in the chooser, or none.
    std::optional<zones::ZoneInfo> _selected_zone() const;
    // Why each action is off, by action key (empty: it may run).
    std::map<std::string, std::string> _zone_action_reasons() const;

    void open_zone_add_dialog();
    void open_zone_rename_dialog();
    void open_zone_vertex_dialog();
    void open_zone_delete_dialog();

private:
    void _build_zone_actions(QWidget* parent);
    void _update_extension_controls(const ExtensionControls& rule);
    // After a change made in a modal dialog: while the document is still
    // the origin's, the chooser shows `selector`, the window refreshes and
    // the status line shows `message` (none: it keeps its text).
    void _zone_changed(const editor::Editor* origin, std::uint64_t epoch, const editor::Selector& selector,
                       const std::optional<QString>& message);
    // The rename and the vertex edit: refuses when the selected zone's
    // `reason` is set, else opens the dialog `show` gives (the zone and the
    // submit). The submit checks that no job runs and that the document is
    // the one the dialog opened on, then runs `edit`, true when it recorded a
    // step; a recorded step puts the `done` text on the status line.
    template <class Edit, class Show>
    void _open_zone_step_dialog(std::string zones::ZoneInfo::* reason, std::string_view action, std::string_view done,
                                Edit edit, Show show);
    void _apply_zone_delete(flow_dialog::DeleteZonesDialog& dialog, bool acknowledge);
    // No job, no flow or modal dialog, not closing, a mission open.
    bool may_open() const;
    // Puts "{action}できません: {reason}" on the status line.
    void _refuse_action(std::string_view action_key, const std::string& reason);

    WindowHost& host_;
    Widgets ui_;
};

}  // namespace quorvane::gui
