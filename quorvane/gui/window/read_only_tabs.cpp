// The three read-only tabs: the reference check with its result table, the
// structure tree of the mission table with its detail box, and the guide.
// What each row reads is `gui_tabs_model`; here they are laid out and wired.
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "quorvane/gui/window/read_only_tabs.hpp"
#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/core/models/gui_tabs_model.hpp"
#include "quorvane/core/editor/references.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::gui {

using detail::from_text;
using detail::qs;

namespace {

// The tag of a structure row that stands for no node: the placeholder that
// lets a closed table open, and the "more" row.
constexpr int TAG_ROLE = Qt::UserRole + 1;
// Only the placeholder tag is read back, by expand_structure. A "more" row is recognised by its
// StructureMore entry in the rows map, not by its tag.
const QString PLACEHOLDER_TAG = QStringLiteral("placeholder");
const QString MORE_TAG = QStringLiteral("more");

// The maximum width keeps the note's lines at most wrap_width pixels long however wide the window
// gets.
QLabel* wrapped_note(std::string_view text, int wrap_width, QWidget* parent) {
    auto* label = widgets::plain_label(parent, widgets::wrap_text(text));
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
    families.append(font.families());
    font.setFamilies(families);
    // The hint only matters when none of the listed families is installed; it then steers Qt's
    // substitute towards a fixed-width font.
    font.setStyleHint(QFont::Monospace);
    return font;
}

// Read-only boxes still take the keyboard: focus by Tab, selection and
// scrolling by the keys.
void keyboard_readable(QPlainTextEdit* box) {
    // setReadOnly replaces the interaction flags with mouse selection alone, so the flags with
    // keyboard selection have to be set after it.
    box->setReadOnly(true);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setFocusPolicy(Qt::StrongFocus);
}

// A read-only, word-wrapped text box filling `parent`.

QPlainTextEdit* readonly_text(QWidget* parent, const QString& content) {
    // The box sits in a frame of its own, so the frame can go into whatever layout the parent has.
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
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setPlainText(content);
    keyboard_readable(box);
    fill->addWidget(box);
    auto* holder = parent->layout();
    // A parent that already has a layout keeps it with its margins, as the guide page does with
    // its 12 pixels; only a bare parent gets a new layout without margins.
    if (holder == nullptr) {
        holder = new QVBoxLayout(parent);
        holder->setContentsMargins(0, 0, 0, 0);
    }
    holder->addWidget(frame);
    return box;
}

}  // namespace

// Only the host is stored here. The widget pointers stay null until build, which is why the
// refresh and control methods test them first.
ReadOnlyTabs::ReadOnlyTabs(WindowHost& host) : host_(host) {}

// The guide's text is set here once and no refresh touches it. Its layout is made before
// readonly_text runs, because that function would otherwise add one without margins.
void ReadOnlyTabs::build() {
    auto* references = new QWidget;
    _build_references(references);
    host_.place_tab(QStringLiteral("参照検査"), references);
    auto* structure = new QWidget;
    _build_structure(structure);
    host_.place_tab(QStringLiteral("ミッション構造"), structure);
    auto* guide = new QWidget;
    (new QVBoxLayout(guide))->setContentsMargins(12, 12, 12, 12);
    ui_.scope_text = readonly_text(guide, qs(SCOPE));
    host_.place_tab(QStringLiteral("対応範囲・ガイド"), guide);
}

// While a job runs the tree is left as it is, because refresh_structure would empty it and then
// return without filling it. The reference results are dropped either way.
void ReadOnlyTabs::refresh() {
    if (!host_.busy()) refresh_structure();
    _clear_references();
}

// The two halves are independent: a change that is neither of the document nor of the mission
// leaves the tree, its opened rows and the detail box alone, yet still clears the reference
// results if it counts as a change of state.
void ReadOnlyTabs::refresh(const Changes& changes) {
    if ((changes.document || changes.mission) && !host_.busy()) refresh_structure();
    if (changes.state()) _clear_references();
}

