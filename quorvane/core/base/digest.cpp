#include "quorvane/core/base/digest.hpp"

// The digest is OpenSSL's own SHA-256 routine, called directly rather than
// through the EVP interface: the first EVP digest of a process loads the
// library's provider machinery and its configuration, about 2 MiB of the
// library's pages that stay resident for the rest of the session, while the
// routine itself is the same code either way. The direct calls are marked
// deprecated since OpenSSL 3.0, not removed; their result is the same.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <stdexcept>

namespace quorvane::digest {

Sha256::Sha256() : ctx_(std::make_unique<SHA256state_st>()) {
    if (SHA256_Init(ctx_.get()) != 1) throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && SHA256_Update(ctx_.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest d{};
    if (SHA256_Final(d.data(), ctx_.get()) != 1) throw std::runtime_error("SHA-256 finish failed");
    return d;
}

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char b : digest) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0xF]);
    }
    return out;
}

}  // namespace quorvane::digest
