/*
 * Wraps the operating system's calls for files, paths, randomness, memory, processors and threads,
 * with a Windows and a POSIX body where the two differ. A failing file call becomes an OSError
 * that carries an errno number and the paths involved. File operations first ask one shared fault
 * hook, so a test can make a chosen step fail before the system is touched. Open files travel as
 * move-only File objects, whose destructor closes quietly and whose close() reports errors. For
 * the heap, tune_allocator must run before prepare_heap_for_text, which works on the address range
 * the former recorded.
 */
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_internal.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane/core/base/quoted.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <openssl/rand.h>
#else
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane::platform {

namespace {

// The function-local static is built on first use, so the hook exists even if another file's
// static initialiser gets here early. It is handed out by reference: the setter, the scoped hook
// and the checks share one object. No lock guards it, so change it while no other thread is in a
// file operation.
FaultHook& fault_hook() {
    static FaultHook hook;
    return hook;
}

// Runs the test hook, if any, for one operation.
void check_fault(Operation op, const fs::path& path, const fs::path& path2 = {}) {
    const FaultHook& hook = fault_hook();
    if (!hook) return;
    // The hook answers with an errno value, 0 meaning go ahead. If it returns ENOSPC for a write,
    // the caller gets the same OSError a full disk would give, and the system call is not made.
    // The hook sees the first path alone; the second goes only into the error.
    if (int e = hook(op, path); e != 0) throw OSError(e, path, path2);
}

// What `copy_bytes` moves at a time: a save's backup copy runs through this
// buffer, small enough to fit in memory the heap already holds free.
constexpr std::size_t COPY_CHUNK = 1 << 16;

// The names of a relative path of plain names; EINVAL for an empty path, a
// root, "." or "..".
std::vector<fs::path> plain_parts(const fs::path& relative, const fs::path& whole) {
    std::vector<fs::path> parts;
    // Tested apart from the names, because on Windows "C:name" is relative and still carries a
    // root, which would replace the folder it is joined to.
    if (relative.has_root_path()) throw OSError(EINVAL, whole);
    for (const fs::path& part : relative) {
        // Iterating a path with a trailing separator ends in an empty part, so "a/b/" is refused
        // here too. "a/b/c.txt" gives three names, while "a/../b" fails at its second part. With
        // these gone, each remaining step leads one level down.
        if (part.empty() || part == "." || part == "..") throw OSError(EINVAL, whole);
        parts.push_back(part);
    }
    if (parts.empty()) throw OSError(EINVAL, whole);
    return parts;
}

}  // namespace

// ---------------------------------------------------------------------------

OSError::OSError(int errnum, const fs::path& filename, const fs::path& filename2, int winerror)
    : std::system_error(std::error_code(errnum, std::generic_category())),
      errnum_(errnum),
      winerror_(winerror),
      strerror_(std::generic_category().message(errnum)) {
    // An empty path means that there is none to name, so the optional stays unset and the message
    // leaves it out.
    if (!filename.empty()) filename_ = filename;
    if (!filename2.empty()) filename2_ = filename2;
    // The Windows number replaces the errno number in the text, but the words still come from
    // errno. A sharing violation (32, mapped to EACCES) reads "[WinError 32]" followed by the
    // message for EACCES.
    if (winerror_ != 0) {
        text_ = "[WinError " + std::to_string(winerror_) + "] " + strerror_;
    } else {
        text_ = "[Errno " + std::to_string(errnum_) + "] " + strerror_;
    }
    if (filename_) {
        // The second path is shown only after a first one, so an error with just a second path
        // keeps it in the field but not in the text.
        text_ += ": " + quoted::quote_text(path_text(*filename_));
        if (filename2_) text_ += " -> " + quoted::quote_text(path_text(*filename2_));
    }
}

void set_fault_hook(FaultHook hook) { fault_hook() = std::move(hook); }

// The old hook is copied in the initialiser list, before the body overwrites it. Nested scopes
// must end in the reverse order of their creation, or an inner hook is put back after its scope is
// over.
ScopedFaultHook::ScopedFaultHook(FaultHook hook) : previous_(fault_hook()) {
    fault_hook() = std::move(hook);
}

ScopedFaultHook::~ScopedFaultHook() { fault_hook() = std::move(previous_); }

bool detail::fault_hook_refuses(Operation operation, const fs::path& path) {
    // Asks the same hook as check_fault but gives a bool instead of throwing, so the error number
    // is lost. With no hook set nothing is refused.
    const FaultHook& hook = fault_hook();
    return hook && hook(operation, path) != 0;
}

// ---------------------------------------------------------------------------
// Randomness

namespace {

// Fills `out` from the system's generator. On POSIX systems that is the
// kernel's, read directly: OpenSSL's generator would first load the
// library's providers and seed a generator of its own, about 2 MiB of the
// library's pages kept resident for a few bytes of a file name.
void random_fill(unsigned char* out, std::size_t size) {
#ifdef _WIN32
    while (size > 0) {
        // RAND_bytes takes its length as an int, so a larger request is filled in pieces of at
        // most INT_MAX bytes.
        const int n = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        if (RAND_bytes(out, n) != 1) throw std::runtime_error("the system's random generator failed");
        out += n;
        size -= static_cast<std::size_t>(n);
    }
#else
    while (size > 0) {
        // The call may give fewer bytes than asked, or be interrupted by a signal before it gives
        // any. The loop therefore advances by what arrived and retries on EINTR. With flags 0 it
        // waits until the kernel's generator has been seeded.
        const ssize_t n = getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random generator failed");
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
#endif
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    // Each byte becomes two digits, high half first: 0xA7 gives "a7", and random_hex(16) gives 32
    // characters. Zero bytes give an empty string.
    std::vector<unsigned char> raw(bytes);
    random_fill(raw.data(), raw.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string uuid4_hex() {
    unsigned char raw[16];
    random_fill(raw, sizeof raw);
    // Six bits are fixed in all, which leaves 122 random ones. A raw 0xFF becomes 0x4F here and
    // 0xBF in the next step. The result has no dashes, so it is 32 characters long.
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : raw) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Paths

namespace {

fs::path current_folder() {
    // The error_code overload keeps std::filesystem's own exception out, so callers have OSError
    // alone to handle. A value from another category is not an errno number and is reported as
    // EIO.
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) {
        if (ec.category() == std::generic_category()) throw OSError(ec.value(), ".");
        throw OSError(EIO, ".");
    }
    return cwd;
}

}  // namespace

namespace {

// "/a/b/" and "/a/b/.." normalise with a trailing separator; drop it.
fs::path without_trailing_separator(fs::path normal) {
    // "/a/b/" has an empty filename, and its parent_path is "/a/b", which ends the loop. A bare
    // root such as "/" also has an empty filename but must stay, hence the other two tests.
    while (!normal.has_filename() && normal != normal.root_path() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// The path made absolute against the current folder, as written otherwise,
// without a trailing separator.
fs::path unresolved_absolute(const fs::path& path) {
    // Unlike absolute_path this leaves ".." in place: "/a/link/../b" comes back unchanged. The
    // trailing separator still has to go, because real_path peels names off the end with
    // filename(), which would be empty.
    fs::path abs = path.is_absolute() ? path : current_folder() / path;
    while (!abs.has_filename() && abs != abs.root_path() && abs.has_relative_path()) abs = abs.parent_path();
    return abs;
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
    // Works on the text of the path alone: "/a/x/../b" becomes "/a/b" without looking at whether x
    // is a link or exists. Use real_path where links matter.
    return without_trailing_separator((path.is_absolute() ? path : current_folder() / path).lexically_normal());
}

Text path_text(const fs::path& path) {
#ifdef _WIN32
    // Windows keeps paths as UTF-16, so the name goes through UTF-8 first. The POSIX branch passes
    // the native bytes on as they are, and nothing there promises that they are valid UTF-8.
    const std::u8string s = path.u8string();
    return text::text_from_bytes(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
#else
    return text::text_from_bytes(path.native());
#endif
}

fs::path normcase(const fs::path& path) {
#ifdef _WIN32
    // Gives a form for comparing paths: "C:/Data/A.txt" becomes "c:\data\a.txt". The POSIX branch
    // returns the path unchanged, since names that differ in case may be different files there.
    std::wstring s = path.native();
    for (wchar_t& c : s) {
        if (c == L'/') c = L'\\';
    }
    if (!s.empty()) {
        CharLowerBuffW(s.data(), static_cast<DWORD>(s.size()));
    }
    return fs::path(s);
#else
    return path;
#endif
}

// ---------------------------------------------------------------------------
// File handles

File::File(Handle handle, fs::path path) noexcept : handle_(handle), path_(std::move(path)) {}

// Ownership moves with the handle. The source must be set to the closed value, or both destructors
// would close the same handle, and a descriptor number may by then belong to another file.
File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
#ifdef _WIN32
    other.handle_ = nullptr;
#else
    other.handle_ = -1;
#endif
}

File& File::operator=(File&& other) noexcept {
    // Without this test a self-move would close the very handle it is about to keep. Otherwise the
    // file held so far is closed first, and an error from that close is lost; call close() before
    // assigning if it matters.
    if (this != &other) {
        release();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
#ifdef _WIN32
        other.handle_ = nullptr;
#else
        other.handle_ = -1;
#endif
    }
    return *this;
}

// Closes what is still open but cannot report a failure. A caller that must know whether the close
// succeeded has to call close() itself; after that nothing is left to release.
File::~File() { release(); }

#ifdef _WIN32
// ===========================================================================
// Windows

namespace {

// Folds Windows codes into the errno values that callers compare against. Several codes share one
// value, and an unlisted one becomes EINVAL, so the exact cause survives only in the winerror
// number passed along with it.
int errno_from_winerror(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return ENOTSUP;
        default:
            return EINVAL;
    }
}

[[noreturn]] void throw_last(const fs::path& path, const fs::path& path2 = {}) {
    // Read before anything else, since a later system call may overwrite it. For the same reason
    // throw_last belongs directly after the call that failed.
    const DWORD err = GetLastError();
    throw OSError(errno_from_winerror(err), path, path2, static_cast<int>(err));
}

std::int64_t filetime_ns(const FILETIME& ft) {
    // A FILETIME is a count of 100 ns ticks split into two 32-bit halves. Subtracting the constant
    // moves the zero point and the factor 100 gives nanoseconds: a count 10,000,000 above the
    // constant yields 1,000,000,000, one second.
    const std::int64_t ticks =
        (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (ticks - 116444736000000000LL) * 100;
}

FileStatus status_of(HANDLE h, const fs::path& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) throw_last(path);
    FileStatus st;
    st.attributes = info.dwFileAttributes;
    // Must be tested before the directory bit: a link to a folder carries both attributes and
    // would otherwise pass for a plain folder. Any reparse point is reported as a symlink, and the
    // raw attributes are kept beside it.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        st.kind = FileKind::symlink;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        st.kind = FileKind::directory;
    } else {
        st.kind = FileKind::regular;
    }
    st.device = info.dwVolumeSerialNumber;
    st.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    st.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    st.mtime_ns = filetime_ns(info.ftLastWriteTime);
    return st;
}

std::optional<FileStatus> examine_with(const fs::path& path, DWORD flags) {
    check_fault(Operation::examine, path);
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. Asking for
    // attributes only and sharing everything keeps this look from getting in the way of programs
    // that have the file open.
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // Absence is an answer, not an error, so it gives an empty optional. Everything else, a
        // refused access for instance, throws, so "not there" is not confused with "could not
        // tell".
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw OSError(errno_from_winerror(err), path, {}, static_cast<int>(err));
    }
    try {
        FileStatus st = status_of(h, path);
        CloseHandle(h);
        return st;
    } catch (...) {
        CloseHandle(h);
        throw;
    }
}

File create_new(const fs::path& path) {
    // CREATE_NEW never opens an existing entry; with OPEN_REPARSE_POINT a
    // link in its place is not followed. The file inherits the folder's
    // access list, which on Windows is the user's own.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last(path);
    return File(h, path);
}

}  // namespace

std::optional<FileStatus> examine(const fs::path& path) {
    // With this flag a link is opened itself; examine_following leaves it out and so reports on
    // the target. A link whose target is gone is therefore found here but counts as absent there.
    return examine_with(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::optional<FileStatus> examine_following(const fs::path& path) { return examine_with(path, 0); }

fs::path real_path(const fs::path& path) {
    check_fault(Operation::real_path, path);
    fs::path head = absolute_path(path);
    fs::path tail;
    // Looks for the deepest part of the path that exists and moves the missing names to the tail.
    // If only C:\a exists, C:\a\b\c.txt fails twice, the tail grows from "c.txt" to "b\c.txt", and
    // the resolved C:\a is joined to it.
    for (;;) {
        HANDLE h = CreateFileW(head.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::wstring buf(32768, L'\0');
            const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                      FILE_NAME_NORMALIZED);
            CloseHandle(h);
            if (n == 0 || n >= buf.size()) throw_last(head);
            buf.resize(n);
            // The system answers in its long form. "\\?\UNC\server\share" loses 8 characters and
            // gets two backslashes back, giving "\\server\share"; "\\?\C:\x" loses 4 and becomes
            // "C:\x". The UNC test comes first, as the shorter prefix matches both.
            if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
                buf = L"\\\\" + buf.substr(8);
            } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
                buf = buf.substr(4);
            }
            fs::path resolved(buf);
            return tail.empty() ? resolved : resolved / tail;
        }
        const DWORD err = GetLastError();
        // Only a missing name sends the search one level up. Any other error, or a root that
        // cannot be opened, ends it, and without the root test the loop would not finish.
        if ((err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) ||
            head == head.root_path()) {
            throw OSError(errno_from_winerror(err), head, {}, static_cast<int>(err));
        }
        tail = tail.empty() ? head.filename() : head.filename() / tail;
        head = head.parent_path();
    }
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

void File::release() noexcept {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
}

void File::write_all(std::string_view bytes) {
    check_fault(Operation::write, path_);
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB. The
        // view then shrinks by what was really written, which may be less than the piece.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) throw_last(path_);
        bytes.remove_prefix(written);
    }
}

std::size_t File::read(char* buffer, std::size_t size) {
    check_fault(Operation::read, path_);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!ReadFile(handle_, buffer, chunk, &got, nullptr)) throw_last(path_);
    return got;
}

void File::seek(std::uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) throw_last(path_);
}

void File::sync() {
    check_fault(Operation::sync, path_);
    if (!FlushFileBuffers(handle_)) throw_last(path_);
}

void File::close() {
    check_fault(Operation::close, path_);
    HANDLE h = handle_;
    // Cleared before the call, so that the destructor does not close it again when CloseHandle
    // fails. A refusal by the hook comes earlier and leaves the handle set, so the destructor
    // still closes the file.
    handle_ = nullptr;
    if (h != nullptr && !CloseHandle(h)) throw_last(path_);
}

FileStatus File::status() const { return status_of(handle_, path_); }

void File::set_permissions(std::uint32_t /*bits*/) {
    // A Windows file takes the access list of its folder when it is
    // created; there are no mode bits to carry over.
    check_fault(Operation::set_permissions, path_);
}

std::uint32_t new_file_permissions() { return 0666; }

TemporaryFile create_temporary(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = folder / (std::string(prefix) + random_hex(16) + std::string(suffix));
        check_fault(Operation::create_temporary, path);
        // A sharing mode of 0 keeps every other opener out for as long as this handle lives.
        // CREATE_NEW makes a name already in use fail, and the loop then draws a new random one;
        // after 100 such clashes the folder is reported with EEXIST.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) return TemporaryFile{path, File(h, path)};
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
        throw OSError(errno_from_winerror(err), path, {}, static_cast<int>(err));
    }
    throw OSError(EEXIST, folder);
}

