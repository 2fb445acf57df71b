// The per-user local state that needs no window: where the per-user data
// folder lies, the settings file `settings.json` and its store, the rule that
// keeps user data out of cloud-synchronised folders and out of the program
// folder, and two small memories of the window's session: the route script
// risk the user acknowledged (`RouteAcknowledgements`) and the timing of
// recovery copies (`WriteSchedule`).
//
// The settings file holds two local paths, one display choice and three
// update choices, and, once the user has opened or saved a mission, the
// folder that mission lay in (where the file choosers start when no opened
// mission names one); no secrets and no mission data. It is written by our own
// small JSON writer (`json_text`), because its form is fixed to the byte:
// keys in code-point order, one key per line indented by one space, only
// ASCII (\u escapes, surrogate pairs beyond U+FFFF) and a final LF.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/base/errors.hpp"

namespace quorvane::settings {

namespace fs = std::filesystem;

inline constexpr std::string_view FORMAT = "quorvane-settings";
inline constexpr int SCHEMA = 1;
inline constexpr std::string_view FILE_NAME = "settings.json";
inline constexpr std::string_view HARVEST_CACHE_NAME = "harvest-cache.json";
inline constexpr std::string_view APP_FOLDER = "Quorvane";
inline constexpr std::array<std::string_view, 2> KEYS = {"install_path", "harvest_folder"};
inline constexpr std::array<std::string_view, 1> FLAG_KEYS = {"online_map"};
inline constexpr std::array<std::string_view, 3> UPDATE_KEYS = {"update_check_on_startup", "update_last_check_utc",
                                                                "update_skipped_version"};
// The folder of the mission last opened or saved: a path like the two of
// KEYS, written only when set, read after the update keys.
inline constexpr std::string_view MISSION_FOLDER_KEY = "mission_folder";
inline constexpr std::size_t MAX_FILE_BYTES = 16384;
inline constexpr std::size_t MAX_PATH_CHARS = 1024;
// The most bytes one path takes in the written form (its JSON string, quotes
// and escapes included: a character outside ASCII takes 6 bytes, 12 beyond
// U+FFFF). The reader and the writer measure a path the same way, so the
// three paths and every other key always fit in MAX_FILE_BYTES, and any file
// that loads can be saved back.
inline constexpr std::size_t MAX_PATH_WRITTEN_BYTES = 5120;
// Substrings of a lower-cased real path that mark a cloud-synchronised
// folder, tested in this order.
inline constexpr std::array<std::string_view, 6> SYNC_MARKERS = {"onedrive",     "google drive", "googledrive",
                                                                 "dropbox",      "icloud drive", "mobile documents"};
// Environment variables that name sync roots, tested in this order.
inline constexpr std::array<std::string_view, 3> SYNC_ENVIRONMENT = {"OneDrive", "OneDriveCommercial",
                                                                     "OneDriveConsumer"};

// The folder that holds the program (an update replaces it): user data never
// goes inside it.
fs::path project_root();

// A view of environment variables: the value of a name, none when unset.
using Environment = std::function<std::optional<fs::path>(std::string_view name)>;

// The process's own environment.
Environment process_environment();

// The per-user data folder (not created here): LOCALAPPDATA on Windows, else
// the home folder's AppData\Local; XDG_DATA_HOME elsewhere, else the home
// folder's .local/share; an empty value counts as unset. Then "Quorvane".
fs::path default_data_folder(const Environment& environment = process_environment());

// What the settings file holds; the defaults are what a missing file gives.
struct UserSettings {
    std::optional<fs::path> install_path;    // the DCS installation folder last read
    std::optional<fs::path> harvest_folder;  // the folder last used for the unit-type harvest
    bool online_map = false;                 // show the online map under the map sketch
    bool update_check_on_startup = false;    // run the quiet update check at start-up
    std::optional<std::string> update_last_check_utc;   // "YYYY-MM-DDTHH:MM:SSZ"
    std::optional<std::string> update_skipped_version;  // the version the start-up check stays quiet about
    std::optional<fs::path> mission_folder;  // the folder of the mission last opened or saved

