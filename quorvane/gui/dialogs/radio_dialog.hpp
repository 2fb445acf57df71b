// The radio preset dialog: the modal window in which the user changes the
// channel frequencies of one plane or helicopter unit, or sets the displayed
// unit's values on every unit of the same type.
//
// It never holds the Editor: it gets the first unit's presets, the group's
// units and two callables, `describe` (a unit key: that unit's presets, or
// the core's refusal as an EditorError) and `submit` (a request: the number
// of channels changed, or the core's refusal). Every cell hint is the core's
// own `cell_reason`, read in the dialog's language. Text typed for a unit
// stays while the dialog is open, also across switches to other units; a
// refusal keeps every typed value.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/edits/radio_presets.hpp"
#include "quorvane/core/models/radio_dialog_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"
#include "quorvane/gui/dialogs/table_dialog.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace quorvane::radio_dialog {

using Describe = std::function<radio_presets::RadioPresets(const lua::LuaKey& unit_key)>;
using Submit = std::function<int(const RadioRequest& request)>;

class RadioDialog : public table_dialog::TableDialog {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* heading = nullptr;
        QComboBox* units = nullptr;
        QLabel* note = nullptr;
        QScrollArea* area = nullptr;
        QWidget* frame = nullptr;
        QLabel* error = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* close = nullptr;
    };

    // Refuses a language other than "ja" or "en" before any window exists.
    // `group_name`, when given, is the group's name the heading shows (as the
    // window shows it); else the presets' own.
    RadioDialog(QWidget* parent, radio_presets::RadioPresets presets, std::vector<radio_presets::UnitSummary> units,
                Describe describe, Submit submit, std::string_view language = "ja",
                std::optional<Text> group_name = std::nullopt);

    const Widgets& ui() const { return ui_; }
    const radio_presets::RadioPresets& presets() const { return presets_; }
    const lua::LuaKey& shown_key() const { return presets_.unit_key; }
    bool all_units_selected() const;
    // The entry and the hint of a cell on screen, or nullptr.
    QLineEdit* cell(const lua::LuaKey& radio, const lua::LuaKey& channel) const;
    QLabel* hint(const lua::LuaKey& radio, const lua::LuaKey& channel) const;
    QString error_text() const;

    // Sends the edited cells (Apply, Return in a cell); nothing while a
    // submit runs.
    void apply() override;
    // The unit box's choice changed.
    void switch_unit();

private:
    struct CellWidgets {
        lua::LuaKey radio{0};
        lua::LuaKey channel{0};
        QPointer<QLineEdit> entry;
        QPointer<QLabel> hint;
    };

    std::string tr_text(std::string_view key, const TextParams& params = {}) const;
    void build_grid();
    void refresh_hint(const CellWidgets& cell);
    void set_note();
    void show_error(const std::string& text);
    void store_drafts();
    int unit_index(const lua::LuaKey& key) const;

    radio_presets::RadioPresets presets_;
    std::vector<radio_presets::UnitSummary> units_;
    Describe describe_;
    Submit submit_;
    std::optional<Text> group_name_;
    bool offers_all_ = false;
    std::map<lua::LuaKey, std::map<std::pair<lua::LuaKey, lua::LuaKey>, QString>> drafts_;
    std::vector<CellWidgets> cells_;
    QPointer<QWidget> content_;
    Widgets ui_;
};

// Runs the dialog modally over `parent` and returns its outcome: applied with
// the count once a submit changed something.
form_dialog::DialogOutcome show_radio_dialog(QWidget* parent, radio_presets::RadioPresets presets,
                                             std::vector<radio_presets::UnitSummary> units, Describe describe,
                                             Submit submit, std::string_view language = "ja",
                                             std::optional<Text> group_name = std::nullopt);

}  // namespace quorvane::radio_dialog
