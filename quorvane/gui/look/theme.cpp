/*
 * Paints the application's widgets from ready-made images on top of Qt's Fusion style. apply()
 * builds the style and installs it with its palette and font; after that Qt calls its overrides to
 * prepare, measure, place and paint widgets, and what they don't handle goes on to Fusion. When
 * painting, the option's state flags pick an image name, and the helpers stretch that image or
 * centre it. A look is a dynamic property that set_look writes and that preparing, measuring and
 * painting read back by name. Busy progress bars share a timer and a clock: painting one starts
 * the timer, and tick repaints them until none is shown. Images and fonts need a running
 * QApplication.
 */
#include "quorvane/gui/look/theme.hpp"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>
#include <qdrawutil.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::theme {

namespace {

// A family of its own rather than a weight of FONT, so semibold() has to check that it exists and
// otherwise falls back to bold.
constexpr std::string_view SEMIBOLD_FAMILY = "Yu Gothic UI Semibold";
// Families tried after FONT for glyphs it lacks (or when it is missing).
const QStringList FALLBACK_FAMILIES = {"Noto Sans CJK JP", "Noto Sans JP", "IPAGothic", "IPAexGothic"};

// Grows with each image loaded by a Style's constructor and is never reset, so it shows whether
// the images were built more than once.
std::size_t images_made_count = 0;

// The size is passed along because a string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Qt may call a style without a widget, so null counts as having no look. A widget whose property
// was never set also gives an empty string.
QString look_of(const QWidget* widget) {
    if (widget == nullptr) return {};
    return widget->property(LOOK_PROPERTY).toString();
}

// False for a null widget, because the names of the looks are not empty.
bool has_look(const QWidget* widget, Look look) { return look_of(widget) == qs(look_name(look)); }

// The style: Fusion for everything the look does not change, the painted
// images for everything it does.
class Style : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style handed to it.
    Style() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
        setObjectName(qs(THEME));
        // The images are decoded once here, so that painting only looks them up. A name used by
        // the paint code has to be among shapes(), or pixmap() throws.
        for (const NamedShape& entry : shapes()) {
            QPixmap pixmap;
            const std::string& file = png(entry.name);
            // The length is given explicitly because PNG data contains zero bytes.
            pixmap.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<uint>(file.size()), "PNG");
            pixmaps_.emplace(std::string(entry.name), pixmap);
            ++images_made_count;
        }
        // 40 ms between ticks makes 25 repaints a second while a busy bar is shown.
        animation_.setInterval(40);
        // The timer is a member, so the connection ends with the style and the captured pointer
        // can't outlive it.
        QObject::connect(&animation_, &QTimer::timeout, [this] { tick(); });
        // Runs from here on without a restart. The busy block's place follows from elapsed time,
        // so late or dropped ticks don't slow it down.
        clock_.start();
    }

    // The same colours that apply() sets on the application, so both sources agree.
    QPalette standardPalette() const override { return palette(); }

    // Static, so that apply() can use it without going through the style object.
    static QPalette palette() {
        QPalette p;
        const auto set = [&p](QPalette::ColorRole role, std::string_view hex) {
            p.setColor(QPalette::All, role, colour(hex));
        };
        set(QPalette::Window, BG);
        set(QPalette::WindowText, TEXT);
        set(QPalette::Base, SURFACE);
        set(QPalette::AlternateBase, "#fafafa");
        set(QPalette::Text, TEXT);
        set(QPalette::Button, "#fdfdfd");
        set(QPalette::ButtonText, TEXT);
        set(QPalette::BrightText, "#ffffff");
        set(QPalette::Highlight, ACCENT);
        set(QPalette::HighlightedText, "#ffffff");
        set(QPalette::ToolTipBase, SURFACE);
        set(QPalette::ToolTipText, TEXT);
        set(QPalette::PlaceholderText, TEXT_DISABLED);
        set(QPalette::Link, ACCENT);
        set(QPalette::Light, "#ffffff");
        set(QPalette::Midlight, DIVIDER);
        set(QPalette::Mid, BORDER);
        set(QPalette::Dark, BORDER);
        set(QPalette::Shadow, "#bdbdbd");
        // Must come after the calls above: those write all colour groups, Disabled included, and
        // would overwrite these.
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            p.setColor(QPalette::Disabled, role, colour(TEXT_DISABLED));
        p.setColor(QPalette::Disabled, QPalette::Base, colour("#f9f9f9"));
        return p;
    }

    // Runs when Qt prepares a widget and again from set_look. The general settings come first and
    // the look's own last, so the look wins where both touch the same colour.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        // Makes Qt repaint the widget when the mouse enters or leaves. Without it the hover images
        // would appear only when something else caused a repaint.
        if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QTabBar*>(widget) || qobject_cast<QScrollBar*>(widget) || qobject_cast<QHeaderView*>(widget))
            widget->setAttribute(Qt::WA_Hover);
        // Keeps the text clear of the painted border; an entry without a frame has no border image
        // and needs no margin.
        if (auto* entry = qobject_cast<QLineEdit*>(widget); entry && entry->hasFrame())
            entry->setTextMargins(5, 0, 5, 0);
        // The bar is 8 pixels thick (see sizeFromContents), with no room for text.
        if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
            bar->setTextVisible(false);
            // The animation starts when a busy bar is first painted (so
            // shown) and stops at the first tick that finds none shown.
            busy_bars_.push_back(bar);
        }
        // Selected rows of trees, lists and texts: a light accent under dark
        // text, also while the view does not have the focus.
        if (qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QTextEdit*>(widget) ||
            qobject_cast<QPlainTextEdit*>(widget)) {
            QPalette rows = widget->palette();
            rows.setColor(QPalette::All, QPalette::Highlight, colour(SELECTED));
            rows.setColor(QPalette::All, QPalette::HighlightedText, colour(TEXT));
            widget->setPalette(rows);
        }
        // A header is an item view too, so it has already been through the block above. This
        // starts from the palette set there and keeps its selection colours.
        if (qobject_cast<QHeaderView*>(widget)) {
            QPalette heading = widget->palette();
            heading.setColor(QPalette::All, QPalette::ButtonText, colour(TEXT_2));
            heading.setColor(QPalette::All, QPalette::Button, colour("#fafafa"));
            widget->setPalette(heading);
            widget->setFont(semibold(9));
        }
        // Idle and Card match no branch below: they take effect in painting and measuring, not in
        // the palette.
        const QString look = look_of(widget);
        if (look.isEmpty()) return;
        QPalette p = widget->palette();
        if (look == qs(look_name(Look::Accent))) {
            p.setColor(QPalette::All, QPalette::ButtonText, colour("#ffffff"));
            // After the line for all groups, which would otherwise overwrite the disabled colour.
            p.setColor(QPalette::Disabled, QPalette::ButtonText, colour("#5f6a77"));
        } else if (look == qs(look_name(Look::Status))) {
            p.setColor(QPalette::All, QPalette::ButtonText, colour(ACCENT));
            QFont f = font(9);
            f.setUnderline(true);
            widget->setFont(f);
        } else if (look == qs(look_name(Look::Panel))) {
            p.setColor(QPalette::All, QPalette::Window, colour(SURFACE));
            // A child widget does not paint its Window colour by itself; without this the parent's
            // background would show through.
            widget->setAutoFillBackground(true);
        }
        widget->setPalette(p);
    }

    // Takes the bar off the list that polish adds to. set_look calls the two in a pair, and
    // without the removal a bar would be listed once more after each change of look.
    void unpolish(QWidget* widget) override {
        QProxyStyle::unpolish(widget);
        if (auto* bar = qobject_cast<QProgressBar*>(widget))
            std::erase_if(busy_bars_, [bar](const QPointer<QProgressBar>& b) { return b == bar; });
    }

    // Metrics that end in break or are not listed keep Fusion's value.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        // The check image is centred in this 24 by 18 box. With a label spacing of 0, the gap
        // before the text has to come from the box's own width.
        case PM_IndicatorWidth:
            return 24;
        case PM_IndicatorHeight:
            return 18;
        case PM_CheckBoxLabelSpacing:
            return 0;
        case PM_ScrollBarExtent:
            return 10;
        // scroll_bar_rect writes the same 20 for its shortest thumb; change the two together.
        case PM_ScrollBarSliderMin:
            return 20;
        case PM_TabBarTabHSpace:
            return 24;
        case PM_TabBarTabVSpace:
            return 12;
        case PM_TabBarBaseOverlap:
        case PM_TabBarTabShiftVertical:
        case PM_TabBarTabShiftHorizontal:
            return 0;
        case PM_SplitterWidth:
            return 6;
        case PM_HeaderMargin:
            return 6;
        case PM_DefaultFrameWidth:
            if (qobject_cast<const QLineEdit*>(widget)) return 2;
            if (qobject_cast<const QAbstractScrollArea*>(widget)) return 1;
            break;
        // The label stays in place while a button is down; the image alone shows the press.
        case PM_ButtonShiftHorizontal:
        case PM_ButtonShiftVertical:
            return 0;
        default:
            break;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        switch (hint) {
        // Scroll bars that are not transient stay visible and take their own room instead of
        // floating over the contents.
        case SH_ScrollBar_Transient:
        case SH_DialogButtonBox_ButtonsHaveIcons:
            return 0;
        // The highlight of a selected row takes in its decoration as well, not just the text.
        case SH_ItemView_ShowDecorationSelected:
            return 1;
        default:
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        switch (type) {
        case CT_PushButton: {
            // Padding (10, 3) inside the border image's own padding (4, 4).
            const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
            // 28 is twice 10 + 4, and the 14 added to the height is twice 3 + 4. A label 40 wide
            // gives 68 and is raised to 80; one 60 wide gives 88. Status buttons use tighter
            // padding and have no minimum width, and a button without text is not widened to 80
            // either.
            int width = contents.width() + 28;
            if (has_look(widget, Look::Status)) width = contents.width() + 12;
            else if (button && !button->text.isEmpty()) width = std::max(width, 80);
            const int height = contents.height() + (has_look(widget, Look::Status) ? 6 : 14);
            return {width, height};
        }
        case CT_LineEdit:
            // Text 15 high gives 25 and is raised to 28; text 20 high gives 30. Combo boxes follow
            // the same rule, so entries and boxes with equal text heights line up in a row.
            return {contents.width() + 14, std::max(contents.height() + 10, 28)};
        case CT_ComboBox:
            // 14 for padding and 20 for the arrow. subControlRect takes 7 + 22 = 29 of these 34
            // away from the edit field, which leaves the text 5 to spare.
            return {contents.width() + 14 + 20, std::max(contents.height() + 10, 28)};
        case CT_ItemViewItem: {
            QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
            // Only trees get the minimum row height; lists and tables keep Fusion's.
            if (qobject_cast<const QTreeView*>(widget)) size.setHeight(std::max(size.height(), 29));
            return size;
        }
        case CT_ProgressBar: {
            const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
            // Without a progress bar option the bar counts as horizontal. The thickness is fixed
            // at 8 and the length is at least 60.
            const bool horizontal = bar == nullptr || (bar->state & State_Horizontal);
            return horizontal ? QSize(std::max(contents.width(), 60), 8) : QSize(8, std::max(contents.height(), 60));
        }
        case CT_CheckBox: {
            QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
            // The 18 high indicator plus 2 pixels above and below.
            size.setHeight(std::max(size.height(), 18 + 4));
            return size;
        }
        default:
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        }
    }

    // A case that returns has painted the element completely, or left it out on purpose. One that
    // breaks lets Fusion paint it.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        switch (element) {
        case PE_FrameFocusRect:
        case PE_FrameDefaultButton:
        case PE_FrameTabWidget:
        case PE_FrameTabBarBase:
        case PE_FrameLineEdit:
            return;  // focus and borders are part of the images
        case PE_PanelButtonCommand:
            draw_button(option, painter, widget);
            return;
        case PE_PanelLineEdit: {
            if (widget && (qobject_cast<const QComboBox*>(widget->parentWidget()) ||
                           qobject_cast<const QAbstractSpinBox*>(widget->parentWidget())))
                return;  // the box draws the field
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            // An entry without a frame gets just its background colour, as the field image would
            // bring a border with it.
            if (frame && frame->lineWidth <= 0) {
                painter->fillRect(option->rect, option->palette.base());
                return;
            }
            draw_image(painter, option->rect, field_image(option->state), QMargins(5, 5, 5, 5));
            return;
        }
        case PE_IndicatorCheckBox:
            draw_fixed(painter, option->rect, check_image(option->state));
            return;
        case PE_IndicatorBranch: {
            // Rows without children get nothing, so the tree shows no connecting lines.
            if (!(option->state & State_Children)) return;
            draw_fixed(painter, option->rect, (option->state & State_Open) ? "tree_open" : "tree_closed");
            return;
        }
        case PE_Frame:
            if (qobject_cast<const QAbstractScrollArea*>(widget)) {
                draw_image(painter, option->rect, "list", QMargins(5, 5, 5, 5));
                return;
            }
            break;
        case PE_PanelScrollAreaCorner:
            // The same colour as the ground of the scroll bars, so the corner between them does
            // not stand out.
            painter->fillRect(option->rect, colour(BG));
            return;
        case PE_IndicatorArrowDown:
            if (qobject_cast<const QComboBox*>(widget)) {
                draw_fixed(painter, option->rect, (option->state & State_Enabled) ? "chevron" : "chevron_disabled");
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        switch (element) {
        case CE_PushButtonBevel:
            draw_button(option, painter, widget);
            return;
        case CE_TabBarTabShape: {
            const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
            if (!tab) break;
            painter->fillRect(option->rect, colour(BG));
            draw_image(painter, option->rect, tab_image(option->state), QMargins(4, 4, 4, 4));
            return;
        }
        case CE_TabBarTabLabel: {
            const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
            if (!tab) break;
            // The option is const, so the changed text colour and state go into a copy that Fusion
            // then uses to draw the label.
            QStyleOptionTab copy(*tab);
            std::string_view text = TEXT_2;
            // Disabled is tested first, so a disabled tab stays grey even when it is selected or
            // under the mouse.
            if (!(option->state & State_Enabled)) text = TEXT_DISABLED;
            else if (option->state & (State_Selected | State_MouseOver)) text = TEXT;
            copy.palette.setColor(QPalette::WindowText, colour(text));
            // The tab's image already shows the focus, so the label is drawn without it.
            copy.state.setFlag(State_HasFocus, false);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
        case CE_HeaderSection: {
            const bool hover = (option->state & State_MouseOver) && (option->state & State_Enabled);
            painter->fillRect(option->rect, colour(hover ? "#f0f0f0" : "#fafafa"));
            // A one pixel line along the bottom edge. The line at the right edge below stops 4
            // pixels short at both ends: 20 long in a header 28 high.
            painter->fillRect(QRect(option->rect.left(), option->rect.bottom(), option->rect.width(), 1), colour(DIVIDER));
            painter->fillRect(QRect(option->rect.right(), option->rect.top() + 4, 1, option->rect.height() - 8),
                              colour(DIVIDER));
            return;
        }
        case CE_HeaderEmptyArea:
            painter->fillRect(option->rect, colour("#fafafa"));
            painter->fillRect(QRect(option->rect.left(), option->rect.bottom(), option->rect.width(), 1), colour(DIVIDER));
            return;
        case CE_ProgressBarGroove:
            // An idle bar paints neither trough nor contents. Its measured size does not depend on
            // the look, so it keeps its place and the layout does not jump when work starts or
            // ends.
            if (has_look(widget, Look::Idle)) return;
            draw_image(painter, option->rect, "progress_trough", QMargins(3, 0, 3, 0));
            return;
        case CE_ProgressBarContents:
            if (!has_look(widget, Look::Idle)) draw_progress(option, painter);
            return;
        case CE_ProgressBarLabel:
            return;
        case CE_ShapedFrame: {
            const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            if (frame && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
                const QRect r = option->rect;
                // A single pixel through the middle of the frame, whatever line width or shadow
                // the frame was given.
                painter->fillRect(frame->frameShape == QFrame::HLine ? QRect(r.left(), r.center().y(), r.width(), 1)
                                                                     : QRect(r.center().x(), r.top(), 1, r.height()),
                                  colour(DIVIDER));
                return;
            }
            break;
        }
        case CE_Splitter:
            painter->fillRect(option->rect, colour(BG));
            return;
        default:
            break;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        switch (control) {
        case CC_ComboBox:
            // The cast gives null when the option is of another type; the control then goes to
            // Fusion.
            if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
                draw_combo(box, painter, widget);
                return;
            }
            break;
        case CC_ScrollBar:
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
                draw_scroll_bar(bar, painter, widget);
                return;
            }
            break;
        case CC_GroupBox:
            if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
                // Only the title is painted, without a frame. subControlRect measures it with the
                // same group_font; with two different fonts the title would be cut off or
                // misplaced.
                const QRect label = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
                // The painter belongs to the caller, so the changes to its font and pen are undone
                // afterwards.
                painter->save();
                painter->setFont(group_font(widget));
                painter->setPen(box->palette.color(QPalette::WindowText));
                painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, box->text);
                painter->restore();
                return;
            }
            break;
        default:
            break;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // Both painting and mouse handling work from these rectangles, so moving a part here also
    // moves where it reacts to clicks.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        switch (control) {
        case CC_ComboBox: {
            const QRect r = option->rect;
            switch (sub) {
            case SC_ComboBoxArrow:
                // right() is the last pixel inside the rectangle. In a box 100 wide at 0 the arrow
                // covers 79 to 98 and the edit field below covers 7 to 77, so they don't overlap.
                // visualRect mirrors both for right-to-left layouts.
                return visualRect(option->direction, r, QRect(r.right() - 20, r.top(), 20, r.height()));
            case SC_ComboBoxEditField:
                return visualRect(option->direction, r, QRect(r.left() + 7, r.top() + 4, r.width() - 7 - 22, r.height() - 8));
            case SC_ComboBoxFrame:
            case SC_ComboBoxListBoxPopup:
                return r;
            default:
                break;
            }
            break;
        }
        case CC_ScrollBar:
            if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option))
                return scroll_bar_rect(bar, sub);
            break;
        case CC_GroupBox:
            if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option)) {
                const QFontMetrics metrics(group_font(widget));
                // An empty title takes no height, so the contents start 4 pixels from the top;
                // with a title 16 high they start at 20.
                const int title = box->text.isEmpty() ? 0 : metrics.height();
                const bool card = has_look(widget, Look::Card);
                switch (sub) {
                case SC_GroupBoxLabel:
                    return QRect(option->rect.left(), option->rect.top(),
                                 metrics.horizontalAdvance(box->text) + 4, title);
                case SC_GroupBoxContents:
                    return option->rect.adjusted(0, title + 4, 0, card ? -8 : -4);
                case SC_GroupBoxFrame:
                    return option->rect;
                default:
                    // Other parts get an empty rectangle, in step with the painting, which draws
                    // nothing but the title.
                    return {};
                }
            }
            break;
        default:
            break;
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override {
        switch (element) {
        case SE_ProgressBarGroove:
        case SE_ProgressBarContents:
            // The whole bar in both cases: draw_progress works out the filled part itself.
            return option->rect;
        case SE_ProgressBarLabel:
            return {};
        case SE_LineEditContents: {
            const QRect r = QProxyStyle::subElementRect(element, option, widget);
            return r;
        }
        default:
            return QProxyStyle::subElementRect(element, option, widget);
        }
    }

