/*
 * Draws a mission's triggers and references in two tabs and offers the edits of the chosen row.
 * set_model stores the model and fills the lists; after that, choosing a trigger row rebuilds the
 * call tree, and choosing a call row sets the message text and the edit target. Those two, kept in
 * record_ and target_, decide whether the edit buttons work and what the two callbacks receive.
 * When code changes a selection it blocks the tree's signals and then runs the matching handler
 * itself, so each such change is handled once. The view edits nothing itself; it only calls the
 * callbacks.
 */
#include "quorvane/gui/dialogs/trigger_view.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane/core/base/unicode.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/look/widgets.hpp"

namespace quorvane::trigger_view {

namespace {

// Column 0 of a row carries its identifier under this role: "trigger:3" for a trigger,
// "trigger:3:rules" for a group, "trigger:3:actions:1" for one call, "ref:0" for a reference.
// Selection, restoring and activation work from these strings, not from the labels, which depend
// on the language.
constexpr int ID_ROLE = Qt::UserRole;
// The longest message text shown in the text panel, in characters.
constexpr std::size_t PANEL_TEXT_CHARS = 200;
constexpr std::string_view WARNING_COLOUR = "#a00000";
constexpr std::string_view LOCKED_COLOUR = "#8a4c19";
constexpr std::string_view GREY = "#555555";
constexpr std::string_view TEXT_COLOUR = "#333333";

// The length is passed explicitly, so a view that does not end in a NUL byte converts correctly.
QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

// Changes one role in a copy of the widget's own palette, so its other colours stay as they are.
// WindowText is the role a label draws its text with.
void set_colour(QWidget* widget, std::string_view colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, QColor(q(colour)));
    widget->setPalette(palette);
}

// A wrap of 0 sets no maximum width, which leaves the label as wide as its layout makes it; a
// positive value caps it in pixels.
QLabel* wrapping_label(QWidget* parent, std::string_view colour, int wrap = 0) {
    QLabel* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (wrap > 0) label->setMaximumWidth(wrap);
    set_colour(label, colour);
    return label;
}

// Measures in the widget's own font, with 12 pixels added for frame and margins: if "0" is 8
// pixels wide, 28 characters give 8 * 28 + 12 = 236.
int char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12;
}

// The top of a tree's view as a fraction of its whole height.
double top_fraction(const QTreeWidget* tree) {
    // The whole height is the scroll range plus one page. With a range of 0 to 300, a page of 100
    // and a value of 100, the result is 100 / 400 = 0.25. A zero height gives 0 instead of a
    // division by zero.
    const QScrollBar* bar = tree->verticalScrollBar();
    const int whole = bar->maximum() - bar->minimum() + bar->pageStep();
    return whole > 0 ? static_cast<double>(bar->value() - bar->minimum()) / whole : 0.0;
}

// The inverse of top_fraction, using the tree's present height: 0.25 of a tree now 800 high sets
// 200. Adding 0.5 rounds to the nearest step, and the scroll bar itself clamps a value beyond its
// range, as when the new list is shorter.
void scroll_to_fraction(QTreeWidget* tree, double fraction) {
    QScrollBar* bar = tree->verticalScrollBar();
    const int whole = bar->maximum() - bar->minimum() + bar->pageStep();
    bar->setValue(bar->minimum() + static_cast<int>(fraction * whole + 0.5));
}

// A null item gives an empty string, which callers read as "no row".
QString id_of(const QTreeWidgetItem* item) { return item ? item->data(0, ID_ROLE).toString() : QString(); }

// The query and the row text both pass through here, so case and outer spaces do not count: " Boss
// " finds "3. boss arrives".
std::string folded(std::string_view utf8) {
    return text::to_utf8(unicode::case_fold(unicode::strip(text::from_utf8(utf8))));
}

}  // namespace

