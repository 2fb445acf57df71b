/*
 * Offers the zone actions below the chooser and carries each one from its button to the edit and
 * back to the chooser. Enabling works from a map of reasons, where an empty reason means the
 * action may run, and the openers test the reason again before showing a dialog. Each opener notes
 * the editor, its epoch and its mission text first, and an apply goes through only against that
 * same state. Add, rename and vertex share one way of finishing, which moves the chooser,
 * refreshes the window and then writes the status line. Delete runs as a job instead, so its
 * dialog may be gone before the result arrives.
 */
#include "quorvane/gui/window/zone_tab.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/edits/crud.hpp"
#include "quorvane/core/mission/zone_analysis.hpp"
#include "quorvane/core/models/flow_dialog_model.hpp"
#include "quorvane/core/models/gui_readings.hpp"
#include "quorvane/gui/dialogs/flow_dialog.hpp"
#include "quorvane/gui/dialogs/zone_dialogs.hpp"
#include "quorvane/gui/window/renumber_consent.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// The reason line's colour and the parts its readings are joined with.
constexpr std::string_view ZONE_REASON_COLOUR = "#506579";
constexpr std::string_view ZONE_REASON_JOIN = " ／ ";
// How much of a reading the status line and the delete dialog show.
constexpr std::size_t ZONE_STATUS_CHARS = 400;
constexpr std::size_t ZONE_REFUSAL_CHARS = 500;
// How much of a new zone's name the done text shows.
constexpr std::size_t ZONE_NAME_CHARS = 80;

// Reads the zone table, while zone_crud_text below reads the table of the delete flow. Both are
// asked for "busy" and "stale", so the helper chosen decides whose wording is shown.
QString zone_text(std::string_view key, const form_dialog::TextParams& params = {}) {
    return qs(flow_dialog::text_of(flow_dialog::ZONE_TEXT, key, params));
}

QString zone_crud_text(std::string_view key, const form_dialog::TextParams& params = {}) {
    return qs(flow_dialog::text_of(flow_dialog::CRUD_TEXT, key, params));
}

// The reading of a zone reason or refusal, cut to `limit` characters on one
// line.
std::string zone_reading(std::string_view reason, std::size_t limit) {
    // The reason is turned into its reading first and cut afterwards, so the limit applies to the
    // text the user sees.
    return form_dialog::_bounded(_zone_reason_text(reason), limit);
}

// The text of a zone reason the core gives as a refusal.
template <class Read>
std::string reason_or_refusal(Read read) {
    // Gives one string for both outcomes: the reason returned, or the message of the EditorError
    // thrown instead. Callers can then test for an empty string alone. Other exceptions pass
    // through.
    try {
        return read();
    } catch (const editor::EditorError& refused) {
        return refused.what();
    }
}

// The message of the failure of a job, none for an error that is not a
// std::exception.
std::optional<std::string> zone_failure_message(const std::exception_ptr& error) {
    // An exception pointer shows its type only when rethrown, hence the throw and catch within one
    // function. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failed) {
        return std::string(failed.what());
    } catch (...) {
        return std::nullopt;
    }
}

// The reason line: plain text that wraps within its maximum width. A
// layout asks its height at the width of the row, wider than the line may
// be, and would leave the last lines cut: the height is the one at the width
// the line is shown at.
class ReasonLine : public QLabel {
public:
    explicit ReasonLine(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setStyleSheet(QStringLiteral("color: %1;").arg(qs(ZONE_REASON_COLOUR)));
        setWordWrap(true);
    }
    // With a maximum of 900 and a row 1400 wide, the layout gets the height for 900, where the
    // text wraps into more lines than it would at 1400.
    int heightForWidth(int width) const override { return QLabel::heightForWidth(std::min(width, maximumWidth())); }
};

}  // namespace

ZoneTab::ZoneTab(WindowHost& host) : host_(host) {}

ZoneTab::~ZoneTab() = default;

