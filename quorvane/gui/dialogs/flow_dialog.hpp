// The main window's flow dialogs: small dialogs around one core edit (group
// delete, zone delete, unit remove, unit add, unit rename, start move,
// trigger message text).
//
// A flow dialog does not block its opener: the opener makes it, stores it in
// the window's flow slot and shows it (`present`), application-modal but
// never through exec(), so the window's timers and job polls go on while it
// holds the input. On apply a kind hands its values to the host callable it
// was given; the host checks that no job runs and that the document has not
// moved on, marks the dialog pending and runs the edit as one job. A refusal
// comes back through `fail`, which keeps everything entered; a success calls
// `finish`, which closes the dialog for good and frees the window's slot.
//
// While pending nothing closes the dialog and no second apply starts, so the
// job's result always finds a live dialog. Closing a dialog whose values
// differ from those at opening asks the discard question first (Cancel is
// the default). Spin and combo boxes ignore the mouse wheel.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/core/base/compact_text.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/edits/start_point.hpp"
#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/mission/trigger_edit.hpp"
#include "quorvane/core/models/flow_dialog_model.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace quorvane::flow_dialog {

class FlowDialog;

// What the main window gives every flow dialog.
struct FlowWindow {
    QWidget* parent = nullptr;
    // Writes the window's status line.
    std::function<void(const QString&)> status;
    // The discard question over `over` (the dialog that asks), OK/Cancel with
    // Cancel the default; true is OK.
    std::function<bool(QWidget* over, const QString& title, const QString& text)> ask_discard;
    // Run once by `finish`: the window frees its flow slot when it holds
    // this dialog.
    std::function<void(FlowDialog*)> finished;
};

// The document a flow dialog was opened on, handed back to its host.
struct FlowOrigin {
    std::shared_ptr<editor::Editor> editor;
    std::uint64_t epoch = 0;
    // The editor's revision at opening: the same revision means the same
    // mission text.
    std::uint64_t revision = 0;
    // The mission text at opening (the trigger text dialog: the dictionary
    // text its record was read from); the core's stale guard.
    std::shared_ptr<const CompactText> expected_text;
};

// The message colours of the flow dialogs.
inline constexpr std::string_view WARN_COLOUR = "#8a4c19";
inline constexpr std::string_view NOTE_COLOUR = "#506579";

class FlowDialog : public QDialog {
    Q_OBJECT
public:
    ~FlowDialog() override;

    const FlowOrigin& origin() const { return origin_; }
    bool pending() const { return pending_; }
    bool closed() const { return closed_; }
    QWidget* body() const { return body_; }
    QLabel* error_label() const { return error_label_; }
    QString error_text() const;
    QPushButton* apply_button() const { return apply_button_; }
    QPushButton* close_button() const { return close_button_; }

    // Shows the dialog over the window, application-modal, and returns.
    void present();
    // True from just before the host starts the edit until `fail` or
    // `finish`: both footer buttons are off meanwhile.
    void set_pending(bool flag);
    // Ends the pending state and shows the message in the dialog and on the
    // window's status line; every entered value stays.
    void fail(const QString& message);
    // Closes the dialog for good; runs once.
    void finish();
    // Nothing while pending; asks the discard question when the values
    // changed since opening; then finishes.
    void request_close();
    // The kind's apply; nothing while pending or once closed.
    virtual void apply() = 0;

protected:
    FlowDialog(FlowWindow window, FlowOrigin origin, const QString& title, const QString& apply_text);

