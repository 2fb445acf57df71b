// Ed25519 keys and signed update envelopes, through OpenSSL: what the tests
// and the `quorvane-update-sign` tool use to make an `update.json` from a
// manifest. Private keys live only in memory or in a file the user names;
// none is ever part of the repository.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane_tools {

struct KeyPair {
    std::string private_key;  // the 32-byte seed
    std::string public_key;   // the 32-byte public key
};

// A new key pair from the system's random generator.
KeyPair generate_key_pair();

// The pair of a 32-byte private key.
KeyPair key_pair_of(std::string_view private_key);

// The 64-byte Ed25519 signature of `message`.
std::string sign(std::string_view private_key, std::string_view message);

// OpenSSL's own verification, for cross-checks.
bool openssl_verify(std::string_view public_key, std::string_view message, std::string_view signature);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// The JSON text of an envelope around `manifest` (its bytes as they are):
// format "zel-update/1", the key id, the payload and the signature of
// "zel-update/1\n" + manifest.
std::string make_envelope(std::string_view manifest, std::string_view key_id, std::string_view private_key);

// A private key as PKCS#8 PEM, and back (raises std::runtime_error).
std::string private_key_pem(std::string_view private_key);
std::string private_key_from_pem(std::string_view pem);

}  // namespace quorvane_tools
