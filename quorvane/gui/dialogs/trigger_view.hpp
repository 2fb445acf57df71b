// The trigger view: an embeddable panel that shows one TriggerViewModel laid
// out like the simulator's own trigger panel. On its first tab, the trigger
// list with a name filter on the left, the conditions and actions of the
// selected trigger on the right, and under them the selected message
// action's text with two buttons; on its second tab, the reference list with
// a filter by kind.
//
// It never edits anything: its buttons, a double click and Return only call
// the host's callbacks, `on_edit_text` (a message-text record) and
// `on_edit_rules` (trigger key, slot, position). It reads nothing but the
// immutable model, and runs on the main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/core/models/trigger_view_model.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvane::widgets {
class TextVariable;
}

namespace quorvane::trigger_view {

// The host edits a message text.
using EditText = std::function<void(const TriggerText& record)>;
// The host opens the rules dialog: slot and position are none for a trigger
// or a group row, "rules" or "actions" and the 1-based position for a call.
using EditRules =
    std::function<void(std::int64_t key, const std::optional<std::string>& slot, const std::optional<std::int64_t>& position)>;

class TriggerView : public QWidget {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* warning = nullptr;
        QLabel* locked = nullptr;
        QLabel* summary = nullptr;
        QTabWidget* notebook = nullptr;
        QLineEdit* filter = nullptr;
        QPushButton* filter_clear = nullptr;
        QLabel* filter_count = nullptr;
        QTreeWidget* triggers = nullptr;
        QLabel* detail_title = nullptr;
        QLabel* detail_text = nullptr;
        QTreeWidget* calls = nullptr;
        QLabel* text_label = nullptr;
        QPushButton* rules_button = nullptr;
        QPushButton* text_button = nullptr;
        QComboBox* kind_filter = nullptr;
        QLabel* refs_count = nullptr;
        QTreeWidget* references = nullptr;
    };

    // Refuses a language other than "ja" and "en" before any widget exists.
    explicit TriggerView(QWidget* parent, std::string_view language = "ja",
                         std::optional<TriggerViewModel> model = std::nullopt, EditText on_edit_text = {},
                         EditRules on_edit_rules = {});

    // Shows a model; a model of another language is refused with ValueError
    // "build the trigger view model with the same language as the view" and
    // the view stays as it was. The shown trigger, the calls selection, the
    // name filter and the scroll places carry over where they still exist.
    void set_model(const TriggerViewModel& model);
    // Drops the model and every row.
    void clear();
    // Selects, focuses, scrolls to and shows the trigger; false when it is
    // not listed.
    bool select_trigger(std::int64_t key);
    bool select_call(std::int64_t key, const std::string& slot, std::optional<std::int64_t> position);
    bool select_item(const std::string& identifier);

    const Widgets& ui() const { return ui_; }
    const std::string& language() const { return language_; }
    const std::optional<TriggerViewModel>& model() const { return model_; }
    std::optional<std::int64_t> shown_trigger() const { return shown_; }
    const TriggerText* text_record() const { return record_ ? &*record_ : nullptr; }
    const std::optional<RulesTarget>& rules_target() const { return target_; }

private:
    std::string tx(std::string_view key, const TextParams& params = {}) const;
    void build();
    void apply_filter(bool keep, std::optional<std::int64_t> kept_trigger = std::nullopt,
                      const QString& kept_call = {}, double trigger_fraction = 0, double calls_fraction = 0);
    // `select_trigger`, giving the trigger list the keyboard only when `focus`.
    bool select_trigger_row(std::int64_t key, bool focus);
    void handle_trigger_selection();
    void show_trigger(std::optional<std::int64_t> key);
    void show_detail(const TriggerRow* row);
    void handle_call_selection();
    void set_rules_target(std::optional<RulesTarget> target);
    void show_text(std::optional<TriggerText> record);
    void press_rules();
    void press_text();
    void activate_call(QTreeWidgetItem* item);
    void refresh_references();
    QTreeWidgetItem* find_item(QTreeWidget* tree, const QString& id) const;
    const TriggerRow* row_of(std::int64_t key) const;

    std::string language_;
    std::optional<TriggerViewModel> model_;
    std::optional<std::int64_t> shown_;
    std::optional<TriggerText> record_;
    std::optional<RulesTarget> target_;
    EditText on_edit_text_;
    EditRules on_edit_rules_;
    Widgets ui_;
    // The text the message panel shows.
    widgets::TextVariable* text_var_ = nullptr;
    std::vector<std::string> namespaces_;
};

}  // namespace quorvane::trigger_view