// The order matters: build creates the widgets that clear then writes to, and a model given here
// is set on an already empty view, so set_model finds nothing to keep. The language is fixed from
// here on because build writes the captions once. Either callback may be empty; its button then
// stays disabled.
TriggerView::TriggerView(QWidget* parent, std::string_view language, std::optional<TriggerViewModel> model,
                         EditText on_edit_text, EditRules on_edit_rules)
    : QWidget(parent),
      language_((form_dialog::language_index(language), std::string(language))),
      on_edit_text_(std::move(on_edit_text)),
      on_edit_rules_(std::move(on_edit_rules)) {
    build();
    clear();
    if (model) set_model(*model);
}

std::string TriggerView::tx(std::string_view key, const TextParams& params) const {
    return text(key, language_, params);
}

// Creates the widgets once and connects them last, so no handler runs while the window is still
// half built.
void TriggerView::build() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 4, 8, 0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(3, 1);
    ui_.warning = wrapping_label(this, WARNING_COLOUR, 900);
    ui_.warning->setContentsMargins(0, 6, 0, 0);
    grid->addWidget(ui_.warning, 0, 0);
    ui_.locked = wrapping_label(this, LOCKED_COLOUR, 900);
    ui_.locked->setContentsMargins(0, 2, 0, 0);
    grid->addWidget(ui_.locked, 1, 0);
    ui_.summary = wrapping_label(this, GREY, 900);
    ui_.summary->setContentsMargins(0, 2, 0, 4);
    grid->addWidget(ui_.summary, 2, 0);
    ui_.notebook = new QTabWidget(this);
    auto* notebook_holder = new QWidget(this);
    auto* notebook_layout = new QVBoxLayout(notebook_holder);
    notebook_layout->setContentsMargins(0, 0, 0, 8);
    notebook_layout->addWidget(ui_.notebook);
    grid->addWidget(notebook_holder, 3, 0);

    // The triggers tab.
    auto* tab = new QWidget(ui_.notebook);
    auto* tab_grid = new QGridLayout(tab);
    tab_grid->setContentsMargins(0, 6, 0, 0);
    tab_grid->setHorizontalSpacing(10);
    tab_grid->setVerticalSpacing(6);
    tab_grid->setRowStretch(1, 1);
    tab_grid->setColumnStretch(1, 1);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(0);
    bar->addWidget(new QLabel(q(tx("filter.name")), tab));
    bar->addSpacing(6);
    ui_.filter = new QLineEdit(tab);
    ui_.filter->setFixedWidth(char_width(ui_.filter, 28));
    bar->addWidget(ui_.filter);
    bar->addSpacing(6);
    ui_.filter_clear = new QPushButton(q(tx("filter.clear")), tab);
    bar->addWidget(ui_.filter_clear);
    bar->addSpacing(10);
    ui_.filter_count = widgets::plain_label(tab);
    set_colour(ui_.filter_count, GREY);
    bar->addWidget(ui_.filter_count);
    bar->addStretch(1);
    tab_grid->addLayout(bar, 0, 0, 1, 2);

    ui_.triggers = new QTreeWidget(tab);
    ui_.triggers->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.triggers->setRootIsDecorated(false);
    ui_.triggers->setUniformRowHeights(true);
    ui_.triggers->setHeaderLabels({q(tx("col.trigger")), q(tx("col.type"))});
    // Without this the last column would take the spare width; here the name column stretches and
    // the type column keeps its 80 pixels.
    ui_.triggers->header()->setStretchLastSection(false);
    ui_.triggers->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui_.triggers->header()->setMinimumSectionSize(60);
    ui_.triggers->setColumnWidth(1, 80);
    ui_.triggers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.triggers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // 250 pixels for the name, 80 for the type, then the scroll bar and 4 for the frame. The bar
    // is always on, so the names keep their width whether the list is long or short.
    ui_.triggers->setFixedWidth(250 + 80 + ui_.triggers->verticalScrollBar()->sizeHint().width() + 4);
    tab_grid->addWidget(ui_.triggers, 1, 0);

    auto* right = new QWidget(tab);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->setSpacing(0);
    ui_.detail_title = widgets::plain_label(right);
    QFont title_font = theme::font(11);
    title_font.setBold(true);
    ui_.detail_title->setFont(title_font);
    right_layout->addWidget(ui_.detail_title);
    ui_.detail_text = wrapping_label(right, GREY);
    ui_.detail_text->setContentsMargins(0, 2, 0, 6);
    right_layout->addWidget(ui_.detail_text);
    ui_.calls = new QTreeWidget(right);
    ui_.calls->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.calls->setHeaderLabels({q(tx("col.call")), q(tx("col.detail")), q(tx("col.note"))});
    ui_.calls->header()->setStretchLastSection(false);
    ui_.calls->header()->setMinimumSectionSize(60);
    ui_.calls->setColumnWidth(0, 190);
    ui_.calls->setColumnWidth(2, 110);
    // The detail column takes the spare width, while the call and note columns start at their set
    // widths.
    ui_.calls->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    ui_.calls->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    right_layout->addWidget(ui_.calls, 1);
    auto* panel = new QHBoxLayout;
    panel->setContentsMargins(0, 6, 0, 0);
    panel->setSpacing(8);
    // The message text keeps two lines whatever row is chosen, so the
    // buttons beside it and the list above stay where they are; a longer
    // text is cut with "…", the whole text on hover.
    ui_.text_label = wrapping_label(right, TEXT_COLOUR);
    text_var_ = new widgets::TextVariable(this);
    widgets::follow_variable_in_lines(ui_.text_label, text_var_, 2, true);
    panel->addWidget(ui_.text_label, 1);
    ui_.rules_button = new QPushButton(q(tx("rules.edit")), right);
    ui_.text_button = new QPushButton(q(tx("text.edit")), right);
    panel->addWidget(ui_.rules_button, 0, Qt::AlignTop);
    panel->addWidget(ui_.text_button, 0, Qt::AlignTop);
    right_layout->addLayout(panel);
    tab_grid->addWidget(right, 1, 1);
    ui_.notebook->addTab(tab, q(tx("tab.triggers")));

    // The references tab.
    auto* refs = new QWidget(ui_.notebook);
    auto* refs_layout = new QVBoxLayout(refs);
    refs_layout->setContentsMargins(0, 4, 0, 0);
    refs_layout->setSpacing(2);
    auto* refs_bar = new QHBoxLayout;
    refs_bar->setSpacing(0);
    refs_bar->addWidget(new QLabel(q(tx("filter")), refs));
    refs_bar->addSpacing(6);
    ui_.kind_filter = new QComboBox(refs);
    ui_.kind_filter->setEditable(false);
    ui_.kind_filter->setFixedWidth(char_width(ui_.kind_filter, 28));
    refs_bar->addWidget(ui_.kind_filter);
    refs_bar->addSpacing(10);
    ui_.refs_count = widgets::plain_label(refs);
    set_colour(ui_.refs_count, GREY);
    refs_bar->addWidget(ui_.refs_count);
    refs_bar->addStretch(1);
    refs_layout->addLayout(refs_bar);
    ui_.references = new QTreeWidget(refs);
    ui_.references->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.references->setRootIsDecorated(false);
    ui_.references->setUniformRowHeights(true);
    ui_.references->setHeaderLabels(
        {q(tx("col.value")), q(tx("col.namespace")), q(tx("col.where")), q(tx("col.origin"))});
    ui_.references->setColumnWidth(0, 180);
    ui_.references->setColumnWidth(1, 160);
    ui_.references->setColumnWidth(2, 380);
    ui_.references->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    refs_layout->addWidget(ui_.references, 1);
    ui_.notebook->addTab(refs, q(tx("tab.references")));
    widgets::keep_keyboard_on_tab_row(ui_.notebook);

    // Every change of the text rebuilds the trigger list, with nothing to restore from an earlier
    // model.
    connect(ui_.filter, &QLineEdit::textChanged, this, [this] { apply_filter(false); });
    // Clearing the field emits textChanged, which runs apply_filter, so no direct call is needed
    // here.
    connect(ui_.filter_clear, &QPushButton::clicked, this, [this] { ui_.filter->clear(); });
    connect(ui_.triggers, &QTreeWidget::itemSelectionChanged, this, [this] { handle_trigger_selection(); });
    connect(ui_.calls, &QTreeWidget::itemSelectionChanged, this, [this] { handle_call_selection(); });
    connect(ui_.triggers, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem*, int) {
        // A trigger row stands for the whole trigger, whatever call was chosen before.
        handle_trigger_selection();
        press_rules();
    });
    // Activation may edit the message text or the rules; activate_call decides which.
    connect(ui_.calls, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item, int) { activate_call(item); });
    connect(ui_.rules_button, &QPushButton::clicked, this, [this] { press_rules(); });
    connect(ui_.text_button, &QPushButton::clicked, this, [this] { press_text(); });
    // The activated signal comes only from the user's choice, not from code that fills the box or
    // sets its index, so set_model must call refresh_references itself.
    connect(ui_.kind_filter, &QComboBox::activated, this, [this] { refresh_references(); });
}

