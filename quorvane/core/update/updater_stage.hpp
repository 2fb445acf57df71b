// Staging an update beside the program: whether this copy can be replaced in
// place, a bundle's file list MANIFEST.json, the package's members checked
// one by one, the hidden staging folder with the unpacked bundle, and the
// check of an unpacked bundle against its own list; and the small file
// helpers the update helper shares (the safe relative path rule, the
// program's own JSON files, the hidden attribute).
//
// Nothing here uses the network. Files are copied and hashed in pieces,
// never read whole; only MANIFEST.json (at most 16 MiB) and the program's
// own JSON files (at most 1 MiB) are read at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/update/updater.hpp"

namespace quorvane::updater {

inline constexpr std::string_view EXE_NAME = "Quorvane.exe";
inline constexpr std::string_view BUNDLE_MANIFEST = "MANIFEST.json";
inline constexpr std::size_t MAX_ZIP_MEMBERS = 20000;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 1073741824;
inline constexpr std::uint64_t SPACE_MARGIN = 67108864;
inline constexpr std::string_view STAGE_PREFIX = ".qvn-stage-";
inline constexpr std::string_view STAGE_MARKER = "qvn-stage.json";
inline constexpr std::string_view PROBE_PREFIX = ".qvn-probe-";
inline constexpr std::uint64_t MAX_BUNDLE_MANIFEST_BYTES = 16777216;
inline constexpr std::uint64_t MAX_OWN_JSON_BYTES = 1048576;
// One read of a member while unpacking, and of a file while hashing.
inline constexpr std::size_t UNPACK_CHUNK = 262144;
inline constexpr std::size_t HASH_CHUNK = 1048576;

// One file of a bundle: its size and SHA-256 (lower case).
struct BundleFile {
    std::int64_t size = 0;
    std::string sha256;
    bool operator==(const BundleFile&) const = default;
};

// A bundle's MANIFEST.json: path -> file, in the list's order.
using BundleManifest = std::vector<std::pair<std::string, BundleFile>>;

struct StagedUpdate {
    fs::path root;     // the staging folder
    fs::path app_dir;  // its "app" folder
    std::string version;
    bool operator==(const StagedUpdate&) const = default;
};

// Whether this build is the packaged program (a release in its install
// folder) rather than a development run; fixed when it is built (CMake:
// QUORVANE_PACKAGED).
bool running_packaged();

// The real path of the running packaged program's folder; no value in a
// development run.
std::optional<fs::path> install_folder();

// Empty when this copy can be replaced in place, otherwise the Japanese
// reason. Never raises.
std::string apply_support(const std::optional<fs::path>& folder, bool packaged);
std::string apply_support();

// The list of the MANIFEST.json in `folder`. Raises UpdateError.
BundleManifest read_bundle_manifest(const fs::path& folder);

// Checks an unpacked bundle against its own MANIFEST.json: no links, exactly
// the listed files (and the list), each of its size and digest. Returns the
// list. Raises UpdateError.
BundleManifest verify_bundle(const fs::path& folder);

// Unpacks the verified package `zip_path` of `release` into a new hidden
// staging folder in `folder` and checks it. Raises UpdateError (an OS fault
// of the free-space query or of creating the staging folder passes as it
// is); a failed staging leaves nothing behind.
StagedUpdate stage(const fs::path& zip_path, const Release& release, const fs::path& folder);

// Removes the staging folder with everything in it; faults are ignored.
void discard_stage(const std::optional<StagedUpdate>& staged) noexcept;

}  // namespace quorvane::updater
