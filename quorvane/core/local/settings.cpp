/*
 * Reads, checks and writes the per-user settings file, and decides where user data may lie.
 * Loading and saving both pass through read_file, which tells an absent file from one that is not
 * ours: load turns either into defaults, while save refuses to replace the latter. The same value
 * rules run on both sides, but load drops a bad value and goes on, whereas save stops at the first
 * one before it touches the disk. The route acknowledgement and the recovery schedule at the end
 * keep their state in memory only and do not use the file.
 */
#include "quorvane/core/local/settings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::settings {

namespace {

// ---------------------------------------------------------------------------
// Paths as text

fs::path path_from_utf8(const std::string& utf8) {
#ifdef _WIN32
    // On Windows a path built from a plain char string is read in the system code page; the
    // char8_t string makes the bytes count as UTF-8. Elsewhere the bytes are the native form
    // already.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
    return fs::path(utf8);
#endif
}

// The real path with the platform's case, or the lexical absolute path when
// the system cannot resolve it (a loop, a folder that may not be searched):
// the checks then judge the path as written.
fs::path comparable(const fs::path& path) {
    try {
        // Both sides of a containment test must go through this function, or a link or a
        // difference of case could hide that one path lies in the other.
        return platform::normcase(platform::real_path(path));
    } catch (const platform::OSError&) {
        return platform::normcase(platform::absolute_path(path));
    }
}

std::string key_text(std::string_view key) { return std::string(key); }

// ---------------------------------------------------------------------------
// Value rules

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Four digits, "-", two, "-", two, "T", two, ":", two, ":", two, "Z"; digits
// only, no calendar ranges.
bool is_stamp(std::string_view s) {
    static constexpr std::string_view SHAPE = "dddd-dd-ddTdd:dd:ddZ";
    if (s.size() != SHAPE.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "d" in the shape stands for one digit and any other character for itself. The equal
        // lengths checked above keep both indexes in range, and a month of 99 passes.
        if (SHAPE[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != SHAPE[i]) return false;
    }
    return true;
}

// Three groups of 1 to 6 digits joined by ".", optionally followed directly
// by a, b or rc and 1 to 6 digits.
bool is_version(std::string_view s) {
    // Counts the digits from a position without moving it; at the end of the text it gives 0,
    // which the group check refuses.
    const auto digits_run = [&](std::size_t from) {
        std::size_t end = from;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
        return end - from;
    };
    std::size_t at = 0;
    for (int group = 0; group < 3; ++group) {
        if (group > 0) {
            if (at >= s.size() || s[at] != '.') return false;
            ++at;
        }
        // For "1.20.3rc4" the runs are 1, 2 and 1 digits long, so the position ends at 6 and "rc4"
        // is left for the suffix test. "1.20" fails at the third group, where no "." follows.
        const std::size_t n = digits_run(at);
        if (n < 1 || n > 6) return false;
        at += n;
    }
    if (at == s.size()) return true;
    std::string_view rest = s.substr(at);
    if (rest.starts_with("rc")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with("a") || rest.starts_with("b")) {
        rest.remove_prefix(1);
    } else {
        return false;
    }
    // The suffix must use up the text: "rc4" leaves "4" and passes, while "rc" leaves nothing and
    // "rc4x" leaves a letter, so both are refused.
    return rest.size() >= 1 && rest.size() <= 6 && all_digits(rest);
}

// The bytes of the path's JSON string in the written form.
std::size_t written_bytes(const Text& text) {
    std::string out;
    json_text::append_string(out, text);
    return out.size();
}

bool bad_path_text(const Text& text) {
    // The character limit alone does not bound the file. With 6 bytes for each escaped character
    // and 2 for the quotes, 853 such characters take 5120 bytes and pass, while 854 take 5126 and
    // are refused although they are under 1024 characters.
    return text.empty() || text.size() > MAX_PATH_CHARS ||
           std::any_of(text.begin(), text.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; }) ||
           written_bytes(text) > MAX_PATH_WRITTEN_BYTES;
}

// ---------------------------------------------------------------------------
// Reading the file

constexpr std::string_view NOT_REGULAR =
    "the settings path is not a regular file; it was ignored and will not be overwritten";
constexpr std::string_view TOO_LARGE = "the settings file is too large; it was ignored and will not be overwritten";
constexpr std::string_view UNREADABLE = "the settings file cannot be read; it was ignored";
constexpr std::string_view CORRUPT = "the settings file is corrupt; it was ignored and will not be overwritten";
constexpr std::string_view FOREIGN =
    "the file is not a settings file of this version; it was ignored and will not be overwritten";

// Three outcomes: a document (ours), no document but still ours (the file is absent, with no
// problem text), or not ours with the reason. Test the document before using it, and ours before
// overwriting.
struct Reading {
    std::optional<nlohmann::json> document;
    bool ours = true;
    std::string problem;
};

Reading not_ours(std::string_view problem) { return Reading{std::nullopt, false, std::string(problem)}; }

// The file as `load` and `save` both look at it: the path itself is never
// followed, and only what could be our own file counts as ours.
Reading read_file(const fs::path& path) {
    std::optional<platform::FileStatus> status;
    try {
        status = platform::examine(path);
    } catch (const platform::OSError&) {
        return not_ours(NOT_REGULAR);
    }
    // An absent file keeps the defaults of Reading, so load reports no problem and save may create
    // the file.
    if (!status) return Reading{};
    if (status->kind != platform::FileKind::regular || status->is_link_or_reparse()) return not_ours(NOT_REGULAR);
    if (status->size > MAX_FILE_BYTES) return not_ours(TOO_LARGE);

    // One byte more than the limit: a file of exactly 16384 bytes leaves a byte free and ends on a
    // read of 0, while a longer one fills the buffer and is refused without reading the rest. This
    // count also catches a file that grew after its size was examined.
    std::string bytes(MAX_FILE_BYTES + 1, '\0');
    std::size_t have = 0;
    try {
        platform::File file = platform::open_read(path);
        // The entry may have been swapped since it was examined.
        if (file.status().kind != platform::FileKind::regular) return not_ours(NOT_REGULAR);
        for (;;) {
            const std::size_t got = file.read(bytes.data() + have, bytes.size() - have);
            if (got == 0) break;
            have += got;
            if (have == bytes.size()) break;
        }
    } catch (const platform::OSError&) {
        return not_ours(UNREADABLE);
    }
    if (have > MAX_FILE_BYTES) return not_ours(TOO_LARGE);
    bytes.resize(have);

    // Strict UTF-8: a byte-order mark is not part of our form, and no byte
    // may fail to decode.
    if (bytes.starts_with("\xEF\xBB\xBF")) return not_ours(CORRUPT);
    const Text decoded = text::text_from_bytes(bytes);
    // Bytes that could not be decoded stay in the text as escaped marks, so finding one means that
    // the file was not valid UTF-8.
    if (std::any_of(decoded.begin(), decoded.end(), text::is_escaped_byte)) return not_ours(CORRUPT);
    json_text::Read parsed = json_text::parse_bounded(bytes);
    if (!parsed.value) return not_ours(CORRUPT);

    // A reference into the parsed value, as are the iterators below; the value is therefore moved
    // out only in the final return, after their last use.
    const nlohmann::json& root = *parsed.value;
    if (!root.is_object()) return not_ours(FOREIGN);
    const auto format = root.find("format");
    if (format == root.end() || !format->is_string() || format->get_ref<const std::string&>() != FORMAT) {
        return not_ours(FOREIGN);
    }
    const auto schema = root.find("schema");
    // The number is compared in the signedness it is stored with, so a negative or very large
    // value cannot turn into the expected one through a conversion. A floating-point number is
    // refused even when it equals the schema.
    if (schema == root.end() || !schema->is_number_integer() ||
        (schema->is_number_unsigned() ? schema->get<std::uint64_t>() != static_cast<std::uint64_t>(SCHEMA)
                                      : schema->get<std::int64_t>() != SCHEMA)) {
        return not_ours(FOREIGN);
    }
    return Reading{std::move(parsed.value), true, {}};
}

// A path value of the file: none, or the path; a bad value raises.
std::optional<fs::path> read_path(const nlohmann::json& value, std::string_view label) {
    // Null is how path_value writes an unset path, so it reads back as unset and is not an error.
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) refuse<SettingsError>(key_text(label) + " must be a string");
    return validate_path(path_from_utf8(value.get<std::string>()), label);
}