// Looks a trigger up by its index, not by its place in the list. The pointer must not be kept
// across set_model or clear, since both replace model_.
const TriggerRow* TriggerView::row_of(std::int64_t key) const {
    if (!model_) return nullptr;
    for (const TriggerRow& row : model_->triggers())
        if (row.index == key) return &row;
    return nullptr;
}

// Searches top rows and their direct children, which is as deep as these trees go. Returns nullptr
// when no row has the identifier, for example a trigger hidden by the filter.
QTreeWidgetItem* TriggerView::find_item(QTreeWidget* tree, const QString& id) const {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (id_of(top) == id) return top;
        for (int c = 0; c < top->childCount(); ++c)
            if (id_of(top->child(c)) == id) return top->child(c);
    }
    return nullptr;
}

// Replaces the model while keeping the user's place: the trigger shown, the call chosen and both
// scroll positions are read before the trees are rebuilt and handed to apply_filter. The name
// filter also stays, but the namespace filter goes back to all.
void TriggerView::set_model(const TriggerViewModel& model) {
    // Captions come from the view's language and row texts partly from the model, so the two must
    // agree. The check stands before any state is changed.
    if (model.language() != language_)
        refuse<ValueError>("build the trigger view model with the same language as the view");
    // Empty on the first model and after clear; then there is no place to restore and the lists
    // start at the top.
    const bool keep = model_.has_value();
    const std::optional<std::int64_t> kept_trigger = shown_;
    const QString kept_call = keep ? id_of(ui_.calls->selectedItems().value(0)) : QString();
    const double trigger_fraction = keep ? top_fraction(ui_.triggers) : 0.0;
    const double calls_fraction = keep ? top_fraction(ui_.calls) : 0.0;

    model_ = model;
    const std::string warning = incomplete_warning(model.references(), language_);
    ui_.warning->setText(widgets::wrap_text(warning));
    ui_.warning->setVisible(!warning.empty());
    // The lock notice appears only if there are triggers to edit; an absent or empty trigger
    // section shows none.
    const bool locked = model.present() && !model.triggers().empty() && !model.rules_editable();
    ui_.locked->setText(locked ? widgets::wrap_text(tx("locked")) : QString());
    ui_.locked->setVisible(locked);
    std::string summary;
    if (!model.present()) {
        summary = tx("summary.absent");
    } else {
        summary = tx("summary", {{"triggers", std::to_string(model.triggers().size())},
                                 {"goals", std::to_string(model.goal_count())},
                                 {"version", model.version() ? std::to_string(*model.version()) : "—"},
                                 {"unmodeled", std::to_string(model.references().unmodeled_sites)}});
        for (const std::string& note : model.issues()) {
            // Drops the part up to the first colon: "a:b:c" gives the reason "b:c". A note with no
            // colon, or with nothing after it, is passed on whole.
            const std::size_t colon = note.find(':');
            const std::string tail = colon == std::string::npos ? std::string() : note.substr(colon + 1);
            summary += "\n" + tx("global_issue", {{"reason", reason_text(tail.empty() ? note : tail, language_)}});
        }
    }
    ui_.summary->setText(widgets::wrap_text(summary));

    // Must come before apply_filter: with shown_ empty, handle_trigger_selection sees the kept
    // index as a change and rebuilds the call tree from the new model, even for the same trigger.
    shown_.reset();
    apply_filter(keep, kept_trigger, kept_call, trigger_fraction, calls_fraction);

    // The box holds "all" at index 0 and namespaces_[i - 1] at index i. refresh_references relies
    // on this offset, so list and box must be filled together.
    namespaces_ = model.namespaces();
    ui_.kind_filter->clear();
    ui_.kind_filter->addItem(q(tx("filter.all")));
    for (const std::string& ns : namespaces_) ui_.kind_filter->addItem(q(namespace_label(ns, language_)));
    ui_.kind_filter->setCurrentIndex(0);
    refresh_references();
}

