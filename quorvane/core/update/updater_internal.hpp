// The pieces the updater's own sources share (ASCII lower case, the SHA-256
// text rule, paths as UTF-8, the refusal without a signing key) and the pieces of the
// staging that its tests and fuzz target share too: the bundle list read
// from bytes, the package's central directory and the check of its members.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/lua/zip.hpp"
#include "quorvane/core/update/updater_stage.hpp"

namespace quorvane::updater::detail {

// The parts of a safe relative path, or no value: 1 to 400 characters, no
// backslash, colon, leading "/" or control character; no empty, "." or ".."
// part, none ending in a space or a dot, none whose text before its first
// dot is a reserved Windows device name (any case).
std::optional<std::vector<std::string>> _safe_relative(std::string_view name);

// Writes one of the program's own JSON files whole: UTF-8, members sorted,
// indented by one space, a final line feed; through a synced temporary file
// ".tmp-*.json" in the destination folder and an atomic replace, after which
// the folder is flushed too.
void _write_json(const fs::path& path, const nlohmann::json& document);

// One of the program's own JSON files: an object, or no value when the path
// is not a regular file, is larger than `limit`, cannot be read or is not
// UTF-8 JSON (a byte-order mark or too deep a nesting included). Never
// raises.
std::optional<nlohmann::json> _read_json(const fs::path& path, std::uint64_t limit = MAX_OWN_JSON_BYTES);

// Sets or clears the hidden attribute (Windows only; faults ignored).
void _hide(const fs::path& path, bool hidden = true) noexcept;

// True for 64 hexadecimal digits, either case: a SHA-256 as the manifests
// give it.
bool is_sha256_hex(std::string_view text);

// A path as UTF-8 text (through platform::path_text), and a path from UTF-8
// text.
std::string path_utf8(const fs::path& path);
fs::path path_from_utf8(std::string_view text);

// Raises the UpdateError "refused update URL: " + the quoted URL.
[[noreturn]] void refuse_url(std::string_view url);

// Raises a TransportError when a client option could not be set (`code` is
// the client library's result; 0 is success): an option the client's rules
// rest on never silently goes missing.
void require_option(int code, std::string_view option);

// Raises the UpdateError of NO_KEY_MESSAGE when `source` trusts no signing
// key.
void require_trusted_key(const UpdateSource& source);

// The first listed path in `folder` that is not a regular file of its listed
// size and SHA-256 (links are not followed), or no value when every one is.
// OS faults while a file is read pass on.
std::optional<std::string> first_unlike_listed(const fs::path& folder, const BundleManifest& manifest);

// MANIFEST.json read from its bytes. Raises UpdateError.
BundleManifest parse_bundle_manifest(std::string_view bytes);

// The central records of a package: no ZIP64, one disk, the directory before
// its end record, at most one record beyond MAX_ZIP_MEMBERS. Raises
// zip::ZipError.
std::vector<zip::CentralRecord> read_central_directory(zip::ByteSource& source);

struct CheckedMember {
    std::size_t record = 0;          // index among the central records
    std::string name;                // as stored, decoded
    std::vector<std::string> parts;  // below the top folder
    bool folder = false;
};

struct CheckedPackage {
    std::vector<CheckedMember> members;
    std::uint64_t total = 0;  // declared bytes
};

// The members of the package of `version`, checked in order: one top folder
// "Quorvane-<version>-win64", safe names, no links or special files, nothing
// encrypted, no duplicates ignoring case, at most MAX_UNPACKED_BYTES
// declared. Raises UpdateError.
CheckedPackage checked_members(const std::vector<zip::CentralRecord>& records, const std::string& version);

// The helper's own folders inside its backup folder: the new entries are
// copied into COPYING, checked there and then renamed to INCOMING, from which
// each is renamed into the install folder. A backup folder whose INCOMING
// still holds entries is a replacement that did not finish; an empty one is
// one that finished.
inline constexpr std::string_view COPYING = ".qvn-copy";
inline constexpr std::string_view INCOMING = ".qvn-new";
// The temporary file through which one of the program's own JSON files is
// written: this prefix, the 32 random hexadecimal digits of
// `platform::create_temporary`, this suffix. A start removes those a process
// that ended early left behind.
inline constexpr std::string_view JSON_TEMPORARY_PREFIX = ".tmp-";
inline constexpr std::string_view JSON_TEMPORARY_SUFFIX = ".json";
inline constexpr std::size_t TEMPORARY_NAME_DIGITS = 32;

// Test seam: called with the name of each step of the replacement and of the
// helper's result just before the step runs ("copy lib", "move lib",
// "place lib", ...). Nothing sets it but tests (a test ends its helper's
// process there); a program without it runs every step as it is. Not
// synchronised: set it while no replacement runs.
using StepHook = std::function<void(std::string_view step)>;
void set_step_hook(StepHook hook);

// Sets a step hook for the life of the object and restores the previous one.
class ScopedStepHook {
public:
    explicit ScopedStepHook(StepHook hook);
    ~ScopedStepHook();
    ScopedStepHook(const ScopedStepHook&) = delete;
    ScopedStepHook& operator=(const ScopedStepHook&) = delete;

private:
    StepHook previous_;
};

// Runs the step hook, if any.
void at_step(std::string_view step);

// The bytes free for this user on the volume of a path (platform::free_space
// in the program).
using FreeSpace = std::function<std::uint64_t(const fs::path&)>;

// `stage` with the free-space query given.
StagedUpdate stage(const fs::path& zip_path, const Release& release, const fs::path& folder, const FreeSpace& free_space);

}  // namespace quorvane::updater::detail
