// Where the real missions of the shared test data lie.
#pragma once

#include <filesystem>
#include <vector>

namespace quorvane_test {

// The .miz files of the real test data, sorted by name; empty when the
// shared test data is not beside the repository.
std::vector<std::filesystem::path> real_mission_files();

}  // namespace quorvane_test