// ---------------------------------------------------------------------------
// Building

void ZoneTab::build() {
    // Without a chooser or a place for the actions no widget is made. The button map then stays
    // empty, which is what makes the later control updates return at once.
    ZoneChooser* chooser = host_.zone_chooser();
    if (chooser == nullptr || chooser->actions_place() == nullptr) return;
    _build_zone_actions(chooser->actions_place());
    // Choosing another zone changes what the actions may do; the form has
    // already shown it.
    if (QComboBox* box = chooser->chooser(); box != nullptr)
        connect(box, &QComboBox::activated, this, [this] { update_controls(); });
}

void ZoneTab::_build_zone_actions(QWidget* parent) {
    // The cast is unchecked, so the place the chooser gives must already have a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(parent->layout());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 6);
    // The keys must cover ACTIONS: the loop below looks each one up with at(), which throws for an
    // action without a command.
    const std::map<std::string_view, std::function<void()>> commands = {
        {"add", [this] { open_zone_add_dialog(); }},
        {"rename", [this] { open_zone_rename_dialog(); }},
        {"vertex", [this] { open_zone_vertex_dialog(); }},
        {"delete", [this] { open_zone_delete_dialog(); }},
    };
    for (const std::string_view action : ACTIONS) {
        QPushButton* button = host_.button(parent, zone_text(action), commands.at(action));
        button->setObjectName(QStringLiteral("zone_%1").arg(qs(action)));
        // A button stays off until the first control update has worked out its reason.
        button->setEnabled(false);
        ui_.zone_buttons[std::string(action)] = button;
        row->addWidget(button);
    }
    row->addStretch(1);
    column->addLayout(row);

    ui_.zone_reason_var = new widgets::TextVariable(parent);
    ui_.zone_reason_label = new ReasonLine(parent);
    ui_.zone_reason_label->setObjectName(QStringLiteral("zone_reason"));
    // This maximum is also the width at which ReasonLine works out its height.
    ui_.zone_reason_label->setMaximumWidth(900);
    ui_.zone_reason_label->setContentsMargins(0, 0, 0, 8);
    widgets::follow_variable(ui_.zone_reason_label, ui_.zone_reason_var);
    column->addWidget(ui_.zone_reason_label);
}

// ---------------------------------------------------------------------------
// The enable rule

void ZoneTab::update_controls() { _update_extension_controls(host_.extension_controls()); }

// Returns a copy, so a dialog can go on using the zone after the chooser has listed its zones
// anew. The position in the combo box is used as the index into chooser_zones(), so both must keep
// the same order.
std::optional<zones::ZoneInfo> ZoneTab::_selected_zone() const {
    const ZoneChooser* chooser = host_.zone_chooser();
    if (chooser == nullptr || host_.editor() == nullptr || chooser->chooser() == nullptr) return std::nullopt;
    const int index = chooser->chooser()->currentIndex();
    const std::vector<zones::ZoneInfo>& listed = chooser->chooser_zones();
    // The index is -1 when nothing is chosen, and it may lie past the end if the box and the list
    // are out of step; both count as no selection.
    if (index < 0 || static_cast<std::size_t>(index) >= listed.size()) return std::nullopt;
    return listed[static_cast<std::size_t>(index)];
}

