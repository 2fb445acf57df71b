// Ed25519 verification (RFC 8032 section 5.1.7) in plain arbitrary-precision
// arithmetic modulo p. Only public data is handled, so nothing here needs to
// run in constant time.
#include <gmpxx.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <optional>

#include "quorvane/core/update/update_signature.hpp"

namespace quorvane::update_signature {

namespace {

struct Point {
    mpz_class X, Y, Z, T;
};

struct Curve {
    mpz_class p;         // 2^255 - 19
    mpz_class L;         // the order of the base point
    mpz_class d;         // -121665/121666 mod p
    mpz_class d2;        // 2d mod p
    mpz_class sqrt_m1;   // 2^((p-1)/4) mod p
    mpz_class x_power;   // (p+3)/8
    Point base;
};

mpz_class mod_p(const mpz_class& value, const mpz_class& p) {
    mpz_class r;
    mpz_mod(r.get_mpz_t(), value.get_mpz_t(), p.get_mpz_t());
    return r;
}

mpz_class inverse(const mpz_class& value, const mpz_class& p) {
    mpz_class r;
    mpz_invert(r.get_mpz_t(), value.get_mpz_t(), p.get_mpz_t());
    return r;
}

mpz_class power(const mpz_class& base, const mpz_class& exponent, const mpz_class& p) {
    mpz_class r;
    mpz_powm(r.get_mpz_t(), base.get_mpz_t(), exponent.get_mpz_t(), p.get_mpz_t());
    return r;
}

// x from y and the sign bit (RFC 8032 section 5.1.3); no value when there is
// none.
std::optional<mpz_class> recover_x(const Curve& c, const mpz_class& y, bool sign);

const Curve& curve() {
    static const Curve c = [] {
        Curve k;
        mpz_ui_pow_ui(k.p.get_mpz_t(), 2, 255);
        k.p -= 19;
        mpz_ui_pow_ui(k.L.get_mpz_t(), 2, 252);
        k.L += mpz_class("27742317777372353535851937790883648493");
        k.d = mod_p(mpz_class(-121665) * inverse(mpz_class(121666), k.p), k.p);
        k.d2 = mod_p(2 * k.d, k.p);
        k.sqrt_m1 = power(mpz_class(2), (k.p - 1) / 4, k.p);
        k.x_power = (k.p + 3) / 8;
        const mpz_class y = mod_p(4 * inverse(mpz_class(5), k.p), k.p);
        const mpz_class x = *recover_x(k, y, false);
        k.base = Point{x, y, 1, mod_p(x * y, k.p)};
        return k;
    }();
    return c;
}

std::optional<mpz_class> recover_x(const Curve& c, const mpz_class& y, bool sign) {
    const mpz_class& p = c.p;
    const mpz_class yy = mod_p(y * y, p);
    const mpz_class x2 = mod_p((yy - 1) * inverse(mod_p(c.d * yy + 1, p), p), p);
    if (x2 == 0) {
        if (sign) return std::nullopt;
        return mpz_class(0);
    }
    mpz_class x = power(x2, c.x_power, p);
    if (mod_p(x * x - x2, p) != 0) x = mod_p(x * c.sqrt_m1, p);
    if (mod_p(x * x - x2, p) != 0) return std::nullopt;
    if (mpz_odd_p(x.get_mpz_t()) != static_cast<int>(sign)) x = p - x;
    return x;
}

// Working numbers of the point arithmetic, kept across the additions of one
// scalar multiplication so that they are not allocated again and again.
struct Scratch {
    mpz_class a, b, c, d, e, f, g, h, t;
};

// The unified addition of RFC 8032 section 5.1.4 (doubling uses it too):
// A = (Y1-X1)(Y2-X2), B = (Y1+X1)(Y2+X2), C = 2d T1 T2, D = 2 Z1 Z2,
// E = B-A, F = D-C, G = D+C, H = B+A; the sum is (EF, GH, FG, EH). `out`
// may be P or Q: both are read before it is written.
void add_into(const Curve& c, Point& out, const Point& P, const Point& Q, Scratch& s) {
    mpz_srcptr p = c.p.get_mpz_t();
    mpz_sub(s.a.get_mpz_t(), P.Y.get_mpz_t(), P.X.get_mpz_t());
    mpz_sub(s.t.get_mpz_t(), Q.Y.get_mpz_t(), Q.X.get_mpz_t());
    mpz_mul(s.a.get_mpz_t(), s.a.get_mpz_t(), s.t.get_mpz_t());
    mpz_mod(s.a.get_mpz_t(), s.a.get_mpz_t(), p);
    mpz_add(s.b.get_mpz_t(), P.Y.get_mpz_t(), P.X.get_mpz_t());
    mpz_add(s.t.get_mpz_t(), Q.Y.get_mpz_t(), Q.X.get_mpz_t());
    mpz_mul(s.b.get_mpz_t(), s.b.get_mpz_t(), s.t.get_mpz_t());
    mpz_mod(s.b.get_mpz_t(), s.b.get_mpz_t(), p);
    mpz_mul(s.c.get_mpz_t(), P.T.get_mpz_t(), Q.T.get_mpz_t());
    mpz_mod(s.c.get_mpz_t(), s.c.get_mpz_t(), p);
    mpz_mul(s.c.get_mpz_t(), s.c.get_mpz_t(), c.d2.get_mpz_t());
    mpz_mod(s.c.get_mpz_t(), s.c.get_mpz_t(), p);
    mpz_mul(s.d.get_mpz_t(), P.Z.get_mpz_t(), Q.Z.get_mpz_t());
    mpz_mul_2exp(s.d.get_mpz_t(), s.d.get_mpz_t(), 1);
    mpz_mod(s.d.get_mpz_t(), s.d.get_mpz_t(), p);
    mpz_sub(s.e.get_mpz_t(), s.b.get_mpz_t(), s.a.get_mpz_t());
    mpz_sub(s.f.get_mpz_t(), s.d.get_mpz_t(), s.c.get_mpz_t());
    mpz_add(s.g.get_mpz_t(), s.d.get_mpz_t(), s.c.get_mpz_t());
    mpz_add(s.h.get_mpz_t(), s.b.get_mpz_t(), s.a.get_mpz_t());
    mpz_mul(out.X.get_mpz_t(), s.e.get_mpz_t(), s.f.get_mpz_t());
    mpz_mod(out.X.get_mpz_t(), out.X.get_mpz_t(), p);
    mpz_mul(out.Y.get_mpz_t(), s.g.get_mpz_t(), s.h.get_mpz_t());
    mpz_mod(out.Y.get_mpz_t(), out.Y.get_mpz_t(), p);
    mpz_mul(out.Z.get_mpz_t(), s.f.get_mpz_t(), s.g.get_mpz_t());
    mpz_mod(out.Z.get_mpz_t(), out.Z.get_mpz_t(), p);
    mpz_mul(out.T.get_mpz_t(), s.e.get_mpz_t(), s.h.get_mpz_t());
    mpz_mod(out.T.get_mpz_t(), out.T.get_mpz_t(), p);
}

// Double-and-add from the lowest bit, starting at the neutral element.
Point multiply(const Curve& c, const mpz_class& scalar, Point P, Scratch& s) {
    Point Q{0, 1, 1, 0};
    const std::size_t bits = mpz_sizeinbase(scalar.get_mpz_t(), 2);
    for (std::size_t i = 0; i < bits; ++i) {
        if (mpz_tstbit(scalar.get_mpz_t(), i) != 0) add_into(c, Q, Q, P, s);
        add_into(c, P, P, P, s);
    }
    return Q;
}

mpz_class from_little_endian(const unsigned char* bytes, std::size_t size) {
    mpz_class r;
    mpz_import(r.get_mpz_t(), size, -1, 1, 0, 0, bytes);
    return r;
}

std::array<unsigned char, 32> encode(const Curve& c, const Point& P) {
    const mpz_class z_inverse = inverse(P.Z, c.p);
    const mpz_class x = mod_p(P.X * z_inverse, c.p);
    const mpz_class y = mod_p(P.Y * z_inverse, c.p);
    std::array<unsigned char, 32> out{};
    std::size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, y.get_mpz_t());
    if (mpz_odd_p(x.get_mpz_t()) != 0) out[31] |= 0x80;
    return out;
}

// SHA-512 of the three pieces, as a little-endian number.
std::optional<mpz_class> challenge(std::string_view r, std::string_view key, std::string_view message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return std::nullopt;
    unsigned char digest[64];
    unsigned int size = 0;
    const bool ok = EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, r.data(), r.size()) == 1 &&
                    EVP_DigestUpdate(ctx, key.data(), key.size()) == 1 &&
                    (message.empty() || EVP_DigestUpdate(ctx, message.data(), message.size()) == 1) &&
                    EVP_DigestFinal_ex(ctx, digest, &size) == 1 && size == sizeof digest;
    EVP_MD_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return from_little_endian(digest, sizeof digest);
}

}  // namespace

