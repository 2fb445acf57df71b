/*
 * Reads the cloud preset list out of an install folder's Lua file without running any Lua.
 * read_cloud_presets checks the path, loads a bounded number of bytes, decodes them and hands the
 * text to _scan_cloud_presets. That first makes a masked copy of equal length in which comments
 * and string contents can no longer be mistaken for syntax, then a Scanner finds the table
 * structure in the copy and takes values from the original at the same offsets. Trouble with the
 * file or its syntax comes back as a status with no presets; a malformed path raises an
 * EditorError instead.
 */
#include "quorvane/core/mission/weather_clouds.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "quorvane/core/editor/editor_base.hpp"
#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/unicode.hpp"
#include "quorvane/core/mission/weather_internal.hpp"

namespace quorvane::weather {

using namespace detail;

namespace {

namespace fs = std::filesystem;

// Raised inside the scan only; the reader turns it into "unparseable".
struct ScanFailure {};

// These tests use Unicode classes rather than ASCII ranges, so a name containing non-ASCII letters
// or digits is still taken as one word.
bool is_space(char32_t c) { return unicode::is_space(c); }
bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }
bool is_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; }
bool is_word(char32_t c) { return c == U'_' || is_letter(c) || is_digit(c); }

// At `pos` an opening long bracket `[`, `=`*, `[`: its level (the number of
// `=`), else no value.
std::optional<std::size_t> long_bracket_level(TextView text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != U'[') return std::nullopt;
    std::size_t i = pos + 1;
    while (i < text.size() && text[i] == U'=') ++i;
    // For `[==[` at pos 0, i stops at 3 and the level is 3 - 0 - 1 = 2; a plain `[[` gives level
    // 0, which is a value and not a failure.
    if (i < text.size() && text[i] == U'[') return i - pos - 1;
    return std::nullopt;
}

// The offset of the closing long bracket `]`, `=`*level, `]` at or after
// `from`, or no value.
std::optional<std::size_t> find_long_close(TextView text, std::size_t from, std::size_t level) {
    // The level has to match exactly: a text opened with `[==[` closes only at `]==]`, so a `]]`
    // inside it is content.
    Text closing;
    closing.push_back(U']');
    closing.append(level, U'=');
    closing.push_back(U']');
    const std::size_t at = text.find(closing, from);
    if (at == TextView::npos) return std::nullopt;
    return at;
}

// A span of the text: [start, end).
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return start >= end; }
};

// One entry of a table body: its key (whitespace removed, empty when the
// entry has none) and its value span.
struct Entry {
    Text key;
    // True only for a numeric index such as `[1]`, whose key text keeps its brackets. A string key
    // such as `["a"]` is not recognised, and its whole chunk becomes the value of an entry without
    // a key.
    bool bracketed = false;
    Span value;
};

// Both views must have the same length and outlive the scanner, which owns neither. Methods that
// meet unbalanced brackets throw ScanFailure, so calls belong inside the try block of
// _scan_cloud_presets.
class Scanner {
public:
    Scanner(TextView text, TextView masked) : text_(text), masked_(masked) {}

    // The `{` of the presets table, or no value.
    std::optional<std::size_t> presets_open() const {
        static constexpr TextView NAME = U"presets";
        std::size_t from = 0;
        while (true) {
            const std::size_t at = masked_.find(NAME, from);
            if (at == TextView::npos) return std::nullopt;
            from = at + 1;
            // Rejects a match that is the tail of a longer name or a member, such as `my_presets`
            // or `a.presets`. A longer name such as `presets2` fails the `=` test below, and
            // `presets == {` fails the `{` test. Each rejection resumes one character further on.
            if (at > 0 && (is_word(masked_[at - 1]) || masked_[at - 1] == U'.')) continue;
            std::size_t i = skip_space(at + NAME.size());
            if (i >= masked_.size() || masked_[i] != U'=') continue;
            i = skip_space(i + 1);
            if (i >= masked_.size() || masked_[i] != U'{') continue;
            return i;
        }
    }

