// The file-system calls that a verified save needs, behind one small
// interface: lexical absolute paths, examination without following links,
// real paths, exclusive owner-only file creation, durable writes, hard links,
// atomic replacement, removal and random names.
//
// Every operating-system fault is raised as `OSError`, a std::system_error
// whose code is the errno (generic category; on Windows the system category
// of the Windows error) and whose text names the file or files concerned.
//
// Tests can make any call fail with a chosen errno through `set_fault_hook`
// (for example ENOSPC on write, EACCES on create, EPERM on link) without a
// full disk or a special file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvane/core/base/text.hpp"

namespace quorvane::platform {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Operating-system faults

class OSError : public std::system_error {
public:
    // `errnum` is an errno value; `winerror` the Windows error code when the
    // fault came from a Windows call (0 otherwise). The file names are
    // optional: an empty path means "none".
    OSError(int errnum, const fs::path& filename = {}, const fs::path& filename2 = {},
            int winerror = 0);

    int errnum() const noexcept { return errnum_; }
    // The system's description of the error number, without the number.
    const std::string& strerror() const noexcept { return strerror_; }
    const std::optional<fs::path>& filename() const noexcept { return filename_; }
    const std::optional<fs::path>& filename2() const noexcept { return filename2_; }
    int winerror() const noexcept { return winerror_; }

    // "[Errno 28] No space left on device: '/dir/file'", with " -> 'second'"
    // for a call on two files.
    const char* what() const noexcept override { return text_.c_str(); }

private:
    int errnum_;
    int winerror_;
    std::string strerror_;
    std::optional<fs::path> filename_;
    std::optional<fs::path> filename2_;
    std::string text_;
};

// ---------------------------------------------------------------------------
// Test seam: fault injection

enum class Operation {
    examine,           // lstat / stat of a path
    real_path,         // resolving links
    create_temporary,  // exclusive creation of a temporary file
    create_exclusive,  // exclusive creation of a named file (backups)
    open_read,         // opening a file for reading
    read,              // reading from an open file
    write,             // writing to an open file
    sync,              // fsync of an open file, or of a file named by its path
    sync_folder,       // flushing a folder's entries (fsync of the folder)
    close,             // closing a file that was written
    link,              // creating a hard link
    replace,           // atomic replacement of an existing file
    rename_new,        // rename that refuses an existing destination
    rename_noreplace,  // within rename_new on Linux, the system's refusing rename
                       // (renameat2): a fault stands for its error, after which
                       // rename_new goes on as after that error from the system
    remove,            // unlinking a file
    create_folder,     // creating one missing level of a folder path
    set_permissions,   // changing the permission bits of an open file
};

// Called before each operation with the operation and the path it concerns
// (for read/write/sync/close: the path the file was opened with). Returning a
// nonzero errno makes the call fail with that error instead of running it.
using FaultHook = std::function<int(Operation, const fs::path&)>;

// Installs a hook for the whole process (an empty hook removes it). For tests
// only; not synchronised, so install it while no other thread uses files.
void set_fault_hook(FaultHook hook);

// Installs a hook for the life of the object and restores the previous one.
class ScopedFaultHook {
public:
    explicit ScopedFaultHook(FaultHook hook);
    ~ScopedFaultHook();
    ScopedFaultHook(const ScopedFaultHook&) = delete;
    ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

private:
    FaultHook previous_;
};

// ---------------------------------------------------------------------------
// Paths and examination

// The path made absolute against the current folder, with `.` and `..`
// resolved lexically (the disk is never examined) and no trailing separator.
fs::path absolute_path(const fs::path& path);

// The path as text, decoded from its bytes (on Windows its UTF-8 form,
// elsewhere its native bytes); bytes that are not UTF-8 travel as escaped
// bytes, so text::text_to_bytes gives those bytes back.
Text path_text(const fs::path& path);

// On Windows the form in which two paths are compared: letters in lower case
// and `/` turned into `\`. Elsewhere the path unchanged.
fs::path normcase(const fs::path& path);

enum class FileKind { regular, directory, symlink, other };

// Windows attribute of an entry that is a reparse point (symbolic links,
// junctions, mount points and the like).
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t device = 0;  // device, or the volume serial number on Windows
    std::uint64_t inode = 0;   // file number
    std::int64_t mtime_ns = 0;
    std::uint64_t size = 0;
    std::uint32_t attributes = 0;  // Windows file attributes; 0 elsewhere
    // POSIX permission bits (set-user-ID, set-group-ID and sticky included,
    // the file type left out); 0 on Windows, whose files carry access lists.
    std::uint32_t permissions = 0;

