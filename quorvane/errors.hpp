// The error bases every module derives from.
#pragma once

#include <stdexcept>
#include <string>

namespace quorvane {

// A refusal of a value: bad input, a broken rule, an edit that cannot be made.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A caller passed a value of a kind the operation does not take, where the
// C++ types cannot rule that out by themselves.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quorvane
