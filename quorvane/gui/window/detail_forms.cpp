/*
 * Builds and runs four editing forms for the open mission: date and static weather, trigger zones,
 * a group's route and a group's basic properties. Data takes one path through all of them: _fill
 * reads field descriptions from the core, _build_rows turns them into input widgets, and typed
 * text goes through a TextVariable to the host's RenumberConsent as a draft. Drafts are keyed by
 * form and subject, so they outlive the widgets and return when the same zone or group is shown
 * again. apply_details hands the changed values to the host as one edit job, then drops the drafts
 * and refills the form. build has to come first, because a form without a page is skipped, and no
 * form is filled while the host is busy or closed.
 */
#include "quorvane/gui/window/detail_forms.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/editor/details.hpp"
#include "quorvane/core/edits/properties.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/look/theme.hpp"
#include "quorvane/gui/window/group_tab.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_internal.hpp"
#include "quorvane/gui/window/window_texts.hpp"

namespace quorvane::gui {

using detail::coloured_label;
using detail::from_text;
using detail::qs;
using detail_forms::FormMode;

namespace {

constexpr std::string_view HINT_COLOUR = "#506579";
// The constructor makes one entry in forms_ for each mode listed here. Other methods use
// forms_.at(mode), which throws for a mode that has no entry.
constexpr std::array<FormMode, 4> ALL_FORMS = {FormMode::mission, FormMode::zones, FormMode::route,
                                               FormMode::properties};

// The consent files its drafts under this text, so reads, writes and drops of drafts must all
// build the key here to meet the same entry.
std::string mode_key(FormMode mode) { return std::string(detail_forms::to_text(mode)); }

// These two forms take their subject from the group selection and sit on inspector pages. They are
// therefore filled lazily while hidden, checked against the selection before an apply, and given
// narrower titles and hints.
bool group_form(FormMode mode) { return mode == FormMode::route || mode == FormMode::properties; }

// Characters of a zone name the zone form shows: a name without spaces
// cannot wrap, so a longer one would run past the tab's edge.
constexpr std::size_t ZONE_NAME_SHOWN = 48;

// A zone name as the chooser and the line under it show it: past
// ZONE_NAME_SHOWN characters, cut with "…" (the whole name is the hover
// text).
QString shown_zone_name(const QString& name) {
    // The name is returned whole when cutting it at the limit takes nothing away. Otherwise it is
    // cut one character earlier to leave room for the ellipsis: a name of 60 characters shows 47
    // of them plus "…", 48 in all.
    if (cut_text(name, ZONE_NAME_SHOWN).size() == name.size()) return name;
    return cut_text(name, ZONE_NAME_SHOWN - 1) + QStringLiteral("…");
}

// A hover text shown as it is written, even when it looks like markup.
QString literal_text(const QString& text) {
    // Qt tool tips switch to rich text by themselves when the text looks like markup. A name such
    // as "<b>x</b>" is therefore escaped and wrapped in a real paragraph, where white-space:pre
    // keeps its spaces and line breaks; plain text needs no wrapping.
    if (!Qt::mightBeRichText(text)) return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// Both overloads reduce a core description to the same ShownField, so that building rows and
// comparing old with new rows need no knowledge of its source. This one leaves the input kind at
// its default.
DetailForms::ShownField shown_field(const fields::FieldSpec& spec) {
    DetailForms::ShownField field;
    field.path = spec.path;
    field.label = spec.label;
    field.value = spec.value;
    field.minimum = spec.minimum.to_double();
    field.maximum = spec.maximum.to_double();
    field.integer = spec.kind == fields::NumberKind::integer;
    return field;
}

DetailForms::ShownField shown_field(const properties::PropertySpec& spec) {
    DetailForms::ShownField field;
    field.path = spec.path;
    field.label = spec.label;
    field.value = spec.value;
    field.choices = spec.choices;
    // A check box can write only the words "false" and "true", so it is used just for a boolean
    // with exactly these choices in this order. A boolean with another list falls through to the
    // drop-down, and a property without choices keeps the default input.
    if (spec.kind == properties::PropertyKind::boolean && spec.choices == std::vector<std::string>{"false", "true"})
        field.input = DetailForms::ShownField::Input::check;
    else if (!spec.choices.empty())
        field.input = DetailForms::ShownField::Input::choice;
    field.minimum = spec.minimum;
    field.maximum = spec.maximum;
    return field;
}

// A title or hint that wraps at `width`: as wide as its longest line there,
// so the column keeps room for it.
QLabel* fitted(QLabel* label, int width) {
    // Returns the label it was given so that the call can stand inside addWidget.
    widgets::fit_wrapped(label, width);
    return label;
}

// The drafts the consent keeps for one subject of a form of the open
// document.
const std::map<fields::FieldPath, DetailDraft>* consent_drafts(RenumberConsent& consent, FormMode mode,
                                                               const editor::Selector& subject) {
    // Returns null when the form has no entry or the subject has no drafts. The pointer leads into
    // the consent's own map, so a caller that drops drafts must not go on iterating over it; the
    // apply callback copies the paths first for this reason.
    const auto& forms = consent.detail_forms();
    const auto form = forms.find(mode_key(mode));
    if (form == forms.end()) return nullptr;
    const auto found = form->second.drafts.find(subject);
    return found == form->second.drafts.end() ? nullptr : &found->second;
}

}  // namespace

DetailForms::DetailForms(WindowHost& host) : host_(host) {
    // Each entry also stores its own mode, since _fill and the draft methods receive only the Form
    // and choose their behaviour from it.
    for (const FormMode mode : ALL_FORMS) forms_[mode].mode = mode;
}

DetailForms::~DetailForms() = default;

bool DetailForms::available() const { return host_.editor() != nullptr && !host_.busy(); }

// ---------------------------------------------------------------------------
// Building

void DetailForms::build() {
    // The mission tab: two cards side by side.
    auto* mission = new QWidget;
    auto* mission_layout = new QVBoxLayout(mission);
    mission_layout->setContentsMargins(0, 8, 0, 0);
    auto* cards = new QSplitter(Qt::Horizontal, mission);
    auto* time_card = new QGroupBox(QStringLiteral("日時・気温・風"), cards);
    theme::set_look(time_card, theme::Look::Card);
    auto* weather = new QGroupBox(QStringLiteral("雲・霧・砂塵など"), cards);
    theme::set_look(weather, theme::Look::Card);
    (new QVBoxLayout(time_card))->setContentsMargins(8, 8, 8, 8);
    auto* weather_layout = new QVBoxLayout(weather);
    weather_layout->setContentsMargins(8, 8, 8, 8);
    weather_card_ = detail::placeholder_page(QStringLiteral("雲・霧・砂塵などの編集"), weather);
    weather_layout->addWidget(weather_card_);
    // The weather panel's place: another part fills it.
    host_.add_panel_place(QStringLiteral("雲・霧・砂塵など"), weather_card_);
    cards->addWidget(time_card);
    cards->addWidget(weather);
    cards->setStretchFactor(0, 1);
    cards->setStretchFactor(1, 1);
    mission_layout->addWidget(cards);
    // _build_details adds to the layout the parent already has, so each card or page gets its
    // QVBoxLayout before this call.
    _build_details(time_card, FormMode::mission);
    host_.place_tab(QStringLiteral("日時・静的気象"), mission);

    auto* zones = new QWidget;
    (new QVBoxLayout(zones))->setContentsMargins(8, 8, 8, 8);
    _build_details(zones, FormMode::zones);
    host_.place_tab(QStringLiteral("ゾーン"), zones);
    // The zone tab exists by now, with the chooser that show_zone and set_zone_pending act on.
    host_.set_zone_chooser(this);

    auto* route = new QWidget;
    (new QVBoxLayout(route))->setContentsMargins(6, 6, 6, 6);
    _build_details(route, FormMode::route);
    host_.group_tab().add_inspector_page(QStringLiteral("航路"), route);

    auto* props = new QWidget;
    (new QVBoxLayout(props))->setContentsMargins(6, 6, 6, 6);
    _build_details(props, FormMode::properties);
    host_.group_tab().add_inspector_page(QStringLiteral("基本設定"), props);

    // Placed in the window now: the scrollers bind on it.
    for (auto& [mode, form] : forms_)
        if (form.page) new widgets::FormScroller(form.canvas);
    // A group form that missed refreshes while hidden is filled as its page
    // is shown, before it is painted.
    if (QTabWidget* inspector = host_.group_tab().ui().inspector)
        connect(inspector, &QTabWidget::currentChanged, this, [this] { _catch_up_shown(); });
}

void DetailForms::_build_details(QWidget* parent, FormMode mode) {
    Form& form = forms_.at(mode);
    // A page that is set marks the form as built. Refreshing, applying and the controls skip a
    // form whose page is still null.
    form.page = parent;
    // The cast is unchecked: the parent must already carry a QVBoxLayout, as the four parents made
    // in build do.
    auto* column = static_cast<QVBoxLayout*>(parent->layout());

    form.description = new widgets::TextVariable(parent);
    form.description_label = widgets::plain_label(parent);
    form.description_label->setWordWrap(true);
    // An explicit minimum of one pixel overrides the label's own minimum width, so a long
    // description wraps to the column instead of holding the column wide.
    form.description_label->setMinimumWidth(1);
    widgets::follow_variable(form.description_label, form.description);
    column->addWidget(form.description_label);

    if (mode == FormMode::route) {
        form.route_table = new QPushButton(QStringLiteral("経路表（追加・削除・並べ替え）…"), parent);
        // The route table is the group tab's command (the window's flow).
        if (host_.group_tab().has_command(GroupControl::route_table))
            connect(form.route_table, &QPushButton::clicked, this,
                    [this] { host_.group_tab().run_command(GroupControl::route_table); });
        else
            host_._mark_unavailable(form.route_table, QStringLiteral("経路表"));
        auto* row = new QHBoxLayout;
        row->addWidget(form.route_table);
        row->addStretch(1);
        column->addLayout(row);
    }
    if (mode == FormMode::zones) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("既存ゾーン"), parent));
        form.chooser = new QComboBox(parent);
        form.chooser->setEditable(false);
        row->addWidget(form.chooser, 1);
        column->addLayout(row);
        // activated reports a choice made by the user, not a setCurrentIndex from code, so
        // refilling the form does not start another refill. By this time currentIndex is already
        // the new entry, and _fill_zones reads the wanted zone from it.
        connect(form.chooser, &QComboBox::activated, this, [this] {
            if (available()) refresh_details(FormMode::zones);
        });
        zone_actions_ = new QWidget(parent);
        auto* actions = new QVBoxLayout(zone_actions_);
        actions->setContentsMargins(0, 6, 0, 0);
        column->addWidget(zone_actions_);
    }

    form.canvas = new QScrollArea(parent);
    form.canvas->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which is the width the notes are wrapped to and the
    // side notes are placed by.
    form.canvas->setWidgetResizable(true);
    form.canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the bar permanently visible, the viewport keeps its width when the rows grow past the
    // bottom, so the number of rows does not alter the wrapping.
    form.canvas->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    form.canvas->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(qs(theme::BG)));
    form.body = new QWidget;
    auto* body_layout = new QVBoxLayout(form.body);
    body_layout->setContentsMargins(10, 10, 10, 10);
    // The stretch stays last and pushes the rows to the top. _build_rows inserts its widget at
    // index 0, ahead of it.
    body_layout->addStretch(1);
    form.canvas->setWidget(form.body);
    // Resizes arrive at the viewport, not at this object; eventFilter catches them there.
    form.canvas->viewport()->installEventFilter(this);
    column->addWidget(form.canvas, 1);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    form.apply = host_.button(parent, QStringLiteral("変更した項目を適用"), [this, mode] { apply_details(mode); }, true);
    form.revert = host_.button(parent, QStringLiteral("入力を戻す"), [this, mode] { reload_details(mode); });
    footer->addWidget(form.apply);
    footer->addSpacing(8);
    footer->addWidget(form.revert);
    column->addLayout(footer);
    // A form starts without fields, so there is nothing to apply until update_controls finds some.
    form.apply->setEnabled(false);
}

