// The route table window: one aircraft or helicopter group's route as a
// table, rows 1 and 2 fixed and read-only, rows from 3 on changed as local
// drafts (the four numbers of a row, delete, move up and down, new turning
// points at the end) until Apply hands the whole draft to the route
// session's commit once (twice when the user confirms a script risk).
//
// A plain top-level window, not the form-dialog base: it holds no `Editor`,
// only the session (route_table_model.hpp), whose commit runs the core on
// the main thread. Its language can be switched while it is open.
//
// Lifetime: closing happens once (a successful Apply, Cancel, Escape, the
// window's close button or the parent's destruction) and always revokes the
// session; the teardown then runs once: pending idle calls cancelled, field
// notifications disconnected, entry histories disposed, owned key and event
// bindings removed while their widgets exist, the window destroyed.
//
// Everything runs on the main thread.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/models/route_table_model.hpp"
#include "quorvane/gui/look/entry_history.hpp"
#include "quorvane/gui/look/widgets.hpp"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace quorvane::route_table {

// The table's columns in order, with their widths in pixels.
struct Column {
    std::string_view key;
    int width;
};
inline constexpr std::array<Column, 8> COLUMNS = {{
    {"final", 56},
    {"origin", 56},
    {"x", 110},
    {"y", 110},
    {"alt", 90},
    {"alt_type", 70},
    {"speed", 90},
    {"state", 120},
}};
inline constexpr int MIN_COLUMN_WIDTH = 40;
// The row tags' colours.
inline constexpr std::string_view FIXED_FOREGROUND = "#6b6b6b";
inline constexpr std::string_view FIXED_BACKGROUND = "#ececec";
inline constexpr std::string_view CHANGED_FOREGROUND = "#8a4c19";
inline constexpr std::string_view NEW_FOREGROUND = "#185dae";
inline constexpr std::string_view RANGES_FOREGROUND = "#506579";
// The window's group name in its title is cut to this many characters.
inline constexpr std::size_t TITLE_NAME_CHARS = 120;

// Where the shown error came from.
enum class ErrorKind { draft, session, core, unknown };

class RouteTableDialog : public QDialog {
    Q_OBJECT
  public:
    // The script-risk question: yes to confirm. By default a Yes/No box with
    // a warning icon and No as the default answer, over the window.
    using Question = std::function<bool(QWidget* parent, const QString& title, const QString& body)>;

    // Refuses a language other than "ja" or "en" (ValueError "language must
    // be one of ('ja', 'en')") before any window is made.
    RouteTableDialog(QWidget* parent, RouteSession session, std::string_view language = "ja");
    ~RouteTableDialog() override;

    // The row keys ("fixed1", "fixed2", then the draft rows' keys) that exist
    // are selected, the first focused and shown.
    void select_rows(const std::vector<std::string>& keys);
    // The tail positions of the selected rows in selection order; a fixed
    // row gives -1.
    std::vector<std::int64_t> selected_positions() const;
    // The row actions; a draft refusal is shown in the error pane and changes
    // nothing (then they answer nothing).
    std::optional<std::size_t> delete_selected();
    std::optional<std::vector<std::int64_t>> move_selected(int delta);
    bool add_point();
    // Hands the draft to the session's commit; the window closes on
    // "applied" or "noop".
    void apply();
    void cancel();
    void apply_language(std::string_view language);

    const RouteDraft& draft() const { return draft_; }
    const std::string& language() const { return language_; }
    bool closed() const { return closed_; }
    const std::optional<RouteCommitResult>& result() const { return *result_; }
    // The result record, shared so that it outlives the window.
    std::shared_ptr<const std::optional<RouteCommitResult>> outcome() const { return result_; }
    // The error pane's text (empty: no error) and where it came from.
    const QString& error_text() const { return error_text_; }
    std::optional<ErrorKind> error_kind() const;
    // The key of the row the editor shows, or empty.
    const std::string& shown_key() const { return shown_key_; }
    void set_question(Question question) { question_ = std::move(question); }