    bool operator==(const UserSettings&) const = default;
};

struct LoadResult {
    UserSettings settings;
    std::string problem;  // empty when the file was absent or fully valid
};

struct FolderCheck {
    std::string problem;              // empty when the folder may hold user data
    std::vector<std::string> checks;  // the tests passed, in order
};

// A refusal of the settings store; `reason` is the English sentence the
// window shows after its Japanese lead-in.
class SettingsError : public ValueError {
public:
    explicit SettingsError(const std::string& reason) : ValueError(reason) {}
    std::string reason() const { return what(); }
};

// Returns the value or raises SettingsError with "{label} must be a string"
// (a path whose name is not text: bytes that are not UTF-8 cannot travel
// through the file and back), "{label} is empty, too long or contains control
// characters" (longer than MAX_PATH_CHARS characters or, written,
// MAX_PATH_WRITTEN_BYTES bytes) or "{label} must be an absolute path".
fs::path validate_path(const fs::path& value, std::string_view label);

// Returns the value of the stamp or version key (none stays none) or raises
// SettingsError with "{key} is not a valid value".
std::optional<std::string> validate_update_value(std::string_view key, const std::optional<std::string>& value);

// The value rules that `save` checks first: each set path, then the stamp
// and the version; raises the first refusal.
void check_values(const UserSettings& settings);

// The clock of `saved_utc`.
using UtcClock = std::function<std::chrono::system_clock::time_point()>;

class SettingsStore {
public:
    // `folder` is made absolute; none means the per-user data folder.
    explicit SettingsStore(const std::optional<fs::path>& folder = std::nullopt, UtcClock clock = {});

    const fs::path& folder() const { return folder_; }
    const fs::path& path() const { return path_; }
    fs::path harvest_cache_path() const;

    // Reads the file anew. Never raises: every problem gives the defaults (or
    // drops the one bad value) and says why in `problem`.
    LoadResult load() const;

    // Writes `settings` through a temporary file and an atomic replace, or
    // raises SettingsError and leaves the previous file as it was. A file
    // that is not ours (a link, a folder, too large, unreadable, corrupt,
    // foreign, another schema) is never replaced.
    void save(const UserSettings& settings) const;

private:
    fs::path folder_;
    fs::path path_;
    UtcClock clock_;
};

// The window's notices about the settings file: the start-up notice of a
// load that dropped the file or a value ("設定ファイルを無視しました: {reason}";
// none when the load had no problem), and the notice of a failed save, after
// which the new value holds for the running session only.
std::optional<std::string> load_notice(const LoadResult& result);
std::string save_failure_notice(const SettingsError& error);
// The window's notice when a chosen value cannot be stored at all (a path
// too long for the file): it is used once and not remembered.
std::string unstorable_notice(const SettingsError& error);

// Whether `folder` may hold user data: not in a cloud-synchronised place
// (path markers, the OneDrive variables) and not inside the program folder.
// Paths are compared by their real, case-normalised form. `root` stands in
// for the program folder (tests).
FolderCheck check_user_folder(const fs::path& folder, const Environment& environment = process_environment(),
                              const std::optional<fs::path>& root = std::nullopt);

// True when the harvest cache file lies inside the folder chosen for a
// harvest (real paths, normalised case); false without a cache path.
bool _cache_inside_folder(const std::optional<fs::path>& cache_path, const fs::path& folder);

// ---------------------------------------------------------------------------
// The acknowledged route script risk

// (kind, count) pairs as a route risk lists them.
using RiskEntries = std::vector<std::pair<std::string, std::int64_t>>;

// A route risk's script entries and reference entries; no risk gives two
// empty sequences.
struct RouteRiskSummary {
    RiskEntries scripts;
    RiskEntries references;

