// The three read-only tabs: the reference check with its result table, the
// structure tree of the mission table with its detail box, and the guide.
// What each row reads is `gui_tabs_model`; here they are laid out and wired.
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/gui/look/theme.hpp"

namespace quorvane::gui {

using detail::from_text;
using detail::qs;

namespace {

// The tag of a structure row that stands for no node: the placeholder that
// lets a closed table open, and the "more" row.
constexpr int TAG_ROLE = Qt::UserRole + 1;
// Lays out the read-only tabs and fills them from the open document. The reference check runs as a
// job on the shared runner and writes its rows when the result comes back, while a refresh of the
// window empties them again. The structure tree is filled on demand: a row gets its children when
// it is first opened, one page at a time. _structure links each tree item to a node or to the next
// page and holds the document those nodes belong to, so items, map and document have to be
// replaced together. Changes to the tree block its signals wherever they could call the handlers
// again.
const QString PLACEHOLDER_TAG = QStringLiteral("placeholder");
const QString MORE_TAG = QStringLiteral("more");

// The label wraps within the tab but grows no wider than wrap_width, so the note does not stretch
// across a wide window.
QLabel* wrapped_note(std::string_view text, int wrap_width, QWidget* parent) {
    auto* label = new QLabel(widgets::wrap_text(text), parent);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap_width);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(qs(theme::TEXT_2)));
    return label;
}