// Returns the view to its empty state. The model goes first, so anything that runs during the rest
// finds no data to draw.
void TriggerView::clear() {
    model_.reset();
    shown_.reset();
    {
        const QSignalBlocker block_triggers(ui_.triggers);
        const QSignalBlocker block_calls(ui_.calls);
        ui_.triggers->clear();
        ui_.calls->clear();
    }
    {
        // Blocked so that emptying the field does not start a filter run in the middle of the
        // reset.
        const QSignalBlocker block(ui_.filter);
        ui_.filter->clear();
    }
    ui_.filter_count->clear();
    // Comes after the model and the filter are emptied, so it writes the plain "nothing chosen"
    // text; it also drops the message record and the edit target, which disables both edit
    // buttons.
    show_detail(nullptr);
    ui_.references->clear();
    ui_.warning->clear();
    ui_.warning->hide();
    ui_.locked->clear();
    ui_.locked->hide();
    ui_.summary->clear();
    ui_.refs_count->clear();
    ui_.kind_filter->clear();
    namespaces_.clear();
}

// Rebuilds the trigger list for the current filter, then selects the target again. A filter change
// uses the trigger now shown; a new model passes the kept one, because shown_ has already been
// reset.
void TriggerView::apply_filter(bool keep, std::optional<std::int64_t> kept_trigger, const QString& kept_call,
                               double trigger_fraction, double calls_fraction) {
    if (!model_) return;
    const std::string query = folded(ui_.filter->text().toStdString());
    const std::optional<std::int64_t> target = keep ? kept_trigger : shown_;
    {
        // Clearing the list drops its selection; unblocked, that would run the handler and empty
        // the detail side before the target is selected again.
        const QSignalBlocker block(ui_.triggers);
        ui_.triggers->clear();
        QList<QTreeWidgetItem*> items;
        for (const TriggerRow& row : model_->triggers()) {
            const std::string key = std::to_string(row.index);
            // The index and comment are searched as one text, so "12" finds trigger 12 as well as
            // a comment containing 12. An empty query keeps every row.
            if (!query.empty() && folded(key + ". " + row.comment).find(query) == std::string::npos) continue;
            std::string label = row.comment.empty() ? tx("trigger", {{"index", key}})
                                                    : tx("trigger.named", {{"index", key}, {"comment", row.comment}});
            // The mark is added after the match, so typing "!" does not find rows by it.
            if (!row.shape_ok) label = "! " + label;
            auto* item = new QTreeWidgetItem({q(label), q(kind_label(row.kind, language_))});
            item->setData(0, ID_ROLE, q("trigger:" + key));
            items.push_back(item);
        }
        ui_.triggers->addTopLevelItems(items);
    }
    const std::size_t total = model_->triggers().size();
    ui_.filter_count->setText(total == 0 ? QString()
                                         : q(tx("filter.count", {{"shown", std::to_string(ui_.triggers->topLevelItemCount())},
                                                                 {"total", std::to_string(total)}})));
    // Done before the row is selected: selecting scrolls only as far as needed to bring the row
    // into view, so a row already visible leaves this position alone.
    if (keep) scroll_to_fraction(ui_.triggers, trigger_fraction);
    // The trigger shown stays the current row, but the keyboard stays where
    // the user types: a change of the filter never moves it, and neither does
    // a new model while the filter has it.
    const bool focus = keep && !ui_.filter->hasFocus();
    if (target && select_trigger_row(*target, focus)) {
        if (keep) {
            // Waits until the selection above has rebuilt the call tree; before that there would
            // be nothing to scroll.
            scroll_to_fraction(ui_.calls, calls_fraction);
            if (QTreeWidgetItem* item = kept_call.isEmpty() ? nullptr : find_item(ui_.calls, kept_call)) {
                {
                    const QSignalBlocker block(ui_.calls);
                    ui_.calls->setCurrentItem(item);
                }
                if (focus) ui_.calls->setFocus();
                // The signal was blocked, so the text panel and edit target are brought up to date
                // by hand.
                handle_call_selection();
            }
        }
    } else {
        {
            const QSignalBlocker block(ui_.triggers);
            ui_.triggers->clearSelection();
        }
        // Reached when there was no target or its row is no longer listed. This empties shown_, so
        // widening the filter later does not select that trigger again.
        show_trigger(std::nullopt);
    }
}