void ReadOnlyTabs::update_controls() {
    if (ui_.reference_button != nullptr) ui_.reference_button->setEnabled(host_.editor() != nullptr && !host_.busy());
}

// ---------------------------------------------------------------------------
// Reference check

void ReadOnlyTabs::_build_references(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setSpacing(0);
    ui_.reference_button = host_.button(parent, QStringLiteral("参照を検査"), [this] { check_references(); });
    // The label follows this variable, so check_references and _clear_references write the status
    // through it and never touch the label.
    ui_.reference_status = new widgets::TextVariable(this, qs(REFERENCE_NOT_CHECKED));
    auto* status = new QLabel(parent);
    status->setWordWrap(true);
    // The 12 pixels make up for the label's left margin, set on the next line: 772 in all leaves
    // 760 for the text.
    status->setMaximumWidth(760 + 12);
    status->setContentsMargins(12, 0, 0, 0);
    widgets::follow_variable(status, ui_.reference_status);
    top->addWidget(ui_.reference_button);
    top->addWidget(status, 1);
    top->addStretch(1);
    column->addLayout(top);
    column->addSpacing(10);
    column->addWidget(wrapped_note(REFERENCE_NOTE, 940, parent));
    column->addSpacing(10);

    ui_.reference_tree = new QTreeWidget(parent);
    ui_.reference_tree->setColumnCount(3);
    ui_.reference_tree->setHeaderLabels({QStringLiteral("区分"), QStringLiteral("結果"), QStringLiteral("フィールド")});
    // The result rows have no children, so the space for branch arrows is dropped.
    ui_.reference_tree->setRootIsDecorated(false);
    ui_.reference_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.reference_tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    ui_.reference_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui_.reference_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = ui_.reference_tree->header();
    header->setMinimumSectionSize(60);
    // The last declared column takes what is left: no empty column after it.
    header->setStretchLastSection(true);
    header->setSectionsClickable(false);
    ui_.reference_tree->setColumnWidth(0, 65);
    ui_.reference_tree->setColumnWidth(1, 560);
    column->addWidget(ui_.reference_tree, 1);
}

// The inspection runs as a job on the editor open now, and its rows are built in on_success. The
// shared pointer captured by the operation keeps that editor alive until the job is done, even if
// the window moves on to another document.
void ReadOnlyTabs::check_references() {
    if (host_.editor() == nullptr || host_.busy()) return;
    const std::shared_ptr<const editor::Editor> origin = host_.editor();
    Job<std::vector<references::ReferenceIssue>> job;
    job.kind = JobKind::inspect;
    job.label = qs(REFERENCE_LABEL);
    job.operation = [origin] { return references::inspect_references(*origin); };
    // The check holds only the editor's address and the epoch at the start, and asks the host
    // whether both still describe the open document, so results of a document left meanwhile can
    // be told apart.
    job.is_current = [this, document = origin.get(), epoch = host_.document_epoch()] {
        return host_._document_current(document, epoch);
    };
    job.on_success = [this](std::vector<references::ReferenceIssue>& issues) {
        ui_.reference_tree->clear();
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
            // The colour stays empty for a severity that is neither error nor warning; such a row
            // keeps the default text colour and is not counted. Two errors, one warning and four
            // other issues give seven rows, but a summary of 2 and 1.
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
        // The rows go in with one call, in the order of the issues, so the view handles a single
        // insertion instead of one for each row.
        ui_.reference_tree->addTopLevelItems(rows);
        ui_.reference_status->set(qs(reference_summary(errors, warnings)));
        host_.status_line().set(qs(REFERENCE_DONE));
    };
    host_.jobs().run_job(std::move(job));
}

void ReadOnlyTabs::_clear_references() {
    // The tree is null until build has run, and a refresh may come before that.
    if (ui_.reference_tree == nullptr) return;
    ui_.reference_tree->clear();
    // Without a document there is nothing to check again.
    ui_.reference_status->set(qs(host_.editor() != nullptr ? REFERENCE_STALE : REFERENCE_NOT_CHECKED));
}