    // The matching `}` of the `{` at `open`, counting braces alone.
    std::size_t closing_brace(std::size_t open) const {
        // The character at `open` must be a `{`; it raises depth to 1 before any `}` is met, which
        // keeps the unsigned counter from wrapping.
        std::size_t depth = 0;
        for (std::size_t i = open; i < masked_.size(); ++i) {
            if (masked_[i] == U'{') {
                ++depth;
            } else if (masked_[i] == U'}') {
                if (--depth == 0) return i;
            }
        }
        throw ScanFailure{};
    }

    // The entries of the body of the table whose `{` is at `open`.
    std::vector<Entry> entries(std::size_t open) const {
        const std::size_t close = closing_brace(open);
        std::vector<Entry> out;
        // Signed, so that a closer without an opener shows up as a negative depth. The three
        // bracket kinds share the counter and are not matched against each other. In `a = f(1, 2),
        // b = 3` the comma between 1 and 2 sits at depth 1, so only the second comma splits.
        std::ptrdiff_t depth = 0;
        std::size_t chunk = open + 1;
        for (std::size_t i = open + 1; i < close; ++i) {
            const char32_t c = masked_[i];
            if (c == U'{' || c == U'(' || c == U'[') {
                ++depth;
            } else if (c == U'}' || c == U')' || c == U']') {
                if (--depth < 0) throw ScanFailure{};
            } else if (depth == 0 && (c == U',' || c == U';')) {
                out.push_back(entry({chunk, i}));
                chunk = i + 1;
            }
        }
        if (depth != 0) throw ScanFailure{};
        // The last entry needs no separator after it. With `{a=1,}` chunk equals close and nothing
        // is added, while whitespace after the comma adds an entry with an empty key and an empty
        // value.
        if (chunk < close) out.push_back(entry({chunk, close}));
        return out;
    }

    // Keyed value spans; a repeated key keeps the later span.
    static std::map<Text, Span> fields(const std::vector<Entry>& entries) {
        std::map<Text, Span> out;
        for (const Entry& e : entries) {
            if (!e.key.empty()) out[e.key] = e.value;
        }
        return out;
    }

    // A non-empty span that is one braced table literal. Spans lie inside a
    // table whose braces balance, so the brace count never runs past the
    // span: stopping at its end keeps crafted bodies of many unclosed values
    // from costing a scan to the table's end each.
    bool is_table_literal(Span span) const {
        if (span.empty() || masked_[span.start] != U'{') return false;
        std::size_t depth = 0;
        for (std::size_t i = span.start; i < span.end; ++i) {
            if (masked_[i] == U'{') {
                ++depth;
            } else if (masked_[i] == U'}') {
                // The brace that closes the first one must also be the last character. This turns
                // away expressions that merely start with a table, such as `{1} .. x`.
                if (--depth == 0) return i == span.end - 1;
            }
        }
        return false;
    }

    // Values come from the original text because the masked copy holds only x's inside strings.
    // Spans measured on the copy fit here since masking never changes the length.
    TextView raw(Span span) const { return text_.substr(span.start, span.end - span.start); }

    // The exact decimal of a plain decimal number literal, else no value.
    std::optional<decimal::Decimal> number_field(const std::map<Text, Span>& fields, TextView key) const {
        const auto it = fields.find(Text(key));
        if (it == fields.end() || it->second.empty()) return std::nullopt;
        return decimal::Decimal::parse(raw(it->second));
    }