// Finds the form by its viewport and adapts the notes to the new width. The event is then passed
// on to the base class, so the scroll area still handles its own resize.
bool DetailForms::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        for (auto& [mode, form] : forms_)
            if (form.page && watched == form.canvas->viewport()) {
                _wrap_form_notes(mode, form.canvas->viewport()->width());
                _lay_side_notes(form);
            }
    }
    return QObject::eventFilter(watched, event);
}

void DetailForms::_wrap_form_notes(FormMode mode, int width) {
    Form& form = forms_.at(mode);
    if (!form.page) return;
    // The 40 pixels cover the body's margins of 10 on each side and leave 20 spare. A viewport of
    // 500 wraps at 460, while one of 220 would give 180 and is held at 200. The width is stored
    // because _add_note uses it for rows built later.
    form.wrap = std::max(200, width - 40);
    // The QPointer turns null when its label is deleted along with the rows, so a stale entry is
    // skipped.
    for (const QPointer<QLabel>& note : form.notes)
        if (note) fitted(note, form.wrap);
}

// ---------------------------------------------------------------------------
// Refreshing

void DetailForms::refresh(const Changes& changes) {
    // An edit elsewhere in the mission leaves most forms as they were: those
    // keep their rows, so that only what the change touched is laid out
    // again. Another document always rebuilds them. The route and properties
    // forms follow the selection and the mission only while their page is
    // shown; a hidden one is filled when it is shown.
    if (changes.document) {
        refresh_details();
    } else if (changes.mission) {
        _refresh_kept({FormMode::mission, FormMode::zones, FormMode::route, FormMode::properties});
    } else if (changes.selection) {
        _refresh_kept({FormMode::route, FormMode::properties});
    }
}