    // The error line at `row` and the footer below it.
    void _place_footer(int row);
    // What the user has entered, to tell a changed dialog from an untouched
    // one.
    virtual QString _entered() const = 0;
    // Records the values at opening; the kind calls it last.
    void _opened();
    // Return with `focus` focused; true consumes the key.
    virtual bool _return_key(QWidget* focus);
    // The kind's controls follow the pending state.
    virtual void _pending_changed(bool) {}
    // The apply button's rule besides the pending state.
    virtual bool _ready() const { return true; }
    void _refresh_apply();
    // A label in the body, plain text, wrapping at `wrap` pixels when above 0.
    QLabel* _label(const QString& text, std::string_view colour = {}, bool bold = false, int wrap = 440);
    // Shows the text on a wrapping label of the dialog, at the width it wraps
    // best within the label's wrap length, and lays the dialog out again.
    static void _set_text(QLabel* label, const QString& text);
    // The wheel over the widget does nothing.
    void _ignore_wheel(QWidget* widget);
    widgets::BindingId _bind(QWidget* widget, widgets::Sequence sequence, widgets::Handler handler);

    QGridLayout* grid_ = nullptr;

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    FlowWindow window_;
    FlowOrigin origin_;
    bool pending_ = false;
    bool closed_ = false;
    QWidget* body_ = nullptr;
    QLabel* error_label_ = nullptr;
    QPushButton* apply_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QString opened_with_;
    widgets::OwnedBindings bindings_;
};

// ---------------------------------------------------------------------------
// The kinds

// What the group and zone delete dialogs share: the heading, the names, the
// preview lines and the acknowledgement box of a blocking name reference;
// apply only when the preview is deletable and, where it asks for it, the
// box is ticked; Return closes.
class DeleteDialog : public FlowDialog {
    Q_OBJECT
public:
    const crud::DeletePreview& preview() const { return preview_; }
    QCheckBox* acknowledgement() const { return ack_; }
    QLabel* lines_label() const { return lines_; }
    void apply() override;

protected:
    // `ok_line` is the preview's line when nothing blocks it.
    DeleteDialog(FlowWindow window, FlowOrigin origin, const QString& title, const QString& apply_text,
                 const QString& heading, const std::vector<std::string>& names, crud::DeletePreview preview,
                 std::string_view ok_line);
    // Hands the acknowledgement to the kind's host.
    virtual void _send(bool acknowledge) = 0;

private:
    QString _entered() const override;
    bool _return_key(QWidget* focus) override;
    bool _ready() const override;

    crud::DeletePreview preview_;
    QCheckBox* ack_ = nullptr;
    QLabel* lines_ = nullptr;
};

class DeleteGroupsDialog : public DeleteDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(DeleteGroupsDialog& dialog, bool acknowledge)>;
    DeleteGroupsDialog(FlowWindow window, FlowOrigin origin, std::vector<editor::Selector> selectors,
                       const std::vector<std::string>& names, crud::DeletePreview preview, Apply apply);

    const std::vector<editor::Selector>& selectors() const { return selectors_; }

private:
    void _send(bool acknowledge) override;

    std::vector<editor::Selector> selectors_;
    Apply apply_;
};

class DeleteZonesDialog : public DeleteDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(DeleteZonesDialog& dialog, bool acknowledge)>;
    DeleteZonesDialog(FlowWindow window, FlowOrigin origin, std::vector<zones::Selector> selectors,
                      const std::vector<std::string>& names, crud::DeletePreview preview, Apply apply);

    const std::vector<zones::Selector>& selectors() const { return selectors_; }

private:
    void _send(bool acknowledge) override;

    std::vector<zones::Selector> selectors_;
    Apply apply_;
};

// One unit of a group as the unit dialogs list it.
struct UnitChoice {
    lua::LuaKey key{0};
    std::optional<Text> name;
    std::optional<Text> type;
};

class UnitRemoveDialog : public FlowDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(UnitRemoveDialog& dialog, const editor::Selector& selector,
                                     const std::vector<lua::LuaKey>& keys, bool acknowledge)>;
    // The core's preview of removing the keys; raises the core's refusal.
    using Preview = std::function<crud::DeletePreview(const std::vector<lua::LuaKey>& keys)>;
    UnitRemoveDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector, const QString& group_name,
                     std::vector<UnitChoice> choices, Preview preview, Apply apply);

    QListWidget* list() const { return list_; }
    QLabel* detail() const { return detail_; }
    QCheckBox* acknowledgement() const { return ack_; }
    const std::optional<crud::DeletePreview>& current_preview() const { return preview_; }
    std::vector<lua::LuaKey> chosen() const;
    void apply() override;

