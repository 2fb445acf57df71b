/*
 * Compiles a pattern once with PCRE2 and runs it against texts in three ways: anywhere, over the
 * whole subject, or from its start with the named groups returned. The constructor either stores a
 * usable compiled pattern or throws, so the matching methods use it without a check. They are
 * const and create match data for each call; copies of a Regex share one compiled pattern.
 */
#include "quorvane/core/base/regex.hpp"

// Must stand before the include: it maps the plain pcre2_ names to the 32-bit library, whose code
// units are then whole code points. Lengths and match offsets can therefore be used on a TextView
// directly.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <string>

namespace quorvane::regex {

// Owns the PCRE2 code, which is freed when the last Regex sharing it goes. Freeing a null pointer
// does nothing, so a failed compilation can also unwind through here.
struct Regex::Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
};

namespace {

bool run(const pcre2_code* code, TextView subject, std::uint32_t options) {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (data == nullptr) throw std::bad_alloc();
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options, data,
                               nullptr);
    pcre2_match_data_free(data);
    // PCRE2 reports both "no match" and errors such as an exceeded match limit as negative
    // numbers, so all of them read as false.
    return rc >= 0;
}

// True when every code point of the subject is a character: no surrogate
// (escaped stray bytes included) and nothing above U+10FFFF.
bool valid_subject(TextView subject) {
    for (const char32_t c : subject) {
        if (text::is_surrogate(c) || c > 0x10FFFF) return false;
    }
    return true;
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    const Text text = text::from_utf8(pattern);
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_shared<Compiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                                   &offset, nullptr);
    if (compiled->code == nullptr) {
        PCRE2_UCHAR buffer[256];
        const int length = pcre2_get_error_message(error, buffer, 256);
        // A negative length means that no message was obtained, and the reason is then left empty.
        throw ValueError("bad regular expression " + std::string(pattern) + ": " +
                         text::to_utf8(TextView(reinterpret_cast<const char32_t*>(buffer),
                                                length > 0 ? static_cast<std::size_t>(length) : 0)));
    }
    compiled_ = std::move(compiled);
}

bool Regex::search(TextView subject) const { return run(compiled_->code, subject, 0); }

// Matching skips what is not valid text, so an anchored match could hold
// only a valid stretch of it: a subject that is not valid text as a whole
// never matches whole, nor from its start.
bool Regex::full_match(TextView subject) const {
    if (!valid_subject(subject)) return false;
    // PCRE2_ENDANCHORED makes the matcher backtrack until a match ends at the subject's end: a|ab
    // matches all of "ab", although its first alternative stops after "a".
    return run(compiled_->code, subject, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::optional<std::map<std::string, Text>> Regex::match_start(TextView subject) const {
    if (!valid_subject(subject)) return std::nullopt;
    const pcre2_code* code = compiled_->code;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (data == nullptr) throw std::bad_alloc();
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, PCRE2_ANCHORED,
                               data, nullptr);
    if (rc < 0) {
        pcre2_match_data_free(data);
        return std::nullopt;
    }
    std::map<std::string, Text> groups;
    std::uint32_t count = 0;
    std::uint32_t entry_size = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
    pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    for (std::uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
        // Each table entry holds the group's number in its first code unit, then the name up to a
        // zero.
        const std::uint32_t number = entry[0];
        // A group on a branch not taken has no offsets: (?<a>x)|(?<b>y) on "y" returns only b.
        if (number >= pairs || ovector[2 * number] == PCRE2_UNSET) continue;
        Text name;
        for (PCRE2_SPTR c = entry + 1; *c != 0; ++c) name.push_back(static_cast<char32_t>(*c));
        // Offsets come as start and end, so 3 and 7 give four code points from 3. The copy lets
        // the result outlive the subject.
        groups[text::to_utf8(name)] =
            Text(subject.substr(ovector[2 * number], ovector[2 * number + 1] - ovector[2 * number]));
    }
    pcre2_match_data_free(data);
    return groups;
}

}  // namespace quorvane::regex
