// The smoke self-check (`quorvane --self-test REPORT`): a fixed check of the
// built program on synthetic data only. It builds the real main window
// hidden and without settings or recovery stores, opens the demo mission,
// drives the window's own buttons, forms and lists through eleven named
// checks, reads the shipped coastline and border data, inspects the TLS
// set-up of the online map, and writes one new JSON report. It reads and
// writes no user data and uses no network.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::gui::smoke_check {

// The check names, in the order they run.
extern const std::vector<std::string> CHECK_NAMES;

// A refused report path: "Self-test report must be a new .json file".
class ReportPathError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The report path must end in ".json" (any case) and must not exist.
void check_report_path(const std::filesystem::path& path);

struct Report {
    bool frozen = false;
    std::string cxx_runtime;
    std::string qt;
    std::vector<std::string> checks;
    std::optional<std::string> openssl;
    std::string state = "fail";
    std::string error_type;
    std::string error;
};

// The report as written: its keys in a fixed order (on a pass `frozen`, the
// two runtime keys, `checks`, `openssl`, `state`; on a failure `frozen`, the
// runtime keys, `checks`, `state`, `error_type`, `error`), two-space indentation, characters outside ASCII as
// \u escapes, no final line break.
std::string report_json(const Report& report);

// Creates the report's missing parent folders and writes the report into a
// file that must not exist yet (created exclusively).
void write_report(const std::filesystem::path& path, const Report& report);

// The whole mode, from the command line's two arguments: refuses the path
// (ReportPathError) before anything is built, makes the application, runs
// the checks and writes the report. Returns 0 on a pass, 1 on a failure.
int run(const std::filesystem::path& report_path, int argc, char** argv);

// Runs the checks in an application that already exists (its callback
// exceptions are caught only by the application `run` makes) and fills
// `report`; returns the exit code. The report is not written.
int run_checks(Report& report);

}  // namespace quorvane::gui::smoke_check
