/*
 * Builds and drives the page where a mission's briefing texts are edited as drafts and sent to the
 * editor as one job. Reading runs through refresh_briefing, which takes locales and records from
 * the localization functions, prunes drafts that match the stored text and ends with
 * _show_briefing_field filling the box. Typing runs the other way: textChanged leads to
 * _briefing_sync_draft, which compares the box with what was shown and stores or erases an entry
 * in drafts_. A change of field or locale syncs before the box is refilled, and the sync files the
 * text under the key kept in shown_. page_ is null before build and after the page is destroyed,
 * so the widgets may be touched only once it has been tested.
 */
#include "quorvane/gui/window/briefing_tab.hpp"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::from_text;
using detail::qs;
using localization::BriefingField;
namespace briefing_model = briefing_tab;

namespace {

constexpr std::string_view TEXT_COLOUR = "#20364b";
constexpr std::string_view SUMMARY_COLOUR = "#506579";
constexpr std::string_view MISSING_COLOUR = "#a52020";

// Replaces the label's whole style sheet, so a label coloured here must not carry other sheet
// rules of its own.
void colour_label(QLabel* label, std::string_view colour) {
    // A style sheet set again polishes the label anew: only a change is set.
    const QString sheet = QStringLiteral("color: %1;").arg(qs(colour));
    if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

// A text as the text box shows it: a text box keeps no carriage return, so
// every line end is a line feed there.
Text as_shown(const Text& text) {
    Text shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == U'\r') {
            shown.push_back(U'\n');
            // A carriage return with a line feed right after it counts as one line end: "a\r\nb"
            // becomes "a\nb", while "a\r\rb" becomes "a\n\nb".
            if (at + 1 < text.size() && text[at + 1] == U'\n') ++at;
        } else {
            shown.push_back(text[at]);
        }
    }
    return shown;
}

// A text as a plain-text box holds it (its blocks ending in paragraph
// separators read back as line feeds).
Text as_in_box(const Text& text) {
    // A scratch document takes the same setPlainText and toRawText steps as the real box, so the
    // result can be compared with _briefing_text() character by character.
    QTextDocument document;
    document.setPlainText(QString::fromStdU32String(text));
    Text held = document.toRawText().toStdU32String();
    std::replace(held.begin(), held.end(), U'\u2029', U'\n');
    return held;
}

// The briefing's text box: eight lines high with its inner space when the
// tab has the room.
class BriefingTextBox : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override {
        // The 16 covers the 8px padding above and below that the style sheet in _set_text_editable
        // sets; change both together. With a line spacing of 20 and no frame the height is 8 * 20
        // + 16 = 176.
        return {QPlainTextEdit::sizeHint().width(), fontMetrics().lineSpacing() * 8 + 16 + 2 * frameWidth()};
    }
};

QLabel* wrapping_label(QWidget* parent, widgets::TextVariable* variable, int wrap) {
    auto* label = widgets::plain_label(parent);
    label->setWordWrap(true);
    label->setMaximumWidth(wrap);
    // An explicit minimum takes the place of the label's own minimum size hint, so a long text
    // cannot keep the window from being made narrower.
    label->setMinimumWidth(1);
    widgets::follow_variable(label, variable);
    return label;
}

}  // namespace

BriefingTab::BriefingTab(WindowHost& host) : host_(host) {}

BriefingTab::~BriefingTab() = default;

bool BriefingTab::available() const { return host_.editor() != nullptr && !host_.busy(); }

