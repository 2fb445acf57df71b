/*
 * Wraps the system calls for making and removing folders, measuring free space, reading the
 * program's arguments and environment, and starting and watching other processes, with one branch
 * for Windows and one for POSIX systems. Process ids travel as 64-bit numbers: start_detached
 * returns one, and wait_for_exit and process_start_time check the range of theirs before a system
 * call sees it. Creating a folder, measuring space and starting a process report failure by
 * throwing OSError, while removing a tree and hiding a path ignore it. On POSIX a started process
 * stays our child, and waiting for it is also what reaps it.
 */
#include "quorvane/core/base/platform_update.hpp"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_internal.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

extern char** environ;
#endif

#include <thread>

namespace quorvane::platform {

// The standard library throws when the folder the system names does not exist or is no folder.
std::filesystem::path temporary_folder() { return std::filesystem::temp_directory_path(); }

std::filesystem::path create_new_folder(const std::filesystem::path& parent, std::string_view prefix,
                                        std::size_t random_bytes) {
    // Creating the folder is itself the test whether the name is free, so two processes can never
    // both get the same one. Only a name already taken leads to another try; other errors, such as
    // a missing parent, are thrown at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = parent / (std::string(prefix) + random_hex(random_bytes));
#ifdef _WIN32
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) continue;
        throw OSError(err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES, folder, {}, static_cast<int>(err));
#else
        // Only the owner gets access to the new folder, from the moment it exists.
        if (::mkdir(folder.c_str(), S_IRWXU) == 0) return folder;
        if (errno == EEXIST) continue;
        throw OSError(errno, folder);
#endif
    }
    throw OSError(EEXIST, parent);
}

