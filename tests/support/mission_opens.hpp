// Counts the missions (.miz files) the program opens for reading while it
// lives, through the platform's fault hook: for the tests of what a cache
// spares.
#pragma once

#include <filesystem>

#include "quorvane/core/base/platform.hpp"

namespace quorvane_test {

class MissionOpens {
public:
    MissionOpens()
        : hook_([this](quorvane::platform::Operation op, const std::filesystem::path& path) {
              if (op == quorvane::platform::Operation::open_read && path.extension() == ".miz") ++count;
              return 0;
          }) {}
    int count = 0;

private:
    quorvane::platform::ScopedFaultHook hook_;
};

}  // namespace quorvane_test
