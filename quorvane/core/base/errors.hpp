// The error map of the core: the two bases, every error class the core
// raises (declared in the module that owns it), what the window catches
// around a job, and the one way a module refuses.
//
// Every error class of the core:
//
//   std::runtime_error
//   ├── ValueError                      a refusal of a value (below)
//   │   ├── text::EncodeError           a text that cannot be encoded as UTF-8
//   │   ├── decimal::DecimalError       a decimal beyond its exponent or digit bounds
//   │   ├── lua::LuaError               a Lua text that cannot be read
//   │   │   ├── lua::LuaSyntaxError     not a table literal (with its position)
//   │   │   └── lua::LuaLimitError      beyond a size or depth limit
//   │   ├── editor::EditorError         an edit, copy, save or read refused; nothing changed
//   │   │   ├── editor::NameReferenceError      a rename blocked by references (editor_rename.hpp)
//   │   │   │   └── zones::ZoneNameReferenceError   the same for a zone rename
//   │   │   ├── editor::SaveIOError     an operating-system fault of a save (editor_save.hpp)
//   │   │   ├── route_risk::RouteAcknowledgementRequired   a route edit of a script-bearing
//   │   │   │                           mission without acknowledgement (carries its RouteRisk)
//   │   │   └── trigger_rules_dialog::HostBusyError   the window's structure probe found
//   │   │                               another job running (the dialog retries)
//   │   ├── catalog::CatalogError       an installation or cache that cannot be used
//   │   ├── placement_dialog::FormError   a field of the placement form that cannot be converted
//   │   ├── trigger_rules_dialog::RuleInputError   a typed trigger argument the form refuses
//   │   ├── geo_lines::LineDataError    coastline or border data that cannot be read
//   │   ├── route_timing::EtaUnsupported   a route timing the ETA rule cannot reproduce (with its code)
//   │   ├── route_table::DraftError     a route table draft operation refused (with its code)
//   │   ├── triggers::TriggerError      a trigger table that cannot be read or written
//   │   ├── new_mission::NewMissionError   the form values of a new mission refused
//   │   ├── new_mission_dialog::FormError   a text of the new-mission form that cannot be read
//   │   ├── settings::SettingsError     a setting value or settings file refused
//   │   ├── recovery::RecoveryError     a recovery copy refused, unwritable or not restorable
//   │   ├── update_signature::SignatureError   an update envelope refused (Japanese text)
//   │   └── update_signature::JsonDepthError   an update envelope or manifest nested too deeply
//   ├── TypeError                       a programming error (below)
//   ├── archive::ArchiveError           a .miz that cannot be read or written (keeps its cause)
//   ├── updater::UpdateError            an update step refused or failed (English detail,
//   │   │                               Japanese message)
//   │   └── updater::UpdateCancelled    a download the user cancelled
//   ├── updater::HttpStatusError        an update request answered outside 200 to 299
//   ├── updater::TransportError         an update request that failed on the network
//   └── zip::ZipError                   the ZIP layer's own faults, wrapped by the archive
//       └── zip::ExtraFieldError
//   std::system_error
//   ├── platform::OSError               an operating-system fault, with the path
//   └── map_tiles::TileRequestError     a tile request that got no reply ("tile request failed")
//
// What the window catches around a job (everything else is a fault of the
// program and ends the job as one):
//
//   job                      catch                               shows
//   open a mission           archive::ArchiveError, ValueError   the message
//                            (Lua and editor errors), OSError
//   any edit                 editor::NameReferenceError          the reference dialog (may retry
//                                                                 with the acknowledgement)
//                            ValueError                          the message; nothing changed
//   save                     editor::SaveIOError, EditorError    the message with its notes
//   catalog, harvest         catalog::CatalogError, OSError      the message
//   new mission              new_mission::NewMissionError,       the message
//                            archive::ArchiveError
//   recovery restore,        recovery::RecoveryError (every      the Japanese reading of the
//   discard                  other error as well)                English reason, and an error box
//
// `TypeError` is only for programming errors: a caller broke a contract that
// the C++ types cannot express. The window never catches it on purpose.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// A refusal of a value: bad input, a broken rule, an edit that cannot be made.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed a value of a kind the operation does not take, where the
// C++ types cannot rule that out by themselves.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises the refusal `E` with its English message: the one refusal helper of
// every module (`refuse<editor::EditorError>("Name is already in use")`).
template <class E>
[[noreturn]] void refuse(const std::string& message) {
    throw E(message);
}

}  // namespace quorvane
