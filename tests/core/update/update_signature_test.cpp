/*
 * Checks how a signed update manifest is verified, from the bare Ed25519 equation up to the
 * address of the package file. Signatures come from the signer tool or from published vectors, and
 * some answers are compared with OpenSSL's own. Keys and scalars that a signer would not produce
 * are built as big numbers and written out as 32 little-endian bytes. Many envelope cases take a
 * correctly signed envelope, spoil one part and compare the refusal text, which shows the check
 * that stopped it. The signing key pair for envelopes is shared by the whole process.
 */
#include "quorvane/core/update/update_signature.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/update/update_fixtures.hpp"
#include "tools/update/signer.hpp"

namespace {

using namespace quorvane::update_signature;
using quorvane_test::update::envelope;
using quorvane_test::update::manifest;
using quorvane_test::update::test_keys;
using quorvane_test::update::trusted;
using quorvane_test::update::TEST_KEY_ID;

// Reads two digits per byte, so "af82" gives the bytes AF 82. An empty string gives an empty
// result, which the first RFC vector needs for its message.
std::string from_hex(std::string_view hex) {
    std::string out;
    // The bound i + 1 < size keeps each substr at two digits; a single digit left at the end would
    // be dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// A length of 0 is allowed and gives an empty string without calling RAND_bytes.
std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0) RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

// A number as 32 little-endian bytes.
std::string little_endian(const mpz_class& value) {
    // The buffer starts as 32 zero bytes because mpz_export writes just the bytes the number
    // needs. The value 1 becomes 01 followed by 31 zeros. The value must be below 2^256, since
    // mpz_export knows nothing of the buffer's size.
    std::string out(32, '\0');
    std::size_t count = 0;
    // The order argument -1 puts the least significant byte first, with words of one byte.
    mpz_export(out.data(), &count, -1, 1, 0, 0, value.get_mpz_t());
    return out;
}

// The inverse of little_endian, for a string of any length; used to read S out of a signature as a
// number.
mpz_class from_little_endian(std::string_view bytes) {
    mpz_class r;
    mpz_import(r.get_mpz_t(), bytes.size(), -1, 1, 0, 0, bytes.data());
    return r;
}

// The prime of the field that Ed25519 coordinates live in. A key's y is canonical when it is below
// P.
const mpz_class P = (mpz_class(1) << 255) - 19;
// The order of the base point B: [L]B is the neutral element, so S and S + L give the same point.
// A valid S is below L.
const mpz_class L = (mpz_class(1) << 252) + mpz_class("27742317777372353535851937790883648493");

// The envelope's message for a payload, and the opened manifest's product.
std::string open_text(const std::string& raw) {
    // Folds both outcomes into one string, so a table can hold "accepted" beside the refusal
    // texts. Just SignatureError is caught: a JsonDepthError passes through to the caller.
    try {
        open_envelope(raw, trusted(), "quorvane");
        return "accepted";
    } catch (const SignatureError& e) {
        return e.what();
    }
}

// Signs the payload with the format tag in front, as signing_message builds it, not the bare
// payload. The result is the raw 64 bytes, before base64.
std::string sign_raw(const std::string& payload) {
    return quorvane_tools::sign(test_keys().private_key, signing_message(payload));
}

std::string envelope_json(const nlohmann::ordered_json& members) { return members.dump(); }

// Gives the members of a valid envelope as an object still open to change. A test can replace one
// of them before dumping, and the signature stays the one made over the original payload.
nlohmann::ordered_json envelope_members(const std::string& payload) {
    return {{"format", "zel-update/1"},
            {"key_id", TEST_KEY_ID},
            {"payload", quorvane_tools::base64(payload)},
            {"signature", quorvane_tools::base64(sign_raw(payload))}};
}

// --- Ed25519 -----------------------------------------------------------------

struct Vector {
    // All four fields are hexadecimal text. Decoded, the secret and the public key are 32 bytes
    // each and the signature is 64: R in the first half, S in the second.
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

// RFC 8032 section 7.1: TEST 1, 2, 3 and SHA(abc).
const std::array<Vector, 4> RFC_VECTORS = {{
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
}};

// Each vector must first be reproduced by the signer, then pass verify, and then fail once the
// message, R or S is altered.
TEST(UpdateSignatureVerify, RfcVectorsVerifyAndTamperedOnesDoNot) {
    for (const Vector& v : RFC_VECTORS) {
        SCOPED_TRACE(v.public_key);
        const std::string key = from_hex(v.public_key);
        const std::string message = from_hex(v.message);
        const std::string signature = from_hex(v.signature);
        // The table itself, against OpenSSL: the secret gives this key and signature.
        EXPECT_EQ(quorvane_tools::key_pair_of(from_hex(v.secret)).public_key, key);
        // Ed25519 signing is deterministic, so the signature can be compared byte for byte.
        EXPECT_EQ(quorvane_tools::sign(from_hex(v.secret), message), signature);

        EXPECT_TRUE(verify(key, message, signature));
        EXPECT_FALSE(verify(key, message + "x", signature));
        std::string bad = signature;
        // Byte 0 lies in R, the first 32 bytes of the signature.
        bad[0] = static_cast<char>(bad[0] ^ 1);
        EXPECT_FALSE(verify(key, message, bad));
        bad = signature;
        // Byte 40 lies in S, bytes 32 to 63, so both halves are shown to matter.
        bad[40] = static_cast<char>(bad[40] ^ 0x10);
        EXPECT_FALSE(verify(key, message, bad));
    }
}

// The fixed seed repeats the message lengths and the flipped bit positions. The message bytes come
// from RAND_bytes and differ from run to run.
TEST(UpdateSignatureVerify, AgreesWithOpenSslOnRandomMessages) {
    std::mt19937 random(20261215);
    for (int round = 0; round < 60; ++round) {
        const quorvane_tools::KeyPair pair = quorvane_tools::generate_key_pair();
        // Lengths run from 0 to 299, so an empty message can occur.
        const std::string message = random_bytes(random() % 300);
        const std::string signature = quorvane_tools::sign(pair.private_key, message);
        ASSERT_TRUE(verify(pair.public_key, message, signature)) << round;
        ASSERT_TRUE(quorvane_tools::openssl_verify(pair.public_key, message, signature));

        // One flipped bit anywhere: message, signature or key.
        const auto flip = [&](std::string s) {
            // An empty message has no bit to flip; one byte in its place still makes it differ
            // from what was signed.
            if (s.empty()) return std::string("\x01");
            const std::size_t bit = random() % (s.size() * 8);
            // Bit 13, for example, is in byte 13 / 8 = 1 with the mask 1 << 5 = 0x20.
            s[bit / 8] = static_cast<char>(s[bit / 8] ^ (1 << (bit % 8)));
            return s;
        };
        const std::string m2 = flip(message);
        const std::string s2 = flip(signature);
        const std::string k2 = flip(pair.public_key);
        EXPECT_EQ(verify(pair.public_key, m2, signature), quorvane_tools::openssl_verify(pair.public_key, m2, signature));
        EXPECT_EQ(verify(pair.public_key, message, s2), quorvane_tools::openssl_verify(pair.public_key, message, s2));
        // For a changed key the test asks just that both verifiers agree. A flipped message or
        // signature must also be refused outright, as the next two checks say.
        EXPECT_EQ(verify(k2, message, signature), quorvane_tools::openssl_verify(k2, message, signature));
        EXPECT_FALSE(verify(pair.public_key, m2, signature));
        EXPECT_FALSE(verify(pair.public_key, message, s2));
    }
}

TEST(UpdateSignatureVerify, SPlusLIsRefusedThoughItGivesTheSamePoint) {
    const quorvane_tools::KeyPair pair = quorvane_tools::generate_key_pair();
    const std::string message = "manifest";
    const std::string signature = quorvane_tools::sign(pair.private_key, message);
    ASSERT_TRUE(verify(pair.public_key, message, signature));
    // S is the second half of the signature.
    const mpz_class s = from_little_endian(std::string_view(signature).substr(32));
    // Since [L]B is the neutral element, the equation still holds with S + L, and what refuses it
    // is the rule S < L. The sum is below 2L, so it fits in 32 bytes.
    const std::string malleable = signature.substr(0, 32) + little_endian(s + L);
    EXPECT_FALSE(verify(pair.public_key, message, malleable));
    EXPECT_FALSE(quorvane_tools::openssl_verify(pair.public_key, message, malleable));
}

TEST(UpdateSignatureVerify, BadKeysAndLengthsMakeEverySignatureInvalid) {
    const quorvane_tools::KeyPair pair = quorvane_tools::generate_key_pair();
    const std::string signature = quorvane_tools::sign(pair.private_key, "m");
    // y >= p (p, p + 1 and the largest 255-bit value), with either sign bit.
    for (const mpz_class& y : std::vector<mpz_class>{P, P + 1, (mpz_class(1) << 255) - 1}) {
        // A key holds y in its low 255 bits and the sign of x in the top bit of byte 31. All three
        // values of y fit in 255 bits, so they can be written down although they are not below p.
        for (const bool sign : {false, true}) {
            std::string key = little_endian(y);
            if (sign) key[31] = static_cast<char>(key[31] | 0x80);
            EXPECT_FALSE(verify(key, "m", signature));
        }
    }
    // y = 1 and y = p - 1 give x = 0: with the sign bit set there is no point.
    for (const mpz_class& y : std::vector<mpz_class>{mpz_class(1), P - 1}) {
        // With y = 1 or y = p - 1, y squared is 1, which makes x = 0. Zero has no odd counterpart,
        // so a set sign bit names no point.
        std::string key = little_endian(y);
        key[31] = static_cast<char>(key[31] | 0x80);
        EXPECT_FALSE(verify(key, "m", signature));
    }
    // y = 2 has no x on the curve.
    EXPECT_FALSE(verify(little_endian(2), "m", signature));
    // Wrong lengths.
    EXPECT_FALSE(verify(pair.public_key.substr(0, 31), "m", signature));
    // Both lengths are tested from either side: 31 and 33 bytes for the key, 63 and 65 for the
    // signature. Verify must answer false here rather than throw.
    EXPECT_FALSE(verify(pair.public_key + "x", "m", signature));
    EXPECT_FALSE(verify(pair.public_key, "m", signature.substr(0, 63)));
    EXPECT_FALSE(verify(pair.public_key, "m", signature + "x"));
    EXPECT_FALSE(verify("", "", ""));
}

TEST(UpdateSignatureVerify, SmallOrderKeysGetNoTestOfTheirOwn) {
    // The neutral element as key: [k](-A) vanishes, so R = [S]B holds for any
    // message. The check is cofactorless and has no small-order test, so such
    // a signature is accepted, exactly as the equation says.
    const std::string neutral_key = little_endian(1);
    // [S]B for S = 1 is the base point, whose encoding is its y = 4/5 with an even x.
    mpz_class five_inverse;
    // Division modulo P is multiplication by the inverse, so 4/5 is 4 times the inverse of 5,
    // reduced modulo P.
    mpz_invert(five_inverse.get_mpz_t(), mpz_class(5).get_mpz_t(), P.get_mpz_t());
    const mpz_class base_y = (4 * five_inverse) % P;
    // R is the base point and S is 1. The encoding of R needs no sign bit because the base point's
    // x is even.
    const std::string signature = little_endian(base_y) + little_endian(1);
    // One signature fits two different messages: the hash of the message is multiplied by the
    // neutral element and drops out.
    EXPECT_TRUE(verify(neutral_key, "anything", signature));
    EXPECT_TRUE(verify(neutral_key, "", signature));
}

// The signature R = [1]B, S = 1 holds for the neutral element as key (see
// above), so only the key decoding can refuse these encodings of it: y = p + 1
// (y >= p, which read modulo p would be the neutral element) and y = 1 with
// the sign bit set (x = 0 cannot be negative).
TEST(UpdateSignatureVerify, NonCanonicalNeutralKeysAreRefusedByTheDecoding) {
    mpz_class five_inverse;
    mpz_invert(five_inverse.get_mpz_t(), mpz_class(5).get_mpz_t(), P.get_mpz_t());
    const std::string signature = little_endian((4 * five_inverse) % P) + little_endian(1);
    // Shows that the signature holds under the canonical key. Without this the refusals below
    // could come from a wrong signature instead of from the key's encoding.
    ASSERT_TRUE(verify(little_endian(1), "m", signature));
    std::string signed_zero = little_endian(1);
    signed_zero[31] = static_cast<char>(signed_zero[31] | 0x80);
    for (const std::string& key : {little_endian(P + 1), signed_zero}) EXPECT_FALSE(verify(key, "m", signature));
}

// --- strict base64 and key ids -------------------------------------------------

TEST(UpdateSignatureBase64, StrictTable) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"Zm9vYmFy", std::string("foobar")},
        {"+/+/", std::string("\xfb\xff\xbf")},
        {"Zg=", std::nullopt},        // short padding
        {"Zg", std::nullopt},         // no padding
        {"Zm9v\n", std::nullopt},     // line break
        {"Zm 9v", std::nullopt},      // blank
        {"Zg==Zm9v", std::nullopt},   // something after the padding
        {"Z===", std::nullopt},       // too much padding
        {"=Zm9", std::nullopt},       // padding first
        {"Zm9-", std::nullopt},       // URL-safe alphabet
        {"Zm9_", std::nullopt},
        {"Zm9\xC3\xA9", std::nullopt},  // not ASCII
        {"Zg=a", std::nullopt},
    };
    // An empty text must decode to an empty string, which is a value; no value means the text was
    // refused.
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_base64_strict(text), bytes) << text;
}

