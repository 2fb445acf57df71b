// The program's identity: its version, and whether this build is the
// packaged program (a release in its install folder, the only one the update
// may replace). One definition of each, in build_identity.cpp; a build for
// the update self-check links another definition in its place.
#pragma once

#include <string_view>

namespace quorvane {

extern const std::string_view VERSION;
extern const std::string_view PACKAGE_VERSION;
extern const bool PACKAGED;

}  // namespace quorvane