// ---------------------------------------------------------------------------
// The written form

std::string utc_stamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Rounds down, so 56.9 seconds become 56. Because the day is rounded down too, the time left
    // after subtracting it lies between 0 and 86399 seconds, even for a time before 1970.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> time{seconds - day};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return out;
}

// One JSON value as the file writes it.
using Entry = std::pair<std::string_view, std::string>;

std::string string_value(TextView text) {
    std::string out;
    json_text::append_string(out, text);
    return out;
}

std::string path_value(const std::optional<fs::path>& path) {
    return path ? string_value(platform::path_text(*path)) : std::string("null");
}

// Entries must come in code-point order of their keys.
std::string written_form(const std::vector<Entry>& entries) {
    // The values arrive as finished JSON text and are copied as they are, so a caller must quote
    // strings through string_value first. The comma is left out after the last entry, since JSON
    // allows none there.
    std::string out = "{\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out += ' ';
        json_text::append_string(out, entries[i].first);
        out += ": ";
        out += entries[i].second;
        if (i + 1 < entries.size()) out += ',';
        out += '\n';
    }
    out += "}\n";
    return out;
}

// Called while another error is being handled: a failed removal must not take the place of the
// error the caller is about to report.
void remove_quietly(const fs::path& path) {
    try {
        platform::remove(path);
    } catch (const platform::OSError&) {
        // Never made, or already gone.
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Folders

fs::path project_root() { return platform::program_folder(); }

Environment process_environment() {
    return [](std::string_view name) { return platform::environment_variable(name); };
}

fs::path default_data_folder(const Environment& environment) {
    // An empty environment function makes every variable count as unset, which leads to the home
    // folder.
    const auto set = [&](std::string_view name) -> std::optional<fs::path> {
        std::optional<fs::path> value = environment ? environment(name) : std::nullopt;
        if (!value || value->empty()) return std::nullopt;
        return value;
    };
    // The home folder is looked up only when the variable is unset: a
    // variable that names the folder needs no home folder at all.
#ifdef _WIN32
    std::optional<fs::path> base = set("LOCALAPPDATA");
    if (!base) base = platform::home_folder() / "AppData" / "Local";
#else
    std::optional<fs::path> base = set("XDG_DATA_HOME");
    if (!base) base = platform::home_folder() / ".local" / "share";
#endif
    return *base / APP_FOLDER;
}

// ---------------------------------------------------------------------------
// Value rules

fs::path validate_path(const fs::path& value, std::string_view label) {
    const Text text = platform::path_text(value);
    // The order decides which message is shown. An empty path, for example, is not absolute
    // either, but is reported by the second test as empty.
    if (std::any_of(text.begin(), text.end(), text::is_surrogate)) refuse<SettingsError>(key_text(label) + " must be a string");
    if (bad_path_text(text)) refuse<SettingsError>(key_text(label) + " is empty, too long or contains control characters");
    if (!value.is_absolute()) refuse<SettingsError>(key_text(label) + " must be an absolute path");
    return value;
}

std::optional<std::string> validate_update_value(std::string_view key, const std::optional<std::string>& value) {
    if (!value) return value;
    // A value under any other key is refused, so a new text key needs its own rule here before it
    // can be loaded or saved. An unset value has already passed, whatever the key.
    const bool valid = key == "update_last_check_utc"    ? is_stamp(*value)
                       : key == "update_skipped_version" ? is_version(*value)
                                                         : false;
    if (!valid) refuse<SettingsError>(key_text(key) + " is not a valid value");
    return value;
}

// ---------------------------------------------------------------------------
// The store

SettingsStore::SettingsStore(const std::optional<fs::path>& folder, UtcClock clock)
    : folder_(folder ? platform::absolute_path(*folder) : default_data_folder()),
      path_(folder_ / FILE_NAME),
      clock_(clock ? std::move(clock) : UtcClock([] { return std::chrono::system_clock::now(); })) {}

fs::path SettingsStore::harvest_cache_path() const { return folder_ / HARVEST_CACHE_NAME; }

LoadResult SettingsStore::load() const {
    LoadResult out;
    Reading reading;
    try {
        reading = read_file(path_);
    } catch (const std::exception&) {
        // Only an out-of-memory or a broken system could end here; the file
        // is then as good as unreadable.
        reading = not_ours(UNREADABLE);
    }
    // Reached for an absent file, with an empty problem, and for a refused one, with its reason;
    // the settings keep their defaults in both cases.
    if (!reading.document) {
        out.problem = reading.problem;
        return out;
    }
    const nlohmann::json& root = *reading.document;
    std::vector<std::string> problems;
    const auto find = [&](std::string_view key) -> const nlohmann::json* {
        const auto it = root.find(std::string(key));
        return it == root.end() ? nullptr : &*it;
    };

    // The targets stand in the order of KEYS and are picked by the same index, so a key added
    // there needs its field added here at the same place.
    std::optional<fs::path>* const paths[] = {&out.settings.install_path, &out.settings.harvest_folder};
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        const nlohmann::json* value = find(KEYS[i]);
        if (value == nullptr) continue;
        try {
            *paths[i] = read_path(*value, KEYS[i]);
        } catch (const SettingsError& e) {
            // Only this value is dropped: its field stays unset and the remaining keys are still
            // read.
            problems.push_back(e.reason());
        }
    }

    // Unlike the update keys below, a null here is reported as a problem; only a missing key
    // silently keeps the default.
    if (const nlohmann::json* value = find(FLAG_KEYS[0])) {
        if (value->is_boolean()) {
            out.settings.online_map = value->get<bool>();
        } else {
            problems.push_back(key_text(FLAG_KEYS[0]) + " must be true or false");
        }
    }

    if (const nlohmann::json* value = find(UPDATE_KEYS[0]); value != nullptr && !value->is_null()) {
        if (value->is_boolean()) {
            out.settings.update_check_on_startup = value->get<bool>();
        } else {
            problems.push_back(key_text(UPDATE_KEYS[0]) + " must be true or false");
        }
    }
    std::optional<std::string>* const texts[] = {&out.settings.update_last_check_utc,
                                                 &out.settings.update_skipped_version};
    // Starts at 1 because the first update key is the boolean handled above. The targets are
    // therefore shifted by one: key 1 fills update_last_check_utc and key 2 fills
    // update_skipped_version.
    for (std::size_t i = 1; i < UPDATE_KEYS.size(); ++i) {
        const nlohmann::json* value = find(UPDATE_KEYS[i]);
        if (value == nullptr || value->is_null()) continue;
        try {
            if (!value->is_string()) refuse<SettingsError>(key_text(UPDATE_KEYS[i]) + " is not a valid value");
            *texts[i - 1] = validate_update_value(UPDATE_KEYS[i], value->get<std::string>());
        } catch (const SettingsError& e) {
            problems.push_back(e.reason());
        }
    }

    if (const nlohmann::json* value = find(MISSION_FOLDER_KEY)) {
        try {
            out.settings.mission_folder = read_path(*value, MISSION_FOLDER_KEY);
        } catch (const SettingsError& e) {
            problems.push_back(e.reason());
        }
    }

    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) out.problem += "; ";
        out.problem += problems[i];
    }
    return out;
}