// The accepted and refused ids mark the edges: 64 characters pass and 65 do not, and a dot or a
// hyphen may stand inside an id but not first.
TEST(UpdateSignatureBase64, KeyIdRule) {
    EXPECT_TRUE(is_key_id("zel-update-2026a"));
    EXPECT_TRUE(is_key_id("a"));
    EXPECT_TRUE(is_key_id("0.a_b-c"));
    EXPECT_TRUE(is_key_id(std::string(64, 'k')));
    EXPECT_FALSE(is_key_id(""));
    EXPECT_FALSE(is_key_id(std::string(65, 'k')));
    EXPECT_FALSE(is_key_id("-a"));
    EXPECT_FALSE(is_key_id(".a"));
    EXPECT_FALSE(is_key_id("a b"));
    EXPECT_FALSE(is_key_id("a/b"));
    EXPECT_FALSE(is_key_id("ä"));
}

// --- the envelope ----------------------------------------------------------------

TEST(UpdateSignatureEnvelope, OpensAManifestSignedByATrustedKey) {
    const std::string payload = manifest().dump();
    const nlohmann::json opened = open_envelope(envelope(payload), trusted(), "quorvane");
    // Both sides are plain json objects, so the comparison is by content and the order of members
    // plays no part.
    EXPECT_EQ(opened, nlohmann::json::parse(payload));
}

