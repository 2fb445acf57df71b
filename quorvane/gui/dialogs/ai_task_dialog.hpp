// The AI task dialog: the modal window in which the user changes the values
// of existing Option actions and the `enabled` flags of existing task entries
// on every route point of one group, applied together as one step.
//
// It never holds the Editor: it gets the core's read model and a `submit`
// callable (the request: the number of fields changed, or the core's refusal
// as an EditorError). Each route point's table is built when first shown and
// kept with its controls and drafts while another point is shown. A number
// box that does not hold a whole number in range blocks every apply until it
// is fixed; a refusal keeps every choice.
#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/core/edits/ai_tasks.hpp"
#include "quorvane/core/models/ai_task_dialog_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"
#include "quorvane/gui/dialogs/table_dialog.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace quorvane::new_mission_dialog {
class FreeSpinBox;
}

namespace quorvane::ai_task_dialog {

using Submit = std::function<int(const AiTaskRequest& request)>;

class AiTaskDialog : public table_dialog::TableDialog {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* heading = nullptr;
        QComboBox* points = nullptr;
        QLabel* note = nullptr;
        QScrollArea* area = nullptr;
        QWidget* frame = nullptr;
        QLabel* message = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* close = nullptr;
    };
    // The controls of one row; absent ones are null.
    struct RowControls {
        QPointer<QComboBox> choice;
        QPointer<new_mission_dialog::FreeSpinBox> number;
        QPointer<QCheckBox> flag;
        QPointer<QCheckBox> enabled;
    };

    // Refuses a language other than "ja" or "en" before any window exists.
    AiTaskDialog(QWidget* parent, const Text& group_name, const std::string& group_type,
                 std::vector<ai_tasks::RoutePointTasks> model, Submit submit, std::string_view language = "ja");

    const Widgets& ui() const { return ui_; }
    const Drafts& drafts() const { return drafts_; }
    // The shown route point's position in the model, or -1.
    int shown_point() const { return shown_; }
    // The controls of a row of a point whose table was built (null fields
    // otherwise).
    RowControls controls(std::size_t point, std::size_t row) const;
    QString message_text() const;

    // Sends the changed values; nothing while a submit runs.
    void apply() override;
    // Shows the point at `index` of the model.
    void show_point(int index);

private:
    struct Page {
        QPointer<QWidget> widget;
        std::vector<TaskRow> rows;
        std::vector<RowControls> controls;
    };

    std::string tr_text(std::string_view key, const TextParams& params = {}) const;
    void build_page(std::size_t point);
    void number_changed(std::size_t point, std::size_t row);
    void show_invalid();
    void show_message(const std::string& text);

    std::vector<ai_tasks::RoutePointTasks> model_;
    Submit submit_;
    Drafts drafts_;
    std::vector<Page> pages_;
    // (point, row) to the message of a number box that is not valid.
    std::map<std::pair<std::size_t, std::size_t>, std::string> invalid_;
    int shown_ = -1;
    Widgets ui_;
};

// Runs the dialog modally over `parent` and returns its outcome: applied with
// the count after a successful apply.
form_dialog::DialogOutcome show_ai_task_dialog(QWidget* parent, const Text& group_name, const std::string& group_type,
                                               std::vector<ai_tasks::RoutePointTasks> model, Submit submit,
                                               std::string_view language = "ja");

}  // namespace quorvane::ai_task_dialog
