// The installation catalog: four capped sources under one time budget.
#include "quorvane/core/edits/catalog.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "quorvane/core/edits/catalog_internal.hpp"
#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/lua/lua.hpp"
#include "quorvane/core/base/platform.hpp"

namespace quorvane::catalog {

namespace fs = std::filesystem;

// Only the difference between two readings has a meaning, because the starting point of a steady
// clock is unspecified. Changes to the wall time do not affect it.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string_view to_text(ProvenanceKind kind) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // one added without its text. A value outside the enumerators falls through to the empty text.
    switch (kind) {
        case ProvenanceKind::coalition_default: return "coalition_default";
        case ProvenanceKind::map_icon_class: return "map_icon_class";
        case ProvenanceKind::country_statements: return "country_statements";
        case ProvenanceKind::mission_observed: return "mission_observed";
        case ProvenanceKind::user_unverified: return "user_unverified";
        case ProvenanceKind::harvest: return "harvest";
    }
    return "";
}

std::string_view to_text(SourceKind kind) {
    switch (kind) {
        case SourceKind::dcs_version: return "dcs_version";
        case SourceKind::coalition_defaults: return "coalition_defaults";
        case SourceKind::unit_classes: return "unit_classes";
        case SourceKind::country_statements: return "country_statements";
    }
    return "";
}

std::string_view to_text(SourceStatus status) {
    switch (status) {
        case SourceStatus::ok: return "ok";
        case SourceStatus::missing: return "missing";
        case SourceStatus::too_large: return "too_large";
        case SourceStatus::error: return "error";
        case SourceStatus::time_limit: return "time_limit";
        case SourceStatus::unparseable: return "unparseable";
        case SourceStatus::unrecognized: return "unrecognized";
        case SourceStatus::mismatch: return "mismatch";
    }
    return "";
}

// ---------------------------------------------------------------------------
// Shared text helpers