private:
    QString _entered() const override;
    bool _return_key(QWidget* focus) override;
    bool _ready() const override;
    void _pending_changed(bool pending) override;
    void selection_changed();

    editor::Selector selector_;
    std::vector<UnitChoice> choices_;
    Preview read_preview_;
    Apply apply_;
    std::optional<crud::DeletePreview> preview_;
    QListWidget* list_ = nullptr;
    QLabel* detail_ = nullptr;
    QCheckBox* ack_ = nullptr;
};

class UnitAddDialog : public FlowDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(UnitAddDialog& dialog, const editor::Selector& selector, const QString& count)>;
    UnitAddDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector, const QString& group_name,
                  crud::UnitAddPreview preview, Apply apply);

    QSpinBox* count() const { return count_; }
    QString count_text() const;
    void apply() override;

private:
    QString _entered() const override;
    bool _ready() const override;

    editor::Selector selector_;
    crud::UnitAddPreview preview_;
    Apply apply_;
    QSpinBox* count_ = nullptr;
};

class UnitRenameDialog : public FlowDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(UnitRenameDialog& dialog, const editor::Selector& selector,
                                     const lua::LuaKey& key, const std::optional<Text>& current, const Text& name)>;
    UnitRenameDialog(FlowWindow window, FlowOrigin origin, editor::Selector selector, const QString& group_name,
                     std::vector<UnitChoice> choices, Apply apply);

    QComboBox* unit_box() const { return units_; }
    QLineEdit* name_entry() const { return name_; }
    void apply() override;

private:
    QString _entered() const override;
    void choice_changed();

    editor::Selector selector_;
    std::vector<UnitChoice> choices_;
    Apply apply_;
    QComboBox* units_ = nullptr;
    QLineEdit* name_ = nullptr;
    QString remembered_;
};

class StartMoveDialog : public FlowDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(StartMoveDialog& dialog, const QString& x, const QString& y,
                                     const std::optional<QString>& alt)>;
    // `group_name`, when given, is the group's name as the window shows it
    // (the text of a group named by a dictionary key); else the start info's.
    StartMoveDialog(FlowWindow window, FlowOrigin origin, start_point::StartInfo info, Apply apply,
                    std::optional<Text> group_name = std::nullopt);

    const start_point::StartInfo& info() const { return info_; }
    const editor::Selector& selector() const { return info_.selector; }
    // The group's name as the dialog shows it.
    const Text& name() const { return name_; }
    QLineEdit* x_entry() const { return x_; }
    QLineEdit* y_entry() const { return y_; }
    QLineEdit* alt_entry() const { return alt_; }
    void apply() override;

private:
    QString _entered() const override;

    start_point::StartInfo info_;
    Apply apply_;
    Text name_;
    QLineEdit* x_ = nullptr;
    QLineEdit* y_ = nullptr;
    QLineEdit* alt_ = nullptr;
};

class TriggerTextDialog : public FlowDialog {
    Q_OBJECT
public:
    using Apply = std::function<void(TriggerTextDialog& dialog, const QString& text)>;
    TriggerTextDialog(FlowWindow window, FlowOrigin origin, trigger_edit::TriggerText record, Apply apply);

    const trigger_edit::TriggerText& record() const { return record_; }
    QPlainTextEdit* text_box() const { return box_; }
    void apply() override;

private:
    QString _entered() const override;
    bool _return_key(QWidget* focus) override;

    trigger_edit::TriggerText record_;
    Apply apply_;
    QPlainTextEdit* box_ = nullptr;
};

}  // namespace quorvane::flow_dialog