void BriefingTab::build() {
    auto* page = new QWidget;
    page_ = page;
    // The page is filled before it is handed to place_tab, and the search for its tab widget below
    // can work only once place_tab has given it a parent.
    _build_briefing(page);
    host_.place_tab(QStringLiteral("ブリーフィング"), page);
    // The tab made current shows its field: the keyboard goes to the field
    // list, unless it walks the tabs (the tab bar keeps it then).
    for (QWidget* at = page; at != nullptr; at = at->parentWidget()) {
        // A QTabWidget keeps its pages in an inner stacked widget, so it is the grandparent of a
        // page. The walk goes on upwards because the tab itself may be a widget around this page;
        // indexOf confirms which ancestor the tab widget knows.
        auto* tabs = qobject_cast<QTabWidget*>(at->parentWidget() != nullptr ? at->parentWidget()->parentWidget() : nullptr);
        if (tabs == nullptr || tabs->indexOf(at) < 0) continue;
        connect(tabs, &QTabWidget::currentChanged, this, [this, tabs, at](int index) {
            // `at` is used only as an address to compare. When the last tab goes, the index is -1,
            // widget() gives null and the handler returns.
            if (tabs->widget(index) != at || !page_ || !page_->isVisible()) return;
            if (tabs->tabBar()->hasFocus()) return;
            _focus_field_list();
        });
        break;
    }
    // The count function holds only a weak pointer to alive_, which expires with this part; from
    // then on the count is 0 and `this` is not followed. Asking for the count also takes in the
    // text in the box, so it can change drafts_.
    host_.consent().add_unapplied_count([this, alive = std::weak_ptr<bool>(alive_)]() -> std::size_t {
        return alive.expired() ? 0 : _briefing_draft_count();
    });
}

