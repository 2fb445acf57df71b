/*
 * Lists mission files from the test data folder and derives test case names from their stems.
 */
#include "support/testdata.hpp"

#include <algorithm>
#include <cctype>

namespace quorvane_test {

std::vector<std::filesystem::path> real_mission_files() {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    const fs::path dir = fs::path(QUORVANE_TESTDATA_DIR) / "miz";
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().extension() == ".miz") out.push_back(e.path());
    }
    // A directory_iterator promises no order, so the sort keeps the list the same between runs.
    std::sort(out.begin(), out.end());
    return out;
}

std::string mission_case_name(const std::filesystem::path& file) {
    std::string name = file.stem().string();
    for (char& c : name) {
        // isalnum is undefined for negative values, hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace quorvane_test