    // The layer facts of a preset.
    void layer_default(const std::map<Text, Span>& fields, CloudPreset& preset) const {
        // Sets preset.layer to one of four words: "absent" for no first layer, "unknown" for
        // something that is not a plain literal, "default" for a layer without altitudeMin, and
        // "altitude" otherwise. layer_alt_min is filled only with "altitude", and preset_base
        // dereferences it on that word alone.
        const auto it = fields.find(U"layers");
        if (it == fields.end()) {
            preset.layer = "absent";
            return;
        }
        if (!is_table_literal(it->second)) {
            preset.layer = "unknown";
            return;
        }
        const std::vector<Entry> layers = entries(it->second.start);
        std::optional<Span> first;
        for (const Entry& e : layers) {
            if (e.key == U"[1]") first = e.value;  // the later one when repeated
        }
        // Only without an explicit `[1]` does the first entry that has no key count as the first
        // layer.
        if (!first) {
            for (const Entry& e : layers) {
                if (e.key.empty()) {
                    first = e.value;
                    break;
                }
            }
        }
        if (!first) {
            preset.layer = "absent";
            return;
        }
        if (!is_table_literal(*first)) {
            preset.layer = "unknown";
            return;
        }
        const std::map<Text, Span> layer = Scanner::fields(entries(first->start));
        if (!layer.contains(U"altitudeMin")) {
            preset.layer = "default";
            return;
        }
        // A key that is present but not a plain number, such as a variable, must not pass for a
        // missing one: preset_base refuses "unknown" but uses the preset's minimum for "default".
        std::optional<decimal::Decimal> altitude = number_field(layer, U"altitudeMin");
        if (!altitude) {
            preset.layer = "unknown";
            return;
        }
        preset.layer = "altitude";
        preset.layer_alt_min = std::move(altitude);
    }

private:
    std::size_t skip_space(std::size_t i) const {
        while (i < masked_.size() && is_space(masked_[i])) ++i;
        return i;
    }
    std::size_t trim_end(std::size_t start, std::size_t end) const {
        while (end > start && is_space(masked_[end - 1])) --end;
        return end;
    }

    // Splits a chunk into its key (if it has one) and its value span.
    Entry entry(Span chunk) const {
        Entry out;
        std::size_t i = chunk.start;
        while (i < chunk.end && is_space(masked_[i])) ++i;
        const std::size_t key_start = i;
        bool has_key = false;
        bool bracketed = false;
        if (i < chunk.end && masked_[i] == U'[') {
            std::size_t j = i + 1;
            while (j < chunk.end && is_space(masked_[j])) ++j;
            const std::size_t digits = j;
            while (j < chunk.end && is_digit(masked_[j])) ++j;
            if (j > digits) {
                while (j < chunk.end && is_space(masked_[j])) ++j;
                if (j < chunk.end && masked_[j] == U']') {
                    i = j + 1;
                    has_key = true;
                    bracketed = true;
                }
            }
        } else if (i < chunk.end && (masked_[i] == U'_' || is_letter(masked_[i]))) {
            ++i;
            while (i < chunk.end && is_word(masked_[i])) ++i;
            has_key = true;
        }
        if (has_key) {
            const std::size_t key_end = i;
            while (i < chunk.end && is_space(masked_[i])) ++i;
            // A name followed by `==` begins a comparison, not an assignment, so `a == b` stays
            // whole as a value without a key.
            if (i < chunk.end && masked_[i] == U'=' && !(i + 1 < chunk.end && masked_[i + 1] == U'=')) {
                ++i;
                while (i < chunk.end && is_space(masked_[i])) ++i;
                // Dropping whitespace turns `[ 1 ]` into `[1]`, the form layer_default compares
                // with.
                for (std::size_t k = key_start; k < key_end; ++k) {
                    if (!is_space(masked_[k])) out.key.push_back(masked_[k]);
                }
                out.bracketed = bracketed;
                out.value = {i, trim_end(i, chunk.end)};
                return out;
            }
        }
        // No key: the value runs from the first non-whitespace character.
        out.value = {key_start, trim_end(key_start, chunk.end)};
        return out;
    }

    TextView text_;
    TextView masked_;
};

// "Not configured": an empty or whitespace-only path text.
CloudPresetCatalog with_status(PresetStatus status) {
    // The preset list starts empty, so a failure status never carries presets from a partial scan.
    CloudPresetCatalog out;
    out.status = status;
    return out;
}

// The errors for which a path simply leads to no file.
bool means_missing(int errnum) {
    // ELOOP, too many symbolic links on the way, counts as missing. Other error numbers, such as a
    // denied permission, are left to the caller.
    return errnum == ENOENT || errnum == ENOTDIR || errnum == ELOOP;
}

}  // namespace