// Selects a trigger from code and moves the keyboard to the list. Returns false without a model or
// when the filter hides the trigger.
bool TriggerView::select_trigger(std::int64_t key) { return select_trigger_row(key, true); }

bool TriggerView::select_trigger_row(std::int64_t key, bool focus) {
    if (!model_) return false;
    QTreeWidgetItem* item = find_item(ui_.triggers, q("trigger:" + std::to_string(key)));
    if (!item) return false;
    const auto selected = ui_.triggers->selectedItems();
    if (!(selected.size() == 1 && selected.front() == item)) {
        const QSignalBlocker block(ui_.triggers);
        ui_.triggers->setCurrentItem(item);
    }
    if (focus) ui_.triggers->setFocus();
    ui_.triggers->scrollToItem(item);
    // Called directly because the signal was blocked, and also needed when the row was already
    // selected and no signal would come.
    handle_trigger_selection();
    return true;
}

void TriggerView::handle_trigger_selection() {
    std::optional<std::int64_t> key;
    if (model_) {
        const auto selected = ui_.triggers->selectedItems();
        if (!selected.isEmpty()) {
            const auto target = trigger_view::rules_target(id_of(selected.front()).toStdString());
            if (target) key = target->key;
        }
    }
    // A shown trigger always has its two group rows, so an empty call tree means nothing is built.
    // Choosing the same trigger again skips the rebuild and so keeps the tree's expansion and
    // scroll position.
    if (key != shown_ || ui_.calls->topLevelItemCount() == 0) show_trigger(key);
    show_text(std::nullopt);
    // With a trigger chosen, the target has no slot and no position, which stands for the whole
    // trigger.
    set_rules_target(key ? std::optional<RulesTarget>(RulesTarget{*key, std::nullopt, std::nullopt}) : std::nullopt);
}

