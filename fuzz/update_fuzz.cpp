// Fuzz target of the update envelope and manifest: open_update (the
// envelope check) and parse_manifest over arbitrary bytes, with a test key
// made for the run.
//
// The first byte picks the mode: even, the rest is update.json as received
// (most inputs end at one of the envelope's steps); odd, the rest is a
// manifest payload, which is signed with the run's key first, so that the
// payload reader and parse_manifest see arbitrary signed bytes. Every input
// either gives a release or is refused with an UpdateError; a release holds
// only what the rules allow.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorvane/core/update/update_signature.hpp"
#include "quorvane/core/update/updater.hpp"

using namespace quorvane;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

struct RunKey {
    EVP_PKEY* key = nullptr;
    std::string public_base64;
};

const RunKey& run_key() {
    static const RunKey k = [] {
        RunKey r;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &r.key) != 1) fail("keygen");
        EVP_PKEY_CTX_free(ctx);
        unsigned char raw[32];
        std::size_t size = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(r.key, raw, &size) != 1) fail("public key");
        r.public_base64 = base64(std::string_view(reinterpret_cast<const char*>(raw), size));
        return r;
    }();
    return k;
}

std::string signed_envelope(std::string_view payload) {
    const std::string message = update_signature::signing_message(payload);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, run_key().key) != 1 ||
        EVP_DigestSign(ctx, signature, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        fail("sign");
    }
    EVP_MD_CTX_free(ctx);
    return "{\"format\":\"zel-update/1\",\"key_id\":\"test-fuzz\",\"payload\":\"" + base64(payload) +
           "\",\"signature\":\"" + base64(std::string_view(reinterpret_cast<const char*>(signature), size)) + "\"}";
}

bool lower_hex(std::string_view s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const updater::UpdateSource source{"http://127.0.0.1:8080/updates/quorvane/update.json", true,
                                       {{"test-fuzz", run_key().public_base64}}};
    const std::string raw = (data[0] & 1) != 0 ? signed_envelope(rest) : std::string(rest);
    updater::Release release;
    try {
        release = updater::parse_manifest(updater::open_update(raw, source), source);
    } catch (const updater::UpdateError& e) {
        if (std::string_view(e.detail()).empty() || e.message().empty()) fail("an empty refusal");
        return 0;
    }
    if (!updater::version_key(release.version)) fail("version");
    if (release.name != updater::expected_package_name(release.version)) fail("name");
    if (release.url != "http://127.0.0.1:8080/updates/quorvane/files/" + release.name) fail("url");
    if (!lower_hex(release.sha256)) fail("sha256");
    if (release.size < 1 || release.size > updater::MAX_PACKAGE_BYTES) fail("size");
    if (release.notes.size() > 4 * updater::MAX_NOTES_CHARS) fail("notes");
    return 0;
}