private:
    // Throws std::out_of_range for a name that was not loaded. The reference stays valid because
    // the map is filled only in the constructor.
    const QPixmap& pixmap(const char* name) const { return pixmaps_.at(name); }

    // The image stretched over `rect` with fixed corners and edges.
    void draw_image(QPainter* painter, const QRect& rect, const char* name, const QMargins& border) const {
        const QPixmap& image = pixmap(name);
        // Only the margins on the screen shrink; the ones in the image stay as `border`, so the
        // corners are scaled down and not cut.
        QMargins target = border;
        // A rectangle smaller than the corners squeezes them rather than overlap.
        if (rect.width() < border.left() + border.right()) target.setLeft(rect.width() / 2), target.setRight(rect.width() - rect.width() / 2);
        // The two halves add up to exactly the height: 7 pixels with margins of 5 and 5 become 3
        // and 4.
        if (rect.height() < border.top() + border.bottom()) target.setTop(rect.height() / 2), target.setBottom(rect.height() - rect.height() / 2);
        qDrawBorderPixmap(painter, rect, target, image, image.rect(), border, QTileRules(Qt::StretchTile));
    }

    // An image at its own size, centred in `rect`.
    void draw_fixed(QPainter* painter, const QRect& rect, const char* name) const {
        const QPixmap& image = pixmap(name);
        // An image 16 wide in a rectangle 24 wide starts 4 pixels in. One larger than the
        // rectangle is not scaled and sticks out on both sides.
        const QPoint at(rect.left() + (rect.width() - image.width()) / 2, rect.top() + (rect.height() - image.height()) / 2);
        painter->drawPixmap(at, image);
    }

    static const char* field_image(QStyle::State state) {
        if (!(state & State_Enabled)) return "field_disabled";
        if (state & State_HasFocus) return "field_focus";
        return "field";
    }

    static const char* check_image(QStyle::State state) {
        // A partly checked box shows the same image as a checked one.
        const bool on = state & (State_On | State_NoChange);
        if (!(state & State_Enabled)) return on ? "check_on_disabled" : "check_disabled";
        // Focus is tested before hover, so a focused box does not change under the mouse.
        if (state & State_HasFocus) return on ? "check_on_focus" : "check_focus";
        if (state & State_MouseOver) return on ? "check_on_hover" : "check_hover";
        return on ? "check_on" : "check";
    }

    // Focus shows on the selected tab only. The disabled state has no image here; the label's
    // colour shows it.
    static const char* tab_image(QStyle::State state) {
        if (state & State_Selected) {
            if (state & State_HasFocus) return "tab_focus";
            if (state & State_MouseOver) return "tab_selected_hover";
            return "tab_selected";
        }
        if (state & State_MouseOver) return "tab_hover";
        return "tab";
    }

    // The look's images in the order the states are tried: disabled,
    // pressed, focus, hover, default.
    void draw_button(const QStyleOption* option, QPainter* painter, const QWidget* widget) const {
        const char* images[5] = {"button_disabled", "button_pressed", "button_focus", "button_hover", "button"};
        QMargins border(5, 5, 5, 5);
        if (has_look(widget, Look::Accent)) {
            const char* accent[5] = {"accent_disabled", "accent_pressed", "accent_focus", "accent_hover", "accent"};
            std::copy(std::begin(accent), std::end(accent), images);
        } else if (has_look(widget, Look::Status)) {
            // Entry for entry in the order of the array above. The disabled state reuses the
            // default image, so the first and last names are the same.
            const char* link[5] = {"link", "link_pressed", "link_focus", "link_hover", "link"};
            std::copy(std::begin(link), std::end(link), images);
        }
        const State s = option->state;
        // The first match wins. State_On counts as pressed, so a checked toggle button keeps the
        // pressed image even with the focus or under the mouse.
        const char* name = images[4];
        if (!(s & State_Enabled)) name = images[0];
        else if (s & (State_Sunken | State_On)) name = images[1];
        else if (s & State_HasFocus) name = images[2];
        else if (s & State_MouseOver) name = images[3];
        draw_image(painter, option->rect, name, border);
    }

    void draw_combo(const QStyleOptionComboBox* box, QPainter* painter, const QWidget* widget) const {
        const State s = box->state;
        const char* name;
        // An editable box looks like a text field while enabled and has no image for hover or
        // press.
        if (box->editable) {
            name = !(s & State_Enabled) ? "button_disabled" : (s & State_HasFocus) ? "field_focus" : "field";
        } else if (!(s & State_Enabled)) {
            name = "button_disabled";
        } else if (s & State_Sunken) {
            name = "button_pressed";
        } else if (s & State_HasFocus) {
            name = "button_focus";
        } else if (s & State_MouseOver) {
            name = "button_hover";
        } else {
            name = "button";
        }
        draw_image(painter, box->rect, name, QMargins(5, 5, 5, 5));
        const QRect arrow = subControlRect(CC_ComboBox, box, SC_ComboBoxArrow, widget);
        // Narrowing the arrow's rectangle from 20 to 16 on the right moves the centred chevron 2
        // pixels to the left.
        draw_fixed(painter, arrow.adjusted(0, 0, -4, 0), (s & State_Enabled) ? "chevron" : "chevron_disabled");
    }

    // Splits the bar into the thumb and the page areas before and after it. Painting takes the
    // thumb from here through subControlRect.
    QRect scroll_bar_rect(const QStyleOptionSlider* bar, SubControl sub) const {
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRect r = bar->rect;
        const int length = horizontal ? r.width() : r.height();
        // 64 bits, because the difference of two ints, and the product of page and length below,
        // can exceed an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int slider = length;
        if (range > 0) {
            const qint64 page = std::max(bar->pageStep, 1);
            // The thumb is to the bar as the page is to the whole contents: a bar of 200, a page
            // of 100 and a range of 300 give 100 * 200 / 400 = 50.
            slider = static_cast<int>(page * length / (range + page));
            // A tiny thumb is raised to 20 so it can still be grabbed. On a bar shorter than 20
            // the lower bound drops to the bar's length, because std::clamp needs its lower bound
            // no higher than the upper.
            slider = std::clamp(slider, std::min(20, length), length);
        }
        // The thumb can travel only the length it does not cover. With the numbers above that is
        // 150, so position 150 in a range of 0 to 300 starts it at 75.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - slider,
                                                  bar->upsideDown);
        const auto along = [&](int from, int size) {
            return horizontal ? QRect(r.left() + from, r.top(), size, r.height())
                              : QRect(r.left(), r.top() + from, r.width(), size);
        };
        QRect out;
        switch (sub) {
        case SC_ScrollBarGroove:
            out = r;
            break;
        case SC_ScrollBarSlider:
            out = along(start, slider);
            break;
        case SC_ScrollBarSubPage:
            out = along(0, start);
            break;
        case SC_ScrollBarAddPage:
            // Together with the two parts above this fills the bar without gaps: 75 before, 50 for
            // the thumb, 75 after.
            out = along(start + slider, length - start - slider);
            break;
        default:
            return {};  // no arrows
        }
        // Mirrors the parts of a horizontal bar for right-to-left layouts. Those of a vertical bar
        // span its full width, so mirroring leaves them where they are.
        return visualRect(bar->direction, r, out);
    }

    void draw_scroll_bar(const QStyleOptionSlider* bar, QPainter* painter, const QWidget* widget) const {
        const bool horizontal = bar->orientation == Qt::Horizontal;
        painter->fillRect(bar->rect, colour(BG));
        // With nothing to scroll the thumb would fill the whole bar, so only the ground is
        // painted.
        if (bar->maximum <= bar->minimum) return;
        const QRect slider = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        // The state flags describe the whole bar, while activeSubControls names the part
        // concerned. Pressing beside the thumb therefore does not paint the thumb as pressed.
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        const bool hover = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
        std::string name = horizontal ? "thumb_h" : "thumb_v";
        if (pressed) name += "_pressed";
        else if (hover) name += "_hover";
        // Only the two ends along the bar's direction keep their size; the rest is stretched.
        draw_image(painter, slider, name.c_str(), horizontal ? QMargins(5, 0, 5, 0) : QMargins(0, 5, 0, 5));
    }

    void draw_progress(const QStyleOption* option, QPainter* painter) const {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (!bar) return;
        const QRect r = option->rect;
        QRect filled;
        // Minimum and maximum both 0 is Qt's sign for a busy bar of unknown length.
        if (bar->minimum == 0 && bar->maximum == 0) {
            // Busy: a block of a quarter of the trough goes back and forth.
            if (!animation_.isActive()) animation_.start();
            // In a bar 200 wide the block is 50 and its travel 150. The phase moves a pixel every
            // 8 ms and wraps at 300, so a round trip takes 2.4 seconds. Phase 100 puts the block
            // at 100 on the way out, and phase 200 puts it at 300 - 200 = 100 on the way back.
            const int block = std::max(12, r.width() / 4);
            // At least 1, because twice this value is the divisor below and a bar no wider than
            // its block would make it 0.
            const int travel = std::max(1, r.width() - block);
            const int phase = static_cast<int>((clock_.elapsed() / 8) % (2 * travel));
            const int at = phase < travel ? phase : 2 * travel - phase;
            filled = QRect(r.left() + at, r.top(), block, r.height());
        } else {
            const qint64 range = qint64(bar->maximum) - bar->minimum;
            // Nothing is painted at the minimum. Qt's reset value lies below the minimum and so
            // paints nothing either.
            if (range <= 0 || bar->progress <= bar->minimum) return;
            // Multiplied in 64 bits, because width times progress can exceed an int. A bar 200
            // wide at 25 of 100 is filled for 50 pixels.
            const int width = static_cast<int>(qint64(r.width()) * (bar->progress - bar->minimum) / range);
            // At least 6, the two 3 pixel ends of the image: 1 of 100 in a bar 200 wide would give
            // 2 and squeeze them.
            filled = QRect(r.left(), r.top(), std::max(width, 6), r.height());
        }
        draw_image(painter, filled, "progress_bar", QMargins(3, 0, 3, 0));
    }

    QFont group_font(const QWidget* widget) const { return semibold(has_look(widget, Look::Card) ? 11 : 10); }

    // Called by the timer. update() only asks for a repaint; that repaint reaches draw_progress,
    // which reads the clock and paints the block in its new place.
    void tick() {
        // Deleted bars have to go first, because the loop below uses the pointers without testing
        // them.
        std::erase_if(busy_bars_, [](const QPointer<QProgressBar>& b) { return b.isNull(); });
        bool shown = false;
        for (const auto& bar : busy_bars_) {
            // A bar that is hidden or has been given a real range no longer counts. It stays on
            // the list, as it may become busy again.
            if (bar->isVisible() && bar->minimum() == 0 && bar->maximum() == 0) {
                bar->update();
                shown = true;
            }
        }
        // The timer costs nothing while no busy bar is visible; the next painting of one starts it
        // again.
        if (!shown) animation_.stop();
    }

