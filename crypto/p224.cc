#include "crypto/p224.h"

#include <cstring>

namespace crypto {
namespace p224 {

namespace {

// Secret-dependent choices below are made with all-ones / all-zero masks, never with
// branches or secret-indexed loads, so that timing and cache traces do not depend on the
// scalar. Loops run over public counts only.

constexpr int64_t kLimbMask = (int64_t{1} << 28) - 1;

// p = 2^224 - 2^96 + 1 as four little-endian 64-bit words.
constexpr uint64_t kPWords[4] = {1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull,
                                 0x00000000FFFFFFFFull};

// Curve constant b and the base point, big-endian.
constexpr uint8_t kB[28] = {0xb4, 0x05, 0x0a, 0x85, 0x0c, 0x04, 0xb3, 0xab, 0xf5, 0x41,
                            0x32, 0x56, 0x50, 0x44, 0xb0, 0xb7, 0xd7, 0xbf, 0xd8, 0xba,
                            0x27, 0x0b, 0x39, 0x43, 0x23, 0x55, 0xff, 0xb4};
constexpr uint8_t kGx[28] = {0xb7, 0x0e, 0x0c, 0xbd, 0x6b, 0xb4, 0xbf, 0x7f, 0x32, 0x13,
                             0x90, 0xb9, 0x4a, 0x03, 0xc1, 0xd3, 0x56, 0xc2, 0x11, 0x22,
                             0x34, 0x32, 0x80, 0xd6, 0x11, 0x5c, 0x1d, 0x21};
constexpr uint8_t kGy[28] = {0xbd, 0x37, 0x63, 0x88, 0xb5, 0xf7, 0x23, 0xfb, 0x4c, 0x22,
                             0xdf, 0xe6, 0xcd, 0x43, 0x75, 0xa0, 0x5a, 0x07, 0x47, 0x64,
                             0x44, 0xd5, 0x81, 0x99, 0x85, 0x00, 0x7e, 0x34};

// Carries signed 64-bit limbs down to a loosely reduced element: every limb in
// (-2^19, 2^28 + 2^19), which keeps the products of a multiplication far from overflow.
// All limbs carry at once (no carry chain, so the steps run in parallel); each round
// shrinks the excess above 28 bits by a factor of 2^28. A carry out of the top limb has
// weight 2^224 = 2^96 - 1 (mod p), that is +2^12 at limb 3 (2^96 = 2^84 * 2^12) and -1 at
// limb 0. One round suffices for inputs below 2^33 (sums, differences, multiples up to 8);
// products (folded columns below 2^63) need two: after the first the excess is below 2^47
// at limb 3 and 2^35 elsewhere, after the second below 2^19.
template <int kRounds>
[[gnu::always_inline]] inline void Reduce(int64_t t[8], FieldElement* out) {
  for (int round = 0; round < kRounds; ++round) {
    int64_t carry[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      carry[i] = t[i] >> 28;  // arithmetic: floor division
      t[i] &= kLimbMask;
    }
#pragma GCC unroll 7
    for (int i = 1; i < 8; ++i) t[i] += carry[i - 1];
    t[0] -= carry[7];
    t[3] += carry[7] * 4096;
  }
  for (int i = 0; i < 8; ++i) (*out)[i] = static_cast<int32_t>(t[i]);
}

// Folds product columns 14..8 into columns 7..0. Column k >= 8 has weight
// 2^224 * 2^(28(k-8)) = (2^96 - 1) * 2^(28(k-8)), and 2^96 * 2^(28(k-8)) = 2^(28(k-5) + 12).
// Splitting t = hi * 2^16 + lo puts hi at column k - 4 and lo * 2^12 at column k - 5, so no
// term grows past 2^62 and no carry pass is needed first. Going down from the top lets
// columns 8..10, which receive parts, be folded in turn.
[[gnu::always_inline]] inline void FoldHighColumns(int64_t t[15]) {
#pragma GCC unroll 7
  for (int k = 14; k >= 8; --k) {
    int64_t hi = t[k] >> 16;
    int64_t lo = t[k] & 0xFFFF;
    t[k - 4] += hi;
    t[k - 5] += lo * 4096;
    t[k - 8] -= t[k];
  }
}

[[gnu::always_inline]] inline void FeAdd(FieldElement* out, const FieldElement& a,
                                         const FieldElement& b) {
  int64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = int64_t{a[i]} + b[i];
  Reduce<1>(t, out);
}

[[gnu::always_inline]] inline void FeSub(FieldElement* out, const FieldElement& a,
                                         const FieldElement& b) {
  int64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = int64_t{a[i]} - b[i];
  Reduce<1>(t, out);
}

// Sum and difference without carrying, for a result that only feeds a multiplication or
// another add/sub that carries: limbs stay below 2^29 + 2^20, so the products of a
// multiplication stay below 2^59 and its folded columns below 2^63.
[[gnu::always_inline]] inline void FeAddLazy(FieldElement* out, const FieldElement& a,
                                             const FieldElement& b) {
  for (int i = 0; i < 8; ++i) (*out)[i] = a[i] + b[i];
}

[[gnu::always_inline]] inline void FeSubLazy(FieldElement* out, const FieldElement& a,
                                             const FieldElement& b) {
  for (int i = 0; i < 8; ++i) (*out)[i] = a[i] - b[i];
}

// out = k * a for a small public k (at most 8).
[[gnu::always_inline]] inline void FeScale(FieldElement* out, const FieldElement& a, int64_t k) {
  int64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = a[i] * k;
  Reduce<1>(t, out);
}

void FeMul(FieldElement* out, const FieldElement& a, const FieldElement& b) {
  // Inputs are loosely reduced or lazy sums (limbs below 2^29 + 2^20), so the 15 column
  // sums stay below 2^62 and, after folding, the low columns below 2^63.
  int64_t t[15] = {};
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) t[i + j] += int64_t{a[i]} * b[j];
  }
  FoldHighColumns(t);
  Reduce<2>(t, out);
}

void FeSquare(FieldElement* out, const FieldElement& a) {
  // The cross products appear twice; computing them once saves almost half the work.
  int64_t t[15] = {};
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    t[2 * i] += int64_t{a[i]} * a[i];
    int64_t twice = int64_t{a[i]} * 2;
#pragma GCC unroll 8
    for (int j = i + 1; j < 8; ++j) t[i + j] += twice * a[j];
  }
  FoldHighColumns(t);
  Reduce<2>(t, out);
}

