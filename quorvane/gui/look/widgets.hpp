// Small helpers over Qt widgets that nearly every window and dialog uses.
//
// The rule of this module is explicit ownership: whoever installs a callback
// records exactly what it installed and later removes exactly that, never
// disturbing callbacks that others bound to the same widget and event.
//
// - `wrap_text` turns a Japanese sentence into the form shown on a wrapping
//   label, so that lines break where a reader expects.
// - `follow_variable` keeps a label showing a `TextVariable` in that form;
//   `follow_variable_in_lines` in a fixed number of lines, cut with "…".
// - `NoteRoom` holds a label whose new texts lay out nothing around it.
// - `bind_callback` / `unbind_callback` add and remove one callback for one
//   key or event of a widget. A widget's callbacks run before the widget
//   sees the event, in the order they were bound; then those bound on its
//   top-level window run (so one binding on a window serves every field in
//   it). A callback that answers true ("break") ends the event there.
// - `scroll_page` puts a page's content into a scrolling form that fills the
//   page, so that a low window scrolls the page instead of squashing it.
// - `FormScroller` gives a scrollable form (a QScrollArea holding one body
//   widget) whole-step wheel scrolling and scroll-into-view on keyboard focus,
//   with bindings scoped to that form and released when the area goes.
// - `HoverText` shows a widget's hover text, wrapped at 360 pixels.
// - `even_wrap_width` chooses the width of a wrapping label so that its lines
//   fill the room without leaving a word or two alone on the last line.
// - `keep_keyboard_on_tab_row` keeps the keyboard out of the text inputs of a
//   notebook's page chosen for the first time; `takes_text` tells a text
//   input.
//
// Everything here runs on the main thread.
#pragma once

#include <QEvent>
#include <QKeyCombination>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <concepts>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

class QCheckBox;
class QFont;
class QLabel;
class QScrollArea;
class QTabWidget;
class QWidget;

class QKeyEvent;

namespace quorvane::widgets {

inline constexpr char16_t NO_BREAK_SPACE = u'\u00A0';
// The longest Latin phrase, in characters, that is kept on one line.
inline constexpr int SHORT_PHRASE = 24;

// The display form of a text for a wrapping label: the spaces of every Latin
// phrase (two or more words of printable ASCII, one space apart) of at most
// 24 characters become no-break spaces, then every space directly before a
// Japanese character does too. A longer phrase keeps all its spaces.
QString wrap_text(const QString& text);
QString wrap_text(std::string_view utf8);
template <class Number>
    requires std::integral<Number> || std::floating_point<Number>
QString wrap_text(Number value) {
    return wrap_text(QString::number(value));
}

// A text that notifies every write, also a write of the same text (the
// toolkit's text variable). It owns nothing but its value.
class TextVariable : public QObject {
    Q_OBJECT
public:
    explicit TextVariable(QObject* parent = nullptr, QString value = {});
    const QString& value() const { return value_; }
    void set(const QString& value);

signals:
    void written(const QString& value);

private:
    QString value_;
};

// A true/false value that notifies every write (the toolkit's boolean
// variable behind a check box). It owns nothing but its value.
class BooleanVariable : public QObject {
    Q_OBJECT
public:
    explicit BooleanVariable(QObject* parent = nullptr, bool value = false);
    bool value() const { return value_; }
    void set(bool value);

signals:
    void written(bool value);

private:
    bool value_;
};

// Keeps the check box and the variable in step both ways: the box shows the
// variable now and after every write, and a toggle of the box writes the
// variable. Like follow_variable, for a box and a variable that live and die
// together.
void follow_variable(QCheckBox* box, BooleanVariable* variable);

// Shows `wrap_text` of the variable's value on the label now and after every
// write; the variable keeps the plain text. There is nothing to remove: use
// it only for a label and a variable that live and die together.
void follow_variable(QLabel* label, TextVariable* variable);

// Shows the variable's value on the label in at most `lines` lines and keeps
// the label the height of `lines` lines of its font whatever it shows, so
// that a new text moves nothing below or beside it. The value is broken at
// line feeds and, with `wrap`, shown in the form of `wrap_text` and wrapped
// where a line is full. A value that fits is the label's text as it is; one
// that does not is shown in lines, each inside the label's width: a line
// wider than the label, and the last line when more would follow, is cut
// with "…", and the whole value is the label's hover text (shown
// literally). The label follows every write and every change of its size,
// and its minimum width is 1; until it is shown it has no width to cut to
// and holds the whole value. Like follow_variable, for a label and a
// variable that live and die together.
void follow_variable_in_lines(QLabel* label, TextVariable* variable, int lines, bool wrap);

// The room of a label whose text changes while nothing around it does (a
// note that says a job runs, the status line). A label's new text asks the
// layout it lies in to lay out anew, and that layout every one around it,
// unless the label's size is fixed; in its room the label lies without a
// layout, as large as the room, so that a new text lays out nothing else.
// The room takes the width its layout gives it (its hint is a constant, so
// a text moves no neighbour) and is as high as the label needs at that
// width: the label's fixed height when it keeps one, else its height for
// that width. Only a text that needs another height lays the room out anew.
class NoteRoom : public QWidget {
public:
    // Puts `label` into a new room in `parent`.
    NoteRoom(QLabel* label, QWidget* parent);
    QLabel* label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The height the label needs at the room's width.
    int wanted_height() const;
    // The label over the whole room, the room as high as the label needs.
    void fit();

