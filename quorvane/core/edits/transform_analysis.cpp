/*
 * Answers what a move of a selection would do from a cache tied to the editor's current state.
 * Both entry points go through state_of, which fills the links and ID counts once; summaries are
 * then kept per selection, together with the exceptions of descriptions that were refused. The
 * state's mutex guards the map alone: the description runs outside it, so threads asking at once
 * do not wait for each other's work.
 */
#include "quorvane/core/edits/transform_analysis.hpp"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "quorvane/core/edits/spatial_internal.hpp"

namespace quorvane::spatial {

namespace {

thread_local std::uint64_t walks_here = 0;
thread_local std::uint64_t summaries_here = 0;

// The summaries kept per state; a selection beyond them is described again.
constexpr std::size_t KEPT_SUMMARIES = 16;

// One state's analysis: made empty under the editor's analysis lock, filled
// under its own, so that a long walk never holds the other slots.
struct TransformState {
    std::once_flag walked;
    detail::Links links;
    detail::IdCounts counts;
    std::mutex mutex;
    std::map<std::vector<editor::Selector>, std::variant<TransformSummary, std::exception_ptr>> summaries;
};

std::shared_ptr<TransformState> state_of(const editor::Editor& editor) {
    // The slot hands back a shared_ptr<void>, so this cast holds only while the transform slot is
    // filled with a TransformState.
    const auto state = std::static_pointer_cast<TransformState>(
        editor.analysis(editor::Editor::AnalysisSlot::transform,
                        [] { return std::static_pointer_cast<void>(std::make_shared<TransformState>()); }));
    // If a walk throws, call_once leaves the flag unset and the next caller walks again.
    std::call_once(state->walked, [&] {
        ++walks_here;
        state->links = detail::_incoming_links(editor);
        state->counts = detail::_id_counts(editor);
    });
    return state;
}

}  // namespace

TransformSummary transform_summary(const editor::Editor& editor, std::span<const editor::Selector> selection) {
    const std::shared_ptr<TransformState> state = state_of(editor);
    // Order is part of the key: {A, B} and {B, A} are described and kept separately.
    std::vector<editor::Selector> key(selection.begin(), selection.end());
    {
        std::lock_guard lock(state->mutex);
        if (const auto found = state->summaries.find(key); found != state->summaries.end()) {
            if (const auto* error = std::get_if<std::exception_ptr>(&found->second)) std::rethrow_exception(*error);
            return std::get<TransformSummary>(found->second);
        }
    }
    // Two threads may both get here for one key; emplace then keeps the first result, and each
    // returns its own.
    ++summaries_here;
    const std::vector<editor::GroupRef> refs(selection.begin(), selection.end());
    std::variant<TransformSummary, std::exception_ptr> made;
    try {
        made = detail::_describe_transform(editor, refs, state->links, state->counts);
    } catch (...) {
        made = std::current_exception();
    }
    {
        std::lock_guard lock(state->mutex);
        // With 16 kept, the next result drops them all, not just the oldest.
        if (state->summaries.size() >= KEPT_SUMMARIES) state->summaries.clear();
        state->summaries.emplace(std::move(key), made);
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&made)) std::rethrow_exception(*error);
    return std::get<TransformSummary>(std::move(made));
}

void prepare_transform(const editor::Editor& editor, std::span<const editor::Selector> selection) {
    state_of(editor);
    if (selection.empty()) return;
    try {
        transform_summary(editor, selection);
    } catch (const std::exception&) {
        // Kept with the state: the reader meets it again.
    }
}

std::uint64_t detail::transform_walks_on_this_thread() { return walks_here; }
std::uint64_t detail::transform_summaries_on_this_thread() { return summaries_here; }

}  // namespace quorvane::spatial
