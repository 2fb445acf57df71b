#include "quorvane/gui/look/widgets.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QLabel>
#include <QTextDocument>
#include <QTextLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unordered_map>
#include <vector>

#include "quorvane/gui/look/theme.hpp"

namespace quorvane::widgets {

namespace {

bool is_latin_word_char(QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; }

bool is_japanese(char16_t c) {
    return (c >= 0x2010 && c <= 0x206F) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

QString wrap_text(const QString& text) {
    QString out = text;
    const qsizetype n = out.size();
    // Latin phrases, left to right, each as long as possible.
    qsizetype i = 0;
    while (i < n) {
        if (!is_latin_word_char(out[i])) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype end = i;
        while (end < n && is_latin_word_char(out[end])) ++end;
        int words = 1;
        while (end + 1 < n && out[end] == u' ' && is_latin_word_char(out[end + 1])) {
            end += 1;
            while (end < n && is_latin_word_char(out[end])) ++end;
            ++words;
        }
        if (words >= 2 && end - start <= SHORT_PHRASE) {
            for (qsizetype k = start; k < end; ++k)
                if (out[k] == u' ') out[k] = QChar(NO_BREAK_SPACE);
        }
        i = end;
    }
    for (qsizetype k = 0; k + 1 < n; ++k)
        if (out[k] == u' ' && is_japanese(out[k + 1].unicode())) out[k] = QChar(NO_BREAK_SPACE);
    return out;
}

QString wrap_text(std::string_view utf8) {
    return wrap_text(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

TextVariable::TextVariable(QObject* parent, QString value) : QObject(parent), value_(std::move(value)) {}

void TextVariable::set(const QString& value) {
    value_ = value;
    emit written(value_);
}

QPoint centred_place(const QRect& over, QSize size, const QRect& area, const QMargins& margins) {
    QPoint place(over.center().x() - size.width() / 2, over.center().y() - size.height() / 2);
    if (area.isNull()) return place;
    const QRect room = area.marginsRemoved(margins);
    place.setX(std::max(room.left(), std::min(place.x(), room.right() + 1 - size.width())));
    place.setY(std::max(room.top(), std::min(place.y(), room.bottom() + 1 - size.height())));
    return place;
}

bool leave_dialog_keys_to_bindings(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->ignore();
            return true;
        default:
            return false;
    }
}

QLabel* plain_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* tinted_label(QWidget* parent, const QString& text, std::string_view colour, int wrap) {
    QLabel* label = plain_label(parent, text);
    if (!colour.empty()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, theme::colour(colour));
        label->setPalette(palette);
    }
    if (wrap > 0) {
        label->setWordWrap(true);
        label->setMaximumWidth(wrap);
    }
    return label;
}

BooleanVariable::BooleanVariable(QObject* parent, bool value) : QObject(parent), value_(value) {}

void BooleanVariable::set(bool value) {
    value_ = value;
    emit written(value_);
}

void follow_variable(QCheckBox* box, BooleanVariable* variable) {
    box->setChecked(variable->value());
    QObject::connect(variable, &BooleanVariable::written, box, [box](bool value) {
        if (box->isChecked() != value) box->setChecked(value);
    });
    QObject::connect(box, &QCheckBox::toggled, variable, [variable](bool checked) {
        if (variable->value() != checked) variable->set(checked);
    });
}

void follow_variable(QLabel* label, TextVariable* variable) {
    label->setTextFormat(Qt::PlainText);
    QObject::connect(variable, &TextVariable::written, label,
                     [label](const QString& value) { label->setText(wrap_text(value)); });
    label->setText(wrap_text(variable->value()));
}

namespace {

struct Binding {
    Sequence sequence;
    BindingId id;
    Handler handler;
};

bool key_matches(const Sequence& sequence, const QKeyEvent& event) {
    constexpr auto mask = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    const Qt::KeyboardModifiers modifiers = event.modifiers() & mask;
    if (sequence.key.keyboardModifiers() != modifiers) return false;
    int key = event.key();
    if (key == Qt::Key_Enter) key = Qt::Key_Return;
    return sequence.key.key() == key;
}

bool matches(const Sequence& sequence, QEvent* event) {
    if (sequence.type == QEvent::KeyPress) {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        return key_matches(sequence, *static_cast<QKeyEvent*>(event));
    }
    return sequence.type == event->type();
}

// The one application-wide event filter behind every binding. It is made at
// the first binding, as a child of the application, and forgotten when the
// application destroys it; without an application there is nothing to filter.
class BindingHub : public QObject {
public:
    static BindingHub* instance() {
        if (current_ != nullptr) return current_;
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return nullptr;
        current_ = new BindingHub(app);
        app->installEventFilter(current_);
        return current_;
    }

    static BindingHub* existing() { return current_; }

    ~BindingHub() override {
        if (current_ == this) current_ = nullptr;
    }

    BindingId bind(QWidget* widget, Sequence sequence, Handler handler) {
        const BindingId id = ++last_id_;
        auto [it, inserted] = bindings_.try_emplace(widget);
        if (inserted)
            connect(widget, &QObject::destroyed, this, [this, widget] {
                const auto gone = bindings_.find(widget);
                if (gone == bindings_.end()) return;
                for (const Binding& b : gone->second) --type_counts_[b.sequence.type];
                bindings_.erase(gone);
            });
        it->second.push_back(Binding{sequence, id, std::move(handler)});
        ++type_counts_[sequence.type];
        return id;
    }

    void unbind(QWidget* widget, Sequence sequence, BindingId id) {
        const auto it = bindings_.find(widget);
        if (it == bindings_.end()) return;
        auto& list = it->second;
        const auto found = std::find_if(list.begin(), list.end(), [&](const Binding& b) {
            return b.id == id && b.sequence == sequence;
        });
        if (found == list.end()) return;
        --type_counts_[sequence.type];
        list.erase(found);
    }

    std::size_t count(const QWidget* widget, Sequence sequence) const {
        const auto it = bindings_.find(const_cast<QWidget*>(widget));
        if (it == bindings_.end()) return 0;
        return static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                      [&](const Binding& b) { return b.sequence == sequence; }));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Any other event in between ends what is remembered of the last one,
        // so a new event made at the same address is never taken for it.
        if (event != last_.event) last_receiver_ = nullptr;
        const QEvent::Type type = event->type() == QEvent::ShortcutOverride ? QEvent::KeyPress : event->type();
        const auto counted = type_counts_.find(type);
        if (counted == type_counts_.end() || counted->second == 0 || !watched->isWidgetType()) return false;
        QPointer<QWidget> target = static_cast<QWidget*>(watched);
        // The bindings of an event run at the widget it was sent to and at
        // that widget's window, once: a later stop of the same event (an
        // ignored event travelling up to the parents) runs none of them.
        if (is_redelivery(target.data(), event)) return false;
        remember(target.data(), event);
        QWidget* window = target->window();
        for (QWidget* holder : {target.data(), window == target ? nullptr : window}) {
            if (holder == nullptr || target.isNull()) continue;
            if (event->type() == QEvent::ShortcutOverride) {
                // A bound key is the widget's own: no window shortcut takes it.
                if (count_matching(holder, event) > 0) {
                    event->accept();
                    return true;
                }
                continue;
            }
            // Callbacks may bind, unbind or destroy widgets: run a snapshot.
            std::vector<std::pair<BindingId, Handler>> due;
            if (const auto it = bindings_.find(holder); it != bindings_.end())
                for (const Binding& b : it->second)
                    if (matches(b.sequence, event)) due.emplace_back(b.id, b.handler);
            for (auto& [id, handler] : due) {
                if (target.isNull()) return true;
                if (!still_bound(holder, id)) continue;
                if (run(handler, target.data(), event)) return true;
            }
        }
        return false;
    }

private:
    explicit BindingHub(QObject* parent) : QObject(parent) {}

    // An exception must not unwind through Qt's event dispatch: it is
    // reported and the event ends here.
    static bool run(const Handler& handler, QWidget* target, QEvent* event) {
        try {
            return handler(target, event);
        } catch (const std::exception& error) {
            qWarning("An event callback failed: %s", error.what());
        } catch (...) {
            qWarning("An event callback failed with an unknown error");
        }
        return true;
    }

    // What tells one input event from the next: its time and, for a wheel
    // or a key, where it points and what it says.
    struct Mark {
        const QEvent* event = nullptr;
        QEvent::Type type = QEvent::None;
        std::uint64_t timestamp = 0;
        QPointF global;
        QPoint delta;
        int key = 0;
        int modifiers = 0;
        friend bool operator==(const Mark&, const Mark&) = default;
    };

    static Mark mark_of(const QEvent* event) {
        Mark mark;
        mark.event = event;
        mark.type = event->type();
        if (const auto* input = dynamic_cast<const QInputEvent*>(event)) {
            mark.timestamp = input->timestamp();
            mark.modifiers = input->modifiers().toInt();
        }
        if (const auto* wheel = dynamic_cast<const QWheelEvent*>(event)) {
            mark.global = wheel->globalPosition();
            mark.delta = wheel->angleDelta();
        }
        if (const auto* key = dynamic_cast<const QKeyEvent*>(event)) mark.key = key->key();
        return mark;
    }

    // The same event object reaching another widget of the window it was
    // first delivered in: Qt handing an ignored event to the parents, or a
    // widget forwarding it (a scroll area to its scroll bar).
    bool is_redelivery(const QWidget* widget, const QEvent* event) const {
        return event == last_.event && event->isInputEvent() && !last_receiver_.isNull() && widget != last_receiver_ &&
               widget->window() == last_receiver_->window() && mark_of(event) == last_;
    }

    void remember(QWidget* widget, const QEvent* event) {
        last_ = mark_of(event);
        last_receiver_ = widget;
    }

    std::size_t count_matching(QWidget* holder, QEvent* event) const {
        const auto it = bindings_.find(holder);
        if (it == bindings_.end()) return 0;
        return static_cast<std::size_t>(
            std::count_if(it->second.begin(), it->second.end(), [&](const Binding& b) { return matches(b.sequence, event); }));
    }

    bool still_bound(QWidget* holder, BindingId id) const {
        const auto it = bindings_.find(holder);
        return it != bindings_.end() &&
               std::any_of(it->second.begin(), it->second.end(), [&](const Binding& b) { return b.id == id; });
    }

    std::unordered_map<QWidget*, std::vector<Binding>> bindings_;
    std::unordered_map<int, long> type_counts_;
    BindingId last_id_ = 0;
    Mark last_;
    QPointer<QWidget> last_receiver_;

    static inline BindingHub* current_ = nullptr;
};

}  // namespace

BindingId bind_callback(QWidget* widget, Sequence sequence, Handler handler) {
    BindingHub* hub = BindingHub::instance();
    if (hub == nullptr) {
        qWarning("No event callback can be bound before the application exists");
        return NO_BINDING;
    }
    return hub->bind(widget, sequence, std::move(handler));
}

void unbind_callback(QWidget* widget, Sequence sequence, BindingId id) {
    if (BindingHub* hub = BindingHub::existing()) hub->unbind(widget, sequence, id);
}

std::size_t binding_count(const QWidget* widget, Sequence sequence) {
    const BindingHub* hub = BindingHub::existing();
    return hub == nullptr ? 0 : hub->count(widget, sequence);
}

BindingId OwnedBindings::bind(QWidget* widget, Sequence sequence, Handler handler) {
    const BindingId id = bind_callback(widget, sequence, std::move(handler));
    bindings_.push_back(Binding{widget, sequence, id});
    return id;
}

void OwnedBindings::release() {
    for (const Binding& binding : bindings_)
        if (!binding.widget.isNull()) unbind_callback(binding.widget, binding.sequence, binding.id);
    bindings_.clear();
}

int wheel_steps(int delta) {
    if (std::abs(delta) >= 120) return -(delta / 120);
    if (delta > 0) return -1;
    if (delta < 0) return 1;
    return 0;
}

namespace {

// Whether the widget is a combo box or a spin box: a box that shows a value
// the wheel could change.
bool is_value_box(const QWidget* widget) {
    return qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

// The value box inside the form that holds the widget (the line edit of an
// editable box, the viewport of a list), else none.
QWidget* value_box(QWidget* widget, const QWidget* form) {
    for (QWidget* w = widget; w != nullptr && w != form; w = w->parentWidget())
        if (is_value_box(w)) return w;
    return nullptr;
}

// Whether the user gave the box the keyboard.
bool has_keyboard(const QWidget* box) {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr && (focus == box || box->isAncestorOf(focus));
}

// A value box takes the keyboard from a click or Tab, not from the wheel.
void no_wheel_focus(QWidget* box) {
    if (box->focusPolicy() == Qt::WheelFocus) box->setFocusPolicy(Qt::StrongFocus);
}

// Combo boxes, text boxes and lists scroll themselves; the viewport or the
// line edit inside one counts as that widget.
bool scrolls_itself(const QWidget* widget, const QWidget* form) {
    for (const QWidget* w = widget; w != nullptr && w != form; w = w->parentWidget()) {
        if (qobject_cast<const QComboBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
            qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractItemView*>(w))
            return true;
    }
    return false;
}

}  // namespace

FormScroller::FormScroller(QScrollArea* area) : QObject(area), area_(area) {
    bind();
    area->installEventFilter(this);
}

FormScroller::~FormScroller() { release(); }

void FormScroller::bind() {
    owner_ = area_->window();
    const auto add = [this](QEvent::Type type, bool (FormScroller::*method)(QWidget*, QEvent*)) {
        const Sequence sequence = Sequence::of_event(type);
        const BindingId id = bind_callback(owner_, sequence, [this, method](QWidget* target, QEvent* event) {
            return (this->*method)(target, event);
        });
        bindings_.emplace_back(sequence, id);
    };
    add(QEvent::Wheel, &FormScroller::wheel);
    add(QEvent::FocusIn, &FormScroller::focus);
    const Sequence polished = Sequence::of_event(QEvent::Polish);
    bindings_.emplace_back(polished, bind_callback(owner_, polished, [this](QWidget* target, QEvent*) {
                               return polish(target);
                           }));
    // The boxes polished already (before this window was the form's); those
    // built later are seen as they are polished.
    if (QWidget* body = area_->widget()) {
        for (QWidget* widget : body->findChildren<QWidget*>())
            if (is_value_box(widget)) no_wheel_focus(widget);
    }
}

void FormScroller::release() {
    for (const auto& [sequence, id] : bindings_)
        if (!owner_.isNull()) unbind_callback(owner_, sequence, id);
    bindings_.clear();
}

bool FormScroller::eventFilter(QObject* watched, QEvent* event) {
    // Shown in another window than the one it was built in (a panel built
    // apart and then placed): the bindings move there.
    if (event->type() == QEvent::Show && watched == area_ && !area_.isNull() && area_->window() != owner_) {
        release();
        bind();
    }
    return QObject::eventFilter(watched, event);
}

bool FormScroller::contains(const QWidget* widget) const {
    if (area_.isNull() || widget == nullptr) return false;
    return widget == area_ || area_->isAncestorOf(widget);
}

bool FormScroller::polish(QWidget* target) {
    if (contains(target) && is_value_box(target)) no_wheel_focus(target);
    return false;
}

bool FormScroller::wheel(QWidget* target, QEvent* event) {
    if (!contains(target)) return false;
    // A value box the pointer only passes over keeps its value: the event
    // ends here (over a spin box the form still scrolls).
    const QWidget* box = value_box(target, area_);
    const bool passed_over = box != nullptr && !has_keyboard(box);
    if (passed_over && qobject_cast<const QComboBox*>(box) != nullptr) return true;
    if (!passed_over && scrolls_itself(target, area_)) return false;
    const QWidget* body = area_->widget();
    if (body == nullptr || body->height() <= area_->viewport()->height()) return passed_over;
    const auto* wheel_event = static_cast<QWheelEvent*>(event);
    const int steps = wheel_steps(wheel_event->angleDelta().y());
    if (steps == 0) return passed_over;
    QScrollBar* bar = area_->verticalScrollBar();
    bar->setValue(bar->value() + steps * bar->singleStep());
    return true;
}

bool FormScroller::focus(QWidget* target, QEvent*) {
    // The keyboard came here because the widget that had it was turned off
    // or hidden (a job's start turns off the button just clicked, and Qt
    // hands the keyboard to the next widget): nobody chose this field, and
    // the form stays where the user left it.
    const QPointer<QWidget> before = focused_;
    focused_ = target;
    if (before && before != target && (!before->isEnabled() || !before->isVisible())) return false;
    if (!contains(target) || target == area_ || target == area_->viewport()) return false;
    QWidget* body = area_->widget();
    if (body == nullptr || !body->isAncestorOf(target)) return false;
    const int top = target->mapTo(body, QPoint(0, 0)).y();
    const int bottom = top + target->height();
    QScrollBar* bar = area_->verticalScrollBar();
    const int view = bar->value();
    const int height = area_->viewport()->height();
    int wanted;
    if (top < view)
        wanted = top - 8;
    else if (bottom > view + height)
        wanted = bottom - height + 8;
    else
        return false;
    bar->setValue(std::max(0, wanted));
    return false;
}

QScrollArea* scroll_page(QWidget* page, QWidget* body) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(page);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setWidget(body);
    area->setMinimumWidth(body->minimumSizeHint().width() + area->verticalScrollBar()->sizeHint().width());
    column->addWidget(area);
    return area;
}

// ---------------------------------------------------------------------------
// Label widths

namespace {

// The box a word-wrapping label draws the text in when it may use `width`
// pixels: the label measures with the same call.
QRect wrapped_box(const QString& text, const QFont& font, int width) {
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(1, width), 1 << 20),
                                           Qt::AlignLeft | Qt::TextWordWrap, text);
}

