/*
 * Turns the raw bytes of a signed update envelope into a manifest that a known key vouches for,
 * and builds the address of the package beside it. The bytes are first brought to UTF-8 and
 * parsed, then the format tag and key id are checked, the base64 members decoded and the signature
 * verified; only after that is the payload parsed and its product compared. Each step relies on
 * the ones before it, so their order matters. Helpers report bad input as an empty optional, a
 * null pointer or false, and the callers turn that into a refusal with a sentence for the user.
 */
#include "quorvane/core/update/update_signature.hpp"

#include <array>
#include <cstdint>

#include "quorvane/core/base/json_text.hpp"
#include "quorvane/core/base/text.hpp"
#include "quorvane/core/base/url.hpp"

namespace quorvane::update_signature {

namespace {

// Used twice: decode_json_bytes strips one leading mark, and parse_json refuses text that still
// starts with one, so an envelope with two marks is not accepted.
constexpr std::string_view BOM_UTF8 = "\xEF\xBB\xBF";

// Being noreturn, it lets callers dereference a pointer or optional right after the check that
// calls it. It must keep throwing on every path.
[[noreturn]] void refuse_signature(const char* text) { refuse<SignatureError>(text); }

// --- text encodings --------------------------------------------------------

bool is_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t len = text::utf8_sequence_length(p + i, bytes.size() - i);
        // A length of 0 means no well-formed sequence starts here; it must end the loop, since
        // adding 0 to i would never advance.
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool append_code_point(std::string& out, std::uint32_t c) {
    // Catches what the decoders let through: a low surrogate without a high one in UTF-16, and any
    // surrogate or value above 0x10FFFF in UTF-32.
    if (c > 0x10FFFF || text::is_surrogate(static_cast<char32_t>(c))) return false;
    text::append_bytes(out, static_cast<char32_t>(c));
    return true;
}

std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The low half occupies bytes i + 2 and i + 3, so both must exist before unit(i + 2)
            // reads them.
            if (i + 3 >= bytes.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries 10 bits. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200, plus
            // 0x10000, gives 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            // Skips the low half; together with the loop's own step the pair consumes four bytes.
            i += 2;
        }
        if (!append_code_point(out, c)) return std::nullopt;
    }
    return out;
}

std::optional<std::string> from_utf32(std::string_view bytes, bool big_endian) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t c = 0;
        for (int k = 0; k < 4; ++k) {
            // Reads the most significant byte first in either order: little-endian 41 00 00 00 is
            // taken from index 3 down to 0 and gives 0x41.
            const auto b = static_cast<unsigned char>(bytes[i + (big_endian ? k : 3 - k)]);
            c = c << 8 | b;
        }
        if (!append_code_point(out, c)) return std::nullopt;
    }
    return out;
}

// --- JSON ------------------------------------------------------------------

// Parses UTF-8 JSON text; no value when it is not JSON (a byte-order mark
// included: the reader would skip one); a text nested too deeply raises.
std::optional<nlohmann::json> parse_json(std::string_view utf8) {
    if (utf8.starts_with(BOM_UTF8)) return std::nullopt;
    json_text::Read read = json_text::parse_bounded(utf8);
    // Tested before the value is returned, so that excessive depth reaches the caller as its own
    // exception and is not mistaken for text that is not JSON.
    if (read.too_deep) throw JsonDepthError(read.reason);
    return std::move(read.value);
}

// Step 4 of the envelope: one value decoded by strict base64.
std::string decode_member(const std::string* value, const char* missing, const char* malformed) {
    if (value == nullptr) refuse_signature(missing);
    std::optional<std::string> bytes = decode_base64_strict(*value);
    if (!bytes) refuse_signature(malformed);
    return std::move(*bytes);
}

