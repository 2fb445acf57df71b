// The three modal trigger-zone dialogs: add a circle or a four-vertex
// quadrilateral, rename one zone (and, after a refusal for name references,
// rename its declaration alone once the user acknowledges them), and move
// one vertex of a four-vertex quadrilateral.
//
// A dialog never holds the Editor. The window hands it a `submit` callable
// that checks that the window is idle and the mission unchanged, then runs
// the zone edit at once; the dialog converts what was typed with the zone
// form model, calls submit once per press of its action, and shows what came
// back: a form error with its field focused, the reading of a core refusal
// beside the English original, or an unexpected failure with its kind.
// Whatever it is refused, it stays open with every input as typed; a
// success shows its text and closes.
#pragma once

#include <QPointer>
#include <QString>

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/mission/zones.hpp"
#include "quorvane/core/models/zone_form_model.hpp"
#include "quorvane/gui/dialogs/form_dialog.hpp"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class QWidget;

namespace quorvane::zone_form {

// Runs the add and returns the new zone's selector, or raises the core's
// refusal (EditorError) or the window's busy or stale refusal.
using AddSubmit = std::function<std::any(const ZoneAddArguments&)>;
// Run the rename or the move; return nothing or raise as above (a rename
// held back by name references raises NameReferenceError).
using RenameSubmit = std::function<void(const RenameArguments&)>;
using VertexSubmit = std::function<void(const VertexArguments&)>;
// The core's unique-name suggestion for a base name.
using SuggestName = std::function<Text(TextView)>;

// What the three zone dialogs share: the title and texts in the dialog's
// language, and the column their layout starts from.
class ZoneDialog : public form_dialog::FormDialog {
    Q_OBJECT
public:
    ZoneDialog(QWidget* parent, std::string_view language, std::string_view title_key);

protected:
    // The text of `key` in the dialog's language.
    QString say(std::string_view key, const TextParams& params = {}) const;
    // The dialog's column, 8 px from the edges; the window grows with a
    // message of several lines.
    QVBoxLayout* _open_layout();
    // A grid of label and input rows added to `outer`, 8 px between its
    // columns; the column `stretch` takes the spare width.
    static QGridLayout* _rows(QVBoxLayout* outer, int stretch);
};

class ZoneAddDialog : public ZoneDialog {
    Q_OBJECT
public:
    struct Widgets {
        QRadioButton* circle = nullptr;
        QRadioButton* quad = nullptr;
        QWidget* circle_frame = nullptr;
        QWidget* quad_frame = nullptr;
        QLabel* reason = nullptr;
        QLabel* message = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* cancel = nullptr;
    };

    ZoneAddDialog(QWidget* parent, AddSubmit submit, const SuggestName& suggest_name, std::string_view language,
                  std::string add_reason = {});

    const Widgets& ui() const { return ui_; }
    // "circle" or "quad".
    const std::string& shape() const { return shape_; }
    void set_shape(std::string_view shape);
    void apply();

private:
    void _build(const Text& name);
    void _shape_changed();
    bool _return_key(QWidget* focus);

    AddSubmit submit_;
    std::string add_reason_;
    std::string shape_ = "circle";
    Widgets ui_;
};

class ZoneRenameDialog : public ZoneDialog {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* current_name = nullptr;
        QLineEdit* new_name = nullptr;
        QWidget* references_frame = nullptr;
        QPlainTextEdit* references = nullptr;
        QLabel* reason = nullptr;
        QLabel* message = nullptr;
        QPushButton* acknowledge = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* cancel = nullptr;
    };

    ZoneRenameDialog(QWidget* parent, Text current_name, RenameSubmit submit, std::string_view language,
                     std::string rename_reason = {});

    const Widgets& ui() const { return ui_; }
    const RenameFlow& flow() const { return flow_; }
    void apply();
    void acknowledge();

private:
    void _build();
    void _name_typed();
    void _render_refusal();
    bool _return_key(QWidget* focus);
    void _submit(const RenameArguments& arguments);

    RenameSubmit submit_;
    Text current_name_;
    std::string rename_reason_;
    RenameFlow flow_;
    Widgets ui_;
};

class ZoneVertexDialog : public ZoneDialog {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* name = nullptr;
        QComboBox* vertex_index = nullptr;
        QLineEdit* vertex_x = nullptr;
        QLineEdit* vertex_y = nullptr;
        QLabel* move_reason = nullptr;
        QLabel* insert_reason = nullptr;
        QLabel* message = nullptr;
        QPushButton* insert_vertex = nullptr;
        QPushButton* delete_vertex = nullptr;
        QPushButton* apply = nullptr;
        QPushButton* cancel = nullptr;
    };

    ZoneVertexDialog(QWidget* parent, zones::ZoneInfo zone, VertexSubmit submit, std::string_view language);

    const Widgets& ui() const { return ui_; }
    bool can_move() const { return can_move_; }
    std::size_t edited() const { return edited_; }
    // Chooses the vertex `number` (1 to 4) as the combo box does.
    void choose_vertex(std::size_t number);
    void apply();

private:
    void _build();
    void _lock_vertex_controls();
    bool _current_edited() const;
    void _index_selected();
    bool _return_key(QWidget* focus);

    zones::ZoneInfo zone_;
    VertexSubmit submit_;
    std::vector<VertexRow> rows_;
    VertexActions actions_;
    bool can_move_ = false;
    std::size_t edited_ = 1;
    Widgets ui_;
};

// Each runs its dialog modally and returns its outcome: the add's result is
// the new zone's selector; the rename and the move give an empty result,
// `applied` telling success from cancel.
form_dialog::DialogOutcome show_zone_add_dialog(QWidget* parent, AddSubmit submit, SuggestName suggest_name = {},
                                                std::string_view language = "ja", std::string add_reason = {});
form_dialog::DialogOutcome show_zone_rename_dialog(QWidget* parent, Text current_name, RenameSubmit submit,
                                                   std::string_view language = "ja", std::string rename_reason = {});
form_dialog::DialogOutcome show_zone_vertex_dialog(QWidget* parent, zones::ZoneInfo zone, VertexSubmit submit,
                                                   std::string_view language = "ja");

}  // namespace quorvane::zone_form