bool verify(std::string_view public_key, std::string_view message, std::string_view signature) noexcept {
    try {
        if (public_key.size() != 32 || signature.size() != 64) return false;
        const Curve& c = curve();

        // The key A: y with bit 255 cleared, that bit the sign of x.
        std::array<unsigned char, 32> key_bytes;
        std::memcpy(key_bytes.data(), public_key.data(), 32);
        const bool sign = (key_bytes[31] & 0x80) != 0;
        key_bytes[31] &= 0x7F;
        const mpz_class y = from_little_endian(key_bytes.data(), 32);
        if (y >= c.p) return false;
        const std::optional<mpz_class> x = recover_x(c, y, sign);
        if (!x) return false;

        // R stays bytes; S must lie below L.
        const std::string_view r = signature.substr(0, 32);
        const mpz_class s = from_little_endian(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32);
        if (s >= c.L) return false;

        std::optional<mpz_class> k = challenge(r, public_key, message);
        if (!k) return false;
        *k = mod_p(*k, c.L);

        // [S]B + [k](-A), encoded, against R's bytes.
        const Point negative_a{mod_p(c.p - *x, c.p), y, 1, mod_p(c.p - mod_p(*x * y, c.p), c.p)};
        Scratch scratch;
        Point sum = multiply(c, s, c.base, scratch);
        add_into(c, sum, sum, multiply(c, *k, negative_a, scratch), scratch);
        const std::array<unsigned char, 32> encoded = encode(c, sum);
        return std::memcmp(encoded.data(), r.data(), 32) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace quorvane::update_signature