// ---------------------------------------------------------------------------
// Structure tree

void ReadOnlyTabs::_build_structure(QWidget* parent) {
    auto* column = new QVBoxLayout(parent);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    column->addWidget(wrapped_note(STRUCTURE_NOTE, 940, parent));
    column->addSpacing(8);

    ui_.structure_tree = new QTreeWidget(parent);
    ui_.structure_tree->setColumnCount(2);
    ui_.structure_tree->setHeaderLabels({QStringLiteral("フィールド"), QStringLiteral("値 / 種類")});
    ui_.structure_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.structure_tree->setColumnWidth(0, 360);
    ui_.structure_tree->header()->setSectionsClickable(false);
    column->addWidget(ui_.structure_tree, 1);
    column->addSpacing(8);

    ui_.structure_detail = new QPlainTextEdit(parent);
    const QFont font = source_font();
    ui_.structure_detail->setFont(font);
    ui_.structure_detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.structure_detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    keyboard_readable(ui_.structure_detail);
    // The box is fixed at four text lines plus the document margin and the frame, each counted at
    // top and bottom. With a line spacing of 16, a margin of 4 and a frame of 1 this gives 64 + 8
    // + 2 = 74 pixels.
    const int margin = static_cast<int>(ui_.structure_detail->document()->documentMargin());
    ui_.structure_detail->setFixedHeight(QFontMetrics(font).lineSpacing() * 4 + 2 * margin +
                                     2 * ui_.structure_detail->frameWidth());
    column->addWidget(ui_.structure_detail);

    // Rows are filled only when opened, so a large mission costs nothing for its closed tables.
    // Both signals also fire for changes the code makes itself, hence the signal blockers in the
    // methods below.
    connect(ui_.structure_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { expand_structure(item); });
    connect(ui_.structure_tree, &QTreeWidget::itemSelectionChanged, this, [this] { select_structure(); });
}

// The rows map holds plain pointers to tree items and to nodes of the document. Items, map and
// document are therefore dropped together, and the map is emptied before the document that keeps
// its nodes alive.
void ReadOnlyTabs::refresh_structure() {
    if (ui_.structure_tree == nullptr) return;
    {
        // Without the blocker, clearing could call select_structure while the map still has
        // entries for items being deleted.
        const QSignalBlocker quiet(ui_.structure_tree);
        ui_.structure_tree->clear();
    }
    _structure.rows.clear();
    _structure.document.reset();
    ui_.structure_detail->clear();
    // While a job runs its worker owns the editor; the refresh after the job
    // fills the tree.
    if (host_.editor() == nullptr || host_.busy()) return;
    // This shared pointer keeps every node address in the rows map valid until the next refresh,
    // whatever the editor does meanwhile.
    _structure.document = host_.editor()->document();
    // Only the root row is made here; it stays closed, and expand_structure adds its entries.
    _add_structure(nullptr, U"mission", _structure.document->root());
}

// Adds one row for a node, under the parent or at the top level when there is none, and records
// which node it stands for. Children are not visited, so the cost does not grow with the depth of
// the table.
QTreeWidgetItem* ReadOnlyTabs::_add_structure(QTreeWidgetItem* parent, const Text& key, const lua::Node& node) {
    auto* row = new QTreeWidgetItem({from_text(key), from_text(structure_value(node))});
    if (parent != nullptr)
        parent->addChild(row);
    else
        ui_.structure_tree->addTopLevelItem(row);
    _structure.rows.emplace(row, &node);
    // Only a table with entries gets a placeholder, so empty tables and plain values show no
    // arrow. The placeholder is not put in the rows map, and selecting it therefore does nothing.
    if (const auto* table = node.as<lua::LuaTable>(); table != nullptr && !table->empty()) {
        auto* placeholder = new QTreeWidgetItem(row, {qs(PLACEHOLDER_ROW)});
        placeholder->setData(0, TAG_ROLE, PLACEHOLDER_TAG);
    }
    return row;
}

