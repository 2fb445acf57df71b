// The tile cache on disk: one folder per zoom, one per column, `{y}.png` with
// its record `{y}.json` beside it; bounded in size by a prune that removes
// the oldest tiles.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/map/map_tiles.hpp"
#include "quorvane/core/map/map_tiles_internal.hpp"

namespace quorvane::map_tiles {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The number of a name the cache writes ("0", "17", never "017"), when it is
// one and below `bound`.
std::optional<std::int64_t> cache_number(std::string_view name, std::int64_t bound) {
    // At most seven digits are read, so `value` cannot overflow; an empty name is refused here
    // too, which is what a file named just ".png" comes down to.
    if (name.empty() || name.size() > 7 || (name.size() > 1 && name.front() == '0')) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // `bound` itself is already out of range: with bound 8, "7" gives 7 while "8" gives nothing.
    if (value >= bound) return std::nullopt;
    return value;
}

bool is_folder(const platform::DirectoryEntry& entry) {
    // An entry whose status could not be had counts as no folder, and a link to a folder is
    // refused, so the prune stays inside the cache's own tree.
    return entry.status && entry.status->kind == platform::FileKind::directory && !entry.status->is_link_or_reparse();
}

bool is_regular(const std::optional<platform::FileStatus>& status) {
    return status && status->kind == platform::FileKind::regular && !status->is_link_or_reparse();
}

// Writes `bytes` to `destination` through a temporary file in `folder` and an
// atomic replace; a failed write removes its temporary file. Not synced: the
// cache is optional.
void write_replacing(const fs::path& folder, const fs::path& destination, std::string_view bytes) {
    // The temporary file lies in the destination's own folder, so the replace stays on one file
    // system. Its name does not end in ".png", so list_tiles() passes over one left behind.
    platform::TemporaryFile temporary = platform::create_temporary(folder, ".tile-", ".tmp");
    try {
        temporary.file.write_all(bytes);
        // Closed before the replace, so that all bytes are handed over and no open handle stands
        // in the way of the rename.
        temporary.file.close();
        platform::replace(temporary.path, destination);
    } catch (...) {
        // A failure to remove is swallowed here so that the `throw` below still passes on the
        // first error, the one that stopped the write.
        try {
            platform::remove(temporary.path);
        } catch (...) {
        }
        throw;
    }
}

// What the prune needs to know of one tile. `size` is that of the image alone; the record beside
// it is not counted towards the limit.
struct Candidate {
    std::int64_t mtime_ns = 0;
    fs::path png;
    std::uint64_t size = 0;
};

// Every tile of the cache's own shape below `root`, links never followed.
std::vector<Candidate> list_tiles(const fs::path& root) {
    std::vector<Candidate> found;
    // A root that cannot be listed throws out of here and ends the prune, whereas an unreadable
    // zoom or column folder further down is only skipped.
    for (const platform::DirectoryEntry& zoom_entry : platform::list_directory(root)) {
        if (!is_folder(zoom_entry)) continue;
        const std::optional<std::int64_t> zoom = cache_number(zoom_entry.name.string(), MAX_ZOOM + 1);
        if (!zoom) continue;
        // A zoom level has 2^zoom columns and as many rows, so one bound serves both: at zoom 3 it
        // is 8, and names "0" to "7" pass.
        const std::int64_t bound = std::int64_t{1} << *zoom;
        const fs::path zoom_folder = root / zoom_entry.name;
        std::vector<platform::DirectoryEntry> columns;
        try {
            columns = platform::list_directory(zoom_folder);
        } catch (const std::exception&) {
            continue;
        }
        for (const platform::DirectoryEntry& column_entry : columns) {
            if (!is_folder(column_entry) || !cache_number(column_entry.name.string(), bound)) continue;
            const fs::path column_folder = zoom_folder / column_entry.name;
            std::vector<platform::DirectoryEntry> files;
            try {
                files = platform::list_directory(column_folder);
            } catch (const std::exception&) {
                continue;
            }
            for (const platform::DirectoryEntry& file : files) {
                const std::string name = file.name.string();
                if (!name.ends_with(".png") || !is_regular(file.status)) continue;
                // The four characters of ".png" are cut off and the rest must be a row number, so
                // "12.png" passes at zoom 4 and "012.png" or "a.png" is left alone.
                if (!cache_number(std::string_view(name).substr(0, name.size() - 4), bound)) continue;
                found.push_back({file.status->mtime_ns, column_folder / file.name, file.status->size});
            }
        }
    }
    return found;
}

}  // namespace

