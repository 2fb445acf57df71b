// The build's identity (see version.hpp). It is its own object with nothing
// else in it: an executable that links another definition of these names
// ahead of the library (the update self-check's builds) never pulls this one.
#include "quorvane/core/base/version.hpp"

#ifndef QUORVANE_IDENTITY_VERSION
#define QUORVANE_IDENTITY_VERSION "0.4.0a6"
#endif
#ifndef QUORVANE_PACKAGED
#define QUORVANE_PACKAGED 0
#endif

namespace quorvane {

namespace {
constexpr std::string_view IDENTITY_VERSION = QUORVANE_IDENTITY_VERSION;
}  // namespace

constinit const std::string_view VERSION = IDENTITY_VERSION;
constinit const std::string_view PACKAGE_VERSION = IDENTITY_VERSION;
constinit const bool PACKAGED = QUORVANE_PACKAGED != 0;

}  // namespace quorvane
