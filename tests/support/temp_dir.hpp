// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test is done; and the plain file reads and
// writes the tests do in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvane/core/base/platform.hpp"

namespace quorvane_test {

// Writes `bytes` to `path`, creating the folders above it that are missing.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of the file at `path` (empty when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "quorvane-test-")
        : TempDir(prefix, std::filesystem::temp_directory_path()) {}
    // The same in the folder `parent`.
    TempDir(std::string_view prefix, const std::filesystem::path& parent)
        : path_(parent / (std::string(prefix) + quorvane::platform::random_hex(8))) {
        std::filesystem::create_directory(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to a file `name` in the folder and returns its path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

private:
    std::filesystem::path path_;
};

}  // namespace quorvane_test