File create_exclusive(const fs::path& path) {
    check_fault(Operation::create_exclusive, path);
    return create_new(path);
}

File open_read(const fs::path& path) {
    check_fault(Operation::open_read, path);
    // Sharing for reading only: the open fails if someone holds the file for writing, and no
    // writer can open it while this handle lives. The contents thus stay put during the read.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT |
                               FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last(path);
    return File(h, path);
}

void hard_link(const fs::path& existing, const fs::path& new_path) {
    check_fault(Operation::link, existing, new_path);
    if (!CreateHardLinkW(new_path.c_str(), existing.c_str(), nullptr)) {
        throw_last(existing, new_path);
    }
}

void replace(const fs::path& source, const fs::path& destination) {
    check_fault(Operation::replace, source, destination);
    // MOVEFILE_WRITE_THROUGH returns only once the move has reached the disk. Copying is not
    // allowed by these flags, so a destination on another volume fails, and that comes out as
    // EXDEV.
    if (!MoveFileExW(source.c_str(), destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw_last(source, destination);
    }
}

void rename_new(const fs::path& source, const fs::path& destination) {
    check_fault(Operation::rename_new, source, destination);
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
    if (!MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH)) {
        throw_last(source, destination);
    }
}

void remove(const fs::path& path) {
    check_fault(Operation::remove, path);
    if (!DeleteFileW(path.c_str())) throw_last(path);
}

