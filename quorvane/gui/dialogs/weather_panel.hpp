// The weather panel: an embeddable view (not a window of its own) that shows
// the typed weather fields of one document as rows, an input for each field
// that may be changed and the stored value with its reason for each other
// one. What the user types becomes a draft of the panel's store
// (`WeatherDrafts`); the apply button sends every changed draft as one batch
// to the host's callable, the revert button drops every draft.
//
// The panel never holds an Editor: the host gives it the fields and a
// document token at every refresh and runs the commit. A callable that hands
// the commit to a job returns APPLY_PENDING; the panel then stays busy, its
// inputs off, until the host reports the outcome (`apply_finished`,
// `apply_failed`) and, whatever happened, the end of the job
// (`apply_settled`). Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <any>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/models/weather_panel_model.hpp"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QScrollBar;

namespace quorvane::entry_history {
class EntryHistory;
}

namespace quorvane::weather_panel {

// Sends one batch: raises EditorError to refuse (every draft stays), returns
// APPLY_PENDING when the commit runs on in a job, anything else when the
// batch was committed at once.
using Apply = std::function<std::any(const WeatherChanges& batch)>;

class WeatherPanel : public QWidget {
    Q_OBJECT
public:
    // The widgets the host and the tests reach.
    struct Widgets {
        QLabel* status_label = nullptr;
        QScrollArea* canvas = nullptr;
        QScrollBar* scrollbar = nullptr;
        // The frame in the canvas that holds the rows.
        QWidget* inner = nullptr;
        QLabel* message_label = nullptr;
        QPushButton* apply_button = nullptr;
        QPushButton* revert_button = nullptr;
    };

    // Refuses a language other than "ja" and "en" before any widget exists.
    WeatherPanel(QWidget* parent, Apply apply, DocumentToken document = std::nullopt,
                 std::vector<WeatherField> fields = {}, std::string_view language = "ja");
    ~WeatherPanel() override;

    const Widgets& ui() const { return ui_; }
    const std::string& language() const { return language_; }
    const WeatherDrafts& model() const { return model_; }
    bool busy() const { return busy_; }
    // The batch of a pending apply.
    const std::optional<WeatherChanges>& in_flight() const { return in_flight_; }
    // The shown inputs by path (none for a field without that input).
    QLineEdit* entry(const FieldPath& path) const;
    QComboBox* combo(const FieldPath& path) const;
    // The notes of the rows, and their wrap width now.
    std::vector<QLabel*> notes() const;
    int note_wrap() const { return note_wrap_; }
    // The message label's text and whether it shows an error.
    QString message() const;
    bool message_is_error() const { return message_error_; }

    // Shows the fields of `document`; the drafts follow the store's rule.
    // Rows whose field, draft and mark stay as shown keep their widgets (and
    // what is typed into them); a changed row is built again in its place,
    // the keyboard going to its new input when it was in the old one, so the
    // panel keeps its scroll position. Another document starts at the top.
    RefreshReport refresh(std::vector<WeatherField> fields, DocumentToken document);
    // The apply button: the batch sent, or none when nothing was sent or the
    // callable failed.
    std::optional<WeatherChanges> apply_now();
    // The host: the pending apply succeeded; `changed` is false when it
    // changed nothing (every value sent was already stored), and the panel
    // then says so instead of counting the fields applied.
    void apply_finished(bool changed = true);
    // The host: the pending apply failed. Always true: the panel has shown
    // it, the host shows no box of its own.
    bool apply_failed(const std::exception& error);
    // The host's last word on a pending apply, at the end of every such job:
    // true when it released a panel that still waited.
    bool apply_settled();
    // The revert button.
    void revert();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One row as built: the field and mark it shows and its two widgets.
    struct Row {
        WeatherField field;
        bool stale = false;
        // Its line in the grid.
        int at = 0;
        QPointer<QWidget> title;
        QPointer<QWidget> cell;
    };

    void build();
    // Every row built anew, at the top for another document, else where the
    // view and the keyboard were.
    void rebuild(bool another_document);
    // Brings the rows in line with the model: only changed rows are built
    // again (all of them when the fields' order changed), the view kept.
    void sync_rows();
    // Lays the rows out at once and puts the view back at `scrolled`.
    void keep_view(int scrolled);
    // Whether the row of `path` shows the model's field, text and mark now.
    bool row_current(const FieldPath& path);
    // Takes the row out of the grid and the panel's records; its widgets stay
    // on screen until `drop_widgets`.
    Row take_row(const FieldPath& path);
    static void drop_widgets(const Row& row);
    void add_row(const FieldPath& path, int row);
    // The row holding the keyboard and the cursor of its entry (none for a
    // choice).
    struct KeyboardRow {
        FieldPath path;
        std::optional<int> cursor;
        bool at_end = false;
    };
    std::optional<KeyboardRow> keyboard_row() const;
    void give_keyboard(const KeyboardRow& row);
    QLabel* add_note(QWidget* parent, const QString& text, std::string_view colour);
    void record(const FieldPath& path, const QString& typed);
    void update_status();
    void show_message(const QString& text, bool error);
    void clear_message();
    void set_inputs_enabled(bool enabled);
    void release();
    void rewrap(int width);
    QString labels_of(const std::vector<FieldPath>& paths) const;
    std::string tr_text(std::string_view id, const TextParams& params = {}) const;

    std::string language_;
    Apply apply_;
    WeatherDrafts model_;
    Widgets ui_;
    QGridLayout* grid_ = nullptr;
    bool busy_ = false;
    // Whether the rows were built from the model.
    bool rows_built_ = false;
    std::map<FieldPath, Row> rows_;
    std::optional<WeatherChanges> in_flight_;
    bool message_error_ = false;
    int note_wrap_ = NOTE_WRAP;
    std::map<FieldPath, std::unique_ptr<entry_history::EntryHistory>> histories_;
    std::map<FieldPath, QPointer<QLineEdit>> entries_;
    std::map<FieldPath, QPointer<QComboBox>> combos_;
    std::map<FieldPath, QPointer<QLabel>> stale_marks_;
    std::vector<QPointer<QLabel>> notes_;
};

}  // namespace quorvane::weather_panel
