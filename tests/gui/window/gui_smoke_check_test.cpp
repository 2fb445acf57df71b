// The smoke self-check's report: which paths it takes, its fixed key order
// and form, and that it never replaces a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "quorvane/gui/window/smoke_check.hpp"
#include "support/temp_dir.hpp"

// Its own namespace: the folder's tests compile as one unit.
namespace gui_smoke_check_test {

namespace {

namespace fs = std::filesystem;
namespace smoke = quorvane::gui::smoke_check;

// Reads in binary mode so the comparison sees the exact bytes written, with no line-ending
// translation. A file that cannot be opened gives an empty string rather than an error.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST(SmokeCheckReport, PathMustBeANewJsonFile) {
    quorvane_test::TempDir folder;
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // cases run.
    std::ofstream(folder.path() / "there.json") << "{}";
    struct Case {
        fs::path path;
        bool accepted;
    };
    // Only the last extension counts, in any letter case: "report.json.txt" is refused,
    // "report.Json" is accepted even though its folders do not exist yet. "there.json" has the
    // right extension and fails only because it exists.
    const Case cases[] = {
        {folder.path() / "report.json", true},
        {folder.path() / "REPORT.JSON", true},
        {folder.path() / "sub" / "dir" / "report.Json", true},
        {folder.path() / "report.txt", false},
        {folder.path() / "report", false},
        {folder.path() / "report.json.txt", false},
        {folder.path() / "there.json", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        if (c.accepted) {
            EXPECT_NO_THROW(smoke::check_report_path(c.path));
        } else {
            // Caught by hand because the message is compared too; an exception of another type
            // leaves the test body and fails it.
            try {
                smoke::check_report_path(c.path);
                ADD_FAILURE() << "accepted";
            } catch (const smoke::ReportPathError& error) {
                EXPECT_STREQ(error.what(), "Self-test report must be a new .json file");
            }
        }
    }
}

TEST(SmokeCheckReport, KeysInTheirOrderAsciiOnlyWithoutFinalLineBreak) {
    smoke::Report report;
    report.frozen = false;
    report.cxx_runtime = "GCC 12";
    report.qt = "6.4.2";
    report.checks = {"native-widgets-and-demo", "online-map-tls-runtime"};
    report.openssl = "OpenSSL 3.0.15 3 Sep 2024";
    report.state = "pass";
    EXPECT_EQ(smoke::report_json(report),
              "{\n  \"frozen\": false,\n  \"cxx_runtime\": \"GCC 12\",\n  \"qt\": \"6.4.2\",\n  \"checks\": [\n"
              "    \"native-widgets-and-demo\",\n    \"online-map-tls-runtime\"\n  ],\n"
              "  \"openssl\": \"OpenSSL 3.0.15 3 Sep 2024\",\n  \"state\": \"pass\"\n}");

    // A failure: the passed names stay, no openssl, the error last; text
    // outside ASCII is escaped.
    report.checks = {"native-widgets-and-demo"};
    // The openssl value set for the first report is still in place, so its absence from the
    // expected text shows that a failed report leaves it out.
    report.state = "fail";
    report.error_type = "CheckFailure";
    report.error = "確認: 合成";
    EXPECT_EQ(smoke::report_json(report),
              "{\n  \"frozen\": false,\n  \"cxx_runtime\": \"GCC 12\",\n  \"qt\": \"6.4.2\",\n  \"checks\": [\n"
              "    \"native-widgets-and-demo\"\n  ],\n  \"state\": \"fail\",\n  \"error_type\": \"CheckFailure\",\n"
              "  \"error\": \"\\u78ba\\u8a8d: \\u5408\\u6210\"\n}");
}

TEST(SmokeCheckReport, WrittenOnlyIntoANewFile) {
    quorvane_test::TempDir folder;
    smoke::Report report;
    report.state = "pass";
    // The folder "new" does not exist, so the write has to create it.
    const fs::path file = folder.path() / "new" / "report.json";
    smoke::write_report(file, report);
    EXPECT_EQ(read(file), smoke::report_json(report));
    // A changed state makes the second report differ from the first, so an overwrite would show as
    // "fail" in the file.
    report.state = "fail";
    EXPECT_ANY_THROW(smoke::write_report(file, report));
    EXPECT_NE(read(file).find("\"pass\""), std::string::npos);
}

}  // namespace

}  // namespace gui_smoke_check_test