void BriefingTab::_build_briefing(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);

    auto* header = new QHBoxLayout;
    header->addWidget(new QLabel(QStringLiteral("言語（l10n）"), page));
    ui_.locale_box = new QComboBox(page);
    ui_.locale_box->setEditable(false);
    ui_.locale_box->setMinimumContentsLength(12);
    ui_.locale_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated comes only from a choice by the user, also when the same entry is chosen again;
    // _briefing_locale_changed handles that case.
    connect(ui_.locale_box, &QComboBox::activated, this, [this] { _briefing_locale_changed(); });
    header->addWidget(ui_.locale_box);
    header->addStretch(1);
    ui_.discard = host_.button(page, QStringLiteral("下書きを破棄して再読込"), [this] { discard_briefing_drafts(); });
    ui_.apply = host_.button(page, QStringLiteral("変更した項目を適用"), [this] { apply_briefing(); }, true);
    header->addWidget(ui_.discard);
    header->addSpacing(8);
    header->addWidget(ui_.apply);
    column->addLayout(header);

    ui_.description = new widgets::TextVariable(
        page, QStringLiteral("ミッションを開くと既存のブリーフィング文字列を表示します。"));
    ui_.description_label = wrapping_label(page, ui_.description, 900);
    colour_label(ui_.description_label, theme::TEXT_2);
    column->addWidget(ui_.description_label);

    auto* panes = new QSplitter(Qt::Vertical, page);
    auto* editing = new QWidget(panes);
    auto* row = new QHBoxLayout(editing);
    row->setContentsMargins(0, 4, 0, 4);
    ui_.field_list = new QTreeWidget(editing);
    ui_.field_list->setColumnCount(2);
    ui_.field_list->setHeaderLabels({QStringLiteral("項目"), QStringLiteral("状態")});
    ui_.field_list->setRootIsDecorated(false);
    ui_.field_list->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.field_list->header()->setStretchLastSection(false);
    ui_.field_list->header()->setMinimumSectionSize(80);
    ui_.field_list->setColumnWidth(0, 150);
    ui_.field_list->setColumnWidth(1, 100);
    for (const auto& [key, label] : briefing_model::BRIEFING_LABELS) {
        auto* item = new QTreeWidgetItem(ui_.field_list, {qs(label), qs(briefing_model::STATE_NONE)});
        // The field key in the user role of column 0 ties a row to its field. Later code finds
        // rows by this key, not by label or position.
        item->setData(0, Qt::UserRole, qs(key));
    }
    ui_.field_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.field_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui_.field_list->setFixedWidth(150 + 100 + 2 * ui_.field_list->frameWidth());
    // With both scroll bars off, the fixed size has to hold the two columns (150 + 100) and five
    // rows plus the header. The rows must exist by now, since the height is measured on row 0, and
    // the 5 has to follow the number of labels.
    ui_.field_list->setFixedHeight(ui_.field_list->sizeHintForRow(0) * 5 + ui_.field_list->header()->sizeHint().height() +
                                   2 * ui_.field_list->frameWidth());
    ui_.field_list->setCurrentItem(ui_.field_list->topLevelItem(0));
    // Connected after the first row is made current: the handler can reach the title and the text
    // box, which are created further down.
    connect(ui_.field_list, &QTreeWidget::itemSelectionChanged, this, [this] { _briefing_field_changed(); });
    row->addWidget(ui_.field_list, 0, Qt::AlignTop);

    auto* right = new QWidget(editing);
    auto* right_column = new QVBoxLayout(right);
    right_column->setContentsMargins(8, 0, 0, 0);
    ui_.field_title = widgets::plain_label(right, qs(briefing_model::field_label(field_)));
    ui_.field_title->setFont(theme::semibold(11));
    right_column->addWidget(ui_.field_title);
    ui_.source = new widgets::TextVariable(right);
    ui_.source_label = wrapping_label(right, ui_.source, 700);
    colour_label(ui_.source_label, theme::TEXT_2);
    right_column->addWidget(ui_.source_label);
    ui_.reason = new widgets::TextVariable(right);
    ui_.reason_label = wrapping_label(right, ui_.reason, 700);
    colour_label(ui_.reason_label, theme::TEXT_2);
    right_column->addWidget(ui_.reason_label);
    ui_.text = new BriefingTextBox(right);
    ui_.text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui_.text->setWordWrapMode(QTextOption::WordWrap);
    ui_.text->setFont(theme::font(11));
    ui_.text->setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the wrapping width the same when the text grows past
    // the visible lines.
    ui_.text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Asks for eight lines; a window too low for them keeps four, so the
    // button under it never covers it.
    ui_.text->setMinimumHeight(ui_.text->fontMetrics().lineSpacing() * 4 + 16 + 2 * ui_.text->frameWidth());
    // Routes the box's key presses through eventFilter, which stops Return in single-line fields.
    ui_.text->installEventFilter(this);
    connect(ui_.text, &QPlainTextEdit::textChanged, this, [this] { _briefing_text_modified(); });
    right_column->addWidget(ui_.text, 1);
    auto* revert_row = new QHBoxLayout;
    ui_.revert = host_.button(right, QStringLiteral("この項目の下書きを戻す"), [this] { revert_briefing_field(); });
    revert_row->addWidget(ui_.revert);
    revert_row->addStretch(1);
    right_column->addLayout(revert_row);
    row->addWidget(right, 1);
    // No record is shown until the first refresh, so the box starts locked.
    _set_text_editable(false);

    auto* resources = new QGroupBox(
        QStringLiteral("添付ファイルの索引（mapResource · 読み取り専用 · 添付は読込・実行しません）"), panes);
    auto* resource_column = new QVBoxLayout(resources);
    ui_.resources = new QTreeWidget(resources);
    ui_.resources->setColumnCount(3);
    ui_.resources->setHeaderLabels({QStringLiteral("キー"), QStringLiteral("ファイル名"), QStringLiteral("状態")});
    ui_.resources->setRootIsDecorated(false);
    ui_.resources->setSelectionMode(QAbstractItemView::SingleSelection);
    ui_.resources->header()->setMinimumSectionSize(60);
    ui_.resources->setColumnWidth(0, 230);
    ui_.resources->setColumnWidth(1, 280);
    ui_.resources->setColumnWidth(2, 380);
    ui_.resources->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui_.resources->setMinimumHeight(ui_.resources->header()->sizeHint().height() + ui_.resources->fontMetrics().height() * 3 + 12);
    resource_column->addWidget(ui_.resources);
    panes->addWidget(editing);
    panes->addWidget(resources);
    panes->setStretchFactor(0, 4);
    panes->setStretchFactor(1, 1);
    column->addWidget(panes, 1);

    ui_.drafts_var = new widgets::TextVariable(page, qs(briefing_model::summary_text({})));
    ui_.drafts_label = wrapping_label(page, ui_.drafts_var, 900);
    colour_label(ui_.drafts_label, SUMMARY_COLOUR);
    column->addWidget(ui_.drafts_label);
    ui_.source->set(qs(briefing_model::source_line(nullptr, false)));
}