// The detail box's face: "Consolas" where the system has it, else the
// theme's families, so Japanese values never render as boxes.
QFont source_font() {
    QFont font = theme::font(10);
    QStringList families{QStringLiteral("Consolas")};
    // Qt tries the families in order, character by character where a glyph is missing, so the
    // theme's own have to follow the first one.
    families.append(font.families());
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Read-only boxes still take the keyboard: focus by Tab, selection and
// scrolling by the keys.
void keyboard_readable(QPlainTextEdit* box) {
    box->setReadOnly(true);
    // Set after setReadOnly, which resets these flags itself and would take the keyboard selection
    // away again.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference check

void Quorvane::_build_references(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    reference_button = button(parent, QStringLiteral("参照を検査"), [this] { check_references(); });
    // The label follows this variable, so check_references and _clear_references change the text
    // without knowing the label.
    reference_status = new widgets::TextVariable(this, qs(REFERENCE_NOT_CHECKED));
    auto* status = new QLabel(parent);
    status->setWordWrap(true);
    // The left margin of 12 lies inside the label, so a cap of 772 leaves 760 for the text.
    status->setMaximumWidth(760 + 12);
    status->setContentsMargins(12, 0, 0, 0);
    widgets::follow_variable(status, reference_status);
    top->addWidget(reference_button);
    top->addWidget(status, 1);
    top->addStretch(1);
    column->addLayout(top);
    column->addSpacing(10);
    column->addWidget(wrapped_note(REFERENCE_NOTE, 940, parent));
    column->addSpacing(10);

    reference_tree = new QTreeWidget(parent);
    reference_tree->setColumnCount(3);
    reference_tree->setHeaderLabels({QStringLiteral("区分"), QStringLiteral("結果"), QStringLiteral("フィールド")});
    reference_tree->setRootIsDecorated(false);
    reference_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // The columns ask for 65 + 560 + 400 = 1025 pixels and the last one does not stretch, so a
    // narrower tab has to scroll sideways.
    reference_tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    reference_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reference_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = reference_tree->header();
    header->setMinimumSectionSize(60);
    header->setStretchLastSection(false);
    header->setSectionsClickable(false);
    reference_tree->setColumnWidth(0, 65);
    reference_tree->setColumnWidth(1, 560);
    reference_tree->setColumnWidth(2, 400);
    column->addWidget(reference_tree, 1);
}

void Quorvane::check_references() {
    if (editor == nullptr || busy) return;
    // Held by the operation, so the document being inspected stays alive until the worker is done,
    // even if another is opened meanwhile.
    const std::shared_ptr<const editor::Editor> origin = editor;
    Job job;
    job.kind = JobKind::inspect;
    job.label = qs(REFERENCE_LABEL);
    job.operation = [origin] { return std::any(references::inspect_references(*origin)); };
    // Asked by run_job before the start and by _poll after the end. The raw pointer is only
    // compared, never followed, and the epoch is the one at the time of the click.
    job.is_current = [this, document = origin.get(), epoch = _document_epoch] {
        return _document_current(document, epoch);
    };
    job.on_success = [this](std::any& result) {
        // The cast throws unless the any holds exactly this vector type, so it has to change
        // together with what the operation returns.
        const auto& issues = std::any_cast<const std::vector<references::ReferenceIssue>&>(result);
        reference_tree->clear();
        std::size_t errors = 0;
        std::size_t warnings = 0;
        QList<QTreeWidgetItem*> rows;
        rows.reserve(static_cast<qsizetype>(issues.size()));
        for (const references::ReferenceIssue& issue : issues) {
            auto* row = new QTreeWidgetItem(
                {qs(severity_label(issue.severity)), cut_text(qs(issue.message), ISSUE_MESSAGE_CHARS),
                 from_text(format_field_path(issue.path))});
            row->setData(0, TAG_ROLE, qs(references::to_text(issue.severity)));
            // The columns cut long texts; the whole text shows on hover.
            row->setToolTip(1, row->text(1));
            row->setToolTip(2, row->text(2));
            // Stays empty for any other severity: such a row keeps the default colour and counts
            // in neither total. Two errors, one warning and one other issue give four rows and a
            // summary of 2 and 1.
            std::string_view colour;
            if (issue.severity == references::Severity::error) {
                ++errors;
                colour = ERROR_COLOUR;
            } else if (issue.severity == references::Severity::warning) {
                ++warnings;
                colour = WARNING_COLOUR;
            }
            if (!colour.empty())
                for (int column = 0; column < 3; ++column) row->setForeground(column, theme::colour(colour));
            rows.append(row);
        }
        // Added in one call, after which the tree owns the rows.
        reference_tree->addTopLevelItems(rows);
        reference_status->set(qs(reference_summary(errors, warnings)));
        // Replaces the job's label in the status line, which also keeps _poll from putting the
        // previous status back.
        status_var->set(qs(REFERENCE_DONE));
    };
    run_job(std::move(job));
}

void Quorvane::_clear_references() {
    // refresh calls this whatever the state of the window, so the tab may not have been built yet.
    if (reference_tree == nullptr) return;
    reference_tree->clear();
    // Without a document there is nothing to check again.
    reference_status->set(qs(editor != nullptr ? REFERENCE_STALE : REFERENCE_NOT_CHECKED));
}

// ---------------------------------------------------------------------------
// Structure tree

void Quorvane::_build_structure(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    column->addWidget(wrapped_note(STRUCTURE_NOTE, 940, parent));
    column->addSpacing(8);

    structure_tree = new QTreeWidget(parent);
    structure_tree->setColumnCount(2);
    structure_tree->setHeaderLabels({QStringLiteral("フィールド"), QStringLiteral("値 / 種類")});
    structure_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    structure_tree->setColumnWidth(0, 360);
    structure_tree->header()->setSectionsClickable(false);
    column->addWidget(structure_tree, 1);
    column->addSpacing(8);

    structure_detail = new QPlainTextEdit(parent);
    const QFont font = source_font();
    structure_detail->setFont(font);
    structure_detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    structure_detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    keyboard_readable(structure_detail);
    const int margin = static_cast<int>(structure_detail->document()->documentMargin());
    // Room for four lines: with a line spacing of 15, a document margin of 4 and a frame of 1 the
    // height is 60 + 8 + 2 = 70. The metrics must come from the font the box uses.
    structure_detail->setFixedHeight(QFontMetrics(font).lineSpacing() * 4 + 2 * margin +
                                     2 * structure_detail->frameWidth());
    column->addWidget(structure_detail);

    // Opening a row fills it and selecting one shows its source or loads the next page. Both
    // handlers look the item up in _structure.rows, so an item has to be entered there to react.
    connect(structure_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expand_structure(item); });
    connect(structure_tree, &QTreeWidget::itemSelectionChanged, this, [this] { select_structure(); });
}

void Quorvane::refresh_structure() {
    if (structure_tree == nullptr) return;
    {
        // Clearing a tree with a selected row can emit the selection signal, and select_structure
        // would then run while the map still names the deleted items.
        const QSignalBlocker quiet(structure_tree);
        structure_tree->clear();
    }
    // The keys are addresses of items just deleted and the values point into the document, so the
    // map is emptied before the document is let go.
    _structure.rows.clear();
    _structure.document.reset();
    structure_detail->clear();
    // While a job runs its worker owns the editor; the refresh after the job
    // fills the tree.
    if (editor == nullptr || busy) return;
    // Kept for as long as the rows exist, because they hold plain pointers to its nodes.
    _structure.document = editor->document();
    // Only the root row is made here; everything below it waits until it is opened.
    _add_structure(nullptr, U"mission", _structure.document->root());
}

QTreeWidgetItem* Quorvane::_add_structure(QTreeWidgetItem* parent, const Text& key, const lua::Node& node) {
    auto* row = new QTreeWidgetItem({from_text(key), from_text(structure_value(node))});
    if (parent != nullptr)
        parent->addChild(row);
    else
        structure_tree->addTopLevelItem(row);
    // The address of the node is stored, not a copy, so the caller must pass a node that lives in
    // the held document.
    _structure.rows.emplace(row, &node);
    if (const auto* table = node.as<lua::LuaTable>(); table != nullptr && !table->empty()) {
        auto* placeholder = new QTreeWidgetItem(row, {qs(PLACEHOLDER_ROW)});
        placeholder->setData(0, TAG_ROLE, PLACEHOLDER_TAG);
    }
    return row;
}

void Quorvane::expand_structure(QTreeWidgetItem* item) {
    const auto found = _structure.rows.find(item);
    if (found == _structure.rows.end()) return;
    const auto* node = std::get_if<const lua::Node*>(&found->second);
    const auto* table = node != nullptr ? (*node)->as<lua::LuaTable>() : nullptr;
    if (table == nullptr || item->childCount() == 0 || item->child(0)->data(0, TAG_ROLE) != PLACEHOLDER_TAG) return;
    {
        // The removed child may be the selected row, and its going must not call select_structure.
        const QSignalBlocker quiet(structure_tree);
        qDeleteAll(item->takeChildren());
    }
    _add_structure_page(item, *table, 0);
}

void Quorvane::_add_structure_page(QTreeWidgetItem* parent, const lua::LuaTable& table, std::size_t start) {
    // The end is exclusive. A page with start 0, end 200 and next 200 gives rows for entries 0 to
    // 199 and a last row that remembers 200; without a next there is no such row.
    const StructurePage page = structure_page(table.size(), start);
    for (std::size_t at = page.start; at < page.end; ++at)
        _add_structure(parent, structure_key(table.entries[at].key), *table.entries[at].value);
    if (page.next) {
        auto* more = new QTreeWidgetItem(parent, {qs(MORE_ROW)});
        more->setData(0, TAG_ROLE, MORE_TAG);
        _structure.rows.emplace(more, StructureMore{parent, &table, *page.next});
    }
}

void Quorvane::select_structure() {
    const QList<QTreeWidgetItem*> chosen = structure_tree->selectedItems();
    // Nothing is selected any more; the detail box keeps the text it shows.
    if (chosen.isEmpty()) return;
    QTreeWidgetItem* row = chosen.front();
    const auto found = _structure.rows.find(row);
    if (found == _structure.rows.end()) return;
    if (const auto* more = std::get_if<StructureMore>(&found->second)) {
        // Copied first, because more points into the map entry that the next line erases.
        const StructureMore next = *more;
        _structure.rows.erase(found);
        {
            // Deleting the selected row changes the selection, and the signal would enter this
            // method again halfway through. Its map entry is already gone, so no deleted item
            // stays as a key.
            const QSignalBlocker quiet(structure_tree);
            delete row;
        }
        // Counted after the "more" row is gone, so it is the index of the first new row: 200
        // entries and that row make 201 children, then 200, and the next page begins at index 200.
        const int first = next.parent->childCount();
        _add_structure_page(next.parent, *next.table, next.next);
        // The keyboard goes on from the first row added, which is not
        // selected yet.
        if (first < next.parent->childCount()) {
            // NoUpdate moves the current item without selecting it, so a further "more" row is not
            // set off by the move.
            const QSignalBlocker quiet(structure_tree);
            structure_tree->setCurrentItem(next.parent->child(first), 0, QItemSelectionModel::NoUpdate);
        }
        return;
    }
    if (editor == nullptr || _structure.document == nullptr) return;
    // The source is read from the document of the last refresh, which no
    // running job changes.
    const lua::Node& node = *std::get<const lua::Node*>(found->second);
    structure_detail->setPlainText(from_text(structure_source(node, _structure.document->text())));
}

// ---------------------------------------------------------------------------
// Guide

QPlainTextEdit* Quorvane::readonly_text(QWidget* parent, const QString& content) {
    auto* frame = new QWidget(parent);
    auto* fill = new QVBoxLayout(frame);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* box = new QPlainTextEdit(frame);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setFrameShape(QFrame::NoFrame);
    box->setFont(theme::font(11));
    box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; padding: 14px 18px; }")
                           .arg(qs(theme::SURFACE), qs(theme::TEXT)));
    // Always present, so the width at which the text wraps does not depend on its length.
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setPlainText(content);
    keyboard_readable(box);
    fill->addWidget(box);
    // A parent that already has a layout gets the frame added to it, after what it holds;
    // otherwise one without margins is made. The box is returned for the caller's use, but the
    // frame, and so the parent, owns it.
    auto* holder = parent->layout();
    if (holder == nullptr) {
        holder = new QVBoxLayout(parent);
        holder->setContentsMargins(0, 0, 0, 0);
    }
    holder->addWidget(frame);
    return box;
}

}  // namespace quorvane::gui
