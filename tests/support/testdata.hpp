// Where the real missions of the shared test data lie.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane_test {

// The .miz files of the real test data, sorted by name; empty when the
// shared test data is not beside the repository.
std::vector<std::filesystem::path> real_mission_files();

// A test case's name for a mission file: its stem, with every character
// but ASCII letters and digits as '_'.
std::string mission_case_name(const std::filesystem::path& file);

}  // namespace quorvane_test