// Each step of the envelope with its text, in order.
TEST(UpdateSignatureEnvelope, StepTable) {
    const std::string payload = manifest().dump();
    // Sets one member on a fresh copy, adding it if it is new, so cases do not affect one another.
    // The signature is not made again, which is why a changed payload ends at the signature step.
    const auto with = [&](const char* key, const nlohmann::ordered_json& value) {
        nlohmann::ordered_json e = envelope_members(payload);
        e[key] = value;
        return envelope_json(e);
    };
    const auto without = [&](const char* key) {
        nlohmann::ordered_json e = envelope_members(payload);
        e.erase(key);
        return envelope_json(e);
    };
    // This payload is signed properly by envelope(), so it passes the signature step and is
    // stopped by the product check.
    const std::string other_product_payload = [&] {
        nlohmann::ordered_json m = manifest();
        m["product"] = "another";
        return m.dump();
    }();
    const std::string array_payload = "[" + payload + "]";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // 1. JSON text
        {"{", "更新情報（update.json）の形式が不正です。"},
        {"", "更新情報（update.json）の形式が不正です。"},
        {"\xff\xfe{\x00", "更新情報（update.json）の形式が不正です。"},  // odd UTF-16
        {"{\"format\": \"\xC3\"}", "更新情報（update.json）の形式が不正です。"},  // not UTF-8
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "更新情報（update.json）の形式が不正です。"},  // a second mark
        // 2. format
        {"[]", "更新情報の形式（format）に対応していません。"},
        {"\"zel-update/1\"", "更新情報の形式（format）に対応していません。"},
        {without("format"), "更新情報の形式（format）に対応していません。"},
        {with("format", "zel-update/2"), "更新情報の形式（format）に対応していません。"},
        {with("format", 1), "更新情報の形式（format）に対応していません。"},
        // 3. key id
        {without("key_id"), "更新情報の署名鍵がこの版の知らないものです。更新しません。"},
        {with("key_id", 5), "更新情報の署名鍵がこの版の知らないものです。更新しません。"},
        {with("key_id", "test-other"), "更新情報の署名鍵がこの版の知らないものです。更新しません。"},
        {with("key_id", "-test-run"), "更新情報の署名鍵がこの版の知らないものです。更新しません。"},
        // 4. payload, then signature
        {without("payload"), "更新情報の本体がありません。"},
        {with("payload", nullptr), "更新情報の本体がありません。"},
        {with("payload", 12), "更新情報の本体がありません。"},
        {with("payload", "not base64!"), "更新情報の本体の形式が不正です。"},
        {without("signature"), "更新情報の署名がありません。"},
        {with("signature", nullptr), "更新情報の署名がありません。"},
        {with("signature", "@@@@"), "更新情報の署名の形式が不正です。"},
        // 5. signature
        {with("signature", quorvane_tools::base64(std::string(64, '\0'))),
         "更新情報の署名が正しくありません（改ざんの可能性）。更新しません。"},
        {with("signature", quorvane_tools::base64(sign_raw(payload).substr(0, 63))),
         "更新情報の署名が正しくありません（改ざんの可能性）。更新しません。"},
        {with("payload", quorvane_tools::base64(payload + " ")),
         "更新情報の署名が正しくありません（改ざんの可能性）。更新しません。"},
        // 6. payload as JSON
        {envelope("not json"), "更新情報の本体の形式が不正です。"},
        {envelope(array_payload), "更新情報の本体の形式が不正です。"},
        {envelope("\xEF\xBB\xBF" + payload), "更新情報の本体の形式が不正です。"},
        {envelope("{\"product\": \"quorvane\", \"x\": \"\xff\"}"), "更新情報の本体の形式が不正です。"},
        // 7. product
        {envelope(other_product_payload), "更新情報が別の製品のものです。更新しません。"},
        {envelope("{\"version\": \"1.0.0\"}"), "更新情報が別の製品のものです。更新しません。"},
        {envelope("{\"product\": 1}"), "更新情報が別の製品のものです。更新しません。"},
        // 8. accepted
        {envelope(payload), "accepted"},
        {with("extra", "ignored"), "accepted"},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(open_text(raw), text) << raw;
}

