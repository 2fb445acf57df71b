// What the program knows of the simulator beyond the open mission: the
// installation catalog (version, each side's default countries, the
// map-object names the simulator's editor classifies, the countries with
// their world IDs) and the unit types read from missions (the open one and a
// harvest over folders of `.miz` files, with its validated cache file).
//
// The installation is only read: four fixed files, each capped in size, all
// under one time budget, none of its Lua ever executed. A source that is
// missing, too large, not UTF-8, not parseable or not recognised is recorded
// with a status and an English reason and contributes nothing; only a path
// that is no folder is refused (`CatalogError`).
//
// Unit types, their categories and a few attribute values come from missions
// only: groups and units are counted per (type, category) and the exact Lua
// source text of a few fields is copied, never interpreted. The harvest never
// follows links, identifies files by device and file number, counts unusable
// files by class without naming them, reports every cut-off, and keeps its
// result in `harvest-cache.json`, a file it writes byte-exactly and replaces
// only when that file carries its own tag. Bad harvest arguments are refused
// with `CatalogError` before anything is read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/core/base/errors.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::editor {
class Editor;
}

namespace quorvane::catalog {

// The refusal of an invalid request to the catalog or the harvest.
class CatalogError : public ValueError {
public:
    using ValueError::ValueError;
};

// A monotonic clock in seconds; injectable so that tests can move time.
using Clock = std::function<double()>;
// The steady clock of the system, in seconds.
double monotonic_seconds();

// ---------------------------------------------------------------------------
// Provenance

enum class ProvenanceKind {
    coalition_default,
    map_icon_class,
    country_statements,
    mission_observed,
    user_unverified,
    harvest,
};
std::string_view to_text(ProvenanceKind kind);

// Where a value came from. `detail` holds counts only, never file, unit or
// folder names.
struct Provenance {
    ProvenanceKind source_kind = ProvenanceKind::user_unverified;
    std::string relative_path;  // install-relative file, "mission", or empty
    std::optional<std::string> dcs_version;
    std::vector<std::pair<std::string, std::int64_t>> detail;

    bool operator==(const Provenance&) const = default;
};

// ---------------------------------------------------------------------------
// Installation catalog

inline constexpr std::array<std::string_view, 3> SIDES = {"blue", "red", "neutrals"};

struct CatalogLimits {
    std::uint64_t max_file_bytes = 4194304;
    double max_seconds = 10.0;
    std::uint64_t max_unit_classes = 20000;
};

enum class SourceKind { dcs_version, coalition_defaults, unit_classes, country_statements };
std::string_view to_text(SourceKind kind);

enum class SourceStatus { ok, missing, too_large, error, time_limit, unparseable, unrecognized, mismatch };
std::string_view to_text(SourceStatus status);

// The install-relative paths of the four sources, with `/` separators.
inline constexpr std::string_view VERSION_PATH = "autoupdate.cfg";
inline constexpr std::string_view COALITIONS_PATH = "MissionEditor/data/scripts/default_coalitions.lua";
inline constexpr std::string_view UNIT_CLASSES_PATH = "MissionEditor/data/scripts/unitsclasses.lua";
inline constexpr std::string_view COUNTRIES_PATH = "Scripts/Database/db_countries.lua";

// The outcome of one source; it holds no file content.
struct SourceRecord {
    SourceKind kind = SourceKind::dcs_version;
    std::string relative_path;
    SourceStatus status = SourceStatus::missing;
    std::string reason;       // English; empty when ok
    std::int64_t records = 0;  // items taken; 0 unless ok

    bool operator==(const SourceRecord&) const = default;
};

struct CountryRecord {
    std::int64_t world_id = 0;  // ordinal of its statement in the country file, from 0
    Text key;                   // the DCS key (first argument)
    Text name;                  // the name missions write (third argument)
    Text short_name;            // fourth argument
    std::string source;         // relative path of the country file
    std::optional<std::string> dcs_version;

