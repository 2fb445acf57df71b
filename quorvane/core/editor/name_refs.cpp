/*
 * Searches the gathered strings and raw member bytes of one editor state for names, and turns the
 * hits into sorted references, a blocking verdict and a refusal message. One name goes through
 * `scan`, which searches the joined haystack once and then each blob; a larger set goes through
 * `scan_all`, which runs an automaton over each text and blob in turn. Both collect counts under
 * numeric ids in `Records`, and `finish` resolves those ids to member names and paths and sorts
 * them. Script-like bytes are also searched in their decoded levels, which `levels` keeps in a
 * cache that both paths share.
 */
#include "quorvane/core/editor/name_refs.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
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

// The comparison is strict, so a repeated text fails as well as one out of order.
constexpr bool sorted_texts() {
    for (std::size_t i = 1; i < KIND_TEXTS.size(); ++i) {
        if (!(KIND_TEXTS[i - 1] < KIND_TEXTS[i])) return false;
    }
    return true;
}
static_assert(sorted_texts(), "kinds compare as their texts do");
// Inserting a kind before `unparsed_text` without giving it a text stops the build here. A kind
// added after `unparsed_text` needs this line changed too.
static_assert(KIND_TEXTS.size() == static_cast<std::size_t>(ReferenceKind::unparsed_text) + 1);

constexpr bool is_byte_kind(ReferenceKind k) {
    return std::find(BYTE_KINDS.begin(), BYTE_KINDS.end(), k) != BYTE_KINDS.end();
}

// Non-overlapping occurrences of `needle` (not empty) in `hay`.
std::uint64_t count_occurrences(std::string_view hay, std::string_view needle) {
    std::uint64_t n = 0;
    // Going on after the whole match makes "aa" count once in "aaa" and twice in "aaaa". An empty
    // needle would find itself at the same offset forever, which is why `scan` and `scan_all` set
    // empty names aside first.
    for (std::size_t at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// `exact` counts a text that equals the name, or the quoted occurrences within a longer text;
// `substring` counts the other occurrences.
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
        // For the name Alpha, the text "Alpha" 'Alpha' Alpha-2 has three bare occurrences, two of
        // them quoted, and gives {2, 1}. The forms are counted by separate searches, so for a name
        // that itself holds quotes their sum can exceed the bare count; the test keeps the
        // unsigned subtraction from wrapping.
        return {quoted_count, total > quoted_count ? total - quoted_count : 0};
    }
};

// Many names searched at once (Aho-Corasick, its transitions complete over
// the byte classes of the names): `run` reports, for every name that occurs
// in a text, the hits `Needle::plain` gives for it, counting each form of the
// name (bare, "...", '...', [[...]]) as a left-to-right search that skips
// what it found, as `count_occurrences` does.
class MultiNeedle {
public:
    // The names must be distinct and not empty: `front` needs a first byte, and a trie node
    // remembers only one name that ends there.
    explicit MultiNeedle(const std::vector<std::string>& names) : names_(names) {
        for (const std::string& name : names_) {
            for (const char c : name) classes_[static_cast<unsigned char>(c)] = 1;
            starts_[static_cast<unsigned char>(name.front())] = true;
        }
        for (std::size_t b = 0; b < classes_.size(); ++b) {
            // Used bytes are numbered from 1 in byte order, so the names "ab" and "b" give a=1,
            // b=2 and a width of 3. With all 256 bytes in use the last class is 256, which is why
            // a class takes 16 bits.
            if (classes_[b] != 0) classes_[b] = static_cast<std::uint16_t>(width_++);
        }
        // The root must be node 0, and the width must be final by now, since each node appends one
        // row of that width. `link` has to come after the last `insert`, because it replaces the
        // node ids in the table by row offsets.
        add_node();
        for (std::size_t k = 0; k < names_.size(); ++k) insert(k);
        link();
        counts_.resize(names_.size());
    }