    bool operator==(const RouteRiskSummary&) const = default;
};

namespace detail {
// The text of a commit status or a risk kind: a text as it is, an enum by
// the `to_text` of its own namespace (the route table's `CommitStatus`, the
// route risk's `RiskKind`).
inline std::string_view route_text(std::string_view text) { return text; }
template <class Enum>
    requires std::is_enum_v<Enum>
std::string_view route_text(Enum value) {
    return to_text(value);
}
}  // namespace detail

// The summary of a risk that has `scripts` and `references` sequences of
// (kind, count) pairs; the kinds are kept as their texts.
template <class Risk>
RouteRiskSummary route_risk_summary(const Risk& risk) {
    RouteRiskSummary out;
    for (const auto& [kind, count] : risk.scripts) out.scripts.emplace_back(detail::route_text(kind), count);
    for (const auto& [kind, count] : risk.references) out.references.emplace_back(detail::route_text(kind), count);
    return out;
}
template <class Risk>
RouteRiskSummary route_risk_summary(const std::optional<Risk>& risk) {
    return risk ? route_risk_summary(*risk) : RouteRiskSummary{};
}

// One remembered acknowledgement per window: the document (by identity), the
// content key of its original file and the exact risk summary. A document
// without a source fingerprint (the demo, a new mission) is asked every time.
class RouteAcknowledgements {
public:
    using Document = const void*;
    using Fingerprint = std::optional<archive::SourceFingerprint>;

    bool remembered(Document document, const Fingerprint& fingerprint, const RouteRiskSummary& summary) const;
    // False (and the previous memory kept) when there is no fingerprint.
    bool remember(Document document, const Fingerprint& fingerprint, const RouteRiskSummary& summary);
    void forget();

    // Wraps a route commit (order, changes, acknowledge) so that the same
    // risk of the same document and original file is not asked again: a
    // "needs_acknowledge" result whose summary is remembered is retried at
    // once with the flag set; an acknowledged commit that gives "applied" or
    // "noop" remembers the summary the user was asked about. `Result` has a
    // `status` (a text, or an enum with a `to_text`, as the route table's
    // `RouteCommitResult`) and a `risk` (optional) with `scripts` and
    // `references`.
    // `fingerprint` reads the document's current source fingerprint. The
    // memory must outlive the returned commit.
    template <class Result, class Order, class Changes>
    std::function<Result(const Order&, const Changes&, bool)> guard(
        Document document, std::function<Fingerprint()> fingerprint,
        std::function<Result(const Order&, const Changes&, bool)> commit) {
        auto note = std::make_shared<std::optional<RouteRiskSummary>>();
        return [this, document, fingerprint = std::move(fingerprint), commit = std::move(commit), note](
                   const Order& order, const Changes& changes, bool acknowledge) -> Result {
            if (!acknowledge) {
                Result result = commit(order, changes, false);
                if (detail::route_text(result.status) == "needs_acknowledge") {
                    RouteRiskSummary summary = route_risk_summary(result.risk);
                    if (remembered(document, fingerprint(), summary)) return commit(order, changes, true);
                    *note = std::move(summary);
                }
                return result;
            }
            Result result = commit(order, changes, true);
            const std::string_view status = detail::route_text(result.status);
            if ((status == "applied" || status == "noop") && *note) {
                remember(document, fingerprint(), **note);
            }
            note->reset();
            return result;
        };
    }

private:
    struct Memory {
        Document document = nullptr;
        std::string sha256;
        std::uint64_t size = 0;
        RouteRiskSummary summary;
    };
    std::optional<Memory> memory_;
};

// ---------------------------------------------------------------------------
// When the next recovery copy is due

// Times are seconds on a monotonic clock. A copy is due `debounce` seconds
// after the last change, but never later than `max_wait` seconds after the
// first change not yet captured.
class WriteSchedule {
public:
    using Clock = std::function<double()>;

    // Refuses unless 0 < debounce <= max_wait ("need 0 < debounce <= max_wait").
    // The clock defaults to the system's steady clock.
    explicit WriteSchedule(double debounce = 30.0, double max_wait = 120.0, Clock clock = {});

    double debounce() const { return debounce_; }
    double max_wait() const { return max_wait_; }
    bool pending() const { return first_.has_value(); }

    void changed(std::optional<double> now = std::nullopt);
    // A copy was taken or the document is clean.
    void captured();
    // Seconds until the copy is due (never below 0); none when nothing is
    // pending.
    std::optional<double> delay(std::optional<double> now = std::nullopt) const;

private:
    double now_or(std::optional<double> now) const;

    double debounce_;
    double max_wait_;
    Clock clock_;
    std::optional<double> first_;
    std::optional<double> last_;
};

}  // namespace quorvane::settings
