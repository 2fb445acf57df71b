// Where the signed `update.json` comes from and who may sign it, the check
// for a newer version and the download of its package; and the small rules
// the window needs around them (when the start-up check is due, when a newer
// version is shown, how notes, sizes and times are written).
//
// This is the only place where the program uses the network for updates. It
// changes nothing on disk except the download's own temporary folder. Every
// refusal or failure is an `UpdateError`: an English detail for the update
// log and a Japanese sentence for the window. Nothing here keeps state
// between calls; `check` and `download` run on worker threads, and the
// download's cancel flag may be set from any thread.
//
// A build trusts a production signing key only when one is given when it is
// built (the CMake setting QUORVANE_UPDATE_PUBLIC_KEY); a build without one,
// and without a loopback test source, never makes an update request.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/version.hpp"

namespace quorvane::updater {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Constants

inline constexpr std::string_view PRODUCT = "quorvane";
// The https address of update.json on the program's download server, and of
// its download page (the server is chosen when the program is built).
extern const std::string_view DEFAULT_MANIFEST_URL;
extern const std::string_view PAGE_URL;
inline constexpr std::string_view URL_ENVIRONMENT = "QUORVANE_UPDATE_URL";
inline constexpr std::string_view TEST_KEY_ENVIRONMENT = "QUORVANE_UPDATE_TEST_KEY";
inline constexpr std::string_view PRODUCTION_KEY_ID = "zel-update-2026a";
// Key id and base64 public key; an empty value counts as no key.
extern const std::array<std::pair<std::string_view, std::string_view>, 1> PRODUCTION_KEYS;
inline constexpr std::string_view NO_KEY_MESSAGE = "この版には更新の署名鍵が入っていません。";
inline constexpr std::string_view TEST_KEY_PREFIX = "test-";
inline constexpr std::string_view ARTIFACT_KEY = "portable";
inline constexpr std::chrono::hours CHECK_INTERVAL{24};
inline constexpr std::chrono::hours CLOCK_TOLERANCE{1};
inline constexpr std::chrono::seconds MANIFEST_TIMEOUT{10};
// The whole fetch of update.json, however its bytes come: a source that
// sends a byte now and then never holds the check longer.
inline constexpr std::chrono::seconds MANIFEST_DEADLINE{30};
inline constexpr std::chrono::seconds DOWNLOAD_TIMEOUT{30};
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1048576;
inline constexpr std::size_t MAX_NOTES_CHARS = 8000;
inline constexpr std::int64_t MAX_PACKAGE_BYTES = 536870912;
inline constexpr std::size_t NOTES_LINES = 12;
inline constexpr std::size_t CHUNK = 262144;
inline const std::string USER_AGENT = "Quorvane-updater/" + std::string(VERSION);

// ---------------------------------------------------------------------------
// Errors

// The refusal or failure of an update step: `detail` (English, for the log,
// also what()) and `message` (Japanese, for the window; the detail when none
// is given).
class UpdateError : public std::runtime_error {
public:
    explicit UpdateError(const std::string& detail);
    UpdateError(const std::string& detail, std::string message);
    // A failed replacement of the program's files: whether everything was
    // put back, and the backup folder.
    UpdateError(const std::string& detail, std::string message, bool restored, fs::path backup);

