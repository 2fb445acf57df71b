/*
 * Checks what theme::apply() gives the whole application: the style and palette, the fonts, the
 * named looks, the height of tree rows and the animation of busy bars. Style and palette belong to
 * QApplication, not to one widget, so each test calls apply() itself and can run alone or in
 * another order; that relies on a repeated call being harmless, which the first test pins. Results
 * that depend on layout, focus or exposure are read only after the window is shown and its events
 * have run. Gallery puts the drawn widgets in one window, which the screenshot test saves and
 * reads back.
 */
#include "quorvane/gui/look/theme.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRawFont>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QGlyphRun>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gui_support/gui_test.hpp"

namespace theme = quorvane::theme;

namespace {

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// True when every character of `text` has a glyph in the fonts the label's
// font resolves to (its family or the fallbacks Qt merges in).
bool renders_without_boxes(const QFont& font, const QString& text) {
    // Glyph runs exist only for laid-out lines, so a line has to be created between beginLayout()
    // and endLayout() even though nothing is painted.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    // Glyph index 0 is the font's "missing glyph" box. Qt splits the text into one run per font it
    // falls back to, so every run has to be searched.
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    // Without this, a text that produced no glyphs at all would pass, since the loop would find
    // nothing to reject.
    return !layout.glyphRuns().isEmpty();
}

}  // namespace

TEST(Theme, ApplyRegistersOnce) {
    QStyle* first = theme::apply();
    // Other tests call apply() too, so the call above need not be the first in the process. The
    // total must be 47 either way, and the second call below must add nothing to it.
    const std::size_t images = theme::detail::images_made();
    EXPECT_EQ(images, 47u);
    QStyle* second = theme::apply();
    EXPECT_EQ(first, second);
    EXPECT_EQ(QApplication::style(), first);
    EXPECT_EQ(theme::detail::images_made(), images);
    EXPECT_EQ(first->objectName(), "quorvane");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), theme::colour(theme::BG));
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), theme::colour(theme::ACCENT));
    // Trees take their own highlight, SELECTED, where the application palette has ACCENT.
    // ensurePolished() makes the style treat the tree without showing it. The inactive group is
    // checked as well, so that a selected row keeps its colour when the window is not the active
    // one.
    QTreeWidget tree;
    tree.ensurePolished();
    EXPECT_EQ(tree.palette().color(QPalette::Highlight), theme::colour(theme::SELECTED));
    EXPECT_EQ(tree.palette().color(QPalette::Inactive, QPalette::Highlight), theme::colour(theme::SELECTED));
}

TEST(Theme, FontsStartWithTheFamilyAndRenderJapanese) {
    theme::apply();
    const QFont f = theme::font(10);
    // This is the family asked for, not the one Qt resolves, so it holds on a machine without that
    // font; value(0) gives an empty string if the list is empty. The glyph checks below do go
    // through the fallbacks.
    EXPECT_EQ(f.families().value(0), "Yu Gothic UI");
    EXPECT_EQ(f.pointSize(), 10);
    EXPECT_TRUE(renders_without_boxes(f, Q("ミッションを開く: DCS のインストール先")));
    EXPECT_TRUE(renders_without_boxes(QApplication::font(), Q("グループ一覧・トリガー・天候")));
    const QFont heading = theme::semibold(9);
    // Without the semibold family, the heading must fall back to the plain family in bold. With it
    // installed, only the size is checked.
    if (!QFontDatabase::families().contains("Yu Gothic UI Semibold")) {
        EXPECT_EQ(heading.families().value(0), "Yu Gothic UI");
        EXPECT_TRUE(heading.bold());
    }
    EXPECT_EQ(heading.pointSize(), 9);
}

TEST(Theme, LooksAreNamedProperties) {
    theme::apply();
    QPushButton button("OK");
    theme::set_look(&button, theme::Look::Accent);
    EXPECT_EQ(button.property(theme::LOOK_PROPERTY).toString(), "Accent");
    EXPECT_EQ(button.palette().color(QPalette::ButtonText), QColor("#ffffff"));
    QLabel panel("x");
    theme::set_look(&panel, theme::Look::Panel);
    EXPECT_EQ(panel.palette().color(QPalette::Window), theme::colour(theme::SURFACE));
    // The looks are listed by hand: a new one is checked only once it is added here.
    for (auto look : {theme::Look::Accent, theme::Look::Status, theme::Look::Idle, theme::Look::Panel, theme::Look::Card})
        EXPECT_FALSE(theme::look_name(look).empty());
}

