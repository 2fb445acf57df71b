// SHA-256 over OpenSSL, fed in pieces.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

struct SHA256state_st;

namespace quorvane::digest {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // Ends the hash; the object is used up afterwards.
    Sha256Digest finish();

private:
    std::unique_ptr<SHA256state_st> ctx_;
};

// Lower-case hexadecimal digits of a digest.
std::string to_hex(const Sha256Digest& digest);

}  // namespace quorvane::digest
