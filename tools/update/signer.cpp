/*
 * Makes and checks Ed25519 signatures through OpenSSL and wraps a signed manifest in a JSON
 * envelope. Keys cross the interface as raw 32-byte strings; each operation builds a temporary
 * OpenSSL key from them and frees it on return, so no state is kept between calls. Errors raise
 * std::runtime_error through fail, except in openssl_verify, which answers false.
 */
#include "tools/update/signer.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quorvane_tools {

namespace {

// The deleters let unique_ptr free OpenSSL objects on every path, including when fail throws.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("Ed25519: ") + what); }

// OpenSSL takes size as the room in the buffer and sets it to the bytes written, so both the
// result and the size are checked.
std::string raw_key(EVP_PKEY* key, bool private_part) {
    std::string out(32, '\0');
    std::size_t size = out.size();
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    const int ok = private_part ? EVP_PKEY_get_raw_private_key(key, bytes, &size)
                                : EVP_PKEY_get_raw_public_key(key, bytes, &size);
    if (ok != 1 || size != 32) fail("cannot read a raw key");
    return out;
}

Key private_key_object(std::string_view private_key) {
    // The length is checked first because OpenSSL is handed a bare pointer and the fixed count 32,
    // and would read past a shorter string.
    if (private_key.size() != 32) fail("a private key has 32 bytes");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(private_key.data()), 32));
    if (!key) fail("cannot load the private key");
    return key;
}

}  // namespace

// The raw pointer must start as null so that OpenSSL allocates the key itself. Ownership passes to
// Key only after generation has succeeded.
KeyPair generate_key_pair() {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) fail("key generation failed");
    const Key key(raw);
    return KeyPair{raw_key(key.get(), true), raw_key(key.get(), false)};
}

// The public half is derived from the private one, so the two always match.
KeyPair key_pair_of(std::string_view private_key) {
    const Key key = private_key_object(private_key);
    return KeyPair{std::string(private_key), raw_key(key.get(), false)};
}

std::string sign(std::string_view private_key, std::string_view message) {
    const Key key = private_key_object(private_key);
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // Ed25519 hashes internally, so the digest argument must be null and the message is signed in
    // one call, not in updates.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        size != 64) {
        fail("signing failed");
    }
    return signature;
}

// A public key of the wrong length gives false, not an exception. OpenSSL can return 0 or a
// negative value on failure, hence the comparison with 1.
bool openssl_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    if (public_key.size() != 32) return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                              reinterpret_cast<const unsigned char*>(public_key.data()), 32));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four characters: 32 bytes make 11 groups and 44
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Missing bytes count as zero bits, and n data bytes yield n + 1 characters before the
        // padding. The single byte 0x4D gives the group 0x4D0000, whose first two values are 19
        // and 16, so the output is "TQ==".
        unsigned group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out.push_back(k <= n ? ALPHABET[group >> (18 - 6 * k) & 0x3F] : '=');
        }
    }
    return out;
}

std::string make_envelope(std::string_view manifest, std::string_view key_id, std::string_view private_key) {
    // The signature covers the format line plus the manifest, while the payload holds the manifest
    // alone. A verifier must put the same line in front, so a change here has to be made in the
    // format field as well.
    std::string message = "zel-update/1\n";
    message.append(manifest);
    // The key id goes through the JSON library for quoting; base64 text has no character that
    // needs escaping.
    return "{\"format\": \"zel-update/1\", \"key_id\": " + nlohmann::json(std::string(key_id)).dump() +
           ", \"payload\": \"" + base64(manifest) + "\", \"signature\": \"" + base64(sign(private_key, message)) +
           "\"}\n";
}

std::string private_key_pem(std::string_view private_key) {
    const Key key = private_key_object(private_key);
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM text is not encrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        fail("cannot write the private key");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data pointer refers to memory owned by the BIO, so the bytes are copied before it is
    // freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string private_key_from_pem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) fail("cannot read the key file");
    const Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold keys of other types, so the type is checked before the raw bytes are read.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) fail("the key file holds no Ed25519 private key");
    return raw_key(key.get(), true);
}

}  // namespace quorvane_tools