// The map returned holds a key for each entry of ACTIONS on every path, which the control update
// relies on when it reads it with at().
std::map<std::string, std::string> ZoneTab::_zone_action_reasons() const {
    std::map<std::string, std::string> reasons;
    const auto every = [&](const std::string& reason) {
        for (const std::string_view action : ACTIONS) reasons[std::string(action)] = reason;
        return reasons;
    };
    const std::shared_ptr<editor::Editor>& open = host_.editor();
    if (open == nullptr) return every(zone_text("no_editor").toStdString());
    const ZoneChooser* chooser = host_.zone_chooser();
    // When the zones could not be read, that one error stands for all four actions, and the
    // document is not asked further.
    if (chooser != nullptr && !chooser->zones_error().empty()) return every(chooser->zones_error());
    // Adding needs no selected zone, so its reason is found before the selection is looked at.
    reasons["add"] = reason_or_refusal([&] { return zones::read_zones(*open)->add(); });
    const std::optional<zones::ZoneInfo> zone = _selected_zone();
    if (!zone) {
        const std::string pick = zone_text("pick").toStdString();
        reasons["rename"] = reasons["vertex"] = reasons["delete"] = pick;
        return reasons;
    }
    // The rename and vertex reasons were stored with the listed zone, while the delete reason is
    // asked of the open document on each call.
    reasons["rename"] = zone->rename_reason;
    reasons["vertex"] = zone->vertex_edit_reason;
    reasons["delete"] = reason_or_refusal([&] { return zones::zone_delete_reason(*open, zone->selector); });
    return reasons;
}

void ZoneTab::_update_extension_controls(const ExtensionControls& rule) {
    // The button map keeps its keys even when the widgets are destroyed, so the guarded pointer to
    // the reason variable is what tells that the row is gone.
    if (ui_.zone_buttons.empty() || ui_.zone_reason_var.isNull() || host_.closed()) return;
    if (rule.busy) {
        // Nothing is read of the document while a job owns it.
        for (auto& [action, button] : ui_.zone_buttons) button->setEnabled(false);
        ui_.zone_reason_var->set(zone_text("busy"));
        return;
    }
    const std::map<std::string, std::string> reasons = _zone_action_reasons();
    // With no zone chosen the other three already carry the "pick" reason; `chosen` holds them off
    // even if their reason were empty.
    const bool chosen = _selected_zone().has_value();
    QStringList readings;
    for (const std::string_view action : ACTIONS) {
        const std::string& reason = reasons.at(std::string(action));
        ui_.zone_buttons.at(std::string(action))
            ->setEnabled(rule.available() && reason.empty() && (action == "add" || chosen));
        // Equal readings are shown once: with no mission open all four actions have the same
        // reason, and the line says it one time rather than four. With no reasons the line becomes
        // empty.
        if (reason.empty()) continue;
        const QString reading = qs(_zone_reason_text(reason));
        if (!readings.contains(reading)) readings << reading;
    }
    const QString line = readings.join(qs(ZONE_REASON_JOIN));
    if (ui_.zone_reason_var->value() != line) ui_.zone_reason_var->set(line);
}

// ---------------------------------------------------------------------------
// The dialogs

bool ZoneTab::may_open() const { return host_.editor() != nullptr && !host_.blocked(); }

// `action_key` names a text such as "add_action", not a key of ACTIONS such as "add".
void ZoneTab::_refuse_action(std::string_view action_key, const std::string& reason) {
    host_.status_line().set(zone_text(
        "reason", {{"action", zone_text(action_key).toStdString()}, {"reason", zone_reading(reason, ZONE_STATUS_CHARS)}}));
}

void ZoneTab::_zone_changed(const editor::Editor* origin, std::uint64_t epoch, const editor::Selector& selector,
                            const std::optional<QString>& message) {
    // If another document has taken the place of the origin, the selector means nothing there, so
    // neither chooser, window nor status line is touched.
    if (!host_._document_current(origin, epoch)) return;
    // The selector is handed over before the refresh, so the chooser already has it while the
    // window refreshes. The message is set last, so it stands whatever the refresh wrote on the
    // status line.
    if (ZoneChooser* chooser = host_.zone_chooser(); chooser != nullptr) chooser->set_zone_pending(selector, std::nullopt);
    host_.refresh(host_.selected());
    if (message) host_.status_line().set(*message);
}

