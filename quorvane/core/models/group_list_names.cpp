#include "quorvane/core/models/group_list_names.hpp"

#include <mutex>

namespace quorvane::group_list {

namespace {

thread_local std::uint64_t made_here = 0;

// The slot's holder: made empty under the editor's analysis lock, filled
// once under its own.
struct NamesSlot {
    std::once_flag once;
    std::shared_ptr<const ListNames> names;
};

}  // namespace

std::shared_ptr<const ListNames> list_names(const editor::Editor& editor) {
    const auto slot = std::static_pointer_cast<NamesSlot>(editor.analysis(
        editor::Editor::AnalysisSlot::list_names, [] { return std::static_pointer_cast<void>(std::make_shared<NamesSlot>()); }));
    std::call_once(slot->once, [&] {
        ++made_here;
        auto names = std::make_shared<ListNames>();
        names->shown = ShownNames::read(editor);
        names->search = SearchKeys(editor.groups(), names->shown);
        slot->names = std::move(names);
    });
    return slot->names;
}

std::uint64_t detail::list_names_on_this_thread() { return made_here; }

}  // namespace quorvane::group_list