namespace detail {

std::optional<Text> decode_utf8_text(std::string_view bytes) {
    // The byte order mark goes first, so that text on the first line really starts at offset 0.
    // The country scan accepts calls at the start of a line only, and a leftover mark would push
    // one away from it.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    Text out = text::text_from_bytes(bytes);
    // Every byte outside well-formed UTF-8 comes back as an escaped byte.
    if (std::any_of(out.begin(), out.end(), text::is_escaped_byte)) return std::nullopt;
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    digest::Sha256 hash;
    hash.update(bytes);
    return digest::to_hex(hash.finish());
}

std::optional<Text> observed_value(const ObservedValues& observed, std::string_view field) {
    for (const auto& [name, text] : observed) {
        if (name == field) return text;
    }
    return std::nullopt;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Provenance and lookups

const SourceRecord* InstallCatalog::source(SourceKind kind) const {
    // The result points into `sources`, so it holds only while that vector is neither changed nor
    // destroyed. A kind without a record gives null.
    for (const SourceRecord& record : sources) {
        if (record.kind == kind) return &record;
    }
    return nullptr;
}

// Searches by ID because the position in `countries` is not the ID: a `country:next()` statement
// uses up a number without leaving a record. The pointer is valid only while `countries` stays
// unchanged.
const CountryRecord* InstallCatalog::country(std::int64_t world_id) const {
    for (const CountryRecord& record : countries) {
        if (record.world_id == world_id) return &record;
    }
    return nullptr;
}

bool InstallCatalog::has_unit_class(TextView name) const { return unit_class_names.contains(Text(name)); }

// Gives no value for an unlisted name. For a listed one the version is still empty when the
// version source did not pass.
std::optional<Provenance> InstallCatalog::unit_class_provenance(TextView name) const {
    if (!has_unit_class(name)) return std::nullopt;
    return Provenance{ProvenanceKind::map_icon_class, std::string(UNIT_CLASSES_PATH), dcs_version, {}};
}

std::optional<Provenance> InstallCatalog::coalition_provenance(std::string_view side) const {
    // The map is filled only after the whole coalition file has passed, so a refused file gives no
    // provenance for any side.
    if (!coalition_defaults.contains(std::string(side))) return std::nullopt;
    return Provenance{ProvenanceKind::coalition_default, std::string(COALITIONS_PATH), dcs_version, {}};
}

// ---------------------------------------------------------------------------
// Type names

const Text& validate_type_name(const Text& value) {
    const auto ascii_alnum = [](char32_t c) {
        return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    };
    constexpr std::u32string_view PUNCTUATION = U" ._+-/()&',#";
    // The length counts UTF-32 elements, not bytes. The emptiness test must come first because
    // `front()` needs at least one element. "F-16C_50" passes, while "-16" fails on its first
    // character.
    bool ok = !value.empty() && value.size() <= 80 && ascii_alnum(value.front());
    // Starts at 1 because the first character has already met the stricter rule, and stops at the
    // first character that is not allowed.
    for (std::size_t i = 1; ok && i < value.size(); ++i) {
        ok = ascii_alnum(value[i]) || PUNCTUATION.find(value[i]) != std::u32string_view::npos;
    }
    if (!ok) throw CatalogError("unit type is not a syntactically valid DCS type string");
    // This is the caller's own object, not a copy, so a reference kept from a call with a
    // temporary would dangle.
    return value;
}

// ---------------------------------------------------------------------------
// Masking and the statement scanner

namespace detail {

namespace {

// The number of `=` of a long-bracket opener `[`, `=`*, `[` at `at`, or no
// value when none starts there.
std::optional<std::size_t> long_bracket_level(TextView text, std::size_t at) {
    if (at >= text.size() || text[at] != U'[') return std::nullopt;
    std::size_t i = at + 1;
    while (i < text.size() && text[i] == U'=') ++i;
    // For `[==[` at offset 0 the loop stops with i = 3, and 3 - 0 - 1 gives level 2. `[[` gives
    // level 0, and `[=x` gives no value.
    if (i < text.size() && text[i] == U'[') return i - at - 1;
    return std::nullopt;
}

// The offset just after the closer of a long bracket of `level` whose body
// starts at `from`, or no value.
std::optional<std::size_t> long_bracket_end(TextView text, std::size_t from, std::size_t level) {
    // The closer must carry the same number of `=` as the opener. For level 2 it is `]==]`, so a
    // `]]` inside the body does not end it.
    Text closer = U"]";
    closer.append(level, U'=');
    closer.push_back(U']');
    const std::size_t at = text.find(closer, from);
    if (at == TextView::npos) return std::nullopt;
    return at + closer.size();
}

// Overwrites in place and keeps line breaks, so the text keeps its length and every line its
// starting offset. The scan relies on both to find calls at the start of a line.
void blank(Text& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] != U'\r' && text[i] != U'\n') text[i] = U' ';
    }
}

}  // namespace

