/*
 * Holds the typed but unapplied detail inputs in one map of forms and settles what becomes of them
 * when an edit renumbers the paths they are keyed by. Every count compares a form's document with
 * the open one, so drafts typed in another document are ignored. An edit passes through three
 * steps that share one snapshot: `before_edit` takes it, `watched` wraps the operation and fills
 * the snapshot's moves, and `after_edit` reads them to drop drafts and choose the selection. The
 * confirm functions ask beforehand, from the same counts.
 */
#include "quorvane/gui/window/renumber_consent.hpp"

#include <numeric>
#include <optional>

#include "quorvane/gui/window/window_host.hpp"
#include "quorvane/gui/window/window_internal.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

// Has to match the mode under which the zone form records its drafts; with another spelling the
// zone count would find no form and answer 0.
inline constexpr std::string_view ZONE_FORM = "zones";

// Counts fields, not subjects: two fields typed for one group and one for another give 2 + 1 = 3.
std::size_t drafted_fields(const DetailForm& form) {
    return std::accumulate(form.drafts.begin(), form.drafts.end(), std::size_t{0},
                           [](std::size_t sum, const auto& context) { return sum + context.second.size(); });
}

void forget(DetailForm& form) {
    form.drafts.clear();
    // The next refresh rebuilds the form from the document.
    form.editor.reset();
}

}  // namespace

RenumberConsent::RenumberConsent(WindowHost& host) : host_(host) {}

void RenumberConsent::show_document(const std::string& mode, const std::shared_ptr<const editor::Editor>& document) {
    // Only the document changes here. Drafts still held by the form count for the new document
    // from now on, unless `drop_form_drafts` has removed them.
    _detail_forms[mode].editor = document;
    _update_detail_draft_summary();
}

void RenumberConsent::record_draft(const std::string& mode, const editor::Selector& subject,
                                   const fields::FieldPath& field, DetailDraft draft) {
    DetailForm& form = _detail_forms[mode];
    form.editor = host_.editor();
    // A second draft of the same field replaces the first, so typing on does not raise the count.
    form.drafts[subject][field] = std::move(draft);
    _update_detail_draft_summary();
}

void RenumberConsent::drop_draft(const std::string& mode, const editor::Selector& subject,
                                 const fields::FieldPath& field) {
    const auto form = _detail_forms.find(mode);
    if (form == _detail_forms.end()) return;
    const auto fields = form->second.drafts.find(subject);
    if (fields == form->second.drafts.end()) return;
    fields->second.erase(field);
    // A subject leaves the map with its last field, so the map holds no subject without a draft.
    if (fields->second.empty()) form->second.drafts.erase(fields);
    _update_detail_draft_summary();
}

void RenumberConsent::drop_form_drafts(const std::string& mode) {
    if (const auto found = _detail_forms.find(mode); found != _detail_forms.end()) found->second.drafts.clear();
    _update_detail_draft_summary();
}

void RenumberConsent::on_detail_drafts(std::function<void(std::size_t)> show) {
    show_summary_ = std::move(show);
    // Tells the count at once, so a new listener need not wait for the next change.
    _update_detail_draft_summary();
}

void RenumberConsent::_update_detail_draft_summary() const {
    if (show_summary_) show_summary_(_detail_draft_count());
}

void RenumberConsent::add_unapplied_count(std::function<std::size_t()> count) {
    other_counts_.push_back(std::move(count));
}

std::size_t RenumberConsent::_unapplied_draft_count() const {
    std::size_t count = _detail_draft_count();
    for (const auto& other : other_counts_) count += other();
    return count;
}

std::size_t RenumberConsent::_detail_draft_count() const {
    const auto& open = host_.editor();
    // Needed before the loop: a dropped or expired form locks to null, which would equal a null
    // open document and be counted.
    if (open == nullptr) return 0;
    std::size_t count = 0;
    for (const auto& [mode, form] : _detail_forms)
        if (form.editor.lock() == open) count += drafted_fields(form);
    return count;
}