// Without a mode, all built forms are filled, hidden ones included, unlike _refresh_kept. While
// the host is busy or closed the call returns before touching anything, so a pending zone stays
// pending for the next fill.
void DetailForms::refresh_details(std::optional<FormMode> mode, bool keep_unchanged) {
    if (host_.busy() || host_.closed()) return;
    for (auto& [each, form] : forms_) {
        if ((!mode || *mode == each) && form.page) {
            // This fill brings the form up to date, so a refresh it still owed is settled.
            due_.erase(each);
            _fill(form, keep_unchanged);
        }
    }
    // Filling can drop or record drafts and replace the inputs, so the summary and the enabled
    // states are updated once, after the last form.
    host_.consent()._update_detail_draft_summary();
    update_controls();
}

void DetailForms::_refresh_kept(std::initializer_list<FormMode> modes) {
    if (host_.busy() || host_.closed()) return;
    for (const FormMode mode : modes) {
        Form& form = forms_.at(mode);
        if (!form.page) continue;
        // Only a hidden group form is put off, by noting its mode in due_. The mission and zone
        // forms are refilled even when their tab is not in front.
        if (group_form(mode) && !_shown(form)) {
            due_.insert(mode);
            continue;
        }
        due_.erase(mode);
        _fill(form, true);
    }
    host_.consent()._update_detail_draft_summary();
    update_controls();
}

bool DetailForms::_shown(const Form& form) const {
    const QTabWidget* inspector = host_.group_tab().ui().inspector;
    // Without an inspector there is no tab change that could trigger a later fill, so the form
    // then counts as shown and is never put off.
    return inspector == nullptr || inspector->currentWidget() == form.page;
}

void DetailForms::_catch_up_shown() {
    for (const FormMode mode : {FormMode::route, FormMode::properties}) {
        const auto form = forms_.find(mode);
        if (form != forms_.end() && due_.contains(mode) && _shown(form->second)) _catch_up(mode);
    }
}

// Fills a form whose refresh was put off, and does nothing for one that is current. apply_details
// and reload_details call it first so that they work on the present state of the mission and not
// on old rows.
void DetailForms::_catch_up(FormMode mode) {
    if (!due_.contains(mode) || host_.busy() || host_.closed()) return;
    // This has to happen before update_controls, which calls _catch_up_shown and so leads back
    // here. A mode still marked as due would recurse without end.
    due_.erase(mode);
    Form& form = forms_.at(mode);
    if (!form.page) return;
    _fill(form, true);
    host_.consent()._update_detail_draft_summary();
    update_controls();
}

// Forgets everything tied to the present row widgets. The subject, the selection, the zone list
// and the chooser stay, because the caller may already have set them for the new rows.
void DetailForms::_clear_rows(Form& form) {
    form.values.clear();
    form.inputs.clear();
    form.defaults.clear();
    form.specs.clear();
    form.bases.clear();
    form.readonly.clear();
    form.readonly_note.clear();
    form.notes.clear();
    form.side_notes.clear();
    // New rows start with their side notes beside the inputs. _lay_side_notes compares against
    // this flag, so a leftover true would make it skip the move for a narrow form.
    form.wide_width = 0;
    form.stacked = false;
    if (form.grid != nullptr) {
        QWidget* rows = form.grid->parentWidget();
        // The old rows leave the view and the layout at once, but are deleted only when control
        // returns to the event loop, so a widget in them that is still handling a signal is not
        // destroyed under it. The text variables are children of the same widget and go with it.
        rows->hide();
        form.body->layout()->removeWidget(rows);
        rows->deleteLater();
        form.grid = nullptr;
    }
}

