// What the sources of the name-reference scan share: the builder of the
// index (name_refs_index.cpp) and the scan with its results (name_refs.cpp).
// Only they and their tests include it.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/core/editor/name_refs.hpp"
#include "quorvane/core/base/text.hpp"

namespace quorvane::name_refs::detail {

constexpr bool is_ascii_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
constexpr bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// Whether a kind's strings may be code (one of SCRIPT_KINDS).
constexpr bool is_script_kind(ReferenceKind kind) {
    return std::find(SCRIPT_KINDS.begin(), SCRIPT_KINDS.end(), kind) != SCRIPT_KINDS.end();
}

// UTF-8 in which every surrogate, escaped bytes included, keeps its
// three-byte form: the gathered texts then never hold the separator byte,
// and a name is encoded exactly as the texts it is searched in. Only the
// escaped bytes differ from the member codec, which gives their raw byte.
inline std::string scan_bytes(TextView text) { return text::utf8_surrogatepass(text); }

// The one-level Lua unescaping of bytes that the script search applies.
std::string lua_unescape(std::string_view bytes);

// One site of an index as plain values: a gathered text with its member,
// path, kind and the times it stands there; a blob as its size and kind.
struct SiteRecord {
    std::string text;
    Text member;
    std::vector<std::string> path;
    ReferenceKind kind = ReferenceKind::other_field;
    std::uint64_t count = 0;

    auto operator<=>(const SiteRecord&) const = default;
    bool operator==(const SiteRecord&) const = default;
};

// Every site and blob of an index, sorted: two indexes that hold the same
// give the same records, whatever the order they gathered them in.
std::vector<SiteRecord> records(const NameReferenceIndex& index);
// The same of the index `scan_names` keeps for the editor, brought up to
// the current state.
std::vector<SiteRecord> followed_records(const editor::Editor& editor);
// How many times that index was built from nothing (not followed).
std::size_t follower_builds(const editor::Editor& editor);

}  // namespace quorvane::name_refs::detail