    bool is_link_or_reparse() const {
        return kind == FileKind::symlink || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    }
};

// Examines an entry without following a link at its end. No value when the
// entry does not exist; any other fault raises OSError.
std::optional<FileStatus> examine(const fs::path& path);

// As `examine`, but follows links to the file they lead to.
std::optional<FileStatus> examine_following(const fs::path& path);

// The real path: every link resolved, `.` and `..` removed. A `..` counts
// after the link before it is followed (as the system counts it when it
// opens the path), so `hop/../x` with `hop` a link names `x` beside the
// link's target. The part of the path that does not exist yet is appended as
// written and then cleaned, so a file that is about to be created has a real
// path too. (On Windows the system itself removes `..` before links.)
fs::path real_path(const fs::path& path);

// ---------------------------------------------------------------------------
// Files

// An open file handle, closed on destruction (errors of that close are
// ignored: call `close` to see them).
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool is_open() const noexcept;
    const fs::path& path() const noexcept { return path_; }

    // Writes all bytes or raises.
    void write_all(std::string_view bytes);
    // Reads up to `size` bytes; returns 0 at the end of the file.
    std::size_t read(char* buffer, std::size_t size);
    // Moves to an absolute position.
    void seek(std::uint64_t position);
    // Flushes the file's data and metadata to the disk.
    void sync();
    // Closes the handle, reporting a failure of the close itself.
    void close();
    // Examines the open handle.
    FileStatus status() const;
    // Gives the open file these POSIX permission bits (only the owner, group
    // and others read, write and execute bits are used). Does nothing on
    // Windows, where a new file takes the access list of its folder.
    void set_permissions(std::uint32_t bits);

#ifdef _WIN32
    using Handle = void*;
#else
    using Handle = int;
#endif
    File(Handle handle, fs::path path) noexcept;

private:
    void release() noexcept;
#ifdef _WIN32
    Handle handle_ = nullptr;
#else
    Handle handle_ = -1;
#endif
    fs::path path_;
};

struct TemporaryFile {
    fs::path path;
    File file;
};

inline constexpr std::string_view TEMPORARY_PREFIX = ".quorvane-";
inline constexpr std::string_view TEMPORARY_SUFFIX = ".tmp";

// Creates a new file in `folder` named ".quorvane-" + 32 random hex digits +
// ".tmp", exclusively (an existing entry is never opened), without following
// links, readable and writable by the owner only; open for reading and
// writing.
TemporaryFile create_temporary(const fs::path& folder);
// The same with a name of the caller's own: `prefix` + 32 random hex digits
// + `suffix`.
TemporaryFile create_temporary(const fs::path& folder, std::string_view prefix, std::string_view suffix);

// Creates `path` exclusively, without following links, owner-only, open for
// writing.
File create_exclusive(const fs::path& path);

// The permission bits that the process's file-creation mask leaves of 0666:
// what an ordinary program gives a file it creates (0644 under the usual mask
// 022). Reading the mask never changes it for other threads where the system
// can report it (Linux); elsewhere it is set and restored at once. 0666 on
// Windows.
std::uint32_t new_file_permissions();

// Opens an existing regular file for reading without following a link at its
// end.
File open_read(const fs::path& path);

// Streams the rest of `from` into `to` in chunks of 64 KiB.
void copy_bytes(File& from, File& to);

// Makes `new_path` a second name of `existing`; fails when `new_path` exists.
void hard_link(const fs::path& existing, const fs::path& new_path);

// Atomically puts `source` in the place of `destination`, replacing it.
void replace(const fs::path& source, const fs::path& destination);

// Renames `source` to `destination`; fails when `destination` exists. Where
// the volume refuses a rename that must not replace (EINVAL on Linux), the
// name is checked to be free and then renamed: a check before the rename,
// not one with it.
void rename_new(const fs::path& source, const fs::path& destination);

// Removes a file name; raises OSError (ENOENT included) on failure.
void remove(const fs::path& path);

// Flushes the data and metadata of the regular file at `path` to the disk:
// the file is opened without following a link at its end (on Windows for
// writing, which FlushFileBuffers needs) and flushed (fsync elsewhere).
// On Windows a file that a running program or a loaded library holds
// cannot be opened so: that raises OSError with ETXTBSY, as POSIX says of
// a running program's file. The fault hook sees Operation::sync with the
// path. Raises OSError.
void sync_file(const fs::path& path);

// Flushes a folder's own entries to the disk, so that the names created,
// renamed or removed in it survive a power cut: on POSIX systems fsync of
// the folder opened without following a link (a file system that cannot
// flush a folder, EINVAL, has nothing to flush). On Windows nothing is
// done: a folder there has no flush of its own for a program to call, and
// NTFS keeps its changes to folders in its journal. The fault hook sees
// Operation::sync_folder with the folder. Raises OSError.
void sync_folder(const fs::path& folder);

