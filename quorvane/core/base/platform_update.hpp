// The operating-system calls of the update code beyond the file layer of
// platform.hpp: folders of the program's own making (a new folder with a
// random name, its removal with everything in it), the free space of a
// volume, the hidden attribute and the process's own id.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::platform {

// The system's folder for temporary files.
std::filesystem::path temporary_folder();

// Creates a new folder in `parent` named `prefix` + 2 * `random_bytes`
// random hexadecimal digits, readable, writable and searchable by the owner
// only (on Windows the inherited access list); never an existing one.
// Raises OSError.
std::filesystem::path create_new_folder(const std::filesystem::path& parent, std::string_view prefix,
                                        std::size_t random_bytes = 8);

// Removes `folder` and everything in it; links inside are removed, never
// followed, and a link in the folder's own place is removed as a link.
// Faults are ignored: the folder is gone or stays in part. The fault hook
// sees Operation::remove with each entry (a fault leaves it in place).
void remove_tree_quietly(const std::filesystem::path& folder) noexcept;

// The bytes free for this user on the volume of `path`. Raises OSError.
std::uint64_t free_space(const std::filesystem::path& path);

// Windows: sets or clears FILE_ATTRIBUTE_HIDDEN (GetFileAttributesW, then
// SetFileAttributesW, FILE_ATTRIBUTE_NORMAL when no attribute is left); an
// entry whose attributes cannot be read is left alone and every fault is
// ignored. Elsewhere nothing happens.
void set_hidden(const std::filesystem::path& path, bool hidden) noexcept;

// The program's command-line arguments after the program itself, as UTF-8
// text. Windows: from the wide command line (GetCommandLineW,
// CommandLineToArgvW), since the narrow `argv` is in the local code page; a
// wide character that has no UTF-8 form becomes U+FFFD. Elsewhere `argv` as
// it is.
std::vector<std::string> program_arguments(int argc, char** argv);

// The id of the running process.
std::int64_t process_id();

// Environment variables as name and value pairs.
using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// The running process's environment.
EnvironmentList environment_list();

// A program started on its own: its command line (the program first), its
// working folder and its whole environment.
struct DetachedStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program
    std::filesystem::path working_folder;
    EnvironmentList environment;
};

// Starts the program detached from this one and returns its process id: no
// handle or descriptor is inherited but standard input, output and error,
// which are the null device; on Windows a detached process in a new process group
// (DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP), elsewhere posix_spawn in a
// new session. Raises OSError when it cannot be started.
std::int64_t start_detached(const DetachedStart& start);

// True when process `pid` has ended (or never existed) within `timeout`:
// 0 is true at once, the caller's own id false at once, and an id that
// cannot name a process (negative, or beyond the system's range) true at
// once, before any system call. Windows:
// OpenProcess (SYNCHRONIZE), WaitForSingleObject, CloseHandle, then a pause
// of 0.5 s after an end. Elsewhere a signal-0 probe every 0.2 s, where a
// failed probe, and a process that has ended but is not yet reaped (a
// zombie), count as ended.
bool wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout);

// When process `pid` started, as a number that tells two processes apart
// that had the same id one after the other (Linux: its start in clock ticks
// after the machine's start, from /proc; Windows: its creation time from
// GetProcessTimes). No value when the process does not exist, cannot be
// looked at, or the system does not say.
std::optional<std::uint64_t> process_start_time(std::int64_t pid);

}  // namespace quorvane::platform
