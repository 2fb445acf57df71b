#include "quorvane/core/editor/name_refs.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "quorvane/core/editor/name_refs_internal.hpp"

namespace quorvane::name_refs {

namespace {

using detail::is_ascii_digit;
using detail::is_ascii_lower;
using detail::is_ascii_upper;
using detail::is_script_kind;

// The kinds' texts, in the order of the kinds (which is that of the texts).
constexpr std::array<std::string_view, 15> KIND_TEXTS = {
    "dictionary_action_text", "dictionary_name_mirror", "dictionary_script", "dictionary_text", "mapresource",
    "member_binary",          "member_text",            "nested_member",     "other_field",     "script_field",
    "script_member",          "task_script",            "trigger",           "trigger_script",  "unparsed_text",
};

constexpr bool sorted_texts() {
    for (std::size_t i = 1; i < KIND_TEXTS.size(); ++i) {
        if (!(KIND_TEXTS[i - 1] < KIND_TEXTS[i])) return false;
    }
    return true;
}
static_assert(sorted_texts(), "kinds compare as their texts do");
static_assert(KIND_TEXTS.size() == static_cast<std::size_t>(ReferenceKind::unparsed_text) + 1);

constexpr bool is_byte_kind(ReferenceKind k) {
    return std::find(BYTE_KINDS.begin(), BYTE_KINDS.end(), k) != BYTE_KINDS.end();
}

// Non-overlapping occurrences of `needle` (not empty) in `hay`.
std::uint64_t count_occurrences(std::string_view hay, std::string_view needle) {
    std::uint64_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

struct Hits {
    std::uint64_t exact = 0;
    std::uint64_t substring = 0;
};

// The name and its quoted forms, encoded once per scan.
struct Needle {
    std::string name;
    std::array<std::string, 3> quoted;

    explicit Needle(std::string bytes) : name(std::move(bytes)) {
        quoted = {"\"" + name + "\"", "'" + name + "'", "[[" + name + "]]"};
    }

    Hits plain(std::string_view text) const {
        if (text == name) return {1, 0};
        std::uint64_t quoted_count = 0;
        for (const std::string& form : quoted) quoted_count += count_occurrences(text, form);
        const std::uint64_t total = count_occurrences(text, name);
        return {quoted_count, total > quoted_count ? total - quoted_count : 0};
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// The word test, the scan bytes and the Lua unescaping

bool _has_script_word(TextView key) {
    std::size_t i = 0;
    const std::size_t n = key.size();
    auto is_script = [&](std::size_t from, std::size_t to) {
        if (to - from != 6) return false;
        static constexpr char32_t WORD[] = U"script";
        for (std::size_t k = 0; k < 6; ++k) {
            char32_t c = key[from + k];
            if (is_ascii_upper(c)) c = c - U'A' + U'a';
            if (c != WORD[k]) return false;
        }
        return true;
    };
    while (i < n) {
        const char32_t c = key[i];
        std::size_t end = i;
        if (is_ascii_upper(c)) {
            std::size_t run = i;
            while (run < n && is_ascii_upper(key[run])) ++run;
            if (run == n || !is_ascii_lower(key[run])) {
                end = run;  // capitals that no lower-case letter follows
            } else if (run - 1 > i) {
                end = run - 1;  // the last capital starts the next word
            } else {
                end = i + 1;  // one capital and its lower-case letters
                while (end < n && is_ascii_lower(key[end])) ++end;
            }
        } else if (is_ascii_lower(c)) {
            while (end < n && is_ascii_lower(key[end])) ++end;
        } else if (is_ascii_digit(c)) {
            while (end < n && is_ascii_digit(key[end])) ++end;
        } else {
            ++i;
            continue;
        }
        if (is_script(i, end)) return true;
        i = end;
    }
    return false;
}

std::string detail::lua_unescape(std::string_view bytes) {
    if (bytes.find('\\') == std::string_view::npos) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const char c = bytes[i];
        if (c != '\\' || i + 1 == n) {
            out.push_back(c);
            ++i;
            continue;
        }
        const char next = bytes[i + 1];
        if (next >= '0' && next <= '9') {
            std::size_t end = i + 1;
            unsigned value = 0;
            while (end < n && end < i + 4 && bytes[end] >= '0' && bytes[end] <= '9') {
                value = value * 10 + static_cast<unsigned>(bytes[end] - '0');
                ++end;
            }
            if (value < 256) {
                out.push_back(static_cast<char>(value));
            } else {
                out.append(bytes.substr(i, end - i));
            }
            i = end;
            continue;
        }
        if (next == '\n' || next == '\r') {
            out.push_back('\n');
            i += 2;
            if (i < n && (bytes[i] == '\n' || bytes[i] == '\r') && bytes[i] != next) ++i;
            continue;
        }
        switch (next) {
            case 'a': out.push_back('\x07'); break;
            case 'b': out.push_back('\x08'); break;
            case 'f': out.push_back('\x0C'); break;
            case 'n': out.push_back('\x0A'); break;
            case 'r': out.push_back('\x0D'); break;
            case 't': out.push_back('\x09'); break;
            case 'v': out.push_back('\x0B'); break;
            default: out.push_back(next); break;
        }
        i += 2;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Results

std::string_view to_text(ReferenceKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < KIND_TEXTS.size() ? KIND_TEXTS[index] : std::string_view("unknown");
}

std::optional<ReferenceKind> reference_kind_from_text(std::string_view text) {
    return quorvane::text::enum_from_text<ReferenceKind>(KIND_TEXTS, text);
}

std::string_view to_text(ReferenceStrength strength) {
    switch (strength) {
        case ReferenceStrength::exact: return "exact";
        case ReferenceStrength::substring: break;
    }
    return "substring";
}

bool is_blocking(const NameReference& reference) {
    if (reference.kind == ReferenceKind::dictionary_name_mirror) return false;
    return reference.strength == ReferenceStrength::exact || is_script_kind(reference.kind) ||
           is_byte_kind(reference.kind);
}

std::string printed_path(const std::vector<std::string>& path) {
    std::string out = "(";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += ", ";
        out += '\'';
        out += path[i];
        out += '\'';
    }
    if (path.size() == 1) out += ',';
    out += ')';
    return out;
}

std::vector<NameReference> NameReferenceScan::blocking() const {
    std::vector<NameReference> out;
    for (const NameReference& r : references) {
        if (is_blocking(r)) out.push_back(r);
    }
    return out;
}

std::vector<NameReference> NameReferenceScan::informational() const {
    std::vector<NameReference> out;
    for (const NameReference& r : references) {
        if (!is_blocking(r)) out.push_back(r);
    }
    return out;
}

bool NameReferenceScan::blocked() const {
    return !unscanned.empty() || std::any_of(references.begin(), references.end(), is_blocking);
}

Breakdown NameReferenceScan::breakdown(bool blocking_only) const {
    Breakdown out;
    for (const NameReference& r : references) {
        if (blocking_only && !is_blocking(r)) continue;
        out[r.kind][r.strength] += r.count;
    }
    return out;
}

std::string describe_reference_scans(const std::map<std::string, NameReferenceScan>& scans) {
    static const NameReferenceScan NONE;
    const auto get = [&](const char* key) -> const NameReferenceScan& {
        const auto it = scans.find(key);
        return it == scans.end() ? NONE : it->second;
    };
    const NameReferenceScan& old_scan = get("old");
    const NameReferenceScan& new_scan = get("new");

    const auto describe = [](const Breakdown& breakdown) {
        std::string out;
        for (const auto& [kind, strengths] : breakdown) {
            if (!out.empty()) out += "; ";
            out += std::string(to_text(kind)) + ": ";
            bool first = true;
            for (const auto& [strength, count] : strengths) {
                if (!first) out += ", ";
                first = false;
                out += std::to_string(count) + " " + std::string(to_text(strength));
            }
        }
        return out;
    };

    std::vector<std::string> reasons;
    const Breakdown old_blocking = old_scan.breakdown(true);
    if (!old_blocking.empty()) {
        reasons.push_back("the current name occurs outside its declaration (" + describe(old_blocking) + ")");
    }
    const Breakdown new_blocking = new_scan.breakdown(true);
    if (!new_blocking.empty()) {
        reasons.push_back("the new name already occurs outside declarations (" + describe(new_blocking) + ")");
    }
    const std::vector<Text>& unscanned = !old_scan.unscanned.empty() ? old_scan.unscanned : new_scan.unscanned;
    if (!unscanned.empty()) {
        reasons.push_back(std::to_string(unscanned.size()) + " archive member(s) could not be scanned");
    }

    std::string message = "Rename refused: ";
    if (reasons.empty()) {
        message += "references were found";
    } else {
        for (std::size_t i = 0; i < reasons.size(); ++i) {
            if (i > 0) message += "; ";
            message += reasons[i];
        }
    }
    message +=
        ". Scripts and other members are never rewritten automatically; pass acknowledge_references=True to "
        "rename while leaving those references unchanged.";
    std::uint64_t plain = 0;
    for (const NameReferenceScan* scan : {&old_scan, &new_scan}) {
        for (const NameReference& r : scan->references) {
            if (!is_blocking(r)) plain += r.count;
        }
    }
    if (plain > 0) message += " " + std::to_string(plain) + " plain-text occurrence(s) do not block the rename.";
    return message;
}

// ---------------------------------------------------------------------------
// Scanning

std::vector<std::string> NameReferenceIndex::path_elements(std::uint32_t path) const {
    std::vector<std::string> out;
    while (path != 0) {
        out.push_back(elements_[paths_[path].element]);
        path = paths_[path].parent;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

const std::vector<std::string>& NameReferenceIndex::levels(bool blob, std::size_t id, std::string_view bytes,
                                                           std::vector<std::string>& scratch) const {
    auto& cache = blob ? blob_levels_ : text_levels_;
    if (const auto it = cache.find(id); it != cache.end()) return it->second;
    scratch.clear();
    if (bytes.find('\\') == std::string_view::npos) return scratch;
    std::string current(bytes);
    std::uint64_t size = 0;
    for (std::size_t level = 0; level < MAX_ESCAPE_LEVELS; ++level) {
        std::string next = detail::lua_unescape(current);
        if (next == current) break;
        size += next.size();
        scratch.push_back(next);
        current = std::move(next);
    }
    if (cached_bytes_ + size <= LEVEL_CACHE_BUDGET) {
        cached_bytes_ += size;
        return cache.emplace(id, std::move(scratch)).first->second;
    }
    return scratch;
}

NameReferenceScan NameReferenceIndex::scan(TextView name) const {
    NameReferenceScan result;
    result.unscanned = unscanned_;
    if (name.empty()) return result;
    const Needle needle(detail::scan_bytes(name));

    // (member, path, kind, substring) -> count
    std::map<std::tuple<std::uint32_t, std::uint32_t, ReferenceKind, bool>, std::uint64_t> records;
    const auto add = [&](std::uint32_t member, std::uint32_t path, ReferenceKind kind, const Hits& hits,
                         std::uint64_t times) {
        if (hits.exact > 0) records[{member, path, kind, false}] += hits.exact * times;
        if (hits.substring > 0) records[{member, path, kind, true}] += hits.substring * times;
    };
    std::vector<std::string> scratch;
    const auto script_hits = [&](bool blob, std::size_t id, std::string_view bytes) {
        Hits best;
        const auto consider = [&](std::string_view level) {
            if (level.find(needle.name) == std::string_view::npos) return;
            const Hits h = needle.plain(level);
            best.exact = std::max(best.exact, h.exact);
            best.substring = std::max(best.substring, h.substring);
        };
        consider(bytes);
        for (const std::string& level : levels(blob, id, bytes, scratch)) consider(level);
        return best;
    };

    // The texts that hold the name: one search of the haystack, jumping to
    // the next text after each hit.
    std::vector<std::uint32_t> holding;
    for (std::size_t at = haystack_.find(needle.name); at != std::string::npos;) {
        const auto id =
            static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
        holding.push_back(id);
        if (id + 1 >= starts_.size()) break;
        at = haystack_.find(needle.name, starts_[id + 1]);
    }

    const auto examine = [&](std::uint32_t id, bool holds) {
        const TextEntry& entry = texts_[id];
        const std::string_view bytes = text_bytes(id);
        std::optional<Hits> plain;
        std::optional<Hits> script;
        for (std::size_t s = entry.first_site; s < entry.first_site + entry.site_count; ++s) {
            const Site& site = sites_[s];
            if (is_script_kind(site.kind)) {
                if (!script) script = script_hits(false, id, bytes);
                add(site.member, site.path, site.kind, *script, site.multiplicity);
            } else if (holds) {
                if (!plain) plain = needle.plain(bytes);
                add(site.member, site.path, site.kind, *plain, site.multiplicity);
            }
        }
    };
    // Candidates in index order: the holding texts merged with the script
    // texts that escapes might hide the name in.
    std::size_t h = 0;
    std::size_t e = 0;
    while (h < holding.size() || e < script_escaped_.size()) {
        if (e == script_escaped_.size() || (h < holding.size() && holding[h] <= script_escaped_[e])) {
            if (e < script_escaped_.size() && holding[h] == script_escaped_[e]) ++e;
            examine(holding[h++], true);
        } else {
            examine(script_escaped_[e++], false);
        }
    }

    for (std::size_t b = 0; b < blobs_.size(); ++b) {
        const Blob& blob = blobs_[b];
        if (blob.script_like) {
            add(blob.member, blob.path, blob.kind, script_hits(true, b, blob.bytes), 1);
        } else if (blob.bytes.find(needle.name) != std::string_view::npos) {
            add(blob.member, blob.path, blob.kind, needle.plain(blob.bytes), 1);
        }
    }

    struct Keyed {
        std::string printed;
        NameReference reference;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records.size());
    for (const auto& [key, count] : records) {
        const auto& [member, path, kind, substring] = key;
        NameReference r{members_[member], path_elements(path), kind,
                        substring ? ReferenceStrength::substring : ReferenceStrength::exact, count};
        keyed.push_back({printed_path(r.path), std::move(r)});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.reference.member, a.reference.kind, a.reference.strength, a.printed) <
               std::tie(b.reference.member, b.reference.kind, b.reference.strength, b.printed);
    });
    result.references.reserve(keyed.size());
    for (Keyed& k : keyed) result.references.push_back(std::move(k.reference));
    return result;
}

}  // namespace quorvane::name_refs