// Writes the canonical value (in [0, p)) as 28 big-endian bytes.
void FeToBytes(uint8_t out[28], const FieldElement& in) {
  int64_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = in[i];
  for (int i = 0; i < 7; ++i) {
    int64_t carry = t[i] >> 28;
    t[i] &= kLimbMask;
    t[i + 1] += carry;
  }
  // Now value = L + top * 2^224 with every limb of L in [0, 2^28) and top in {-1, 0, 1}.
  int64_t top = t[7] >> 28;
  t[7] &= kLimbMask;

  uint64_t w[4] = {};
  unsigned __int128 acc = 0;
  int bits = 0;
  int word = 0;
  for (int i = 0; i < 8; ++i) {
    acc |= static_cast<unsigned __int128>(t[i]) << bits;
    bits += 28;
    if (bits >= 64) {
      w[word++] = static_cast<uint64_t>(acc);
      acc >>= 64;
      bits -= 64;
    }
  }
  w[word] = static_cast<uint64_t>(acc);

  // value + p lies in (0, 3p); two masked subtractions of p bring it into [0, p).
  unsigned __int128 sum = 0;
  for (int i = 0; i < 4; ++i) {
    sum += static_cast<unsigned __int128>(w[i]) + kPWords[i];
    w[i] = static_cast<uint64_t>(sum);
    sum >>= 64;
  }
  w[3] += static_cast<uint64_t>(top) << 32;  // wraps modulo 2^256 as intended

  for (int pass = 0; pass < 2; ++pass) {
    uint64_t d[4];
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned __int128 diff = static_cast<unsigned __int128>(w[i]) - kPWords[i] - borrow;
      d[i] = static_cast<uint64_t>(diff);
      borrow = static_cast<uint64_t>(diff >> 64) & 1;
    }
    uint64_t keep_mask = 0 - borrow;  // all ones: w < p, keep w
    for (int i = 0; i < 4; ++i) w[i] = (w[i] & keep_mask) | (d[i] & ~keep_mask);
  }

  for (int i = 0; i < 28; ++i) {
    int bit = 8 * (27 - i);
    out[i] = static_cast<uint8_t>(w[bit / 64] >> (bit % 64));
  }
}