// Removes the file name `relative` (plain names only: no root, "." or "..")
// below `folder` without following a link on the way: on POSIX systems each
// folder below `folder` is opened from the one before it without following a
// link (O_DIRECTORY | O_NOFOLLOW) and the name removed there (unlinkat), so a
// folder swapped for a link after the caller listed it is refused (ELOOP or
// ENOTDIR) instead of followed; a link in the name's own place is removed as
// a link. On Windows each folder on the way is examined and refused when it
// is a link or reparse point, then the path removed: a check before the
// removal, not one with it. Raises OSError (ENOENT included); the fault hook
// sees Operation::remove with the whole path.
void remove_below(const fs::path& folder, const fs::path& relative);

// ---------------------------------------------------------------------------
// Randomness (from the system's cryptographic generator)

// `bytes` random bytes as 2 * bytes lower-case hexadecimal digits.
std::string random_hex(std::size_t bytes);

// A random version-4 UUID as its 32 lower-case hexadecimal digits.
std::string uuid4_hex();

}  // namespace quorvane::platform

namespace quorvane::platform {

// Opens an existing entry for reading, following links, without blocking on a
// pipe or device (and, on POSIX, without making it the controlling terminal).
// Directories and special files open too, so that the caller can examine what
// it opened (`File::status`) and refuse it before reading.
File open_read_examined(const fs::path& path);

}  // namespace quorvane::platform

namespace quorvane::platform {

// Process-wide allocator setting for the program's start-up and the
// benchmarks: keep large blocks in the heap and do not hand freed memory back
// at once. Every commit builds a new member text of up to 64 MiB (code
// points), a new parse arena and new bytes; with the default setting each of
// them is a fresh mapping whose pages fault in one by one, which costs more
// than the parse itself on a large mission. The first call also grows the
// heap by a reserve of 512 MiB of address space, for `prepare_heap_for_text`.
// Calling it again is harmless; where the C library has no such setting it
// does nothing.
void tune_allocator();

// Told before a text of `bytes` bytes is read into memory (the opening of an
// archive calls it with its `mission` member's declared size). The first
// time the text is large (8 MiB or more), the part of the heap's reserve not
// handed out yet is asked to be backed by transparent huge pages (where the
// system grants them on request), so that what the open and the first
// commits touch faults in by 2 MiB instead of 4 KiB. A smaller text asks for
// nothing: its session keeps small pages and does not pay for the unused
// rest of every 2 MiB it touches. Nothing is asked without the reserve of
// `tune_allocator` (tests, another allocator). Any thread may call it.
void prepare_heap_for_text(std::uint64_t bytes);

// The processors the process may run on: on Linux those of the calling
// thread's affinity mask, which the threads it starts inherit (a process
// started under `taskset`, or in a cpuset of a few cores, gets fewer than
// the machine has; a share of processor time given by a quota is not
// counted); elsewhere every one the machine has; at least 1. Work shared
// out among threads takes no more threads than this: more only take turns
// on the same processors, which costs each of them time without finishing
// sooner.
unsigned usable_processors();

}  // namespace quorvane::platform

#include <vector>

namespace quorvane::platform {

// ---------------------------------------------------------------------------
// Capped reads, link-free directory listings and the program's folder, for
// readers of files that the program does not own (an installation, a folder
// of missions, a cache that may be someone else's file).

enum class CappedStatus {
    ok,           // `bytes` holds the whole file
    missing,      // no regular file there (absent, a folder, a device, ...)
    too_large,    // the open file's size exceeds the cap; nothing was read
    grew,         // more than `cap` bytes came while reading
};

struct CappedRead {
    CappedStatus status = CappedStatus::missing;
    std::string bytes;
};

// Opens `path` once (following links, never blocking on a pipe), examines
// the open handle and reads at most `cap` + 1 bytes of it; the size is
// never examined apart from the open. An absent entry, a path through
// something that is not a folder, a link loop or anything but a regular file
// gives `missing`; every other fault raises OSError.
CappedRead read_capped(const fs::path& path, std::uint64_t cap);

struct DirectoryEntry {
    fs::path name;                     // the entry's name, no folder
    std::optional<FileStatus> status;  // the entry itself, links not followed; absent when it cannot be examined
    // For a link: whether it leads to a folder (false when the target cannot
    // be examined). Nothing is ever opened through the link.
    bool link_to_directory = false;
};

// What a listing does with a link at the folder's own end.
enum class FolderLink {
    refused,   // the listing fails with ELOOP or ENOTDIR
    followed,  // the folder the link leads to is listed, as opening a path below it would
};

// Lists a folder in the order the system gives, without `.` and `..`; a link
// at its end is refused unless `link` says to follow it. Failing to open or
// read the folder raises OSError; an entry that cannot be examined is listed
// without a status.
std::vector<DirectoryEntry> list_directory(const fs::path& folder, FolderLink link = FolderLink::refused);

// The folder that holds the running program's executable.
fs::path program_folder();

// ---------------------------------------------------------------------------
// Thread names

// The most bytes of a thread name the system keeps (Linux: 16 with the NUL).
inline constexpr std::size_t OS_THREAD_NAME_BYTES = 15;

// The longest head of a UTF-8 name that fits `limit` bytes without cutting a
// character in two.
std::string_view cut_thread_name(std::string_view name, std::size_t limit = OS_THREAD_NAME_BYTES);

// Names the calling thread: the program keeps the whole name (`thread_name`),
// the system gets its cut form. A system that refuses the name changes
// nothing else; naming never fails.
void set_thread_name(std::string_view name);

// The name the program gave the calling thread, empty when none.
const std::string& thread_name();

}  // namespace quorvane::platform

