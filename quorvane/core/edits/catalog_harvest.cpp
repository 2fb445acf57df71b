// The unit-type harvest over folders of missions, and its cache file.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "quorvane/core/lua/archive.hpp"
#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/base/floats.hpp"
#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/unicode.hpp"

namespace quorvane::catalog {

namespace fs = std::filesystem;

// These names are also the keys of "failures" in the cache file, and failure_class finds a class
// by comparing against them. Renaming one makes cache files that hold the old name read as
// corrupt, and it can change the order in which failures are sorted.
std::string_view to_text(FailureClass failure) {
    switch (failure) {
        case FailureClass::too_large: return "too_large";
        case FailureClass::archive: return "archive";
        case FailureClass::encoding: return "encoding";
        case FailureClass::limit: return "limit";
        case FailureClass::parse: return "parse";
        case FailureClass::unreadable: return "unreadable";
        case FailureClass::error: return "error";
    }
    // Reached when the value matches no case above. With no default case, a compiler can warn
    // about an enumerator that was added but not handled here.
    return "";
}

std::string_view to_text(CacheStatus status) {
    switch (status) {
        case CacheStatus::disabled: return "disabled";
        case CacheStatus::hit: return "hit";
        case CacheStatus::miss: return "miss";
        case CacheStatus::stale: return "stale";
        case CacheStatus::corrupt: return "corrupt";
        case CacheStatus::foreign: return "foreign";
    }
    return "";
}

std::string_view to_text(HarvestBound bound) {
    switch (bound) {
        case HarvestBound::folders: return "folders";
        case HarvestBound::files: return "files";
        case HarvestBound::bytes: return "bytes";
        case HarvestBound::seconds: return "seconds";
        case HarvestBound::types: return "types";
        case HarvestBound::values: return "values";
    }
    return "";
}

namespace {

// The list failure_class searches when it reads a cache file. A new failure class has to be added
// here as well as to to_text, or cache_text would write a name that the reader then refuses.
constexpr std::array<FailureClass, 7> FAILURE_CLASSES = {
    FailureClass::too_large, FailureClass::archive,    FailureClass::encoding, FailureClass::limit,
    FailureClass::parse,     FailureClass::unreadable, FailureClass::error};

// The field names a cached type may carry in "observed". Since a field may not repeat within a
// type, the array's size is also the highest number of pairs accepted for one type.
constexpr std::array<std::string_view, 7> ALL_OBSERVED_FIELDS = {"canCargo", "category",       "frequency", "mass",
                                                                 "playerCanDrive", "rate", "shape_name"};

// Writes a number so that it reads as floating point: a shortest form of "5" becomes "5.0", while
// "0.5" or a form with an exponent stays as it is. NaN and the infinities are handled first
// because their names hold neither a point nor an "e" and would otherwise gain a ".0".
std::string seconds_text(double seconds) {
    if (std::isnan(seconds)) return "nan";
    if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
    std::string out = floats::shortest(seconds);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

// harvest_types hashes this text into the cache key, so a change to any limit, or to the wording
// itself, turns existing cache files stale. A new limit must be added here too, or results
// gathered under a different bound would count as a hit.
std::string HarvestLimits::text() const {
    return "HarvestLimits(max_folders=" + std::to_string(max_folders) + ", max_files=" + std::to_string(max_files) +
           ", max_file_bytes=" + std::to_string(max_file_bytes) +
           ", max_total_bytes=" + std::to_string(max_total_bytes) + ", max_seconds=" + seconds_text(max_seconds) +
           ", max_types=" + std::to_string(max_types) + ", max_values=" + std::to_string(max_values) + ")";
}

std::optional<Text> HarvestedUnitType::value(std::string_view field) const {
    return detail::observed_value(observed, field);
}

Provenance HarvestedUnitType::provenance() const {
    return Provenance{ProvenanceKind::harvest, "", std::nullopt, {{"folders", folder_count}, {"missions", mission_count}}};
}

// Skipped links do not count against completeness, but a single failed mission does. A catalog
// taken from the cache can be incomplete as well, because its failures are stored and restored
// with it.
bool TypeCatalog::complete() const {
    return limits_hit.empty() && unreadable_directories == 0 && failures.empty();
}

// Without a category the first entry in the order of types wins, even if the name occurs under
// several categories. The pointer refers to an element of types, so it lasts only as long as that
// vector is left unchanged.
const HarvestedUnitType* TypeCatalog::unit_type(TextView type_name, std::optional<std::string_view> category) const {
    for (const HarvestedUnitType& type : types) {
        if (type.type_name == type_name && (!category || type.category == *category)) return &type;
    }
    return nullptr;
}

std::set<std::string> TypeCatalog::categories_of(TextView type_name) const {
    std::set<std::string> out;
    for (const HarvestedUnitType& type : types) {
        if (type.type_name == type_name) out.insert(type.category);
    }
    return out;
}

Provenance TypeCatalog::provenance() const {
    return Provenance{ProvenanceKind::harvest,
                      "",
                      std::nullopt,
                      {{"folders", folder_count}, {"files_listed", files_listed}, {"files_read", files_read}}};
}

// ---------------------------------------------------------------------------
// The literal filter

namespace detail {

// Decides whether a piece of Lua source is a plain string, number or boolean: "true" or "12.5"
// passes, a table constructor does not. Overlong text is refused before it is copied, parsed or
// remembered. The verdict depends on the text alone, which is why it can be kept and reused for
// later missions.
bool LiteralFilter::operator()(TextView source_text) {
    if (source_text.size() > MAX_LITERAL_CHARS) return false;
    const Text key(source_text);
    if (const auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
    bool verdict = false;
    try {
        const lua::LuaFragment fragment = lua::parse_fragment(key);
        const lua::NodeKind kind = fragment.node().kind;
        verdict = kind == lua::NodeKind::string || kind == lua::NodeKind::number || kind == lua::NodeKind::boolean;
    } catch (const lua::LuaError&) {
        verdict = false;
    }
    // Once the memory is full, new texts are still judged correctly but are parsed again each time
    // they turn up.
    if (verdicts_.size() < MAX_REMEMBERED_VERDICTS) verdicts_.emplace(key, verdict);
    return verdict;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Mission file names

namespace {

bool ends_with_miz(const Text& name) {
    // Needed before the subtraction below, which would wrap around for a name shorter than four
    // characters.
    if (name.size() < 4) return false;
    const TextView tail = TextView(name).substr(name.size() - 4);
    return tail[0] == U'.' && (tail[1] == U'm' || tail[1] == U'M') && (tail[2] == U'i' || tail[2] == U'I') &&
           (tail[3] == U'z' || tail[3] == U'Z');
}

}  // namespace

namespace detail {

// Hashes the folders in the order given, so the same folders in another order give a different
// digest and a stale cache. That matches fingerprint_of, whose lines contain the folder's index.
// The newline keeps neighbouring paths apart.
std::string folders_digest(const std::vector<fs::path>& absolute_folders) {
    std::string joined;
    for (std::size_t i = 0; i < absolute_folders.size(); ++i) {
        if (i > 0) joined.push_back('\n');
        joined += text::utf8_surrogatepass(platform::path_text(platform::normcase(absolute_folders[i])));
    }
    return sha256_hex(joined);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The cache file

namespace detail {

namespace {

// A type name as the cache admits it: 1 to 120 characters, none below 32,
// none equal to 127, and (so that it reads back) no lone surrogate.
bool storable_type_name(TextView name) {
    if (name.empty() || name.size() > 120) return false;
    return std::none_of(name.begin(), name.end(),
                        [](char32_t c) { return c < 32 || c == 127 || text::is_surrogate(c) || c > 0x10FFFF; });
}

// Looser than the rule for type names: any length and control characters are allowed, since JSON
// can escape them. What is refused are code points that have no valid UTF-8 form.
bool storable_text(TextView text) {
    return std::none_of(text.begin(), text.end(), [](char32_t c) { return text::is_surrogate(c) || c > 0x10FFFF; });
}

// Accepts the 64 lower-case digits of a SHA-256 in hexadecimal; upper-case digits are refused.
bool is_hex_digest(const nlohmann::json& value) {
    if (!value.is_string()) return false;
    const std::string& s = value.get_ref<const std::string&>();
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An integer in 0..maximum; booleans and floating-point values are not.
std::optional<std::int64_t> bounded_integer(const nlohmann::json& value, std::int64_t maximum) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // The comparison is made unsigned, before the cast. Cast first, 18446744073709551615 would
        // become -1 and slip under the maximum. The maximum itself must not be negative, or this
        // cast would turn it into a huge bound.
        if (v > static_cast<std::uint64_t>(maximum)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    const auto v = value.get<std::int64_t>();
    if (v < 0 || v > maximum) return std::nullopt;
    return v;
}

// Upper bound for counts read from a cache file. A larger number is not clamped but makes the
// whole file corrupt.
constexpr std::int64_t MAX_COUNT = 1000000000;

// The member of an object, or null when it has none (the const operator[]
// of the JSON library must never see a missing key).
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // A static null, so that the returned reference stays valid after the call. Callers test the
    // type next, and null fails those tests, so a missing member and one of the wrong type take
    // the same path.
    static const nlohmann::json none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// The reverse of to_text. A name it does not know gives no value, which makes validate_members
// reject the file.
std::optional<FailureClass> failure_class(std::string_view name) {
    for (const FailureClass failure : FAILURE_CLASSES) {
        if (to_text(failure) == name) return failure;
    }
    return std::nullopt;
}

// Validates the members of a cache file of this schema, version and key;
// no value when any of them breaks the format.
std::optional<CacheRead> validate_members(const nlohmann::json& root, const HarvestLimits& limits,
                                          std::int64_t folder_count) {
    CacheRead out;
    out.status = CacheStatus::hit;
    if (!is_hex_digest(member(root, "fingerprint"))) return std::nullopt;
    const nlohmann::json& count = member(root, "folder_count");
    // An empty optional is unequal to every number, so this one comparison refuses a wrong type,
    // an out-of-range value and a count that differs from the folders of this call.
    if (bounded_integer(count, MAX_COUNT) != folder_count) return std::nullopt;
    const auto listed = bounded_integer(member(root, "files_listed"), MAX_COUNT);
    const auto read = bounded_integer(member(root, "files_read"), MAX_COUNT);
    // Missions are read from the list of candidates, so more files read than listed cannot come
    // from a real harvest.
    if (!listed || !read || *read > *listed) return std::nullopt;
    out.files_read = *read;

    const nlohmann::json& failures = member(root, "failures");
    if (!failures.is_object()) return std::nullopt;
    for (const auto& [name, value] : failures.items()) {
        const auto failure = failure_class(name);
        const auto number = bounded_integer(value, MAX_COUNT);
        if (!failure || !number) return std::nullopt;
        out.failures.emplace_back(*failure, *number);
    }
    // Sorted by name, as harvest_types does for a fresh result, so a hit and a new harvest list
    // their failures in the same order.
    std::sort(out.failures.begin(), out.failures.end(),
              [](const auto& a, const auto& b) { return to_text(a.first) < to_text(b.first); });

    const nlohmann::json& types = member(root, "types");
    // A negative max_types is raised to 0 first; cast directly to an unsigned size it would become
    // an enormous bound.
    if (!types.is_array() || types.size() > static_cast<std::size_t>(std::max<std::int64_t>(limits.max_types, 0))) {
        return std::nullopt;
    }
    static const std::set<std::string> TYPE_KEYS = {"carrier", "category", "folders", "groups",
                                                    "missions", "observed", "type", "units"};
    std::set<std::pair<Text, std::string>> seen;
    LiteralFilter literal;
    for (const nlohmann::json& entry : types) {
        // The count and the loop below work together: eight distinct keys, each of them in
        // TYPE_KEYS, mean that none is missing and none is extra.
        if (!entry.is_object() || entry.size() != TYPE_KEYS.size()) return std::nullopt;
        for (const auto& [key, value] : entry.items()) {
            if (!TYPE_KEYS.contains(key)) return std::nullopt;
        }
        HarvestedUnitType type;
        const nlohmann::json& name = member(entry, "type");
        if (!name.is_string()) return std::nullopt;
        type.type_name = text::from_utf8(name.get_ref<const std::string&>());
        if (!storable_type_name(type.type_name)) return std::nullopt;
        const nlohmann::json& category = member(entry, "category");
        if (!category.is_string()) return std::nullopt;
        type.category = category.get<std::string>();
        if (std::find(GROUP_CATEGORIES.begin(), GROUP_CATEGORIES.end(), type.category) == GROUP_CATEGORIES.end()) {
            return std::nullopt;
        }
        // The same type name may appear under two categories, but a pair of name and category may
        // appear once, just as the harvest keeps one Aggregate per pair.
        if (!seen.emplace(type.type_name, type.category).second) return std::nullopt;
        const auto missions = bounded_integer(member(entry, "missions"), MAX_COUNT);
        const auto groups = bounded_integer(member(entry, "groups"), MAX_COUNT);
        const auto units = bounded_integer(member(entry, "units"), MAX_COUNT);
        // Bounded by the number of folders in this call, because a type cannot have been seen in
        // more folders than were given.
        const auto folders = bounded_integer(member(entry, "folders"), folder_count);
        if (!missions || !groups || !units || !folders || !member(entry, "carrier").is_boolean()) return std::nullopt;
        type.mission_count = *missions;
        type.group_count = *groups;
        type.unit_count = *units;
        type.folder_count = *folders;
        type.carrier = member(entry, "carrier").get<bool>();
        const nlohmann::json& observed = member(entry, "observed");
        if (!observed.is_array() || observed.size() > ALL_OBSERVED_FIELDS.size()) return std::nullopt;
        for (const nlohmann::json& pair : observed) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
                return std::nullopt;
            }
            const std::string field = pair[0].get<std::string>();
            // The second half of the condition refuses a field that this type already has, so that
            // value() has a single answer for each field.
            if (std::find(ALL_OBSERVED_FIELDS.begin(), ALL_OBSERVED_FIELDS.end(), field) ==
                    ALL_OBSERVED_FIELDS.end() ||
                detail::observed_value(type.observed, field)) {
                return std::nullopt;
            }
            Text source = text::from_utf8(pair[1].get_ref<const std::string&>());
            // Runs the cached text through the same kind of filter that harvest_types hands to
            // _observe_types, so an edited cache file cannot bring in source that is more than a
            // plain literal.
            if (!literal(source)) return std::nullopt;
            type.observed.emplace_back(field, std::move(source));
        }
        out.types.push_back(std::move(type));
    }
    return out;
}

}  // namespace

// The order of the checks decides the status. Foreign means the file is not recognisably one of
// these caches, and harvest_types then leaves it alone. Corrupt means the schema matches but the
// format is broken, and stale means it belongs to another key; both may be replaced after a fresh
// harvest.
CacheRead _read_cache(const fs::path& path, const CacheKey& key, const HarvestLimits& limits,
                      std::int64_t folder_count) {
    CacheRead out;
    platform::CappedRead bytes;
    try {
        bytes = platform::read_capped(path, CACHE_MAX_BYTES);
    } catch (const platform::OSError&) {
        // A file that is there but cannot be read counts as foreign rather than as a miss, so it
        // will not be overwritten.
        out.status = CacheStatus::foreign;
        return out;
    }
    if (bytes.status == platform::CappedStatus::missing) {
        out.status = CacheStatus::miss;
        return out;
    }
    if (bytes.status != platform::CappedStatus::ok) {
        out.status = CacheStatus::foreign;
        return out;
    }
    const Text decoded = text::text_from_bytes(bytes.bytes);
    // If the decoded text holds an escaped byte, the parser is not run at all, and the empty Read
    // falls into the foreign branch below.
    const json_text::Read json = std::any_of(decoded.begin(), decoded.end(), text::is_escaped_byte)
                              ? json_text::Read{}
                              : json_text::parse_bounded(bytes.bytes);
    if (!json.value || !json.value->is_object()) {
        out.status = CacheStatus::foreign;
        return out;
    }
    const nlohmann::json& root = *json.value;
    // Tested ahead of the version and the key set, because the schema is what separates somebody
    // else's JSON from a damaged cache of this kind.
    const auto schema = root.find("schema");
    if (schema == root.end() || !schema->is_string() || schema->get_ref<const std::string&>() != CACHE_SCHEMA) {
        out.status = CacheStatus::foreign;
        return out;
    }
    static const std::set<std::string> TOP_KEYS = {"schema",      "version",      "limits",       "folders",
                                                   "fingerprint", "folder_count", "files_listed", "files_read",
                                                   "failures",    "types"};
    // Ten members, all of them known names, means exactly the expected set.
    bool exact_keys = root.size() == TOP_KEYS.size();
    for (const auto& [name, value] : root.items()) exact_keys = exact_keys && TOP_KEYS.contains(name);
    const nlohmann::json& version = member(root, "version");
    // Another harvest version is reported as corrupt, not stale. Either way the file is replaced
    // once a cacheable harvest has run.
    if (!exact_keys || !version.is_number_integer() || version.get<std::int64_t>() != HARVEST_VERSION) {
        out.status = CacheStatus::corrupt;
        return out;
    }
    const auto same = [&](const char* name, const std::string& expected) {
        const nlohmann::json& value = member(root, name);
        return value.is_string() && value.get_ref<const std::string&>() == expected;
    };
    // A change in the limits, in the list of folders or in the mission files is enough to make the
    // cache stale. A value that is not a string counts as a mismatch too.
    if (!same("limits", key.limits) || !same("folders", key.folders) || !same("fingerprint", key.fingerprint)) {
        out.status = CacheStatus::stale;
        return out;
    }
    // Comes last, so a file for another key is reported as stale without its types being looked
    // at, and a hit has passed every check.
    std::optional<CacheRead> valid = validate_members(root, limits, folder_count);
    if (!valid) {
        out.status = CacheStatus::corrupt;
        return out;
    }
    return std::move(*valid);
}

// Builds the JSON by hand, so equal results give equal bytes. The members must agree with TOP_KEYS
// and TYPE_KEYS in the reader: a member added here but not there makes the next read report
// corrupt. No value is returned if some text could not be read back.
std::optional<std::string> cache_text(const CacheKey& key, const TypeCatalog& result) {
    // Keys of every object in code-point order, written in that order.
    std::string out = "{\"failures\":{";
    std::vector<std::pair<FailureClass, std::int64_t>> failures = result.failures;
    // Sorts a copy by name, because the order of the enumerators need not be the order of the
    // names, and the caller's result is const.
    std::sort(failures.begin(), failures.end(),
              [](const auto& a, const auto& b) { return to_text(a.first) < to_text(b.first); });
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) out.push_back(',');
        json_text::append_string(out, to_text(failures[i].first));
        out += ":" + std::to_string(failures[i].second);
    }
    out += "},\"files_listed\":" + std::to_string(result.files_listed);
    out += ",\"files_read\":" + std::to_string(result.files_read);
    out += ",\"fingerprint\":";
    json_text::append_string(out, key.fingerprint);
    out += ",\"folder_count\":" + std::to_string(result.folder_count);
    out += ",\"folders\":";
    json_text::append_string(out, key.folders);
    out += ",\"limits\":";
    json_text::append_string(out, key.limits);
    out += ",\"schema\":";
    json_text::append_string(out, CACHE_SCHEMA);
    out += ",\"types\":[";
    for (std::size_t i = 0; i < result.types.size(); ++i) {
        const HarvestedUnitType& type = result.types[i];
        // One name that cannot be stored gives up the whole cache text. Leaving the type out
        // instead would produce a file that later passes for the full result.
        if (!storable_type_name(type.type_name)) return std::nullopt;
        if (i > 0) out.push_back(',');
        out += "{\"carrier\":";
        out += type.carrier ? "true" : "false";
        out += ",\"category\":";
        json_text::append_string(out, type.category);
        out += ",\"folders\":" + std::to_string(type.folder_count);
        out += ",\"groups\":" + std::to_string(type.group_count);
        out += ",\"missions\":" + std::to_string(type.mission_count);
        out += ",\"observed\":[";
        for (std::size_t j = 0; j < type.observed.size(); ++j) {
            if (!storable_text(type.observed[j].second)) return std::nullopt;
            if (j > 0) out.push_back(',');
            out.push_back('[');
            json_text::append_string(out, type.observed[j].first);
            out.push_back(',');
            json_text::append_string(out, type.observed[j].second);
            out.push_back(']');
        }
        out += "],\"type\":";
        json_text::append_string(out, type.type_name);
        out += ",\"units\":" + std::to_string(type.unit_count) + "}";
    }
    out += "],\"version\":" + std::to_string(HARVEST_VERSION) + "}";
    return out;
}

// Writes a temporary file and then puts it in place of the old one, so a reader sees the old cache
// or the complete new one, not a half-written file. Errors are reported as false, because losing
// the cache must not lose the harvest.
bool _write_cache(const fs::path& path, const std::string& text) {
    // _read_cache uses the same cap, so a longer file could be written but never read back.
    if (text.size() > CACHE_MAX_BYTES) return false;
    fs::path temporary;
    try {
        // A bare file name has an empty parent path, which stands for the current directory. The
        // temporary file shares the folder of its target so that the final replace stays within
        // one file system.
        const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
        temporary = folder / (path.filename().native() + "." + platform::random_hex(8) + ".tmp");
        platform::File file = platform::create_exclusive(temporary);
        file.write_all(text);
        // Closed before the replace, since Windows can refuse to rename a file that is still open.
        file.close();
        platform::replace(temporary, path);
        return true;
    } catch (const std::exception&) {
        // Still empty if the failure came before the name was built, in which case there is
        // nothing to remove.
        if (!temporary.empty()) {
            try {
                platform::remove(temporary);
            } catch (const std::exception&) {
                // Never created, or already gone.
            }
        }
        return false;
    }
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The harvest

namespace {

// One mission file the walk accepted. The size and modification time come from the directory
// listing, so both the fingerprint and the size limits can be worked out without opening the file.
struct Candidate {
    std::size_t folder_index = 0;
    std::string relative_digest;
    fs::path path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};

// The walk over the given folders: candidates in the order found, the
// counts of what was passed over, and the bounds it hit.
class Walk {
public:
    // Keeps references to the limits and the clock, so both must outlive the walk. One Walk serves
    // all folders of a harvest: the duplicate check, the file limit and the counters run across
    // them.
    Walk(const HarvestLimits& limits, const Clock& clock, double start)
        : limits_(limits), clock_(clock), start_(start) {}

    void folder(std::size_t index, const fs::path& root) {
        if (stopped()) return;
        std::optional<platform::FileStatus> status;
        try {
            status = platform::examine(root);
        } catch (const platform::OSError&) {
            // Not counted at this point. The walk carries on, and a root that cannot be listed is
            // counted as an unreadable directory below.
            status.reset();
        }
        // A root that is itself a link is not walked, just as links to directories further down
        // are not.
        if (status && status->is_link_or_reparse()) {
            ++links_skipped;
            return;
        }
        // Depth first and top-down: the files of a folder, then each of its
        // subfolders, both in code-point order of their names.
        std::vector<std::pair<fs::path, Text>> pending{{root, Text()}};
        while (!pending.empty() && !stopped()) {
            // The pair is moved into a new object before pop_back destroys the element it came
            // from.
            auto [dir, relative] = std::move(pending.back());
            pending.pop_back();
            // The time is checked once per directory, so a directory that has been started is
            // finished even if the limit passes meanwhile.
            if (clock_() - start_ > limits_.max_seconds) {
                seconds_hit = true;
                return;
            }
            std::vector<platform::DirectoryEntry> entries;
            try {
                entries = platform::list_directory(dir);
            } catch (const platform::OSError&) {
                // The rest of the tree is still walked, but this count makes harvest_types ignore
                // the cache, both for reading and for writing.
                ++unreadable_directories;
                continue;
            }
            std::vector<std::pair<Text, const platform::DirectoryEntry*>> named;
            named.reserve(entries.size());
            // named points into entries, so entries must stay unchanged until the loop below is
            // done. Sorting by name makes the files kept under a file limit independent of the
            // order in which the system lists them.
            for (const auto& entry : entries) named.emplace_back(platform::path_text(entry.name), &entry);
            std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::pair<fs::path, Text>> subfolders;
            for (const auto& [name, entry] : named) {
                const auto& status_of = entry->status;
                const Text child = relative.empty() ? name : relative + U"/" + name;
                // Comes before the directory test, so a link that also reports itself as a
                // directory is not entered. Following it could leave the harvested folder or run
                // in a circle.
                if (status_of && status_of->is_link_or_reparse() && entry->link_to_directory) {
                    ++links_skipped;
                    continue;
                }
                if (status_of && status_of->kind == platform::FileKind::directory) {
                    subfolders.emplace_back(dir / entry->name, child);
                    continue;
                }
                // Other files are passed over before any counter is touched, so the counts below
                // concern mission files.
                if (!ends_with_miz(name)) continue;
                if (status_of && (status_of->is_link_or_reparse() || status_of->kind != platform::FileKind::regular)) {
                    ++links_skipped;
                    continue;
                }
                // Tested when one more mission turns up, not when the limit is reached. With
                // max_files at 2, a tree of two missions leaves files_hit false, and a third sets
                // it.
                if (static_cast<std::int64_t>(candidates.size()) >= limits_.max_files) {
                    files_hit = true;
                    return;
                }
                // The listing gave no status for this entry, so there is no size or time to
                // record. harvest_types reports these files under the unreadable failures.
                if (!status_of) {
                    ++unreadable_files;
                    continue;
                }
                add(index, dir / entry->name, child, *status_of);
            }
            // pending is a stack, so subfolders go on in reverse: for "a" and "b", "b" is pushed
            // first and "a" is popped first, and everything below "a" is walked before "b".
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
        }
    }

    // Neither flag is ever reset, so once a limit is hit, calls to folder for the remaining roots
    // return at once.
    bool stopped() const { return files_hit || seconds_hit; }

    std::vector<Candidate> candidates;
    std::int64_t links_skipped = 0;
    std::int64_t unreadable_directories = 0;
    std::int64_t unreadable_files = 0;
    bool files_hit = false;
    bool seconds_hit = false;

private:
    void add(std::size_t index, const fs::path& path, const Text& relative, const platform::FileStatus& status) {
        // A file reached through two folders counts once, under the first.
        if (status.inode != 0) {
            // Dropped without being counted. If one given folder lies inside an earlier one, its
            // missions were already added under the earlier index and are ignored here.
            if (!seen_ids_.emplace(status.device, status.inode).second) return;
        } else {
            // With an inode of 0 there is no usable file identity, so the resolved path takes its
            // place, or the path as found if it cannot be resolved.
            std::string identity;
            try {
                identity = platform::normcase(platform::real_path(path)).string();
            } catch (const platform::OSError&) {
                identity = platform::normcase(path).string();
            }
            if (!seen_paths_.insert(identity).second) return;
        }
        Text key = relative;
        // Slashes and case are levelled, so renaming a file from "A.miz" to "a.miz" leaves its
        // digest unchanged.
        std::replace(key.begin(), key.end(), U'\\', U'/');
        key = unicode::simple_lower(key);
        candidates.push_back(Candidate{index, detail::sha256_hex(text::utf8_surrogatepass(key)), path, status.size,
                                       status.mtime_ns});
    }

    const HarvestLimits& limits_;
    const Clock& clock_;
    double start_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen_ids_;
    std::set<std::string> seen_paths_;
};

// Builds one line per candidate from folder index, path digest, size and modification time, such
// as "0:digest:2048:5", and hashes them all. No mission is opened, so changes are noticed through
// these values and not through content. Using a digest for the path keeps colons and newlines in
// file names out of the line format.
std::string fingerprint_of(const std::vector<Candidate>& candidates) {
    std::vector<const Candidate*> ordered;
    ordered.reserve(candidates.size());
    for (const Candidate& c : candidates) ordered.push_back(&c);
    // Sorting makes the result independent of the order in which the walk found the files;
    // pointers avoid copying the candidates.
    std::sort(ordered.begin(), ordered.end(), [](const Candidate* a, const Candidate* b) {
        return std::tie(a->folder_index, a->relative_digest) < std::tie(b->folder_index, b->relative_digest);
    });
    std::string lines;
    for (const Candidate* c : ordered) {
        lines += std::to_string(c->folder_index) + ":" + c->relative_digest + ":" + std::to_string(c->size) + ":" +
                 std::to_string(c->mtime_ns) + "\n";
    }
    return detail::sha256_hex(lines);
}

// Running totals for one pair of type name and category over all missions read.
struct Aggregate {
    Text type_name;
    std::string category;
    std::int64_t missions = 0;
    std::int64_t groups = 0;
    std::int64_t units = 0;
    // A set, so ten missions in one folder still count as one folder.
    std::set<std::size_t> folders;
    bool carrier = false;
    ValueCounts values;
};

// The failure class of what loading one archive raised.
FailureClass classify_current_failure() {
    // Must be called from inside a catch block: it rethrows the exception being handled, and with
    // none active the program would terminate. The first matching handler wins, so LuaLimitError
    // has to stand before LuaError. The last handler takes everything else, so one bad mission
    // cannot end the harvest.
    try {
        throw;
    } catch (const archive::ArchiveError&) {
        return FailureClass::archive;
    } catch (const lua::LuaLimitError&) {
        return FailureClass::limit;
    } catch (const lua::LuaError&) {
        return FailureClass::parse;
    } catch (const text::EncodeError&) {
        return FailureClass::encoding;
    } catch (const std::system_error&) {
        return FailureClass::unreadable;
    } catch (...) {
        return FailureClass::error;
    }
}

// Returns the cache path with its links resolved: the path that was checked is the one read and written.
std::optional<fs::path> check_arguments(const std::vector<fs::path>& folders, const HarvestLimits& limits,
                                        const std::optional<fs::path>& cache_path, std::vector<fs::path>& absolute) {
    // All argument errors are thrown as CatalogError before the walk begins. Too many folders is
    // therefore an exception and not an entry in limits_hit.
    if (folders.empty()) throw CatalogError("folders must be a non-empty list of folder paths");
    if (static_cast<std::int64_t>(folders.size()) > limits.max_folders) {
        throw CatalogError("more folders than the harvest limit allows");
    }
    const auto is_folder = [](const fs::path& path) {
        try {
            // An error while looking counts as "not a folder": it rejects a harvest folder, but
            // lets a cache path go on to the location check.
            const auto status = platform::examine_following(path);
            return status && status->kind == platform::FileKind::directory;
        } catch (const platform::OSError&) {
            return false;
        }
    };
    for (const fs::path& folder : folders) {
        if (folder.empty()) throw CatalogError("folder is not a directory");
        // Filled in the order of folders, so an index means the same folder in both lists and in
        // Candidate.
        absolute.push_back(platform::absolute_path(folder));
        if (!is_folder(absolute.back())) throw CatalogError("folder is not a directory");
    }
    if (!cache_path) return std::nullopt;
    // Links are resolved on the path as given, before any "..": removing "lnk/.." textually first would check
    // a different file than the one the write reaches when lnk points into a harvested folder.
    fs::path checked;
    try {
        const fs::path& given = *cache_path;
        // weakly_canonical accepts a path whose last parts do not exist yet, which is the usual
        // case before the first cache is written.
        checked = fs::weakly_canonical(given.is_absolute() ? given : fs::current_path() / given);
    } catch (const fs::filesystem_error&) {
        try {
            checked = platform::real_path(*cache_path);
        } catch (const platform::OSError&) {
            checked = platform::absolute_path(*cache_path);
        }
    }
    // The case-normalised form serves for comparison; the caller gets the path as resolved.
    const fs::path resolved = platform::normcase(checked);
    if (is_folder(resolved)) throw CatalogError("cache path is a directory");
    std::vector<fs::path> protected_folders;
    try {
        // The folders are resolved like the cache path, so a link on either side cannot hide that
        // one lies inside the other. If resolving fails, the plain path is checked instead of
        // dropping the folder.
        protected_folders.push_back(platform::real_path(platform::program_folder()));
    } catch (const platform::OSError&) {
        protected_folders.push_back(platform::program_folder());
    }
    for (const fs::path& folder : absolute) {
        try {
            protected_folders.push_back(platform::real_path(folder));
        } catch (const platform::OSError&) {
            protected_folders.push_back(folder);
        }
    }
    for (const fs::path& folder : protected_folders) {
        if (platform::lies_inside(resolved, platform::normcase(folder))) {
            throw CatalogError("cache path must be outside the repository and the harvested folders");
        }
    }
    return checked;
}

}  // namespace

TypeCatalog harvest_types(const std::vector<fs::path>& folders, const HarvestLimits& limits,
                          const std::optional<fs::path>& cache_path, const Clock& clock) {
    std::vector<fs::path> absolute;
    const std::optional<fs::path> cache_file = check_arguments(folders, limits, cache_path, absolute);

    // Taken before the walk, so finding the files and reading them share one max_seconds budget.
    const double start = clock();
    Walk walk(limits, clock, start);
    for (std::size_t i = 0; i < absolute.size() && !walk.stopped(); ++i) walk.folder(i, absolute[i]);

    TypeCatalog out;
    out.folder_count = static_cast<std::int64_t>(folders.size());
    out.files_listed = static_cast<std::int64_t>(walk.candidates.size());
    out.links_skipped = walk.links_skipped;
    out.unreadable_directories = walk.unreadable_directories;
    // Stays at miss when a cache path was given but the read below is passed over.
    out.cache = cache_path ? CacheStatus::miss : CacheStatus::disabled;

    const detail::CacheKey key{detail::sha256_hex(limits.text()), detail::folders_digest(absolute),
                               fingerprint_of(walk.candidates)};
    // After a cut-off or an unreadable directory the fingerprint covers just part of the tree, so
    // it is not compared with a stored one.
    if (cache_path && walk.unreadable_directories == 0 && !walk.stopped()) {
        detail::CacheRead cached = detail::_read_cache(*cache_file, key, limits, out.folder_count);
        out.cache = cached.status;
        if (cached.status == CacheStatus::hit) {
            // The types, files read and failures come from the cache; the listing and link counts
            // already set above belong to this walk.
            out.types = std::move(cached.types);
            out.files_read = cached.files_read;
            out.failures = std::move(cached.failures);
            return out;
        }
    }

    std::map<FailureClass, std::int64_t> failures;
    if (walk.unreadable_files > 0) failures[FailureClass::unreadable] = walk.unreadable_files;
    bool bytes_hit = false;
    bool seconds_hit = walk.seconds_hit;
    bool types_hit = false;
    bool values_hit = false;
    std::int64_t taken = 0;
    std::int64_t values_held = 0;
    std::vector<Aggregate> aggregates;
    std::map<std::pair<Text, std::string>, std::size_t> index;
    detail::LiteralFilter literal;
    // Holds literal by reference, so verdicts are shared by all missions of this harvest.
    const detail::KeepFilter keep = [&literal](TextView source) { return literal(source); };
    archive::ArchiveLimits archive_limits = archive::DEFAULT_LIMITS;
    // The loader gets the same byte limit, because a file may have grown since the walk recorded
    // its size.
    archive_limits.max_archive_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(limits.max_file_bytes, 0));

    // A files cut-off only ends the walk: the candidates it found are still read, in the order found.
    if (!walk.seconds_hit) {
        for (const Candidate& candidate : walk.candidates) {
            // Checked between missions; one that has been started is finished.
            if (clock() - start > limits.max_seconds) {
                seconds_hit = true;
                break;
            }
            if (candidate.size > static_cast<std::uint64_t>(std::max<std::int64_t>(limits.max_file_bytes, 0))) {
                // An oversized file is a failure and not a limit hit, and its size is not charged
                // to taken.
                ++failures[FailureClass::too_large];
                continue;
            }
            // Ends the reading at the first file that would go over, even if smaller ones follow.
            // With a limit of 100 and 70 taken, a file of 30 is still read, while one of 40 stops
            // the harvest.
            if (static_cast<std::uint64_t>(taken) + candidate.size > static_cast<std::uint64_t>(limits.max_total_bytes)) {
                bytes_hit = true;
                break;
            }
            // Charged before loading, so files that turn out to be broken use up the byte budget
            // too.
            taken += static_cast<std::int64_t>(candidate.size);
            detail::ObservedTypes observed;
            try {
                // observed is assigned after loading and parsing have succeeded, so a mission that
                // fails adds nothing to the totals.
                const auto loaded = archive::MissionArchive::load(candidate.path, archive_limits);
                const auto document = lua::parse_document(loaded->mission_text(), "mission");
                observed = detail::_observe_types(*document, keep);
            } catch (...) {
                ++failures[classify_current_failure()];
                continue;
            }
            ++out.files_read;
            for (detail::TypeBucket& bucket : observed.buckets) {
                auto found = index.find({bucket.type_name, bucket.category});
                if (found == index.end()) {
                    // A pair already known is still counted when the list is full; a new one stops
                    // the harvest. Buckets handled before it stay in the totals, and the mission
                    // is already in files_read.
                    if (static_cast<std::int64_t>(aggregates.size()) >= limits.max_types) {
                        types_hit = true;
                        break;
                    }
                    // The index holds positions and not pointers, because push_back may move the
                    // aggregates. The size is taken before the push, so it is the position of the
                    // new element.
                    found = index.emplace(std::make_pair(bucket.type_name, bucket.category), aggregates.size()).first;
                    aggregates.push_back(Aggregate{bucket.type_name, bucket.category, 0, 0, 0, {}, false, {}});
                }
                Aggregate& aggregate = aggregates[found->second];
                ++aggregate.missions;
                aggregate.groups += bucket.groups;
                aggregate.units += bucket.units;
                aggregate.folders.insert(candidate.folder_index);
                aggregate.carrier = aggregate.carrier || bucket.carrier;
                for (auto& [field, counts] : bucket.values) {
                    auto& held = aggregate.values[field];
                    for (const auto& [source, count] : counts) {
                        auto it = held.find(source);
                        if (it == held.end()) {
                            // max_values bounds the distinct values held across all types and
                            // fields together. When it is reached, new values are skipped but
                            // known ones keep counting, and unlike the type limit it does not end
                            // the harvest.
                            if (values_held >= limits.max_values) {
                                values_hit = true;
                                continue;
                            }
                            ++values_held;
                            it = held.emplace(source, 0).first;
                        }
                        it->second += count;
                    }
                }
            }
            // The break above left just the loop over buckets; this one ends the loop over
            // missions.
            if (types_hit) break;
        }
    }

    for (Aggregate& aggregate : aggregates) {
        // Filled by position, and several neighbouring members are plain integers, so a swapped
        // pair would still compile. The aggregates are moved from and must not be used afterwards.
        out.types.push_back(HarvestedUnitType{std::move(aggregate.type_name), std::move(aggregate.category),
                                              aggregate.missions, aggregate.groups, aggregate.units,
                                              static_cast<std::int64_t>(aggregate.folders.size()),
                                              detail::_best_values(aggregate.values), aggregate.carrier});
    }
    // Orders by category and then by name, so the result does not depend on which mission first
    // showed a type.
    std::sort(out.types.begin(), out.types.end(), [](const HarvestedUnitType& a, const HarvestedUnitType& b) {
        return std::tie(a.category, a.type_name) < std::tie(b.category, b.type_name);
    });
    if (walk.files_hit) out.limits_hit.push_back(HarvestBound::files);
    if (bytes_hit) out.limits_hit.push_back(HarvestBound::bytes);
    if (seconds_hit) out.limits_hit.push_back(HarvestBound::seconds);
    if (types_hit) out.limits_hit.push_back(HarvestBound::types);
    if (values_hit) out.limits_hit.push_back(HarvestBound::values);
    // The map is in the order of the enumerators; sorting by name gives the order that a result
    // read from the cache has.
    out.failures.assign(failures.begin(), failures.end());
    std::sort(out.failures.begin(), out.failures.end(),
              [](const auto& a, const auto& b) { return to_text(a.first) < to_text(b.first); });

    // Missions that are too large or do not parse would fail again with the same files, so such
    // results may be stored. An unreadable file may become readable without the fingerprint
    // changing, so that result is not kept.
    const bool cacheable =
        out.limits_hit.empty() && out.unreadable_directories == 0 && !failures.contains(FailureClass::unreadable);
    // A foreign file is left untouched; a missing, stale or corrupt one is written anew.
    if (cache_path && cacheable && out.cache != CacheStatus::foreign) {
        const std::optional<std::string> text = detail::cache_text(key, out);
        // False both when the text cannot be built and when writing fails; the harvested catalog
        // is returned either way.
        out.cache_written = text && detail::_write_cache(*cache_file, *text);
    }
    return out;
}

}  // namespace quorvane::catalog
