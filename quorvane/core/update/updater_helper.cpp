// The update helper's groundwork: processes, the workspace, its log and
// result, and the helper's command line.
#include "quorvane/core/update/updater_helper.hpp"

#include "quorvane/core/update/updater_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>
#include <typeinfo>
#include <variant>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/platform_update.hpp"

namespace quorvane::updater {

namespace {

using detail::path_from_utf8;
using detail::path_utf8;

// Flushes the folders of a rename (the one it went into, then the one it
// came from), so that the rename survives a power cut before the next step.
void flush_rename(const fs::path& from, const fs::path& to) {
    platform::sync_folder(to.parent_path());
    if (from.parent_path() != to.parent_path()) platform::sync_folder(from.parent_path());
}

// A rename retried every 0.25 s for `retry` (a scanner may still hold a
// file that was just released): into a place that is free, or with
// `replacing` over the file there, in one step; its folders are flushed
// after it.
void move_retrying(const fs::path& from, const fs::path& to, std::chrono::milliseconds retry, bool replacing = false) {
    const auto deadline = std::chrono::steady_clock::now() + retry;
    while (true) {
        try {
            if (replacing) {
                platform::replace(from, to);
            } else {
                platform::rename_new(from, to);
            }
            break;
        } catch (const platform::OSError&) {
            if (std::chrono::steady_clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    flush_rename(from, to);
}

// Creates a folder of the helper's own (with any missing above it) and
// flushes the folder that holds it.
void create_flushed_folder(const fs::path& folder) {
    platform::create_folders_owner_only(folder);
    platform::sync_folder(folder.parent_path());
}

std::string kind_of(const std::exception& e) {
    if (dynamic_cast<const platform::OSError*>(&e) != nullptr) return "OSError";
    if (dynamic_cast<const fs::filesystem_error*>(&e) != nullptr) return "OSError";
    if (dynamic_cast<const UpdateError*>(&e) != nullptr) return "UpdateError";
    return "Error";
}

std::string fault_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown fault";
    }
}

std::string fault_kind(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return kind_of(e);
    } catch (...) {
        return "Error";
    }
}

bool exists_no_follow(const fs::path& path) { return platform::examine(path).has_value(); }

constexpr const char* INSTALLED_MISMATCH = "更新ファイルの中身が MANIFEST.json と一致しません。";

// A path argument: UTF-8 text without NUL that the system's path type takes;
// no value for anything else.
std::optional<fs::path> path_argument(const std::string& value) {
    if (text::invalid_utf8_offset(value) || value.find('\0') != std::string::npos) return std::nullopt;
    try {
        return path_from_utf8(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

namespace detail {

namespace {

StepHook& step_hook() {
    static StepHook hook;
    return hook;
}

}  // namespace

void set_step_hook(StepHook hook) { step_hook() = std::move(hook); }

ScopedStepHook::ScopedStepHook(StepHook hook) : previous_(step_hook()) { step_hook() = std::move(hook); }

ScopedStepHook::~ScopedStepHook() { step_hook() = std::move(previous_); }

void at_step(std::string_view step) {
    if (const StepHook& hook = step_hook()) hook(step);
}

}  // namespace detail

HelperArguments parse_helper_arguments(const std::vector<std::string>& arguments) {
    HelperArguments out;
    std::size_t i = !arguments.empty() && arguments[0] == "--apply-update" ? 1 : 0;
    for (; i < arguments.size(); i += 2) {
        const std::string& flag = arguments[i];
        const bool known = flag == "--target" || flag == "--stage" || flag == "--expect-version" ||
                           flag == "--from-version" || flag == "--wait-pid";
        if (!known || i + 1 >= arguments.size()) {
            out.problems.push_back("unexpected argument " + quoted::quote_text(flag));
            break;
        }
        const std::string& value = arguments[i + 1];
        if (flag == "--target" || flag == "--stage") {
            std::optional<fs::path>& slot = flag == "--target" ? out.target : out.stage;
            slot = path_argument(value);
            if (!slot) out.problems.push_back(quoted::quote_text(flag) + " is not a path");
        } else if (flag == "--expect-version") {
            out.expect_version = value;
        } else if (flag == "--from-version") {
            out.from_version = value;
        } else {
            std::int64_t pid = 0;
            bool digits = !value.empty() && value.size() <= 18;
            for (std::size_t k = 0; k < value.size() && digits; ++k) {
                const char c = value[k];
                if (k == 0 && (c == '-' || c == '+') && value.size() > 1) continue;
                digits = c >= '0' && c <= '9';
            }
            if (digits) {
                for (const char c : value) {
                    if (c >= '0' && c <= '9') pid = pid * 10 + (c - '0');
                }
                if (value[0] == '-') pid = -pid;
                out.wait_pid = pid;
            } else {
                out.problems.push_back("wait pid is not a number");
            }
        }
    }
    if (!out.target || !out.stage || !version_key(out.expect_version)) {
        out.problems.push_back("target, stage and expected version are required");
    }
    return out;
}

platform::EnvironmentList child_environment(const platform::EnvironmentList& environment) { return environment; }

std::int64_t start_helper(const StagedUpdate& staged, const fs::path& target, std::int64_t wait_pid) {
    const fs::path helper = staged.app_dir / std::string(EXE_NAME);
    const std::optional<platform::FileStatus> status = platform::examine(helper);
    if (!status || status->kind != platform::FileKind::regular) {
        throw UpdateError("helper missing: " + path_utf8(helper),
                          "更新ファイルの中身が想定と違います。");
    }
    return platform::start_detached(platform::DetachedStart{
        helper,
        {"--apply-update", "--target", path_utf8(target), "--stage", path_utf8(staged.root), "--expect-version",
         staged.version, "--from-version", std::string(VERSION), "--wait-pid",
         std::to_string(wait_pid != 0 ? wait_pid : platform::process_id())},
        staged.root,
        child_environment()});
}

std::int64_t relaunch(const fs::path& target) {
    return platform::start_detached(
        platform::DetachedStart{target / std::string(EXE_NAME), {}, target, child_environment()});
}

bool wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) { return platform::wait_for_exit(pid, timeout); }

bool process_alive(std::int64_t pid) {
    return pid != 0 && pid != platform::process_id() && !platform::wait_for_exit(pid, std::chrono::milliseconds(0));
}

fs::path workspace(const settings::Environment& environment) {
    return settings::default_data_folder(environment) / std::string(WORKSPACE);
}

void log(std::string_view message, const settings::Environment& environment) noexcept {
    try {
        const fs::path folder = workspace(environment);
        platform::create_folders_owner_only(folder);
        const fs::path file = folder / std::string(LOG_NAME);
        const std::optional<platform::FileStatus> status = platform::examine(file);
        if (status && status->kind != platform::FileKind::regular) return;  // not ours to write
        if (status && status->size > MAX_LOG_BYTES) {
            platform::replace(file, folder / (std::string(LOG_NAME) + ".1"));
        }
        Text line = text::from_utf8(format_utc(Clock::now()) + " " + std::string(message));
        for (char32_t& c : line) {
            if (c == U'\r' || c == U'\n') c = U' ';
        }
        if (line.size() > MAX_LOG_LINE_CHARS) line.resize(MAX_LOG_LINE_CHARS);
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << text::to_utf8(line) << '\n';
    } catch (...) {
        // Logging never raises.
    }
}

void write_result(const nlohmann::json& document, const settings::Environment& environment) {
    const fs::path folder = workspace(environment);
    platform::create_folders_owner_only(folder);
    detail::_write_json(folder / std::string(RESULT_NAME), document);
}

std::optional<nlohmann::json> take_result(const settings::Environment& environment) {
    try {
        const fs::path folder = workspace(environment);
        const fs::path file = folder / std::string(RESULT_NAME);
        std::optional<nlohmann::json> result = detail::_read_json(file);
        if (!result) return std::nullopt;
        platform::replace(file, folder / (std::string(RESULT_NAME) + ".seen"));
        return result;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The permission bits an entry copied into `to` gets. The staging folder is
// the owner's alone, so its bits are not the install's: on POSIX a folder
// gets those of the folder it goes into, a file the same without the execute
// bits unless the staged file may be executed. Elsewhere the staged bits.
fs::perms installed_permissions(const fs::path& from, const fs::path& to, bool folder) {
    const fs::perms staged = fs::status(from).permissions();
#ifdef _WIN32
    (void)to;
    (void)folder;
    return staged;
#else
    const fs::perms parent = fs::status(to.parent_path()).permissions() & fs::perms::all;
    const fs::perms execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if (folder || (staged & fs::perms::owner_exec) != fs::perms::none) return parent;
    return parent & ~execute;
#endif
}

}  // namespace

void copy_entry(const fs::path& from, const fs::path& to) {
    const std::optional<platform::FileStatus> status = platform::examine(from);
    if (!status) throw platform::OSError(ENOENT, from);
    if (status->kind == platform::FileKind::directory) {
        if (!fs::create_directory(to)) throw platform::OSError(EEXIST, to);
        fs::permissions(to, installed_permissions(from, to, true));
        for (const platform::DirectoryEntry& entry : platform::list_directory(from)) {
            copy_entry(from / entry.name, to / entry.name);
        }
        platform::sync_folder(to);
        return;
    }
    if (status->kind != platform::FileKind::regular) throw platform::OSError(EINVAL, from);
    fs::copy_file(from, to, fs::copy_options::none);
    fs::permissions(to, installed_permissions(from, to, false));
    fs::last_write_time(to, fs::last_write_time(from));
    platform::sync_file(to);
}

namespace {

constexpr const char* UNDONE_MESSAGE =
    "更新を適用できませんでした。元の版のままです。他に Quorvane が動いていないか確認してください。";

// Keeps `file` under the name `kept` too: a second name of the same file,
// or where the volume has none, a copy with its dates and permission bits.
// The copy is made in the folder `scratch` and renamed to `kept` once whole
// and on the disk, so `kept` never names a part of the file (an undo puts it
// in place). The folder of `kept` is flushed after.
void keep_copy(const fs::path& file, const fs::path& kept, const fs::path& scratch) {
    bool linked = false;
    try {
        platform::hard_link(file, kept);
        linked = true;
    } catch (const platform::OSError&) {
        // A volume without hard links: a copy.
    }
    if (linked) {
        platform::sync_folder(kept.parent_path());
        return;
    }
    platform::create_folders_owner_only(scratch);
    const fs::path part = scratch / kept.filename();
    try {
        std::error_code ec;
        fs::remove(part, ec);
        fs::copy_file(file, part, fs::copy_options::none);
        fs::last_write_time(part, fs::last_write_time(file));
        platform::sync_file(part);
        platform::rename_new(part, kept);
        flush_rename(part, kept);
    } catch (...) {
        platform::remove_tree_quietly(scratch);
        throw;
    }
    std::error_code ec;
    fs::remove(scratch, ec);
}

// Whether two regular files hold the same bytes (the same file under two
// names does).
bool same_bytes(const fs::path& a, const fs::path& b) {
    const std::optional<platform::FileStatus> sa = platform::examine(a), sb = platform::examine(b);
    if (!sa || !sb || sa->kind != platform::FileKind::regular || sb->kind != platform::FileKind::regular) return false;
    if (sa->device == sb->device && sa->inode == sb->inode && sa->inode != 0) return true;
    if (sa->size != sb->size) return false;
    platform::File fa = platform::open_read(a), fb = platform::open_read(b);
    std::string ba(65536, '\0'), bb(65536, '\0');
    while (true) {
        const std::size_t na = fa.read(ba.data(), ba.size());
        std::size_t nb = 0;
        while (nb < na) {
            const std::size_t got = fb.read(bb.data() + nb, na - nb);
            if (got == 0) return false;
            nb += got;
        }
        if (na == 0) return fb.read(bb.data(), 1) == 0;
        if (std::string_view(ba.data(), na) != std::string_view(bb.data(), na)) return false;
    }
}

// The backup folder's own entries at its top, as opposed to the old
// entries of the install moved into it.
bool backup_own_name(const std::string& name) {
    return name == BACKUP_MARKER || name == USER_FILES || name == detail::COPYING || name == detail::INCOMING;
}

// Undoes a replacement of `target` whose backup folder holds the incoming
// folder, the last step first, each step on its own (a step that ends
// halfway is finished by undoing again), and returns the faults:
// 1. the program file: when the one in place is not the old one, a second
//    name of it goes back into the incoming folder and the kept old one
//    replaces it by one rename (so a program file is always there); when it
//    is the old one, the name it was kept under goes;
// 2. each new entry in place goes back into the incoming folder, the last
//    first;
// 3. each user entry moves back from "user-files", then each old entry from
//    the backup folder.
// Without faults the backup folder goes with the copies of the new entries
// (renamed out of the incoming folder first).
// `new_names` are the new version's top-level entries in the order they
// were put in place.
std::vector<std::string> undo_replacement(const fs::path& target, const fs::path& backup,
                                          const std::vector<std::string>& new_names, std::chrono::milliseconds retry) {
    const fs::path incoming = backup / std::string(detail::INCOMING);
    const fs::path user_files = backup / std::string(USER_FILES);
    const std::string exe_name(EXE_NAME);
    const fs::path exe = target / exe_name;
    std::vector<std::string> faults;
    const auto attempt = [&faults](const std::string& what, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            faults.push_back(what + ": " + e.what());
        }
    };
    bool program_handled = false;
    attempt("restore " + exe_name, [&] {
        std::optional<fs::path> kept;
        for (const fs::path& at : {backup / exe_name, user_files / exe_name}) {
            if (!kept && exists_no_follow(at)) kept = at;
        }
        if (!kept) return;
        program_handled = true;
        if (same_bytes(exe, *kept)) {
            platform::remove(*kept);
            return;
        }
        if (exists_no_follow(exe) && !exists_no_follow(incoming / exe_name)) {
            keep_copy(exe, incoming / exe_name, backup / std::string(detail::COPYING));
        }
        move_retrying(*kept, exe, retry, true);
    });
    for (auto it = new_names.rbegin(); it != new_names.rend(); ++it) {
        if (*it == exe_name && program_handled) continue;
        const fs::path name = path_from_utf8(*it);
        attempt("remove " + *it, [&] {
            if (!exists_no_follow(incoming / name) && exists_no_follow(target / name)) {
                move_retrying(target / name, incoming / name, retry);
            }
        });
    }
    const auto names_in = [&](const fs::path& folder, bool own_too) {
        std::vector<std::string> names;
        if (!exists_no_follow(folder)) return names;
        for (const platform::DirectoryEntry& e : platform::list_directory(folder)) {
            const std::string name = path_utf8(e.name);
            if (own_too || !backup_own_name(name)) names.push_back(name);
        }
        std::sort(names.rbegin(), names.rend());
        return names;
    };
    attempt("restore user files", [&] {
        for (const std::string& name : names_in(user_files, true)) {
            attempt("restore user file " + name,
                    [&] { move_retrying(user_files / path_from_utf8(name), target / path_from_utf8(name), retry); });
        }
    });
    attempt("restore", [&] {
        for (const std::string& name : names_in(backup, false)) {
            attempt("restore " + name,
                    [&] { move_retrying(backup / path_from_utf8(name), target / path_from_utf8(name), retry); });
        }
    });
    if (faults.empty()) {
        // The copies leave the incoming folder by one rename before they are
        // removed: an incoming folder that a stop left holding some of them
        // would be taken for a replacement that did not finish, whose undo
        // would move the old entries now in place into it. Where the rename
        // fails, the incoming folder stays whole with the backup for a later
        // start.
        const fs::path copying = backup / std::string(detail::COPYING);
        platform::remove_tree_quietly(copying);
        bool copies_out = false;
        try {
            if (exists_no_follow(incoming)) {
                platform::rename_new(incoming, copying);
                flush_rename(incoming, copying);
            }
            copies_out = true;
        } catch (...) {
            // Left whole for a later start.
        }
        if (copies_out) {
            platform::remove_tree_quietly(copying);
            std::error_code ec;
            fs::remove(user_files, ec);
            fs::remove(backup / std::string(BACKUP_MARKER), ec);
            fs::remove(backup, ec);
        }
    }
    return faults;
}

}  // namespace

fs::path apply_staged(const fs::path& app_dir, const fs::path& target, std::string_view from_version,
                      std::string_view to_version, std::chrono::milliseconds retry, const CopyEntry& copy) {
    // 1 and 2: the old top-level entries that are there.
    const BundleManifest manifest = read_bundle_manifest(target);
    std::set<std::string> listed{std::string(BUNDLE_MANIFEST)};
    for (const auto& [path, file] : manifest) listed.insert(path.substr(0, path.find('/')));
    std::vector<std::string> old_entries;
    for (const std::string& name : listed) {
        if (exists_no_follow(target / path_from_utf8(name))) old_entries.push_back(name);
    }
    const auto is_old = [&](const std::string& name) {
        return std::binary_search(old_entries.begin(), old_entries.end(), name);
    };

    // 3: the new ones.
    std::vector<std::string> new_entries;
    for (const platform::DirectoryEntry& entry : platform::list_directory(app_dir)) new_entries.push_back(path_utf8(entry.name));
    std::sort(new_entries.begin(), new_entries.end());
    const auto has = [&](std::string_view name) {
        return std::find(new_entries.begin(), new_entries.end(), name) != new_entries.end();
    };
    if (!has(EXE_NAME) || !has(BUNDLE_MANIFEST)) {
        throw UpdateError("staged bundle is incomplete", "更新ファイルの中身が想定と違います。");
    }
    // An old entry moved into the backup must not take the name of one of
    // the backup's own.
    for (const std::string& name : old_entries) {
        if (backup_own_name(name)) {
            throw UpdateError("the install folder's MANIFEST.json lists a name of the backup folder's own: " + name,
                              "更新を適用できませんでした。元の版のままです。");
        }
    }
    // The list the copies are checked against, read before anything is
    // copied.
    const BundleManifest staged_list = read_bundle_manifest(app_dir);

    // 4: the backup folder with its marker. A folder whose marker could not
    // be written is removed again: without it no clean-up would ever touch
    // the folder.
    // The marker names the helper's process by its id and its start (an id
    // the system gives again later is not this helper's): a start of the
    // program while the helper works leaves the backup alone.
    detail::at_step("make the backup folder");
    const fs::path backup = platform::create_new_folder(target, BACKUP_PREFIX, 4);
    try {
        detail::_hide(backup);
        detail::at_step("write the marker");
        nlohmann::json marker{{"schema", 1},
                              {"kind", "backup"},
                              {"from", std::string(from_version)},
                              {"to", std::string(to_version)},
                              {"created_utc", format_utc(Clock::now())},
                              {"pid", platform::process_id()}};
        if (const std::optional<std::uint64_t> started = platform::process_start_time(platform::process_id())) {
            marker["pid_started"] = *started;
        }
        detail::_write_json(backup / std::string(BACKUP_MARKER), marker);
        platform::sync_folder(target);
    } catch (...) {
        platform::remove_tree_quietly(backup);
        throw;
    }

    const auto fail = [&](std::exception_ptr error, const std::vector<std::string>& faults) {
        if (faults.empty()) {
            throw UpdateError("replacement failed and was undone: " + fault_kind(error) + ": " + fault_text(error),
                              UNDONE_MESSAGE, true, backup);
        }
        std::string list = "[";
        for (std::size_t i = 0; i < faults.size(); ++i) list += (i > 0 ? ", " : "") + quoted::quote_text(faults[i]);
        list += "]";
        throw UpdateError("replacement failed and could not be fully undone: " + fault_text(error) + "; " + list,
                          "更新に失敗し、元に戻せない部分がありました。元の版のファイルは " + path_utf8(backup) + " にあります。",
                          false, backup);
    };

    // 5: the new entries are copied into the backup folder and checked
    // there against the list, then marked checked by a rename once they are
    // on the disk. Nothing in the install has changed yet: a failure removes
    // the copies and the backup folder (a backup whose copies cannot all go
    // keeps its marker, so that a later start removes them). The folder the
    // copies go into has the install folder's permission bits, which the
    // copies take over.
    const fs::path copying = backup / std::string(detail::COPYING);
    const fs::path incoming = backup / std::string(detail::INCOMING);
    try {
        platform::create_folders_owner_only(copying);
        fs::permissions(copying, fs::status(target).permissions() & fs::perms::all);
        for (const std::string& name : new_entries) {
            detail::at_step("copy " + name);
            copy(app_dir / path_from_utf8(name), copying / path_from_utf8(name));
        }
        platform::sync_folder(copying);
        // What was copied is what the list says: a staged file changed
        // while it was copied undoes the replacement like any other fault.
        if (read_bundle_manifest(copying) != staged_list) {
            throw UpdateError("installed MANIFEST.json differs from the staged one", INSTALLED_MISMATCH);
        }
        if (const std::optional<std::string> unlike = detail::first_unlike_listed(copying, staged_list)) {
            throw UpdateError("installed file differs from MANIFEST.json: " + *unlike, INSTALLED_MISMATCH);
        }
        detail::at_step("mark the copies checked");
        move_retrying(copying, incoming, retry);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        platform::remove_tree_quietly(copying);
        bool copies_left = true;
        try {
            copies_left = exists_no_follow(copying);
        } catch (...) {
            // Cannot be looked at: counted as still there.
        }
        if (!copies_left) {
            std::error_code ec;
            fs::remove(backup / std::string(BACKUP_MARKER), ec);
            fs::remove(backup, ec);
        }
        fail(error, {});
    }

    // 6: the entries change places, each by a rename: the old entries the
    // new version lacks go into the backup; then each new entry but the
    // program file takes its place, the old entry of its name moving into
    // the backup and a user entry in the way into "user-files" just before;
    // last the old program file is kept in the backup under a second name
    // and the new one replaces it, so that a program file is there at every
    // moment. A failure, or a process that ends on the way (then at the next
    // start), undoes every step.
    const fs::path user_files = backup / std::string(USER_FILES);
    const auto move_aside = [&](const std::string& name) {
        const fs::path in_place = target / path_from_utf8(name);
        if (!exists_no_follow(in_place)) return;
        if (is_old(name)) {
            detail::at_step("move " + name);
            move_retrying(in_place, backup / path_from_utf8(name), retry);
            return;
        }
        if (!exists_no_follow(user_files)) create_flushed_folder(user_files);
        detail::at_step("move user file " + name);
        move_retrying(in_place, user_files / path_from_utf8(name), retry);
    };
    try {
        for (const std::string& name : old_entries) {
            if (!has(name)) move_aside(name);
        }
        for (const std::string& name : new_entries) {
            if (name == EXE_NAME) continue;
            move_aside(name);
            detail::at_step("place " + name);
            move_retrying(incoming / path_from_utf8(name), target / path_from_utf8(name), retry);
        }
        const std::string exe_name(EXE_NAME);
        const fs::path exe = target / exe_name;
        if (exists_no_follow(exe)) {
            const fs::path kept_in = is_old(exe_name) ? backup : user_files;
            if (!exists_no_follow(kept_in)) create_flushed_folder(kept_in);
            detail::at_step("keep " + exe_name);
            keep_copy(exe, kept_in / exe_name, copying);
        }
        detail::at_step("place " + exe_name);
        move_retrying(incoming / exe_name, exe, retry, true);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        std::vector<std::string> order;
        for (const std::string& name : new_entries) {
            if (name != EXE_NAME) order.push_back(name);
        }
        order.push_back(std::string(EXE_NAME));
        fail(error, undo_replacement(target, backup, order, retry));
    }
    // 7: the incoming folder, empty now, goes (a leftover one is the
    // clean-up's: an empty one says that the replacement finished).
    detail::at_step("remove the incoming folder");
    std::error_code ec;
    try {
        if (fs::remove(incoming, ec)) platform::sync_folder(backup);
    } catch (const platform::OSError&) {
        // The install is on the disk already; an empty incoming folder left
        // says the same as none.
    }
    return backup;
}

namespace {

constexpr const char* NOT_APPLIED = "更新を適用できませんでした。元の版のままです。";

// When this program started: a backup folder last changed before then is
// no helper's work in progress.
const Clock::time_point started_at = Clock::now();

nlohmann::json path_or_null(const std::optional<fs::path>& path) {
    return path ? nlohmann::json(path_utf8(*path)) : nlohmann::json(nullptr);
}

// The staging folder the helper may work from: a real folder named
// ".qvn-stage-" directly inside the install folder, with its marker, whose
// bundle still matches its list. An empty text when it is; else why not.
std::string stage_problem(const fs::path& stage, const fs::path& target) {
    const std::optional<platform::FileStatus> status = platform::examine(stage);
    if (!status || status->kind != platform::FileKind::directory) return "the staging folder is missing";
    if (!path_utf8(stage.filename()).starts_with(STAGE_PREFIX) ||
        platform::real_path(stage).parent_path() != platform::real_path(target)) {
        return "the staging folder does not lie directly in the install folder";
    }
    const std::optional<nlohmann::json> marker = detail::_read_json(stage / std::string(STAGE_MARKER));
    if (!marker || marker->value("kind", nlohmann::json()) != "stage") return "the staging folder has no marker";
    try {
        verify_bundle(stage / "app");
    } catch (const UpdateError& e) {
        return e.what();
    }
    return "";
}

// Why the install folder cannot do without its backup: empty when every
// file its MANIFEST.json lists is there with its size and SHA-256. A helper
// that ended in the middle of the copy leaves an install that is not whole,
// whose only complete program is the one in the backup.
std::string install_problem(const fs::path& install) {
    try {
        const BundleManifest manifest = read_bundle_manifest(install);
        if (const std::optional<std::string> unlike = detail::first_unlike_listed(install, manifest)) {
            return "the install folder's " + *unlike + " differs from its MANIFEST.json";
        }
        return "";
    } catch (const UpdateError& e) {
        return std::string("the install folder's ") + e.detail();
    } catch (const std::exception& e) {
        return std::string("the install folder cannot be read: ") + e.what();
    }
}

// Flushes a listed file of the install. A file that a running program
// holds (this program itself, or a library it loaded: on Windows these
// cannot be opened for the flush) was flushed by the helper before the
// rename that put it in place, and is taken as on the disk.
void flush_listed(const fs::path& at) {
    try {
        platform::sync_file(at);
    } catch (const platform::OSError& e) {
        if (e.errnum() != ETXTBSY) throw;
    }
}

// Flushes every file that the install folder's MANIFEST.json lists, the
// list itself and the folders that hold them to the disk: what replaced a
// backup is on the disk before anything of the backup goes. Empty when it
// did; else why not.
std::string flush_install(const fs::path& install) {
    try {
        const BundleManifest manifest = read_bundle_manifest(install);
        platform::sync_file(install / std::string(BUNDLE_MANIFEST));
        std::set<fs::path> folders;
        for (const auto& [path, file] : manifest) {
            const fs::path at = install / path_from_utf8(path);
            flush_listed(at);
            for (fs::path up = at.parent_path(); up != install && folders.insert(up).second; up = up.parent_path()) {
            }
        }
        for (const fs::path& folder : folders) platform::sync_folder(folder);
        platform::sync_folder(install);
        return "";
    } catch (const UpdateError& e) {
        return std::string("the install folder's ") + e.detail();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The install folder's problem, asked once and asked again after the
// clean-up put something back into the install; and whether its listed
// files are on the disk, flushed once.
class InstallCheck {
public:
    explicit InstallCheck(fs::path install) : install_(std::move(install)) {}
    const fs::path& folder() const { return install_; }
    const std::string& problem() {
        if (!problem_) problem_ = install_problem(install_);
        return *problem_;
    }
    // Empty once the install is on the disk; else why it is not.
    const std::string& flush() {
        if (!flushed_) flushed_ = flush_install(install_);
        return *flushed_;
    }
    void changed() {
        problem_.reset();
        flushed_.reset();
    }

private:
    fs::path install_;
    std::optional<std::string> problem_;
    std::optional<std::string> flushed_;
};

// The reasons for keeping a staging folder and a backup folder whose
// install could not be flushed to the disk (the fault follows in
// parentheses).
constexpr std::string_view STAGE_KEPT_NOT_ON_DISK = "kept: the install folder could not be flushed to the disk";
constexpr std::string_view BACKUP_KEPT_NOT_ON_DISK = "kept whole: the install folder could not be flushed to the disk";
// The reason for keeping a backup whose incoming folder cannot be listed
// (whether its replacement finished cannot be told).
constexpr std::string_view BACKUP_KEPT_INCOMING_UNREADABLE = "kept whole: its incoming folder cannot be read";

// Whether a backup folder holds its list and marker and nothing else: what
// a helper that ended right after moving the install's list leaves. (A
// backup kept for the user's files holds an older version's list beside
// them: that list must never go back into the install.)
bool holds_only_the_list(const fs::path& folder) {
    try {
        const std::vector<platform::DirectoryEntry> entries = platform::list_directory(folder);
        return std::all_of(entries.begin(), entries.end(), [](const platform::DirectoryEntry& e) {
            const std::string name = path_utf8(e.name);
            return e.status && e.status->kind == platform::FileKind::regular && !e.status->is_link_or_reparse() &&
                   (name == BUNDLE_MANIFEST || name == BACKUP_MARKER);
        });
    } catch (...) {
        return false;
    }
}

// The name of the temporary file through which one of the program's own
// JSON files is written (`_write_json`), left behind by a process that ended
// before it renamed the file into place.
bool json_temporary_name(std::string_view name) {
    constexpr std::string_view head = detail::JSON_TEMPORARY_PREFIX, tail = detail::JSON_TEMPORARY_SUFFIX;
    if (name.size() != head.size() + detail::TEMPORARY_NAME_DIGITS + tail.size() || !name.starts_with(head) ||
        !name.ends_with(tail))
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(head.size()),
                       name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

bool plain_file(const platform::DirectoryEntry& e) {
    return e.status && e.status->kind == platform::FileKind::regular && !e.status->is_link_or_reparse();
}

bool plain_folder(const platform::DirectoryEntry& e) {
    return e.status && e.status->kind == platform::FileKind::directory && !e.status->is_link_or_reparse();
}

// Removes the helper's own leftovers at the top of a backup folder: the
// temporary files of a marker never written, and the copies of the new
// entries that were never checked (the install did not change while they
// were made). Failures are ignored.
void remove_own_leftovers(const fs::path& folder) {
    try {
        for (const platform::DirectoryEntry& e : platform::list_directory(folder)) {
            const std::string name = path_utf8(e.name);
            if (plain_file(e) && json_temporary_name(name)) {
                std::error_code ec;
                fs::remove(folder / e.name, ec);
            } else if (plain_folder(e) && name == detail::COPYING) {
                platform::remove_tree_quietly(folder / e.name);
            }
        }
    } catch (...) {
        // Left for a later start.
    }
}

// Whether a backup folder holds no file but its marker (empty folders
// aside).
bool holds_only_its_marker(const fs::path& folder) {
    try {
        bool marker = false;
        const std::function<bool(const fs::path&, bool)> only_folders = [&](const fs::path& at, bool top) {
            for (const platform::DirectoryEntry& e : platform::list_directory(at)) {
                if (top && plain_file(e) && path_utf8(e.name) == BACKUP_MARKER) {
                    marker = true;
                } else if (!plain_folder(e) || !only_folders(at / e.name, false)) {
                    return false;
                }
            }
            return true;
        };
        return only_folders(folder, true) && marker;
    } catch (...) {
        return false;
    }
}

// The top-level entries of the version an unfinished replacement put in
// place, in the order the helper puts them in place: the first parts of its
// list's paths and the list itself, the program file last. The list is in
// the incoming folder until it is put in place, then in the install.
std::vector<std::string> new_version_names(const fs::path& install, const fs::path& incoming) {
    const BundleManifest list =
        read_bundle_manifest(exists_no_follow(incoming / std::string(BUNDLE_MANIFEST)) ? incoming : install);
    std::set<std::string> names{std::string(BUNDLE_MANIFEST)};
    for (const auto& [path, file] : list) names.insert(path.substr(0, path.find('/')));
    names.erase(std::string(EXE_NAME));
    std::vector<std::string> ordered(names.begin(), names.end());
    ordered.push_back(std::string(EXE_NAME));
    return ordered;
}

// How long the clean-up retries a rename of its undo: the program is
// running, and a later start undoes again what is left.
constexpr std::chrono::milliseconds UNDO_RETRY{1000};

// Cleans a backup folder; returns how many entries are left, or the reason
// it was kept whole. Nothing of the backup goes, its MANIFEST.json included,
// while the install folder does not check out: the list of a backup that
// holds nothing else goes back into an install that has none (a helper that
// ended right after moving the list), and the backup is cleaned once the
// install checks out again.
std::variant<std::size_t, std::string> clean_backup(const fs::path& folder, InstallCheck& install) {
    BundleManifest manifest;
    try {
        manifest = read_bundle_manifest(folder);
    } catch (const UpdateError&) {
        // A backup folder that holds no file but its marker (a helper that
        // ended before it moved anything) goes; anything else stays.
        if (!holds_only_its_marker(folder)) return std::size_t{1};  // "MANIFEST.json" counts as left
        platform::remove_tree_quietly(folder);
        return std::size_t{platform::examine(folder) ? 1u : 0u};
    }
    fs::path real_folder;
    try {
        real_folder = platform::real_path(folder);
    } catch (...) {
        return std::size_t{1};  // nothing can be deleted safely; "MANIFEST.json" counts as left
    }
    if (!install.problem().empty() && holds_only_the_list(folder)) {
        const fs::path installed_list = install.folder() / std::string(BUNDLE_MANIFEST);
        try {
            if (!platform::examine(installed_list)) {
                platform::rename_new(folder / std::string(BUNDLE_MANIFEST), installed_list);
                install.changed();
                flush_rename(folder / std::string(BUNDLE_MANIFEST), installed_list);
            }
        } catch (...) {
            // Stays in the backup, which is then kept whole.
        }
    }
    if (const std::string& problem = install.problem(); !problem.empty()) {
        detail::_hide(folder, false);
        return std::string(BACKUP_KEPT_WHOLE) + " (" + problem + ")";
    }
    if (const std::string& fault = install.flush(); !fault.empty()) {
        detail::_hide(folder, false);
        return std::string(BACKUP_KEPT_NOT_ON_DISK) + " (" + fault + ")";
    }
    for (const auto& [path, file] : manifest) {
        const fs::path entry = folder / path_from_utf8(path);
        try {
            const std::optional<platform::FileStatus> status = platform::examine(entry);
            if (!status || status->kind != platform::FileKind::regular || status->is_link_or_reparse()) continue;
            if (!platform::lies_inside(platform::real_path(entry), real_folder)) continue;
            std::error_code ec;
            fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, ec);
            platform::remove(entry);
        } catch (...) {
            // Left in place.
        }
    }
    // Empty folders, deepest first (never the backup folder itself).
    std::vector<fs::path> folders;
    std::vector<std::string> left;
    const std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& at, const std::string& rel) {
        std::vector<platform::DirectoryEntry> entries;
        try {
            entries = platform::list_directory(at);
        } catch (...) {
            left.push_back(rel.empty() ? "(folder)" : rel);
            return;
        }
        for (const platform::DirectoryEntry& e : entries) {
            const std::string name = rel.empty() ? path_utf8(e.name) : rel + "/" + path_utf8(e.name);
            if (e.status && e.status->kind == platform::FileKind::directory && !e.status->is_link_or_reparse()) {
                folders.push_back(at / e.name);
                walk(at / e.name, name);
            } else if (name != BUNDLE_MANIFEST && name != BACKUP_MARKER) {
                left.push_back(name);
            }
        }
    };
    walk(folder, "");
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& f : folders) {
        std::error_code ec;
        fs::remove(f, ec);  // only an empty one goes
    }
    if (!left.empty()) {
        detail::_hide(folder, false);
        return left.size();
    }
    std::error_code ec;
    fs::remove(folder / std::string(BUNDLE_MANIFEST), ec);
    fs::remove(folder / std::string(BACKUP_MARKER), ec);
    fs::remove(folder, ec);
    return std::size_t{ec ? 1u : 0u};
}

// A name ".qvn-old-" and 8 lower-case hexadecimal digits: the name a helper
// gives the backup folder it makes.
bool backup_folder_name(std::string_view name) {
    if (!name.starts_with(BACKUP_PREFIX) || name.size() != BACKUP_PREFIX.size() + 8) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(BACKUP_PREFIX.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An unmarked backup folder that a helper made and never got to mark (it
// ended while it wrote the marker), last changed before `before`: empty, or
// holding only the marker's temporary files, which go first.
bool abandoned_backup_folder(const fs::path& path, std::string_view name, Clock::time_point before) {
    if (!backup_folder_name(name)) return false;
    try {
        const std::optional<platform::FileStatus> status = platform::examine(path);
        if (!status || status->kind != platform::FileKind::directory || status->is_link_or_reparse()) return false;
        const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
        if (status->mtime_ns >= limit) return false;
        const std::vector<platform::DirectoryEntry> entries = platform::list_directory(path);
        const bool ours = std::all_of(entries.begin(), entries.end(), [](const platform::DirectoryEntry& e) {
            return plain_file(e) && json_temporary_name(path_utf8(e.name));
        });
        if (!ours) return false;
        for (const platform::DirectoryEntry& e : entries) platform::remove(path / e.name);
        return true;
    } catch (...) {
        return false;
    }
}

// Whether the process that a marker names (the helper of a backup, the
// program that staged an update) still runs: its process is alive and,
// where both the marker and the system give its start, it started then (an
// id the system gave again is another process).
bool marked_process_runs(const nlohmann::json& marker) {
    const auto pid = marker.find("pid");
    if (pid == marker.end() || !pid->is_number_integer()) return false;
    const std::int64_t id = pid->get<std::int64_t>();
    if (!process_alive(id)) return false;
    const auto started = marker.find("pid_started");
    if (started == marker.end() || !started->is_number_unsigned()) return true;
    const std::optional<std::uint64_t> now = platform::process_start_time(id);
    return !now || *now == started->get<std::uint64_t>();
}

}  // namespace

int run_helper(const std::vector<std::string>& arguments, const HelperHooks& hooks) {
    // Nothing may escape before the result can be written.
    HelperArguments args;
    try {
        args = parse_helper_arguments(arguments);
    } catch (const std::exception& e) {
        args = HelperArguments{};
        args.problems.push_back(std::string("arguments cannot be read: ") + e.what());
    }
    nlohmann::json result{{"schema", 1},
                          {"state", "failed"},
                          {"from", args.from_version},
                          {"to", args.expect_version},
                          {"helper_version", hooks.version},
                          {"helper_pid", platform::process_id()},
                          {"target", path_or_null(args.target)},
                          {"stage", path_or_null(args.stage)},
                          {"helper_internal", nullptr},
                          {"started_utc", format_utc(Clock::now())}};
    bool start_again = false;
    const auto finish = [&](const std::string& state, const std::string& detail, const std::string& message,
                            nlohmann::json extra) {
        result["state"] = state;
        result["detail"] = detail;
        result["message"] = message;
        result["finished_utc"] = format_utc(Clock::now());
        for (auto& [key, value] : extra.items()) result[key] = value;
        log("helper " + state + ": " + detail, hooks.environment);
        const auto write = [&] {
            detail::at_step("write the result");
            try {
                write_result(result, hooks.environment);
            } catch (const std::exception& e) {
                log(std::string("helper could not write its result: ") + e.what(), hooks.environment);
            }
        };
        if (start_again && hooks.may_relaunch && args.target) {
            // The started program looks for the result at once: it is there
            // before the start (without the relaunch's outcome), and written
            // again with it afterwards.
            write();
            try {
                result["relaunched_pid"] = hooks.relaunch(*args.target);
            } catch (const std::exception& e) {
                result["relaunch_error"] = e.what();
            }
        }
        write();
        return state == "applied" ? 0 : 1;
    };

    try {
        const fs::path own_folder = hooks.own_folder ? *hooks.own_folder : platform::program_folder();
        if (running_packaged()) result["helper_internal"] = path_utf8(platform::real_path(own_folder));
        if (!args.problems.empty()) {
            std::string joined;
            for (const std::string& p : args.problems) joined += (joined.empty() ? "" : "; ") + p;
            return finish("failed", joined, "更新の手順の呼び出しが正しくありません。", {});
        }
        if (!hooks.wait(args.wait_pid, EXIT_WAIT_SECONDS)) {
            return finish("failed", "process " + std::to_string(args.wait_pid) + " did not end",
                          "元の Quorvane が終了しなかったため、更新を適用しませんでした。", {});
        }
        const fs::path stage = platform::real_path(*args.stage);
        const fs::path own = platform::real_path(own_folder);
        // The program has no runtime folder apart from its own.
        const fs::path runtime = own;
        result["helper_internal_in_stage"] = platform::lies_inside(runtime, stage);
        start_again = true;
        if (hooks.version != args.expect_version) {
            return finish("failed", "helper is " + hooks.version + ", expected " + args.expect_version,
                          "更新ファイルの版が想定と違うため、適用しませんでした。元の版のままです。", {});
        }
        if (own != stage / "app" || !platform::lies_inside(runtime, stage)) {
            return finish("failed", "helper does not run from the staging folder (" + path_utf8(own) + ")",
                          "更新の準備が正しくないため、適用しませんでした。元の版のままです。", {});
        }
        // Before anything moves: the staging folder is a marked one directly
        // in the install folder, and its bundle still matches its list.
        if (const std::string problem = stage_problem(stage, *args.target); !problem.empty()) {
            return finish("failed", "staging folder refused: " + problem,
                          "更新の準備が正しくないため、適用しませんでした。元の版のままです。", {});
        }
        // Until it finishes, the result says that it did not: a helper that
        // ends in the middle of the replacement (killed, the machine off)
        // leaves that for the next start to report.
        {
            nlohmann::json unfinished = result;
            unfinished["state"] = "unfinished";
            unfinished["detail"] = "the helper ended while it replaced the program files";
            unfinished["message"] = "";
            detail::at_step("write the unfinished result");
            try {
                write_result(unfinished, hooks.environment);
            } catch (const std::exception& e) {
                log(std::string("helper could not write its result: ") + e.what(), hooks.environment);
            }
        }
        fs::path backup;
        try {
            backup = hooks.apply(stage / "app", *args.target, args.from_version, args.expect_version);
        } catch (const UpdateError& e) {
            if (e.restored() != false) {
                return finish("rolled_back", e.detail(), e.message(), {{"backup", path_or_null(e.backup())}});
            }
            start_again = false;
            return finish("failed", e.detail(), e.message(), {{"backup", path_or_null(e.backup())}});
        }
        return finish("applied", args.from_version + " -> " + args.expect_version, "", {{"backup", path_utf8(backup)}});
    } catch (const std::exception& e) {
        return finish("failed", kind_of(e) + ": " + e.what(), NOT_APPLIED, {});
    } catch (...) {
        return finish("failed", "Error: unknown fault", NOT_APPLIED, {});
    }
}

Clock::time_point program_started() { return started_at; }

CleanupReport cleanup(const fs::path& folder, std::int64_t wait_pid, std::chrono::milliseconds wait,
                      Clock::time_point empty_before) {
    // A helper that still runs after the wait is left to its work: its
    // backup folder is not touched at this start.
    const bool helper_running = wait_pid != 0 && !wait_for_exit(wait_pid, wait);
    CleanupReport report;
    std::vector<platform::DirectoryEntry> entries;
    try {
        entries = platform::list_directory(folder);
    } catch (...) {
        return report;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // A backup that holds only the install's list comes first: its list goes
    // back before any other backup is judged against the install.
    std::stable_partition(entries.begin(), entries.end(), [&](const platform::DirectoryEntry& e) {
        return path_utf8(e.name).starts_with(BACKUP_PREFIX) && e.status &&
               e.status->kind == platform::FileKind::directory && !e.status->is_link_or_reparse() &&
               holds_only_the_list(folder / e.name);
    });
    // A backup whose marker names a helper that still runs is that helper's
    // work in progress, whoever started this program: it stays, and so do
    // the staging folders it works from.
    std::set<std::string> at_work;
    for (const platform::DirectoryEntry& entry : entries) {
        const std::string name = path_utf8(entry.name);
        if (!name.starts_with(BACKUP_PREFIX) || !plain_folder(entry)) continue;
        const std::optional<nlohmann::json> marker = detail::_read_json(folder / entry.name / std::string(BACKUP_MARKER));
        if (marker && marker->value("kind", nlohmann::json()) == "backup" && marked_process_runs(*marker)) at_work.insert(name);
    }
    InstallCheck install(folder);
    for (const platform::DirectoryEntry& entry : entries) {
        if (!entry.status || entry.status->kind != platform::FileKind::directory || entry.status->is_link_or_reparse()) {
            continue;
        }
        const std::string name = path_utf8(entry.name);
        const fs::path path = folder / entry.name;
        if (name.starts_with(STAGE_PREFIX)) {
            const std::optional<nlohmann::json> marker = detail::_read_json(path / std::string(STAGE_MARKER));
            if (!marker || marker->value("kind", nlohmann::json()) != "stage") continue;
            if (marked_process_runs(*marker)) continue;
            if (!at_work.empty()) {
                report.kept.emplace_back(name, "in use");
                continue;
            }
            // The staged bundle may be the only whole copy of a version
            // while the install does not check out, or is not on the disk.
            if (const std::string& problem = install.problem(); !problem.empty()) {
                report.kept.emplace_back(name, std::string(STAGE_KEPT) + " (" + problem + ")");
                continue;
            }
            if (const std::string& fault = install.flush(); !fault.empty()) {
                report.kept.emplace_back(name, std::string(STAGE_KEPT_NOT_ON_DISK) + " (" + fault + ")");
                continue;
            }
            platform::remove_tree_quietly(path);
            bool left = true;
            try {
                left = platform::examine(path).has_value();
            } catch (...) {
                // Cannot be looked at: counted as still there.
            }
            if (left) {
                report.kept.emplace_back(name, "in use");
            } else {
                report.removed.push_back(name);
            }
        } else if (name.starts_with(BACKUP_PREFIX)) {
            const std::optional<nlohmann::json> marker = detail::_read_json(path / std::string(BACKUP_MARKER));
            if (!marker) {
                if (abandoned_backup_folder(path, name, empty_before)) {
                    std::error_code ec;
                    fs::remove(path, ec);  // only an empty folder goes
                    if (!ec) report.removed.push_back(name);
                }
                continue;
            }
            if (marker->value("kind", nlohmann::json()) != "backup") continue;
            if (helper_running || at_work.contains(name)) {
                report.kept.emplace_back(name, "in use");
                continue;
            }
            remove_own_leftovers(path);
            const fs::path incoming = path / std::string(detail::INCOMING);
            const std::optional<platform::FileStatus> incoming_status = platform::examine(incoming);
            if (incoming_status && incoming_status->kind == platform::FileKind::directory &&
                !incoming_status->is_link_or_reparse()) {
                // The helper's own folders say where it stopped, whatever
                // any list says: entries still in the incoming folder are a
                // replacement that did not finish; an empty one, one that
                // did (the program file goes in last).
                std::optional<bool> unfinished;
                try {
                    unfinished = !platform::list_directory(incoming).empty();
                } catch (...) {
                    // Cannot be told: kept below.
                }
                if (!unfinished) {
                    detail::_hide(path, false);
                    report.kept.emplace_back(name, std::string(BACKUP_KEPT_INCOMING_UNREADABLE));
                    continue;
                }
                if (*unfinished) {
                    // A replacement that ended halfway: undone, like a
                    // replacement that fails in the helper.
                    std::vector<std::string> faults;
                    try {
                        faults = undo_replacement(folder, path, new_version_names(folder, incoming), UNDO_RETRY);
                    } catch (const std::exception& e) {
                        faults.push_back(e.what());
                    }
                    install.changed();
                    if (!faults.empty()) {
                        detail::_hide(path, false);
                        const std::string& problem = install.problem();
                        report.kept.emplace_back(name, std::string(BACKUP_KEPT_WHOLE) + " (" +
                                                           (problem.empty() ? faults.front() : problem) + ")");
                        continue;
                    }
                    report.undone.push_back(name);
                    if (!platform::examine(path)) {
                        report.removed.push_back(name);
                        continue;
                    }
                    // What could not go is cleaned as any backup is (an
                    // incoming folder left whole stays for a later start).
                } else if (install.problem().empty() && install.flush().empty()) {
                    // The replacement went through: the empty incoming
                    // folder goes once the install is on the disk (one
                    // whose install does not check out keeps its backup
                    // whole below).
                    platform::remove_tree_quietly(incoming);
                }
            }
            const std::variant<std::size_t, std::string> outcome = clean_backup(path, install);
            if (const auto* reason = std::get_if<std::string>(&outcome)) {
                report.kept.emplace_back(name, *reason);
            } else if (const std::size_t left = std::get<std::size_t>(outcome); left > 0) {
                report.kept.emplace_back(name, std::to_string(left) + " files not listed in MANIFEST.json");
            } else {
                report.removed.push_back(name);
            }
        }
    }
    return report;
}

}  // namespace quorvane::updater
