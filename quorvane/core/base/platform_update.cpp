#include "quorvane/core/base/platform_update.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "quorvane/core/base/platform.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorvane::platform {

std::filesystem::path temporary_folder() { return std::filesystem::temp_directory_path(); }

std::filesystem::path create_new_folder(const std::filesystem::path& parent, std::string_view prefix,
                                        std::size_t random_bytes) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = parent / (std::string(prefix) + random_hex(random_bytes));
#ifdef _WIN32
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) continue;
        throw OSError(err == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES, folder, {}, static_cast<int>(err));
#else
        if (::mkdir(folder.c_str(), S_IRWXU) == 0) return folder;
        if (errno == EEXIST) continue;
        throw OSError(errno, folder);
#endif
    }
    throw OSError(EEXIST, parent);
}

void remove_tree_quietly(const std::filesystem::path& folder) noexcept {
    try {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    } catch (...) {
        // Removal is best effort.
    }
}

std::uint64_t free_space(const std::filesystem::path& path) {
#ifdef _WIN32
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) {
        const DWORD err = GetLastError();
        throw OSError(err == ERROR_PATH_NOT_FOUND || err == ERROR_FILE_NOT_FOUND ? ENOENT : EIO, path, {},
                      static_cast<int>(err));
    }
    return available.QuadPart;
#else
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) throw OSError(errno, path);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
#endif
}

void set_hidden(const std::filesystem::path& path, bool hidden) noexcept {
#ifdef _WIN32
    constexpr DWORD INVALID = 0xFFFFFFFF;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID) return;
    DWORD changed = hidden ? (attributes | FILE_ATTRIBUTE_HIDDEN) : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
    SetFileAttributesW(path.c_str(), changed);
#else
    (void)path;
    (void)hidden;
#endif
}

std::int64_t process_id() {
#ifdef _WIN32
    return static_cast<std::int64_t>(GetCurrentProcessId());
#else
    return static_cast<std::int64_t>(::getpid());
#endif
}

}  // namespace quorvane::platform
