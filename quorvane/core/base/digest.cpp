#include "quorvane/core/base/digest.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace quorvane::digest {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::runtime_error("SHA-256 is not available");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest d{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_, d.data(), &size) != 1 || size != d.size()) {
        throw std::runtime_error("SHA-256 finish failed");
    }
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