void check_values(const UserSettings& settings) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
        // Tied to the order of KEYS: index 0 is the installation path and index 1 the harvest
        // folder. The label in a refusal comes from the same index.
        const std::optional<fs::path>& value = i == 0 ? settings.install_path : settings.harvest_folder;
        if (value) validate_path(*value, KEYS[i]);
    }
    if (settings.mission_folder) validate_path(*settings.mission_folder, MISSION_FOLDER_KEY);
    validate_update_value(UPDATE_KEYS[1], settings.update_last_check_utc);
    validate_update_value(UPDATE_KEYS[2], settings.update_skipped_version);
}

void SettingsStore::save(const UserSettings& settings) const {
    check_values(settings);

    // Looks at the file as it is now instead of relying on an earlier load, since it may have
    // changed in between. A missing file counts as ours and passes.
    if (!read_file(path_).ours) refuse<SettingsError>("the existing settings file is not one of this version; it was not overwritten");

    // In code-point order of the keys; the mission folder and the update
    // keys only when set.
    std::vector<Entry> entries = {
        {"format", string_value(text::from_ascii(FORMAT))},
        {"harvest_folder", path_value(settings.harvest_folder)},
        {"install_path", path_value(settings.install_path)},
    };
    // Has to be added at this point: "mission_folder" sorts after "install_path" and before
    // "online_map", and written_form does not sort.
    if (settings.mission_folder) entries.emplace_back(MISSION_FOLDER_KEY, path_value(settings.mission_folder));
    // The time comes from the store's clock, which a caller can supply to get the same bytes each
    // time. The load does not read saved_utc back.
    entries.insert(entries.end(), {
        {"online_map", settings.online_map ? "true" : "false"},
        {"saved_utc", string_value(text::from_ascii(utc_stamp(clock_())))},
        {"schema", std::to_string(SCHEMA)},
    });
    // Written only when true; a missing key loads as false, so nothing is lost. The update keys
    // sort after "schema" and among themselves as check, last, skipped, which is the order of
    // these three steps.
    if (settings.update_check_on_startup) entries.emplace_back(UPDATE_KEYS[0], "true");
    if (settings.update_last_check_utc) {
        entries.emplace_back(UPDATE_KEYS[1], string_value(text::from_ascii(*settings.update_last_check_utc)));
    }
    if (settings.update_skipped_version) {
        entries.emplace_back(UPDATE_KEYS[2], string_value(text::from_ascii(*settings.update_skipped_version)));
    }
    const std::string bytes = written_form(entries);
    if (bytes.size() > MAX_FILE_BYTES) refuse<SettingsError>("the settings exceed the size limit");

    try {
        platform::create_folders_owner_only(folder_);
    } catch (const platform::OSError&) {
        refuse<SettingsError>("the settings folder cannot be created");
    }

    // Declared outside the try blocks so that the handlers below can still close and remove the
    // file. It is made in the settings folder itself, which keeps the final replace within one
    // file system.
    platform::TemporaryFile temporary;
    try {
        temporary = platform::create_temporary(folder_, ".settings-", ".tmp");
    } catch (const platform::OSError&) {
        refuse<SettingsError>("the settings folder is not writable");
    }
    try {
        temporary.file.write_all(bytes);
        // The bytes are forced to disk before the name is switched; otherwise a power loss could
        // leave the settings name on an incomplete file. Closing comes before the replace because
        // Windows can refuse to move an open file.
        temporary.file.sync();
        temporary.file.close();
        platform::replace(temporary.path, path_);
    } catch (const platform::OSError&) {
        temporary.file = platform::File();  // closed before removal (needed on Windows)
        remove_quietly(temporary.path);
        refuse<SettingsError>("the settings could not be written; the previous file was kept");
    } catch (...) {
        // Other failures, such as running out of memory, get the same clean-up but travel on
        // unchanged instead of becoming a SettingsError.
        temporary.file = platform::File();
        remove_quietly(temporary.path);
        throw;
    }
}