TEST(UpdateSignatureEnvelope, OnlyThePayloadBytesAsReceivedAreSigned) {
    const nlohmann::ordered_json m = manifest();
    const std::string payload = m.dump();
    nlohmann::ordered_json e = envelope_members(payload);
    // The same manifest with other white space and member order.
    nlohmann::json reordered = nlohmann::json::parse(payload);
    // Parsing into plain json sorts the members by name, and dump(2) adds indentation. The content
    // is equal but the bytes are not, and the signature still belongs to the old bytes.
    e["payload"] = quorvane_tools::base64(reordered.dump(2));
    EXPECT_EQ(open_text(envelope_json(e)), "更新情報の署名が正しくありません（改ざんの可能性）。更新しません。");
}

TEST(UpdateSignatureEnvelope, StepsRunInOrder) {
    // The first three envelopes below each carry more than one fault, and the text returned shows
    // which check ran first.
    const std::string payload = manifest().dump();
    // A valid signature but another format tag: step 2, before the key id.
    nlohmann::ordered_json e = envelope_members(payload);
    e["format"] = "zel-update/0";
    e["key_id"] = "unknown";
    EXPECT_EQ(open_text(envelope_json(e)), "更新情報の形式（format）に対応していません。");
    // An unknown key id is refused before any base64 is decoded.
    e = envelope_members(payload);
    e["key_id"] = "unknown";
    e["payload"] = "not base64";
    EXPECT_EQ(open_text(envelope_json(e)), "更新情報の署名鍵がこの版の知らないものです。更新しません。");
    // A line break in the payload's base64 is refused at step 4.
    e = envelope_members(payload);
    std::string b64 = e["payload"];
    // Position 8 is between two groups of four characters, so the base64 is sound apart from the
    // line break.
    b64.insert(8, "\n");
    e["payload"] = b64;
    // AAAA is valid base64 for three zero bytes. It would be refused at step 5 for its length, so
    // the payload's text shows that step 4 came first.
    e["signature"] = "AAAA";
    EXPECT_EQ(open_text(envelope_json(e)), "更新情報の本体の形式が不正です。");
    // The trusted key itself is decoded first.
    EXPECT_THROW(
        {
            try {
                open_envelope(envelope(payload), {{TEST_KEY_ID, "not a key"}}, "quorvane");
            } catch (const SignatureError& err) {
                EXPECT_STREQ(err.what(), "更新情報の公開鍵の形式が不正です。");
                // Thrown again so that EXPECT_THROW around the block sees the exception after its
                // text was compared.
                throw;
            }
        },
        SignatureError);
    // A key of the wrong length ends at the signature check.
    try {
        // The base64 of 31 bytes is well formed, so decoding the key succeeds and the wrong length
        // shows up as a failed signature.
        open_envelope(envelope(payload), {{TEST_KEY_ID, quorvane_tools::base64(std::string(31, 'k'))}}, "quorvane");
        ADD_FAILURE();
    } catch (const SignatureError& err) {
        EXPECT_STREQ(err.what(), "更新情報の署名が正しくありません（改ざんの可能性）。更新しません。");
    }
}