void sync_file(const fs::path& path) {
    check_fault(Operation::sync, path);
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A running program or a library loaded from the file refuses
        // writers: said as POSIX says it of a running program's file.
        const DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION) throw OSError(ETXTBSY, path, {}, static_cast<int>(err));
        throw_last(path);
    }
    if (!FlushFileBuffers(h)) {
        // CloseHandle may change the last error, so it is saved before and put back after for
        // throw_last to read.
        const DWORD err = GetLastError();
        CloseHandle(h);
        SetLastError(err);
        throw_last(path);
    }
    CloseHandle(h);
}

// Only the hook runs here, so tests see the same steps on both systems. The moves in replace and
// rename_new ask for write-through themselves.
void sync_folder(const fs::path& folder) { check_fault(Operation::sync_folder, folder); }

void remove_below(const fs::path& folder, const fs::path& relative) {
    const fs::path whole = folder / relative;
    check_fault(Operation::remove, whole);
    const std::vector<fs::path> parts = plain_parts(relative, whole);
    fs::path level = folder;
    // Checks the folders between the start and the last name, which is left out by i + 1. For
    // "a/b/c.txt" that is a and a/b; each must exist, be no link and be a folder. The order of the
    // tests decides which error the caller sees.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        level /= parts[i];
        const std::optional<FileStatus> status = examine(level);
        if (!status) throw OSError(ENOENT, whole);
        if (status->is_link_or_reparse()) throw OSError(ELOOP, whole);
        if (status->kind != FileKind::directory) throw OSError(ENOTDIR, whole);
    }
    if (!DeleteFileW(whole.c_str())) throw_last(whole);
}

#else
// ===========================================================================
// POSIX

namespace {

std::int64_t mtime_ns_of(const struct stat& st) {
#if defined(__APPLE__)
    return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000LL +
           st.st_mtimespec.tv_nsec;
#else
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
#endif
}

// Shared by lstat, stat, fstat and fstatat results. The kind symlink can come only from a call
// that does not follow links. Pipes, sockets and devices become other.
FileStatus status_from(const struct stat& st) {
    FileStatus out;
    if (S_ISREG(st.st_mode)) {
        out.kind = FileKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        out.kind = FileKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        out.kind = FileKind::symlink;
    } else {
        out.kind = FileKind::other;
    }
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.mtime_ns = mtime_ns_of(st);
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Keeps the set-ID and sticky bits as well as the nine access bits, so the status shows the
    // whole mode. File::set_permissions drops the extra ones again when such a value is handed on.
    out.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return out;
}

// O_EXCL makes the open fail if the name exists in any form, a dangling link included, so a file
// made with these flags is a new one.
constexpr int CREATE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// The temporary file is read back through the same handle.
constexpr int CREATE_TEMPORARY_FLAGS = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// New files start as 0600, and the process mask can only take bits away. Wider access needs a
// later call of File::set_permissions.
constexpr mode_t OWNER_ONLY = S_IRUSR | S_IWUSR;

}  // namespace

