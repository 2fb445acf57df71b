// A chain of nested folders whose whole path may be longer than the system
// takes in one call (PATH_MAX): made, read, written and removed one level at
// a time through folder handles, as no call on the whole path can. POSIX
// only.
#pragma once

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane_test {

class DeepFolder {
public:
    // Folders below `base` (which must exist) until the whole path is exactly
    // `length` bytes long: names of up to `level` bytes, the last one
    // shorter where the length asks.
    DeepFolder(const std::filesystem::path& base, std::size_t length, std::size_t level = 200) : path_(base) {
        if (length < base.native().size() + 2) throw std::invalid_argument("deep folder shorter than its base");
        int at = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at < 0) throw std::runtime_error("cannot open " + base.native());
        base_fd_ = at;
        try {
            char letter = 'a';
            while (path_.native().size() < length) {
                std::size_t room = length - path_.native().size() - 1;
                // Never leave a remainder too short for a name of its own.
                std::size_t take = std::min(room, level);
                if (room > level && room - level < 2) take = level - 2;
                const std::string name(take, letter);
                letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1);
                if (::mkdirat(at, name.c_str(), 0700) != 0) throw std::runtime_error("cannot make a deep folder");
                if (first_.empty()) first_ = name;
                const int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (at != base_fd_) ::close(at);
                at = base_fd_;
                if (next < 0) throw std::runtime_error("cannot open a deep folder");
                at = next;
                path_ /= name;
            }
        } catch (...) {
            // What was made goes, and every handle is closed.
            if (at != base_fd_) ::close(at);
            if (!first_.empty()) remove_tree_at(base_fd_, first_);
            ::close(base_fd_);
            throw;
        }
        deep_fd_ = at;
    }
    ~DeepFolder() {
        if (deep_fd_ != base_fd_) ::close(deep_fd_);
        if (!first_.empty()) remove_tree_at(base_fd_, first_);
        ::close(base_fd_);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    // The whole path, as the code under test is given it.
    const std::filesystem::path& path() const { return path_; }

    void write(const std::string& name, std::string_view bytes) const {
        const int fd = ::openat(deep_fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot write " + name);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A fixture cut short would test something else.
        if (::close(fd) != 0 || done < bytes.size()) throw std::runtime_error("cannot write " + name);
    }

    // The bytes of a file of the deepest folder (empty when it cannot be read).
    std::string read(const std::string& name) const {
        const int fd = ::openat(deep_fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }

    // The names in the deepest folder.
    std::set<std::string> names() const { return names_at(deep_fd_); }

private:
    static std::set<std::string> names_at(int fd) {
        std::set<std::string> out;
        const int copy = ::dup(fd);
        DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
        if (dir == nullptr) {
            if (copy >= 0) ::close(copy);
            return out;
        }
        ::rewinddir(dir);
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view name = d->d_name;
            if (name != "." && name != "..") out.emplace(name);
        }
        ::closedir(dir);
        return out;
    }

    static void remove_tree_at(int parent, const std::string& name) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            for (const std::string& item : names_at(fd)) {
                if (::unlinkat(fd, item.c_str(), 0) != 0) remove_tree_at(fd, item);
            }
            ::close(fd);
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    std::filesystem::path path_;
    std::string first_;
    int base_fd_ = -1;
    int deep_fd_ = -1;
};

}  // namespace quorvane_test

#endif
