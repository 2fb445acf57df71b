#include "quorvane/gui/look/widgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include "gui_support/gui_test.hpp"
#include "gui_support/window_driver.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace widgets = quorvane::widgets;
using widgets::Sequence;

// Its own namespace: the folder's tests compile as one unit, and the other
// files have helpers of the same names.
namespace widgets_test {

namespace {

const QString NBSP = QString(QChar(0x00A0));

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TEST(WrapText, JoinsShortPhrasesAndSpacesBeforeJapanese) {
    struct Case {
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {Q("DCS のインストール先"), Q("DCS") + NBSP + Q("のインストール先")},
        {Q("Natural Earth の海岸線"), Q("Natural") + NBSP + Q("Earth") + NBSP + Q("の海岸線")},
        {Q("abcdefghij klmnopqrst uv"), Q("abcdefghij") + NBSP + Q("klmnopqrst") + NBSP + Q("uv")},
        {Q("abcdefghij klmnopqrst uvw"), Q("abcdefghij klmnopqrst uvw")},
        {Q("日本語 Earth"), Q("日本語 Earth")},
        {Q("A  B"), Q("A  B")},
        {Q("x …"), Q("x") + NBSP + Q("…")},
        {Q("日本 (注)"), Q("日本 (注)")},
        // A long phrase is kept whole, not split into shorter ones, but the
        // space before the Japanese after it still joins.
        {Q("one two three four five six 設定"), Q("one two three four five six") + NBSP + Q("設定")},
        {Q(""), Q("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(widgets::wrap_text(c.text), c.expected);
    }
    EXPECT_EQ(widgets::wrap_text(42), Q("42"));
    EXPECT_EQ(widgets::wrap_text(std::string_view("DCS の")), Q("DCS") + NBSP + Q("の"));
}

TEST(FollowVariable, ShowsTheWrappedFormNowAndAfterEveryWrite) {
    QLabel label;
    widgets::TextVariable variable(nullptr, Q("DCS の場所"));
    widgets::follow_variable(&label, &variable);
    EXPECT_EQ(label.text(), Q("DCS") + NBSP + Q("の場所"));
    variable.set(Q("Natural Earth の海岸線"));
    EXPECT_EQ(label.text(), Q("Natural") + NBSP + Q("Earth") + NBSP + Q("の海岸線"));
    EXPECT_EQ(variable.value(), Q("Natural Earth の海岸線"));  // the variable keeps the plain text
}

// A label in lines follows every change that moves what it shows, the same
// text written again included once its width, font or visibility moved.
TEST(FollowVariable, InLinesFollowsEveryWriteAndEveryChangeOfTheLabel) {
    const QString long_text =
        Q("長い説明文がここに入ります。") + Q("幅が狭いと二行目の終わりで切られます。").repeated(4);
    QWidget frame;
    frame.resize(900, 200);
    auto* label = new QLabel(&frame);
    label->setGeometry(0, 0, 800, 80);
    widgets::TextVariable variable(nullptr, Q("短い"));
    widgets::follow_variable_in_lines(label, &variable, 2, true);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    const auto cut = [&] { return label->text().contains(QChar(0x2026)); };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool cut;    // the shown text ends in "…"
        bool hover;  // the whole value is the hover text
    };
    const Step steps[] = {
        {"a short text fits", [&] { variable.set(Q("短い")); }, false, false},
        {"a long text on a wide label fits", [&] { variable.set(long_text); }, false, false},
        {"the label narrowed: cut", [&] { label->resize(120, label->height()); }, true, true},
        {"the same text written again stays cut", [&] { variable.set(long_text); }, true, true},
        {"a short text written fits again", [&] { variable.set(Q("短い")); }, false, false},
        {"the long text again on the narrow label", [&] { variable.set(long_text); }, true, true},
        {"widened again: whole", [&] { label->resize(800, label->height()); }, false, false},
        {"hidden, narrowed and written: nothing to cut to",
         [&] {
             label->hide();
             label->resize(120, label->height());
             variable.set(long_text);
         },
         false, false},
        {"shown again: cut", [&] { label->show(); }, true, true},
        {"a larger font: still cut, laid out at its size",
         [&] {
             QFont font = label->font();
             font.setPointSizeF(font.pointSizeF() * 1.5);
             label->setFont(font);
         },
         true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        QCoreApplication::processEvents();
        EXPECT_EQ(cut(), step.cut) << label->text().toStdString();
        EXPECT_EQ(label->toolTip().isEmpty(), !step.hover);
        if (!step.cut) {
            EXPECT_EQ(label->text(), widgets::wrap_text(variable.value()));
        }
        EXPECT_EQ(label->height(), widgets::lines_height(*label, 2));
    }
}

// A label in its room: a new text that needs the same height lays out
// nothing around it and moves nothing; one that needs another height grows
// or shrinks the room, and what lies below follows.
TEST(NoteRoom, ANewTextLaysOutNothingUnlessItNeedsAnotherHeight) {
    QWidget frame;
    frame.resize(400, 300);
    auto* column = new QVBoxLayout(&frame);
    auto* wrapped = new QLabel(Q("短い"));
    wrapped->setWordWrap(true);
    auto* room = new widgets::NoteRoom(wrapped, &frame);
    column->addWidget(room);
    auto* kept = new QLabel;
    widgets::TextVariable kept_text(nullptr, Q("短い"));
    widgets::follow_variable_in_lines(kept, &kept_text, 2, true);
    auto* kept_room = new widgets::NoteRoom(kept, &frame);
    column->addWidget(kept_room);
    auto* below = new QLabel(Q("下"), &frame);
    column->addWidget(below);
    column->addStretch(1);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    quorvane_test::settle();
    int requests = 0;
    struct Counter : QObject {
        QWidget* watched = nullptr;
        int* count = nullptr;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (object == watched && event->type() == QEvent::LayoutRequest) ++*count;
            return false;
        }
    } counter;
    counter.watched = &frame;
    counter.count = &requests;
    QCoreApplication::instance()->installEventFilter(&counter);
    const QString long_text = Q("長い説明文がここに入ります。").repeated(8);
    const int one_line = room->height();
    struct Step {
        const char* what;
        std::function<void()> act;
        bool laid_out;  // the frame's layout was asked to lay out anew
        bool taller;    // the room is taller than one line
    };
    const Step steps[] = {
        {"another short text", [&] { wrapped->setText(Q("別の短い文")); }, false, false},
        {"the note two lines long", [&] { kept_text.set(long_text); }, false, false},
        {"the note short again", [&] { kept_text.set(Q("短い")); }, false, false},
        {"a text of several lines", [&] { wrapped->setText(long_text); }, true, true},
        {"another text of as many lines", [&] { wrapped->setText(Q("短") + long_text.mid(1)); }, false, true},
        {"a short text again", [&] { wrapped->setText(Q("短い")); }, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        requests = 0;
        const QRect was = below->geometry();
        step.act();
        quorvane_test::settle();
        EXPECT_EQ(requests > 0, step.laid_out);
        EXPECT_EQ(room->height() > one_line, step.taller);
        EXPECT_EQ(below->geometry() != was, step.laid_out);
        // The label fills its room, as high as it needs.
        EXPECT_EQ(wrapped->geometry(), room->rect());
        EXPECT_GE(room->height(), wrapped->heightForWidth(room->width()));
        EXPECT_EQ(kept_room->height(), widgets::lines_height(*kept, 2));
        EXPECT_EQ(kept->geometry(), kept_room->rect());
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

TEST(FollowVariable, KeepsACheckBoxAndItsBooleanInStep) {
    QCheckBox box;
    widgets::BooleanVariable variable(nullptr, true);
    int writes = 0;
    QObject::connect(&variable, &widgets::BooleanVariable::written, [&](bool) { ++writes; });
    widgets::follow_variable(&box, &variable);
    EXPECT_TRUE(box.isChecked());
    variable.set(false);
    EXPECT_FALSE(box.isChecked());
    box.click();
    EXPECT_TRUE(variable.value());
    EXPECT_EQ(writes, 2);  // one write each way, no echo
}

TEST(UnbindCallback, RemovesOnlyTheOneCallback) {
    QLineEdit entry;
    const Sequence ctrl_z = Sequence::of_key(Qt::CTRL | Qt::Key_Z);
    int first = 0, second = 0;
    const auto a = widgets::bind_callback(&entry, ctrl_z, [&](QWidget*, QEvent*) { ++first; return false; });
    widgets::bind_callback(&entry, ctrl_z, [&](QWidget*, QEvent*) { ++second; return false; });
    QTest::keyClick(&entry, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    widgets::unbind_callback(&entry, ctrl_z, a);
    widgets::unbind_callback(&entry, ctrl_z, a);  // a second removal is harmless
    QTest::keyClick(&entry, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(widgets::binding_count(&entry, ctrl_z), 1u);
}

TEST(Bindings, BreakStopsTheWidgetAndItsWindow) {
    QWidget window;
    auto* entry = new QLineEdit(&window);
    const Sequence escape = Sequence::of_key(QKeyCombination(Qt::Key_Escape));
    std::vector<std::string> order;
    widgets::bind_callback(&window, escape, [&](QWidget* target, QEvent*) {
        order.push_back(target == entry ? "window sees entry" : "window");
        return true;
    });
    const auto own = widgets::bind_callback(entry, escape, [&](QWidget*, QEvent*) {
        order.push_back("entry");
        return true;
    });
    QTest::keyClick(entry, Qt::Key_Escape);
    widgets::unbind_callback(entry, escape, own);
    QTest::keyClick(entry, Qt::Key_Escape);
    EXPECT_EQ(order, (std::vector<std::string>{"entry", "window sees entry"}));
}

TEST(FormScroller, WheelDeltasGiveWholeSteps) {
    struct Case {
        int delta;
        int steps;
    };
    for (const auto& c : {Case{240, -2}, Case{-360, 3}, Case{60, -1}, Case{-30, 1}, Case{0, 0}, Case{119, -1},
                          Case{-121, 1}}) {
        SCOPED_TRACE(c.delta);
        EXPECT_EQ(widgets::wheel_steps(c.delta), c.steps);
    }
}

namespace {

// One scrolled form of `rows` entries (and one combo box first) in `window`.
struct Form {
    QScrollArea* area;
    QComboBox* combo;
    std::vector<QLineEdit*> entries;
};

Form make_form(QWidget* window, QVBoxLayout* layout, int rows) {
    Form form;
    form.area = new QScrollArea(window);
    form.area->setFixedHeight(200);
    auto* body = new QWidget;
    auto* body_layout = new QVBoxLayout(body);
    form.combo = new QComboBox(body);
    form.combo->addItems({"a", "b", "c"});
    body_layout->addWidget(form.combo);
    for (int i = 0; i < rows; ++i) {
        form.entries.push_back(new QLineEdit(body));
        form.entries.back()->setFixedHeight(30);
        body_layout->addWidget(form.entries.back());
    }
    form.area->setWidget(body);
    form.area->setWidgetResizable(true);
    form.area->verticalScrollBar()->setSingleStep(10);
    layout->addWidget(form.area);
    return form;
}

bool send_wheel(QWidget* target, int delta) {
    QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    event.setAccepted(false);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

}  // namespace

TEST(FormScroller, ScrollsOnlyItsOwnFormAndReleasesItsBindings) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    Form first = make_form(&window, layout, 20);
    Form second = make_form(&window, layout, 20);
    Form small = make_form(&window, layout, 1);
    window.resize(300, 700);
    window.show();
    quorvane_test::settle();
    auto* scroll_first = new widgets::FormScroller(first.area);
    auto* scroll_second = new widgets::FormScroller(second.area);
    widgets::FormScroller scroll_small(small.area);
    int other_calls = 0;
    const Sequence wheel = Sequence::of_event(QEvent::Wheel);
    widgets::bind_callback(&window, wheel, [&](QWidget*, QEvent*) { ++other_calls; return false; });
    ASSERT_EQ(widgets::binding_count(&window, wheel), 4u);

    EXPECT_TRUE(scroll_first->contains(first.entries[3]));
    EXPECT_FALSE(scroll_first->contains(second.entries[3]));

    QScrollBar* bar1 = first.area->verticalScrollBar();
    QScrollBar* bar2 = second.area->verticalScrollBar();
    send_wheel(first.entries[0], -240);  // two units down
    EXPECT_EQ(bar1->value(), 20);
    EXPECT_EQ(bar2->value(), 0);
    send_wheel(first.entries[0], 120);
    EXPECT_EQ(bar1->value(), 10);
    EXPECT_EQ(other_calls, 0);  // the scroller ended the event

    // A combo box the user has not given the keyboard keeps its value; the
    // form does not move and the event ends.
    const int before = first.combo->currentIndex();
    send_wheel(first.combo, -120);
    EXPECT_EQ(bar1->value(), 10);
    EXPECT_EQ(first.combo->currentIndex(), before);
    EXPECT_EQ(other_calls, 0);

    // A form whose content fits scrolls nothing and stops nothing.
    send_wheel(small.entries[0], -120);
    EXPECT_EQ(small.area->verticalScrollBar()->value(), 0);
    EXPECT_EQ(other_calls, 1);

    // Destroying the first form's area releases its bindings only.
    delete first.area;
    (void)scroll_first;  // died with its area
    EXPECT_EQ(widgets::binding_count(&window, wheel), 3u);
    send_wheel(second.entries[0], -120);
    EXPECT_EQ(bar2->value(), 10);
    delete second.area;
    (void)scroll_second;
    EXPECT_EQ(widgets::binding_count(&window, wheel), 2u);
}

// A combo box and a spin box in a form, the wheel turned over each with the
// pointer at it (the event goes to the window there), the keyboard elsewhere
// or in the box, in a form taller than its view and in one that fits.
TEST(FormScroller, AValueBoxTakesTheWheelOnlyWithTheKeyboard) {
    struct Case {
        const char* name;
        bool spin;
        bool keyboard;
        bool tall;
        // What the turn does.
        bool value_changes;
        bool form_scrolls;
    };
    const Case cases[] = {
        {"combo passed over", false, false, true, false, false},
        {"combo passed over, form fits", false, false, false, false, false},
        {"combo with the keyboard", false, true, true, true, false},
        {"spin passed over", true, false, true, false, true},
        {"spin passed over, form fits", true, false, false, false, false},
        {"spin with the keyboard", true, true, true, false, true},
        {"spin with the keyboard, form fits", true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        Form form = make_form(&window, layout, c.tall ? 20 : 1);
        auto* spin = new QSpinBox;
        spin->setRange(0, 10);
        spin->setValue(5);
        form.area->widget()->layout()->addWidget(spin);
        window.resize(300, 300);
        ASSERT_TRUE(quorvane_test::show_active(&window));
        widgets::FormScroller scroller(form.area);
        // Built after the scroller: it is seen as it is shown.
        auto* late = new QComboBox;
        late->addItems({"x", "y"});
        form.area->widget()->layout()->addWidget(late);
        quorvane_test::settle();
        // A real wheel hands the keyboard to a widget that takes it from the
        // wheel before the widget sees the turn.
        for (const QWidget* box : std::initializer_list<const QWidget*>{form.combo, spin, late})
            EXPECT_NE(box->focusPolicy() & Qt::WheelFocus, Qt::WheelFocus);
        QWidget* box = c.spin ? static_cast<QWidget*>(spin) : form.combo;
        QScrollBar* bar = form.area->verticalScrollBar();
        ASSERT_EQ(bar->maximum() > 0, c.tall);
        if (c.tall) bar->setValue(bar->maximum() / 2);
        (c.keyboard ? box : form.entries[0])->setFocus(Qt::TabFocusReason);
        quorvane_test::settle();
        form.area->ensureWidgetVisible(box, 0, 0);
        quorvane_test::settle();
        const int scrolled = bar->value();
        const QString value = c.spin ? spin->text() : form.combo->currentText();
        quorvane_test::wheel(box, -120);
        EXPECT_EQ((c.spin ? spin->text() : form.combo->currentText()) != value, c.value_changes);
        EXPECT_EQ(bar->value() != scrolled, c.form_scrolls);
        EXPECT_EQ(box->hasFocus(), c.keyboard);
    }
}

TEST(FormScroller, FocusRevealsTheFieldWithEightPixelsToSpare) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    Form form = make_form(&window, layout, 20);
    window.resize(300, 260);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    widgets::FormScroller scroller(form.area);
    QScrollBar* bar = form.area->verticalScrollBar();
    QWidget* body = form.area->widget();
    const int viewport = form.area->viewport()->height();

    QLineEdit* low = form.entries[12];
    low->setFocus();
    quorvane_test::settle();
    const int bottom = low->mapTo(body, QPoint(0, 0)).y() + low->height();
    EXPECT_EQ(bar->value(), bottom - viewport + 8);

    QLineEdit* high = form.entries[1];
    high->setFocus();
    quorvane_test::settle();
    EXPECT_EQ(bar->value(), high->mapTo(body, QPoint(0, 0)).y() - 8);

    // A field already in view moves nothing.
    const int kept = bar->value();
    form.entries[2]->setFocus();
    quorvane_test::settle();
    EXPECT_EQ(bar->value(), kept);
}

TEST(Bindings, AThrowingCallbackIsReportedAndEndsTheEvent) {
    QWidget window;
    auto* entry = new QLineEdit(&window);
    const Sequence key_a = Sequence::of_key(QKeyCombination(Qt::Key_A));
    const Sequence key_b = Sequence::of_key(QKeyCombination(Qt::Key_B));
    int window_calls = 0;
    widgets::bind_callback(&window, key_a, [&](QWidget*, QEvent*) { ++window_calls; return false; });
    widgets::bind_callback(&window, key_b, [&](QWidget*, QEvent*) { ++window_calls; return false; });
    widgets::bind_callback(entry, key_a, [](QWidget*, QEvent*) -> bool { throw std::runtime_error("broken"); });
    widgets::bind_callback(entry, key_b, [](QWidget*, QEvent*) -> bool { throw 7; });
    QTest::keyClick(entry, Qt::Key_A);
    QTest::keyClick(entry, Qt::Key_B);
    EXPECT_EQ(window_calls, 0);
    EXPECT_EQ(entry->text(), QString());  // the entry never saw the keys
}

TEST(Bindings, AnIgnoredEventPassedToTheParentsRunsTheWindowCallbacksOnce) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    Form form = make_form(&window, layout, 20);
    auto* text = new QPlainTextEdit;  // empty: already at its scroll limit
    form.area->widget()->layout()->addWidget(text);
    window.resize(300, 300);
    window.show();
    quorvane_test::settle();
    widgets::FormScroller scroller(form.area);
    int window_calls = 0;
    widgets::bind_callback(&window, Sequence::of_event(QEvent::Wheel), [&](QWidget*, QEvent*) {
        ++window_calls;
        return false;
    });
    send_wheel(text->viewport(), -120);
    EXPECT_EQ(form.area->verticalScrollBar()->value(), 0);  // the text box's wheel never scrolls the form
    EXPECT_EQ(window_calls, 1);

    // An entry ignores the wheel too; the form scrolls once, not once per parent.
    send_wheel(form.entries[0], -120);
    EXPECT_EQ(form.area->verticalScrollBar()->value(), 10);
}

namespace {

// Run in a child process: it destroys the test's application.
[[noreturn]] void bind_across_applications() {
        const Sequence key_a = Sequence::of_key(QKeyCombination(Qt::Key_A));
        {
            QLineEdit first;
            widgets::bind_callback(&first, key_a, [](QWidget*, QEvent*) { return true; });
        }
        // The application goes (and its hub with it); nothing can be bound
        // until a new one exists, and then binding works again.
        QCoreApplication::instance()->~QCoreApplication();
        bool ok = widgets::bind_callback(nullptr, key_a, [](QWidget*, QEvent*) { return true; }) ==
                      widgets::NO_BINDING &&
                  widgets::binding_count(nullptr, key_a) == 0;
        int argc = 1;
        char name[] = "widgets_test";
        char* argv[] = {name, nullptr};
        QApplication second(argc, argv);
        QLineEdit entry;
        int calls = 0;
        ok = ok && widgets::bind_callback(&entry, key_a, [&](QWidget*, QEvent*) { ++calls; return true; }) !=
                       widgets::NO_BINDING;
        QTest::keyClick(&entry, Qt::Key_A);
        std::_Exit(ok && calls == 1 ? 0 : 1);
}

}  // namespace

TEST(Bindings, TheHubFollowsTheApplication) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(bind_across_applications(), ::testing::ExitedWithCode(0), "");
}

// Hover texts wrap at 360 pixels: a short text stays on one line at its own
// width, a long one fills lines of up to 360 pixels; the text shows in the
// wrapped form and goes when the pointer leaves.
TEST(HoverText, WrapsAtThreeHundredSixtyPixels) {
    QWidget window;
    window.resize(600, 200);
    auto* anchor = new QLabel(Q("DCS: 未指定"), &window);
    anchor->move(20, 20);
    window.show();
    quorvane_test::settle();
    QString text = Q("DCSのインストール先を指定…");
    auto* hover = new widgets::HoverText(anchor, [&text] { return text; });
    EXPECT_EQ(hover->parent(), anchor);

    hover->appear();
    ASSERT_TRUE(hover->shown());
    QLabel* label = hover->label();
    const QFontMetrics metrics(label->font());
    EXPECT_EQ(label->text(), Q("DCSのインストール先を指定…"));
    // One line at the text's own width, with 8 by 5 pixels of padding and
    // the 1-pixel border around it.
    EXPECT_LT(label->height(), 2 * metrics.lineSpacing() + 12) << "one line";
    EXPECT_NEAR(label->width(), metrics.horizontalAdvance(label->text()) + 18, 2);
    EXPECT_EQ(hover->window()->geometry().topLeft(), anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
    quorvane_test::save_screenshot(hover->window(), Q("hover_text_short"));

    // Leaving the widget removes it; the next text is asked anew.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(anchor, &leave);
    EXPECT_FALSE(hover->shown());
    text = Q("古い取り消し履歴を一部破棄しました。最初の状態まで戻せない場合があります。"
             "Undo history was trimmed and the first state may be out of reach.");
    hover->appear();
    ASSERT_TRUE(hover->shown());
    label = hover->label();
    EXPECT_LE(label->width(), widgets::HoverText::WRAP_WIDTH + 18);
    EXPECT_GT(label->width(), widgets::HoverText::WRAP_WIDTH - 40 + 18) << "lines fill the wrap width";
    EXPECT_GE(label->height(), 2 * metrics.lineSpacing());
    EXPECT_LE(label->height(), 4 * metrics.lineSpacing() + 12);
    quorvane_test::save_screenshot(hover->window(), Q("hover_text_long"));

    text.clear();
    hover->dismiss();
    hover->appear();
    EXPECT_FALSE(hover->shown()) << "an empty text shows nothing";
}

// A note a character or two too long for its room keeps using the room: it
// narrows only enough that its last line holds more than a word or two; a
// text that fits keeps its width, and the lines never narrow below three
// quarters of the room.
TEST(EvenWrapWidth, KeepsTheRoomWithoutAShortLastLine) {
    const QFont font = quorvane::theme::font(10);
    const QFontMetrics metrics(font);
    const QString sentence = Q("右の地図の「ミッションを始める」から始められます。");
    const int whole = metrics.horizontalAdvance(sentence);
    EXPECT_NEAR(widgets::even_wrap_width(sentence, font, whole + 10), whole, 2);
    // Two characters short of one line: still most of the room, and the last
    // line holds at least four characters.
    const int room = whole - metrics.horizontalAdvance(Q("す。")) / 2;
    const int even = widgets::even_wrap_width(sentence, font, room);
    EXPECT_GE(even, room * 3 / 4 - metrics.horizontalAdvance(Q("あ")));
    EXPECT_LE(even, room);
    EXPECT_LT(even, whole - metrics.horizontalAdvance(Q("ます。")));
    // Lines broken at line feeds count each paragraph.
    const QString note = Q("ミッションを開くと、ここにグループが並びます。\n") + sentence;
    const int two = widgets::even_wrap_width(note, font, whole + 10);
    EXPECT_NEAR(two, whole, 2);
    EXPECT_LE(widgets::wrapped_width(sentence, font, 100), 100);
    // A long search note in a wide list keeps the list's width (no six lines
    // of a few characters).
    const QString query = Q("「とても長い検索語でグループ名を探しています」に一致するグループはありません。");
    const int wide = 360;
    EXPECT_GE(widgets::even_wrap_width(query, font, wide), wide * 3 / 4);
}

}  // namespace widgets_test