// Walks from one quote, bracket or minus to the next and blanks comments and long strings in a
// copy. Short strings are stepped over but kept, since the argument reader needs them. An
// unterminated construct gives no value, because from there on code and text can no longer be told
// apart.
std::optional<Text> _mask_comments_and_long_strings(TextView source) {
    Text out(source);
    const TextView text = source;
    std::size_t i = 0;
    for (;;) {
        // Searches the unmasked source rather than `out`. Both have the same length, so offsets
        // found in one are valid in the other.
        const std::size_t j = text.find_first_of(U"'\"[-", i);
        if (j == TextView::npos) break;
        const char32_t c = text[j];
        if (c == U'\'' || c == U'"') {
            std::size_t k = j + 1;
            for (;;) {
                if (k >= text.size()) return std::nullopt;
                const char32_t ch = text[k];
                if (ch == U'\\') {
                    // Skips the escaped character as well, so that `\"` does not end the string. A
                    // backslash at the very end moves k past the text, and the size test above
                    // then refuses it.
                    k += 2;
                    continue;
                }
                // A bare line break inside a short string is not valid Lua, so the string counts
                // as unterminated.
                if (ch == U'\r' || ch == U'\n') return std::nullopt;
                if (ch == c) break;
                ++k;
            }
            i = k + 1;
        } else if (c == U'-') {
            if (j + 1 >= text.size() || text[j + 1] != U'-') {
                // A single minus is an operator; the search goes on right behind it.
                i = j + 1;
                continue;
            }
            if (const auto level = long_bracket_level(text, j + 2)) {
                // The body starts after the two dashes, the two brackets and the `=` signs. For
                // `--[=[` at j = 0 the level is 1 and the body starts at 0 + 2 + 1 + 2 = 5.
                const auto end = long_bracket_end(text, j + 2 + *level + 2, *level);
                if (!end) return std::nullopt;
                blank(out, j, *end);
                i = *end;
            } else {
                // A line comment ends before its line break or, on the last line, at the end of
                // the text.
                std::size_t end = text.find_first_of(U"\r\n", j);
                if (end == TextView::npos) end = text.size();
                blank(out, j, end);
                i = end;
            }
        } else {  // '['
            if (const auto level = long_bracket_level(text, j)) {
                const auto end = long_bracket_end(text, j + *level + 2, *level);
                if (!end) return std::nullopt;
                blank(out, j, *end);
                i = *end;
            } else {
                // A bracket that opens no long string, as in `t[1]`, is stepped over alone, so
                // that a quote right behind it is still seen.
                i = j + 1;
            }
        }
    }
    return out;
}

}  // namespace detail

namespace {

constexpr std::u32string_view ADD_CALL = U"country:add(";
constexpr std::u32string_view NEXT_CALL = U"country:next(";
constexpr std::u32string_view NEXT_STATEMENT = U"country:next()";

// Thrown by AddReader and caught in `scan_country_statements`, which puts the text into the reason
// for the whole file.
struct AddFault {
    std::string fault;
};

// Reads the arguments of one `country:add(` after its parenthesis.
class AddReader {
public:
    // `at` must be the offset just behind the opening parenthesis. The view is not owned, so the
    // masked text has to outlive the reader.
    AddReader(TextView text, std::size_t at) : text_(text), at_(at) {}

    CountryStatement read(std::int64_t world_id) {
        CountryStatement out;
        out.world_id = world_id;
        // The order of these calls is the grammar: key, display name, name, short name, with
        // commas between them. `("A", _("B"), "C", "D")` gives key A, name C and short name D. The
        // display name is checked for its form and then dropped. Nothing behind the fourth literal
        // is examined.
        out.key = literal();
        comma();
        skip_blanks();
        // The display name may be a bare literal or one wrapped in `_( )`. In the wrapped form the
        // closing parenthesis has to be consumed here, or the next `comma()` would fail on it.
        if (text_.substr(at_, 2) == U"_(") {
            at_ += 2;
            literal();
            skip_blanks();
            if (at_ >= text_.size() || text_[at_] != U')') {
                throw AddFault{"expected a closing parenthesis after the display name"};
            }
            ++at_;
        } else {
            literal();
        }
        comma();
        out.name = literal();
        comma();
        out.short_name = literal();
        return out;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() &&
               (text_[at_] == U' ' || text_[at_] == U'\t' || text_[at_] == U'\r' || text_[at_] == U'\n')) {
            ++at_;
        }
    }
    void comma() {
        skip_blanks();
        if (at_ >= text_.size() || text_[at_] != U',') throw AddFault{"expected a comma"};
        ++at_;
    }
    // Returns the characters between the quotes unchanged. Because escapes are refused, the source
    // text is the value and needs no decoding. The other kind of quote may appear inside, so
    // `"d'Or"` is accepted.
    Text literal() {
        skip_blanks();
        if (at_ >= text_.size() || (text_[at_] != U'\'' && text_[at_] != U'"')) {
            throw AddFault{"expected a string literal"};
        }
        const char32_t quote = text_[at_];
        const std::size_t start = ++at_;
        for (;; ++at_) {
            if (at_ >= text_.size()) throw AddFault{"unterminated string literal"};
            const char32_t c = text_[at_];
            if (c == U'\\' || c == U'\r' || c == U'\n') {
                throw AddFault{"escape or line break inside a string literal"};
            }
            if (c == quote) break;
        }
        Text value(text_.substr(start, at_ - start));
        // Moves past the closing quote, so that the next call starts on what follows the literal.
        ++at_;
        return value;
    }

