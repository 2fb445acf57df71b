// The signed update envelope `update.json`: its format tag, the Ed25519
// check (RFC 8032) of the payload bytes exactly as received, the manifest
// inside it, and the package address beside it.
//
// Everything here is pure: no network, no files, no clock, no shared state;
// safe on any thread. Every refusal is a `SignatureError` whose Japanese
// sentence may be shown as it stands; a JSON text nested beyond the reader's
// bound is a `JsonDepthError` instead, which the caller refuses in its own
// words.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/errors.hpp"

namespace quorvane::update_signature {

inline constexpr std::string_view FORMAT = "zel-update/1";

// A refusal of the envelope: one Japanese sentence for the user.
class SignatureError : public ValueError {
public:
    using ValueError::ValueError;
};

// A JSON text (the envelope or the payload) nested more deeply than the JSON
// reader accepts. Not a SignatureError: the caller refuses it itself.
class JsonDepthError : public ValueError {
public:
    using ValueError::ValueError;
};

// Key id -> the strict base64 text of a 32-byte Ed25519 public key.
using TrustedKeys = std::map<std::string, std::string>;

// Opens `update.json` (`raw`, its bytes) with the trusted keys and returns
// the manifest, a JSON object whose `product` is `product`. Raises
// SignatureError (or JsonDepthError).
nlohmann::json open_envelope(std::string_view raw, const TrustedKeys& trusted_keys, std::string_view product);

// The Ed25519 check: cofactorless, the key decoded strictly (y < p, no x = 0
// with the sign bit), S < L, R compared as bytes. Never throws.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept;

// "zel-update/1", a line feed, then the payload bytes unchanged.
std::string signing_message(std::string_view payload);

// The package URL of the package path (the manifest's `portable.path`)
// beside `manifest_url`. Raises SignatureError.
std::string file_url(std::string_view manifest_url, std::string_view path);

// Strict base64 (RFC 4648 section 4, "=" padding): only that alphabet,
// correctly padded, nothing after the padding, no white space. No value for
// any other text; an empty text gives no bytes.
std::optional<std::string> decode_base64_strict(std::string_view text);

// True for a key id: 1 to 64 ASCII characters, the first a letter or digit,
// the rest letters, digits, ".", "_" or "-".
bool is_key_id(std::string_view text);

// The text of `object`'s member `name`; null when the member is missing or
// not a text. The updater reads the manifest's texts with it too.
const std::string* text_member(const nlohmann::json& object, const char* name);

// JSON bytes as UTF-8 text: UTF-8 by default; a byte-order mark, or the
// pattern of zero bytes at the start (RFC 4627 section 3), selects UTF-8,
// UTF-16 or UTF-32, and the mark is dropped. No value for bytes that are not
// well-formed in the encoding they select.
std::optional<std::string> decode_json_bytes(std::string_view raw);

}  // namespace quorvane::update_signature