// Reads the form's subject again and rebuilds the rows, or keeps them when keep_unchanged is set
// and nothing they show has changed. Typed text survives a rebuild because it is first stored as
// drafts and then put back by _add_input_row.
void DetailForms::_fill(Form& form, bool keep_unchanged) {
    RenumberConsent& consent = host_.consent();
    const auto& open = host_.editor();
    const auto& forms = consent.detail_forms();
    const auto known = forms.find(mode_key(form.mode));
    // The consent holds the editor weakly. Its drafts count as belonging to this document only if
    // that editor is still alive and is the very one now open.
    const bool same = open != nullptr && known != forms.end() && known->second.editor.lock() == open;
    // Drafts of another document go; the consent records the open one with
    // the next draft.
    if (same)
        _remember_detail_inputs(form);
    else
        consent.drop_form_drafts(mode_key(form.mode));
    // What the form shows now, to keep its rows when nothing of them changes.
    std::vector<ShownField> shown_specs = std::move(form.specs);
    std::vector<fields::FieldSpec> shown_readonly = std::move(form.readonly);
    const QString shown_note = form.readonly_note;
    const std::optional<editor::Selector> shown_context = form.context;
    const std::vector<editor::Selector> shown_selection = form.selection;
    const std::size_t shown_total = form.total;
    // A vector that has been moved from has no guaranteed content, so both lists are emptied
    // explicitly before new fields are added.
    form.specs.clear();
    form.readonly.clear();
    form.readonly_note.clear();
    // The mission as a whole has no selector of its own, so a default one serves as the key for
    // its drafts. The other forms have no subject until a zone or a single group is found, and
    // without one no draft is recorded.
    form.context = form.mode == FormMode::mission ? std::optional<editor::Selector>(editor::Selector{}) : std::nullopt;
    // Remembers which selection the rows were made for; apply_details refuses to write if it has
    // changed since.
    form.selection = group_form(form.mode) ? host_.selected() : std::vector<editor::Selector>{};

    std::size_t total = 0;
    if (open == nullptr) {
        form.context.reset();
        if (form.chooser != nullptr) form.chooser->clear();
        form.zones.clear();
        form.description->set(QStringLiteral("ミッションを開くと対応する既存項目を表示します。"));
    } else {
        try {
            switch (form.mode) {
                case FormMode::mission:
                    for (const fields::FieldSpec& spec : details::describe_mission(*open))
                        form.specs.push_back(shown_field(spec));
                    form.description->set(QStringLiteral(
                        "日時・静的気象の既存項目を編集します。入力は「適用」まで反映されません。機体・DCS適合は別途確認してください。"));
                    break;
                case FormMode::zones: _fill_zones(form); break;
                case FormMode::route:
                case FormMode::properties: {
                    const std::vector<editor::GroupInfo> groups = host_.selected_groups();
                    // With no group or several selected, the form keeps no context and no fields.
                    // It then shows this sentence, and the apply button is disabled.
                    if (groups.size() != 1) {
                        form.description->set(QStringLiteral("左の一覧で、対象グループを 1 つ選択してください。"));
                        break;
                    }
                    const editor::GroupInfo& group = groups.front();
                    form.context = group.selector;
                    // The name the group list shows for it.
                    const QString name = from_text(host_.group_tab().shown_name(group));
                    if (form.mode == FormMode::properties) {
                        for (const properties::PropertySpec& spec : properties::describe_properties(*open, group.selector))
                            form.specs.push_back(shown_field(spec));
                        form.description->set(
                            name + QStringLiteral(" — 検証できる既存の表示・AI・起動・向き設定。有人スロットや機種変更には未対応です。"));
                    } else {
                        const std::vector<fields::FieldSpec> specs =
                            details::describe_route(*open, group.selector, true);
                        for (const fields::FieldSpec& spec : specs) form.specs.push_back(shown_field(spec));
                        // The core's own specs are passed along, so that the read-only list can
                        // leave out the paths that already have an input.
                        _route_readouts(form, group.selector, specs);
                        form.description->set(
                            name + QStringLiteral(" — 通常の Turning Point の既存数値のみ。開始点（点1）と離陸・着陸・リンク点は読み取り専用です。"
                                                  "点2の位置を変えると、DCSと同じ条件で機首方位を合わせることがあります。ETA、タスクは自動変更されません。"));
                    }
                    break;
                }
            }
        } catch (const ValueError& error) {
            // A structure the core rejects leaves no partial rows behind: the fields read so far
            // are dropped and the reason becomes the description. Exceptions of other types are
            // not handled here.
            form.specs.clear();
            form.readonly.clear();
            form.readonly_note.clear();
            const std::string reason = form.mode == FormMode::zones ? _zone_reason_text(error) : std::string(error.what());
            form.description->set(QStringLiteral("この構造は編集対象外です: ") + qs(reason));
        }
    }
    // Counted before the list is cut, so the closing note receives the full number of fields. Only
    // the fields that remain after the cut get rows and can be applied.
    total = form.specs.size();
    if (form.specs.size() > detail_forms::MAX_SHOWN_FIELDS) form.specs.resize(detail_forms::MAX_SHOWN_FIELDS);
    // The address alone is not enough, because a new editor may be allocated where a deleted one
    // was. The epoch tells the two apart.
    const bool built_here = form.built_editor == open.get() && form.built_epoch == host_.document_epoch();
    // The total is compared as well, since a field added beyond the cut would leave the shown
    // specs equal while the closing note's number changes. When all agree, the widgets and the
    // text typed in them stay untouched.
    if (keep_unchanged && built_here && open != nullptr && form.grid != nullptr && total == shown_total && form.specs == shown_specs &&
        form.readonly == shown_readonly && form.readonly_note == shown_note && form.context == shown_context &&
        form.selection == shown_selection)
        return;  // the description, a variable, already shows the new text
    // The rows go with what they showed; the new reading stays.
    std::vector<ShownField> specs = std::move(form.specs);
    // _clear_rows empties these members too, so the new reading is moved aside here and put back
    // after the call.
    std::vector<fields::FieldSpec> readonly = std::move(form.readonly);
    const QString note = form.readonly_note;
    _clear_rows(form);
    form.specs = std::move(specs);
    form.readonly = std::move(readonly);
    form.readonly_note = note;
    form.total = total;
    form.built_editor = open.get();
    form.built_epoch = host_.document_epoch();
    // Counts actual rebuilds; a fill that kept its rows has returned before this line.
    ++rows_built_;
    _build_rows(form, total);
}

// The wish is stored before the refresh because _fill_zones is what consumes it. If the host is
// busy, the refresh returns early and the wish waits for the next fill of the zone form.
void DetailForms::show_zone(std::optional<editor::Selector> selector, std::optional<std::size_t> fallback) {
    set_zone_pending(std::move(selector), fallback);
    refresh_details(FormMode::zones);
}

// Sets the zone to choose at the next fill without starting one. A later call replaces an earlier
// wish.
void DetailForms::set_zone_pending(std::optional<editor::Selector> selector, std::optional<std::size_t> fallback) {
    _zone_pending = std::make_pair(std::move(selector), fallback);
}