// One line of a paragraph laid out at a width: where it starts in the
// paragraph and its text (with the spaces it ends in).
struct LaidLine {
    qsizetype start = 0;
    QString text;
};

std::vector<LaidLine> laid_lines(const QString& paragraph, const QFont& font, int width, QTextOption::WrapMode mode) {
    std::vector<LaidLine> out;
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        out.push_back({line.textStart(), paragraph.mid(line.textStart(), line.textLength())});
    }
    layout.endLayout();
    return out;
}

}  // namespace

int wrapped_width(const QString& text, const QFont& font, int max_width) {
    return std::max(1, wrapped_box(text, font, max_width).width());
}

namespace {

// The characters on the last line of one paragraph wrapped at `width`, and
// the number of lines; line feeds end paragraphs.
struct LastLine {
    int lines = 0;
    int characters = 0;
};
LastLine last_line(const QString& paragraph, const QFont& font, int width) {
    const std::vector<LaidLine> lines = laid_lines(paragraph, font, width, QTextOption::WordWrap);
    if (lines.empty()) return {};
    return {static_cast<int>(lines.size()), static_cast<int>(lines.back().text.trimmed().size())};
}

// A wrapped paragraph whose last line holds fewer characters than this
// leaves a word or two alone.
constexpr int SHORT_LAST_LINE = 4;

// How many paragraphs end in a short line at `width`.
int short_endings(const QStringList& paragraphs, const QFont& font, int width) {
    int count = 0;
    for (const QString& paragraph : paragraphs) {
        const LastLine last = last_line(paragraph, font, width);
        if (last.lines > 1 && last.characters < SHORT_LAST_LINE) ++count;
    }
    return count;
}

}  // namespace

