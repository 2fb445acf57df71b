#include "quorvane/core/base/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>

#include <string>

namespace quorvane::regex {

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
    return rc >= 0;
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
        throw ValueError("bad regular expression " + std::string(pattern) + ": " +
                         text::to_utf8(TextView(reinterpret_cast<const char32_t*>(buffer),
                                                length > 0 ? static_cast<std::size_t>(length) : 0)));
    }
    compiled_ = std::move(compiled);
}

bool Regex::search(TextView subject) const { return run(compiled_->code, subject, 0); }

bool Regex::full_match(TextView subject) const {
    return run(compiled_->code, subject, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

}  // namespace quorvane::regex
