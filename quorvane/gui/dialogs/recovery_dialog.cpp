/*
 * Lists recovery entries in a window and lets the user restore one, discard one or leave them for
 * later. The work itself is done by the callbacks in Actions; this code decides which of them may
 * run and keeps the table in step with entries_. Row i of the tree stands for entries_[i], and
 * selected() relies on that, so both are changed together in fill() and forget(). Each change ends
 * in update_buttons(), which derives the buttons and the note from the selection. The Later button
 * and the window's own close both go through later(), which hides the window, reports the closing
 * and schedules deletion.
 */
#include "quorvane/gui/dialogs/recovery_dialog.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane/core/models/recovery_texts.hpp"
#include "quorvane/core/models/theme_model.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::recovery_dialog {

namespace {

QString qtext(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace

// With no values the text is returned as it stands; format runs only when there is something to
// fill in.
QString text_of(std::string_view key, std::initializer_list<std::pair<std::string_view, std::string>> values) {
    if (values.size() == 0) return qtext(recovery_texts::recovery_text(key));
    return qtext(recovery_texts::format(key, values));
}

// Qt::Window makes this a top-level window of its own even when it has a parent.
RecoveryDialog::RecoveryDialog(QWidget* parent, std::vector<recovery::RecoveryEntry> entries, Actions actions)
    : QWidget(parent, Qt::Window), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("recovery_dialog"));
    // Deletion belongs to later(), which schedules it after the closed callback has run.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(text_of("dialog_title"));
    QPalette ground = palette();
    ground.setColor(QPalette::Window, theme::colour(theme::BG));
    setPalette(ground);
    setAutoFillBackground(true);

    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(0);

    ui_.intro = new QLabel(text_of("intro"), this);
    ui_.intro->setObjectName(QStringLiteral("recovery_intro"));
    ui_.intro->setWordWrap(true);
    ui_.intro->setFixedWidth(WRAP_WIDTH);
    body->addWidget(ui_.intro);
    body->addSpacing(10);

    ui_.tree = new QTreeWidget(this);
    ui_.tree->setObjectName(QStringLiteral("recovery_entries"));
    ui_.tree->setColumnCount(4);
    ui_.tree->setHeaderLabels({text_of("col_source"), text_of("col_saved"), text_of("col_members"),
                               text_of("col_state")});
    ui_.tree->setRootIsDecorated(false);
    ui_.tree->setItemsExpandable(false);
    ui_.tree->setUniformRowHeights(true);
    ui_.tree->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    const int widths[] = {230, 150, 96, 170};
    for (int column = 0; column < 4; ++column) {
        ui_.tree->setColumnWidth(column, widths[column]);
        ui_.tree->header()->setSectionResizeMode(column, QHeaderView::Interactive);
    }
    ui_.tree->header()->setStretchLastSection(true);
    const int row_height = ui_.tree->fontMetrics().height() + 8;
    // Height for VISIBLE_ROWS rows plus the header: a font 16 pixels high gives rows of 24.
    ui_.tree->setMinimumHeight(row_height * VISIBLE_ROWS + ui_.tree->header()->sizeHint().height() + 4);
    // The sum of the column widths above plus 4, which is 650; change it together with them.
    ui_.tree->setMinimumWidth(230 + 150 + 96 + 170 + 4);
    body->addWidget(ui_.tree, 1);
    body->addSpacing(6);

    ui_.note = new QLabel(this);
    ui_.note->setObjectName(QStringLiteral("recovery_note"));
    ui_.note->setWordWrap(true);
    ui_.note->setMaximumWidth(WRAP_WIDTH);
    QPalette note = ui_.note->palette();
    note.setColor(QPalette::WindowText, theme::colour(NOTE_COLOUR));
    ui_.note->setPalette(note);
    body->addWidget(ui_.note);
    body->addSpacing(12);

    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    footer->addStretch(1);
    ui_.restore = new QPushButton(text_of("restore"), this);
    ui_.restore->setObjectName(QStringLiteral("recovery_restore"));
    theme::set_look(ui_.restore, theme::Look::Accent);
    ui_.discard = new QPushButton(text_of("discard"), this);
    ui_.discard->setObjectName(QStringLiteral("recovery_discard"));
    ui_.later = new QPushButton(text_of("later"), this);
    ui_.later->setObjectName(QStringLiteral("recovery_later"));
    footer->addWidget(ui_.restore);
    footer->addWidget(ui_.discard);
    footer->addWidget(ui_.later);
    body->addLayout(footer);

    connect(ui_.restore, &QPushButton::clicked, this, [this] { restore(); });
    connect(ui_.discard, &QPushButton::clicked, this, [this] { discard(); });
    connect(ui_.later, &QPushButton::clicked, this, [this] { later(); });
    connect(ui_.tree, &QTreeWidget::itemSelectionChanged, this, [this] { update_buttons(); });

    // Comes last because filling the table also updates the buttons, the note and the window
    // height, so all of those must exist.
    set_entries(std::move(entries));
}

RecoveryDialog::~RecoveryDialog() = default;

void RecoveryDialog::set_entries(std::vector<recovery::RecoveryEntry> entries) {
    entries_ = std::move(entries);
    fill();
}