TEST(UpdateSignatureEnvelope, ReadsUtf16AndUtf32Text) {
    const std::string utf8 = envelope(manifest().dump());
    // Writes the envelope in code units of 2 or 4 bytes, in either byte order, with or without a
    // byte order mark.
    const auto widen = [&](int width, bool big, bool mark) {
        std::string out;
        const auto put = [&](std::uint32_t c) {
            for (int k = 0; k < width; ++k) {
                // Big-endian puts the high byte first: with a width of 2, k = 0 gives a shift of
                // 8. Little-endian starts with a shift of 0, so the mark FEFF becomes FF FE.
                const int shift = 8 * (big ? width - 1 - k : k);
                out.push_back(static_cast<char>(c >> shift & 0xFF));
            }
        };
        if (mark) put(0xFEFF);
        for (const char c : utf8) put(static_cast<unsigned char>(c));  // the envelope is ASCII
        return out;
    };
    // Eight combinations in all. In the four without a mark, the width and byte order have to be
    // found from the text itself.
    for (const int width : {2, 4}) {
        for (const bool big : {false, true}) {
            for (const bool mark : {false, true}) {
                EXPECT_EQ(open_text(widen(width, big, mark)), "accepted") << width << big << mark;
            }
        }
    }
    EXPECT_EQ(open_text("\xEF\xBB\xBF" + utf8), "accepted");
    // A lone surrogate in UTF-16 cannot be decoded.
    std::string broken = widen(2, false, true);
    // These bytes are U+D800 in little-endian order, the first half of a pair with no second half.
    // The length is given because the string starts with a zero byte.
    broken += std::string("\x00\xD8", 2);
    EXPECT_EQ(open_text(broken), "更新情報（update.json）の形式が不正です。");
}

