/*
 * Takes a URL apart by cutting the fragment and the query off its end, then the scheme and the
 * authority off its front, and what is left is the path. The authority is split further into user
 * information, host and port, and a failure there fails the whole split. Resolving a relative path
 * splits the base, merges and tidies the path, and joins the parts again. Joining writes the
 * authority text as a whole, so a change to the host or port field alone does not show in the
 * result.
 */
#include "quorvane/core/base/url.hpp"

namespace quorvane::url {

namespace {

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_scheme(std::string_view s) {
    if (s.empty() || !is_alpha(s[0])) return false;
    for (const char c : s) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Reads the port digits after ":"; an empty text is no port written.
bool read_port(std::string_view text, std::optional<int>& port) {
    // "host:" is accepted and leaves the port without a value, just as "host" does.
    if (text.empty()) return true;
    // Five digits at most keep the value within 99999, so the int below cannot overflow. It also
    // refuses a longer port with leading zeros, such as "000080".
    if (text.size() > 5) return false;
    int value = 0;
    for (const char c : text) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535) return false;
    port = value;
    return true;
}

// Needs parts.authority to be set already. On false some fields may be filled; split then drops
// them all.
bool split_authority(UrlParts& parts) {
    std::string_view hostport = parts.authority;
    if (const auto at = hostport.rfind('@'); at != std::string_view::npos) {
        parts.userinfo = std::string(hostport.substr(0, at));
        hostport.remove_prefix(at + 1);
    }
    if (!hostport.empty() && hostport[0] == '[') {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:81" the closing bracket is at 4, so the host is "::1" and the rest is ":81".
        parts.host = std::string(hostport.substr(1, close - 1));
        const std::string_view rest = hostport.substr(close + 1);
        if (rest.empty()) return true;
        if (rest[0] != ':') return false;
        return read_port(rest.substr(1), parts.port);
    }
    if (hostport.find_first_of("[]") != std::string_view::npos) return false;
    // The first colon ends the host, so "a:b:1" leaves "b:1" as the port text, which read_port
    // refuses.
    const auto colon = hostport.find(':');
    parts.host = std::string(hostport.substr(0, colon));
    if (colon == std::string_view::npos) return true;
    return read_port(hostport.substr(colon + 1), parts.port);
}

}  // namespace

std::optional<UrlParts> split(std::string_view url) {
    UrlParts parts;
    std::string_view rest = url;
    // The fragment has to go first because it may hold a "?": "p#a?b" has the fragment "a?b" and
    // no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.find('/') == std::string_view::npos && is_scheme(scheme)) {
            parts.scheme = std::string(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        // Only "/" needs looking for, since "?" and "#" are already cut off. The slash stays with
        // the path.
        const auto slash = rest.find('/');
        parts.has_authority = true;
        parts.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (!split_authority(parts)) return std::nullopt;
    }
    parts.path = std::string(rest);
    return parts;
}

std::string join(const UrlParts& parts) {
    std::string out;
    if (!parts.scheme.empty()) out += parts.scheme + ":";
    if (parts.has_authority) out += "//" + parts.authority;
    out += parts.path;
    if (parts.query) out += "?" + *parts.query;
    if (parts.fragment) out += "#" + *parts.fragment;
    return out;
}

// Moves segments from the front of input to output, and ".." takes the last one back out. For
// "/a/b/../c" the output grows to "/a/b", shrinks to "/a" at "/../", and ends as "/a/c". A ".."
// with nothing left to drop is simply removed.
std::string remove_dot_segments(std::string_view path) {
    std::string input(path);
    std::string output;
    const auto drop_last_segment = [&output] {
        const auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            // Only two of the three characters go, so the slash that starts the next segment
            // stays.
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.erase(0, 3);
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search skips a leading slash; otherwise it would find that one, move nothing and
            // never end.
            const auto next = input.find('/', input[0] == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

std::optional<std::string> resolve_relative_path(std::string_view base, std::string_view reference) {
    std::optional<UrlParts> parts = split(base);
    if (!parts || parts->scheme.empty() || !parts->has_authority) return std::nullopt;
    std::string merged;
    if (parts->path.empty()) {
        merged = "/" + std::string(reference);
    } else {
        // The base path is kept up to and with its last slash: "/a/b.txt" with "c/../d.txt" merges
        // to "/a/c/../d.txt", which becomes "/a/d.txt".
        const auto slash = parts->path.rfind('/');
        merged = (slash == std::string::npos ? std::string{} : parts->path.substr(0, slash + 1)) + std::string(reference);
    }
    parts->path = remove_dot_segments(merged);
    parts->query.reset();
    parts->fragment.reset();
    return join(*parts);
}

}  // namespace quorvane::url