int even_wrap_width(const QString& text, const QFont& font, int max_width) {
    const int width = std::max(1, max_width);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    // The lines use the width they are given; only when a paragraph would end
    // in a line of a few characters does the width narrow, a character at a
    // time and by at most a quarter, until no paragraph does.
    int best = width;
    int fewest = short_endings(paragraphs, font, width);
    const int step = std::max(1, QFontMetrics(font).horizontalAdvance(QChar(0x3042)));
    for (int narrower = width - step; fewest > 0 && narrower >= width * 3 / 4; narrower -= step) {
        const int endings = short_endings(paragraphs, font, narrower);
        if (endings < fewest) {
            fewest = endings;
            best = narrower;
        }
    }
    return wrapped_width(text, font, best);
}

// ---------------------------------------------------------------------------
// Labels of a kept number of lines

namespace {

// The text shown for `text` in at most `count` lines of `width` pixels:
// broken at line feeds and, with `wrap`, where a line is full; a line wider
// than `width` and the last line when more would follow (it takes the rest
// of the text) are cut with "…". `cut` tells whether anything is left out.
QString cut_lines(const QString& text, const QFont& font, int width, int count, bool wrap, bool& cut) {
    const QFontMetrics metrics(font);
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    struct Line {
        qsizetype paragraph = 0;
        qsizetype start = 0;
        QString text;
    };
    const auto wanted = static_cast<std::size_t>(std::max(1, count));
    std::vector<Line> lines;
    for (qsizetype at = 0; at < paragraphs.size() && lines.size() <= wanted; ++at) {
        if (!wrap || paragraphs[at].isEmpty()) {
            lines.push_back({at, 0, paragraphs[at]});
            continue;
        }
        for (LaidLine& laid : laid_lines(paragraphs[at], font, width, QTextOption::WrapAtWordBoundaryOrAnywhere))
            lines.push_back({at, laid.start, std::move(laid.text)});
    }
    cut = false;
    QStringList shown;
    for (std::size_t at = 0; at < lines.size() && at < wanted; ++at) {
        QString line = lines[at].text;
        const bool rest = at + 1 == wanted && lines.size() > wanted;
        if (rest) {
            line = paragraphs[lines[at].paragraph].mid(lines[at].start);
            for (qsizetype next = lines[at].paragraph + 1; next < paragraphs.size(); ++next)
                line += QLatin1Char(' ') + paragraphs[next];
        }
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        // A wrapped line fits as it was laid out.
        if (!wrap || rest) {
            const QString elided = metrics.elidedText(line, Qt::ElideRight, std::max(1, width));
            cut = cut || elided != line;
            line = elided;
        }
        shown << line;
    }
    return shown.join(QLatin1Char('\n'));
}

}  // namespace

