// The group operations host: what the buttons of the group tab's operations
// card do for the selected groups beyond the list commands. It gives the
// group tab the commands, enable rules and notes of the radio presets, the
// route point AI tasks, the start move, the unit rename, the group delete
// and the unit add and remove (`attach`), and runs the group rename.
//
// Every opener reads the core on the main thread while no job runs and
// records the document it read (the editor, the epoch, the revision and the
// mission text); every edit runs as one job. The flow dialogs come back to
// the `_apply_*` hosts, which check again that no job runs and that the
// document has not moved on before they mark the dialog pending and start
// the edit; a refusal goes back into the dialog, a success closes it. The
// radio and AI task dialogs are modal and submit synchronously through the
// window's `_submit`.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/base/text.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/start_point.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"

namespace quorvane::gui {

class GroupTab;
class WindowHost;

class GroupOperations {
public:
    explicit GroupOperations(WindowHost& host);
    GroupOperations(const GroupOperations&) = delete;
    GroupOperations& operator=(const GroupOperations&) = delete;

    // Gives the tab the commands of the operations this host runs.
    void attach(GroupTab& tab);

    // --- openers (the operations card's buttons, F2 and Delete) ------------
    void rename();
    void open_radio_dialog();
    void open_ai_task_dialog();
    void open_unit_dialog();
    void open_delete_dialog();
    void open_unit_add_dialog();
    void open_unit_remove_dialog();
    void open_start_dialog();

    // --- the hosts the flow dialogs call ---------------------------------
    void _apply_delete(flow_dialog::DeleteGroupsDialog& dialog, bool acknowledge);
    void _apply_unit_remove(flow_dialog::UnitRemoveDialog& dialog, const editor::Selector& selector,
                            const std::vector<lua::LuaKey>& keys, bool acknowledge);
    void _apply_unit_add(flow_dialog::UnitAddDialog& dialog, const editor::Selector& selector,
                         const QString& count_text);
    void _apply_unit_rename(flow_dialog::UnitRenameDialog& dialog, const editor::Selector& selector,
                            const lua::LuaKey& key, const std::optional<Text>& current, const Text& name);
    void _apply_start_move(flow_dialog::StartMoveDialog& dialog, const QString& x, const QString& y,
                           const std::optional<QString>& alt);

    // --- reasons beside the buttons ---------------------------------------
    QString _delete_reason(const std::vector<editor::GroupInfo>& groups) const;
    QString _add_reason(const std::vector<editor::GroupInfo>& groups,
                        const std::optional<crud::UnitAddPreview>& preview) const;
    QString _remove_reason(const std::vector<editor::GroupInfo>& groups) const;
    QString _unit_reason(const std::vector<editor::GroupInfo>& groups) const;
    QString _ai_task_reason(const std::vector<editor::GroupInfo>& groups) const;
    // The unit-add preview of the one selected group (none unless an editor
    // is open and exactly one group is selected).
    std::optional<crud::UnitAddPreview> _add_preview(const std::vector<editor::GroupInfo>& groups);
    // The start-move hint for the selection, read once per start key.
    QString refresh_start_panel(const std::vector<editor::GroupInfo>& groups);
    // Whether the cached start info is current for the selection and says
    // the start can be moved.
    bool start_movable(const std::vector<editor::GroupInfo>& groups);

    // The units of a group: (key, name when it is text) per unit table.
    static std::vector<flow_dialog::UnitChoice> _unit_choices(const editor::GroupInfo& group);

private:
    // Runs a rename as one edit; a refusal by name references asks whether
    // to rename anyway and runs the acknowledged attempt as a second job.
    // `attempt` (acknowledge) runs on the worker.
    void _rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name, const Text& new_name,
                 const QString& done_text, std::function<void()> on_success = {},
                 std::function<void(const QString&)> on_failure = {});

    // The selected groups when an editor is open and no job runs.
    std::vector<editor::GroupInfo> groups() const;
    // No job, not closed, no flow dialog, an editor open.
    bool may_open() const;
    // The name the window shows for a group.
    Text shown_name(const editor::GroupInfo& group) const;
    flow_dialog::FlowWindow flow_window();
    flow_dialog::FlowOrigin origin() const;
    template <class Dialog>
    void show_flow(Dialog* dialog);

    // The (editor, revision, selector) of a single plane or helicopter
    // group.
    using StartKey = std::tuple<const editor::Editor*, std::uint64_t, editor::Selector>;
    std::optional<StartKey> _start_state_key(const std::vector<editor::GroupInfo>& groups) const;

    WindowHost& host_;
    GroupTab* tab_ = nullptr;
    struct StartCache {
        std::optional<StartKey> key;
        std::optional<start_point::StartInfo> info;
        QString text;
    } _start_cache;
};

}  // namespace quorvane::gui