std::optional<FileStatus> examine(const fs::path& path) {
    check_fault(Operation::examine, path);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Only ENOENT counts as absent. A path that leads through a file gives ENOTDIR and throws,
        // which find_ignoring_case relies on to tell the two cases apart.
        if (errno == ENOENT) return std::nullopt;
        throw OSError(errno, path);
    }
    return status_from(st);
}

std::optional<FileStatus> examine_following(const fs::path& path) {
    check_fault(Operation::examine, path);
    struct stat st;
    // Follows links, so a link whose target is missing gives ENOENT and an empty result, where
    // examine would report the link itself.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw OSError(errno, path);
    }
    return status_from(st);
}

fs::path real_path(const fs::path& path) {
    check_fault(Operation::real_path, path);
    // Not cleaned first: a `..` after a link leads out of the link's target,
    // not out of the folder that holds the link, so the system resolves it.
    fs::path head = unresolved_absolute(path);
    fs::path tail;
    for (;;) {
        // With a null buffer realpath allocates the result with malloc, so it is released with
        // free.
        if (char* resolved = ::realpath(head.c_str(), nullptr)) {
            fs::path out(resolved);
            std::free(resolved);
            // Normalising is right at this point: the front part is resolved and holds no links,
            // and the tail does not exist. With /data a link to /mnt/d, the missing
            // /data/new/x.txt comes out as /mnt/d/new/x.txt.
            return tail.empty() ? out : without_trailing_separator((out / tail).lexically_normal());
        }
        const int err = errno;
        // Only a missing name moves the search one level up. Refused access or a link loop is
        // reported at once, with the part of the path that caused it.
        if (err != ENOENT || head == head.root_path()) throw OSError(err, head);
        // The rest of the path does not exist yet: keep it as written.
        tail = tail.empty() ? head.filename() : head.filename() / tail;
        head = head.parent_path();
    }
}

// Descriptor 0 is a valid one, so closed is marked by -1 and not by zero.
bool File::is_open() const noexcept { return handle_ >= 0; }

void File::release() noexcept {
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
}

void File::write_all(std::string_view bytes) {
    check_fault(Operation::write, path_);
    while (!bytes.empty()) {
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1u << 30);
        // A write may take only part of the data, on a nearly full disk for example. The loop goes
        // on with the rest, and the next call then reports the error if there is one.
        const ssize_t n = ::write(handle_, bytes.data(), chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OSError(errno, path_);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t File::read(char* buffer, std::size_t size) {
    check_fault(Operation::read, path_);
    for (;;) {
        const ssize_t n = ::read(handle_, buffer, std::min<std::size_t>(size, 1u << 30));
        // Zero means the end of the file, and copy_bytes and read_capped stop on it. A count below
        // the size asked for does not mean the end; callers must read again.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) throw OSError(errno, path_);
    }
}

void File::seek(std::uint64_t position) {
    if (::lseek(handle_, static_cast<off_t>(position), SEEK_SET) < 0) throw OSError(errno, path_);
}

void File::sync() {
    check_fault(Operation::sync, path_);
    if (::fsync(handle_) != 0) throw OSError(errno, path_);
}

void File::close() {
    check_fault(Operation::close, path_);
    // A hook refusal throws before this point and leaves the descriptor in place, so the
    // destructor still closes it. From here on the object counts as closed, whatever the system
    // answers.
    const int fd = handle_;
    handle_ = -1;
    // After a failed close the descriptor is gone all the same (Linux), so
    // it is never closed twice.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw OSError(errno, path_);
}

FileStatus File::status() const {
    struct stat st;
    // Asks the open descriptor and not the path, so the answer describes the file being read or
    // written even if its name now leads elsewhere. No hook is run here.
    if (::fstat(handle_, &st) != 0) throw OSError(errno, path_);
    return status_from(st);
}

void File::set_permissions(std::uint32_t bits) {
    check_fault(Operation::set_permissions, path_);
    // Only the nine access bits: a saved file never becomes set-user-ID,
    // set-group-ID or sticky because the file it replaces was.
    const mode_t mode = static_cast<mode_t>(bits & 0777);
    while (::fchmod(handle_, mode) != 0) {
        if (errno != EINTR) throw OSError(errno, path_);
    }
}

namespace {

#if defined(__linux__)
// The mask as the kernel reports it ("Umask:\t0022"), or nothing on a
// kernel without that line or without /proc.
std::optional<mode_t> reported_umask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string status;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            status.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        // An interrupted read is tried again. Any other error ends the loop like the end of the
        // file, and the search below uses what was read so far.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    const std::size_t at = status.find("\nUmask:");
    if (at == std::string::npos) return std::nullopt;
    // The pattern begins with the newline so that it matches only at the start of a line, and it
    // is 7 characters long, which puts the index just after the colon.
    std::size_t i = at + 7;
    while (i < status.size() && (status[i] == ' ' || status[i] == '\t')) ++i;
    mode_t mask = 0;
    std::size_t digits = 0;
    // Reads octal digits: "0022" runs through 0, 0, 2 and 18, which is octal 022. The limit of
    // four digits keeps odd input from overflowing the mask.
    for (; i < status.size() && status[i] >= '0' && status[i] <= '7' && digits < 4; ++i, ++digits) {
        mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(status[i] - '0'));
    }
    if (digits == 0) return std::nullopt;
    return mask;
}
#endif

}  // namespace

std::uint32_t new_file_permissions() {
    mode_t mask = 0;
#if defined(__linux__)
    // The mask belongs to the whole process, so changing it even briefly touches files that other
    // threads create at that moment. The kernel's report is therefore tried first, and setting the
    // mask is the fallback.
    if (const std::optional<mode_t> reported = reported_umask()) {
        mask = *reported;
    } else
#endif
    {
        // The only portable way to read the mask is to set it; it is put
        // back at once.
        mask = ::umask(022);
        ::umask(mask);
    }
    // A mask of 022 gives 0644 and one of 077 gives 0600. The execute bits are not in 0666, so
    // they are not set.
    return static_cast<std::uint32_t>(0666 & ~mask & 0777);
}