void fit_wrapped(QLabel* label, int width) {
    label->setWordWrap(true);
    const int fixed = wrapped_width(label->text(), label->font(), width);
    label->setFixedWidth(fixed);
    // A label answers its height for a width no lower than its minimum
    // height: the one set for an earlier wrap goes first.
    label->setMinimumHeight(0);
    label->setMinimumHeight(label->heightForWidth(fixed));
}

int lines_height(const QLabel& label, int lines) {
    QStringList sample;
    for (int at = 0; at < std::max(1, lines); ++at) sample << QStringLiteral("Ag\u73FE\uFF08");
    const QFontMetrics metrics(label.font());
    const int text = std::max(metrics.lineSpacing() * lines,
                              metrics.boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::AlignLeft | Qt::AlignTop,
                                                   sample.join(QLatin1Char('\n')))
                                  .height());
    const QMargins margins = label.contentsMargins();
    return text + margins.top() + margins.bottom() + 2 * label.margin() + 2;
}

QString literal_hover(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void follow_variable_in_lines(QLabel* label, TextVariable* variable, int lines, bool wrap) {
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMinimumWidth(1);
    // What the label was last laid out for: a write of the same text to a
    // label of the same width, font, margins and visibility lays out nothing.
    struct Shown {
        QString whole;
        QFont font;
        QMargins margins;
        int width = -1;
        int margin = 0;
        bool visible = false;
        bool valid = false;
    };
    const auto shown_for = std::make_shared<Shown>();
    const auto show = [label, variable, lines, wrap, shown_for] {
        Shown now;
        now.whole = variable->value();
        now.font = label->font();
        now.margins = label->contentsMargins();
        now.width = label->contentsRect().width();
        now.margin = label->margin();
        now.visible = label->isVisible();
        now.valid = true;
        Shown& last = *shown_for;
        if (last.valid && last.width == now.width && last.visible == now.visible && last.margin == now.margin &&
            last.margins == now.margins && last.whole == now.whole && last.font == now.font)
            return;
        last = std::move(now);
        const int height = lines_height(*label, lines);
        if (label->minimumHeight() != height || label->maximumHeight() != height) label->setFixedHeight(height);
        const QString whole = variable->value();
        const QString form = wrap ? wrap_text(whole) : whole;
        QString shown = form;
        bool laid = false;
        bool cut = false;
        if (label->isVisible()) {
            // The label's width as it is now, its height as it is kept.
            const QMargins margins = label->contentsMargins();
            const int width = label->contentsRect().width() - 2 * label->margin();
            const int room = height - margins.top() - margins.bottom() - 2 * label->margin();
            laid = !wrap || wrapped_box(form, label->font(), width).height() > room;
            if (laid) shown = cut_lines(form, label->font(), width, lines, wrap, cut);
        }
        label->setWordWrap(wrap && !laid);
        label->setText(shown);
        label->setToolTip(cut ? literal_hover(whole) : QString());
    };
    QObject::connect(variable, &TextVariable::written, label, show);
    for (const QEvent::Type type : {QEvent::Resize, QEvent::Show, QEvent::FontChange})
        bind_callback(label, Sequence::of_event(type), [label, show](QWidget* target, QEvent*) {
            if (target == label) show();
            return false;
        });
    show();
}

// ---------------------------------------------------------------------------
// The room of a note

NoteRoom::NoteRoom(QLabel* label, QWidget* parent) : QWidget(parent), label_(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    label_->setParent(this);
    label_->show();
    fit();
}

QSize NoteRoom::sizeHint() const { return {fontMetrics().averageCharWidth() * 20, wanted_height()}; }

QSize NoteRoom::minimumSizeHint() const { return {1, wanted_height()}; }

int NoteRoom::wanted_height() const {
    if (label_->minimumHeight() == label_->maximumHeight()) return label_->minimumHeight();
    const int width = std::min(std::max(1, this->width()), label_->maximumWidth());
    const int height = label_->hasHeightForWidth() ? label_->heightForWidth(width) : label_->sizeHint().height();
    // At least a line, so that a note that comes and goes moves nothing.
    const QMargins margins = label_->contentsMargins();
    const int line = label_->fontMetrics().height() + margins.top() + margins.bottom() + 2 * label_->margin();
    return std::max(height, line);
}

void NoteRoom::fit() {
    label_->setGeometry(rect());
    const int height = wanted_height();
    if (minimumHeight() != height || maximumHeight() != height) setFixedHeight(height);
}

bool NoteRoom::event(QEvent* event) {
    // What the label's new text, font or size rule asked of its layout (a
    // hidden room is asked nothing until it is shown again).
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) fit();
    return QWidget::event(event);
}