TEST(UpdateSignatureEnvelope, DeepNestingFailsDistinguishably) {
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    EXPECT_THROW(open_envelope(deep, trusted(), "quorvane"), JsonDepthError);
    // The envelope itself is shallow and correctly signed, so this depth failure comes from
    // parsing the payload inside it.
    const std::string deep_payload = "{\"product\": \"quorvane\", \"x\": " + deep + "}";
    EXPECT_THROW(open_envelope(envelope(deep_payload), trusted(), "quorvane"), JsonDepthError);
    // Not a SignatureError.
    try {
        // The SignatureError handler stands first on purpose: if JsonDepthError were derived from
        // it, that handler would catch the failure and the test would fail.
        open_envelope(deep, trusted(), "quorvane");
    } catch (const SignatureError&) {
        ADD_FAILURE() << "a depth failure is not a SignatureError";
    } catch (const JsonDepthError&) {
    }
}

TEST(UpdateSignatureEnvelope, SigningMessageIsTheTagALineFeedAndThePayload) {
    // The tag has 12 characters, and with the line feed and 3 payload bytes that makes 16. The
    // explicit lengths keep the zero byte, which must be signed like any other.
    EXPECT_EQ(signing_message(std::string("a\0b", 3)), std::string("zel-update/1\na\0b", 16));
    EXPECT_EQ(signing_message(""), "zel-update/1\n");
}