void ZoneTab::open_zone_add_dialog() {
    if (!may_open()) return;
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::uint64_t epoch = host_.document_epoch();
    // The reason is asked afresh, since the button's state dates from the last control update and
    // this opener can also be called directly.
    const std::string reason = reason_or_refusal([&] { return zones::zone_add_reason(*origin); });
    if (!reason.empty()) return _refuse_action("add_action", reason);
    // The text is taken before the dialog opens and shared with the submit, so that an apply
    // compares against the state the user was looking at.
    const auto expected = std::make_shared<const CompactText>(origin->text());
    // Shared because std::function holds its own copy of the lambda; a name written to a plain
    // captured value would not reach the done text below.
    const auto requested = std::make_shared<Text>();
    zone_form::AddSubmit submit = [this, origin, epoch, expected,
                                   requested](const zone_form::ZoneAddArguments& arguments) -> std::any {
        // The check stands before the edit so that a running job or a changed document stops the
        // apply first. Its return value is not used, so it can stop the submit only by throwing.
        // The edit is given the expected text as well.
        host_._check_current(origin.get(), epoch, *expected, zone_text("busy"), zone_text("stale"));
        *requested = arguments.name;
        // The optional values x, y and radius are read without a test, so the dialog must have set
        // them for "circle". Every other shape is taken as a polygon.
        if (arguments.shape == "circle")
            return zones::add_circle_zone(*origin, arguments.name, *arguments.x, *arguments.y, *arguments.radius,
                                          TextRef(*expected));
        std::vector<std::pair<zones::Number, zones::Number>> vertices;
        for (const auto& [x, y] : arguments.vertices) vertices.emplace_back(x, y);
        return zones::add_polygon_zone(*origin, arguments.name, vertices, TextRef(*expected));
    };
    zone_form::SuggestName suggest = [origin](TextView base) { return zones::suggest_unique_zone_name(*origin, base); };
    const form_dialog::DialogOutcome outcome =
        host_._modal_call([&] { return zone_form::show_zone_add_dialog(host_.root(), submit, suggest, "ja"); });
    if (!outcome.applied) return;
    // The pointer form of any_cast gives null for another type instead of throwing. Both add calls
    // must therefore yield exactly a zones::Selector, or the function ends here without a refresh
    // or a message.
    const auto* selector = std::any_cast<zones::Selector>(&outcome.result);
    if (selector == nullptr) return;
    _zone_changed(origin.get(), epoch, *selector,
                  zone_text("added", {{"name", form_dialog::_bounded(text::to_utf8(*requested), ZONE_NAME_CHARS)}}));
}

// The member pointer picks which stored reason applies, so rename and vertex differ only in that
// field, their texts and the two callables. The submit takes its arguments as `const auto&`, which
// lets one body serve both argument types.
template <class Edit, class Show>
void ZoneTab::_open_zone_step_dialog(std::string zones::ZoneInfo::* reason, std::string_view action,
                                     std::string_view done, Edit edit, Show show) {
    if (!may_open()) return;
    // This copy must live to the end of the function: `refusal` refers into it, and its selector
    // is used after the dialog has closed.
    const std::optional<zones::ZoneInfo> zone = _selected_zone();
    if (!zone) return;
    const std::string& refusal = (*zone).*reason;
    if (!refusal.empty()) return _refuse_action(action, refusal);
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::uint64_t epoch = host_.document_epoch();
    const auto expected = std::make_shared<const CompactText>(origin->text());
    // The submit is moved into the dialog, so the flag is shared to bring the result of the edit
    // back here.
    const auto recorded = std::make_shared<bool>(false);
    auto submit = [this, origin, epoch, expected, recorded, edit,
                   selector = zone->selector](const auto& arguments) {
        host_._check_current(origin.get(), epoch, *expected, zone_text("busy"), zone_text("stale"));
        *recorded = edit(*origin, selector, arguments, TextRef(*expected));
    };
    const form_dialog::DialogOutcome outcome = host_._modal_call([&] { return show(*zone, std::move(submit)); });
    if (!outcome.applied) return;
    // An edit that changes nothing records no step: the status line does not
    // say one.
    _zone_changed(origin.get(), epoch, zone->selector,
                  *recorded ? std::optional<QString>(zone_text(done)) : std::nullopt);
}

