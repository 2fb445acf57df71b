// Trigger edits, and what may depend on trigger numbers.
//
// A whole-trigger delete or move renumbers the triggers and the keys of the
// generated `trig` sections, so anything in the mission that names the
// trigger table would afterwards point at other triggers. Two yes-or-no
// answers guard those edits, read from the current mission table and the
// archive members without running any Lua:
//  - `_outside_references`: a string of the mission table outside `trig`, a
//    dictionary or map-resource value, a script file or any other member may
//    reach the trigger table;
//  - `_custom_refusal`: `trig.custom` or `trig.customStartup` holds a string
//    that may reach the trigger indices (the two legacy loader lines that
//    walk a whole condition or action table are allowed).
//
// The scan is textual and fails closed: whatever it cannot read counts as a
// reference. Text is judged only for a literal reference to the trigger table
// (`mission.trig`, `mission["trig"]`); code, with its comments and string
// literals blanked, must also not name `mission` (other than for
// `mission.result`), the environment or debug tables, any loader, or use
// `env` other than for member access. A loader is refused whatever it loads.
// A name assembled at run time and a table reached through another global
// are not seen.
//
// Dictionary and map-resource members are read as they stand now (an earlier
// text edit counts, not the bytes the file was opened with); every other
// member is read from the archive's bytes. Nothing here raises for any
// mission content, and nothing changes.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <type_traits>

#include "quorvane/archive.hpp"
#include "quorvane/lua.hpp"
#include "quorvane/text.hpp"
#include "quorvane/triggers.hpp"

namespace quorvane::trigger_edit {

// True when one text may reach the trigger table: a trigger-table reference
// anywhere in it (comments and strings included) or, for code, the mission
// name, an environment, debug or loader word, or a misused `env` in the code
// left after blanking comments and strings.
bool _refuses(TextView text, bool code);

namespace detail {
// The code with every comment, short string and long string replaced by one
// space each (unterminated long forms run to the end, an unterminated short
// string to its line break).
Text _lua_code(TextView code);

// Exactly a legacy loader line, which compiles a whole condition or action
// table and names no trigger position.
bool _is_legacy_loader(TextView text);

// The answers over the mission table and member reads.
bool outside_references(const lua::LuaTable& mission_root, std::span<const archive::ArchiveMember> members,
                        const triggers::MemberTextFn& member_text);
bool custom_refusal(const lua::LuaTable& mission_root);
}  // namespace detail

// A mission view: the Editor, or a read-only candidate of a planned mission
// text, read through its `document()`, `archive()` and `member_text(name)`.
template <class View>
concept MissionView = requires(const View& v, TextView n) {
    (*v.document()).root();
    v.archive().members();
    v.member_text(n);
};

// True when a string of the mission table outside `trig`, or an archive
// member, may reach the trigger table.
template <MissionView View>
bool _outside_references(const View& view) {
    triggers::MemberTextFn text = [&view](TextView name, Text& scratch) -> const Text& {
        if constexpr (std::is_lvalue_reference_v<decltype(view.member_text(name))>) {
            return view.member_text(name);
        } else {
            scratch = view.member_text(name);
            return scratch;
        }
    };
    const auto& members = view.archive().members();
    return detail::outside_references((*view.document()).root(),
                                      std::span<const archive::ArchiveMember>(members), text);
}

// True when `trig.custom` or `trig.customStartup` holds a string that may
// reach the trigger indices.
template <MissionView View>
bool _custom_refusal(const View& view) {
    return detail::custom_refusal((*view.document()).root());
}

}  // namespace quorvane::trigger_edit