// --- the package address -----------------------------------------------------------

TEST(UpdateSignatureFileUrl, ResolvesBesideTheManifest) {
    const std::string name = "Quorvane-0.5.0-win64.zip";
    EXPECT_EQ(file_url("https://dl.example.org/updates/quorvane/update.json", "files/" + name),
              "https://dl.example.org/updates/quorvane/files/" + name);
    // The user, host and port stay, while the query and fragment of the manifest's address are
    // dropped.
    EXPECT_EQ(file_url("https://user@dl.example.org:8443/updates/quorvane/update.json?x=1#top", "files/" + name),
              "https://user@dl.example.org:8443/updates/quorvane/files/" + name);
    EXPECT_EQ(file_url("http://127.0.0.1:8080/update.json", "files/a"), "http://127.0.0.1:8080/files/a");
    // An address without a path counts as the root folder.
    EXPECT_EQ(file_url("http://127.0.0.1:8080", "files/a"), "http://127.0.0.1:8080/files/a");
    // Dot segments are resolved first: /a/./b/../c/ becomes /a/c/.
    EXPECT_EQ(file_url("https://h/a/./b/../c/update.json", "files/a"), "https://h/a/c/files/a");
}

TEST(UpdateSignatureFileUrl, RefusesEveryOtherPath) {
    const std::string base = "https://dl.example.org/updates/quorvane/update.json";
    // Two dots in a row are refused even inside a name, as in files/a..zip, where they are no step
    // to a parent folder.
    const std::vector<std::string> refused = {
        "files/../x.zip",      "files/a..zip",      "files/a/b.zip",     "files/.hidden",
        "files/" + std::string(202, 'a'),           "https://evil.example/files/a.zip",
        "/files/a.zip",        "//evil.example/a",  "files/",            "file/a.zip",
        "files/a.zip?x",       "files/a.zip#x",     "files/a b",         "files/-a",
        "files/ä.zip",         "",
    };
    for (const std::string& path : refused) {
        try {
            file_url(base, path);
            // Reached when file_url returns an address instead of throwing; the path is printed to
            // identify the case.
            ADD_FAILURE() << path;
        } catch (const SignatureError& e) {
            EXPECT_STREQ(e.what(), "更新情報のファイルの場所が不正です。");
        }
    }
    // The longest name that passes has 201 characters; the table above holds 202 as refused.
    EXPECT_NO_THROW(file_url(base, "files/" + std::string(201, 'a')));
    // A manifest address without scheme or authority gives no package address.
    EXPECT_THROW(file_url("/updates/update.json", "files/a"), SignatureError);
    EXPECT_THROW(file_url("update.json", "files/a"), SignatureError);
}

}  // namespace