// Brings the chooser in line with the document's zones, settles which zone is shown and collects
// its fields. The choice goes by selector first, then by the fallback index, then to the first
// zone.
void DetailForms::_fill_zones(Form& form) {
    std::optional<editor::Selector> wanted;
    // The index is turned into a selector while form.zones still matches the chooser. With zones
    // A, B, C and C chosen, removing A would leave index 2 past the end, but the selector finds C
    // again at index 1.
    const int index = form.chooser->currentIndex();
    if (index >= 0 && static_cast<std::size_t>(index) < form.zones.size())
        wanted = form.zones[static_cast<std::size_t>(index)].selector;
    std::optional<std::size_t> fallback;
    // A pending selector wins over the present choice, while a pending wish without one leaves
    // that choice in place. It is used once, and cleared before the read so that a failing read
    // does not leave it behind.
    if (_zone_pending) {
        if (_zone_pending->first) wanted = _zone_pending->first;
        fallback = _zone_pending->second;
        _zone_pending.reset();
    }
    // Clearing, filling and selecting in the chooser would otherwise send out change signals in
    // the middle of the update.
    const QSignalBlocker quiet(form.chooser);
    // The state's zone read, made by the edit job that made the state.
    const std::shared_ptr<const zones::ZoneRead> read = zones::read_zones(*host_.editor());
    // Points into what read owns, so the shared pointer has to live as long as the list is used.
    const std::vector<zones::ZoneInfo>* listed = nullptr;
    try {
        listed = &read->described();
    } catch (const std::exception& error) {
        // The old entries would no longer match a readable list, so they go before the error is
        // passed on. _fill turns a ValueError into the form's description.
        form.chooser->clear();
        form.zones.clear();
        form.zones_error = error.what();
        throw;
    }
    form.zones_error.clear();
    // The chooser keeps its entries while the zones are the same.
    const bool same_list = *listed == form.zones && static_cast<std::size_t>(form.chooser->count()) == listed->size();
    if (!same_list) {
        form.zones = *listed;
        form.chooser->clear();
        form.chooser->setToolTip(QString());
        for (const zones::ZoneInfo& zone : form.zones) {
            // A zone without an id is still listed, with a question mark in its place.
            const QString id = zone.id ? QString::number(*zone.id) : QStringLiteral("?");
            form.chooser->addItem(id + QStringLiteral(" · ") + shown_zone_name(from_text(zone.name)) +
                                  QStringLiteral(" · ") + qs(zones::to_text(zone.shape)));
            form.chooser->setItemData(form.chooser->count() - 1, literal_text(from_text(zone.name)), Qt::ToolTipRole);
        }
    }
    if (form.zones.empty()) {
        form.chooser->setCurrentIndex(-1);
        form.description->set(QStringLiteral(
            "既存のトリガーゾーンがありません。「ゾーンを追加…」で円形または四頂点の多角形を作成できます。"));
        // The context stays empty and no fields are added, so there is nothing to edit or apply.
        return;
    }
    std::size_t chosen = 0;
    const auto same = std::find_if(form.zones.begin(), form.zones.end(),
                                   [&](const zones::ZoneInfo& zone) { return wanted && zone.selector == *wanted; });
    if (same != form.zones.end())
        chosen = static_cast<std::size_t>(same - form.zones.begin());
    else if (fallback)
        chosen = std::min(*fallback, form.zones.size() - 1);
    form.chooser->setCurrentIndex(static_cast<int>(chosen));
    const zones::ZoneInfo& zone = form.zones[chosen];
    form.chooser->setToolTip(literal_text(from_text(zone.name)));
    // Set before the read-only check, so a read-only zone is still the form's subject. It has no
    // fields, which keeps the apply button disabled.
    form.context = zone.selector;
    if (!zone.read_only_reason.empty()) {
        form.description->set(QStringLiteral("このゾーンは読み取り専用です: ") + qs(zone.read_only_reason));
        return;
    }
    for (const fields::FieldSpec& spec : zone.fields) form.specs.push_back(shown_field(spec));
    form.description->set(shown_zone_name(from_text(zone.name)) + QStringLiteral(" — ") +
                          (zone.shape == zones::ZoneShape::circle
                               ? QStringLiteral("円形の中心・半径を編集します。名前・IDは保持します。")
                               : QStringLiteral("多角形を平行移動します。頂点の形状・名前・IDは保持します。")));
}

// Lists the route values that can be seen but not edited: all readouts whose path is not among the
// editable specs, so that no value appears twice.
void DetailForms::_route_readouts(Form& form, const editor::Selector& group,
                                  const std::vector<fields::FieldSpec>& specs) {
    std::vector<fields::FieldPath> editable;
    for (const fields::FieldSpec& spec : specs) editable.push_back(spec.path);
    try {
        for (fields::FieldSpec& readout : details::route_point_readouts(*host_.editor(), group))
            if (std::find(editable.begin(), editable.end(), readout.path) == editable.end())
                form.readonly.push_back(std::move(readout));
    } catch (const ValueError& error) {
        // The failure is handled here and not in _fill, whose handler would also discard the
        // editable fields. These stay usable, and the note, with its message cut to 300
        // characters, stands above them.
        form.readonly.clear();
        form.readonly_note = QStringLiteral("経路点を読み取れませんでした: ") + cut_text(qs(error.what()), 300);
    }
}

QLabel* DetailForms::_add_note(Form& form, const QString& text, std::string_view colour, int row) {
    auto* label = coloured_label(widgets::wrap_text(text), colour, form.grid->parentWidget());
    fitted(label, form.wrap);
    // The note spans all four columns. That keeps its width out of the column measurement in
    // _build_rows, which looks at items of one column only.
    form.grid->addWidget(label, row, 0, 1, 4);
    form.notes.emplace_back(label);
    return label;
}