void ZoneTab::open_zone_rename_dialog() {
    // The selector taken before the rename is used again afterwards to show the zone, so it must
    // still find the zone under its new name.
    _open_zone_step_dialog(
        &zones::ZoneInfo::rename_reason, "rename_action", "renamed",
        [](editor::Editor& editor, const zones::Selector& selector, const zone_form::RenameArguments& arguments,
           TextRef expected) {
            return zones::rename_zone(editor, selector, arguments.new_name, arguments.acknowledge_references, expected);
        },
        [this](const zones::ZoneInfo& zone, zone_form::RenameSubmit submit) {
            return zone_form::show_zone_rename_dialog(host_.root(), zone.name, std::move(submit), "ja");
        });
}

void ZoneTab::open_zone_vertex_dialog() {
    // `edit` must return whether a step was recorded; moving a vertex to where it already is can
    // then close the dialog without a done text.
    _open_zone_step_dialog(
        &zones::ZoneInfo::vertex_edit_reason, "vertex_action", "vertex_done",
        [](editor::Editor& editor, const zones::Selector& selector, const zone_form::VertexArguments& arguments,
           TextRef expected) {
            return zones::move_polygon_vertex(editor, selector, arguments.index, arguments.x, arguments.y, expected);
        },
        [this](const zones::ZoneInfo& zone, zone_form::VertexSubmit submit) {
            return zone_form::show_zone_vertex_dialog(host_.root(), zone, std::move(submit), "ja");
        });
}

// ---------------------------------------------------------------------------
// The delete

void ZoneTab::open_zone_delete_dialog() {
    // This only prepares and shows the dialog; the delete itself starts in _apply_zone_delete when
    // the dialog calls back.
    if (!may_open()) return;
    const std::optional<zones::ZoneInfo> zone = _selected_zone();
    if (!zone) return;
    const std::shared_ptr<editor::Editor> origin = host_.editor();
    const std::string reason = reason_or_refusal([&] { return zones::zone_delete_reason(*origin, zone->selector); });
    if (!reason.empty()) return _refuse_action("delete_action", reason);
    // Declared outside the try because the dialog takes it over further down. A refusal while
    // describing the delete ends the flow on the status line, before a dialog exists.
    crud::DeletePreview preview;
    try {
        const std::vector<crud::ZoneRef> refs = {zone->selector};
        preview = crud::describe_delete_zones(*origin, refs);
    } catch (const editor::EditorError& refused) {
        host_.status_line().set(
            zone_text("delete_unavailable", {{"reason", zone_reading(refused.what(), ZONE_STATUS_CHARS)}}));
        return;
    }
    flow_dialog::FlowWindow window{
        host_.root(), [this](const QString& text) { host_.status_line().set(text); },
        [this](QWidget* over, const QString& title, const QString& text) {
            return host_.ask_ok_cancel(title, text, "ja", over);
        },
        [this](flow_dialog::FlowDialog* dialog) {
            // The slot is cleared only while it still holds this dialog, so one that reports late
            // does not drop its successor.
            if (host_.flow_dialog() == dialog) host_.set_flow_dialog(nullptr);
        }};
    // Editor, epoch, revision and text are recorded together here; the apply tests this record
    // with dialog_current before it starts the job.
    flow_dialog::FlowOrigin from{origin, host_.document_epoch(), origin->revision(),
                                 std::make_shared<const CompactText>(origin->text())};
    auto* dialog = new flow_dialog::DeleteZonesDialog(
        std::move(window), std::move(from), {zone->selector}, {text::to_utf8(zone->name)}, std::move(preview),
        [this](flow_dialog::DeleteZonesDialog& d, bool acknowledge) { _apply_zone_delete(d, acknowledge); });
    // The dialog is registered before it is shown, so the host already knows of it when it
    // appears.
    host_.set_flow_dialog(dialog);
    dialog->present();
}