std::size_t RenumberConsent::_zone_draft_count() const {
    const auto& open = host_.editor();
    const auto found = _detail_forms.find(std::string(ZONE_FORM));
    if (open == nullptr || found == _detail_forms.end() || found->second.editor.lock() != open) return 0;
    return drafted_fields(found->second);
}

void RenumberConsent::_forget_detail_drafts() {
    for (auto& [mode, form] : _detail_forms) forget(form);
    _update_detail_draft_summary();
}

void RenumberConsent::_forget_zone_drafts() {
    if (const auto found = _detail_forms.find(std::string(ZONE_FORM)); found != _detail_forms.end())
        forget(found->second);
    _update_detail_draft_summary();
}

bool RenumberConsent::_confirm_layout_change(QWidget* over) {
    const std::size_t count = _detail_draft_count();
    if (count == 0) return true;
    return host_.ask_ok_cancel(qs(DRAFTS_TITLE), qs(layout_change_question(count)), "ja", over);
}

bool RenumberConsent::_confirm_zone_drafts(QWidget* over) {
    const std::size_t count = _zone_draft_count();
    if (count == 0) return true;
    return host_.ask_ok_cancel(qs(DRAFTS_TITLE), qs(zone_drafts_question(count)), "ja", over);
}

bool RenumberConsent::_step_may_proceed(std::string_view label, bool redo) {
    // The qualified name reaches the free function; unqualified, the lookup would stop at this
    // member. Both questions go in as callbacks, so nothing is asked until that function calls
    // one.
    return gui::_step_may_proceed(
        label, redo, _zone_draft_count() > 0, [this] { return _confirm_zone_drafts(); },
        [this] { return _confirm_layout_change(); });
}

RenumberConsent::EditSnapshot RenumberConsent::before_edit() const {
    const auto& open = host_.editor();
    std::vector<editor::GroupInfo> groups = host_.selected_groups();
    std::vector<editor::Selector> selection;
    selection.reserve(groups.size());
    // Built before `groups` is moved into the snapshot, so both lists keep the same order.
    for (const editor::GroupInfo& group : groups) selection.push_back(group.selector);
    EditSnapshot snapshot;
    snapshot.origin = open;
    snapshot.selection = std::move(selection);
    snapshot.groups = std::move(groups);
    return snapshot;
}

std::function<std::any()> RenumberConsent::watched(const EditSnapshot& before, std::function<std::any()> operation) {
    // Captures the shared pointers rather than the snapshot, so the editor and the moves stay
    // alive until the worker is done.
    return [origin = before.origin, moves = before.moves, operation = std::move(operation)] {
        // A layout that cannot be read leaves the moves untold: the edit
        // counts as one that moved them.
        std::optional<LayoutMark> mark;
        if (origin != nullptr) {
            try {
                mark = _layout_mark(*origin);
            } catch (const std::exception&) {
            }
        }
        // An exception from the operation passes straight through and leaves the moves untold.
        std::any result = operation ? operation() : std::any();
        if (mark) {
            try {
                moves->layout = _layout_moved(*mark, *origin);
                moves->zones = _zone_layout_moved(*mark, *origin);
                // Set last, so a comparison that throws half way still counts as untold.
                moves->told = true;
            } catch (const std::exception&) {
            }
        }
        return result;
    };
}

std::vector<editor::Selector> RenumberConsent::after_edit(const EditSnapshot& before, bool structural) {
    const auto& open = host_.editor();
    // The moves describe `origin` only; if another document is open by now, they say nothing about
    // its drafts.
    const bool same = open != nullptr && open == before.origin;
    const EditSnapshot::Moves& moves = *before.moves;
    // With `told` and `zones` true, `layout` false and no structural edit, only the zone drafts go
    // and the selection returns unchanged.
    const bool renumbered = structural || (same && (!moves.told || moves.layout));
    if (renumbered) _forget_detail_drafts();
    if (same && (!moves.told || moves.zones)) _forget_zone_drafts();
    return renumbered ? _remapped_selection(before.groups, open.get()) : before.selection;
}

}  // namespace quorvane::gui