TemporaryFile create_temporary(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path path = folder / (std::string(prefix) + random_hex(16) + std::string(suffix));
        check_fault(Operation::create_temporary, path);
        const int fd = ::open(path.c_str(), CREATE_TEMPORARY_FLAGS, OWNER_ONLY);
        if (fd >= 0) return TemporaryFile{path, File(fd, path)};
        // The random part has 32 hex digits, so a clash is rare, and a new name is drawn when one
        // happens. Any other error would come back with every name, so it is thrown at once.
        if (errno == EEXIST) continue;
        throw OSError(errno, path);
    }
    throw OSError(EEXIST, folder);
}

File create_exclusive(const fs::path& path) {
    check_fault(Operation::create_exclusive, path);
    const int fd = ::open(path.c_str(), CREATE_FLAGS, OWNER_ONLY);
    if (fd < 0) throw OSError(errno, path);
    return File(fd, path);
}

File open_read(const fs::path& path) {
    check_fault(Operation::open_read, path);
    // O_NOFOLLOW refuses a link in the last place with ELOOP; links among the folders before it
    // are still followed. Use open_read_examined where a link to a file is acceptable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw OSError(errno, path);
    return File(fd, path);
}

void hard_link(const fs::path& existing, const fs::path& new_path) {
    check_fault(Operation::link, existing, new_path);
    if (::link(existing.c_str(), new_path.c_str()) != 0) throw OSError(errno, existing, new_path);
}

void replace(const fs::path& source, const fs::path& destination) {
    check_fault(Operation::replace, source, destination);
    // POSIX rename swaps the name in one step: others see the old file or the new one, but no gap.
    // Both paths must be on one file system, or it fails with EXDEV.
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        throw OSError(errno, source, destination);
    }
}

void rename_new(const fs::path& source, const fs::path& destination) {
    check_fault(Operation::rename_new, source, destination);
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    const FaultHook& hook = fault_hook();
    // The hook is asked a second time, under its own operation, so that a test can refuse just the
    // kernel's refusing rename. Returning EINVAL there leads into the fallback below on any
    // volume.
    const int refused = hook ? hook(Operation::rename_noreplace, source) : 0;
    if (refused == 0 &&
        ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return;
    }
    const int error = refused != 0 ? refused : errno;
    // EINVAL is how a file system says that it does not know the flag. All other errors are final,
    // above all EEXIST, which is the refusal this function exists for.
    if (error != EINVAL) throw OSError(error, source, destination);
    // A volume without the refusing rename: the name must be free.
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0) throw OSError(EEXIST, source, destination);
    if (errno != ENOENT) throw OSError(errno, destination);
    if (::rename(source.c_str(), destination.c_str()) != 0) throw OSError(errno, source, destination);
#else
    // No portable rename that refuses an existing name: link, then drop the
    // old name.
    hard_link(source, destination);
    // Reached only if the link was made; an existing destination has thrown by then and the source
    // is untouched. The name is qualified because the argument's type would otherwise bring
    // std::filesystem::remove into the choice and make the call ambiguous.
    platform::remove(source);
#endif
}

void remove(const fs::path& path) {
    check_fault(Operation::remove, path);
    // Unlinking a link removes the link and leaves its target alone.
    if (::unlink(path.c_str()) != 0) throw OSError(errno, path);
}

void sync_file(const fs::path& path) {
    check_fault(Operation::sync, path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw OSError(errno, path);
    const int result = ::fsync(fd);
    // Saved at once, because the close that follows may change errno.
    const int err = errno;
    ::close(fd);
    if (result != 0) throw OSError(err, path);
}

void sync_folder(const fs::path& folder) {
    check_fault(Operation::sync_folder, folder);
    // Syncing a file does not promise that its name is on disk; that lives in the folder. Call
    // this after a create, rename or remove that must outlast a power cut.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw OSError(errno, folder);
    const int result = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder and answer EINVAL. That is let pass, since a retry
    // would change nothing; other errors still throw.
    if (result != 0 && err != EINVAL) throw OSError(err, folder);
}

void remove_below(const fs::path& folder, const fs::path& relative) {
    const fs::path whole = folder / relative;
    check_fault(Operation::remove, whole);
    const std::vector<fs::path> parts = plain_parts(relative, whole);
    constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int level = ::open(folder.c_str(), FOLDER_FLAGS);
    if (level < 0) throw OSError(errno, folder);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // Each folder is opened relative to the one already held and without following links, so
        // renaming a folder meanwhile cannot lead the walk elsewhere. For "a/b/c.txt" it opens a,
        // then b, and unlinks c.txt inside b. One descriptor is held between steps.
        const int next = ::openat(level, parts[i].c_str(), FOLDER_FLAGS);
        const int err = errno;
        ::close(level);
        if (next < 0) throw OSError(err, whole);
        level = next;
    }
    // With flags 0 this removes files and links but refuses a folder.
    const int result = ::unlinkat(level, parts.back().c_str(), 0);
    const int err = errno;
    ::close(level);
    if (result != 0) throw OSError(err, whole);
}

#endif

TemporaryFile create_temporary(const fs::path& folder) {
    return create_temporary(folder, TEMPORARY_PREFIX, TEMPORARY_SUFFIX);
}

void copy_bytes(File& from, File& to) {
    // Copies from the current position of both files to the end of the source, and neither
    // rewinds, syncs nor closes them. A file just written through the same handle must be sought
    // back to 0 before it can serve as the source.
    const std::unique_ptr<char[]> buffer(new char[COPY_CHUNK]);
    for (;;) {
        const std::size_t n = from.read(buffer.get(), COPY_CHUNK);
        if (n == 0) return;
        to.write_all(std::string_view(buffer.get(), n));
    }
}

}  // namespace quorvane::platform