void ZoneTab::_apply_zone_delete(flow_dialog::DeleteZonesDialog& dialog, bool acknowledge) {
    // The conditions are tested, the user is asked about zone drafts, and then they are tested
    // again, since the window goes on living while the question is open.
    if (host_.busy()) return dialog.fail(zone_crud_text("busy"));
    // A copy rather than a reference, because the job's callbacks need the origin even after the
    // dialog has been destroyed.
    const flow_dialog::FlowOrigin origin = dialog.origin();
    if (!dialog_current(host_, origin)) return dialog.fail(zone_crud_text("stale"));
    QPointer<flow_dialog::FlowDialog> asking(&dialog);
    if (!host_.consent()._confirm_zone_drafts(&dialog)) return;
    // A QPointer turns null when the dialog is destroyed, and closed() covers one that is closed
    // but still exists. In both cases there is nowhere left to show a failure.
    if (!asking || asking->closed()) return;
    // A job may have started, or run, while the question was open.
    if (host_.busy()) return dialog.fail(zone_crud_text("busy"));
    if (!dialog_current(host_, origin)) return dialog.fail(zone_crud_text("stale"));

    // After the delete the chooser keeps the place of the deleted zone.
    std::optional<std::size_t> place;
    // With zones A, B, C and B deleted, the place is 1, which is where C stands afterwards. If the
    // zone is not in the list, no place is passed on.
    if (const ZoneChooser* chooser = host_.zone_chooser(); chooser != nullptr) {
        const std::vector<zones::ZoneInfo>& listed = chooser->chooser_zones();
        for (std::size_t at = 0; at < listed.size(); ++at)
            if (!dialog.selectors().empty() && listed[at].selector == dialog.selectors().front()) place = at;
    }
    // Set before the job is requested, because the last test of this function reads a dialog still
    // pending with no job running as a job that did not start.
    dialog.set_pending(true);
    QPointer<flow_dialog::FlowDialog> alive(&dialog);
    host_.edit(
        [origin, selectors = dialog.selectors(), acknowledge] {
            // The job uses only its own captured values, neither the dialog nor the window; the
            // copied origin keeps the expected text alive for it.
            const std::vector<crud::ZoneRef> refs(selectors.begin(), selectors.end());
            return std::any(crud::delete_zones(*origin.editor, refs, acknowledge, *origin.expected_text));
        },
        [acknowledge](const std::any& result) {
            // The cast needs exactly std::int64_t; a delete_zones result of another integer type
            // would throw here.
            return zone_text(acknowledge ? "deleted_ack" : "deleted",
                             {{"count", std::to_string(std::any_cast<std::int64_t>(result))}});
        },
        false,
        [this, alive, place] {
            // The chooser is told its place even when the dialog is gone; only the closing of the
            // dialog depends on it.
            if (ZoneChooser* chooser = host_.zone_chooser(); chooser != nullptr)
                chooser->set_zone_pending(std::nullopt, place);
            if (alive) alive->finish();
        },
        [alive, origin](std::exception_ptr error) {
            // Returns true exactly when the dialog has shown the failure, and false when the
            // dialog is gone or the error carries no message.
            if (!alive) return false;
            // The text is compared before the error is read: if the mission has changed since the
            // dialog opened, "stale" is shown whatever the error says.
            if (!(origin.editor->text() == *origin.expected_text)) {
                alive->fail(zone_crud_text("stale"));
                return true;
            }
            const std::optional<std::string> message = zone_failure_message(error);
            if (!message) return false;
            alive->fail(zone_crud_text("refused", {{"reason", zone_reading(*message, ZONE_REFUSAL_CHARS)}}));
            return true;
        });
    // The job did not start (another one took the window meanwhile).
    if (!host_.busy() && alive && alive->pending()) alive->fail(zone_crud_text("busy"));
}

}  // namespace quorvane::gui