    // The names that occur in `text`, each with its hits; valid until the next run.
    struct Found {
        std::uint32_t name;
        Hits hits;
    };
    const std::vector<Found>& run(std::string_view text) {
        // A new stamp makes all counters of earlier runs stale without clearing them; `count`
        // resets a counter when it first meets it. Stamps start at 1 here, so a fresh counter with
        // stamp 0 is stale too.
        ++stamp_;
        touched_.clear();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        std::uint32_t row = 0;  // the state's first entry in next_
        std::size_t i = 0;
        while (i < n) {
            // Row 0 is the root, where no partial match is pending, so bytes that start no name
            // can be skipped without a table lookup.
            if (row == 0) {
                while (i < n && !starts_[bytes[i]]) ++i;  // no name starts here
                if (i == n) break;
            }
            // A byte of class 0 leads back to the root from every state. After the increment, `i`
            // is the offset just past the byte read, which is the end that `count` expects.
            const std::uint32_t to = next_[row + classes_[bytes[i++]]];
            row = to & ~ENDS;
            if ((to & ENDS) == 0) continue;
            // Visits each name that ends here, the longest first: with the names Alpha and pha,
            // the last byte of "Alpha" reports both. Node 0 can end the chain because no name is
            // empty, so none ends at the root.
            for (std::uint32_t node = output_[row / width_]; node != 0; node = output_[suffix_[node]]) {
                count(own_[node], text, i);
            }
        }
        found_.clear();
        for (const std::uint32_t k : touched_) {
            const Count& c = counts_[k];
            // A name that was found and is as long as the text must be the whole text. It then
            // counts as one exact hit, as in `Needle::plain`, and not as a bare substring.
            if (n == names_[k].size()) {
                found_.push_back({k, {1, 0}});  // the text is the name
                continue;
            }
            const std::uint64_t quoted = c.forms[1] + c.forms[2] + c.forms[3];
            found_.push_back({k, {quoted, c.forms[0] > quoted ? c.forms[0] - quoted : 0}});
        }
        return found_;
    }

    // Entries of the transition table the names of one automaton may take;
    // a longer list of names is searched in several passes.
    static constexpr std::size_t TABLE_BUDGET = std::size_t{1} << 22;

private:
    struct Count {
        std::uint64_t stamp = 0;
        std::array<std::uint64_t, 4> forms{};  // bare, "..", '..', [[..]]
        std::array<std::size_t, 4> next{};     // where each form's search goes on
    };

    std::uint32_t add_node() {
        const auto id = static_cast<std::uint32_t>(own_.size());
        own_.push_back(NONE);
        suffix_.push_back(0);
        output_.push_back(0);
        // A 0 in the new row means "no child yet" while the trie grows; it cannot be mistaken for
        // a real child, because the root is nobody's child.
        next_.resize(next_.size() + width_, 0);
        return id;
    }

    void insert(std::size_t k) {
        std::uint32_t node = 0;
        for (const char c : names_[k]) {
            // Kept as an index and not as a reference, because `add_node` resizes the table and
            // may move it.
            const std::size_t slot = static_cast<std::size_t>(node) * width_ + classes_[static_cast<unsigned char>(c)];
            if (next_[slot] == 0) {
                const std::uint32_t child = add_node();
                next_[slot] = child;
            }
            node = next_[slot];
        }
        own_[node] = static_cast<std::uint32_t>(k);
    }