    const char* detail() const noexcept { return what(); }
    const std::string& message() const noexcept { return message_; }
    const std::optional<bool>& restored() const noexcept { return restored_; }
    const std::optional<fs::path>& backup() const noexcept { return backup_; }

private:
    std::string message_;
    std::optional<bool> restored_;
    std::optional<fs::path> backup_;
};

// A download the user cancelled.
class UpdateCancelled : public UpdateError {
public:
    UpdateCancelled();
};

// ---------------------------------------------------------------------------
// Records

struct UpdateSource {
    std::string manifest_url;
    bool loopback_http = false;  // a loopback test source over plain http
    std::vector<std::pair<std::string, std::string>> trusted_keys;  // key id, base64 public key
    bool operator==(const UpdateSource&) const = default;
};

struct Release {
    std::string version;  // trimmed
    std::string notes;    // cleaned
    std::string name;     // the package file name
    std::string url;      // the package URL
    std::string sha256;   // 64 lower-case hexadecimal digits
    std::int64_t size = 0;
    bool operator==(const Release&) const = default;
};

struct CheckResult {
    std::string current;
    Release release;
    bool newer() const;
};

// ---------------------------------------------------------------------------
// Versions, addresses, keys and the source

// (X, Y, Z, stage, N): stage a = 0, b = 1, rc = 2, none = 3 (N = 0 then).
using VersionKey = std::array<std::int64_t, 5>;

// The sort key of a version text ("X.Y.Z", each 1 to 6 digits, optionally
// "a", "b" or "rc" and 1 to 6 digits; white space around it ignored), or no
// value. The JSON form gives no value for anything but a string.
std::optional<VersionKey> version_key(std::string_view text);
std::optional<VersionKey> version_key(const nlohmann::json& value);
inline std::optional<VersionKey> version_key(const std::string& text) { return version_key(std::string_view(text)); }
inline std::optional<VersionKey> version_key(const char* text) { return version_key(std::string_view(text)); }

// True only when both read and the candidate's key is greater.
bool is_newer(std::string_view candidate, std::string_view current);

// The URL when it may be fetched: https with a host, or, with
// `loopback_http`, http to 127.0.0.1 or localhost with a port. Raises
// UpdateError.
std::string check_url(std::string_view url, bool loopback_http = false);

// True for a loopback test URL: http (any case), host 127.0.0.1 or localhost
// (any case), a port written.
bool is_loopback_url(std::string_view url);

// The production keys whose value is not empty.
std::vector<std::pair<std::string, std::string>> production_keys();

// "test-<id>=<base64 of 32 bytes>" read as (key id, base64 text). Raises
// UpdateError.
std::pair<std::string, std::string> parse_test_key(std::string_view text);

// A view of environment variables: the value of a name, none when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// The update source: the default address with the production keys, or a
// loopback test source named by QUORVANE_UPDATE_URL (then with the test key
// of QUORVANE_UPDATE_TEST_KEY too). Raises UpdateError.
UpdateSource resolve_source(const Environment& environment = process_environment());

// ---------------------------------------------------------------------------
// The HTTP client

using Headers = std::vector<std::pair<std::string, std::string>>;

// One response whose status is 2xx: its final address and its body, read in
// pieces.
class Response {
public:
    virtual ~Response() = default;
    virtual int status() const = 0;
    virtual const std::string& url() const = 0;
    // Reads up to `size` bytes; 0 at the end of the body. Raises as `open`.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// A status outside 200 to 299 (the response is already closed).
class HttpStatusError : public std::runtime_error {
public:
    explicit HttpStatusError(int code);
    int code() const noexcept { return code_; }

private:
    int code_;
};

// A fault of the transfer itself.
class TransportError : public std::runtime_error {
public:
    // short_body: the body ended before the length its response declared.
    enum class Kind { timeout, certificate, short_body, other };
    TransportError(Kind kind, std::string kind_name, const std::string& reason);
    Kind kind() const noexcept { return kind_; }
    const std::string& kind_name() const noexcept { return kind_name_; }

private:
    Kind kind_;
    std::string kind_name_;
};

// An HTTP client set up for one source. `open` sends one GET, follows
// redirects only to addresses that pass `check_url` with the source's
// loopback flag (and, for a loopback source, stay loopback), and returns once
// the response has come. `timeout` bounds the connection and every wait on
// the network; a set `cancel` flag ends a wait with UpdateCancelled; past
// `deadline` (when given) every wait, of the response and of its reads, ends
// as a time-out. Raises UpdateError, HttpStatusError or TransportError.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;
class Opener {
public:
    virtual ~Opener() = default;
    virtual std::unique_ptr<Response> open(const std::string& url, const Headers& headers,
                                           std::chrono::seconds timeout, const std::atomic<bool>* cancel,
                                           Deadline deadline = std::nullopt) = 0;
};

// The client for `source` (libcurl): the system's trust store with
// certificate and host-name checks; for a loopback source no proxy, else the
// system's proxy setting; no credentials, cookies or automatic redirects.
std::unique_ptr<Opener> build_opener(const UpdateSource& source);

// Raises a failed request as an UpdateError (an UpdateError, UpdateCancelled
// included, passes unchanged); `what` is "更新情報を取得" or "更新ファイルを取得".
[[noreturn]] void raise_request_failure(std::string_view what, std::exception_ptr error);

// ---------------------------------------------------------------------------
// Check and download

// The manifest inside the envelope bytes. Raises UpdateError.
nlohmann::json open_update(std::string_view raw, const UpdateSource& source);

// The release a manifest describes. Raises UpdateError.
Release parse_manifest(const nlohmann::json& manifest, const UpdateSource& source);

// "Quorvane-" + version + "-win64.zip".
std::string expected_package_name(std::string_view version);

// Fetches, opens and reads update.json. Makes no request when the source has
// no trusted key. Raises UpdateError. `opener` defaults to build_opener. The
// whole fetch ends as a time-out after `deadline`, and with UpdateCancelled
// once `cancel` is set (the window sets it when it closes).
Release fetch_manifest(const UpdateSource& source, Opener* opener = nullptr, const std::atomic<bool>* cancel = nullptr,
                       std::chrono::milliseconds deadline = MANIFEST_DEADLINE);

// The newest release of the source against the running version; changes
// nothing. `cancel` as for fetch_manifest.
CheckResult check(const UpdateSource& source, std::string_view current = VERSION, Opener* opener = nullptr,
                  const std::atomic<bool>* cancel = nullptr);
CheckResult check();

using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

// Downloads the package into a new temporary folder (named
// "Quorvane-update-…", in `folder` or the system's temporary folder) and
// returns the file's path once its size and SHA-256 match the release. On
// any failure or cancel the folder is removed before the error passes on.
// `progress` runs on the calling thread; `cancel` may be set from another.
fs::path download(const Release& release, const UpdateSource& source, const Progress& progress = {},
                  const std::atomic<bool>* cancel = nullptr, const std::optional<fs::path>& folder = std::nullopt,
                  Opener* opener = nullptr);

// Removes the downloaded file's whole temporary folder; nothing for no path.
// Never raises.
void discard_download(const std::optional<fs::path>& path) noexcept;

// ---------------------------------------------------------------------------
// Small rules of the window

// Line feeds dropped at both ends; more than `lines` rows become the first
// `lines` and a row "…".
std::string notes_excerpt(std::string_view notes, std::size_t lines = NOTES_LINES);

// "12.3 MB" (MB = 1048576 bytes, one decimal).
std::string format_size(std::int64_t size);

using Clock = std::chrono::system_clock;

// "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(Clock::time_point moment);
// That form read back; no value for anything else.
std::optional<Clock::time_point> parse_utc(std::string_view text);

// Whether the start-up check runs now.
bool startup_check_due(bool enabled, const std::optional<std::string>& last_check_utc, Clock::time_point now);

// Whether a check's result is offered to the user.
bool should_notify(const CheckResult& result, bool manual, const std::optional<std::string>& skipped_version);

}  // namespace quorvane::updater