namespace quorvane::platform {

File open_read_examined(const fs::path& path) {
    check_fault(Operation::open_read, path);
#ifdef _WIN32
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw_last(path);
    return File(h, path);
#else
    int fd;
    do {
        // Links are followed, and whatever is found gets opened. O_NONBLOCK keeps a named pipe
        // without a writer from hanging the open, and O_NOCTTY keeps a terminal from becoming the
        // process's own. The caller must check status() before reading, as read_capped does.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw OSError(errno, path);
    return File(fd, path);
#endif
}

}  // namespace quorvane::platform

namespace quorvane::platform {

namespace detail {

AddressRange huge_page_range(AddressRange reserve, std::uintptr_t used_end, std::uint64_t text_bytes) {
    if (text_bytes < LARGE_TEXT_BYTES) return {};
    constexpr std::uintptr_t MASK = HUGE_PAGE_BYTES - 1;
    const std::uintptr_t low = std::max(reserve.begin, used_end);
    // Rounding up adds MASK, which would wrap round to a tiny address near the top of the address
    // space.
    if (low > UINTPTR_MAX - MASK) return {};
    // The start is rounded up and the end down, so the range covers whole huge pages inside the
    // reserve. With 2 MiB pages, 3 MiB to 9 MiB becomes 4 MiB to 8 MiB. The masks require the page
    // size to be a power of two.
    const std::uintptr_t begin = (low + MASK) & ~MASK;
    const std::uintptr_t end = reserve.end & ~MASK;
    if (end <= begin) return {};
    return {begin, end};
}

}  // namespace detail

namespace {

// The heap's reserve made by `tune_allocator` (empty: none), and whether
// huge pages were asked for it already.
std::atomic<std::uintptr_t> heap_reserve_begin{0};
std::atomic<std::uintptr_t> heap_reserve_end{0};
std::atomic<bool> huge_pages_asked{false};

}  // namespace

void tune_allocator() {
#if defined(__GLIBC__)
    // Blocks up to 1 GiB come from the heap and are reused by later
    // allocations; up to 1 GiB of free memory stays with the process.
    constexpr int LIMIT = 1 << 30;
    // Must come before the probe below: at the default threshold a block of 1 MiB would be mapped
    // on its own, the heap would not grow, and no reserve would be found.
    mallopt(M_MMAP_THRESHOLD, LIMIT);
    mallopt(M_TRIM_THRESHOLD, LIMIT);
    // Once: the heap grows at once by a reserve (address space only, until
    // touched) that `prepare_heap_for_text` may later ask to be backed by
    // huge pages. Where the heap does not grow (another allocator) there is
    // no reserve and nothing is ever asked.
    static bool reserved = false;
    // A plain static without a lock, so this function belongs at the start of the program, before
    // other threads run.
    if (!reserved) {
        reserved = true;
        constexpr std::size_t RESERVE = std::size_t{512} << 20;
        mallopt(M_TOP_PAD, static_cast<int>(RESERVE));
        // The heap's end before and after the probe marks the reserve. The 1 MiB request grows the
        // heap by its own size plus the 512 MiB of padding, so the two differ by about 513 MiB.
        const auto start = reinterpret_cast<std::uintptr_t>(sbrk(0));
        // Volatile, so that the allocation is not left out as unused.
        void* volatile probe = std::malloc(std::size_t{1} << 20);
        const auto stop = reinterpret_cast<std::uintptr_t>(sbrk(0));
        std::free(probe);
        mallopt(M_TOP_PAD, 128 * 1024);  // the C library's default again
        if (stop > start) {
            heap_reserve_begin.store(start);
            heap_reserve_end.store(stop);
        }
    }
#endif
}

void prepare_heap_for_text(std::uint64_t bytes) {
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)
    // Huge pages pay only for a large text: its bytes, its code points and
    // its parse arena are tens of MiB, each written whole, and with 4 KiB
    // pages the open and the first commits would fault in tens of thousands
    // of times instead of a few hundred. For a smaller mission the whole
    // session's heap spans a few dozen MiB, and every 2 MiB region it
    // touches (a block's unwritten capacity, an arena's unused end) would
    // become resident whole: megabytes that it never uses. So a process
    // asks once, at its first large text, and only for what lies above the
    // memory handed out so far: what is already in use keeps its small
    // pages (and is not collapsed later by the kernel).
    const detail::AddressRange reserve{heap_reserve_begin.load(), heap_reserve_end.load()};
    // A first test with the widest possible range. A small text or a missing reserve leaves here
    // without setting the flag, so a later large text can still ask.
    if (detail::huge_page_range(reserve, reserve.begin, bytes).empty()) return;
    // The exchange lets exactly one caller through, even if two threads bring large texts at the
    // same time.
    if (huge_pages_asked.exchange(true)) return;
    std::uintptr_t used_end = reserve.begin;
#if __GLIBC_PREREQ(2, 33)
    // The main heap's unused top ends at the break; below it lies what was
    // handed out (and freed blocks, which stay as they are).
    const auto brk_now = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::size_t top = mallinfo2().keepcost;
    // The free top is counted back from the break: with the break 600 MiB above some point and 500
    // MiB free, the used part ends at 100 MiB. The comparison keeps the subtraction from wrapping
    // below zero.
    if (top <= brk_now) used_end = brk_now - top;
#endif
    const detail::AddressRange range = detail::huge_page_range(reserve, used_end, bytes);
    // The result is ignored because this is a hint: if the kernel declines, the heap works on with
    // small pages.
    if (!range.empty()) madvise(reinterpret_cast<void*>(range.begin), range.end - range.begin, MADV_HUGEPAGE);
#else
    (void)bytes;
#endif
}

unsigned usable_processors() {
#if defined(__linux__)
    // A mask sized for the processors the system may have, not the fixed
    // set of 1,024 that a larger machine's call would refuse.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    // sysconf gives -1 when it does not know the number; taking the larger value turns that into
    // the ordinary set size.
    const int size = static_cast<int>(std::max<long>(configured, CPU_SETSIZE));
    if (cpu_set_t* allowed = CPU_ALLOC(size); allowed != nullptr) {
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, allowed);
        const int count = sched_getaffinity(0, bytes, allowed) == 0 ? CPU_COUNT_S(bytes, allowed) : 0;
        CPU_FREE(allowed);
        // Counts the processors this process may run on, so one confined to 4 of 16 gets 4. A
        // failed query counts as 0 and falls through to the library's figure.
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    // The library may answer 0 for "unknown". Callers can rely on at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace quorvane::platform

// ===========================================================================
// Capped reads, link-free listings, the program's folder

#ifndef _WIN32
#include <dirent.h>
#endif

namespace quorvane::platform {

CappedRead read_capped(const fs::path& path, std::uint64_t cap) {
    CappedRead out;
    File file;
    try {
        file = open_read_examined(path);
    } catch (const OSError& e) {
        // Nothing there, a path through a file, or a link loop: no regular
        // file at that path.
        if (e.errnum() == ENOENT || e.errnum() == ENOTDIR || e.errnum() == ELOOP) return out;
        throw;
    }
    // Taken from the open handle, so the file that is checked is the one that gets read, whatever
    // happens to the path in between. A folder, pipe or device leaves here with the default
    // status.
    const FileStatus status = file.status();
    if (status.kind != FileKind::regular) return out;
    if (status.size > cap) {
        out.status = CappedStatus::too_large;
        return out;
    }
    // The size is a hint for the buffer only: the file may grow or shrink
    // after the open, and the cap holds either way.
    const std::uint64_t limit = cap + 1;
    // The one byte beyond the size gives the final read room to report the end. A 100-byte file
    // under a cap of 1000 gets a 101-byte buffer: the first read brings 100 bytes, the second
    // returns 0, and no growth is needed.
    out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(status.size + 1, limit)));
    std::size_t have = 0;
    for (;;) {
        if (have == out.bytes.size()) {
            if (have >= limit) break;
            // Doubles, starting from at least 4096, but not beyond cap + 1. This serves files that
            // report size 0 yet have contents, and files that grow during the read.
            out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max<std::uint64_t>(have * 2, 4096), limit)));
        }
        const std::size_t got = file.read(out.bytes.data() + have, out.bytes.size() - have);
        if (got == 0) break;
        have += got;
    }
    out.bytes.resize(have);
    // The buffer may hold one byte more than the cap, and a filled extra byte proves that the file
    // outgrew it after the size check. The bytes are dropped, so a caller does not get a cut-off
    // text.
    if (have > cap) {
        out.bytes.clear();
        out.status = CappedStatus::grew;
        return out;
    }
    out.status = CappedStatus::ok;
    return out;
}