// ---------------------------------------------------------------------------
// Drafts

const BriefingField* BriefingTab::_record(const std::string& field) const {
    const auto found = records_.find(field);
    return found == records_.end() ? nullptr : &found->second;
}

Text BriefingTab::_briefing_text() const {
    if (!page_) return {};
    // The document's own text: its plain-text form would turn no-break spaces
    // into spaces. Its blocks end in paragraph separators.
    Text text = ui_.text->document()->toRawText().toStdU32String();
    std::replace(text.begin(), text.end(), U'\u2029', U'\n');
    return text;
}

// The record is needed besides locale and field because a string shared by the locales is filed
// under ALL_LOCALES. The key follows the present locale_ and field_, whereas the text in the box
// belongs to shown_->first.
briefing_model::DraftKey BriefingTab::_briefing_draft_key(const BriefingField* record) const {
    return briefing_model::draft_key(record, locale_, field_);
}

// Brings the draft of the shown field in line with the box. Say the stored text is "a\r\nb": the
// box reads "a\nb", which equals shown_text_, so no draft arises and the stored line end survives.
// Typing "c" gives "a\nbc", which matches nothing and becomes the draft; deleting it again erases
// the entry. It updates the reason line but not the summary, which is left to the caller.
void BriefingTab::_briefing_sync_draft() {
    if (!page_ || !shown_ || !shown_->second.editable()) return;
    const Text text = _briefing_text();
    // A field with no stored value compares as empty, so an empty box is no draft for it.
    const Text committed = shown_->second.value.value_or(Text());
    if (text == shown_text_) {
        // Nothing typed since the field was shown: what the box could not
        // keep (line ends, separators) is no change of the user's.
        if (shown_draft_)
            drafts_[shown_->first] = *shown_draft_;
        else
            drafts_.erase(shown_->first);
    } else if (text == committed || text == as_shown(committed) || text == shown_committed_) {
        drafts_.erase(shown_->first);
    } else {
        drafts_[shown_->first] = text;
    }
    _set_briefing_reason(&shown_->second, drafts_.contains(shown_->first));
}

void BriefingTab::_briefing_text_modified() {
    // setPlainText also emits textChanged. While _show_briefing_field fills the box, shown_ still
    // names the previous field, so a sync at that moment would file the new text under the old
    // key.
    if (showing_) return;
    _briefing_sync_draft();
    _update_briefing_summary();
}

std::size_t BriefingTab::_briefing_draft_count() {
    _briefing_sync_draft();
    return drafts_.size();
}

bool BriefingTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_.text && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        // Returning true ends the event before the box sees it, so Return and the keypad's Enter
        // add no line to a field that is not multiline.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && shown_ && !shown_->second.multiline) return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Refreshing

void BriefingTab::refresh(const Changes& changes) {
    if (!page_ || !changes.state()) return;
    const auto& open = host_.editor();
    // The document flag alone does not empty the drafts; the editor must be another object.
    // editor_ is weak, so the tab does not keep a former editor alive.
    if (changes.document && editor_.lock() != open) {
        drafts_.clear();
        records_.clear();
        // shown_ must go along with the drafts: the sync at the start of refresh_briefing would
        // otherwise file the text still in the box as a draft for the new document.
        shown_.reset();
        editor_ = open;
    }
    if (!host_.busy()) refresh_briefing();
}

JobRunner::Preparation BriefingTab::edit_preparation() {
    if (!page_ || host_.editor() == nullptr) return {};
    // The fields of the shown locale, kept per state in the editor.
    return [document = host_.editor(), locale = locale_] { (void)localization::describe_localization(*document, locale); };
}