std::optional<std::string> load_notice(const LoadResult& result) {
    if (result.problem.empty()) return std::nullopt;
    return "設定ファイルを無視しました: " + result.problem;
}

std::string save_failure_notice(const SettingsError& error) {
    return "設定を保存できませんでした: " + error.reason() + "（今回の起動中だけ有効です）";
}

std::string unstorable_notice(const SettingsError& error) {
    return "この値は設定ファイルに保存できないため、記憶しません: " + error.reason() + "（今回の操作にだけ使います）";
}

// ---------------------------------------------------------------------------
// The folder rule

FolderCheck check_user_folder(const fs::path& folder, const Environment& environment,
                              const std::optional<fs::path>& root) {
    // The tests run in a fixed order and the first failure returns at once, so checks then lists
    // only the tests passed before it.
    FolderCheck out;
    const fs::path real = comparable(folder);
    out.checks.emplace_back("real path resolved");

    // Lowered here in addition to the platform's case rule, because the markers are lower case and
    // must match on every platform.
    Text lowered = unicode::simple_lower(platform::path_text(real));
    std::replace(lowered.begin(), lowered.end(), U'\\', U'/');
    for (const std::string_view marker : SYNC_MARKERS) {
        // A marker matches anywhere in the path, even inside a longer name: a folder called "My
        // Dropbox files" is refused because of "dropbox".
        if (lowered.find(text::from_ascii(marker)) != Text::npos) {
            out.problem = "the folder is inside a cloud-synchronised location (marker: " + std::string(marker) + ")";
            return out;
        }
    }
    out.checks.emplace_back("no cloud-sync path marker");

    for (const std::string_view key : SYNC_ENVIRONMENT) {
        const std::optional<fs::path> value = environment ? environment(key) : std::nullopt;
        // An unset or empty variable names no sync root, so there is nothing to compare and the
        // next one is tried.
        if (!value || value->empty()) continue;
        if (platform::lies_inside(real, comparable(*value))) {
            out.problem = "the folder is inside the " + std::string(key) + " location";
            return out;
        }
    }
    out.checks.emplace_back("no OneDrive environment root");

    if (platform::lies_inside(real, comparable(root ? *root : project_root()))) {
        out.problem = "the folder is inside the project folder";
        return out;
    }
    out.checks.emplace_back("outside the project folder");
    return out;
}

