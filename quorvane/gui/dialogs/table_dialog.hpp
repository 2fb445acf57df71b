// The frame shared by the radio preset and AI task dialogs: a bold heading, a
// labelled chooser (a unit, a route point) whose wheel does nothing, a note,
// a scrolled table, a message line and the Apply and Close buttons; Return in
// an entry or a spin box applies.
//
// It also runs the one submit of an apply: the submit waits for its job in a
// nested event loop, so while it runs neither a second apply nor a close is
// taken, and a dialog destroyed meanwhile (its window went) is not touched
// after the submit returns.
#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <string_view>

#include "quorvane/gui/dialogs/form_dialog.hpp"

class QComboBox;
class QFont;
class QLabel;
class QPushButton;
class QScrollArea;

namespace quorvane::table_dialog {

inline constexpr std::string_view WARN_COLOUR = "#8a4c19";
inline constexpr std::string_view NOTE_COLOUR = "#506579";

// A plain label in `parent` showing `text` in its wrapped form, in `colour`
// (empty: the palette's), wrapping at `wrap` pixels when above 0.
QLabel* coloured_label(QWidget* parent, const QString& text, std::string_view colour, int wrap);
// The window's font at `points`, bold.
QFont bold_font(int points);

// The widgets of the frame.
struct Frame {
    QLabel* heading = nullptr;
    QComboBox* chooser = nullptr;
    QLabel* note = nullptr;
    QScrollArea* area = nullptr;
    // The scrolled widget: a column closed by a stretch.
    QWidget* frame = nullptr;
    QLabel* message = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* close = nullptr;
};

// How a dialog lays its frame out.
struct FrameLayout {
    QString heading;
    QString chooser_label;
    QString note;
    int note_wrap = 0;
    int message_wrap = 0;
    QSize area_minimum;
    bool horizontal_scroll = true;
    QString apply_text;
    QString close_text;
};

class TableDialog : public form_dialog::FormDialog {
    Q_OBJECT
public:
    // The dialog's apply (Apply, Return in an entry); nothing while a submit
    // runs.
    virtual void apply() = 0;
    // Nothing while a submit runs.
    void cancel() override;
    bool submitting() const { return submitting_; }

protected:
    TableDialog(QWidget* parent, std::string_view language, const QString& title);

    // Builds the frame; once, from the kind's constructor.
    const Frame& _build_frame(const FrameLayout& layout);
    // The wheel over the widget does nothing; it takes the focus by click
    // and tab.
    void _ignore_wheel(QWidget* widget);
    // Calls `submit` once: its count closes the dialog applied; 0 runs
    // `unchanged`; a refusal (EditorError) runs `refused` with its text. Any
    // other error goes on to the caller.
    void _submit_count(const std::function<int()>& submit, const std::function<void(const std::string&)>& refused,
                       const std::function<void()>& unchanged);

private:
    bool submitting_ = false;
    Frame frame_;
};

}  // namespace quorvane::table_dialog