// Records the trigger and rebuilds the call tree under two groups, conditions and actions. Without
// a row the tree stays empty and show_detail writes the placeholder text.
void TriggerView::show_trigger(std::optional<std::int64_t> key) {
    shown_ = key;
    {
        const QSignalBlocker block(ui_.calls);
        ui_.calls->clear();
    }
    const TriggerRow* row = key ? row_of(*key) : nullptr;
    show_detail(row);
    if (!row) return;
    const std::string base = "trigger:" + std::to_string(row->index);
    const QSignalBlocker block(ui_.calls);
    for (const std::string_view slot : {std::string_view("rules"), std::string_view("actions")}) {
        // The count is optional; when the model has none, the heading shows a dash instead of a
        // number.
        const auto& count = slot == "rules" ? row->rule_count : row->action_count;
        const std::string group_id = base + ":" + std::string(slot);
        auto* group = new QTreeWidgetItem(
            {q(tx(slot == "rules" ? "group.rules" : "group.actions", {{"n", count ? std::to_string(*count) : "—"}}))});
        group->setData(0, ID_ROLE, q(group_id));
        ui_.calls->addTopLevelItem(group);
        for (const PredicateRow& call : model_->predicates(row->index, slot)) {
            auto* item = new QTreeWidgetItem(
                {q(std::to_string(call.position) + ". " + call.name), q(call.detail), q(call.note)});
            // The parts join into an identifier such as "trigger:3:actions:1", which rules_target
            // later takes apart again to find the edit target.
            item->setData(0, ID_ROLE, q(group_id + ":" + std::to_string(call.position)));
            item->setToolTip(1, q(call.detail));
            group->addChild(item);
        }
        group->setExpanded(true);
    }
}