public:
    bool animating() const { return animation_.isActive(); }

private:
    std::map<std::string, QPixmap, std::less<>> pixmaps_;
    // Bars belong to their windows, not to the style. A QPointer turns null when its bar is
    // deleted.
    std::vector<QPointer<QProgressBar>> busy_bars_;
    // Started by the painting of a busy bar, which is const.
    mutable QTimer animation_;
    // Shared by the busy bars, so bars of equal width move in step.
    QElapsedTimer clock_;
};

}  // namespace

// These names are stored in the widgets' property and compared as text, so they have to be
// distinct and not empty: an empty name means no look.
std::string_view look_name(Look look) {
    switch (look) {
    case Look::Accent:
        return "Accent";
    case Look::Status:
        return "Status";
    case Look::Idle:
        return "Idle";
    case Look::Panel:
        return "Panel";
    case Look::Card:
        return "Card";
    }
    // Reached only by a value outside the enum.
    return "";
}

QColor colour(std::string_view hex) {
    const Rgb c = parse_colour(hex);
    return QColor(c.r, c.g, c.b);
}

// Qt tries the families in order, so a glyph that FONT lacks comes from the first fallback that
// has it.
QFont font(int point_size) {
    QFont f;
    QStringList families{qs(FONT)};
    families += FALLBACK_FAMILIES;
    f.setFamilies(families);
    f.setPointSize(point_size);
    return f;
}