void NoteRoom::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

// ---------------------------------------------------------------------------
// Hover texts

HoverText::HoverText(QWidget* widget, std::function<QString()> text)
    : QObject(widget), widget_(widget), text_(std::move(text)) {
    timer_.setSingleShot(true);
    timer_.setInterval(DELAY_MS);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { appear(); });
    widget->installEventFilter(this);
}

HoverText::~HoverText() { delete window_.data(); }

bool HoverText::shown() const { return !window_.isNull() && window_->isVisible(); }

QLabel* HoverText::window() const { return window_.data(); }

QLabel* HoverText::label() const { return window_.data(); }

bool HoverText::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_.data()) return false;
    switch (event->type()) {
        case QEvent::Enter:
            timer_.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            dismiss();
            break;
        default:
            break;
    }
    return false;
}

void HoverText::dismiss() {
    timer_.stop();
    delete window_.data();
}

void HoverText::appear() {
    if (widget_.isNull() || shown()) return;
    const QString text = text_ ? text_() : QString();
    if (text.isEmpty()) return;
    const QString surface = QString::fromUtf8(theme::SURFACE.data(), static_cast<qsizetype>(theme::SURFACE.size()));
    const QString ink = QString::fromUtf8(theme::TEXT.data(), static_cast<qsizetype>(theme::TEXT.size()));
    const QString edge = QString::fromUtf8(theme::BORDER.data(), static_cast<qsizetype>(theme::BORDER.size()));
    auto* label = new QLabel(wrap_text(text), widget_->window(), Qt::ToolTip | Qt::FramelessWindowHint);
    label->setTextFormat(Qt::PlainText);
    label->setFont(theme::font(9));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; padding: 5px 8px; }")
                             .arg(surface, ink, edge));
    label->setIndent(0);  // the padding is all the room beside the text
    label->ensurePolished();
    // What the border and padding add: the unwrapped label's width less its
    // text's.
    const int text_width = QFontMetrics(label->font()).horizontalAdvance(label->text());
    const int extra = std::max(0, label->sizeHint().width() - text_width);
    // The label's own guess at a wrapped width is far narrower than the
    // room: give it the width the text needs, up to the wrap width.
    label->setWordWrap(true);
    const int width = wrapped_width(label->text(), label->font(), WRAP_WIDTH) + extra;
    label->setFixedWidth(width);
    label->setFixedHeight(label->heightForWidth(width));
    label->move(widget_->mapToGlobal(QPoint(0, widget_->height() + 4)));
    label->show();
    window_ = label;
}