// A table is filled the first time it opens. Once the placeholder is gone the method returns
// early, so closing and reopening a row keeps the pages already loaded.
void ReadOnlyTabs::expand_structure(QTreeWidgetItem* item) {
    const auto found = _structure.rows.find(item);
    if (found == _structure.rows.end()) return;
    const auto* node = std::get_if<const lua::Node*>(&found->second);
    const auto* table = node != nullptr ? (*node)->as<lua::LuaTable>() : nullptr;
    if (table == nullptr || item->childCount() == 0 || item->child(0)->data(0, TAG_ROLE) != PLACEHOLDER_TAG) return;
    {
        const QSignalBlocker quiet(ui_.structure_tree);
        // takeChildren only detaches the items, so they have to be deleted here. The placeholder
        // has no entry in the rows map that would need removing.
        qDeleteAll(item->takeChildren());
    }
    _add_structure_page(item, *table, 0);
}

// Adds the entries from page.start up to, but not including, page.end. Should structure_page
// answer 0, 100 and next 100 for a table of 250, entries 0 to 99 become rows, followed by a "more"
// row that continues at 100.
void ReadOnlyTabs::_add_structure_page(QTreeWidgetItem* parent, const lua::LuaTable& table, std::size_t start) {
    const StructurePage page = structure_page(table.size(), start);
    for (std::size_t at = page.start; at < page.end; ++at)
        _add_structure(parent, structure_key(table.entries[at].key), *table.entries[at].value);
    if (page.next) {
        auto* more = new QTreeWidgetItem(parent, {qs(MORE_ROW)});
        more->setData(0, TAG_ROLE, MORE_TAG);
        // The entry keeps all that select_structure needs to go on: the row to add under, the
        // table and the first index not shown yet.
        _structure.rows.emplace(more, StructureMore{parent, &table, *page.next});
    }
}

void ReadOnlyTabs::select_structure() {
    const QList<QTreeWidgetItem*> chosen = ui_.structure_tree->selectedItems();
    // An emptied selection leaves the last source in the detail box.
    if (chosen.isEmpty()) return;
    QTreeWidgetItem* row = chosen.front();
    const auto found = _structure.rows.find(row);
    if (found == _structure.rows.end()) return;
    if (const auto* more = std::get_if<StructureMore>(&found->second)) {
        // The entry is copied first, because `more` points into the map element that the next line
        // erases.
        const StructureMore next = *more;
        // The entry must go with its row. A new item could get the freed address, and emplace does
        // not replace an existing key, so the new row would be taken for the old "more" row.
        _structure.rows.erase(found);
        {
            // Deleting the selected row changes the selection, which would call this method again
            // in the middle of its work.
            const QSignalBlocker quiet(ui_.structure_tree);
            delete row;
        }
        // Counted after the "more" row was deleted, this is the index of the first new row: 100
        // entries and a "more" row make 101 children, then 100, and the page starts at child 100.
        const int first = next.parent->childCount();
        _add_structure_page(next.parent, *next.table, next.next);
        // The keyboard goes on from the first row added, which is not
        // selected yet.
        if (first < next.parent->childCount()) {
            // Only the current row moves, without a selection, so the detail box keeps its text
            // and a "more" row is not triggered by the move.
            const QSignalBlocker quiet(ui_.structure_tree);
            ui_.structure_tree->setCurrentItem(next.parent->child(first), 0, QItemSelectionModel::NoUpdate);
        }
        return;
    }
    if (host_.editor() == nullptr || _structure.document == nullptr) return;
    // The source is read from the document of the last refresh, which no
    // running job changes.
    const lua::Node& node = *std::get<const lua::Node*>(found->second);
    // The node alternative is certain at this point, since the variant has only two and a
    // StructureMore returned above.
    ui_.structure_detail->setPlainText(from_text(structure_source(node, *_structure.document)));
}

}  // namespace quorvane::gui