// Re-reads locales, records and resources, in an order that matters. The sync comes first, while
// shown_ still matches the box; pruning needs the new records_; the field is shown after pruning,
// so that an applied draft gives way to the stored text.
void BriefingTab::refresh_briefing() {
    if (!page_ || host_.busy() || host_.closed()) return;
    _briefing_sync_draft();
    const auto& open = host_.editor();
    records_.clear();
    locales_.clear();
    if (open == nullptr) {
        ui_.description->set(QStringLiteral("ミッションを開くと既存のブリーフィング文字列を表示します。"));
    } else {
        try {
            locales_ = localization::available_locales(*open);
        } catch (const std::exception&) {
            locales_.clear();
        }
    }
    // From here on locales_ has at least one entry, which the front() below relies on.
    if (locales_.empty()) locales_.push_back("DEFAULT");
    // The chosen locale is kept while it is offered; otherwise DEFAULT is taken, or else the first
    // one. With "FR" chosen and only "DE" and "EN" offered, "DE" is shown.
    if (std::find(locales_.begin(), locales_.end(), locale_) == locales_.end())
        locale_ = std::find(locales_.begin(), locales_.end(), "DEFAULT") != locales_.end() ? "DEFAULT" : locales_.front();
    {
        const QSignalBlocker quiet(ui_.locale_box);
        ui_.locale_box->clear();
        for (const std::string& locale : locales_) ui_.locale_box->addItem(qs(locale));
        ui_.locale_box->setCurrentText(qs(locale_));
    }
    if (open != nullptr) {
        try {
            std::size_t editable = 0;
            for (BriefingField& record : localization::describe_localization(*open, locale_)) {
                if (record.editable()) ++editable;
                records_[record.field] = std::move(record);
            }
            // Also true when DEFAULT is merely the fallback put in above, as long as the archive
            // has no dictionary for it. It affects only the description line.
            const bool direct_only = locales_ == std::vector<std::string>{"DEFAULT"} &&
                                     open->archive().member(U"l10n/DEFAULT/dictionary") == nullptr;
            ui_.description->set(qs(briefing_model::description_text(locale_, editable, records_.size(), direct_only)));
        } catch (const std::exception& error) {
            // A failure part-way must not leave half the fields. With records_ empty the box is
            // locked, yet the drafts stay, as pruning keeps any draft without a record.
            records_.clear();
            ui_.description->set(QStringLiteral("ブリーフィングを読み取れません: ") + cut_text(qs(error.what()), 400));
        }
        _prune_briefing_drafts();
    }
    _show_briefing_field();
    _refresh_resources();
    _update_briefing_summary();
}

// Erases drafts that equal the stored text, which is how applied drafts leave drafts_. Drafts of
// other locales are checked against their own records. When a record cannot be read, is missing or
// is not editable, the draft is kept.
void BriefingTab::_prune_briefing_drafts() {
    const auto& open = host_.editor();
    if (open == nullptr) return;
    std::map<std::string, std::optional<std::map<std::string, BriefingField>>> read;
    const auto records_of = [&](const std::string& locale) -> const std::map<std::string, BriefingField>* {
        // Shared strings are the same in every locale, so the records already read for the shown
        // one serve for them too.
        if (locale == briefing_model::ALL_LOCALES || locale == locale_) return &records_;
        auto [found, fresh] = read.try_emplace(locale);
        // Each further locale is read once, however many drafts it has. After a failure the entry
        // stays empty, so the next draft of that locale gets null without another attempt.
        // Pointers into the map hold while entries are added, as std::map does not move its nodes.
        if (fresh) {
            try {
                std::map<std::string, BriefingField> records;
                for (BriefingField& record : localization::describe_localization(*open, locale))
                    records[record.field] = std::move(record);
                found->second = std::move(records);
            } catch (const std::exception&) {
                found->second.reset();
            }
        }
        return found->second ? &*found->second : nullptr;
    };
    for (auto draft = drafts_.begin(); draft != drafts_.end();) {
        const auto* records = records_of(draft->first.first);
        const BriefingField* record = nullptr;
        if (records != nullptr)
            if (const auto found = records->find(draft->first.second); found != records->end()) record = &found->second;
        if (record != nullptr && record->editable() && record->value && *record->value == draft->second)
            draft = drafts_.erase(draft);
        else
            ++draft;
    }
}