QFont semibold(int point_size) {
    if (QFontDatabase::families().contains(qs(SEMIBOLD_FAMILY))) {
        // Starts from font() for the size; setFamilies then replaces its whole list, so the
        // fallbacks have to be added again.
        QFont f = font(point_size);
        QStringList families{qs(SEMIBOLD_FAMILY)};
        families += FALLBACK_FAMILIES;
        f.setFamilies(families);
        return f;
    }
    QFont f = font(point_size);
    f.setBold(true);
    return f;
}

// Can be called repeatedly: once the style is installed, later calls return it without building
// the images again or resetting the palette and font.
QStyle* apply() {
    if (auto* installed = dynamic_cast<Style*>(QApplication::style())) return installed;
    auto* style = new Style;
    // The application takes ownership of the style, so callers must not delete the returned
    // pointer.
    QApplication::setStyle(style);
    QApplication::setPalette(Style::palette());
    QApplication::setFont(font(10));
    return style;
}

// The order matters: polish reads the property, so that is written first. The widget's measured
// size can depend on the look, hence updateGeometry, and update repaints it. The widget must not
// be null.
void set_look(QWidget* widget, Look look) {
    widget->setProperty(LOOK_PROPERTY, qs(look_name(look)));
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->updateGeometry();
    widget->update();
}

namespace detail {

std::size_t images_made() { return images_made_count; }

// False also when another style is installed.
bool animating() {
    const auto* installed = dynamic_cast<const Style*>(QApplication::style());
    return installed != nullptr && installed->animating();
}

}  // namespace detail

}  // namespace quorvane::theme
