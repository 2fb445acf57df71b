// Internals of the catalog module shared by its source files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/edits/catalog.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::catalog::detail {

// One (type, category) as `_observe_types` counts it.
struct TypeBucket {
    Text type_name;
    std::string category;
    std::int64_t groups = 0;
    std::int64_t units = 0;
    ValueCounts values;
    bool carrier = false;

    bool operator==(const TypeBucket&) const = default;
};

struct ObservedTypes {
    std::vector<TypeBucket> buckets;  // in the order first met
    std::map<std::string, std::int64_t> category_counts;
};

// Which source texts of observed fields are counted; empty keeps all.
using KeepFilter = std::function<bool(TextView source_text)>;

// Counts groups, units and observed field texts per (type, category) over
// `walk_mission` of the document's root.
ObservedTypes _observe_types(const lua::LuaDocument& document, const KeepFilter& keep = {});

// Per field in name order the source text with the highest count; a tie goes
// to the text that sorts first.
ObservedValues _best_values(const ValueCounts& values);

// A copy of `text` in which every comment and long string is blanked to
// spaces character for character (CR and LF stay), so offsets and line starts
// do not move; no value when a comment, long string or short string is left
// unterminated.
std::optional<Text> _mask_comments_and_long_strings(TextView text);

// Bytes as text after dropping one leading byte-order mark; no value when
// they are not UTF-8.
std::optional<Text> decode_utf8_text(std::string_view bytes);

// Whether a source text is exactly one Lua string, number or boolean literal
// of at most 200 characters; each verdict is remembered, for at most 100000
// distinct texts.
class LiteralFilter {
public:
    bool operator()(TextView source_text);

private:
    std::unordered_map<Text, bool> verdicts_;
};
inline constexpr std::size_t MAX_LITERAL_CHARS = 200;
inline constexpr std::size_t MAX_REMEMBERED_VERDICTS = 100000;

inline constexpr std::string_view CACHE_SCHEMA = "quorvane/type-harvest";

// The three digests that key a cache file.
struct CacheKey {
    std::string limits;
    std::string folders;
    std::string fingerprint;
};

// What a cache file gave.
struct CacheRead {
    CacheStatus status = CacheStatus::miss;
    std::vector<HarvestedUnitType> types;  // on a hit, in file order
    std::int64_t files_read = 0;
    std::vector<std::pair<FailureClass, std::int64_t>> failures;
};

CacheRead _read_cache(const std::filesystem::path& path, const CacheKey& key, const HarvestLimits& limits,
                      std::int64_t folder_count);

// The cache file's exact text: ASCII JSON with sorted keys, no white space,
// every non-ASCII character as \u escapes. No value when a text of the result
// cannot travel through JSON (a lone surrogate from an undecodable byte).
std::optional<std::string> cache_text(const CacheKey& key, const TypeCatalog& result);

// Writes through a temporary file in the same folder that then replaces the
// path; false (and no file left behind) on any failure or when the text is
// larger than the cache cap.
bool _write_cache(const std::filesystem::path& path, const std::string& text);

// The digest of the folder list as the harvest keys its cache.
std::string folders_digest(const std::vector<std::filesystem::path>& absolute_folders);

std::string sha256_hex(std::string_view bytes);

// The value observed for `field`, if any.
std::optional<Text> observed_value(const ObservedValues& observed, std::string_view field);

}  // namespace quorvane::catalog::detail