// Without a row it also clears the message text and edit target; with one it leaves both to the
// selection handler that runs afterwards.
void TriggerView::show_detail(const TriggerRow* row) {
    if (!row) {
        ui_.detail_title->clear();
        // Stripped but not case-folded, since this text is shown back to the user as typed.
        const std::string query = text::to_utf8(unicode::strip(text::from_utf8(ui_.filter->text().toStdString())));
        // Tells "the filter matches nothing" from "nothing is chosen". It counts the rows in the
        // list, so the list must already be filtered when this runs.
        const bool none_match =
            model_ && !model_->triggers().empty() && !query.empty() && ui_.triggers->topLevelItemCount() == 0;
        ui_.detail_text->setText(
            widgets::wrap_text(none_match ? tx("filter.none", {{"query", query}}) : tx("detail.none")));
        show_text(std::nullopt);
        set_rules_target(std::nullopt);
        return;
    }
    const std::string key = std::to_string(row->index);
    std::string label = row->comment.empty() ? tx("trigger", {{"index", key}})
                                             : tx("trigger.named", {{"index", key}, {"comment", row->comment}});
    if (!row->shape_ok) label = "! " + label;
    ui_.detail_title->setText(q(label));
    std::string detail = tx("detail.kind", {{"kind", kind_label(row->kind, language_, true)}});
    if (!row->event.empty()) detail += "\n" + tx("detail.event", {{"event", row->event}});
    if (!row->issues.empty()) {
        std::string reasons;
        for (const std::string& issue : row->issues) {
            if (!reasons.empty()) reasons += "; ";
            reasons += reason_text(issue, language_);
        }
        detail += "\n" + tx("detail.issues", {{"reasons", reasons}});
    }
    ui_.detail_text->setText(widgets::wrap_text(detail));
}

// Selects the trigger first, because that builds the call tree searched next. No position means
// the group row. If the call is not found the result is false, but the trigger stays selected.
bool TriggerView::select_call(std::int64_t key, const std::string& slot, std::optional<std::int64_t> position) {
    if (!select_trigger(key)) return false;
    std::string id = "trigger:" + std::to_string(key) + ":" + slot;
    if (position) id += ":" + std::to_string(*position);
    QTreeWidgetItem* item = find_item(ui_.calls, q(id));
    if (!item) return false;
    {
        const QSignalBlocker block(ui_.calls);
        ui_.calls->setCurrentItem(item);
    }
    ui_.calls->setFocus();
    ui_.calls->scrollToItem(item);
    handle_call_selection();
    return true;
}

// Splits an identifier at its colons: "trigger:3:actions:1" gives four parts and goes to
// select_call with position 1, while "trigger:3" gives two and selects the trigger only. An
// identifier that rules_target does not accept changes nothing.
bool TriggerView::select_item(const std::string& identifier) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = identifier.find(':', start);
        parts.push_back(identifier.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    const auto target = trigger_view::rules_target(parts);
    if (!target) return false;
    if (parts.size() == 2) return select_trigger(target->key);
    return select_call(target->key, target->slot ? *target->slot : parts[2], target->position);
}

// Derives the text panel and the edit target from the chosen call row. With no row chosen, the
// target falls back to the whole trigger shown.
void TriggerView::handle_call_selection() {
    std::optional<TriggerText> record;
    std::optional<RulesTarget> target;
    const auto selected = ui_.calls->selectedItems();
    if (model_ && !selected.isEmpty()) {
        const std::string id = id_of(selected.front()).toStdString();
        target = trigger_view::rules_target(id);
        // Only a single action can have a message text; conditions and group rows leave the record
        // empty. The record is copied, so it does not depend on the model's storage.
        if (target && target->slot == "actions" && target->position) {
            if (const TriggerText* found = model_->text_record(target->key, *target->position)) record = *found;
        }
    } else if (shown_) {
        target = RulesTarget{*shown_, std::nullopt, std::nullopt};
    }
    show_text(std::move(record));
    set_rules_target(std::move(target));
}