// Lays out the rows for what the form now holds; _clear_rows must have removed the old grid
// before. Fields and readouts take two grid rows each and notes take one: two readouts sit in rows
// 0 and 2, their note in row 4, and the first field in row 5.
void DetailForms::_build_rows(Form& form, std::size_t total) {
    auto* rows = new QWidget(form.body);
    form.grid = new QGridLayout(rows);
    form.grid->setContentsMargins(0, 0, 0, 0);
    form.grid->setHorizontalSpacing(8);
    form.grid->setVerticalSpacing(6);
    // The empty last column takes the spare width, so titles, inputs and hints stay together on
    // the left.
    form.grid->setColumnStretch(3, 1);
    static_cast<QVBoxLayout*>(form.body->layout())->insertWidget(0, rows);
    int row = 0;
    if (!form.readonly_note.isEmpty()) _add_note(form, form.readonly_note, detail::WARNING_NOTE_COLOUR, row++);
    const int title_wrap = group_form(form.mode) ? 150 : 230;
    for (const fields::FieldSpec& readout : form.readonly) {
        form.grid->addWidget(fitted(widgets::plain_label(rows, qs(detail_forms::route_point_title(readout.path, readout.label))),
                                    title_wrap),
                             row, 0);
        form.grid->addWidget(widgets::plain_label(rows, qs(readout.value)), row, 1);
        auto* tag = coloured_label(QStringLiteral("読み取り専用"), HINT_COLOUR, rows);
        form.grid->addWidget(tag, row, 2);
        // Recorded with its row so that _lay_side_notes can move it between the side and the row
        // below.
        form.side_notes.push_back({tag, row});
        // The row below stays free for the tag of a narrow form.
        row += 2;
    }
    if (!form.readonly.empty())
        _add_note(form,
                  QStringLiteral("上の経路点は読み取り専用です。開始位置（経路点 1）は「操作」タブの「開始位置の移動…」で変更します。"
                                 "グループ・全ユニット・経路点 1 を一括で移動します。"),
                  HINT_COLOUR, row++);
    for (const ShownField& field : form.specs) {
        _add_input_row(form, field, row);
        // The second row stays free for the field's hint when the form is too narrow to show it
        // beside the input.
        row += 2;
    }
    _add_note(form, qs(detail_forms::closing_note(total)), HINT_COLOUR, row++);

    // The width of the rows with every side note beside its input.
    int titles = 0, inputs = 0, sides = 0;
    for (int at = 0; at < form.grid->count(); ++at) {
        int item_row = 0, column = 0, row_span = 0, column_span = 0;
        form.grid->getItemPosition(at, &item_row, &column, &row_span, &column_span);
        QWidget* widget = form.grid->itemAt(at)->widget();
        // Items that span columns, such as check boxes and notes, say nothing about the width of a
        // single column and are left out.
        if (widget == nullptr || column_span != 1) continue;
        // An input with a fixed width has that width as its minimum, which may exceed its size
        // hint, so the larger of the two counts.
        const int width = std::max(widget->minimumWidth(), widget->sizeHint().width());
        if (column == 0) titles = std::max(titles, width);
        if (column == 1) inputs = std::max(inputs, width);
        if (column == 2) sides = std::max(sides, width);
    }
    const int spacing = form.grid->horizontalSpacing();
    // With titles of 150, inputs of 160, side notes of 130 and a spacing of 8, this gives 150 + 8
    // + 160 + 8 + 130 = 456. Without side notes, their width and spacing are left out.
    form.wide_width = titles + spacing + inputs + (sides > 0 ? spacing + sides : 0);
    _lay_side_notes(form);
}

// Puts the hints and tags beside the inputs when there is room, and below them when there is not.
// It runs after each build and on each resize of the viewport.
void DetailForms::_lay_side_notes(Form& form) {
    if (form.grid == nullptr) return;
    const QMargins margins = form.body->layout()->contentsMargins();
    const int room = form.canvas->viewport()->width() - margins.left() - margins.right();
    // A form that needs 456 fits exactly into a viewport of 476, less margins of 20; at 475 the
    // notes move below. The needed width is the one measured side by side, so stacking the notes
    // does not change the threshold and the layout cannot flip back and forth.
    const bool stacked = form.wide_width > room;
    // Most resizes do not cross the threshold, and then the grid is left alone.
    if (stacked == form.stacked) return;
    form.stacked = stacked;
    for (const Form::SideNote& note : form.side_notes) {
        // Taking a label out of the grid neither deletes nor hides it, so the same label can be
        // added again at its new place.
        form.grid->removeWidget(note.label);
        if (stacked)
            form.grid->addWidget(note.label, note.row + 1, 1, 1, 3, Qt::AlignLeft | Qt::AlignTop);
        else
            form.grid->addWidget(note.label, note.row, 2);
    }
}

// Creates one field's input, fills it with the current value or a kept draft, and ties it both
// ways to a TextVariable. The rest of the class reads and compares the variable's text and does
// not depend on the kind of input.
void DetailForms::_add_input_row(Form& form, const ShownField& field, int row) {
    QWidget* rows = form.grid->parentWidget();
    const bool narrow = group_form(form.mode);
    const QString title = qs(detail_forms::field_title(form.mode, field.path, field.label));
    // The start time is shown as clock text while the field holds another form of it;
    // apply_details converts it back. The comparison with the default is made on the shown text.
    const bool start_time = form.mode == FormMode::mission && detail_forms::is_start_time(field.path);
    const QString shown = start_time ? qs(detail_forms::start_time_text(field.value)) : qs(field.value);
    QString text = shown;
    if (form.context) {
        const auto* drafts = consent_drafts(host_.consent(), form.mode, *form.context);
        if (drafts != nullptr) {
            if (const auto found = drafts->find(field.path); found != drafts->end()) {
                // A draft keeps the base it was typed against. If 100 was changed to 150 and the
                // mission now says 120, the input shows 150 with base 100, which lets
                // apply_details notice the conflict. If the mission now says 150 itself, the draft
                // has no purpose left and is dropped.
                if (found->second.value != shown) {
                    text = found->second.value;
                    form.bases[field.path] = found->second.base;
                } else {
                    host_.consent().drop_draft(mode_key(form.mode), *form.context, field.path);
                }
            }
        }
    }
    // A child of the rows widget, so it is deleted together with the input it serves.
    auto* variable = new widgets::TextVariable(rows, text);
    form.values[field.path] = variable;
    // The text that counts as unchanged, both for recording drafts and for collecting the batch to
    // apply.
    form.defaults[field.path] = shown;
    QWidget* input = nullptr;
    const auto hint = [&](const QString& words) {
        QLabel* label = fitted(coloured_label(words, HINT_COLOUR, rows), narrow ? 130 : 220);
        form.grid->addWidget(label, row, 2);
        form.side_notes.push_back({label, row});
    };
    switch (field.input) {
        case ShownField::Input::check: {
            // The box carries its own title and takes the place of title, input and hint, so this
            // kind of field has no side note.
            auto* box = new QCheckBox(title, rows);
            box->setChecked(text == QStringLiteral("true"));
            connect(box, &QCheckBox::toggled, variable,
                    [variable](bool on) { variable->set(on ? QStringLiteral("true") : QStringLiteral("false")); });
            connect(variable, &widgets::TextVariable::written, box, [box](const QString& value) {
                // The box is set with its signals blocked, so a value written from code does not
                // come back as a second write to the variable.
                const QSignalBlocker quiet(box);
                box->setChecked(value == QStringLiteral("true"));
            });
            form.grid->addWidget(box, row, 0, 1, 3);
            input = box;
            break;
        }
        case ShownField::Input::choice: {
            form.grid->addWidget(fitted(widgets::plain_label(rows, title), narrow ? 150 : 230), row, 0);
            auto* box = new QComboBox(rows);
            for (const std::string& choice : field.choices) box->addItem(qs(choice));
            // A drop-down that is not editable ignores setCurrentText for an entry it lacks.
            // Adding the value first keeps a draft or present value outside the listed choices
            // visible instead of showing another one.
            if (box->findText(text) < 0) box->addItem(text);
            box->setCurrentText(text);
            // Together with the policy below, this sizes the box for 14 characters and not for its
            // longest choice, so one long entry cannot widen the column.
            box->setMinimumContentsLength(14);
            box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
            connect(box, &QComboBox::currentTextChanged, variable, [variable](const QString& value) { variable->set(value); });
            connect(variable, &widgets::TextVariable::written, box, [box](const QString& value) {
                if (box->currentText() == value) return;
                const QSignalBlocker quiet(box);
                box->setCurrentText(value);
            });
            form.grid->addWidget(box, row, 1);
            hint(qs(detail_forms::SKILL_HINT));
            input = box;
            break;
        }
        case ShownField::Input::entry: {
            form.grid->addWidget(fitted(widgets::plain_label(rows, title), narrow ? 150 : 230), row, 0);
            auto* entry = new QLineEdit(text, rows);
            // Wide enough for 17 digits in the widget's font, plus 12 pixels for the frame: with
            // digits of 7 pixels that is 119 + 12 = 131.
            entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 17 + 12);
            connect(entry, &QLineEdit::textChanged, variable, [variable](const QString& value) { variable->set(value); });
            connect(variable, &widgets::TextVariable::written, entry, [entry](const QString& value) {
                // Typing writes the variable, and that write returns here with the same text.
                // Stopping then matters because setText would move the cursor to the end while the
                // user is still typing.
                if (entry->text() == value) return;
                const QSignalBlocker quiet(entry);
                entry->setText(value);
            });
            form.grid->addWidget(entry, row, 1);
            hint(start_time ? qs(detail_forms::START_TIME_HINT)
                            : qs(detail_forms::range_hint(form.mode, field.minimum, field.maximum, field.integer)));
            input = entry;
            break;
        }
    }
    form.inputs[field.path] = input;
    const FormMode mode = form.mode;
    // Copied because field refers into form.specs, which the next fill replaces while this
    // connection may still exist.
    const fields::FieldPath path = field.path;
    connect(variable, &widgets::TextVariable::written, this, [this, mode, path] { _input_written(forms_.at(mode), path); });
}