    QLabel* label_;
};

// A word-wrapping label that may use `width` pixels: as wide as its longest
// line there (wrapped_width) and at least as high as its lines need, so that
// a grid gives it room. Called again after a new text or width it shrinks as
// well as grows: the height it kept for an earlier, narrower wrap does not
// stay.
void fit_wrapped(QLabel* label, int width);

// The height of a label showing `lines` lines of Latin and Japanese text in
// its font, with its margins: the room a label keeps for that many lines.
int lines_height(const QLabel& label, int lines);

// A hover text shown as written: a tool tip that looks like markup (a name
// "<b>x</b>") would be rendered as rich text, so such a text is escaped,
// its line breaks and spaces kept.
QString literal_hover(const QString& text);

// A label that shows its text literally. Texts that come from a mission or
// from the core (names, messages) may hold tags; Qt's default format would
// guess rich text and render them (an <img> would even load a file).
QLabel* plain_label(QWidget* parent, const QString& text = {});

// A plain label in the theme's `colour` when one is given, wrapping at
// `wrap` pixels when above 0.
QLabel* tinted_label(QWidget* parent, const QString& text, std::string_view colour = {}, int wrap = 0);

// The top left corner that centres a window of `size` (its frame included)
// over `over`, moved into `area` less `margins` as far as it fits: a window
// larger than the room keeps its left and top edges inside it. A null area
// leaves the window where it is centred.
QPoint centred_place(const QRect& over, QSize size, const QRect& area, const QMargins& margins = {});

// Return, Enter and Escape belong to a dialog's own bindings: QDialog would
// press a default button on Return and reject on Escape. Ignores those keys
// (they travel on to the bindings) and answers true; false for any other key,
// which the dialog hands to QDialog as usual.
bool leave_dialog_keys_to_bindings(QKeyEvent* event);

// What a callback is bound to: one key with its modifiers (Return also
// matches the keypad's Enter), or any other event type.
struct Sequence {
    QEvent::Type type = QEvent::None;
    QKeyCombination key{};

    static Sequence of_key(QKeyCombination combination) { return {QEvent::KeyPress, combination}; }
    static Sequence of_event(QEvent::Type event_type) { return {event_type, {}}; }
    friend bool operator==(const Sequence&, const Sequence&) = default;
};

// A callback gets the widget the event was sent to and the event; it answers
// true to end the event's handling ("break").
using Handler = std::function<bool(QWidget* target, QEvent* event)>;
using BindingId = std::uint64_t;
inline constexpr BindingId NO_BINDING = 0;

// Adds the callback to the widget's callbacks for the sequence, after those
// already there, and returns its identifier. Without a QApplication nothing
// is bound and the answer is NO_BINDING. Each event runs the callbacks of the
// widget it was sent to and of that widget's window once, even when Qt then
// hands an ignored event on to the parents. A callback that throws is
// reported with qWarning and ends the event.
BindingId bind_callback(QWidget* widget, Sequence sequence, Handler handler);

// Removes exactly that callback; every other callback of the sequence stays.
// Unknown identifiers and widgets are ignored.
void unbind_callback(QWidget* widget, Sequence sequence, BindingId id);

// How many callbacks are bound to the widget for the sequence.
std::size_t binding_count(const QWidget* widget, Sequence sequence);

// The callbacks a window bound on itself and its widgets, each removed
// exactly once by `release` (other callbacks of the same widgets stay); a
// widget that is already gone is skipped.
class OwnedBindings {
public:
    BindingId bind(QWidget* widget, Sequence sequence, Handler handler);
    void release();

private:
    struct Binding {
        QPointer<QWidget> widget;
        Sequence sequence;
        BindingId id;
    };
    std::vector<Binding> bindings_;
};

// Makes `body` (a page's content, laid out) the scrolling content of `page`
// (a widget without a layout yet): a frameless area fills the page, with its
// vertical scroll bar always shown, so the page keeps its width whatever its
// content's height, and none across, so the area is at least as wide as the
// body's least width. The body takes the area's width and at least its
// height (a row that stretches still takes a tall page's extra height); a
// page lower than its content scrolls instead of squashing its rows. Give
// the area its `FormScroller` once the page sits in its window.
QScrollArea* scroll_page(QWidget* page, QWidget* body);

// Scrolls one form. Construct it on the area once the body widget is set;
// it is a child of the area and releases its bindings when the area goes.
// Its bindings are on the area's window; an area built before it is placed
// in its window is followed there when it is shown.
//
// A combo box or spin box of the form takes the wheel only once the user
// has given it the keyboard (a click, Tab): the wheel turned while the
// pointer passes over one on its way down the form changes no value (over
// a combo box the form stays, over a spin box it scrolls), and never hands
// it the keyboard. A spin box that has the keyboard still leaves the wheel
// to a form taller than its view, and steps its value only in a form that
// fits.
class FormScroller : public QObject {
    Q_OBJECT
public:
    explicit FormScroller(QScrollArea* area);
    ~FormScroller() override;