    // Breadth first: each node's longest proper suffix in the trie, its
    // missing transitions taken from that suffix, and the nearest node (itself
    // or a suffix) where a name ends. Then each transition becomes the first
    // entry of its target's row, flagged when a name ends there.
    void link() {
        std::vector<std::uint32_t> queue;
        // The root's children keep the root as their suffix, and its missing transitions stay 0,
        // which already means the root.
        for (std::size_t c = 0; c < width_; ++c) {
            if (next_[c] != 0) queue.push_back(next_[c]);
        }
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const std::uint32_t node = queue[at];
            // A suffix is shorter than its node, so breadth-first order has already completed the
            // suffix's output and row when they are read here.
            output_[node] = own_[node] != NONE ? node : output_[suffix_[node]];
            for (std::size_t c = 0; c < width_; ++c) {
                std::uint32_t& child = next_[static_cast<std::size_t>(node) * width_ + c];
                const std::uint32_t fallback = next_[static_cast<std::size_t>(suffix_[node]) * width_ + c];
                if (child == 0) {
                    child = fallback;
                } else {
                    // The fallback is where the suffix goes on the same byte, hence the longest
                    // proper suffix of the child.
                    suffix_[child] = fallback;
                    queue.push_back(child);
                }
            }
        }
        for (std::uint32_t& to : next_) {
            // With a width of 3, node 4 becomes row 12, or 12 | ENDS when a name ends there or at
            // one of its suffixes. This has to be the last step, as the loops above read the
            // entries as node ids.
            to = static_cast<std::uint32_t>(to * width_) | (output_[to] != 0 ? ENDS : 0);
        }
    }

    // One occurrence of name k ending at `end`; each form counts it when it
    // starts where that form's search goes on.
    void count(std::uint32_t k, std::string_view text, std::size_t end) {
        Count& c = counts_[k];
        if (c.stamp != stamp_) {
            c = Count{stamp_, {}, {}};
            touched_.push_back(k);
        }
        const std::size_t start = end - names_[k].size();
        const auto take = [&](std::size_t form, std::size_t pad_open, std::size_t pad_close) {
            // For the name "aa" in "aaa", the first occurrence starts at 0 and moves `next` to 2;
            // the second starts at 1 and is passed over. Each form keeps its own position,
            // delimiters included, so 'a'a' has one quoted and two bare hits. Callers make sure
            // that `start` is at least `pad_open`, or the subtraction would wrap.
            if (start - pad_open >= c.next[form]) {
                ++c.forms[form];
                c.next[form] = end + pad_close;
            }
        };
        take(0, 0, 0);
        const auto around = [&](char open, char close) {
            return start >= 1 && end < text.size() && text[start - 1] == open && text[end] == close;
        };
        if (around('"', '"')) take(1, 1, 1);
        if (around('\'', '\'')) take(2, 1, 1);
        // The two length tests must stay in front, as they keep the four lookups within the text.
        if (start >= 2 && end + 2 <= text.size() && text[start - 2] == '[' && text[start - 1] == '[' &&
            text[end] == ']' && text[end + 1] == ']') {
            take(3, 2, 2);
        }
    }

    // Not 0, since 0 is the index of the first name.
    static constexpr std::uint32_t NONE = 0xFFFFFFFF;
    // Takes the top bit of an entry, so row offsets must stay below 2^31. TABLE_BUDGET keeps a
    // group of several names at no more than 2^22 entries.
    static constexpr std::uint32_t ENDS = 0x80000000;  // a name ends at the target

    // Only a reference: the vector must outlive the automaton and stay unchanged, since `count`
    // and `run` read the names' lengths from it.
    const std::vector<std::string>& names_;
    std::array<std::uint16_t, 256> classes_{};  // 0: a byte no name holds
    std::array<bool, 256> starts_{};            // a byte some name starts with
    std::size_t width_ = 1;
    std::vector<std::uint32_t> next_;    // row of a node + class -> row of the next node, | ENDS
    std::vector<std::uint32_t> own_;     // the name that ends at a node, or NONE
    std::vector<std::uint32_t> suffix_;  // the longest proper suffix in the trie
    std::vector<std::uint32_t> output_;  // the nearest node on the suffix chain where a name ends; 0 for none
    std::vector<Count> counts_;
    std::vector<std::uint32_t> touched_;
    std::vector<Found> found_;
    std::uint64_t stamp_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// The word test, the scan bytes and the Lua unescaping

