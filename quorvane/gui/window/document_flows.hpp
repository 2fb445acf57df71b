// The document flows of the main window: leave the open document (asking
// about unapplied inputs and unsaved changes), open a file or the demo, build
// a new mission, save under another name, undo and redo, and the host side of
// the route table window.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/mission/new_mission.hpp"

namespace quorvane::gui {

class RenumberConsent;
class WindowHost;

class DocumentFlows {
public:
    DocumentFlows(WindowHost& host, RenumberConsent& consent);
    DocumentFlows(const DocumentFlows&) = delete;
    DocumentFlows& operator=(const DocumentFlows&) = delete;

    // Gives the frame's new-mission command and the group tab's route table
    // command their flows (once, before the parts build).
    void attach();

    // Leaves the open document: asks about unapplied inputs, then about
    // unsaved changes (Yes saves first, No drops them, Cancel stays), and runs
    // the continuation when the user chose to go on. `on_finished` runs once
    // however the flow ends; answers whether the flow went on.
    bool confirm_leave(std::function<void()> continuation, std::function<void()> on_finished = {},
                       std::optional<std::string> language = std::nullopt, std::function<bool()> is_current = {});
    void open_file();
    // Opens a chosen path through the leave flow and a load job.
    void open_path(const std::filesystem::path& path);
    void open_demo();
    // A new mission through the new-mission dialog: the candidate becomes
    // the open document (through the leave flow), unsaved.
    void new_mission();
    // The route table of the one selected aircraft or helicopter group; its
    // commit runs on the main thread inside the window.
    void edit_route_table();
    // Whether a new-mission flow or a route table is open now.
    bool new_mission_open() const { return _new_flow_token.has_value(); }
    bool route_table_open() const { return _route_flow_token.has_value(); }
    bool save_as(std::function<void()> after = {}, bool warn_drafts = true, std::function<void()> on_finished = {},
                 std::optional<std::string> language = std::nullopt, std::function<bool()> is_current = {});
    // The name the save chooser proposes.
    QString _proposed_name() const;
    void undo();
    void redo();
    // The window closes: the running flows end.
    void stop_flows();

    // Opens the new-mission dialog's candidate for editing (an `Editor` over
    // its archive). Replaceable, so that a test can make the opening fail.
    std::function<std::shared_ptr<editor::Editor>(const new_mission::NewMissionCandidate&)> open_candidate;

private:
    // Loads a document as a load job (through the leave flow).
    void _load_job(const QString& label, std::function<std::shared_ptr<editor::Editor>()> make_editor,
                   std::optional<std::filesystem::path> file = std::nullopt);
    // Undoes (redo: redoes) the newest step, after the consent.
    void _step(bool redo);

    WindowHost& host_;
    RenumberConsent& consent_;
    std::optional<std::uint64_t> _new_flow_token;
    std::optional<std::uint64_t> _route_flow_token;
    // Each flow's token is fresh.
    std::uint64_t flow_serial_ = 0;
};

}  // namespace quorvane::gui
