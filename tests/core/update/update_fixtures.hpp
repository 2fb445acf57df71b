// What the update tests share: a key pair made per run, manifests and signed
// envelopes built from them, a loopback source that trusts the key, the
// bundle list of a set of files, and the detail and message of a refusal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/core/base/digest.hpp"
#include "quorvane/core/update/update_signature.hpp"
#include "quorvane/core/update/updater.hpp"
#include "tools/update/signer.hpp"

namespace quorvane_test {

// The window program's executable as built, or empty when the build has none
// (the update tests run it as the update helper).
inline std::string update_program() {
#ifdef QUORVANE_UPDATE_PROGRAM
    return QUORVANE_UPDATE_PROGRAM;
#else
    return {};
#endif
}

}  // namespace quorvane_test

namespace quorvane_test::update {

inline constexpr const char* TEST_KEY_ID = "test-run";

// One key pair per test process: no private key lives anywhere else.
inline const quorvane_tools::KeyPair& test_keys() {
    static const quorvane_tools::KeyPair keys = quorvane_tools::generate_key_pair();
    return keys;
}

inline quorvane::update_signature::TrustedKeys trusted() {
    return {{TEST_KEY_ID, quorvane_tools::base64(test_keys().public_key)}};
}

// A manifest for `version` whose package is `size` bytes with `sha256`.
inline nlohmann::ordered_json manifest(const std::string& version = "0.5.0", std::int64_t size = 1234,
                                       const std::string& sha256 = std::string(64, 'a')) {
    const std::string name = "Quorvane-" + version + "-win64.zip";
    nlohmann::ordered_json m;
    m["product"] = "quorvane";
    m["version"] = version;
    m["published"] = "2026-12-01T00:00:00Z";
    m["notes"] = "Fixes.\nMore fixes.";
    m["portable"] = {{"name", name}, {"path", "files/" + name}, {"sha256", sha256}, {"size", size}};
    return m;
}

// update.json around `payload` (its bytes as given), signed with the test key.
inline std::string envelope(const std::string& payload, const std::string& key_id = TEST_KEY_ID) {
    return quorvane_tools::make_envelope(payload, key_id, test_keys().private_key);
}

// A loopback source at `manifest_url` that trusts the test key.
inline quorvane::updater::UpdateSource loopback_source(const std::string& manifest_url) {
    return quorvane::updater::UpdateSource{manifest_url, true,
                                           {{TEST_KEY_ID, quorvane_tools::base64(test_keys().public_key)}}};
}

// What an UpdateError says: its detail and its message.
struct Refusal {
    std::string detail;
    std::string message;
};

// The refusal `f` raises as an UpdateError, or no value when it raises none.
template <class F>
std::optional<Refusal> refusal_of(F&& f) {
    try {
        f();
    } catch (const quorvane::updater::UpdateError& e) {
        return Refusal{e.detail(), e.message()};
    }
    return std::nullopt;
}

// The SHA-256 of `bytes` in lower-case hexadecimal.
inline std::string sha256_hex(const std::string& bytes) {
    quorvane::digest::Sha256 sha;
    sha.update(bytes);
    return quorvane::digest::to_hex(sha.finish());
}

// MANIFEST.json of a bundle of these files (path -> bytes).
inline std::string bundle_manifest_text(const std::map<std::string, std::string>& files) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [path, bytes] : files) {
        list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    }
    return nlohmann::ordered_json{{"algorithm", "SHA-256"}, {"files", list}}.dump(1);
}

}  // namespace quorvane_test::update