// Reads 28 big-endian bytes (any value below 2^224).
void FeFromBytes(FieldElement* out, const uint8_t in[28]) {
  uint64_t acc = 0;
  int bits = 0;
  int limb = 0;
  for (int i = 27; i >= 0; --i) {
    acc |= uint64_t{in[i]} << bits;
    bits += 8;
    if (bits >= 28) {
      (*out)[limb++] = static_cast<int32_t>(acc & kLimbMask);
      acc >>= 28;
      bits -= 28;
    }
  }
}

// All ones when a = 0 (mod p), else zero.
uint32_t FeIsZeroMask(const FieldElement& a) {
  uint8_t bytes[28];
  FeToBytes(bytes, a);
  uint32_t any = 0;
  for (uint8_t b : bytes) any |= b;
  return 0u - ((any - 1) >> 31);  // any <= 255, so any - 1 wraps only for zero
}

// out = mask ? a : out, for mask all ones or zero.
void FeSelect(FieldElement* out, const FieldElement& a, uint32_t mask) {
  int32_t m = static_cast<int32_t>(mask);
  for (int i = 0; i < 8; ++i) (*out)[i] = (a[i] & m) | ((*out)[i] & ~m);
}

void PointSelect(Point* out, const Point& a, uint32_t mask) {
  FeSelect(&out->x, a.x, mask);
  FeSelect(&out->y, a.y, mask);
  FeSelect(&out->z, a.z, mask);
}

// out = in^(2^n).
void FeSquareN(FieldElement* out, const FieldElement& in, int n) {
  *out = in;
  for (int i = 0; i < n; ++i) FeSquare(out, *out);
}

// a^(p-2) = 1/a, and 0 for a = 0. p - 2 = 2^224 - 2^96 - 1 = (2^127 - 1) 2^97 + (2^96 - 1),
// built from e(k) = a^(2^k - 1) with e(j + k) = e(j)^(2^k) e(k): 223 squarings and 11
// multiplications, the same sequence for every input.
void FeInvert(FieldElement* out, const FieldElement& a) {
  FieldElement e2, e3, e6, e12, e24, e48, e96, e120, e126, e127, t;
  FeSquare(&t, a);
  FeMul(&e2, t, a);
  FeSquare(&t, e2);
  FeMul(&e3, t, a);
  FeSquareN(&t, e3, 3);
  FeMul(&e6, t, e3);
  FeSquareN(&t, e6, 6);
  FeMul(&e12, t, e6);
  FeSquareN(&t, e12, 12);
  FeMul(&e24, t, e12);
  FeSquareN(&t, e24, 24);
  FeMul(&e48, t, e24);
  FeSquareN(&t, e48, 48);
  FeMul(&e96, t, e48);
  FeSquareN(&t, e96, 24);
  FeMul(&e120, t, e24);
  FeSquareN(&t, e120, 6);
  FeMul(&e126, t, e6);
  FeSquare(&t, e126);
  FeMul(&e127, t, a);
  FeSquareN(&t, e127, 97);
  FeMul(out, t, e96);
}

FieldElement FeOne() {
  FieldElement one{};
  one[0] = 1;
  return one;
}

// Converts to z = 1 (x = y = 0 for infinity, which the caller must track separately).
void ToAffine(const Point& in, FieldElement* x, FieldElement* y) {
  FieldElement zinv, zinv2, zinv3;
  FeInvert(&zinv, in.z);
  FeSquare(&zinv2, zinv);
  FeMul(&zinv3, zinv2, zinv);
  FeMul(x, in.x, zinv2);
  FeMul(y, in.y, zinv3);
}

// out = a + b where b is affine (z = 1) and neither a == b nor a == infinity holds; the
// caller selects the right result in those cases. a == -b gives infinity.
void AddMixed(const Point& a, const FieldElement& bx, const FieldElement& by, Point* out,
              FieldElement* h_out, FieldElement* r_out) {
  FieldElement z1z1, u2, s2, h, hh, i, j, r, v, t;
  FeSquare(&z1z1, a.z);
  FeMul(&u2, bx, z1z1);
  FeMul(&s2, a.z, z1z1);
  FeMul(&s2, s2, by);
  FeSub(&h, u2, a.x);
  FeSquare(&hh, h);
  FeScale(&i, hh, 4);
  FeMul(&j, h, i);
  FeSubLazy(&r, s2, a.y);
  FeScale(&r, r, 2);
  FeMul(&v, a.x, i);

  Point result;
  // x3 = r^2 - j - 2v
  FeSquare(&result.x, r);
  FeSubLazy(&result.x, result.x, j);
  FeScale(&t, v, 2);
  FeSub(&result.x, result.x, t);
  // y3 = r (v - x3) - 2 y1 j
  FeSubLazy(&t, v, result.x);
  FeMul(&result.y, r, t);
  FeMul(&t, a.y, j);
  FeScale(&t, t, 2);
  FeSub(&result.y, result.y, t);
  // z3 = (z1 + h)^2 - z1z1 - hh
  FeAddLazy(&t, a.z, h);
  FeSquare(&result.z, t);
  FeSubLazy(&result.z, result.z, z1z1);
  FeSub(&result.z, result.z, hh);

  *out = result;
  *h_out = h;
  *r_out = r;
}

}  // namespace

