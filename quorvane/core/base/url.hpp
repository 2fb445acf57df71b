// URLs as the program reads them (the update code, the tile requests): split
// into their parts (RFC 3986, appendix B, with the authority taken apart into
// user information, host and port) and merged with a relative path (RFC 3986
// section 5.2); text::percent_decode decodes their escapes. Nothing here
// resolves names or touches the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::url {

struct UrlParts {
    std::string scheme;                   // as written; empty when there is none
    bool has_authority = false;           // "//" followed the scheme
    std::string authority;                // user information, host and port as written
    std::optional<std::string> userinfo;  // the text before the last "@", when there is one
    std::string host;                     // as written; without the brackets of an IPv6 literal
    std::optional<int> port;              // a port that is written (digits after ":")
    std::string path;
    std::optional<std::string> query;     // after "?", without it
    std::optional<std::string> fragment;  // after "#", without it
};

// The parts of `url`, or no value when its authority does not split (an
// unclosed "[" of an IPv6 literal, text after its "]" that is not a port) or
// a written port is not a number from 0 to 65535. A scheme is recognised
// only when it is an ASCII letter followed by letters, digits, "+", "-" or
// "." before the first ":" (and no "/" comes before that ":"); otherwise
// there is no scheme. With or without one, a text that then starts with "//"
// has an authority up to the next "/", "?" or "#" ("//host/p": host "host",
// path "/p"; "//host:81?q": port 81, empty path, query "q"); what follows,
// up to "?" or "#", is the path.
std::optional<UrlParts> split(std::string_view url);

// Writes the parts back: scheme ":" "//" authority path "?" query "#" fragment,
// each only when present.
std::string join(const UrlParts& parts);

// The path with "." and ".." segments removed (RFC 3986 section 5.2.4).
std::string remove_dot_segments(std::string_view path);

// Resolves a relative-path reference (no scheme, no authority, not starting
// with "/", no query or fragment) against `base`: the reference takes the
// place of the last segment of the base path, and the base's query and
// fragment are dropped. No value when `base` has no scheme or no authority.
std::optional<std::string> resolve_relative_path(std::string_view base, std::string_view reference);

}  // namespace quorvane::url