// ---------------------------------------------------------------------------
// Drafts

void DetailForms::_input_written(Form& form, const fields::FieldPath& path) {
    const auto& open = host_.editor();
    if (!form.page || !form.context || open == nullptr) return;
    const auto variable = form.values.find(path);
    if (variable == form.values.end()) return;
    RenumberConsent& consent = host_.consent();
    const QString& shown = form.defaults.at(path);
    const QString& text = variable->second->value();
    // Typing the shown value back is the same as having no change, so the draft goes.
    if (text == shown) {
        consent.drop_draft(mode_key(form.mode), *form.context, path);
        return;
    }
    // A base carried over from an earlier draft is kept. Using the shown value instead would hide
    // that the mission changed after the user began typing.
    const auto base = form.bases.find(path);
    consent.record_draft(mode_key(form.mode), *form.context, path,
                         DetailDraft{base != form.bases.end() ? base->second : shown, text});
}

// Compares all inputs of the form with the stored drafts and brings the consent up to date. It
// acts only if the consent already holds this form for the open editor, so text from one document
// is not stored for another.
void DetailForms::_remember_detail_inputs(Form& form) {
    const auto& open = host_.editor();
    RenumberConsent& consent = host_.consent();
    const auto& forms = consent.detail_forms();
    const auto known = forms.find(mode_key(form.mode));
    if (!form.page || open == nullptr || !form.context || known == forms.end() || known->second.editor.lock() != open)
        return;
    // A copy, because the consent's own map changes while the loops below compare against it.
    detail_forms::Drafts before;
    if (const auto* drafts = consent_drafts(consent, form.mode, *form.context))
        for (const auto& [path, draft] : *drafts) before[path] = {draft.base.toStdString(), draft.value.toStdString()};
    std::map<fields::FieldPath, detail_forms::ShownInput> inputs;
    for (const auto& [path, variable] : form.values)
        inputs[path] = {form.defaults.at(path).toStdString(), variable->value().toStdString()};
    std::map<fields::FieldPath, std::string> bases;
    for (const auto& [path, base] : form.bases) bases[path] = base.toStdString();
    const detail_forms::Drafts after = detail_forms::remembered_drafts(before, inputs, bases);
    // Only differences are written: paths that are no longer drafts are dropped, and new or
    // altered ones are recorded.
    for (const auto& [path, draft] : before)
        if (!after.contains(path)) consent.drop_draft(mode_key(form.mode), *form.context, path);
    for (const auto& [path, draft] : after)
        if (!before.contains(path) || before.at(path) != draft)
            consent.record_draft(mode_key(form.mode), *form.context, path,
                                 DetailDraft{qs(draft.base), qs(draft.value)});
}

// ---------------------------------------------------------------------------
// Apply and revert