// 1 to `longest` ASCII letters, digits, ".", "_" and "-", the first a letter
// or a digit: the rule of key ids and of package file names.
bool is_plain_name(std::string_view text, std::size_t longest) {
    const auto plain = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // The empty test must stay ahead of text[0].
    if (text.empty() || text.size() > longest || !plain(text[0])) return false;
    for (const char c : text) {
        if (!plain(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// Accepts a single file name directly under the prefix: "files/app-1.2.zip" passes, while
// "files/sub/app.zip" fails because "/" is not a name character. The limit of 201 counts the name
// without the prefix, and ".." is refused even inside a name, as in "files/a..b".
bool is_package_path(std::string_view path) {
    constexpr std::string_view prefix = "files/";
    if (!path.starts_with(prefix)) return false;
    return is_plain_name(path.substr(prefix.size()), 201) && path.find("..") == std::string_view::npos;
}

constexpr const char* BAD_FILE_PLACE = "更新情報のファイルの場所が不正です。";

}  // namespace

bool is_key_id(std::string_view text) { return is_plain_name(text, 64); }

const std::string* text_member(const nlohmann::json& object, const char* name) {
    // For a JSON value that is not an object, find gives end(), so the result is null. The
    // returned pointer refers into `object` and is valid only while that value lives unchanged.
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    // Built at compile time; -1 marks every byte outside the alphabet. "=" is also -1, but the
    // loop handles it before the lookup.
    static constexpr auto TABLE = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
        return t;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last group, in its last one or two places.
                if (!last || k < 2) return std::nullopt;
                ++padding;
                values[k] = 0;
                continue;
            }
            // Once padding has begun, only more padding may follow: "TQ=A" is refused here.
            if (padding > 0) return std::nullopt;
            values[k] = TABLE[static_cast<unsigned char>(c)];
            if (values[k] < 0) return std::nullopt;
        }
        // Four 6-bit values form 24 bits, and each "=" drops one output byte. For "TWE=" the
        // values 19, 22, 4, 0 give 0x4D6100, and with one padding character only 4D 61 ("Ma") is
        // written.
        const std::uint32_t group = static_cast<std::uint32_t>(values[0]) << 18 | static_cast<std::uint32_t>(values[1]) << 12 |
                                    static_cast<std::uint32_t>(values[2]) << 6 | static_cast<std::uint32_t>(values[3]);
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
    }
    return out;
}

std::optional<std::string> decode_json_bytes(std::string_view raw) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
    // The four-byte marks come first because FF FE 00 00 also starts with the UTF-16 mark FF FE.
    // The explicit length 4 is needed since these literals contain zero bytes, at which a plain
    // conversion would stop.
    if (raw.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) return from_utf32(raw.substr(4), true);
    if (raw.starts_with(std::string_view("\xFF\xFE\x00\x00", 4))) return from_utf32(raw.substr(4), false);
    if (raw.starts_with("\xFE\xFF")) return from_utf16(raw.substr(2), true);
    if (raw.starts_with("\xFF\xFE")) return from_utf16(raw.substr(2), false);
    if (raw.starts_with(BOM_UTF8)) raw.remove_prefix(BOM_UTF8.size());
    else if (raw.size() >= 4) {
        // RFC 4627 section 3: the first two characters are ASCII, so the
        // zero bytes among the first four tell the encoding.
        if (at(0) == 0 && at(1) == 0) return from_utf32(raw, true);
        if (at(0) == 0) return from_utf16(raw, true);
        // Must precede the next test: 7B 00 00 00 is UTF-32, 7B 00 22 00 is UTF-16, and both have
        // a zero second byte.
        if (at(1) == 0 && at(2) == 0 && at(3) == 0) return from_utf32(raw, false);
        if (at(1) == 0) return from_utf16(raw, false);
    } else if (raw.size() >= 2) {
        // Too short for the four-byte pattern, yet enough for one UTF-16 character, such as the
        // digit in 00 31. Three bytes with such a zero are then refused for their odd length.
        if (at(0) == 0) return from_utf16(raw, true);
        if (at(1) == 0) return from_utf16(raw, false);
    }
    if (!is_utf8(raw)) return std::nullopt;
    return std::string(raw);
}