bool _cache_inside_folder(const std::optional<fs::path>& cache_path, const fs::path& folder) {
    if (!cache_path) return false;
    return platform::lies_inside(comparable(*cache_path), comparable(folder));
}

// ---------------------------------------------------------------------------
// The acknowledged route script risk

bool RouteAcknowledgements::remembered(Document document, const Fingerprint& fingerprint,
                                       const RouteRiskSummary& summary) const {
    // Everything must match. The document is compared only by its address, so the hash and size
    // tie the memory to the content of the original file, and the summary makes a changed risk be
    // asked about again.
    return fingerprint && memory_ && memory_->document == document && memory_->sha256 == fingerprint->sha256 &&
           memory_->size == fingerprint->size && memory_->summary == summary;
}

bool RouteAcknowledgements::remember(Document document, const Fingerprint& fingerprint,
                                     const RouteRiskSummary& summary) {
    if (!fingerprint) return false;
    // There is a single slot: remembering another document or another risk replaces the earlier
    // acknowledgement.
    memory_ = Memory{document, fingerprint->sha256, fingerprint->size, summary};
    return true;
}

void RouteAcknowledgements::forget() { memory_.reset(); }

// ---------------------------------------------------------------------------
// The recovery schedule

WriteSchedule::WriteSchedule(double debounce, double max_wait, Clock clock)
    : debounce_(debounce), max_wait_(max_wait), clock_(std::move(clock)) {
    // Written as a negated condition so that a NaN is refused too, since each comparison with NaN
    // is false.
    if (!(0 < debounce && debounce <= max_wait)) throw ValueError("need 0 < debounce <= max_wait");
    if (!clock_) {
        clock_ = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    }
}

double WriteSchedule::now_or(std::optional<double> now) const { return now ? *now : clock_(); }

void WriteSchedule::changed(std::optional<double> now) {
    const double t = now_or(now);
    // The first change stays fixed until captured is called, while the last one moves with each
    // change. This keeps the maximum wait counting during steady editing.
    if (!first_) first_ = t;
    last_ = t;
}

void WriteSchedule::captured() {
    // Both times are cleared together, as changed sets them together; delay tests only the first
    // and then reads both.
    first_.reset();
    last_.reset();
}

std::optional<double> WriteSchedule::delay(std::optional<double> now) const {
    if (!first_) return std::nullopt;
    // With the defaults of 30 and 120, changes at 0 and 20 make the copy due at min(50, 120) = 50.
    // If changes go on until 110, it is due at min(140, 120) = 120.
    const double due = std::min(*last_ + debounce_, *first_ + max_wait_);
    // An overdue copy gives 0: due at 50 and asked at 45, the answer is 5; asked at 60, it is 0
    // and not -10.
    return std::max(due - now_or(now), 0.0);
}

}  // namespace quorvane::settings