std::string_view to_text(PresetStatus status) {
    switch (status) {
        case PresetStatus::not_configured: return "not_configured";
        case PresetStatus::missing: return "missing";
        case PresetStatus::unreadable: return "unreadable";
        case PresetStatus::unparseable: return "unparseable";
        // Leaves the switch for the final return, which gives every path out of the function a
        // value.
        case PresetStatus::ok: break;
    }
    return "ok";
}

// The pointer refers into this catalog's own vector, so it is valid only while the catalog lives
// and its presets are not changed. Null means the id is not listed.
const CloudPreset* CloudPresetCatalog::entry(TextView id) const {
    for (const CloudPreset& preset : presets) {
        if (preset.id == id) return &preset;
    }
    return nullptr;
}

// Returns sorted copies; the presets member itself keeps the order of the file.
std::vector<Text> CloudPresetCatalog::ids() const {
    std::vector<Text> out;
    out.reserve(presets.size());
    for (const CloudPreset& preset : presets) out.push_back(preset.id);
    std::sort(out.begin(), out.end());
    return out;
}

// Comments become spaces and string contents become x, while the quotes and long brackets around
// strings stay. For example `a = "}" -- {` becomes `a = "x"` followed by five spaces, so neither
// brace is counted. The result has the length of the input, on which the Scanner's offsets rely.
// An unterminated string or long comment gives no value.
std::optional<Text> detail::_mask_lua(TextView text) {
    Text out(text);
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = text[i];
        if (c == U'-' && i + 1 < n && text[i + 1] == U'-') {
            if (const auto level = long_bracket_level(text, i + 2)) {
                // Skips `--`, two brackets and the equals signs: for `--[==[` the level is 2 and
                // the content starts at i + 6.
                const std::size_t open_end = i + 2 + *level + 2;
                const auto close = find_long_close(text, open_end, *level);
                if (!close) return std::nullopt;
                const std::size_t end = *close + *level + 2;
                for (std::size_t k = i; k < end; ++k) {
                    if (out[k] != U'\n') out[k] = U' ';
                }
                i = end;
            } else {
                while (i < n && text[i] != U'\n') out[i++] = U' ';
            }
        } else if (c == U'"' || c == U'\'') {
            std::size_t j = i + 1;
            while (true) {
                if (j >= n || text[j] == U'\n') return std::nullopt;
                if (text[j] == U'\\') {
                    // Steps over the backslash and the character after it, so `\"` does not end
                    // the string. This may carry j past the end, which the bound check at the top
                    // of the loop catches.
                    j += 2;
                    continue;
                }
                if (text[j] == c) break;
                ++j;
            }
            for (std::size_t k = i + 1; k < j; ++k) out[k] = U'x';
            i = j + 1;
        } else if (const auto level = long_bracket_level(text, i)) {
            const std::size_t open_end = i + *level + 2;
            const auto close = find_long_close(text, open_end, *level);
            if (!close) return std::nullopt;
            // The delimiters stay in the copy. They hold two opening and two closing square
            // brackets, so the depth count in entries() comes back to where it was.
            for (std::size_t k = open_end; k < *close; ++k) {
                if (out[k] != U'\n') out[k] = U'x';
            }
            i = *close + *level + 2;
        } else {
            ++i;
        }
    }
    return out;
}

CloudPresetCatalog detail::_scan_cloud_presets(TextView text) {
    const std::optional<Text> masked = _mask_lua(text);
    if (!masked) return with_status(PresetStatus::unparseable);
    const Scanner scan(text, *masked);
    try {
        const std::optional<std::size_t> open = scan.presets_open();
        if (!open) return with_status(PresetStatus::unparseable);
        CloudPresetCatalog out = with_status(PresetStatus::ok);
        std::set<Text> seen;
        for (const Entry& e : scan.entries(*open)) {
            if (e.key.empty() || e.bracketed) continue;
            // The key is recorded before the visibility and table checks, so a repeated name makes
            // the whole file unparseable even when one of the two is hidden. Within a single
            // preset, a repeated field simply takes the later value.
            if (!seen.insert(e.key).second) throw ScanFailure{};
            if (!scan.is_table_literal(e.value)) continue;
            const std::map<Text, Span> fields = Scanner::fields(scan.entries(e.value.start));
            const auto visible = fields.find(U"visibleInGUI");
            // Only the literal `true` counts. A trailing comment does no harm, because it is
            // spaces in the masked copy and trimmed from the span.
            if (visible == fields.end() || scan.raw(visible->second) != U"true") continue;
            CloudPreset preset;
            preset.id = e.key;
            // A missing or non-literal bound leaves no value here and the preset stays listed;
            // preset_base refuses it when it is chosen.
            preset.alt_min = scan.number_field(fields, U"presetAltMin");
            preset.alt_max = scan.number_field(fields, U"presetAltMax");
            scan.layer_default(fields, preset);
            out.presets.push_back(std::move(preset));
        }
        return out;
    } catch (const ScanFailure&) {
        return with_status(PresetStatus::unparseable);
    }
}

