// The group operations host: what the buttons of the group tab's operations
// card do beyond the list commands. This build offers the group rename (with
// the name-reference question); the other operations of the card are shown
// as not offered.
#pragma once

#include <QString>

#include <functional>

#include "quorvane/core/base/text.hpp"

namespace quorvane::gui {

class WindowHost;

class GroupOperations {
public:
    explicit GroupOperations(WindowHost& host);
    GroupOperations(const GroupOperations&) = delete;
    GroupOperations& operator=(const GroupOperations&) = delete;

    // Renames the one selected group through a text prompt.
    void rename();

private:
    // Runs a rename as one edit; a refusal by name references asks whether
    // to rename anyway and runs the acknowledged attempt as a second job.
    // `attempt` (acknowledge) runs on the worker.
    void _rename(std::function<bool(bool acknowledge)> attempt, const Text& old_name, const Text& new_name,
                 const QString& done_text, std::function<void()> on_success = {},
                 std::function<void(const QString&)> on_failure = {});

    WindowHost& host_;
};

}  // namespace quorvane::gui