void RecoveryDialog::fill() {
    {
        // Keeps clearing and refilling from running update_buttons() on a half-built table; the
        // single call after this block does it once.
        const QSignalBlocker quiet(ui_.tree);
        ui_.tree->clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const recovery::RecoveryEntry& entry = entries_[i];
            auto* item = new QTreeWidgetItem(ui_.tree);
            // The tag carries the row's position, "e0" for the first. forget() renumbers the tags
            // when a row goes.
            item->setData(0, Qt::UserRole, QStringLiteral("e%1").arg(i));
            item->setText(0, qtext(recovery_texts::source_name(entry.source_path)));
            item->setText(1, qtext(recovery_texts::_local_time(entry.created_utc)));
            item->setText(2, QString::number(entry.member_count));
            item->setText(3, text_of(entry.problem.empty() ? "ready" : "unusable"));
        }
        // Making the first row current also selects it, so a list that is not empty opens with a
        // usable choice.
        if (ui_.tree->topLevelItemCount() > 0) ui_.tree->setCurrentItem(ui_.tree->topLevelItem(0));
    }
    update_buttons();
}

// Returns a copy, or nothing without a selection. The copy matters to restore() and discard():
// their callback may call forget() or set_entries() and the entry it was given stays valid.
std::optional<recovery::RecoveryEntry> RecoveryDialog::selected() const {
    const QList<QTreeWidgetItem*> items = ui_.tree->selectedItems();
    if (items.isEmpty()) return std::nullopt;
    const int row = ui_.tree->indexOfTopLevelItem(items.front());
    if (row < 0 || static_cast<std::size_t>(row) >= entries_.size()) return std::nullopt;
    return entries_[static_cast<std::size_t>(row)];
}

// An entry with a problem can be discarded but not restored, and the note tells why. A missing
// busy callback counts as not busy. Busy is asked only when this runs, so the buttons do not
// follow it by themselves.
void RecoveryDialog::update_buttons() {
    const std::optional<recovery::RecoveryEntry> entry = selected();
    const bool busy = actions_.busy && actions_.busy();
    ui_.restore->setEnabled(entry && entry->problem.empty() && !busy);
    ui_.discard->setEnabled(entry.has_value() && !busy);
    ui_.note->setText(entry && !entry->problem.empty()
                          ? text_of("problem", {{"reason", recovery_texts::_recovery_problem_text(entry->problem)}})
                          : QString());
    // A longer note gets the room it needs: the window grows, never shrinks.
    if (layout() != nullptr) {
        // The wrapped note's height depends on the width, so the layout is brought up to date and
        // asked for the height at the current width. At 400 pixels high, a wanted 430 resizes to
        // 430, while a wanted 380 changes nothing.
        layout()->activate();
        const int wanted = layout()->totalHeightForWidth(width());
        if (wanted > height()) resize(width(), wanted);
    }
}

// Removes the entry with this path from both the list and the table; an unknown path changes
// nothing. It does not touch the file.
void RecoveryDialog::forget(const std::filesystem::path& path) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const recovery::RecoveryEntry& entry) { return entry.path == path; });
    if (it == entries_.end()) return;
    const int row = static_cast<int>(it - entries_.begin());
    entries_.erase(it);
    {
        const QSignalBlocker quiet(ui_.tree);
        // takeTopLevelItem hands the item over to the caller, so it has to be deleted here.
        delete ui_.tree->takeTopLevelItem(row);
        // Closes the gap in the tags: after row 1 of three goes, the item tagged "e2" becomes
        // "e1".
        for (int i = 0; i < ui_.tree->topLevelItemCount(); ++i) {
            ui_.tree->topLevelItem(i)->setData(0, Qt::UserRole, QStringLiteral("e%1").arg(i));
        }
    }
    update_buttons();
}

// Only hands the entry over; the row stays and the window stays open unless the callback calls
// forget() or later().
void RecoveryDialog::restore() {
    const std::optional<recovery::RecoveryEntry> entry = selected();
    if (!entry || !entry->problem.empty() || !actions_.restore) return;
    actions_.restore(*entry);
}

void RecoveryDialog::discard() {
    const std::optional<recovery::RecoveryEntry> entry = selected();
    if (!entry || !actions_.discard) return;
    // The question is a condition, not a courtesy: without an ask callback nothing is discarded.
    if (!actions_.ask || !actions_.ask(this, text_of("discard_title"), text_of("discard_question"))) return;
    actions_.discard(*entry);
}

void RecoveryDialog::later() {
    if (closing_) return;
    // Set before the callback runs, so a callback that closes the window again returns at once and
    // closed is reported a single time.
    closing_ = true;
    hide();
    if (actions_.closed) actions_.closed();
    // Deferred, because this may be running inside a button's click or the window's close event,
    // which still need the object.
    deleteLater();
}

void RecoveryDialog::closeEvent(QCloseEvent* event) {
    // The event is refused so that Qt does not close the window itself; later() does the hiding
    // and the cleanup, just as for the button.
    event->ignore();
    later();
}

}  // namespace quorvane::recovery_dialog