namespace {

// Removes one entry that holds nothing (any more) without following it: a
// folder, or a link or reparse point of a folder (a junction), as a folder
// entry; anything else as a file. Faults are ignored.
void remove_entry_quietly(const std::filesystem::path& path, const FileStatus& status) noexcept {
    // The hook is asked for each entry, so a refusal leaves just this one in place, and with it
    // the folders above it.
    if (detail::fault_hook_refuses(Operation::remove, path)) return;
#ifdef _WIN32
    // A junction carries the directory attribute too, and RemoveDirectoryW takes away the junction
    // itself, not the folder it points to.
    if ((status.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path.c_str());
    } else {
        // DeleteFileW refuses a read-only file, so that attribute is cleared first.
        if ((status.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            SetFileAttributesW(path.c_str(), status.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
        }
        DeleteFileW(path.c_str());
    }
#else
    if (status.kind == FileKind::directory) {
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
#endif
}

}  // namespace

void remove_tree_quietly(const std::filesystem::path& folder) noexcept {
    // The system's own listing, which reports links and reparse points as
    // they are: only real folders are entered, so nothing outside the tree
    // is ever reached through a link or a junction.
    try {
        const std::optional<FileStatus> status = examine(folder);
        if (!status) return;
        if (status->kind == FileKind::directory && !status->is_link_or_reparse()) {
            std::vector<DirectoryEntry> entries;
            try {
                entries = list_directory(folder);
            } catch (...) {
                // What cannot be listed stays; the folder then stays too.
            }
            // Children go first, because a folder can be removed only when empty. Each call
            // swallows its own faults, so an entry that cannot be removed does not keep its
            // siblings from being removed.
            for (const DirectoryEntry& entry : entries) remove_tree_quietly(folder / entry.name);
        }
        // Also reached when something inside was left behind; the system then refuses to remove
        // the folder and it stays.
        remove_entry_quietly(folder, *status);
    } catch (...) {
        // Removal is best effort.
    }
}

std::uint64_t free_space(const std::filesystem::path& path) {
#ifdef _WIN32
    ULARGE_INTEGER available{};
    // The first result is the space available to the calling user, which a quota can make smaller
    // than the free space of the disk.
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        const DWORD err = GetLastError();
        throw OSError(err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND ? ENOENT : EIO, path, {},
                      static_cast<int>(err));
    }
    return available.QuadPart;
#else
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) throw OSError(errno, path);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. It is widened
    // before the multiplication: 2000000 blocks of 4096 bytes are 8192000000 bytes, more than 32
    // bits hold.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
#endif
}

void set_hidden(const std::filesystem::path& path, bool hidden) noexcept {
#ifdef _WIN32
    constexpr DWORD INVALID = 0xFFFFFFFF;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // This value is how the system reports failure, for instance for a missing path; treated as
    // attributes it would have every bit set.
    if (attributes == INVALID) return;
    DWORD changed = hidden ? (attributes | FILE_ATTRIBUTE_HIDDEN) : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    // When hidden was the only attribute, no bit is left, and a file without attributes is written
    // as FILE_ATTRIBUTE_NORMAL.
    if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
    SetFileAttributesW(path.c_str(), changed);
#else
    (void)path;
    (void)hidden;
#endif
}

#ifndef _WIN32
namespace {

// A process that has ended but is not yet reaped. Our own child is reaped
// here (harmless for any other id).
bool is_zombie(pid_t pid) {
    if (pid <= 0) return false;  // waitpid would take any child of ours
    int status = 0;
    // The result is the id when our child has ended, 0 while it still runs and -1 when it is no
    // child of ours; in the last two cases /proc decides.
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The name in parentheses may itself hold a ")", so the last one is taken: in "7 (a) b) Z 1"
    // the state letter stands two characters after it. A missing file gives an empty text and so
    // false.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace
#endif

std::vector<std::string> program_arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    // The wide command line is split again because the narrow `argv` has gone through the system's
    // code page, which can lose characters.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    // Entry 0 is the program itself, left out here as in the other branch.
    for (int i = 1; i < count; ++i) {
        const int length = static_cast<int>(std::wcslen(wide[i]));
        std::string utf8;
        if (length > 0) {
            // The first call only measures and the second writes. As the length is passed without
            // the terminating null, none is counted or written.
            const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr);
            utf8.resize(static_cast<std::size_t>(std::max(size, 0)));
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], length, utf8.data(), size, nullptr, nullptr);
        }
        out.push_back(std::move(utf8));
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

std::int64_t process_id() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

EnvironmentList environment_list() {
    EnvironmentList out;
#ifdef _WIN32
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return out;
    // The block is a row of null-terminated strings with an empty one at its end, so each step
    // goes over the text and its null.
    for (const wchar_t* p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
        const std::wstring entry(p);
        const auto eq = entry.find(L'=', 1);  // names like "=C:" begin with '='
        if (eq == std::wstring::npos) continue;
        const std::filesystem::path name(entry.substr(0, eq));
        const std::filesystem::path value(entry.substr(eq + 1));
        out.emplace_back(text::to_utf8(path_text(name)), text::to_utf8(path_text(value)));
    }
    FreeEnvironmentStringsW(block);
#else
    for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
        const std::string entry(*p);
        // The first "=" divides the entry, since a value may hold more of them: "A=b=c" gives the
        // name "A" and the value "b=c".
        const auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
#endif
    return out;
}

// Returns the id of the new process without waiting for it. The environment passed is the whole
// one the process gets; nothing of ours is added.
std::int64_t start_detached(const DetachedStart& start) {
#ifdef _WIN32
    const auto quote = [](const std::wstring& arg) {
        // The command-line rules of CommandLineToArgvW.
        if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
        std::wstring out = L"\"";
        std::size_t backslashes = 0;
        for (const wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
            } else if (c == L'"') {
                out.append(backslashes * 2 + 1, L'\\');
                out.push_back(c);
                backslashes = 0;
                continue;
            } else {
                backslashes = 0;
            }
            out.push_back(c);
        }
        out.append(backslashes, L'\\');
        out.push_back(L'"');
        return out;
    };
    // The program comes first as the new process's argument 0, which program_arguments skips on
    // the other side.
    std::wstring command = quote(start.program.wstring());
    for (const std::string& arg : start.arguments) {
        // Going through std::u8string makes the path read the bytes as UTF-8; a plain std::string
        // would be read in the system's code page.
        command += L" " + quote(std::filesystem::path(std::u8string(arg.begin(), arg.end())).wstring());
    }
    std::wstring environment;
    for (const auto& [name, value] : start.environment) {
        environment += std::filesystem::path(std::u8string(name.begin(), name.end())).wstring() + L"=" +
                       std::filesystem::path(std::u8string(value.begin(), value.end())).wstring();
        environment.push_back(L'\0');
    }
    // One more null ends the block: A=1 and B=2 are stored as A=1, null, B=2, null, null.
    environment.push_back(L'\0');
    // The standard streams are the null device: two handles of NUL, the only
    // ones the new process inherits (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    // Handles in the inheritance list must be inheritable themselves, or the process is not
    // created.
    inheritable.bInheritHandle = TRUE;
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr);
    const auto close_nulls = [&] {
        if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
        if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
    };
    if (null_in == INVALID_HANDLE_VALUE || null_out == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        close_nulls();
        throw OSError(EIO, "NUL", {}, static_cast<int>(err));
    }
    SIZE_T list_size = 0;
    // This call is meant to fail: it only writes the needed size to `list_size`.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_bytes(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
    // The attribute list keeps a pointer to this array, so the array has to live until the list is
    // deleted.
    HANDLE inherited[2] = {null_in, null_out};
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        const DWORD err = GetLastError();
        close_nulls();
        throw OSError(EIO, start.program, {}, static_cast<int>(err));
    }
    const bool listed =
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below;
    // without the two, the attribute list would not be read.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = null_out;
    startup.StartupInfo.hStdError = null_out;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    // When the handle list could not be set, no process is created, and control goes on to the
    // same cleanup. The command is passed as a writable buffer because CreateProcessW may change
    // it in place.
    const BOOL started =
        listed && CreateProcessW(start.program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                 DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                                     EXTENDED_STARTUPINFO_PRESENT,
                                 environment.data(), start.working_folder.c_str(), &startup.StartupInfo, &info);
    // Read before the cleanup, whose calls may overwrite the last error.
    const DWORD err = started ? 0 : GetLastError();
    DeleteProcThreadAttributeList(list);
    close_nulls();
    if (!started) {
        throw OSError(err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES, start.program, {},
                      static_cast<int>(err));
    }
    // Closing the handles does not end the process; it only gives up our hold on it, and the id is
    // what remains.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<std::int64_t>(info.dwProcessId);