    TextView text_;
    std::size_t at_;
};

std::size_t count_occurrences(TextView text, std::u32string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != TextView::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

}  // namespace

CountryScan scan_country_statements(TextView source) {
    // Masking comes first, so that a call inside a comment or long string is neither counted nor
    // numbered.
    const std::optional<Text> masked = detail::_mask_comments_and_long_strings(source);
    if (!masked) return {{}, "an unterminated comment, long string or short string"};
    const TextView text = *masked;

    // Statements begin a line; every other call site refuses the file, since
    // the counter that numbers the countries would then be unknown.
    std::vector<std::size_t> starts;
    // Only a line feed begins a new line here. CRLF files work, but a call that follows a lone
    // carriage return is not at a line start and leads to the refusal below.
    for (std::size_t line = 0; line < text.size();) {
        const TextView rest = text.substr(line);
        if (rest.starts_with(ADD_CALL) || rest.starts_with(NEXT_CALL)) starts.push_back(line);
        const std::size_t lf = text.find(U'\n', line);
        if (lf == TextView::npos) break;
        line = lf + 1;
    }
    // The right side counts calls anywhere in the masked text. An indented call, or one behind
    // other code on its line, raises that count but not `starts`, so the two differ.
    if (starts.size() != count_occurrences(text, ADD_CALL) + count_occurrences(text, NEXT_CALL)) {
        return {{}, "a country:add or country:next call is not a column-0 statement"};
    }

    CountryScan scan;
    std::int64_t counter = 0;
    for (const std::size_t at : starts) {
        const TextView rest = text.substr(at);
        if (rest.starts_with(NEXT_CALL)) {
            // The call must have empty parentheses, since `next` is counted as exactly one step.
            if (!rest.starts_with(NEXT_STATEMENT)) return {{}, "unrecognised country:next statement"};
        } else {
            try {
                scan.records.push_back(AddReader(text, at + ADD_CALL.size()).read(counter));
            } catch (const AddFault& fault) {
                // Returns a fresh scan, so records read before the fault are dropped and the
                // caller never sees a partial list.
                return {{}, "unrecognised country:add statement (" + fault.fault + ")"};
            }
        }
        // Both kinds of statement use up a number. For add, next, add the records get IDs 0 and 2,
        // and 1 stays without a country.
        ++counter;
    }
    return scan;
}

// ---------------------------------------------------------------------------
// Opening

namespace {

std::string cut_message(std::string_view message) {
    // Cuts after 160 UTF-32 elements instead of bytes, so no multi-byte character is split.
    const Text text = text::from_utf8(message);
    if (text.size() <= 160) return std::string(message);
    return text::to_utf8(TextView(text).substr(0, 160));
}

// One source being read: its record and, when the read passed, its text.
struct SourceRead {
    SourceRecord record;
    std::optional<Text> text;
};

// Holds the root, the limits and the starting time shared by all sources, so the time budget
// covers them together and is not renewed for each one.
class Opening {
public:
    // The clock starts at construction. `limits` and `clock` are kept as references and must
    // outlive this object.
    Opening(fs::path root, const CatalogLimits& limits, const Clock& clock)
        : root_(std::move(root)), limits_(limits), clock_(clock), start_(clock()) {}