    // True for the area itself and every widget inside it.
    bool contains(const QWidget* widget) const;
    // How many bindings the scroller holds on its window (0 once released).
    std::size_t binding_count() const { return bindings_.size(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bind();
    bool wheel(QWidget* target, QEvent* event);
    bool focus(QWidget* target, QEvent* event);
    bool polish(QWidget* target);
    void release();

    QPointer<QScrollArea> area_;
    QPointer<QWidget> owner_;
    std::vector<std::pair<Sequence, BindingId>> bindings_;
    // The widget of the window that last took the keyboard.
    QPointer<QWidget> focused_;
};

// Wheel steps of one wheel delta: ±1 per full notch of 120, at least one
// step for a smaller non-zero delta; positive deltas scroll up (negative
// steps).
int wheel_steps(int delta);

// The width a word-wrapping label in `font` needs to show `text` when its
// lines may be `max_width` pixels long: the widest line wrapped there (wider
// only when a single word is). Never below 1.
int wrapped_width(const QString& text, const QFont& font, int max_width);

// The width, at most `max_width`, for a label in `font` that wraps `text`
// (broken at line feeds into paragraphs, and wherever a line is full): the
// lines use the width they are given, and only when a paragraph would end in
// a line of fewer than four characters (a word or two left alone) is the
// width narrowed, a character at a time and by at most a quarter, so that
// the last line takes a few characters more. A text that fits keeps its own
// width. Never below 1.
int even_wrap_width(const QString& text, const QFont& font, int max_width);

// Whether the widget takes typed text: a line or text input, a combo box or
// a spin box (where a key or Ctrl+Z edits the input, not the document). False
// for none.
bool takes_text(const QWidget* widget);

// When a tab is chosen while the keyboard is on the page left, Qt hands it to
// the new page's input it last was on, or, on a page it never was on, to the
// page's first input: a zone's X, an offset, a filter, where a stray key or
// Ctrl+Z would then go instead of to the mission. Made for a notebook, this
// leaves the keyboard on the tab row when Qt carried it into a text input of
// a page it never was on; a page it was on gets it back where the user left
// it, and a page that gives it to a widget of its own choosing when shown (a
// list) keeps that choice. A notebook inside another one's page follows the
// rule for its own tabs. Every notebook of the program goes through this one
// rule; it lives as long as the notebook.
void keep_keyboard_on_tab_row(QTabWidget* notebook);

// The hover text of one widget: it appears DELAY_MS after the pointer enters,
// asking the callable for its text each time (an empty text shows nothing),
// and goes when the pointer leaves, a mouse button is pressed on the widget
// or the widget hides. The text, in the form of `wrap_text`, is a borderless
// top-level label on the theme's surface with a 1-pixel border, 8 by 5
// pixels of padding and the 9-point window font, with its left edge at the
// widget's left edge and its top 4 pixels below the widget. Lines wrap at
// WRAP_WIDTH pixels; a shorter text keeps its own width. The object is a
// child of the widget.
class HoverText : public QObject {
    Q_OBJECT
public:
    static constexpr int DELAY_MS = 500;
    static constexpr int WRAP_WIDTH = 360;

    HoverText(QWidget* widget, std::function<QString()> text);
    ~HoverText() override;

    bool shown() const;
    // The window shown, which is the label itself (tests); none while
    // hidden.
    QLabel* window() const;
    QLabel* label() const;
    // Shows the text now, as the timer would.
    void appear();
    // Cancels a pending appearance and removes a shown text.
    void dismiss();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
    std::function<QString()> text_;
    QTimer timer_;
    QPointer<QLabel> window_;
};

}  // namespace quorvane::widgets
