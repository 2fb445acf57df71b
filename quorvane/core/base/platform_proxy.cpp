// The system's proxy setting for HTTPS requests: the environment's proxy
// variables everywhere, and on Windows the user's Internet Options proxy when
// the environment names none.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "quorvane/core/base/platform.hpp"
#include "quorvane/core/base/platform_internal.hpp"
#include "quorvane/core/base/text.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>
#endif

namespace quorvane::platform {

namespace {

using text::lower_ascii;
using text::trim_blanks;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The four parts of a dotted IPv4 address written in decimal.
std::optional<std::uint32_t> ipv4_of(std::string_view text) {
    std::uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        // The scan may take a fourth digit only so that a part that is too long is noticed and
        // refused below; the cap also keeps `value` at 9999 at most, so it cannot overflow.
        std::size_t digits = 0;
        unsigned value = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[digits] - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        text.remove_prefix(digits);
        address = (address << 8) | value;
    }
    // Text left after the fourth part, such as a trailing dot, makes this no IPv4 address.
    if (!text.empty()) return std::nullopt;
    return address;
}

// An IPv4 entry of a no_proxy list, with "/bits" or without (all 32 bits).
bool ipv4_entry_matches(std::string_view entry, std::uint32_t host) {
    int bits = 32;
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        const std::string_view count = entry.substr(slash + 1);
        if (count.empty() || count.size() > 2) return false;
        bits = 0;
        for (const char c : count) {
            if (c < '0' || c > '9') return false;
            bits = bits * 10 + (c - '0');
        }
        if (bits > 32) return false;
        entry = entry.substr(0, slash);
    }
    const std::optional<std::uint32_t> address = ipv4_of(entry);
    if (!address) return false;
    // "/0" matches every IPv4 host, but the address before the slash must still be a valid one.
    if (bits == 0) return true;
    const std::uint32_t mask = bits == 32 ? 0xffffffffU : ~(0xffffffffU >> bits);
    return (*address & mask) == (host & mask);
}

// `text` matches `pattern` as a whole, "*" standing for any run of
// characters (letter case already folded by the caller).
bool glob_matches(std::string_view pattern, std::string_view text) {
    // Only the last "*" seen is ever retried, which is enough because an earlier one has already
    // matched as early as it could. With "*.ab" and "x.a.ab", the first try at ".a" fails on the
    // next character, the star then takes more, and the final ".ab" matches.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            // `resume` grows with each retry, so the star takes one more character each time and
            // the loop ends.
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end match an empty run; any other rest of the pattern means the text was
    // too short.
    return p == pattern.size();
}

// The entries of a list separated by any of `separators`, blanks trimmed,
// empty ones left out.
std::vector<std::string_view> entries_of(std::string_view list, std::string_view separators) {
    // The views point into `list`, so they are valid only as long as its text is.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find_first_of(separators, start), list.size());
        const std::string_view entry = trim_blanks(list.substr(start, end - start));
        if (!entry.empty()) out.push_back(entry);
        // When no separator is left, `end` is the list's size and this step goes past it, which
        // ends the loop.
        start = end + 1;
    }
    return out;
}

// The entries of a no_proxy list in our reading, close to libcurl's: blanks,
// an entry up to a blank or comma, blanks; a comma (or several) goes on to the next
// entry, anything else ends the list.
std::vector<std::string_view> no_proxy_entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_blank(list[i])) ++i;
        const std::size_t start = i;
        while (i < list.size() && !is_blank(list[i]) && list[i] != ',') ++i;
        // Nothing is stored when the list starts with a comma, as in ",a", where the first round
        // finds an empty entry.
        if (i > start) out.push_back(list.substr(start, i - start));
        while (i < list.size() && is_blank(list[i])) ++i;
        // "a b,c" gives only "a": after the blank comes "b" and not a comma, so "c" is never
        // reached.
        if (i >= list.size() || list[i] != ',') break;
        while (i < list.size() && list[i] == ',') ++i;
    }
    return out;
}

// The VariableReader that https_proxy_for passes to the rules in `detail`, which read no
// environment themselves.
std::optional<std::string> variable_text(std::string_view name) {
    const std::optional<fs::path> value = environment_variable(name);
    if (!value) return std::nullopt;
#ifdef _WIN32
    return text::to_utf8(path_text(*value));
#else
    return value->native();
#endif
}

#ifdef _WIN32
std::string wide_text(const wchar_t* wide) {
    // A setting that is absent arrives as a null pointer and becomes an empty list, which names no
    // proxy and matches no host.
    if (wide == nullptr) return {};
    return text::to_utf8(path_text(fs::path(std::wstring(wide))));
}