    // The capped read of one source; the first failing step decides.
    SourceRead read(SourceKind kind, std::string_view relative) {
        SourceRead out;
        out.record.kind = kind;
        out.record.relative_path = std::string(relative);
        // The budget is tested only here, before each source.
        if (clock_() - start_ > limits_.max_seconds) {
            // The test is strictly greater, so a source begun exactly at the limit is still read.
            // Once the budget is spent, each later source still gets its own record with this
            // status.
            return fail(std::move(out), SourceStatus::time_limit, "time budget used up before this source");
        }
        fs::path path = root_;
        // Adds one component per round: "Scripts/Database/db_countries.lua" appends "Scripts",
        // then "Database", then the file name. The last round finds no slash, takes all that is
        // left and ends the loop.
        for (std::string_view rest = relative; !rest.empty();) {
            const std::size_t slash = rest.find('/');
            path /= std::string(rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        platform::CappedRead bytes;
        try {
            bytes = platform::read_capped(path, limits_.max_file_bytes);
        } catch (const platform::OSError& e) {
            // A system error concerns this source alone. It becomes a record, and the remaining
            // sources are still tried.
            return fail(std::move(out), SourceStatus::error, e.strerror());
        }
        const std::string cap = std::to_string(limits_.max_file_bytes);
        switch (bytes.status) {
            case platform::CappedStatus::missing:
                return fail(std::move(out), SourceStatus::missing, "file not present in this install");
            case platform::CappedStatus::too_large:
                return fail(std::move(out), SourceStatus::too_large, "file exceeds " + cap + " bytes");
            case platform::CappedStatus::grew:
                return fail(std::move(out), SourceStatus::too_large,
                            "file grew beyond " + cap + " bytes while reading");
            case platform::CappedStatus::ok:
                break;
        }
        out.text = detail::decode_utf8_text(bytes.bytes);
        if (!out.text) return fail(std::move(out), SourceStatus::unparseable, "not UTF-8");
        // The status still holds its default, `missing`. The `read_` function that takes the text
        // must set `ok` or go through `fail`.
        return out;
    }

    // Takes the read by value and hands it back without text, so callers move their source in and
    // assign the result to it. `records` stays 0 because the readers set it only on success.
    static SourceRead fail(SourceRead read, SourceStatus status, std::string reason) {
        read.record.status = status;
        read.record.reason = std::move(reason);
        read.text.reset();
        return read;
    }

private:
    fs::path root_;
    const CatalogLimits& limits_;
    const Clock& clock_;
    double start_;
};

// "2.9.1" counts two runs at its dots and a third at the end, and passes. "2" has too few runs,
// "2..9" fails at the second dot, and "2.9." ends with an empty run.
bool is_version_text(const std::string& version) {
    // Two to four runs of ASCII digits joined by single dots.
    std::size_t runs = 0;
    std::size_t run_length = 0;
    for (const char c : version) {
        if (c >= '0' && c <= '9') {
            ++run_length;
        } else if (c == '.' && run_length > 0) {
            ++runs;
            run_length = 0;
        } else {
            return false;
        }
    }
    if (run_length == 0) return false;
    ++runs;
    return runs >= 2 && runs <= 4;
}

void read_version(SourceRead& source, InstallCatalog& catalog) {
    const json_text::Read json = json_text::parse_bounded(text::to_utf8(*source.text));
    if (!json.value) {
        source = Opening::fail(std::move(source), SourceStatus::unparseable, json.reason);
        return;
    }
    const nlohmann::json& root = *json.value;
    const auto version = root.is_object() ? root.find("version") : root.end();
    // The order of these tests matters: the iterator is dereferenced only once the root is an
    // object and the key was found, and the string reference is taken only after the type test.
    if (!root.is_object() || version == root.end() || !version->is_string() ||
        !is_version_text(version->get_ref<const std::string&>())) {
        source = Opening::fail(std::move(source), SourceStatus::unrecognized, "no version string");
        return;
    }
    catalog.dcs_version = version->get<std::string>();
    source.record.status = SourceStatus::ok;
    source.record.records = 1;
}

// Moves the text out of `source`, so it must not be read again afterwards. A null result means the
// failure is already recorded and the caller only has to return.
std::shared_ptr<const lua::LuaDocument> parse_source(SourceRead& source, std::string_view root_name) {
    try {
        return lua::parse_document(std::move(*source.text), root_name);
    } catch (const lua::LuaError& e) {
        source = Opening::fail(std::move(source), SourceStatus::unparseable, cut_message(e.what()));
        return nullptr;
    }
}

void read_coalitions(SourceRead& source, InstallCatalog& catalog) {
    const auto document = parse_source(source, "coalitions");
    if (!document) return;
    // Collected locally and moved into the catalog at the end, so a file refused halfway leaves no
    // defaults behind.
    std::map<std::string, std::vector<std::int64_t>> defaults;
    // Shared by all sides, so an ID may not repeat within a side or across sides: blue {2, 5} with
    // red {5} is refused.
    std::set<std::int64_t> seen;
    for (const lua::TableEntry& side : document->root()) {
        const std::string name = side.key.is_text() ? text::to_utf8(side.key.text) : std::string();
        const bool known = side.key.is_text() && std::find(SIDES.begin(), SIDES.end(), name) != SIDES.end();
        if (!known || !side.value->is_table()) {
            source = Opening::fail(std::move(source), SourceStatus::unrecognized, "unexpected coalition entry");
            return;
        }
        std::vector<std::int64_t> ids;
        // Only the values count; their keys are ignored.
        for (const lua::TableEntry& item : *side.value->as<lua::LuaTable>()) {
            const lua::LuaNumber* number = item.value->as<lua::LuaNumber>();
            // An integral value beyond 64 bits cannot be a country ID.
            const std::optional<std::int64_t> id = number ? number->as_int64() : std::nullopt;
            if (!id) {
                source = Opening::fail(std::move(source), SourceStatus::unrecognized,
                                       "coalition entry is not an integer");
                return;
            }
            if (!seen.insert(*id).second) {
                source = Opening::fail(std::move(source), SourceStatus::unrecognized, "country ID listed twice");
                return;
            }
            ids.push_back(*id);
        }
        defaults[name] = std::move(ids);
    }
    catalog.coalition_defaults = std::move(defaults);
    source.record.status = SourceStatus::ok;
    // Counts the country IDs over all sides, not the sides.
    source.record.records = static_cast<std::int64_t>(seen.size());
}

void read_unit_classes(SourceRead& source, InstallCatalog& catalog, const CatalogLimits& limits) {
    const auto document = parse_source(source, "unitClassKey");
    if (!document) return;
    std::set<Text> names;
    for (const lua::TableEntry& entry : document->root()) {
        // The names are the text keys of the table. Other keys are skipped without refusing the
        // file, and the values are not looked at.
        if (!entry.key.is_text()) continue;
        names.emplace(entry.key.text);
        // Tested after inserting, so exactly the maximum passes and one more distinct name refuses
        // the whole file. Repeated names do not count twice.
        if (names.size() > limits.max_unit_classes) {
            source = Opening::fail(std::move(source), SourceStatus::unrecognized,
                                   "more than " + std::to_string(limits.max_unit_classes) + " entries");
            return;
        }
    }
    source.record.status = SourceStatus::ok;
    source.record.records = static_cast<std::int64_t>(names.size());
    catalog.unit_class_names = std::move(names);
}

// Needs `read_coalitions` to have run on the same catalog. The text is scanned for statements
// instead of being parsed as Lua, and nothing enters the catalog until every check has passed.
void read_countries(SourceRead& source, InstallCatalog& catalog) {
    CountryScan scan = scan_country_statements(*source.text);
    if (!scan.reason.empty()) {
        source = Opening::fail(std::move(source), SourceStatus::unrecognized, scan.reason);
        return;
    }
    // The scanned IDs are trusted only when the coalition file agrees with
    // them; a subset test, which cannot see IDs shifted by a statement that
    // runs only under a condition.
    if (catalog.coalition_defaults.empty()) {
        source = Opening::fail(std::move(source), SourceStatus::mismatch,
                               "coalition defaults unavailable for cross-check");
        return;
    }
    std::set<std::int64_t> scanned;
    for (const CountryStatement& record : scan.records) scanned.insert(record.world_id);
    for (const auto& [side, ids] : catalog.coalition_defaults) {
        for (const std::int64_t id : ids) {
            // With scanned IDs 0 to 4, a default ID of 5 refuses the file. An ID that a
            // `country:next()` used up is missing from the set too.
            if (!scanned.contains(id)) {
                source = Opening::fail(std::move(source), SourceStatus::mismatch,
                                       "a coalition default ID is not a scanned country");
                return;
            }
        }
    }
    std::set<Text> names;
    for (const CountryStatement& record : scan.records) {
        if (!names.insert(record.name).second) {
            source = Opening::fail(std::move(source), SourceStatus::mismatch, "a country name repeats");
            return;
        }
    }
    source.record.status = SourceStatus::ok;
    source.record.records = static_cast<std::int64_t>(scan.records.size());
    // Moves the texts out of the scan, so this has to stay behind the checks that read them.
    for (CountryStatement& record : scan.records) {
        // The version is left empty here; `open_install_catalog` fills it in at the end.
        catalog.countries.push_back(CountryRecord{record.world_id, std::move(record.key), std::move(record.name),
                                                  std::move(record.short_name), std::string(COUNTRIES_PATH),
                                                  std::nullopt});
    }
}

}  // namespace

InstallCatalog open_install_catalog(const fs::path& install_path, const CatalogLimits& limits,
                                    const Clock& clock) {
    std::optional<platform::FileStatus> status;
    try {
        status = platform::examine_following(install_path);
    } catch (const platform::OSError&) {
        // A path that cannot be examined is treated like one that does not exist, so both give the
        // same refusal.
        status.reset();
    }
    if (install_path.empty() || !status || status->kind != platform::FileKind::directory) {
        throw CatalogError("install path is not a directory");
    }

    InstallCatalog catalog;
    // The time budget starts here, after the directory check.
    Opening opening(install_path, limits, clock);

    SourceRead version = opening.read(SourceKind::dcs_version, VERSION_PATH);
    if (version.text) read_version(version, catalog);
    // The record is moved out only after `read_version` has set its status. The same order holds
    // for the other three sources.
    catalog.sources.push_back(std::move(version.record));

    // Must come before the country file, whose IDs are checked against these defaults.
    SourceRead coalitions = opening.read(SourceKind::coalition_defaults, COALITIONS_PATH);
    if (coalitions.text) read_coalitions(coalitions, catalog);
    catalog.sources.push_back(std::move(coalitions.record));

    SourceRead classes = opening.read(SourceKind::unit_classes, UNIT_CLASSES_PATH);
    if (classes.text) read_unit_classes(classes, catalog, limits);
    catalog.sources.push_back(std::move(classes.record));

    SourceRead countries = opening.read(SourceKind::country_statements, COUNTRIES_PATH);
    if (countries.text) read_countries(countries, catalog);
    catalog.sources.push_back(std::move(countries.record));

    // Stays empty for every country when the version source failed; the countries themselves are
    // kept.
    for (CountryRecord& country : catalog.countries) country.dcs_version = catalog.dcs_version;
    return catalog;
}

}  // namespace quorvane::catalog