void DetailForms::apply_details(FormMode mode) {
    _catch_up(mode);
    Form& form = forms_.at(mode);
    // Holds its own share of the editor, which the operation below captures, so the editor stays
    // alive while the job runs.
    const auto open = host_.editor();
    if (!form.page || open == nullptr || host_.busy() || host_.closed()) return;
    // The rows may still describe the group selected before. The form is refilled, and the user
    // has to confirm the new target by applying again.
    if (group_form(mode) && host_.selected() != form.selection) {
        refresh_details(mode);
        host_.status_line().set(QStringLiteral("選択が変わりました。表示された対象を確認してから編集してください。"));
        return;
    }
    std::vector<std::pair<fields::FieldPath, std::string>> batch;
    for (const ShownField& field : form.specs) {
        const auto variable = form.values.find(field.path);
        if (variable == form.values.end()) continue;
        const QString& text = variable->second->value();
        // Untouched fields stay out of the batch, so an apply does not rewrite them.
        if (text == form.defaults.at(field.path)) continue;
        if (mode == FormMode::mission && detail_forms::is_start_time(field.path)) {
            const auto seconds = detail_forms::parse_start_time(text.toStdString());
            // One time that cannot be read stops the whole apply, including the other changed
            // fields; the input keeps its text for correction.
            if (!seconds) {
                host_.show_error(QStringLiteral("時刻を確認してください"),
                                 QStringLiteral("開始時刻は00:00:00～23:59:59の形式で入力してください。"));
                return;
            }
            batch.emplace_back(field.path, std::to_string(*seconds));
            continue;
        }
        batch.emplace_back(field.path, text.toStdString());
    }
    if (batch.empty()) {
        host_.status_line().set(QStringLiteral("変更する値がありません。"));
        return;
    }
    // Brings the stored drafts up to date first, so that the conflict check below sees what the
    // inputs now contain.
    _remember_detail_inputs(form);
    if (form.context) {
        detail_forms::Drafts drafts;
        if (const auto* kept = consent_drafts(host_.consent(), mode, *form.context))
            for (const auto& [path, draft] : *kept) drafts[path] = {draft.base.toStdString(), draft.value.toStdString()};
        std::map<fields::FieldPath, std::string> shown;
        for (const auto& [path, value] : form.defaults) shown[path] = value.toStdString();
        // Compares the value each draft started from with what the form shows now. A draft based
        // on 100 while the form shows 120 would overwrite someone else's edit unseen, so the user
        // is asked to revert and look at it.
        if (detail_forms::drafts_conflict(drafts, shown)) {
            host_.show_error(QStringLiteral("元の値が変更されています"),
                             QStringLiteral("入力後に元の値や編集可能な項目が変更されました。入力を控えてから「入力を戻す」で最新値を確認してください。"));
            return;
        }
    }
    // Taken before the batch is moved into the operation, since the message below still needs the
    // number.
    const std::size_t count = batch.size();
    const std::optional<editor::Selector> context = form.context;
    // Captures the editor, the mode and the batch by value and touches neither the form nor its
    // widgets, so it does not depend on rows that may be rebuilt meanwhile. Mission and route
    // fields share the call after the switch.
    std::function<std::any()> operation = [open, mode, batch = std::move(batch)]() -> std::any {
        switch (mode) {
            case FormMode::zones: return zones::apply_zone_fields(*open, batch);
            case FormMode::properties: return properties::apply_properties(*open, batch);
            case FormMode::mission:
            case FormMode::route: break;
        }
        return details::apply_fields(*open, batch);
    };
    host_.edit(std::move(operation),
               QStringLiteral("%1 項目をまとめて変更しました。").arg(static_cast<qulonglong>(count)), false,
               [this, mode, context] {
                   Form& applied = forms_.at(mode);
                   if (context) {
                       // The paths are copied first because drop_draft changes the map that drafts
                       // points into.
                       std::vector<fields::FieldPath> paths;
                       if (const auto* drafts = consent_drafts(host_.consent(), mode, *context))
                           for (const auto& [path, draft] : *drafts) paths.push_back(path);
                       for (const fields::FieldPath& path : paths)
                           host_.consent().drop_draft(mode_key(mode), *context, path);
                   }
                   // The refresh begins by remembering the inputs. With the variables forgotten,
                   // the text just applied is not stored again as a draft.
                   applied.values.clear();
                   // An apply that changed nothing is followed by no refresh of
                   // the views: the form shows the committed values itself.
                   refresh_details(mode);
               });
}

// Discards the typed values of the whole form and shows the committed ones. The drafts of other
// zones or groups in the same form go too, which is why the question states the full number.
void DetailForms::reload_details(FormMode mode) {
    _catch_up(mode);
    Form& form = forms_.at(mode);
    if (!form.page || host_.busy() || host_.closed()) return;
    // Brings the stored drafts in line with the inputs, so that the count below is right.
    _remember_detail_inputs(form);
    std::size_t count = 0;
    const auto& open = host_.editor();
    const auto& forms = host_.consent().detail_forms();
    if (const auto known = forms.find(mode_key(mode));
        open != nullptr && known != forms.end() && known->second.editor.lock() == open)
        for (const auto& [subject, drafts] : known->second.drafts) count += drafts.size();
    if (count > 0) {
        // A dialog lets other events run, so the document may be closed or replaced before it
        // returns. The editor's address and the epoch are noted now and checked afterwards, so
        // that an answer given for one document does not discard the input of another.
        const editor::Editor* origin = open.get();
        const std::uint64_t epoch = host_.document_epoch();
        const bool go = host_.ask_ok_cancel(
            QStringLiteral("未適用の入力を戻しますか"),
            QStringLiteral("この欄の未適用入力 %1 項目を破棄し、適用済みの値を表示します。別のグループの入力も対象です。")
                .arg(static_cast<qulonglong>(count)),
            "ja");
        if (!go || host_.busy() || !host_._document_current(origin, epoch)) return;
    }
    host_.consent().drop_form_drafts(mode_key(mode));
    // As after an apply, the variables are forgotten so that the refresh cannot turn the discarded
    // text into drafts again.
    form.values.clear();
    refresh_details(mode);
}

// ---------------------------------------------------------------------------
// Controls

void DetailForms::update_controls() {
    // A page shown while a job ran is filled as the job ends.
    if (!host_.busy() && !host_.closed()) _catch_up_shown();
    // Read after the catch-up above, which may have replaced the fields and inputs that the loop
    // goes through.
    const bool on = available();
    for (auto& [mode, form] : forms_) {
        if (!form.page) continue;
        form.apply->setEnabled(on && !form.specs.empty());
        // Reverting needs only an idle host and not a document, unlike applying, which also needs
        // at least one field.
        form.revert->setEnabled(!host_.busy());
        if (form.chooser != nullptr) form.chooser->setEnabled(on);
        // Without the command, the button keeps the state that _mark_unavailable gave it when it
        // was built.
        if (form.route_table != nullptr && host_.group_tab().has_command(GroupControl::route_table))
            form.route_table->setEnabled(host_.group_tab().command_enabled(GroupControl::route_table));
        // Newly built inputs get their state here as well, since the fills end with a call to this
        // method.
        for (const auto& [path, input] : form.inputs) input->setEnabled(on);
    }
}

}  // namespace quorvane::gui
