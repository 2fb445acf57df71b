// What a fuzz target does when an invariant breaks: it names the invariant
// on standard error and aborts, so that libFuzzer (or the seed driver) keeps
// the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace quorvane_fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool ok, const char* what = "a checked invariant") {
    if (!ok) fail(what);
}

}  // namespace quorvane_fuzz