void TriggerView::set_rules_target(std::optional<RulesTarget> target) {
    target_ = std::move(target);
    // Needs a target, a callback and a model that allows rule edits; if one is missing the button
    // is off, and press_rules then does nothing.
    ui_.rules_button->setEnabled(target_ && on_edit_rules_ && model_ && model_->rules_editable());
}

void TriggerView::show_text(std::optional<TriggerText> record) {
    record_ = std::move(record);
    if (!record_) {
        text_var_->set(q(tx("text.none")));
        ui_.text_button->setEnabled(false);
        return;
    }
    std::string shown;
    if (!record_->text) {
        shown = tx("text.unreadable", {{"locale", record_->locale}});
    } else {
        std::string value = text::to_utf8(*record_->text);
        std::string one_line;
        // Going byte by byte is correct in UTF-8, where a newline byte never occurs inside a
        // longer character. "Hi\nthere" becomes "Hi / there", and the length limit applies to this
        // longer form.
        for (const char c : value) {
            if (c == '\n')
                one_line += " / ";
            else
                one_line += c;
        }
        shown = tx("text.current", {{"locale", record_->locale}, {"text", _bounded(one_line, PANEL_TEXT_CHARS)}});
    }
    if (!record_->editable) shown += "\n" + tx("text.refused", {{"reason", text_reason(record_->reason_code, language_)}});
    text_var_->set(q(shown));
    // A text that cannot be edited is still shown, with its reason, but its button stays off.
    ui_.text_button->setEnabled(record_->editable && on_edit_text_);
}

// Also reached by activating a row, where the button's state has not been checked, so it is
// checked here.
void TriggerView::press_rules() {
    if (!target_ || !on_edit_rules_ || !ui_.rules_button->isEnabled()) return;
    // Copied first: the callback may lead to set_model, which replaces target_ while the call is
    // still running.
    const RulesTarget target = *target_;
    on_edit_rules_(target.key, target.slot, target.position);
}

void TriggerView::press_text() {
    if (!record_ || !record_->editable || !on_edit_text_) return;
    // Copied for the same reason as the target in press_rules: record_ may be replaced during the
    // callback.
    const TriggerText record = *record_;
    on_edit_text_(record);
}

// An action with an editable message opens the text edit; other rows, group rows included, go to
// the rules edit.
void TriggerView::activate_call(QTreeWidgetItem* item) {
    const auto target = trigger_view::rules_target(id_of(item).toStdString());
    if (target && target->position && record_ && record_->editable && on_edit_text_) {
        press_text();
        return;
    }
    press_rules();
}

void TriggerView::refresh_references() {
    if (!model_) return;
    ui_.references->clear();
    const int chosen = ui_.kind_filter->currentIndex();
    std::optional<std::string> ns;
    // Index 0, or -1 for an empty box, leaves ns unset, which asks for all namespaces; index 2
    // picks namespaces_[1].
    if (chosen > 0 && chosen - 1 < static_cast<int>(namespaces_.size()))
        ns = namespaces_[static_cast<std::size_t>(chosen - 1)];
    const auto [rows, total] = model_->reference_rows(ns, MAX_REFERENCE_ROWS);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ReferenceRow& row = rows[i];
        std::string label = namespace_label(row.namespace_, language_);
        if (row.script_bearing) label += " *";
        auto* item = new QTreeWidgetItem({q(row.value), q(label), q(row.where), q(row.origin)});
        // The number is the row's place in this filled list, so the same reference can get another
        // identifier under another filter.
        item->setData(0, ID_ROLE, q("ref:" + std::to_string(i)));
        items.push_back(item);
    }
    ui_.references->addTopLevelItems(items);
    // Shows the listed count beside the total and the limit, so a list cut at MAX_REFERENCE_ROWS
    // can be recognised.
    ui_.refs_count->setText(total > 0 ? q(tx("refs.count", {{"shown", std::to_string(rows.size())},
                                                            {"total", std::to_string(total)},
                                                            {"limit", std::to_string(MAX_REFERENCE_ROWS)}}))
                                      : q(tx("refs.none")));
}

}  // namespace quorvane::trigger_view
