/*
 * Returns three folder paths that the build fixes at compile time through macros.
 */
#include "support/test_paths.hpp"

namespace quorvane_test {

const char* testdata_dir() { return QUORVANE_TESTDATA_PATH; }
const char* fixtures_dir() { return QUORVANE_FIXTURES_PATH; }
const char* screenshot_dir() { return QUORVANE_SCREENSHOT_PATH; }

}  // namespace quorvane_test