// The user's Internet Options proxy for HTTPS to `host`. An automatic
// configuration script (lpszAutoConfigUrl) and automatic detection
// (fAutoDetect) are not run.
std::optional<std::string> internet_options_https_proxy(std::string_view host) {
    // The strings WinHTTP hands over, freed on every way out (a conversion
    // below may throw).
    struct Strings {
        // Zeroed, so that the destructor finds null pointers when the call below fails before
        // filling them.
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        Strings() = default;
        // A copy would free the same strings a second time.
        Strings(const Strings&) = delete;
        Strings& operator=(const Strings&) = delete;
        ~Strings() {
            for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
                if (text != nullptr) GlobalFree(text);
            }
        }
    } strings;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&strings.config)) return std::nullopt;
    const std::string proxy_list = wide_text(strings.config.lpszProxy);
    const std::string bypass = wide_text(strings.config.lpszProxyBypass);
    return detail::internet_options_proxy(proxy_list, bypass, host);
}
#endif

}  // namespace

namespace detail {

std::string url_host(std::string_view url) {
    const std::size_t scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, as a password may hold one itself: "u:p@q@host" gives "host".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // Brackets come before the search for a port, since an IPv6 literal is full of colons:
    // "[::1]:80" gives "::1". Without the closing bracket the host is empty.
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

std::optional<std::string> environment_proxy(const VariableReader& variable) {
    for (const std::string_view name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        std::optional<std::string> value = variable(name);
        // An empty value does not end the search: with https_proxy set to nothing, all_proxy can
        // still apply.
        if (value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::string environment_no_proxy(const VariableReader& variable) {
    for (const std::string_view name : {"no_proxy", "NO_PROXY"}) {
        std::optional<std::string> value = variable(name);
        if (value && !value->empty()) return std::move(*value);
    }
    return {};
}

bool no_proxy_matches(std::string_view no_proxy, std::string_view host) {
    // Tested before the empty host, so "*" covers even a URL from which no host could be taken.
    if (no_proxy == "*") return true;
    if (host.empty()) return false;
    const std::optional<std::uint32_t> ipv4 = ipv4_of(host);
    std::string name = lower_ascii(host);
    // "example.org." and "example.org" name the same host; entries lose their trailing dot below
    // too.
    if (!ipv4 && name.ends_with('.')) name.pop_back();
    for (std::string_view entry : no_proxy_entries(no_proxy)) {
        if (ipv4) {
            if (ipv4_entry_matches(entry, *ipv4)) return true;
            continue;
        }
        if (entry.ends_with('.')) entry.remove_suffix(1);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        // An entry such as "." is empty by now, and an empty text is a tail of every name.
        if (entry.empty()) continue;
        const std::string lowered = lower_ascii(entry);
        if (lowered == name) return true;
        if (lowered.size() < name.size() && name.ends_with(lowered) && name[name.size() - lowered.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

std::optional<std::string> internet_options_proxy(std::string_view proxy_list, std::string_view bypass,
                                                  std::string_view host) {
    std::optional<std::string_view> chosen;
    bool schemes_named = false;
    for (const std::string_view entry : entries_of(proxy_list, "; \t\r\n")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) continue;
        schemes_named = true;
        if (lower_ascii(trim_blanks(entry.substr(0, equals))) == "https") {
            chosen = trim_blanks(entry.substr(equals + 1));
            break;
        }
    }
    if (!schemes_named) {
        const std::vector<std::string_view> entries = entries_of(proxy_list, "; \t\r\n");
        if (!entries.empty()) chosen = entries.front();
    }
    // An entry "https=" with nothing after it leaves `chosen` empty and counts as no proxy.
    if (!chosen || chosen->empty() || bypass_matches(bypass, host)) return std::nullopt;
    std::string proxy(*chosen);
    if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
    return proxy;
}

bool bypass_matches(std::string_view bypass, std::string_view host) {
    if (host.empty()) return false;
    const std::string name = lower_ascii(host);
    for (const std::string_view entry : entries_of(bypass, "; \t\r\n")) {
        const std::string pattern = lower_ascii(entry);
        if (pattern == "<local>") {
            // The colon test keeps an IPv6 address such as "::1", which has no dot either, from
            // passing as a local name.
            if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
        } else if (glob_matches(pattern, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

// No value means a direct connection. A proxy from the environment settles the matter: when its
// no_proxy list matches the host, the request goes direct and the Internet Options are not
// consulted.
std::optional<std::string> https_proxy_for(std::string_view url) {
    const std::string host = detail::url_host(url);
    if (std::optional<std::string> proxy = detail::environment_proxy(variable_text)) {
        if (detail::no_proxy_matches(detail::environment_no_proxy(variable_text), host)) return std::nullopt;
        return proxy;
    }
#ifdef _WIN32
    return internet_options_https_proxy(host);
#else
    return std::nullopt;
#endif
}

}  // namespace quorvane::platform