CloudPresetCatalog read_cloud_presets(const std::optional<fs::path>& install_path) {
    if (!install_path) return with_status(PresetStatus::not_configured);
    static const std::string REFUSAL = "install_path must be a path to the DCS install folder";
    const auto& native = install_path->native();
    // System calls take the path as a zero-terminated string, so an embedded null would cut it
    // short and open a different file.
    if (native.find(fs::path::value_type(0)) != fs::path::string_type::npos) throw editor::EditorError(REFUSAL);
    Text path_text;
#ifdef _WIN32
    try {
        // The conversion can throw when the native path is not valid UTF-16; that is reported as
        // the same refusal.
        path_text = install_path->u32string();
    } catch (const std::exception&) {
        throw editor::EditorError(REFUSAL);
    }
#else
    path_text = text::text_from_bytes(native);
#endif
    if (unicode::is_blank(path_text)) return with_status(PresetStatus::not_configured);

    fs::path file = *install_path;
    for (std::string_view part : CLOUDS_RELATIVE) file /= fs::path(std::string(part));

    std::string bytes;
    try {
        std::optional<platform::FileStatus> status;
        try {
            status = platform::examine_following(file);
        } catch (const platform::OSError& e) {
            // Rethrowing leaves this inner try, and the outer handler turns a std::system_error
            // into "unreadable".
            if (means_missing(e.errnum())) return with_status(PresetStatus::missing);
            throw;
        }
        if (!status || status->kind != platform::FileKind::regular) return with_status(PresetStatus::missing);
        // The limit is compared with the size in bytes, before decoding, and an oversized file is
        // turned away without being opened.
        if (status->size > MAX_CLOUDS_CHARS) return with_status(PresetStatus::unparseable);
        platform::File handle = platform::open_read_examined(file);
        // The kind is checked again on the open handle, since the path may lead to something else
        // by now than when it was examined.
        if (handle.status().kind != platform::FileKind::regular) return with_status(PresetStatus::missing);
        // Read at most one byte past the limit, so that a file that grew
        // after it was examined is still refused without being read whole.
        bytes.resize(static_cast<std::size_t>(MAX_CLOUDS_CHARS) + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const std::size_t got = handle.read(bytes.data() + filled, bytes.size() - filled);
            // A read may return fewer bytes than asked for, so the loop goes on until the buffer
            // is full or a read returns 0, the end of the file.
            if (got == 0) break;
            filled += got;
        }
        if (filled > MAX_CLOUDS_CHARS) return with_status(PresetStatus::unparseable);
        bytes.resize(filled);
    } catch (const std::system_error&) {
        return with_status(PresetStatus::unreadable);
    }

    Text text = text::text_from_bytes(bytes);
    // Well-formed UTF-8 never decodes to a surrogate, so one marks a stray
    // byte.
    if (std::any_of(text.begin(), text.end(), [](char32_t c) { return text::is_surrogate(c); })) {
        return with_status(PresetStatus::unreadable);
    }
    // A leading byte order mark is dropped before scanning, so offsets in the Scanner count from
    // the first character after it.
    if (!text.empty() && text.front() == U'\uFEFF') text.erase(0, 1);
    return _scan_cloud_presets(text);
}

}  // namespace quorvane::weather
