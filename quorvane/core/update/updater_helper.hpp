// The update helper's groundwork: starting the helper and the program again
// as processes of their own, waiting for a process to end, the per-user
// update workspace with its log `update.log` and the helper's result
// `last-apply.json`, and the helper's command line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/platform_update.hpp"
#include "quorvane/core/local/settings.hpp"
#include "quorvane/core/update/updater_stage.hpp"

namespace quorvane::updater {

inline constexpr std::string_view BACKUP_PREFIX = ".qvn-old-";
inline constexpr std::string_view BACKUP_MARKER = "qvn-backup.json";
inline constexpr std::string_view USER_FILES = "user-files";
inline constexpr std::string_view WORKSPACE = "update";
inline constexpr std::string_view RESULT_NAME = "last-apply.json";
inline constexpr std::string_view LOG_NAME = "update.log";
inline constexpr std::uint64_t MAX_LOG_BYTES = 262144;
inline constexpr std::chrono::seconds EXIT_WAIT_SECONDS{60};
inline constexpr std::chrono::seconds MOVE_RETRY_SECONDS{5};
inline constexpr std::chrono::seconds CLEANUP_WAIT_SECONDS{30};
inline constexpr std::size_t MAX_LOG_LINE_CHARS = 2000;
// The reason the clean-up gives for a backup folder it keeps whole because
// the install folder does not check out; the install's problem follows in
// parentheses.
inline constexpr std::string_view BACKUP_KEPT_WHOLE = "kept whole: the install folder does not match its MANIFEST.json";
// The reason the clean-up gives for a staging folder it keeps because the
// install folder does not check out (its problem follows in parentheses):
// the staged bundle may be the only whole copy of a version.
inline constexpr std::string_view STAGE_KEPT = "kept: the install folder does not match its MANIFEST.json";

// The helper's parsed command line.
struct HelperArguments {
    std::optional<fs::path> target;
    std::optional<fs::path> stage;
    std::string expect_version;
    std::string from_version;
    std::int64_t wait_pid = 0;
    std::vector<std::string> problems;  // English
    bool operator==(const HelperArguments&) const = default;
};

// Reads "--apply-update" (dropped when first), then "--target", "--stage",
// "--expect-version", "--from-version" and "--wait-pid" pairs; see
// HelperArguments::problems for what does not read (a path value that is not
// UTF-8 text without NUL is one). Raises nothing but std::bad_alloc.
HelperArguments parse_helper_arguments(const std::vector<std::string>& arguments);

// The environment for a started copy of the program. This program has no
// packaged runtime of its own whose private variables a started copy could
// pick up, so the copy gets the environment as it is.
platform::EnvironmentList child_environment(const platform::EnvironmentList& environment = platform::environment_list());

// Starts the staged program as the helper (working folder: the staging
// folder) and returns its process id. Raises UpdateError when the staged
// program file is missing; an OS fault of the start passes on.
std::int64_t start_helper(const StagedUpdate& staged, const fs::path& target, std::int64_t wait_pid = 0);

// Starts the install folder's program with no arguments (working folder:
// the install folder); returns its process id; an OS fault passes on.
std::int64_t relaunch(const fs::path& target);

// True when the process has ended, or never existed, within the time.
bool wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout = EXIT_WAIT_SECONDS);

// True when another process with this id still runs.
bool process_alive(std::int64_t pid);

// The update workspace: "update" in the per-user data folder (not created).
fs::path workspace(const settings::Environment& environment = settings::process_environment());

// Appends one line to update.log: a UTC stamp, a space, the message with its
// line breaks as spaces, cut to 2000 characters, a line feed; a log past
// 256 KiB is first moved to update.log.1. Never raises.
void log(std::string_view message, const settings::Environment& environment = settings::process_environment()) noexcept;

// Writes last-apply.json, creating the workspace first. OS faults pass on.
void write_result(const nlohmann::json& document,
                  const settings::Environment& environment = settings::process_environment());

// The last result, once: read, then renamed last-apply.json.seen; no value
// when it is missing, unusable or cannot be renamed.
std::optional<nlohmann::json> take_result(const settings::Environment& environment = settings::process_environment());

// Copies one top-level entry of the staged bundle into the install folder.
using CopyEntry = std::function<void(const fs::path& from, const fs::path& to)>;

// A folder with its whole tree, a file with its dates and permission bits
// (on POSIX the install's: those of the folder it goes into, execute bits
// only where the staged file has them); never over an existing entry. Each
// file copied is flushed to the disk, and each folder after the entries
// copied into it.
void copy_entry(const fs::path& from, const fs::path& to);