namespace quorvane::platform {

// ---------------------------------------------------------------------------
// The user's environment and owner-only folders

// The value of an environment variable of this process; no value when it is
// unset (an empty value is returned as it is).
std::optional<fs::path> environment_variable(std::string_view name);

// The user's home folder: HOME (USERPROFILE on Windows) when set and not
// empty, else what the system's user database says.
fs::path home_folder();

// Creates `folder` and every missing folder above it, each new one readable,
// writable and searchable by the owner only (mode 0700; on Windows the
// inherited access list, which is the user's own). Folders that exist stay
// as they are; an entry in the way that is not a folder raises OSError.
void create_folders_owner_only(const fs::path& folder);

// The proxy that the system's proxy setting names for an HTTPS request to
// `url`, as a proxy address for the HTTPS client ("http://host:port", or what
// the setting holds, user name and password included: never show or log it
// whole); no value for a direct connection. Read on every call.
//
// The environment first, in our reading, close to libcurl's (the request sets
// its no_proxy list itself, so libcurl's own reading never applies): the
// first of `https_proxy`, `HTTPS_PROXY`, `all_proxy` and `ALL_PROXY` that is
// set and not empty,
// unless the URL's host matches the first non-empty of `no_proxy` and
// `NO_PROXY` (exactly "*"; or an entry of the comma-separated list, leading
// and trailing dots ignored, that equals the host or ends it after a dot,
// letter case ignored; an IPv4 host also matches an entry a.b.c.d/bits).
// On Windows, when the environment names no proxy, the user's Internet
// Options proxy (WinHttpGetIEProxyConfigForCurrentUser): its "https=" entry
// or its one proxy for every scheme, unless its bypass list matches the host
// ("<local>" a name without a dot, "*" any run of characters). An automatic
// configuration script or automatic detection is not run: with only those
// set, the request goes direct.
std::optional<std::string> https_proxy_for(std::string_view url);

// True when `inner` is `outer` or lies below it, comparing whole parts as
// written (nothing is looked up; pass real, case-normalised paths). Paths on
// different drives are never inside each other.
bool lies_inside(const fs::path& inner, const fs::path& outer);

}  // namespace quorvane::platform

namespace quorvane::platform {

// ---------------------------------------------------------------------------
// Names looked up ignoring letter case

// The path below `root` whose `/`-separated parts name the entries of
// `relative` with their letter case ignored, as Windows looks names up; so a
// file that an installation names `beacons.lua` is found as `Beacons.lua`
// on every system. Each part takes the entry of exactly that name when there
// is one, else the first of the folder's entries, in code-point order, whose
// case-folded name equals the part's. No value when a part has no such entry
// or its folder cannot be listed, and when a part on the way is not a folder
// or a link loop. Links on the way are followed, in the listings too, as
// opening the path would follow them. Nothing is opened but folders for
// listing; the caller opens the result and checks what it opened.
std::optional<fs::path> find_ignoring_case(const fs::path& root, std::string_view relative);

}  // namespace quorvane::platform

#include <ctime>

namespace quorvane::platform {

// ---------------------------------------------------------------------------
// Local time

// The calendar fields of a moment in the system's local time zone
// (localtime_r; localtime_s on Windows). A moment the system cannot convert
// gives the fields of the same moment in UTC.
std::tm local_calendar(std::time_t moment);

}  // namespace quorvane::platform