TEST(Theme, TreeRowsAreTwentyNinePixelsHigh) {
    theme::apply();
    QTreeWidget tree;
    auto* item = new QTreeWidgetItem(&tree, {Q("青")});
    // The row's rectangle is read only after the tree is shown and its pending events have run, so
    // that the rows are laid out.
    tree.show();
    quorvane_test::settle();
    EXPECT_EQ(tree.visualItemRect(item).height(), 29);
}

namespace {

// Every kind of widget the look draws, with Japanese and English texts.
class Gallery : public QWidget {
public:
    Gallery() {
        setWindowTitle(Q("Quorvane"));
        auto* root = new QVBoxLayout(this);
        // The screenshot test reads the pixel at (2, 2), which lies inside this margin, where no
        // child widget covers the window's ground.
        root->setContentsMargins(14, 12, 14, 12);
        root->setSpacing(10);

        auto* title = new QLabel(Q("ミッションエディター — Mission editor"), this);
        title->setFont(theme::semibold(11));
        root->addWidget(title);

        auto* buttons = new QHBoxLayout;
        auto* open = new QPushButton(Q("開く…"), this);
        auto* save = new QPushButton(Q("保存"), this);
        theme::set_look(save, theme::Look::Accent);
        auto* disabled = new QPushButton(Q("元に戻す"), this);
        disabled->setEnabled(false);
        auto* accent_disabled = new QPushButton(Q("Apply"), this);
        theme::set_look(accent_disabled, theme::Look::Accent);
        accent_disabled->setEnabled(false);
        auto* status = new QPushButton(Q("DCS のインストール先を選ぶ"), this);
        theme::set_look(status, theme::Look::Status);
        for (QWidget* w : {static_cast<QWidget*>(open), static_cast<QWidget*>(save), static_cast<QWidget*>(disabled),
                           static_cast<QWidget*>(accent_disabled), static_cast<QWidget*>(status)})
            buttons->addWidget(w);
        buttons->addStretch();
        root->addLayout(buttons);

        auto* card = new QGroupBox(Q("グループの設定 (Group)"), this);
        theme::set_look(card, theme::Look::Card);
        auto* form = new QGridLayout(card);
        form->setContentsMargins(0, 0, 0, 0);
        form->addWidget(new QLabel(Q("名前"), card), 0, 0);
        auto* name = new QLineEdit(Q("Aerial-1 攻撃隊"), card);
        form->addWidget(name, 0, 1);
        form->addWidget(new QLabel(Q("Frequency (MHz)"), card), 1, 0);
        // Kept in a member because the focus can be given only after the window is shown and
        // active.
        focused_ = new QLineEdit(Q("251.000"), card);
        form->addWidget(focused_, 1, 1);
        form->addWidget(new QLabel(Q("無効"), card), 2, 0);
        auto* off = new QLineEdit(Q("読み取り専用"), card);
        off->setEnabled(false);
        form->addWidget(off, 2, 1);
        form->addWidget(new QLabel(Q("陣営"), card), 0, 2);
        auto* side = new QComboBox(card);
        side->addItems({Q("青 (blue)"), Q("赤 (red)"), Q("中立")});
        form->addWidget(side, 0, 3);
        form->addWidget(new QLabel(Q("Type"), card), 1, 2);
        auto* type = new QComboBox(card);
        type->setEditable(true);
        type->addItem(Q("F-16C_50"));
        form->addWidget(type, 1, 3);
        auto* checks = new QHBoxLayout;
        auto* on = new QCheckBox(Q("後で起動"), card);
        on->setChecked(true);
        auto* plain = new QCheckBox(Q("Hidden on map"), card);
        auto* grey = new QCheckBox(Q("無効な項目"), card);
        grey->setEnabled(false);
        checks->addWidget(on);
        checks->addWidget(plain);
        checks->addWidget(grey);
        checks->addStretch();
        form->addLayout(checks, 2, 2, 1, 2);
        root->addWidget(card);

        auto* tabs = new QTabWidget(this);
        // Made without a parent: addTab() below hands it to the tab widget, which then owns it.
        auto* tree = new QTreeWidget;
        tree->setHeaderLabels({Q("グループ"), Q("種類"), Q("Units")});
        const char* sides[] = {"青", "赤"};
        for (const char* s : sides) {
            auto* top = new QTreeWidgetItem(tree, {Q(s), Q("coalition"), Q("")});
            for (int i = 1; i <= 6; ++i)
                new QTreeWidgetItem(top, {Q("Aerial-") + QString::number(i) + Q(" 攻撃隊"), Q("plane"),
                                          QString::number(i)});
        }
        // Only the first side is opened, so the picture has both an open and a closed branch. That
        // gives 1 + 6 + 1 = 8 rows; at 29 pixels each they need 232, more than the tab widget's
        // fixed 230, so the tree also has to scroll.
        tree->expandItem(tree->topLevelItem(0));
        // Child 1 is the second group, "Aerial-2", visible because its parent was just expanded.
        tree->topLevelItem(0)->child(1)->setSelected(true);
        tree->setColumnWidth(0, 200);
        tabs->addTab(tree, Q("グループ"));
        tabs->addTab(new QLabel(Q("Triggers")), Q("トリガー"));
        tabs->addTab(new QLabel(Q("Weather")), Q("天候 (Weather)"));
        tabs->setFixedHeight(230);
        root->addWidget(tabs);

        auto* bottom = new QHBoxLayout;
        auto* scroll = new QScrollBar(Qt::Horizontal, this);
        scroll->setRange(0, 100);
        scroll->setPageStep(30);
        scroll->setValue(20);
        bottom->addWidget(scroll, 1);
        auto* progress = new QProgressBar(this);
        progress->setRange(0, 100);
        progress->setValue(40);
        bottom->addWidget(progress, 1);
        // No range or value is set: Qt's default range is 0 to 100, so this is an empty bar and
        // not a busy one.
        auto* idle = new QProgressBar(this);
        theme::set_look(idle, theme::Look::Idle);
        bottom->addWidget(idle, 1);
        root->addLayout(bottom);

        auto* panel = new QLabel(Q("保存しました。 Saved to mission.miz"), this);
        theme::set_look(panel, theme::Look::Panel);
        panel->setContentsMargins(8, 6, 8, 6);
        root->addWidget(panel);
        resize(640, 560);
    }
    QLineEdit* focused_;
};

}  // namespace