// Replaces the program files of `target` with the staged bundle in
// `app_dir` so that the install folder holds a whole program file at every
// moment. A new hidden ".qvn-old-" backup folder gets its marker; the new
// entries are copied into it first and checked against the staged
// MANIFEST.json as it was before the copy (the install is untouched until
// then). Then the old top-level entries that the new version lacks move into
// the backup; each new entry takes its place in turn, the old entry of its
// name (those of the install folder's MANIFEST.json, and the list itself)
// moving into the backup and a user entry in the way into its "user-files"
// just before; last the old program file is kept in the backup (a second
// name, or a copy) and the new one replaces it by one rename. Returns the
// backup folder. Any failure is undone in reverse order; the UpdateError then
// says whether everything was put back (`restored`) and names the backup
// folder. A replacement whose process ended before its last rename is undone
// the same way by the next start's clean-up. The backup's marker names the
// helper's process (its id and start), so that no other start touches the
// backup while it works. Every copy is on the disk before the rename that
// checks it, and every rename's folders are flushed after it: the install
// is on the disk before this returns, and a power cut leaves the state of
// one step.
fs::path apply_staged(const fs::path& app_dir, const fs::path& target, std::string_view from_version,
                      std::string_view to_version, std::chrono::milliseconds retry = MOVE_RETRY_SECONDS,
                      const CopyEntry& copy = copy_entry);

// What the helper takes from the running program; tests put stand-ins in
// place.
struct HelperHooks {
    std::function<bool(std::int64_t pid, std::chrono::milliseconds timeout)> wait = [](std::int64_t pid, std::chrono::milliseconds t) {
        return wait_for_exit(pid, t);
    };
    std::string version = std::string(VERSION);     // the helper's own version
    std::optional<fs::path> own_folder;             // default: the folder of the running executable
    std::function<fs::path(const fs::path& app_dir, const fs::path& target, std::string_view from, std::string_view to)>
        apply = [](const fs::path& app, const fs::path& target, std::string_view from, std::string_view to) {
            return apply_staged(app, target, from, to);
        };
    std::function<std::int64_t(const fs::path& target)> relaunch = [](const fs::path& target) {
        return updater::relaunch(target);
    };
    bool may_relaunch = true;                        // false: never start the program again
    settings::Environment environment = settings::process_environment();
};

// The helper mode ("--apply-update ..."): waits for the old program, checks
// that it is the expected version and runs from a marked staging folder
// inside the install folder whose bundle still checks out, replaces the
// program files, starts the program again where the old or new version is
// in place and runnable, logs every step and records the outcome in
// last-apply.json. While it replaces the files, last-apply.json holds the
// state "unfinished", which stays when the helper ends before its outcome is
// written. The files copied in are checked against the staged list; a
// difference undoes the replacement. Returns 0 only when the update was
// applied. Never raises.
int run_helper(const std::vector<std::string>& arguments, const HelperHooks& hooks = HelperHooks{});

struct CleanupReport {
    std::vector<std::string> removed;                        // folder names
    std::vector<std::pair<std::string, std::string>> kept;   // folder name, reason
    // Backup folders (also in `removed`) of a replacement that did not
    // finish and was undone: the install holds the version it had before.
    std::vector<std::string> undone;
    bool operator==(const CleanupReport&) const = default;
};

// When this program started.
Clock::time_point program_started();

// The next start's clean-up of the install folder: waits up to `wait` for
// the helper (whose backup folders are left "in use" while it still runs,
// as is every backup whose marker names a helper process that still runs,
// with the staging folders beside it), then ends a replacement that did not
// finish by undoing it (a marked backup folder whose incoming folder still
// holds entries, whatever any list says: the old entries and the user's go
// back, the new ones are dropped, and the backup goes, listed in `removed`
// and `undone`; an empty incoming folder is a replacement that finished),
// removes the helper's own leftovers (its copies of the new entries, the
// temporary file of a marker never written, a backup folder holding nothing
// but its marker), removes marked staging folders whose process has ended
// and the listed program files of marked backup folders (a backup folder
// with anything else left is shown and kept), each only once the install's
// listed files and folders are flushed to the disk. While the install folder's own
// list and listed files do not all check out, no staging folder goes (kept
// with the reason STAGE_KEPT) and nothing of a backup goes, its MANIFEST.json
// included: the backup is kept whole and shown, with the reason
// BACKUP_KEPT_WHOLE; a backup that holds only the list puts it back into an
// install that has none first. Unmarked folders, and links, are never
// touched, but for a folder of exactly a backup folder's name, last changed
// before `empty_before`, that is empty or holds only the temporary file of
// its marker (a helper that ended while it marked its backup folder).
CleanupReport cleanup(const fs::path& folder, std::int64_t wait_pid = 0,
                      std::chrono::milliseconds wait = CLEANUP_WAIT_SECONDS,
                      Clock::time_point empty_before = program_started());

}  // namespace quorvane::updater