bool _has_script_word(TextView key) {
    std::size_t i = 0;
    const std::size_t n = key.size();
    // Compares a whole word without regard to ASCII case. The length test comes first, so
    // "Scripts" and "doscript" fail while "SCRIPT" passes.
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
            // In "DOScript" the capital run is DOS; as a lower-case letter follows, the word ends
            // before the S, which leaves "DO" and then "Script". In "SCRIPT2" a digit follows, so
            // the whole run is the word.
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
        // Each branch that gets here took at least one character, so the loop advances.
        i = end;
    }
    return false;
}

// Undoes one level of backslash escapes and leaves everything else as it is. The result is never
// longer than the input, and bytes without a backslash come back unchanged, which lets `levels`
// stop when nothing changes.
std::string detail::lua_unescape(std::string_view bytes) {
    if (bytes.find('\\') == std::string_view::npos) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const char c = bytes[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != '\\' || i + 1 == n) {
            out.push_back(c);
            ++i;
            continue;
        }
        const char next = bytes[i + 1];
        if (next >= '0' && next <= '9') {
            std::size_t end = i + 1;
            unsigned value = 0;
            // Takes at most three digits: \0655 gives the byte 65, "A", and leaves the 5 as
            // ordinary text.
            while (end < n && end < i + 4 && bytes[end] >= '0' && bytes[end] <= '9') {
                value = value * 10 + static_cast<unsigned>(bytes[end] - '0');
                ++end;
            }
            // A value such as \300 fits no byte, so the backslash and its digits are copied as
            // they stand.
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
            // A carriage return and line feed, in either order, count as one line break; two equal
            // ones do not, and the second is then copied on its own.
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
            // Covers quotes and the backslash itself, and also letters without a case above, which
            // lose only their backslash: \x41 becomes x41.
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
    // Must come before the strength test, since a mirror usually matches exactly and would block
    // there.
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
    // The comma matters to the sort in `finish`: ('a', 'b') comes before ('a',) because a space
    // sorts before a closing bracket.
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
    // An unsearched member blocks by itself, even with no references, because its contents may
    // hold the name.
    return !unscanned.empty() || std::any_of(references.begin(), references.end(), is_blocking);
}

Breakdown NameReferenceScan::breakdown(bool blocking_only) const {
    Breakdown out;
    for (const NameReference& r : references) {
        if (blocking_only && !is_blocking(r)) continue;
        // Sums over members and paths. An entry appears only when a reference is counted, so an
        // empty breakdown means nothing matched the filter, which `describe_reference_scans`
        // relies on.
        out[r.kind][r.strength] += r.count;
    }
    return out;
}

std::string describe_reference_scans(const std::map<std::string, NameReferenceScan>& scans) {
    // Static because `get` returns a reference to it when a key is missing.
    static const NameReferenceScan NONE;
    const auto get = [&](const char* key) -> const NameReferenceScan& {
        const auto it = scans.find(key);
        return it == scans.end() ? NONE : it->second;
    };
    const NameReferenceScan& old_scan = get("old");
    const NameReferenceScan& new_scan = get("new");

    // Gives, for example, "member_text: 2 exact, 1 substring; trigger: 1 exact". The maps' order
    // makes the text the same for the same counts.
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
    // Scans of one index carry the same list of members, so one list is used; adding the two would
    // count each member twice.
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
    // Counts the occurrences that do not block under both the old and the new name, so the message
    // accounts for them apart from the reasons.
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
    // Follows the parents from the last element up to path 0, the empty path, so the elements
    // arrive in reverse.
    while (path != 0) {
        out.push_back(elements_[paths_[path].element]);
        path = paths_[path].parent;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

const std::vector<std::string>& NameReferenceIndex::levels(bool blob, std::size_t id, std::string_view bytes,
                                                           std::vector<std::string>& scratch) const {
    // Texts and blobs are numbered separately, each from 0, so one cache for both would mix up
    // their levels.
    auto& cache = blob ? blob_levels_ : text_levels_;
    if (const auto it = cache.find(id); it != cache.end()) return it->second;
    scratch.clear();
    // Without a backslash there is nothing to decode. The result may be `scratch` itself, so
    // callers must be done with it before they pass the same `scratch` again.
    if (bytes.find('\\') == std::string_view::npos) return scratch;
    std::string current(bytes);
    std::uint64_t size = 0;
    // For the bytes \\065 the first level is \065 and the second is A; the third decode changes
    // nothing and ends the loop, so two levels are kept.
    for (std::size_t level = 0; level < MAX_ESCAPE_LEVELS; ++level) {
        std::string next = detail::lua_unescape(current);
        if (next == current) break;
        size += next.size();
        scratch.push_back(next);
        current = std::move(next);
    }
    // Once the budget would be exceeded, the levels are returned uncached and decoded again on the
    // next call. References to entries cached earlier stay valid, as an insertion into an
    // unordered_map does not move its elements.
    if (cached_bytes_ + size <= LEVEL_CACHE_BUDGET) {
        cached_bytes_ += size;
        return cache.emplace(id, std::move(scratch)).first->second;
    }
    return scratch;
}

NameReferenceScan NameReferenceIndex::scan(TextView name) const {
    NameReferenceScan result;
    result.unscanned = unscanned_;
    // An empty name still reports the unsearched members, so its scan can be blocked.
    if (name.empty()) return result;
    const Needle needle(detail::scan_bytes(name));

    Records records;
    const auto add = [&](std::uint32_t member, std::uint32_t path, ReferenceKind kind, const Hits& hits,
                         std::uint64_t times) {
        // Exact and substring hits go into separate records, and zero counts make none. `times` is
        // how often the same string stands at that place.
        if (hits.exact > 0) records[{member, path, kind, false}] += hits.exact * times;
        if (hits.substring > 0) records[{member, path, kind, true}] += hits.substring * times;
    };
    std::vector<std::string> scratch;
    // Takes the larger count of each field over the raw bytes and their levels, not the sum, since
    // every level shows the same occurrences again. For \"Alpha\" the raw bytes give {0, 1}, as a
    // backslash follows the name, and the first level gives {1, 0}, so the best is {1, 1}.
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
        // Finds the last text that starts at or before the hit: with starts 0, 6 and 12, a hit at
        // 8 belongs to text 1.
        const auto id =
            static_cast<std::uint32_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin() - 1);
        holding.push_back(id);
        if (id + 1 >= starts_.size()) break;
        // Jumping to the next text lists each text once and in ascending order, which the merge
        // below needs.
        at = haystack_.find(needle.name, starts_[id + 1]);
    }

    // One text can stand at script and other sites, so each kind of count is worked out on first
    // need and reused. `holds` is false when only escapes could hide the name; the other sites are
    // then skipped, as they match raw bytes only.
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
            // A text in both lists is taken once, since examining it twice would double its
            // counts. With holding {2, 5} and escaped {3, 5}, the order is 2, 3, 5, and 5 is
            // examined as holding the name.
            if (e < script_escaped_.size() && holding[h] == script_escaped_[e]) ++e;
            examine(holding[h++], true);
        } else {
            examine(script_escaped_[e++], false);
        }
    }

    for (std::size_t b = 0; b < blobs_.size(); ++b) {
        const Blob& blob = blobs_[b];
        // Searched even when the raw bytes lack the name, because a decoded level may reveal it.
        if (blob.script_like) {
            add(blob.member, blob.path, blob.kind, script_hits(true, b, blob.bytes), 1);
        } else if (blob.bytes.find(needle.name) != std::string_view::npos) {
            add(blob.member, blob.path, blob.kind, needle.plain(blob.bytes), 1);
        }
    }

    return finish(records);
}

