/*
 * Builds a state's shown names and search keys together in the editor's analysis slot, counting
 * the builds per thread.
 */
#include "quorvane/core/models/group_list_names.hpp"

#include "quorvane/core/editor/editor_analysis.hpp"

namespace quorvane::group_list {

namespace {

thread_local std::uint64_t made_here = 0;

}  // namespace

std::shared_ptr<const ListNames> list_names(const editor::Editor& editor) {
    return editor::once_analysis<ListNames>(editor, editor::Editor::AnalysisSlot::list_names, [&] {
        ++made_here;
        auto names = std::make_shared<ListNames>();
        names->shown = ShownNames::read(editor);
        // The keys are folded from the shown names, so `shown` has to be filled first.
        names->search = SearchKeys(editor.groups(), names->shown);
        return std::shared_ptr<const ListNames>(std::move(names));
    });
}

std::uint64_t detail::list_names_on_this_thread() { return made_here; }

}  // namespace quorvane::group_list
