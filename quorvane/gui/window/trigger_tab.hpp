// The trigger tab (トリガー) of the main window: one note line and the
// trigger view, and the window's side of the trigger rules dialog.
//
// The view's model is read as a background job, only while the tab is shown
// and only when the stamp of what it shows (the mission text and the text
// of the "DEFAULT" dictionary) moved on; a stamp whose read failed is never
// read again. Opening a mission or switching tabs never waits for a trigger
// read on the main thread.
//
// A message text is edited in the window's flow dialog; its edit runs as
// one job against the dictionary text the record was read from.
//
// The rules dialog opens from the completion of the job that read its
// model, with three synchronous callables: `submit` and `structure` run
// their edit through the window's submit (a job waited for in a nested event
// loop), and `probe` runs an inspect job the same way; none of them waits
// forever, and the probe says "busy" while another job runs.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/models/trigger_rules_dialog_model.hpp"
#include "quorvane/gui/dialogs/trigger_rules_dialog.hpp"
#include "quorvane/gui/window/window_host.hpp"

class QLabel;

namespace quorvane::trigger_view {
class TriggerView;
}

namespace quorvane::flow_dialog {
class TriggerTextDialog;
}

namespace quorvane::gui {

// The window's texts of the trigger tab.
const std::map<std::string_view, std::string_view>& TRIGGER_TEXT();

class TriggerTab : public QObject, public WindowPart {
public:
    struct Widgets {
        QWidget* page = nullptr;
        QLabel* note = nullptr;
        trigger_view::TriggerView* view = nullptr;
    };

    explicit TriggerTab(WindowHost& host);
    ~TriggerTab() override;

    void build() override;
    void refresh(const Changes& changes) override;
    void update_controls() override;

    const Widgets& ui() const { return ui_; }
    // The tab exists and is the notebook's chosen tab.
    bool _trigger_visible() const;
    // A document is open, the tab is shown, the stamp is not the failed one
    // and the shown model is not current.
    bool _trigger_pending() const;
    // Queues one read of the view for the next idle moment.
    void _schedule_trigger_build();
    void _build_trigger_view();
    bool scheduled() const { return scheduled_; }
    // How many reads of the view started (for the tests).
    int builds_started() const { return builds_started_; }

    // The view's text button: opens the message-text dialog on the record
    // (nothing while a job, a flow or a modal dialog runs, without a
    // document, or for a record that cannot be edited).
    void open_trigger_text_dialog(const trigger_edit::TriggerText& record);
    // The dialog's apply with the text typed: one edit job of the record's
    // dictionary entry.
    void _apply_trigger_text(flow_dialog::TriggerTextDialog& dialog, const QString& value);

    // The view's rules button: reads the trigger's rules model on a job, then
    // opens the dialog.
    void open_trigger_rules_dialog(std::int64_t rule_index, const std::optional<std::string>& slot,
                                   const std::optional<std::int64_t>& position);

    // The dialog's callables, bound to the editor and epoch of its model.
    std::optional<std::size_t> _submit_trigger_rules(const std::shared_ptr<editor::Editor>& origin,
                                                     std::uint64_t epoch,
                                                     const std::vector<trigger_rules::RuleChange>& changes,
                                                     const CompactText& expected_text);
    std::optional<trigger_rules_dialog::RulesModel> _submit_trigger_structure(
        const std::shared_ptr<editor::Editor>& origin, std::uint64_t epoch, const trigger_rules::StructureEdit& edit,
        const CompactText& expected_text, std::optional<std::int64_t> next_index);
    std::vector<std::string> _probe_trigger_structure(const std::shared_ptr<editor::Editor>& origin,
                                                      std::uint64_t epoch,
                                                      const std::vector<trigger_rules::StructureEdit>& edits,
                                                      const CompactText& expected_text);

private:
    // What a shown view was read from.
    struct Stamp {
        const editor::Editor* editor = nullptr;
        std::uint64_t epoch = 0;
        std::uint64_t revision = 0;
        CompactText mission;
        std::optional<CompactText> dictionary;
    };
    Stamp _trigger_stamp(const editor::Editor& origin) const;
    // The origin still holds the stamp's texts.
    bool _trigger_current(const editor::Editor& origin, const Stamp& stamp) const;
    bool same_stamp(const Stamp& a, const Stamp& b) const;
    void set_note(std::string_view key);
    void empty_view();
    void _open_trigger_rules(const std::shared_ptr<editor::Editor>& origin, std::uint64_t epoch,
                             const trigger_rules_dialog::RulesModel& model,
                             std::optional<trigger_rules_dialog::Target> preselect);

    WindowHost& host_;
    Widgets ui_;
    std::optional<Stamp> shown_;
    std::optional<Stamp> failed_;
    bool scheduled_ = false;
    int builds_started_ = 0;
};

}  // namespace quorvane::gui