namespace detail {

// Plain decimal names, the form cache_number() accepts; another form would hide the tiles from the
// prune. Zoom 3, x 5, y 2 gives "3/5/2.png".
fs::path column_folder(const fs::path& folder, const TileKey& key) {
    return folder / std::to_string(key.zoom) / std::to_string(key.x);
}

fs::path png_path(const fs::path& folder, const TileKey& key) {
    return column_folder(folder, key) / (std::to_string(key.y) + ".png");
}

fs::path record_path(const fs::path& folder, const TileKey& key) {
    return column_folder(folder, key) / (std::to_string(key.y) + ".json");
}

// Turns a record into one line of JSON, the four known keys first and in fixed order, then
// whatever else parse_record() kept in `others`, so that unknown keys survive a rewrite.
std::string record_json(const TileRecord& record) {
    OrderedJson object = OrderedJson::object();
    const auto other = [&](std::string_view key) -> const std::string* {
        for (const auto& [name, text] : record.others) {
            if (name == key) return &text;
        }
        return nullptr;
    };
    const auto put_other = [&](const std::string& key, const std::string& text) {
        const json_text::Read read = json_text::parse_bounded(text);
        // The value goes through text to become an OrderedJson. Text that does not parse leaves
        // its key out.
        if (read.value) object[key] = OrderedJson::parse(read.value->dump());
    };
    // A set field wins, then a kept value of the same name, then null. With "expires": "soon" on
    // disk, the string is written back until `expires` is set, and the number replaces it from
    // then on.
    const auto put = [&](const std::string& key, const auto& value) {
        if (value) {
            object[key] = *value;
        } else if (const std::string* text = other(key)) {
            put_other(key, *text);
        } else {
            object[key] = nullptr;
        }
    };
    put("expires", record.expires);
    put("fetched", record.fetched);
    put("etag", record.etag);
    put("last_modified", record.last_modified);
    for (const auto& [name, text] : record.others) {
        // Keys already written above are skipped, so a kept value never overwrites a set field.
        if (!object.contains(name)) put_other(name, text);
    }
    // Compact and pure ASCII; invalid UTF-8, which a server's header could bring in, is replaced
    // instead of making the dump throw.
    return object.dump(-1, ' ', true, OrderedJson::error_handler_t::replace);
}

std::optional<TileRecord> parse_record(std::string_view json) {
    const json_text::Read read = json_text::parse_bounded(json);
    // Broken JSON, or JSON that is no object, gives no record, and read() then treats the whole
    // tile as missing.
    if (!read.value || !read.value->is_object()) return std::nullopt;
    TileRecord record;
    for (const auto& [name, value] : read.value->items()) {
        if ((name == "expires" || name == "fetched") && value.is_number()) {
            (name == "expires" ? record.expires : record.fetched) = value.get<double>();
        } else if ((name == "etag" || name == "last_modified") && value.is_string()) {
            (name == "etag" ? record.etag : record.last_modified) = value.get<std::string>();
        } else if ((name == "etag" || name == "last_modified") && value.is_null()) {
            // written back as null
        } else {
            // Unknown keys and known keys of an unexpected type are kept as JSON text for
            // record_json(). A null "expires" lands here as well and comes back as null.
            record.others.emplace_back(name, value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        }
    }
    return record;
}

}  // namespace detail

// Without a folder the cache is switched off: read() finds nothing, and store() and prune() return
// at once.
TileCache::TileCache(std::optional<fs::path> folder, std::uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}

// Gives image and record together or neither: a missing, oversized or unreadable half makes the
// tile a miss. TileFetcher::load() relies on this when it checks only `png` before using `record`.
CachedTile TileCache::read(const TileKey& key) const noexcept {
    if (!folder_) return {};
    try {
        platform::CappedRead png = platform::read_capped(detail::png_path(*folder_, key), MAX_TILE_BYTES);
        if (png.status != platform::CappedStatus::ok) return {};
        const platform::CappedRead json = platform::read_capped(detail::record_path(*folder_, key), MAX_RECORD_BYTES);
        if (json.status != platform::CappedStatus::ok) return {};
        std::optional<TileRecord> record = detail::parse_record(json.bytes);
        if (!record) return {};
        return CachedTile{std::move(png.bytes), std::move(record)};
    } catch (...) {
        return {};
    }
}

void TileCache::store(const TileKey& key, const std::optional<std::string>& png, const TileRecord& record) noexcept {
    if (!folder_) return;
    try {
        const fs::path folder = detail::column_folder(*folder_, key);
        platform::create_folders_owner_only(folder);
        // Without `png` only the record is rewritten, as after a 304. The image then keeps its old
        // modification time, by which prune() orders the tiles.
        if (png) write_replacing(folder, detail::png_path(*folder_, key), *png);
        write_replacing(folder, detail::record_path(*folder_, key), detail::record_json(record));
    } catch (...) {
        return;
    }
    bool due = false;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ++stored_;
        // Only stores that got this far are counted, and every PRUNE_EVERY-th one is due for a
        // prune.
        due = stored_ % PRUNE_EVERY == 0;
    }
    // Called once the guard is released, so the walk over the disk does not hold up stored() or
    // the count of other threads.
    if (due) prune();
}

std::int64_t TileCache::stored() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return stored_;
}

void TileCache::prune() noexcept {
    if (!folder_) return;
    try {
        // The resolved root is the base of every listed path, so the relative paths taken from it
        // below are plain "zoom/x/y.png".
        const fs::path root = platform::real_path(*folder_);
        std::vector<Candidate> tiles = list_tiles(root);
        std::uint64_t total = 0;
        for (const Candidate& tile : tiles) total += tile.size;
        if (total <= limit_) return;
        std::sort(tiles.begin(), tiles.end(), [](const Candidate& a, const Candidate& b) {
            // Oldest first; the path breaks ties, so equal times still give a fixed order.
            return std::tie(a.mtime_ns, a.png) < std::tie(b.mtime_ns, b.png);
        });
        // Pruning goes down to 80% of the limit, not just below it, so the next stores do not
        // trigger it again at once. With limit 1000 and eleven tiles of 100, the total of 1100
        // falls to 800 after three removals.
        const double target = static_cast<double>(limit_) * 0.8;
        for (const Candidate& tile : tiles) {
            if (static_cast<double>(total) <= target) break;
            // Removed below the root without following a link on the way:
            // a zoom or column folder swapped for a link since the listing
            // is refused, never followed.
            const fs::path png = tile.png.lexically_relative(root);
            try {
                platform::remove_below(root, png);
            } catch (...) {
            }
            fs::path record = png;
            record.replace_extension(".json");
            try {
                // The record may be absent, and anything but a regular file in its place is left
                // alone.
                if (is_regular(platform::examine(root / record))) platform::remove_below(root, record);
            } catch (...) {
            }
            total -= tile.size;
        }
    } catch (...) {
        // The cache is optional: a prune that cannot finish leaves it as it is.
    }
}

}  // namespace quorvane::map_tiles
