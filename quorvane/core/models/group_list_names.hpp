// What the group list shows and searches of one state's groups (the names
// read from the dictionary and the folded search keys), made once per
// revision and kept in the editor. The window's edit job makes it on its
// worker before the job's result comes back, so that the list's refresh
// after an edit reads it instead of reading every group on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvane/core/editor/editor.hpp"
#include "quorvane/core/models/group_list.hpp"

namespace quorvane::group_list {

struct ListNames {
    // The names of groups named by dictionary keys.
    ShownNames shown;
    // The folded search keys of the editor's groups, in their order.
    SearchKeys search;
};

// The names of the editor's current state: kept per revision (a changed
// state never meets older names), made by the first caller. Safe to call
// from several threads at once while nobody changes the editor.
std::shared_ptr<const ListNames> list_names(const editor::Editor& editor);

namespace detail {
// How many times this thread has made them (the tests' check).
std::uint64_t list_names_on_this_thread();
}  // namespace detail

}  // namespace quorvane::group_list