#ifdef _WIN32

std::vector<DirectoryEntry> list_directory(const fs::path& folder, FolderLink link) {
    check_fault(Operation::open_read, folder);
    const std::optional<FileStatus> self =
        link == FolderLink::followed ? examine_following(folder) : examine(folder);
    if (!self) throw OSError(ENOENT, folder);
    if (self->is_link_or_reparse()) throw OSError(ELOOP, folder);
    if (self->kind != FileKind::directory) throw OSError(ENOTDIR, folder);
    std::vector<DirectoryEntry> out;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((folder / L"*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) throw_last(folder);
    do {
        const std::wstring name = data.cFileName;
        // In a do-while loop continue goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        DirectoryEntry entry;
        entry.name = name;
        try {
            entry.status = examine(folder / name);
            if (entry.status && entry.status->is_link_or_reparse()) {
                try {
                    const auto target = examine_following(folder / name);
                    entry.link_to_directory = target && target->kind == FileKind::directory;
                } catch (const OSError&) {
                }
            }
        } catch (const OSError&) {
            // An entry that cannot be examined stays in the list without a status, so one
            // unreadable file does not spoil the whole listing.
            entry.status.reset();
        }
        out.push_back(std::move(entry));
    } while (FindNextFileW(h, &data));
    // The search also ends on a real error, and only the code tells the two apart. It is read
    // before FindClose can change it.
    const DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) throw OSError(errno_from_winerror(err), folder, {}, static_cast<int>(err));
    return out;
}

fs::path program_folder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A result that fills the buffer has been cut short and is refused, as is 0, which means
    // failure.
    if (n == 0 || n >= buffer.size()) throw_last("program");
    buffer.resize(n);
    return fs::path(buffer).parent_path();
}

#else

std::vector<DirectoryEntry> list_directory(const fs::path& folder, FolderLink link) {
    check_fault(Operation::open_read, folder);
    const int no_follow = link == FolderLink::followed ? 0 : O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | no_follow | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw OSError(errno, folder);
    // On success the stream owns the descriptor and closedir closes it; only a failed call leaves
    // it to be closed by hand. fd stays usable for fstatat while the stream is open.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int err = errno;
        ::close(fd);
        throw OSError(err, folder);
    }
    std::vector<DirectoryEntry> out;
    try {
        check_fault(Operation::read, folder);
        for (;;) {
            // readdir returns null both at the end and on an error, and it leaves errno alone at
            // the end. Without the reset an old value would pass for a failure.
            errno = 0;
            const struct dirent* d = ::readdir(dir);
            if (d == nullptr) {
                if (errno != 0) throw OSError(errno, folder);
                break;
            }
            const std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            DirectoryEntry entry;
            entry.name = fs::path(std::string(name));
            const fs::path full = folder / entry.name;
            struct stat st;
            bool examined = false;
            try {
                check_fault(Operation::examine, full);
                // Looks the name up in the open folder and not through the path, so the entry
                // comes from the folder being listed. A failure, real or from the hook, leaves the
                // entry without a status.
                examined = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            } catch (const OSError&) {
                examined = false;
            }
            if (examined) {
                entry.status = status_from(st);
                struct stat target;
                // The second look follows the link, and is made for links alone. If the target is
                // missing the call fails and the entry is not marked as leading to a folder.
                if (S_ISLNK(st.st_mode) && ::fstatat(fd, d->d_name, &target, 0) == 0) {
                    entry.link_to_directory = S_ISDIR(target.st_mode);
                }
            }
            out.push_back(std::move(entry));
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);
    return out;
}

fs::path program_folder() {
#if defined(__linux__)
    std::string buffer(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts silently. A result that fills the buffer may be
    // incomplete, so it counts as no answer.
    if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        return fs::path(buffer).parent_path();
    }
#endif
    // No reliable answer on this system: the current folder stands in.
    return current_folder();
}

#endif

}  // namespace quorvane::platform

#ifndef _WIN32
#include <pwd.h>
#include <pthread.h>
#endif

namespace quorvane::platform {

#ifdef _WIN32

std::optional<fs::path> environment_variable(std::string_view name) {
    const std::wstring wide = fs::path(std::string(name)).native();
    // Cleared first, because a size of 0 can mean a missing variable or an empty one, and a
    // leftover error code would blur the difference.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return fs::path();
    }
    for (;;) {
        std::wstring value(size, L'\0');
        const DWORD n = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        // When the buffer is too small the call returns the size needed, terminator included; on
        // success it returns the length without it. For "abc" the size is 4 and n is 3, so n <
        // size marks success.
        if (n < size) {
            value.resize(n);
            return fs::path(value);
        }
        size = n;  // the variable grew in between
    }
}

fs::path home_folder() {
    // A variable that is set but empty is treated like a missing one, so an empty path is not
    // taken for the home folder.
    if (auto profile = environment_variable("USERPROFILE"); profile && !profile->empty()) return *profile;
    const auto drive = environment_variable("HOMEDRIVE");
    const auto path = environment_variable("HOMEPATH");
    if (drive && path && !path->empty()) return fs::path(drive->native() + path->native());
    throw OSError(ENOENT, "~");
}