#else
    std::vector<std::string> strings;
    strings.push_back(start.program.string());
    strings.insert(strings.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once `strings` is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The same order is kept for `environment`
    // and `envp`.
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (const auto& [name, value] : start.environment) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : environment) envp.push_back(s.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child carries out these actions in the order added, before the program runs, so this
    // process keeps its own streams and working folder.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Closes everything from descriptor 3 up, so the new process does not hold our files, pipes or
    // locks open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, start.working_folder.c_str());
    // A session of its own detaches the process from our terminal, so a hangup or Ctrl+C there
    // does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, start.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error instead of setting errno, and the two objects are already
    // destroyed by the time this throws.
    if (error != 0) throw OSError(error, start.program);
    // The process is still our child and stays a zombie after its end until is_zombie reaps it
    // during wait_for_exit.
    return static_cast<std::int64_t>(pid);
#endif
}

namespace {

// Whether `pid` can name one process of this system: a positive id within
// the range of the system's process ids. Anything else names no process and
// never reaches a system call (a negative id would name a process group, or
// every process, to kill and waitpid).
bool is_process_id(std::int64_t pid) {
#ifdef _WIN32
    // Without the upper bound a cast would cut the number down to another process's id: 4294967301
    // would become 5.
    return pid > 0 && pid <= static_cast<std::int64_t>(std::numeric_limits<DWORD>::max());
#else
    return pid > 0 && pid <= static_cast<std::int64_t>(std::numeric_limits<pid_t>::max());
#endif
}

}  // namespace

// True once the process is gone, false when the time runs out first. An id that names no process
// counts as gone.
bool wait_for_exit(std::int64_t pid, std::chrono::milliseconds timeout) {
    if (pid == 0) return true;
    // This process cannot end while it waits for itself, so the answer is given at once instead of
    // after the timeout.
    if (pid == process_id()) return false;
    if (!is_process_id(pid)) return true;  // no such process
#ifdef _WIN32
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return true;
    // A negative timeout is taken as 0, which checks once without waiting.
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(std::max<std::int64_t>(0, timeout.count())));
    CloseHandle(process);
    if (waited != WAIT_OBJECT_0) return false;
    // The pause comes on top of the timeout, so a successful wait can last half a second longer
    // than asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return true;
#else
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Signal 0 sends nothing and only tests whether the id exists. A zombie still passes that
        // test, so without is_zombie our own ended child would be waited for until the deadline.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 || is_zombie(static_cast<pid_t>(pid))) return true;
        // Checked after the process is, so a timeout of 0 still looks once; the pause below can
        // overrun the deadline by about 200 ms.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
#endif
}

// Only comparable between values from the same system: Windows counts 100-nanosecond steps since
// 1601, Linux clock ticks since boot, so there the number starts over with each restart.
std::optional<std::uint64_t> process_start_time(std::int64_t pid) {
    if (pid == 0 || !is_process_id(pid)) return std::nullopt;
#ifdef _WIN32
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return std::nullopt;
    FILETIME created{}, ended{}, kernel{}, user{};
    const BOOL got = GetProcessTimes(process, &created, &ended, &kernel, &user);
    CloseHandle(process);
    if (!got) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
#elif defined(__linux__)
    // The 22nd field of /proc/<pid>/stat: the start in clock ticks after the
    // machine's start. The name in parentheses (field 2) may hold spaces.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Counting starts behind the name, where the next field is number 3, the state letter; spaces
    // inside the name thus cannot shift the count.
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < text.size() && text[at] == ' ') ++at;
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (field == 22) {
            std::uint64_t value = 0;
            // A text that ends too early leaves the field empty, which gives no value rather than
            // a start time of 0.
            if (end == at) return std::nullopt;
            for (std::size_t i = at; i < end; ++i) {
                if (text[i] < '0' || text[i] > '9') return std::nullopt;
                value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
            return value;
        }
        at = end;
    }
    return std::nullopt;
#else
    return std::nullopt;
#endif
}

}  // namespace quorvane::platform