    // The widgets tests reach.
    struct Widgets {
        QPointer<QScrollArea> canvas;
        QPointer<QWidget> body;
        QPointer<QLabel> language_label;
        QPointer<QComboBox> language_box;
        QPointer<QLabel> count_label;
        QPointer<QLabel> instructions;
        QPointer<QTreeWidget> table;
        QPointer<QPushButton> delete_button;
        QPointer<QPushButton> up_button;
        QPointer<QPushButton> down_button;
        QPointer<QGroupBox> editor_group;
        QPointer<QLabel> editor_state;
        std::array<QPointer<QLabel>, 4> row_labels;
        std::array<QPointer<QLineEdit>, 4> row_entries;  // x, y, alt, speed
        QPointer<QLabel> alt_type_label;
        QPointer<QLabel> alt_type_value;
        QPointer<QLabel> ranges;
        QPointer<QGroupBox> new_group;
        std::array<QPointer<QLabel>, 4> new_labels;
        std::array<QPointer<QLineEdit>, 4> new_entries;
        QPointer<QLabel> new_alt_type_label;
        QPointer<QComboBox> new_alt_type;
        QPointer<QPushButton> add_button;
        QPointer<QPlainTextEdit> error_pane;
        QPointer<QLabel> notice;
        QPointer<QPushButton> apply_button;
        QPointer<QPushButton> cancel_button;
    };
    const Widgets& ui() const { return ui_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override;

  private:
    struct ErrorSource {
        ErrorKind kind = ErrorKind::draft;
        std::optional<DraftError> draft;
        // The status word, the English refusal or the failure's text.
        std::string text;
    };

    void _build();
    void _bind_owned();
    void _place_initially(QWidget* parent);
    void _dialog_resized(int width);
    void _canvas_changed();
    bool _focus_input(QWidget* target);
    void _see_widget(QPointer<QWidget> widget);
    bool _wheel(QWidget* target, QEvent* event);
    bool _escape_key();
    bool _apply_key();
    bool _delete_key();
    bool _move_key(int delta);
    void _language_selected(int index);
    void after_idle(std::function<void()> callback);
    QString text(std::string_view key, const form_dialog::TextParams& params = {}) const;

    std::vector<QString> _row_values(const DraftRow& row, std::size_t position) const;
    void _render_rows(bool keep_selection);
    void _refresh_row(const std::string& key);
    void renew_count();
    void _selection_changed();
    void _show_selected_row();
    void _update_editor_state();
    void _field_edited(std::size_t field);
    // Runs a row action: a draft refusal goes to the error pane.
    template <class Action>
    auto _guarded(Action&& action) -> std::optional<decltype(action())>;
    void _show_error(std::optional<ErrorSource> source);
    void _render_error();
    std::vector<std::string> selected_keys() const;
    bool _confirm_scripts(const route_risk::RouteRisk& risk);
    void _close();
    void teardown();

    Widgets ui_;
    RouteSession session_;
    std::string language_;
    RouteDraft draft_;
    std::shared_ptr<std::optional<RouteCommitResult>> result_;
    bool closed_ = false;
    bool applying_ = false;
    bool destroyed_ = false;
    bool loading_ = false;
    std::optional<ErrorSource> error_;
    QString error_text_;
    std::string shown_key_;
    Question question_;

    widgets::OwnedBindings owned_bindings_;
    std::vector<std::unique_ptr<entry_history::EntryHistory>> histories_;
    std::vector<QMetaObject::Connection> traces_;
    std::vector<QPointer<QTimer>> pending_;
    std::vector<QPointer<QWidget>> focus_targets_;
};

// Opens the window over the parent, modal only when the parent is shown,
// waits until it closes and returns the commit's result ("applied" or
// "noop"), or nothing when it was cancelled or closed without one. `prepare`,
// when given, sees the window before it is shown.
std::optional<RouteCommitResult> show_route_dialog(QWidget* parent, RouteSession session,
                                                   std::string_view language = "ja",
                                                   const std::function<void(RouteTableDialog&)>& prepare = {});

}  // namespace quorvane::route_table