void BriefingTab::_set_text_editable(bool editable) {
    // Setting the same read-only state again still makes the box polish
    // itself anew (its style sheet may depend on it): only a change is set.
    if (ui_.text->isReadOnly() == editable) ui_.text->setReadOnly(!editable);
    ui_.text->setEnabled(editable);
    // The box is on exactly while it may be edited, so one sheet gives both
    // grounds: a sheet set anew is parsed and polished again, which every
    // job's start and end would pay for.
    const QString sheet =
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; padding: 8px 10px; }"
                       " QPlainTextEdit:disabled { background: %3; color: %2; }")
            .arg(qs(theme::SURFACE), qs(TEXT_COLOUR), qs(theme::BG));
    if (ui_.text->styleSheet() != sheet) ui_.text->setStyleSheet(sheet);
}

// Shows field_ from its draft, else from the stored text, else empty, and records what was shown
// for later syncs. Text not yet synced would be lost when the box is refilled, so callers sync
// first or drop the draft on purpose.
void BriefingTab::_show_briefing_field() {
    for (int at = 0; at < ui_.field_list->topLevelItemCount(); ++at) {
        QTreeWidgetItem* item = ui_.field_list->topLevelItem(at);
        if (item->data(0, Qt::UserRole).toString().toStdString() != field_) continue;
        const QSignalBlocker quiet(ui_.field_list);
        ui_.field_list->setCurrentItem(item);
    }
    ui_.field_title->setText(qs(briefing_model::field_label(field_)));
    const BriefingField* record = _record(field_);
    const briefing_model::DraftKey key = _briefing_draft_key(record);
    const auto draft = drafts_.find(key);
    const bool has_draft = draft != drafts_.end();
    const std::optional<Text> shown_draft = has_draft ? std::optional<Text>(draft->second) : std::nullopt;
    // The box already shows this very field, record and draft, untouched
    // since: it keeps its text, cursor and undo steps (a refresh after an
    // edit of something else sets nothing).
    const bool same = record != nullptr && shown_ && shown_->first == key && shown_->second == *record &&
                      shown_draft_ == shown_draft && _briefing_text() == shown_text_;
    Text text = has_draft ? draft->second : (record != nullptr && record->value ? *record->value : Text());
    if (!same) {
        showing_ = true;
        // The old history ends before the text is replaced and the new one starts after it, so
        // undo cannot bring back the text of another field.
        if (history_) history_->dispose();
        ui_.text->setPlainText(QString::fromStdU32String(text));
        ui_.text->document()->setModified(false);
        ui_.text->moveCursor(QTextCursor::Start);
        history_ = std::make_unique<entry_history::TextHistory>(ui_.text);
        showing_ = false;
        // Read back from the box rather than taken from `text`, because the box may hold it in
        // another form: "a\r\nb" comes back as "a\nb".
        shown_text_ = _briefing_text();
        shown_draft_ = shown_draft;
        shown_committed_ = shown_text_;
        // Without a draft the box has just shown the stored text, so its reading serves as it is.
        // With a draft the box holds something else, and the stored text has to be converted
        // separately.
        if (has_draft && record != nullptr && record->value) shown_committed_ = as_in_box(*record->value);
    }
    const bool document = host_.editor() != nullptr;
    ui_.source->set(qs(briefing_model::source_line(record, document)));
    _set_briefing_reason(record, has_draft);
    // Replaced only now, after the comparison above has used the old value. Without a record it is
    // emptied, and syncs then leave the drafts alone.
    if (record != nullptr)
        shown_ = std::make_pair(key, *record);
    else
        shown_.reset();
    _set_text_editable(record != nullptr && record->editable() && document && !host_.busy());
}

void BriefingTab::_set_briefing_reason(const BriefingField* record, bool has_draft) {
    ui_.reason->set(qs(briefing_model::reason_line(record, has_draft)));
    colour_label(ui_.reason_label, briefing_model::reason_is_warning(record, has_draft) ? detail::WARNING_NOTE_COLOUR
                                                                              : theme::TEXT_2);
}

void BriefingTab::_update_briefing_states() {
    for (int at = 0; at < ui_.field_list->topLevelItemCount(); ++at) {
        QTreeWidgetItem* item = ui_.field_list->topLevelItem(at);
        const std::string field = item->data(0, Qt::UserRole).toString().toStdString();
        const BriefingField* record = _record(field);
        bool has_draft = false;
        // The key is built for each row, since one field may be shared by all locales and the next
        // belong to the shown one. A field without a record is shown as having no draft.
        if (record != nullptr)
            has_draft = drafts_.contains(briefing_model::draft_key(record, locale_, field));
        item->setText(1, qs(briefing_model::state_text(record, has_draft)));
    }
}

