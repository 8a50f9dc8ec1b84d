#include "core/update/ed25519_strict.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <new>
#include <optional>

namespace corvanta::update {
namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr std::array<unsigned char, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() {
  Bn n(BN_new());
  if (!n) throw std::bad_alloc();
  return n;
}

Bn copy(const Bn& n) {
  Bn c(BN_dup(n.get()));
  if (!c) throw std::bad_alloc();
  return c;
}

Bn bn_word(BN_ULONG w) {
  Bn n = bn();
  BN_set_word(n.get(), w);
  return n;
}

// The curve's constants, computed once: p = 2^255 - 19, d = -121665/121666,
// sqrt(-1) = 2^((p - 1) / 4) and the decoding exponent (p - 5) / 8.
struct Constants {
  Bn p, d, sqrt_minus_one, decode_exponent;
};

const Constants& constants() {
  static const Constants c = [] {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!ctx) throw std::bad_alloc();
    Constants k{bn(), bn(), bn(), bn()};
    BN_set_bit(k.p.get(), 255);
    BN_sub_word(k.p.get(), 19);
    Bn inverse = bn();
    if (!BN_mod_inverse(inverse.get(), bn_word(121666).get(), k.p.get(), ctx.get())) throw std::bad_alloc();
    BN_mod_mul(k.d.get(), inverse.get(), bn_word(121665).get(), k.p.get(), ctx.get());
    BN_mod_sub(k.d.get(), bn_word(0).get(), k.d.get(), k.p.get(), ctx.get());
    Bn exponent = bn();
    BN_copy(exponent.get(), k.p.get());
    BN_sub_word(exponent.get(), 1);
    BN_rshift(exponent.get(), exponent.get(), 2);
    BN_mod_exp(k.sqrt_minus_one.get(), bn_word(2).get(), exponent.get(), k.p.get(), ctx.get());
    BN_copy(k.decode_exponent.get(), k.p.get());
    BN_sub_word(k.decode_exponent.get(), 5);
    BN_rshift(k.decode_exponent.get(), k.decode_exponent.get(), 3);
    return k;
  }();
  return c;
}

// Arithmetic modulo p on OpenSSL big numbers; a feed check needs two
// exponentiations and a few dozen products, so clarity wins over speed.
class Field {
 public:
  Field() : ctx_(BN_CTX_new()), c_(constants()) {
    if (!ctx_) throw std::bad_alloc();
  }

  const Bn& p() const { return c_.p; }
  const Bn& d() const { return c_.d; }
  const Bn& sqrt_minus_one() const { return c_.sqrt_minus_one; }
  const Bn& decode_exponent() const { return c_.decode_exponent; }

  Bn add(const Bn& a, const Bn& b) { return apply(BN_mod_add, a, b); }
  Bn sub(const Bn& a, const Bn& b) { return apply(BN_mod_sub, a, b); }
  Bn mul(const Bn& a, const Bn& b) { return apply(BN_mod_mul, a, b); }
  Bn pow(const Bn& a, const Bn& e) { return apply(BN_mod_exp, a, e); }
  Bn neg(const Bn& a) { return sub(bn_word(0), a); }
  static bool equal(const Bn& a, const Bn& b) { return BN_cmp(a.get(), b.get()) == 0; }

 private:
  template <typename Op>
  Bn apply(Op op, const Bn& a, const Bn& b) {
    Bn r = bn();
    if (!op(r.get(), a.get(), b.get(), c_.p.get(), ctx_.get())) throw std::bad_alloc();
    return r;
  }

  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  const Constants& c_;
};

struct Point {
  Bn x, y;
};

// Point decoding of RFC 8032, section 5.1.3.
std::optional<Point> decode(Field& f, std::span<const unsigned char, 32> encoding) {
  std::array<unsigned char, 32> y_bytes;
  std::copy(encoding.begin(), encoding.end(), y_bytes.begin());
  bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  if (!y) throw std::bad_alloc();
  if (BN_cmp(y.get(), f.p().get()) >= 0) return std::nullopt;

  Bn one = bn_word(1);
  Bn yy = f.mul(y, y);
  Bn u = f.sub(yy, one);
  Bn v = f.add(f.mul(f.d(), yy), one);
  // x = u v^3 (u v^7)^((p - 5) / 8)
  Bn v3 = f.mul(f.mul(v, v), v);
  Bn v7 = f.mul(f.mul(v3, v3), v);
  Bn x = f.mul(f.mul(u, v3), f.pow(f.mul(u, v7), f.decode_exponent()));
  Bn vxx = f.mul(v, f.mul(x, x));
  if (!Field::equal(vxx, u)) {
    if (!Field::equal(vxx, f.neg(u))) return std::nullopt;
    x = f.mul(x, f.sqrt_minus_one());
  }
  if (BN_is_zero(x.get()) && x_odd) return std::nullopt;
  if ((BN_is_odd(x.get()) != 0) != x_odd) x = f.neg(x);
  return Point{std::move(x), std::move(y)};
}

// Doubling in projective coordinates (X : Y : Z), x = X/Z, y = Y/Z, with the
// doubling law of twisted Edwards curves for a = -1. Its denominators are
// 1 - d x^2 y^2 and 1 + d x^2 y^2 (up to sign), never zero because d is not
// a square, so no point needs a special case.
struct Projective {
  Bn x, y, z;
};

Projective twice(Field& f, const Projective& q) {
  Bn xx = f.mul(q.x, q.x);
  Bn yy = f.mul(q.y, q.y);
  Bn zz2 = f.mul(f.add(q.z, q.z), q.z);
  Bn h = f.add(xx, yy);
  Bn sum = f.add(q.x, q.y);
  Bn e = f.sub(h, f.mul(sum, sum));
  Bn g = f.sub(xx, yy);
  Bn ff = f.add(zz2, g);
  return Projective{f.mul(e, ff), f.mul(g, h), f.mul(ff, g)};
}

// A point's order divides 8 exactly when [8]P is the identity (0 : Z : Z).
bool small_order(Field& f, const Point& q) {
  Projective p{copy(q.x), copy(q.y), bn_word(1)};
  for (int i = 0; i < 3; ++i) p = twice(f, p);
  return BN_is_zero(p.x.get()) && Field::equal(p.y, p.z);
}

bool library_verify(const Ed25519Key& key, std::string_view message, const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool ed25519_point_decodes(std::span<const unsigned char, 32> encoding) {
  Field f;
  return decode(f, encoding).has_value();
}

bool ed25519_small_order(std::span<const unsigned char, 32> encoding) {
  Field f;
  auto point = decode(f, encoding);
  return point && small_order(f, *point);
}

bool ed25519_scalar_canonical(std::span<const unsigned char, 32> scalar) {
  for (size_t i = scalar.size(); i-- > 0;) {
    if (scalar[i] != kGroupOrder[i]) return scalar[i] < kGroupOrder[i];
  }
  return false;  // equal to L
}

bool ed25519_verify_strict(const Ed25519Key& key, std::string_view message, const Ed25519Signature& signature) {
  std::span<const unsigned char, 32> r(signature.data(), 32);
  std::span<const unsigned char, 32> s(signature.data() + 32, 32);
  if (!ed25519_scalar_canonical(s)) return false;
  Field f;
  auto r_point = decode(f, r);
  auto key_point = decode(f, key);
  if (!r_point || !key_point) return false;
  if (small_order(f, *r_point) || small_order(f, *key_point)) return false;
  // The library computes k = SHA-512(R, A, M) mod L and compares the encoding
  // of [s]B - [k]A with R byte for byte.
  return library_verify(key, message, signature);
}

}  // namespace corvanta::update