void create_folders_owner_only(const fs::path& folder) {
    const fs::path target = absolute_path(folder);
    std::vector<fs::path> missing;
    for (fs::path level = target;; level = level.parent_path()) {
        const std::optional<FileStatus> status = examine_following(level);
        if (status) {
            if (status->kind != FileKind::directory) throw OSError(ENOTDIR, level);
            break;
        }
        missing.push_back(level);
        if (level == level.root_path() || !level.has_relative_path()) break;
    }
    // The missing folders were collected from the deepest up, so they are created in reverse
    // order, parent before child. One that appears in between, made by another process, is
    // accepted.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        check_fault(Operation::create_folder, *it);
        // The new folder inherits the parent's access list: in the user's
        // profile that is the user's own.
        if (!CreateDirectoryW(it->c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) throw_last(*it);
    }
}

#else

std::optional<fs::path> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    // Copied into a path at once, because the pointer belongs to the environment and a later
    // change to it may invalidate the text. A variable set to nothing gives an empty path, not an
    // empty optional.
    return fs::path(value);
}

fs::path home_folder() {
    if (auto home = environment_variable("HOME"); home && !home->empty()) return *home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 for "no fixed limit", and then a buffer of 16384 bytes is used.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r returns its error number instead of setting errno. A user without an entry is no
    // error to it: the result is 0 and found stays null, which the next test covers.
    if (err != 0) throw OSError(err, "~");
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') throw OSError(ENOENT, "~");
    return fs::path(found->pw_dir);
}

void create_folders_owner_only(const fs::path& folder) {
    const fs::path target = absolute_path(folder);
    std::vector<fs::path> missing;
    for (fs::path level = target;; level = level.parent_path()) {
        // A link to a folder on the way is a folder like any other here: the
        // user may keep the data folder behind one.
        const std::optional<FileStatus> status = examine_following(level);
        if (status) {
            if (status->kind != FileKind::directory) throw OSError(ENOTDIR, level);
            break;
        }
        missing.push_back(level);
        if (level == level.root_path() || !level.has_relative_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        check_fault(Operation::create_folder, *it);
        // Mode 0700 applies to the folders made here; existing ones keep theirs. With /a present,
        // a call for /a/b/c collects /a/b/c and /a/b, then makes /a/b first. EEXIST is accepted,
        // since another process may have been quicker.
        if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) throw OSError(errno, *it);
    }
}

#endif

}  // namespace quorvane::platform

namespace quorvane::platform {

bool lies_inside(const fs::path& inner, const fs::path& outer) {
    // Compares name by name and not by characters, so /data2 does not lie inside /data. A folder
    // counts as inside itself. Nothing is resolved here: both paths must already be in the same
    // form, absolute and with links treated alike.
    auto i = inner.begin();
    for (const fs::path& part : outer) {
        // A trailing separator holds no name: `inner` is not stepped for it,
        // which could move past its end when the two are the same folder.
        if (part.empty()) continue;
        if (i == inner.end() || *i != part) return false;
        ++i;
    }
    return true;
}

std::string_view cut_thread_name(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // name[end] exists because the name is longer than the limit. For "naïve" and a limit of 3 the
    // byte at index 3 is the second half of "ï", so the end steps back to 2 and "na" is left.
    std::size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character the cut would split.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

namespace {
// Keeps the full name, as the system may store a shortened one. Each thread has its own copy, so
// the reference from thread_name() lasts until that thread sets a new name or ends.
thread_local std::string kept_thread_name;
}  // namespace

void set_thread_name(std::string_view name) {
    kept_thread_name.assign(name);
#ifdef _WIN32
    const std::wstring wide = std::filesystem::path(std::u8string(name.begin(), name.end())).wstring();
    // Looked up at run time: older Windows and some SDK headers lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (const auto set = reinterpret_cast<SetDescription>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")))) {
            (void)set(GetCurrentThread(), wide.c_str());
        }
    }
#else
    // Linux allows 15 bytes plus the terminator and refuses longer names outright instead of
    // cutting them, so the cut is made first. The result is ignored: a missing name does no harm
    // to the thread.
    const std::string cut(cut_thread_name(name));
    (void)pthread_setname_np(pthread_self(), cut.c_str());
#endif
}

const std::string& thread_name() { return kept_thread_name; }

}  // namespace quorvane::platform

namespace quorvane::platform {

std::optional<fs::path> find_ignoring_case(const fs::path& root, std::string_view relative) {
    fs::path current = root;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Moving past the end makes the last part stop the loop. For "a/b" the start goes 0, 2, 4,
        // and 4 exceeds the length 3. Empty parts, as in "a//b", are skipped, and an empty
        // relative path returns the root unexamined.
        start = slash == std::string_view::npos ? relative.size() + 1 : slash + 1;
        if (part.empty()) continue;
        const fs::path exact = current / fs::path(std::string(part));
        try {
            // The exact spelling is tried first. It wins over names that differ in case, and it
            // saves listing the folder in the usual case.
            if (examine(exact)) {
                current = exact;
                continue;
            }
        } catch (const OSError& e) {
            // A file where a folder should be, or a link loop on the way:
            // nothing of that name can be there.
            if (e.errnum() == ENOTDIR || e.errnum() == ELOOP) return std::nullopt;
            throw;
        }
        std::vector<DirectoryEntry> entries;
        try {
            entries = list_directory(current, FolderLink::followed);
        } catch (const OSError&) {
            // A folder that cannot be listed gives no match instead of an error, so the caller
            // sees it as not found.
            return std::nullopt;
        }
        const Text wanted = unicode::case_fold(text::from_utf8(part));
        std::optional<Text> best;
        fs::path best_name;
        for (const DirectoryEntry& entry : entries) {
            const Text name = path_text(entry.name);
            if (unicode::case_fold(name) != wanted) continue;
            // The system lists entries in no fixed order, so among names that differ only in case
            // the smallest is taken. The same folder thus gives the same answer each time.
            if (!best || name < *best) {
                best = name;
                best_name = entry.name;
            }
        }
        if (!best) return std::nullopt;
        // Goes on with the name as it is on disk, so the result is a path that can be opened on a
        // system where case matters.
        current /= best_name;
    }
    return current;
}

}  // namespace quorvane::platform

namespace quorvane::platform {

std::tm local_calendar(std::time_t moment) {
    std::tm out{};
#ifdef _WIN32
    if (localtime_s(&out, &moment) != 0) gmtime_s(&out, &moment);
#else
    // The _r form writes into the caller's own struct, so threads do not share a buffer. If the
    // moment cannot be put into local time, UTC is used instead of leaving the fields at zero.
    if (localtime_r(&moment, &out) == nullptr) gmtime_r(&moment, &out);
#endif
    return out;
}

}  // namespace quorvane::platform