    bool operator==(const CountryRecord&) const = default;
};

struct InstallCatalog {
    std::optional<std::string> dcs_version;
    std::vector<SourceRecord> sources;  // the four, in reading order
    std::map<std::string, std::vector<std::int64_t>> coalition_defaults;  // side -> IDs in file order
    std::vector<CountryRecord> countries;  // statement order; empty unless cross-checked
    std::set<Text> unit_class_names;

    const SourceRecord* source(SourceKind kind) const;
    const CountryRecord* country(std::int64_t world_id) const;
    bool has_unit_class(TextView name) const;
    // (map_icon_class, the unit-class file, the version) for a listed name.
    std::optional<Provenance> unit_class_provenance(TextView name) const;
    // (coalition_default, the coalition file, the version) for a side the
    // coalition file gave.
    std::optional<Provenance> coalition_provenance(std::string_view side) const;

    bool operator==(const InstallCatalog&) const = default;
};

// Reads the installation at `install_path`. Refuses with CatalogError
// "install path is not a directory" when it names no existing folder; every
// problem with a source goes into `sources` instead.
InstallCatalog open_install_catalog(const std::filesystem::path& install_path,
                                    const CatalogLimits& limits = {}, const Clock& clock = monotonic_seconds);

// One statement of the country file: (world ID, key, name, short name).
struct CountryStatement {
    std::int64_t world_id = 0;
    Text key;
    Text name;
    Text short_name;

    bool operator==(const CountryStatement&) const = default;
};

// The statements of a country file. `reason` is empty when the text was
// accepted; otherwise it says why in English and `records` is empty.
struct CountryScan {
    std::vector<CountryStatement> records;
    std::string reason;
};
CountryScan scan_country_statements(TextView text);

// Returns the value when it is a syntactically valid DCS type string (1 to 80
// characters, an ASCII letter or digit first, then ASCII letters, digits,
// space and . _ + - / ( ) & ' , #); otherwise refuses with CatalogError
// "unit type is not a syntactically valid DCS type string". It says nothing
// about whether the type exists.
const Text& validate_type_name(const Text& value);

// ---------------------------------------------------------------------------
// Unit types of missions

inline constexpr std::array<std::string_view, 5> GROUP_CATEGORIES = {"plane", "helicopter", "vehicle", "ship",
                                                                     "static"};
inline constexpr std::array<std::u32string_view, 3> CARRIER_MARKER_FIELDS = {U"Supercarrier", U"allowLso",
                                                                             U"allowAirboss"};
inline constexpr int HARVEST_VERSION = 2;
inline constexpr std::uint64_t CACHE_MAX_BYTES = 8388608;

// The fields whose source text is copied, per category (none for aircraft).
std::span<const std::string_view> observed_fields(std::string_view category);

// One group met by `walk_mission`. The tables are nodes of the walked
// document and live as long as it does.
struct MissionGroupRef {
    Text side;  // the side's key as text
    const lua::LuaTable* country = nullptr;
    std::optional<std::int64_t> country_id;
    std::string category;  // one of GROUP_CATEGORIES
    const lua::LuaTable* group = nullptr;
};

// Every group table of a parsed mission: coalition entries in table order,
// their countries in table order, categories in GROUP_CATEGORIES order, the
// groups in table order. Reads only.
std::vector<MissionGroupRef> walk_mission(const lua::LuaTable& root);

// As walk_mission, one group at a time; `visit` returning false stops it.
void walk_mission(const lua::LuaTable& root, const std::function<bool(const MissionGroupRef&)>& visit);

struct MissionCountry {
    Text side;
    std::optional<std::int64_t> country_id;
    std::optional<Text> name;
    std::vector<std::string> categories;  // of GROUP_CATEGORIES, in that order

    bool operator==(const MissionCountry&) const = default;
};

// Field name -> (exact source text, count).
using ValueCounts = std::map<std::string, std::map<Text, std::int64_t>>;
// (field name, source text), sorted by field name.
using ObservedValues = std::vector<std::pair<std::string, Text>>;

struct MissionUnitType {
    Text type_name;
    std::string category;
    std::int64_t group_count = 0;
    std::int64_t unit_count = 0;
    ObservedValues observed;
    bool carrier = false;