// ---------------------------------------------------------------------------
// Notebooks

bool takes_text(const QWidget* widget) {
    return widget != nullptr &&
           (qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
            qobject_cast<const QPlainTextEdit*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr ||
            qobject_cast<const QAbstractSpinBox*>(widget) != nullptr);
}

void keep_keyboard_on_tab_row(QTabWidget* notebook) {
    struct State {
        // The page shown until the switch's end, so the focus Qt moves onto
        // the new page during the switch does not count as the user's.
        QPointer<QWidget> shown;
        std::vector<QPointer<QWidget>> visited;
        bool was_on(const QWidget* page) const {
            return std::any_of(visited.begin(), visited.end(), [page](const QPointer<QWidget>& seen) { return seen == page; });
        }
    };
    auto state = std::make_shared<State>();
    state->shown = notebook->currentWidget();
    QObject::connect(qApp, &QApplication::focusChanged, notebook, [state](QWidget*, QWidget* now) {
        QWidget* page = state->shown;
        if (now != nullptr && page != nullptr && page->isAncestorOf(now) && !state->was_on(page))
            state->visited.emplace_back(page);
    });
    QObject::connect(notebook, &QTabWidget::currentChanged, notebook, [notebook, state](int) {
        QWidget* page = notebook->currentWidget();
        state->shown = page;
        QWidget* focus = QApplication::focusWidget();
        if (page == nullptr || focus == nullptr || !page->isAncestorOf(focus)) return;
        if (state->was_on(page) || !takes_text(focus)) return;
        notebook->tabBar()->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace quorvane::widgets
