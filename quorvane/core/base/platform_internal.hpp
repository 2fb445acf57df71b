// Internals of the platform module shared with its tests: the pieces of the
// system's proxy setting that are plain text rules, so that every system's
// rules are tested on any system, the choice of the heap's huge pages, and
// the fault hook for the module's other sources.
#pragma once

#include <filesystem>

#include "quorvane/core/base/platform.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::platform::detail {

// The host of a URL ("scheme://user@host:port/path"): no user part, no port,
// the brackets of an IPv6 literal removed; empty when there is none.
std::string url_host(std::string_view url);

// An environment variable's value; no value when unset. An empty value
// counts as unset for the proxy variables, as libcurl counts it.
using VariableReader = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy the environment names for HTTPS: the first of https_proxy,
// HTTPS_PROXY, all_proxy and ALL_PROXY that is set and not empty.
std::optional<std::string> environment_proxy(const VariableReader& variable);

// The first of no_proxy and NO_PROXY that is set and not empty, else empty.
std::string environment_no_proxy(const VariableReader& variable);

// Whether a no_proxy list sends `host` direct, in our reading, close to
// libcurl's (which never applies: requests set their no_proxy list):
// the whole list is "*", or an entry of the comma-separated list (blanks
// around it ignored, then one leading and one trailing dot; an entry followed
// by anything but a comma ends the list) equals the host or is a tail of it
// that follows a dot, letter case ignored. For an IPv4 host the entries are
// IPv4 addresses, each optionally with "/bits"; an IPv6 host is compared as
// text (no prefix lengths).
bool no_proxy_matches(std::string_view no_proxy, std::string_view host);

// The proxy of the Windows Internet Options proxy list for HTTPS to `host`:
// the list's "https=" entry, or, when no entry names a scheme, its first
// entry; "http://" is put before an entry without a scheme. No value when
// there is none or `bypass` matches the host.
std::optional<std::string> internet_options_proxy(std::string_view proxy_list, std::string_view bypass,
                                                  std::string_view host);

// Whether an Internet Options bypass list (entries separated by ";" or
// blanks) matches `host`: "<local>" matches a host name without a dot, any
// other entry the whole host with "*" standing for any run of characters,
// letter case ignored.
bool bypass_matches(std::string_view bypass, std::string_view host);

// A range of addresses [begin, end).
struct AddressRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;

    bool empty() const { return end <= begin; }
    bool operator==(const AddressRange&) const = default;
};

// The size of a transparent huge page, and the smallest text for which the
// heap is backed by them (`prepare_heap_for_text`).
inline constexpr std::uintptr_t HUGE_PAGE_BYTES = std::uintptr_t{2} << 20;
inline constexpr std::uint64_t LARGE_TEXT_BYTES = std::uint64_t{8} << 20;

// What of the heap's `reserve` to ask to be backed by huge pages before a
// text of `text_bytes` is read, when the memory handed out so far ends at
// `used_end`: nothing for a text below LARGE_TEXT_BYTES; else the whole huge
// pages of the reserve above both its start and `used_end` (empty when none).
AddressRange huge_page_range(AddressRange reserve, std::uintptr_t used_end, std::uint64_t text_bytes);

// Runs the fault hook (`set_fault_hook`), if any, for an operation on
// `path`: true when it makes the operation fail, which the caller then
// leaves undone.
bool fault_hook_refuses(Operation operation, const std::filesystem::path& path);

}  // namespace quorvane::platform::detail