    std::optional<Text> value(std::string_view field) const;
    Provenance provenance() const;

    bool operator==(const MissionUnitType&) const = default;
};

struct MissionTypes {
    std::vector<MissionCountry> countries;
    std::vector<MissionUnitType> types;  // by category, then type name
    std::vector<std::pair<std::string, std::int64_t>> category_groups;  // by category
    std::optional<std::map<Text, std::vector<std::int64_t>>> coalitions;

    const MissionUnitType* unit_type(TextView type_name,
                                     std::optional<std::string_view> category = std::nullopt) const;

    bool operator==(const MissionTypes&) const = default;
};

// The unit types, countries, group counts and coalition lists of the open
// mission. Changes nothing and refuses nothing.
MissionTypes mission_types(const editor::Editor& editor);

// ---------------------------------------------------------------------------
// Harvest

struct HarvestLimits {
    std::int64_t max_folders = 16;
    std::int64_t max_files = 5000;
    std::int64_t max_file_bytes = 67108864;
    std::int64_t max_total_bytes = 2147483648;
    double max_seconds = 300.0;
    std::int64_t max_types = 20000;
    std::int64_t max_values = 200000;

    // "HarvestLimits(max_folders=16, ..., max_seconds=300.0, ...)", the text
    // whose digest a cache is keyed on.
    std::string text() const;

    bool operator==(const HarvestLimits&) const = default;
};

enum class FailureClass { too_large, archive, encoding, limit, parse, unreadable, error };
std::string_view to_text(FailureClass failure);

enum class CacheStatus { disabled, hit, miss, stale, corrupt, foreign };
std::string_view to_text(CacheStatus status);

// The bounds that can stop a harvest, in the fixed order of `limits_hit`.
enum class HarvestBound { folders, files, bytes, seconds, types, values };
std::string_view to_text(HarvestBound bound);

struct HarvestedUnitType {
    Text type_name;
    std::string category;
    std::int64_t mission_count = 0;
    std::int64_t group_count = 0;
    std::int64_t unit_count = 0;
    std::int64_t folder_count = 0;
    ObservedValues observed;
    bool carrier = false;

    std::optional<Text> value(std::string_view field) const;
    Provenance provenance() const;

    bool operator==(const HarvestedUnitType&) const = default;
};

struct TypeCatalog {
    std::vector<HarvestedUnitType> types;  // by category, then type name
    std::int64_t folder_count = 0;
    std::int64_t files_listed = 0;
    std::int64_t files_read = 0;
    std::vector<std::pair<FailureClass, std::int64_t>> failures;  // by class text
    std::int64_t links_skipped = 0;
    std::int64_t unreadable_directories = 0;
    std::vector<HarvestBound> limits_hit;
    CacheStatus cache = CacheStatus::disabled;
    bool cache_written = false;

    // No bound hit, no unreadable folder, no failed file.
    bool complete() const;
    // With a category exactly that pair; without one the first of the name.
    const HarvestedUnitType* unit_type(TextView type_name,
                                       std::optional<std::string_view> category = std::nullopt) const;
    std::set<std::string> categories_of(TextView type_name) const;
    Provenance provenance() const;

    bool operator==(const TypeCatalog&) const = default;
};

// Harvests the unit types of every `.miz` below the folders. Refuses with
// CatalogError, before anything is read: "folders must be a non-empty list of
// folder paths", "more folders than the harvest limit allows", "folder is not
// a directory", "cache path is a directory", "cache path must be outside the
// repository and the harvested folders".
TypeCatalog harvest_types(const std::vector<std::filesystem::path>& folders, const HarvestLimits& limits = {},
                          const std::optional<std::filesystem::path>& cache_path = std::nullopt,
                          const Clock& clock = monotonic_seconds);

}  // namespace quorvane::catalog