// The tag is part of the signed bytes, so a signature made over the payload alone, or under
// another tag, does not match.
std::string signing_message(std::string_view payload) {
    std::string message(FORMAT);
    message.push_back('\n');
    message.append(payload);
    return message;
}

nlohmann::json open_envelope(std::string_view raw, const TrustedKeys& trusted_keys, std::string_view product) {
    // 1. JSON text in UTF-8, UTF-16 or UTF-32.
    const std::optional<std::string> text = decode_json_bytes(raw);
    std::optional<nlohmann::json> envelope;
    if (text) envelope = parse_json(*text);
    // Undecodable bytes and text that is not JSON end in the same refusal.
    if (!envelope) refuse_signature("更新情報（update.json）の形式が不正です。");

    // 2. The format tag.
    const std::string* format = envelope->is_object() ? text_member(*envelope, "format") : nullptr;
    if (format == nullptr || *format != FORMAT) refuse_signature("更新情報の形式（format）に対応していません。");

    // 3. A key id this version knows.
    const std::string* key_id = text_member(*envelope, "key_id");
    // The id's form is checked before the lookup; a missing, ill-formed or unknown id all yield
    // end() and share one refusal.
    const auto key = key_id != nullptr && is_key_id(*key_id) ? trusted_keys.find(*key_id) : trusted_keys.end();
    if (key == trusted_keys.end()) refuse_signature("更新情報の署名鍵がこの版の知らないものです。更新しません。");

    // 4. The key, the payload and the signature, in this order.
    const std::string public_key =
        decode_member(&key->second, "更新情報の公開鍵がありません。", "更新情報の公開鍵の形式が不正です。");
    const std::string payload = decode_member(text_member(*envelope, "payload"), "更新情報の本体がありません。",
                                              "更新情報の本体の形式が不正です。");
    const std::string signature = decode_member(text_member(*envelope, "signature"), "更新情報の署名がありません。",
                                                "更新情報の署名の形式が不正です。");

    // 5. The signature over the payload bytes as received.
    if (!verify(public_key, signing_message(payload), signature)) {
        refuse_signature("更新情報の署名が正しくありません（改ざんの可能性）。更新しません。");
    }

    // 6. Only now is the payload read: UTF-8 JSON, an object.
    std::optional<nlohmann::json> manifest;
    // Stricter than for the envelope: the payload is not passed through decode_json_bytes, so
    // UTF-16, UTF-32 or a leading byte-order mark is refused here.
    if (is_utf8(payload)) manifest = parse_json(payload);
    if (!manifest || !manifest->is_object()) refuse_signature("更新情報の本体の形式が不正です。");

    // 7. Meant for this product.
    const std::string* manifest_product = text_member(*manifest, "product");
    // The product is read from the signed payload, so a manifest validly signed for another
    // product still stops here.
    if (manifest_product == nullptr || *manifest_product != product) {
        refuse_signature("更新情報が別の製品のものです。更新しません。");
    }
    return std::move(*manifest);
}

std::string file_url(std::string_view manifest_url, std::string_view path) {
    if (!is_package_path(path)) refuse_signature(BAD_FILE_PLACE);
    const std::optional<std::string> resolved = url::resolve_relative_path(manifest_url, path);
    if (!resolved) refuse_signature(BAD_FILE_PLACE);
    const std::optional<url::UrlParts> base = url::split(manifest_url);
    const std::optional<url::UrlParts> result = url::split(*resolved);
    // Checks the outcome of the resolution as well as the path: the package must keep the
    // manifest's scheme and authority and carry no query or fragment.
    if (!base || !result || result->scheme != base->scheme || !result->has_authority ||
        result->authority != base->authority || result->query || result->fragment) {
        refuse_signature(BAD_FILE_PLACE);
    }
    return *resolved;
}

}  // namespace quorvane::update_signature