NameReferenceScan NameReferenceIndex::finish(const Records& records) const {
    NameReferenceScan result;
    result.unscanned = unscanned_;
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
        // A braced list is evaluated from left to right, so the path is printed before `r` is
        // moved from.
        keyed.push_back({printed_path(r.path), std::move(r)});
    }
    // The records come in the order of their ids, which says nothing about names, so they are
    // sorted by member name and printed path. Each path is printed once beforehand, not at every
    // comparison.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.reference.member, a.reference.kind, a.reference.strength, a.printed) <
               std::tie(b.reference.member, b.reference.kind, b.reference.strength, b.printed);
    });
    result.references.reserve(keyed.size());
    for (Keyed& k : keyed) result.references.push_back(std::move(k.reference));
    return result;
}

// Below this many distinct names each is scanned on its own.
constexpr std::size_t FEW_NAMES = 8;

std::vector<NameReferenceScan> NameReferenceIndex::scan_all(std::span<const Text> names) const {
    // Each distinct name once; an empty name has no references.
    std::vector<std::string> distinct;
    // SIZE_MAX marks an empty name. The names A, "", B, A give the distinct list A, B and the
    // slots 0, SIZE_MAX, 1, 0.
    std::vector<std::size_t> slot_of(names.size(), SIZE_MAX);
    {
        std::unordered_map<std::string, std::size_t> seen;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i].empty()) continue;
            std::string bytes = detail::scan_bytes(names[i]);
            // The map takes a copy of `bytes` as its key, so the string can still be moved into
            // `distinct` below.
            const auto [it, fresh] = seen.try_emplace(bytes, distinct.size());
            if (fresh) distinct.push_back(std::move(bytes));
            slot_of[i] = it->second;
        }
    }
    if (distinct.size() < FEW_NAMES) {
        // A few names: the plain search of `scan`, which skips to a name's
        // first byte, beats one pass of the automaton.
        std::vector<std::optional<NameReferenceScan>> each(distinct.size());
        std::vector<NameReferenceScan> out;
        out.reserve(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (slot_of[i] == SIZE_MAX) {
                out.push_back(NameReferenceScan{{}, unscanned_});
                continue;
            }
            std::optional<NameReferenceScan>& one = each[slot_of[i]];
            // A repeated name is scanned once, and each of its places in the result gets a copy.
            if (!one) one = scan(names[i]);
            out.push_back(*one);
        }
        return out;
    }
    std::vector<Records> records(distinct.size());
    std::array<bool, 256> used{};
    for (const std::string& name : distinct) {
        for (const char c : name) used[static_cast<unsigned char>(c)] = true;
    }
    // Counted over all names, so it is at least the width of any one group, and the size estimate
    // below errs on the large side.
    const auto width = static_cast<std::size_t>(1 + std::count(used.begin(), used.end(), true));

    // Passes over groups of names whose automaton fits the table budget.
    std::size_t first = 0;
    while (first < distinct.size()) {
        std::size_t last = first;
        std::size_t nodes = 1;
        // Each byte of a name adds at most one node, and the root is the 1 that `nodes` starts
        // from. At a width of 64 a group may have up to 65536 nodes. A name too long for the
        // budget still gets a group of its own, or the loop would never advance.
        while (last < distinct.size() && (last == first || (nodes + distinct[last].size()) * width <= MultiNeedle::TABLE_BUDGET)) {
            nodes += distinct[last].size();
            ++last;
        }
        // Declared before the automaton, which refers to it, so it is destroyed after it.
        const std::vector<std::string> group(distinct.begin() + static_cast<std::ptrdiff_t>(first),
                                             distinct.begin() + static_cast<std::ptrdiff_t>(last));
        MultiNeedle needles(group);
        const auto add = [&](std::uint32_t k, std::uint32_t member, std::uint32_t path, ReferenceKind kind,
                             const Hits& hits, std::uint64_t times) {
            // The automaton numbers names within its group; adding `first` gives the slot in
            // `distinct`.
            Records& r = records[first + k];
            if (hits.exact > 0) r[{member, path, kind, false}] += hits.exact * times;
            if (hits.substring > 0) r[{member, path, kind, true}] += hits.substring * times;
        };
        // The hits of every name in some bytes, and for a script the best of
        // the bytes and their decoded levels, field by field.
        std::vector<std::pair<std::uint32_t, Hits>> raw;
        std::map<std::uint32_t, Hits> best;
        std::vector<std::string> scratch;
        const auto search = [&](std::string_view bytes) {
            raw.clear();
            // Copied because the next run overwrites what `run` returned, while the sites that are
            // not scripts still need the raw hits after the levels have been searched.
            for (const MultiNeedle::Found& f : needles.run(bytes)) raw.emplace_back(f.name, f.hits);
        };
        const auto script_search = [&](bool blob, std::size_t id, std::string_view bytes) {
            best.clear();
            // Starts from `raw`, so `search` must have run on the same bytes just before. A name
            // that shows up only in a decoded level enters with zero hits and takes its counts
            // from the levels.
            for (const auto& [k, hits] : raw) best[k] = hits;
            for (const std::string& level : levels(blob, id, bytes, scratch)) {
                for (const MultiNeedle::Found& f : needles.run(level)) {
                    Hits& b = best[f.name];
                    b.exact = std::max(b.exact, f.hits.exact);
                    b.substring = std::max(b.substring, f.hits.substring);
                }
            }
        };

        for (std::uint32_t id = 0; id < texts_.size(); ++id) {
            const TextEntry& entry = texts_[id];
            const std::string_view bytes = text_bytes(id);
            search(bytes);
            // Even with no raw hit, a script text with a backslash may hide a name in its escapes,
            // so it cannot be skipped.
            const bool escaped = entry.script_bearing && entry.has_backslash;
            if (raw.empty() && !escaped) continue;
            bool scripted = false;
            for (std::size_t s = entry.first_site; s < entry.first_site + entry.site_count; ++s) {
                const Site& site = sites_[s];
                if (is_script_kind(site.kind)) {
                    // Decoded levels are searched at most once per text, at its first script site;
                    // later script sites reuse `best`.
                    if (!scripted) script_search(false, id, bytes);
                    scripted = true;
                    for (const auto& [k, hits] : best) add(k, site.member, site.path, site.kind, hits, site.multiplicity);
                } else {
                    for (const auto& [k, hits] : raw) add(k, site.member, site.path, site.kind, hits, site.multiplicity);
                }
            }
        }
        for (std::size_t b = 0; b < blobs_.size(); ++b) {
            const Blob& blob = blobs_[b];
            search(blob.bytes);
            if (blob.script_like) {
                script_search(true, b, blob.bytes);
                for (const auto& [k, hits] : best) add(k, blob.member, blob.path, blob.kind, hits, 1);
            } else {
                for (const auto& [k, hits] : raw) add(k, blob.member, blob.path, blob.kind, hits, 1);
            }
        }
        // The next group goes over all texts and blobs again, with the cached levels at hand.
        first = last;
    }

    std::vector<NameReferenceScan> out;
    out.reserve(names.size());
    std::vector<std::optional<NameReferenceScan>> done(distinct.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (slot_of[i] == SIZE_MAX) {
            out.push_back(NameReferenceScan{{}, unscanned_});
            continue;
        }
        std::optional<NameReferenceScan>& scan = done[slot_of[i]];
        // Done once per distinct name, after all groups are through; a name without hits has empty
        // records and still gets the unsearched members.
        if (!scan) scan = finish(records[slot_of[i]]);
        out.push_back(*scan);
    }
    return out;
}

}  // namespace quorvane::name_refs
