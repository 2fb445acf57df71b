// The folders tests and benchmarks read from and write to. Every test and
// benchmark source sees this header first (the build includes it), so the
// folders are compiled into one source only and the other sources compile
// the same in every checkout.
#pragma once

namespace quorvane_test {

// The shared real test data beside the repository (may not exist).
const char* testdata_dir();
// tests/fixtures of the repository.
const char* fixtures_dir();
// Where GUI tests save their screenshots (under the build folder).
const char* screenshot_dir();

}  // namespace quorvane_test

#define QUORVANE_TESTDATA_DIR (::quorvane_test::testdata_dir())
#define QUORVANE_FIXTURES_DIR (::quorvane_test::fixtures_dir())
#define QUORVANE_SCREENSHOT_DIR (::quorvane_test::screenshot_dir())
