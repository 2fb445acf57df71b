/*
 * Passes single code points to ICU and turns the answers into the program's own texts, categories
 * and yes-or-no classes. A char32_t can hold values past U+10FFFF, so the functions that call ICU
 * test the range first and give such values a fixed answer: unchanged, "Cn" or false. Nothing is
 * kept between calls, and trimming builds on the same white-space test that callers use.
 */
#include "quorvane/core/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace quorvane::unicode {

namespace {

bool is_code_point(char32_t c) { return c <= 0x10FFFF; }

}  // namespace

// The result can be longer than the input, since one code point may fold to several, so positions
// in the two texts need not match.
Text case_fold(TextView text) {
    Text out;
    out.reserve(text.size());
    // Fold code point by code point: full folding never looks at context, and
    // this keeps lone surrogates (escaped bytes) exactly where they were.
    UChar src[2];
    UChar dst[8];
    for (char32_t c : text) {
        // No code point below "A" (0x41) changes in folding, so digits, spaces and ASCII
        // punctuation skip the ICU call.
        if (!is_code_point(c) || text::is_surrogate(c) || c < 0x41) {
            out.push_back(c);
            continue;
        }
        int32_t n = 0;
        // Writes one UTF-16 unit, or two past U+FFFF, and moves n on by as many: U+10400 becomes
        // D801 DC00 with n = 2.
        U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
        UErrorCode err = U_ZERO_ERROR;
        const int32_t len = u_strFoldCase(dst, 8, src, n, U_FOLD_CASE_DEFAULT, &err);
        // A failed fold, which includes a result too long for dst, keeps the code point as it was.
        if (U_FAILURE(err)) {
            out.push_back(c);
            continue;
        }
        // U16_NEXT moves i past one unit or a surrogate pair, which is why the loop header has no
        // step of its own.
        for (int32_t i = 0; i < len;) {
            UChar32 cp;
            U16_NEXT(dst, i, len, cp);
            out.push_back(static_cast<char32_t>(cp));
        }
    }
    return out;
}

char32_t simple_lower(char32_t c) {
    if (!is_code_point(c)) return c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

// The mapping is one to one, so the copy is overwritten in place and keeps its length and
// positions.
Text simple_lower(TextView text) {
    Text out(text);
    for (auto& c : out) c = simple_lower(c);
    return out;
}

const char* general_category(char32_t c) {
    if (!is_code_point(c)) return "Cn";
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER: return "Lu";
        case U_LOWERCASE_LETTER: return "Ll";
        case U_TITLECASE_LETTER: return "Lt";
        case U_MODIFIER_LETTER: return "Lm";
        case U_OTHER_LETTER: return "Lo";
        case U_NON_SPACING_MARK: return "Mn";
        case U_ENCLOSING_MARK: return "Me";
        case U_COMBINING_SPACING_MARK: return "Mc";
        case U_DECIMAL_DIGIT_NUMBER: return "Nd";
        case U_LETTER_NUMBER: return "Nl";
        case U_OTHER_NUMBER: return "No";
        case U_SPACE_SEPARATOR: return "Zs";
        case U_LINE_SEPARATOR: return "Zl";
        case U_PARAGRAPH_SEPARATOR: return "Zp";
        case U_CONTROL_CHAR: return "Cc";
        case U_FORMAT_CHAR: return "Cf";
        case U_PRIVATE_USE_CHAR: return "Co";
        case U_SURROGATE: return "Cs";
        case U_DASH_PUNCTUATION: return "Pd";
        case U_START_PUNCTUATION: return "Ps";
        case U_END_PUNCTUATION: return "Pe";
        case U_CONNECTOR_PUNCTUATION: return "Pc";
        case U_OTHER_PUNCTUATION: return "Po";
        case U_MATH_SYMBOL: return "Sm";
        case U_CURRENCY_SYMBOL: return "Sc";
        case U_MODIFIER_SYMBOL: return "Sk";
        case U_OTHER_SYMBOL: return "So";
        case U_INITIAL_PUNCTUATION: return "Pi";
        case U_FINAL_PUNCTUATION: return "Pf";
        default: return "Cn";
    }
}

bool is_printable(char32_t c) {
    // This test must come first: U+0020 is itself a space separator, a category the switch below
    // refuses for characters such as U+00A0.
    if (c == U' ') return true;
    if (!is_code_point(c)) return false;
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

bool is_space(char32_t c) {
    return is_code_point(c) && u_isUWhiteSpace(static_cast<UChar32>(c));
}

// The result is a view into the caller's text and is valid only as long as that text. For white
// space only, the first loop runs to the end, the second does not start, and the view is empty.
TextView strip(TextView text) {
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && is_space(text[from])) ++from;
    while (to > from && is_space(text[to - 1])) --to;
    return text.substr(from, to - from);
}

}  // namespace quorvane::unicode