Point Point::Infinity() { return Point(); }

bool Point::SetFromString(std::string_view in) {
  if (in.size() != kPointBytes) return false;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in.data());
  FieldElement x, y;
  FeFromBytes(&x, bytes);
  FeFromBytes(&y, bytes + 28);

  // y^2 = x^3 - 3x + b, compared in canonical form. Points are public: memcmp is fine.
  FieldElement lhs, rhs, t, b;
  FeSquare(&lhs, y);
  FeSquare(&rhs, x);
  FeMul(&rhs, rhs, x);
  FeScale(&t, x, 3);
  FeSub(&rhs, rhs, t);
  FeFromBytes(&b, kB);
  FeAdd(&rhs, rhs, b);
  uint8_t lhs_bytes[28], rhs_bytes[28];
  FeToBytes(lhs_bytes, lhs);
  FeToBytes(rhs_bytes, rhs);
  if (memcmp(lhs_bytes, rhs_bytes, 28) != 0) return false;

  this->x = x;
  this->y = y;
  this->z = FeOne();
  return true;
}

std::string Point::ToString() const {
  FieldElement ax, ay;
  ToAffine(*this, &ax, &ay);  // infinity: 1/0 = 0, so both are zero
  uint8_t out[kPointBytes];
  FeToBytes(out, ax);
  FeToBytes(out + 28, ay);
  return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

const Point& Generator() {
  static const Point g = [] {
    Point p;
    FeFromBytes(&p.x, kGx);
    FeFromBytes(&p.y, kGy);
    p.z = FeOne();
    return p;
  }();
  return g;
}

void Double(const Point& a, Point* out) {
  // With curve parameter -3: alpha = 3 (x - z^2)(x + z^2). Infinity (z = 0) stays z = 0.
  FieldElement delta, gamma, beta, alpha, t, u;
  FeSquare(&delta, a.z);
  FeSquare(&gamma, a.y);
  FeMul(&beta, a.x, gamma);
  FeSubLazy(&t, a.x, delta);
  FeAddLazy(&u, a.x, delta);
  FeMul(&alpha, t, u);
  FeScale(&alpha, alpha, 3);

  Point result;
  // x3 = alpha^2 - 8 beta
  FeSquare(&result.x, alpha);
  FeScale(&t, beta, 8);
  FeSub(&result.x, result.x, t);
  // z3 = (y + z)^2 - gamma - delta
  FeAddLazy(&t, a.y, a.z);
  FeSquare(&result.z, t);
  FeSubLazy(&result.z, result.z, gamma);
  FeSub(&result.z, result.z, delta);
  // y3 = alpha (4 beta - x3) - 8 gamma^2
  FeScale(&t, beta, 4);
  FeSubLazy(&t, t, result.x);
  FeMul(&result.y, alpha, t);
  FeSquare(&t, gamma);
  FeScale(&t, t, 8);
  FeSub(&result.y, result.y, t);
  *out = result;
}

void Add(const Point& a, const Point& b, Point* out) {
  FieldElement z1z1, z2z2, u1, u2, s1, s2, h, i, j, r, v, t;
  FeSquare(&z1z1, a.z);
  FeSquare(&z2z2, b.z);
  FeMul(&u1, a.x, z2z2);
  FeMul(&u2, b.x, z1z1);
  FeMul(&s1, b.z, z2z2);
  FeMul(&s1, s1, a.y);
  FeMul(&s2, a.z, z1z1);
  FeMul(&s2, s2, b.y);
  FeSub(&h, u2, u1);
  FeScale(&i, h, 2);
  FeSquare(&i, i);
  FeMul(&j, h, i);
  FeSub(&r, s2, s1);
  FeScale(&r, r, 2);
  FeMul(&v, u1, i);

  Point sum;
  FeSquare(&sum.x, r);
  FeSub(&sum.x, sum.x, j);
  FeScale(&t, v, 2);
  FeSub(&sum.x, sum.x, t);
  FeSub(&t, v, sum.x);
  FeMul(&sum.y, r, t);
  FeMul(&t, s1, j);
  FeScale(&t, t, 2);
  FeSub(&sum.y, sum.y, t);
  FeAdd(&t, a.z, b.z);
  FeSquare(&sum.z, t);
  FeSub(&sum.z, sum.z, z1z1);
  FeSub(&sum.z, sum.z, z2z2);
  FeMul(&sum.z, sum.z, h);

  // The formula fails for an infinite input and for a == b; a == -b already gives z = 0.
  Point doubled;
  Double(a, &doubled);
  uint32_t a_inf = FeIsZeroMask(a.z);
  uint32_t b_inf = FeIsZeroMask(b.z);
  uint32_t same = FeIsZeroMask(h) & FeIsZeroMask(r) & ~a_inf & ~b_inf;
  PointSelect(&sum, doubled, same);
  PointSelect(&sum, a, b_inf);
  PointSelect(&sum, b, a_inf);
  *out = sum;
}

void Negate(const Point& a, Point* out) {
  FieldElement zero{};
  out->x = a.x;
  FeSub(&out->y, zero, a.y);
  out->z = a.z;
}

void ScalarMult(const Point& in, const uint8_t* scalar, Point* out) {
  // The point is added in affine form, which makes each step's addition cheaper.
  uint32_t in_inf = FeIsZeroMask(in.z);
  FieldElement px, py;
  ToAffine(in, &px, &py);
  Point affine;
  affine.x = px;
  affine.y = py;
  affine.z = FeOne();
  // The only doubling case the addition can meet is acc == P, whose sum is 2P.
  Point twice;
  Double(affine, &twice);

  // acc holds prefix * P, where prefix is the part of the scalar walked so far. Before the
  // first set bit it is infinity and a set bit copies P into it. After that, the doubled
  // accumulator 2 * prefix * P is never infinity and equals P only at the very last bit:
  // the group order n is odd and above 2^223, so for prefix > 0, 2 * prefix = 0 (mod n) is
  // impossible below 2^225 and 2 * prefix = 1 (mod n) needs 2 * prefix = n + 1, which only
  // the scalars n + 1 and n + 2 reach, at their last bit. The doubling case of the addition
  // is therefore checked at the last bit only; the position is public, so that check does
  // not depend on the scalar.
  Point acc = Point::Infinity();
  uint32_t seen = 0;
  Point sum;
  FieldElement h, r;
  for (size_t byte = 0; byte < kScalarBytes; ++byte) {
    for (int bit = 7; bit >= 0; --bit) {
      uint32_t bit_mask = 0u - ((uint32_t{scalar[byte]} >> bit) & 1);
      Double(acc, &acc);
      AddMixed(acc, px, py, &sum, &h, &r);
      if (byte == kScalarBytes - 1 && bit == 0) {
        uint32_t same = FeIsZeroMask(h) & FeIsZeroMask(r) & seen;
        PointSelect(&sum, twice, same);
      }
      PointSelect(&sum, affine, ~seen);
      PointSelect(&acc, sum, bit_mask);
      seen |= bit_mask;
    }
  }
  PointSelect(&acc, Point::Infinity(), in_inf);
  *out = acc;
}

void ScalarBaseMult(const uint8_t* scalar, Point* out) { ScalarMult(Generator(), scalar, out); }

namespace internal {
void FeMulForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b) {
  FeMul(out, a, b);
}
void FeSquareForTesting(FieldElement* out, const FieldElement& a) { FeSquare(out, a); }
void FeAddForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b) {
  FeAdd(out, a, b);
}
void FeSubForTesting(FieldElement* out, const FieldElement& a, const FieldElement& b) {
  FeSub(out, a, b);
}
void FeScaleForTesting(FieldElement* out, const FieldElement& a, int64_t k) { FeScale(out, a, k); }
void FeInvertForTesting(FieldElement* out, const FieldElement& a) { FeInvert(out, a); }
void FeToBytesForTesting(uint8_t out[28], const FieldElement& in) { FeToBytes(out, in); }
}  // namespace internal

}  // namespace p224
}  // namespace crypto
