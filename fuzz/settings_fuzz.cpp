// Fuzz target of the settings file: the reader over arbitrary bytes, and the
// writer and reader together over settings made of arbitrary texts.
//
// The first byte picks the mode:
//   even: the rest is settings.json. Loading never raises; a file the store
//         counts as its own (every problem is then about single values) is
//         saved back without refusal, and loading the saved file gives the
//         same settings without a problem;
//   odd:  the rest gives the three paths, the skipped version and the last
//         check stamp (texts split at NUL bytes) and the flags (the mode
//         byte's bits). A save either refuses with a SettingsError before
//         writing or writes a file that loads back as the same settings.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quorvane/core/local/settings.hpp"

#include "fuzz_check.hpp"

using namespace quorvane_fuzz;
using namespace quorvane;
namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("quorvane-fuzz-settings-" + std::to_string(::getpid()));
        fs::remove_all(p);
        std::atexit([] { std::error_code ignored; fs::remove_all(folder(), ignored); });
        return p;
    }();
    return path;
}

settings::SettingsStore store() {
    return settings::SettingsStore(folder(), [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'797'000'000)); });
}

// The reader's texts for a file it does not count as its own.
bool not_ours(const std::string& problem) {
    for (const std::string_view text : {"the settings path is not a regular file", "the settings file is too large",
                                        "the settings file cannot be read", "the settings file is corrupt",
                                        "the file is not a settings file of this version"}) {
        if (problem.starts_with(text)) return true;
    }
    return false;
}

void saved_reads_back(const settings::UserSettings& saved) {
    const settings::LoadResult again = store().load();
    check(again.problem.empty(), "a saved file loads with a problem");
    check(again.settings == saved, "a saved file loads as other settings");
}

void read_file(std::string_view bytes) {
    fs::create_directories(folder());
    {
        std::ofstream out(store().path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const settings::LoadResult loaded = store().load();
    if (not_ours(loaded.problem)) return;
    try {
        store().save(loaded.settings);
    } catch (const settings::SettingsError& e) {
        std::fprintf(stderr, "refused: %s\n", e.reason().c_str());
        fail("settings that loaded cannot be saved back");
    }
    saved_reads_back(loaded.settings);
}

std::optional<fs::path> path_of(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return fs::path(text);
}

void write_settings(std::uint8_t flags, std::string_view rest) {
    std::vector<std::string> texts;
    std::size_t start = 0;
    while (texts.size() < 5) {
        const std::size_t end = rest.find('\0', start);
        texts.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    texts.resize(5);
    settings::UserSettings wanted;
    wanted.install_path = path_of(texts[0]);
    wanted.harvest_folder = path_of(texts[1]);
    wanted.mission_folder = path_of(texts[2]);
    if (!texts[3].empty()) wanted.update_skipped_version = texts[3];
    if (!texts[4].empty()) wanted.update_last_check_utc = texts[4];
    wanted.online_map = flags & 2;
    wanted.update_check_on_startup = flags & 4;
    std::error_code ignored;
    fs::remove(store().path(), ignored);
    try {
        store().save(wanted);
    } catch (const settings::SettingsError&) {
        check(!fs::exists(store().path()), "a refused save wrote a file");
        return;
    }
    saved_reads_back(wanted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        read_file(rest);
    } else {
        write_settings(data[0], rest);
    }
    return 0;
}
