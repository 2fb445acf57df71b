// Renames of groups and units, and the radio frequency of aircraft groups
// (`Editor::rename_group`, `rename_unit`, `set_frequency` and their helpers,
// declared with the editor), with the refusal that an acknowledgement lifts.
//
// A rename changes only the string literal of the name's declaration. Scripts,
// trigger rules, dictionary texts and other members find groups and units by
// name at run time and are never rewritten, so a rename first scans the whole
// mission for other occurrences of the current and the new name and refuses
// with `NameReferenceError` when one of them blocks, unless the caller
// acknowledges the references.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quorvane/editor_base.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/name_refs.hpp"

namespace quorvane::editor {

// A rename refused because the current or the new name occurs outside its
// declaration (or a member could not be searched). `scans` holds the scan of
// the current name under "old" and of the requested name under "new"; the
// message gives counts by reference kind and strength, never mission text.
// A subclass may carry a message of its own and keep `scans`.
class NameReferenceError : public EditorError {
public:
    using Scans = std::map<std::string, name_refs::NameReferenceScan>;

    explicit NameReferenceError(Scans scans_)
        : EditorError(name_refs::describe_reference_scans(scans_)), scans(std::move(scans_)) {}
    NameReferenceError(const std::string& message, Scans scans_) : EditorError(message), scans(std::move(scans_)) {}

    Scans scans;
};

// One declared unit: the selector of its group, its key in the group's
// `units` table and the unit table, which shares ownership of the document it
// was read from.
struct UnitDeclaration {
    std::vector<lua::LuaKey> group;
    lua::LuaKey key;
    std::shared_ptr<const lua::LuaTable> unit;
};

}  // namespace quorvane::editor