TEST(Theme, GalleryScreenshot) {
    theme::apply();
    Gallery gallery;
    gallery.show();
    gallery.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the wait comes before
    // setFocus(); otherwise the picture could lack the focused field.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&gallery));
    gallery.focused_->setFocus();
    quorvane_test::settle();
    const QString path = quorvane_test::save_screenshot(&gallery, "gallery");
    // The file is loaded back, so a screenshot that was not written or cannot be read gives a null
    // image and stops the test before a pixel is read.
    const QImage shot(path);
    ASSERT_FALSE(shot.isNull());
    // The window ground is the theme's.
    EXPECT_EQ(shot.pixelColor(2, 2), theme::colour(theme::BG));
}

// The busy bars' animation runs only while a busy bar is shown: not for a bar
// with a range, nor for a busy bar that is hidden.
TEST(Theme, AnimationRunsOnlyWhileABusyBarIsShown) {
    theme::apply();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QProgressBar(&window);
    bar->setRange(0, 100);
    bar->setValue(40);
    layout->addWidget(bar);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    quorvane_test::settle();
    EXPECT_FALSE(theme::detail::animating());

    // Runs the event loop until the state matches, for at most 2000 ms. A true result means the
    // state was reached, not that it lasts.
    const auto animating_soon = [](bool expected) {
        return QTest::qWaitFor([expected] { return theme::detail::animating() == expected; }, 2000);
    };
    // A range of 0 to 0 is Qt's sign for a busy bar.
    bar->setRange(0, 0);
    EXPECT_TRUE(animating_soon(true));
    bar->hide();
    EXPECT_TRUE(animating_soon(false));
    // The range is still 0 to 0, so showing the bar alone must start the animation again.
    bar->show();
    EXPECT_TRUE(animating_soon(true));
    bar->setRange(0, 100);
    EXPECT_TRUE(animating_soon(false));
    window.hide();
}
