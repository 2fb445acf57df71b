// The update self-check ("--update-self-test REPORT"): the program updates
// itself end to end against a loopback test source, through its real window.
//
// It opens the window as a normal start does (settings and recovery stores
// on the per-user data folder), opens the synthetic demo, makes one unsaved
// edit and starts the same check as the Help menu's "更新を確認...". Every
// question of the flow is answered automatically and recorded; the
// download, the check of the package, the staging, the helper's start and
// the close of the window are the real ones, so a passing run hands the
// installed program to the update helper. The run writes one new JSON report
// and gives 0 for "pass", 1 for "fail".
//
// It runs only against a loopback test source (QUORVANE_UPDATE_URL), and only
// ever on a throwaway copy of the program: a passing run replaces the
// program it runs from.
#pragma once

#include <filesystem>
#include <string>

#include "quorvane/core/update/updater.hpp"

namespace quorvane::gui::update_self_test {

inline constexpr int TIMEOUT_MS = 180000;
inline constexpr int FIRST_STEP_MS = 800;
inline constexpr int OFFER_ANSWER_MS = 400;
inline constexpr int ERROR_CLOSE_MS = 10;
// The radio frequency the demo edit sets (MHz).
inline constexpr const char* EDIT_FREQUENCY = "253.025";

// Why the run may not start (English, for standard error), or empty: the
// report must be a new ".json" file and the update source a loopback test
// source. Nothing is written either way.
std::string refusal(const std::filesystem::path& report,
                    const updater::Environment& environment = updater::process_environment());

// Runs the check (after `refusal` gave nothing) and writes the report;
// returns 0 for "pass", 1 for "fail". An error while the window is built, or
// a report file another process made meanwhile, raises (no report).
int run(int argc, char** argv, const std::filesystem::path& report);

}  // namespace quorvane::gui::update_self_test
