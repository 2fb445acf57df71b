// The trigger rules dialog: the modal window in which the user edits one
// trigger's typed arguments (every changed one applied together as one undo
// step) and its structure (deleting or moving one condition, one action or
// the whole trigger, one edit at a time).
//
// It never holds the Editor. The window hands it three synchronous
// callables that run the core as jobs and wait for them: `submit` (the
// argument edit), `structure` (one delete or move, then the trigger read
// again) and `probe` (whether structure edits would be accepted now).
//
// Two rules shape it: a structure button is enabled only after the probe
// said its edit would be accepted on the current mission text (a refusal is
// named under the buttons), and no structure edit runs while any argument
// input differs from its starting value. Probes ask as little as they can:
// the kinds of one target together, never a move that would leave the list,
// and a code once received is kept until the mission text changes. A probe
// refused as busy is retried every 250 ms, at most 40 times in a row.
#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "quorvane/core/models/trigger_rules_dialog_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quorvane::trigger_rules_dialog {

// The argument edit: the count of arguments changed (0 when every value
// equals the stored one); raises EditorError on a refusal.
using Submit = std::function<std::optional<std::size_t>(const std::vector<RuleChange>& changes,
                                                        const CompactText& expected_text)>;
// One structure edit, then the trigger at `next_index` read again (none when
// no next index is given); raises EditorError on a refusal.
using Structure = std::function<std::optional<RulesModel>(const StructureEdit& edit, const CompactText& expected_text,
                                                          std::optional<std::int64_t> next_index)>;
// One reason code per edit, empty for an edit the core would accept now;
// raises HostBusyError while another job runs, EditorError otherwise.
using Probe =
    std::function<std::vector<std::string>(const std::vector<StructureEdit>& edits, const CompactText& expected_text)>;

// A structure target: the whole trigger (scope trigger, position 0), or one
// condition or action.
struct Target {
    StructureScope scope = StructureScope::trigger;
    triggers::Slot slot = triggers::SLOT_RULES;
    std::int64_t position = 0;
    auto operator<=>(const Target&) const = default;
    bool operator==(const Target&) const = default;
};

// The whole trigger as a target.
inline constexpr Target WHOLE_TRIGGER{StructureScope::trigger, triggers::SLOT_RULES, 0};

// The most busy probes retried in a row, and the wait before each.
inline constexpr int RETRY_LIMIT = 40;
inline constexpr int RETRY_MS = 250;

struct RulesDialogArgs {
    RulesModel model;
    Submit submit;
    Structure structure;
    Probe probe;
    std::optional<Target> preselect;
    std::string language = "ja";
};

class TriggerRulesDialog : public form_dialog::FormDialog {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* heading = nullptr;
        QLabel* note = nullptr;
        QScrollArea* area = nullptr;
        QWidget* body = nullptr;
        QComboBox* targets = nullptr;
        QPushButton* delete_ = nullptr;
        QPushButton* up = nullptr;
        QPushButton* down = nullptr;
        QLabel* structure_note = nullptr;
        QLabel* error = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* close = nullptr;
    };

    TriggerRulesDialog(QWidget* parent, RulesDialogArgs args);

    const Widgets& ui() const { return ui_; }
    const RulesModel& model() const { return model_; }
    // The input widget of a row (an entry, a combo box or a check box), or
    // nullptr.
    QWidget* input(const RowIdent& ident) const;
    const std::vector<Target>& targets() const { return targets_; }
    std::optional<Target> selected_target() const;
    bool busy() const { return busy_; }
    bool probing() const { return probing_; }
    int retry_count() const { return retry_count_; }

    void apply();
    void cancel() override;
    void destroy() override;
    // A press of a structure button.
    void structure_action(StructureButton kind);
    // Refreshes the structure buttons (probing what is missing).
    void refresh_structure();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void load_model(const RulesModel& model, std::optional<Target> select);
    RawInputs raw_inputs() const;
    bool inputs_changed() const;
    // Probes the missing kinds of the selected target: codes, or nothing.
    std::optional<std::vector<std::string>> probe_kinds(const Target& target,
                                                        const std::vector<StructureButton>& kinds);
    void update_controls();
    void show_error(const std::string& message);
    void set_structure_note(const std::string& message);
    void dispose_histories();

    RulesModel model_;
    Submit submit_;
    Structure structure_;
    Probe probe_;
    bool busy_ = false;
    bool probing_ = false;
    bool again_ = false;
    bool first_probe_ = false;
    int retry_count_ = 0;
    // The control that had the keyboard when a wait turned it off; it gets
    // the keyboard back when the wait ends.
    QPointer<QWidget> held_focus_;
    struct Input {
        RuleRow row;
        QPointer<QWidget> widget;
    };
    std::map<RowIdent, Input> inputs_;
    std::vector<Target> targets_;
    std::map<StructureButton, std::pair<std::optional<StructureEdit>, std::optional<std::int64_t>>> plans_;
    std::map<StructureButton, bool> enabled_;
    std::map<std::tuple<Target, StructureButton>, std::string> cache_;
    std::optional<CompactText> cache_text_;
    std::vector<QPointer<QWidget>> body_widgets_;
    // The histories of the argument entries, released whenever the rows are
    // built again and when the dialog goes.
    std::vector<std::unique_ptr<entry_history::EntryHistory>> entry_histories_;
    Widgets ui_;
};

// Builds the dialog and runs it modally.
form_dialog::DialogOutcome show_trigger_rules_dialog(QWidget* parent, RulesDialogArgs args);

}  // namespace quorvane::trigger_rules_dialog
