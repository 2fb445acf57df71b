// The window's unapplied inputs: counting them, dropping the ones keyed by
// paths that an edit renumbered, and asking before an edit that would.
#include <numeric>

#include "quorvane/gui/window/gui.hpp"
#include "quorvane/gui/window/gui_internal.hpp"
#include "quorvane/core/models/gui_layout.hpp"

namespace quorvane::gui {

using detail::qs;

namespace {

inline constexpr std::string_view ZONE_FORM = "zones";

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

std::size_t Quorvane::_unapplied_draft_count() {
    // The briefing tab and the weather panel add their drafts here.
    return _detail_draft_count();
}

std::size_t Quorvane::_detail_draft_count() {
    if (editor == nullptr) return 0;
    std::size_t count = 0;
    for (const auto& [mode, form] : _detail_forms)
        if (form.editor.lock() == editor) count += drafted_fields(form);
    return count;
}

std::size_t Quorvane::_zone_draft_count() {
    const auto found = _detail_forms.find(std::string(ZONE_FORM));
    if (editor == nullptr || found == _detail_forms.end() || found->second.editor.lock() != editor) return 0;
    return drafted_fields(found->second);
}

void Quorvane::_forget_detail_drafts() {
    for (auto& [mode, form] : _detail_forms) forget(form);
}

void Quorvane::_forget_zone_drafts() {
    if (const auto found = _detail_forms.find(std::string(ZONE_FORM)); found != _detail_forms.end())
        forget(found->second);
}

bool Quorvane::_confirm_layout_change() {
    const std::size_t count = _detail_draft_count();
    if (count == 0) return true;
    return ask_ok_cancel(qs(DRAFTS_TITLE), qs(layout_change_question(count)));
}

bool Quorvane::_confirm_zone_drafts() {
    const std::size_t count = _zone_draft_count();
    if (count == 0) return true;
    return ask_ok_cancel(qs(DRAFTS_TITLE), qs(zone_drafts_question(count)));
}

bool Quorvane::_step_may_proceed(std::string_view label, bool redo) {
    return gui::_step_may_proceed(
        label, redo, _zone_draft_count() > 0, [this] { return _confirm_zone_drafts(); },
        [this] { return _confirm_layout_change(); });
}

}  // namespace quorvane::gui