void BriefingTab::_update_briefing_summary() {
    _update_briefing_states();
    // The summary gets the drafts of all locales, while the row states cover only the shown one.
    ui_.drafts_var->set(qs(briefing_model::summary_text(drafts_)));
}

void BriefingTab::_refresh_resources() {
    ui_.resources->clear();
    const auto& open = host_.editor();
    if (open == nullptr) return;
    std::optional<std::vector<localization::ResourceEntry>> entries;
    std::optional<std::string> error;
    try {
        entries = localization::describe_resources(*open, locale_);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    // Either entries or error is set, never both, and resource_rows turns either into rows. A
    // failed read therefore shows in the table and does not stop the refresh.
    for (const briefing_model::ResourceRow& row : briefing_model::resource_rows(locale_, entries, error)) {
        auto* item = new QTreeWidgetItem(ui_.resources, {qs(row.key), qs(row.file), qs(row.status)});
        if (row.missing)
            for (int column = 0; column < 3; ++column) item->setForeground(column, theme::colour(MISSING_COLOUR));
    }
}

// ---------------------------------------------------------------------------
// Field and locale

void BriefingTab::_briefing_field_changed() {
    if (!page_) return;
    QTreeWidgetItem* item = ui_.field_list->currentItem();
    const auto selected = ui_.field_list->selectedItems();
    // Qt changes the selection before the current item, so during this signal currentItem() can
    // still be the former row. The selected row wins where there is one.
    if (!selected.isEmpty()) item = selected.front();
    std::string next = field_;
    if (item != nullptr) {
        const std::string key = item->data(0, Qt::UserRole).toString().toStdString();
        for (const auto& [known, label] : briefing_model::BRIEFING_LABELS)
            if (known == key) next = key;
    }
    // While the host is busy the choice is refused and the list goes back to field_. The signal is
    // blocked so that this does not call the handler again.
    if (host_.busy() || next == field_) {
        for (int at = 0; at < ui_.field_list->topLevelItemCount(); ++at) {
            QTreeWidgetItem* row = ui_.field_list->topLevelItem(at);
            if (row->data(0, Qt::UserRole).toString().toStdString() != field_) continue;
            const QSignalBlocker quiet(ui_.field_list);
            ui_.field_list->setCurrentItem(row);
        }
        return;
    }
    // Has to come before _show_briefing_field replaces the text and shown_. The records are not
    // read again, since the new field belongs to the same locale.
    _briefing_sync_draft();
    field_ = next;
    _show_briefing_field();
    _update_briefing_summary();
    _focus_field_list();
}

void BriefingTab::_focus_field_list() {
    // Only where the user sees the field: a refresh of a tab in the
    // background leaves the keyboard where it is.
    if (!page_ || !ui_.field_list->isVisible() || !ui_.field_list->isEnabled()) return;
    ui_.field_list->setFocus(Qt::OtherFocusReason);
}

void BriefingTab::_briefing_locale_changed() {
    if (!page_) return;
    const std::string chosen = ui_.locale_box->currentText().toStdString();
    if (host_.busy() || chosen == locale_ || std::find(locales_.begin(), locales_.end(), chosen) == locales_.end()) {
        // A choice refused here leaves the box showing another locale than the tab, so locale_ is
        // put back.
        const QSignalBlocker quiet(ui_.locale_box);
        ui_.locale_box->setCurrentText(qs(locale_));
        return;
    }
    _briefing_sync_draft();
    // The sync in refresh_briefing runs after this change but uses the key in shown_, so text
    // typed under DEFAULT is not filed under the new locale.
    locale_ = chosen;
    refresh_briefing();
    host_.status_line().set(QStringLiteral("言語 %1 のブリーフィングを表示しています。下書きは言語ごとに保持されます。").arg(qs(locale_)));
}

// ---------------------------------------------------------------------------
// Apply, revert, discard

void BriefingTab::apply_briefing() {
    // A copy rather than a reference: the job's closure shares ownership of the editor and does
    // not depend on what the host holds later.
    const auto open = host_.editor();
    if (!page_ || open == nullptr || host_.busy() || host_.closed()) return;
    _briefing_sync_draft();
    _update_briefing_summary();
    localization::BriefingChanges batch;
    for (const auto& [key, text] : drafts_)
        if (key.first == locale_ || key.first == briefing_model::ALL_LOCALES) batch.emplace_back(key.second, text);
    if (batch.empty()) {
        host_.status_line().set(
            QStringLiteral("言語 %1 に適用する下書きがありません。項目を編集してから適用してください。").arg(qs(locale_)));
        return;
    }
    // Counted before the call, because batch is moved into the closure and the order in which the
    // arguments are evaluated is not fixed.
    const std::size_t count = batch.size();
    const std::string locale = locale_;
    // drafts_ is left as it is. A draft goes when a later refresh finds the stored text equal to
    // it, so a job that changes nothing costs the user no input.
    host_.edit([open, batch = std::move(batch), locale]() -> std::any {
        return localization::apply_briefing(*open, batch, locale);
    },
               QStringLiteral("ブリーフィング（%1）の %2 項目を 1 回の履歴として適用しました。")
                   .arg(qs(locale), QString::number(static_cast<qulonglong>(count))));
}

void BriefingTab::revert_briefing_field() {
    if (!page_ || host_.busy() || host_.closed()) return;
    _briefing_sync_draft();
    const briefing_model::DraftKey key = _briefing_draft_key(_record(field_));
    if (!drafts_.contains(key)) {
        host_.status_line().set(QStringLiteral("この項目に未適用の下書きはありません。"));
        return;
    }
    // Only this field's entry goes. _show_briefing_field then finds that the box no longer matches
    // and fills it with the stored text.
    drafts_.erase(key);
    _show_briefing_field();
    _update_briefing_summary();
    host_.status_line().set(QStringLiteral("%1 の下書きを破棄し、適用済みの内容を再表示しました。").arg(qs(briefing_model::field_label(field_))));
}

void BriefingTab::discard_briefing_drafts() {
    if (!page_ || host_.busy() || host_.closed()) return;
    // Counts the drafts of every locale, not just the shown one, because the discard below clears
    // them all. With none, the tab is re-read without a question.
    const std::size_t count = _briefing_draft_count();
    if (count == 0) {
        refresh_briefing();
        host_.status_line().set(QStringLiteral("未適用の下書きはありません。適用済みの内容を再読込しました。"));
        return;
    }
    const bool yes = host_.ask_yes_no(
        QStringLiteral("下書きを破棄しますか"),
        QStringLiteral("未適用のブリーフィング下書き %1 件をすべて破棄し、適用済みの内容を再読込します。\n適用済みの変更と編集履歴はそのまま残ります。")
            .arg(static_cast<qulonglong>(count)),
        "ja");
    if (!yes) {
        host_.status_line().set(QStringLiteral("下書きを保持しました。"));
        return;
    }
    drafts_.clear();
    // With shown_ still set, the sync in refresh_briefing would file the text in the box as a
    // draft again. Emptying it also makes sure that the box is refilled.
    shown_.reset();
    refresh_briefing();
    host_.status_line().set(QStringLiteral("下書き %1 件を破棄し、適用済みの内容を再読込しました。").arg(static_cast<qulonglong>(count)));
}

// ---------------------------------------------------------------------------
// Controls

void BriefingTab::update_controls() {
    const bool on = available();
    if (!page_) return;
    ui_.apply->setEnabled(on);
    ui_.discard->setEnabled(on);
    ui_.revert->setEnabled(on);
    ui_.locale_box->setEnabled(on);
    ui_.field_list->setEnabled(on);
    const BriefingField* record = _record(field_);
    // The text box needs more than the other controls: the shown field must also have a record
    // that may be edited.
    _set_text_editable(on && record != nullptr && record->editable());
}

}  // namespace quorvane::gui
