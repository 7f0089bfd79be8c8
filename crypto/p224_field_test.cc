// Drives the P-224 field operations with limbs at the edges of their bounds and checks the
// values against OpenSSL's big-number arithmetic, and the result limbs against the bound
// every later operation relies on. Random points never reach these edges, which is where
// limb arithmetic overflows when a bound is wrong.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/openssl_util.h"
#include "crypto/p224.h"

namespace crypto {
namespace p224 {
namespace {

using namespace internal;

// Together with the next constant, the inclusive ends of the open interval (-2^19, 2^28 + 2^19)
// allowed for a loosely reduced limb: -524287 and 268959743.
constexpr int64_t kLooseMin = -(int64_t{1} << 19) + 1;
constexpr int64_t kLooseMax = (int64_t{1} << 28) + (int64_t{1} << 19) - 1;
// A sum or difference of two loosely reduced elements.
constexpr int64_t kLazyMin = -(int64_t{1} << 28) - (int64_t{1} << 20) + 2;
// The low end comes from a difference, kLooseMin - kLooseMax, and the high end from a sum, so one
// range serves both cases. The top, 537919486, still fits an int32_t, so the casts in Edge lose
// nothing.
constexpr int64_t kLazyMax = 2 * kLooseMax;

// Holds the modulus, a scratch context and a generator with a fixed seed. gtest builds a new
// fixture for each test, so a test draws the same limbs on each run and a reported round number
// can be reproduced.
class P224FieldTest : public ::testing::Test {
 protected:
  // BN_new starts at zero, so setting bit 224 gives 2^224. Taking away 1 and then 2^96 leaves p -
  // 2, hence the final addition of 2.
  P224FieldTest() : ctx_(BN_CTX_new()), p_(BN_new()), rng_(2024) {
    BN_set_bit(p_.get(), 224);
    BN_sub(p_.get(), p_.get(), BN_value_one());  // 2^224 - 1
    ScopedBIGNUM t(BN_new());
    BN_set_bit(t.get(), 96);
    BN_sub(p_.get(), p_.get(), t.get());  // 2^224 - 2^96 - 1
    BN_add_word(p_.get(), 2);             // 2^224 - 2^96 + 1
  }

  // The value the limbs denote, reduced mod p.
  ScopedBIGNUM Value(const FieldElement& a) {
    ScopedBIGNUM v(BN_new()), limb(BN_new());
    BN_zero(v.get());
    // Works from the top limb down, shifting by 28 bits before each addition, so limb i ends up
    // with weight 2^(28 i). BN_set_word takes only an unsigned magnitude, so the sign is applied
    // separately.
    for (int i = 7; i >= 0; --i) {
      BN_lshift(v.get(), v.get(), 28);
      BN_set_word(limb.get(), static_cast<BN_ULONG>(a[i] < 0 ? -int64_t{a[i]} : a[i]));
      BN_set_negative(limb.get(), a[i] < 0);
      BN_add(v.get(), v.get(), limb.get());
    }
    // BN_nnmod always returns a value in [0, p), even for a negative total: the single limb -1
    // becomes p - 1.
    BN_nnmod(v.get(), v.get(), p_.get(), ctx_.get());
    return v;
  }

  // Pads with leading zeros to 28 bytes so that the result compares byte for byte with Canonical.
  // A value reduced mod p always fits.
  std::string Bytes(const BIGNUM* v) {
    std::string out(28, '\0');
    BN_bn2binpad(v, reinterpret_cast<unsigned char*>(out.data()), 28);
    return out;
  }

  std::string Canonical(const FieldElement& a) {
    uint8_t out[28];
    FeToBytesForTesting(out, a);
    return std::string(reinterpret_cast<char*>(out), 28);
  }

  static bool Loose(const FieldElement& a) {
    for (int32_t limb : a) {
      if (limb < kLooseMin || limb > kLooseMax) return false;
    }
    return true;
  }

  // Limbs mostly at the extremes of [lo, hi], sometimes at 0, 2^28 - 1 or in between.
  FieldElement Edge(int64_t lo, int64_t hi) {
    FieldElement a;
    for (int32_t& limb : a) {
      // Each limb is drawn independently: hi and lo have one chance in three each, the two inner
      // edges share one in six, and the rest is spread over the range.
      switch (rng_() % 6) {
        case 0:
        case 1:
          limb = static_cast<int32_t>(hi);
          break;
        case 2:
        case 3:
          limb = static_cast<int32_t>(lo);
          break;
        case 4:
          limb = (rng_() & 1) ? 0 : (1 << 28) - 1;
          break;
        default:
          // The + 1 makes hi itself reachable: the remainder runs from 0 to hi - lo.
          limb = static_cast<int32_t>(lo + static_cast<int64_t>(rng_() % (hi - lo + 1)));
      }
    }
    return a;
  }

  ScopedBN_CTX ctx_;
  ScopedBIGNUM p_;
  std::mt19937_64 rng_;
};

TEST_F(P224FieldTest, ProductsAtTheBoundsAreExact) {
  ScopedBIGNUM expected(BN_new());
  for (int i = 0; i < 5000; ++i) {
    // The two periods combine so that six rounds cover every pairing: round 0 is loose by loose,
    // round 3 lazy by loose, rounds 2 and 4 loose by lazy, rounds 1 and 5 lazy by lazy.
    FieldElement a = (i % 2) ? Edge(kLazyMin, kLazyMax) : Edge(kLooseMin, kLooseMax);
    FieldElement b = (i % 3) ? Edge(kLazyMin, kLazyMax) : Edge(kLooseMin, kLooseMax);
    FieldElement r;
    FeMulForTesting(&r, a, b);
    BN_mod_mul(expected.get(), Value(a).get(), Value(b).get(), p_.get(), ctx_.get());
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
    ASSERT_TRUE(Loose(r)) << i;

    FeSquareForTesting(&r, a);
    BN_mod_sqr(expected.get(), Value(a).get(), p_.get(), ctx_.get());
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
    ASSERT_TRUE(Loose(r)) << i;
  }
}

TEST_F(P224FieldTest, LinearOperationsAtTheBoundsAreExact) {
  ScopedBIGNUM expected(BN_new()), k_bn(BN_new());
  for (int i = 0; i < 5000; ++i) {
    // Only loose inputs here: the wider range is allowed for Mul and Square alone.
    FieldElement a = Edge(kLooseMin, kLooseMax);
    FieldElement b = Edge(kLooseMin, kLooseMax);
    FieldElement r;
    FeAddForTesting(&r, a, b);
    BN_mod_add(expected.get(), Value(a).get(), Value(b).get(), p_.get(), ctx_.get());
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
    ASSERT_TRUE(Loose(r)) << i;

    FeSubForTesting(&r, a, b);
    BN_mod_sub(expected.get(), Value(a).get(), Value(b).get(), p_.get(), ctx_.get());
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
    ASSERT_TRUE(Loose(r)) << i;

    // Cycles through 0 to 8, the full range of factors that scaling accepts, including 0, which
    // must give zero.
    int64_t k = i % 9;
    FeScaleForTesting(&r, a, k);
    BN_set_word(k_bn.get(), static_cast<BN_ULONG>(k));
    BN_mod_mul(expected.get(), Value(a).get(), k_bn.get(), p_.get(), ctx_.get());
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
    ASSERT_TRUE(Loose(r)) << i;
  }
}

// The byte form must be unique for each value. Limbs denoting p have to print as 0, and
// p_minus_one and the lone limb -1, two different limb patterns for p - 1, have to print the same
// bytes.
TEST_F(P224FieldTest, CanonicalFormNearMultiplesOfP) {
  // p itself in limbs: 2^224 (limb 7 = 2^28) - 2^96 (limb 3 = -2^12) + 1.
  const FieldElement p = {1, 0, 0, -4096, 0, 0, 0, 1 << 28};
  struct Case {
    FieldElement limbs;
    int64_t expected;  // small canonical value, or -1 for p - 1
  };
  FieldElement p_plus_one = p, p_minus_one = p;
  p_plus_one[0] += 1;
  p_minus_one[0] -= 1;
  const Case cases[] = {
      {FieldElement{}, 0},
      {p, 0},
      {p_plus_one, 1},
      {p_minus_one, -1},
      {FieldElement{-1, 0, 0, 0, 0, 0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    ScopedBIGNUM expected(BN_new());
    if (c.expected < 0) {
      BN_copy(expected.get(), p_.get());
      BN_sub_word(expected.get(), 1);
    } else {
      BN_set_word(expected.get(), static_cast<BN_ULONG>(c.expected));
    }
    EXPECT_EQ(Bytes(expected.get()), Canonical(c.limbs)) << c.expected;
  }
}

TEST_F(P224FieldTest, InverseAtTheBounds) {
  ScopedBIGNUM expected(BN_new());
  for (int i = 0; i < 200; ++i) {
    FieldElement a = Edge(kLooseMin, kLooseMax);
    ScopedBIGNUM value = Value(a);
    // Zero has no inverse and BN_mod_inverse would fail on it; that input is checked on its own
    // after the loop.
    if (BN_is_zero(value.get())) continue;
    FieldElement r;
    FeInvertForTesting(&r, a);
    ASSERT_TRUE(BN_mod_inverse(expected.get(), value.get(), p_.get(), ctx_.get()));
    ASSERT_EQ(Bytes(expected.get()), Canonical(r)) << i;
  }
  FieldElement zero{}, r;
  FeInvertForTesting(&r, zero);
  EXPECT_EQ(std::string(28, '\0'), Canonical(r));  // infinity encodes as zeros through this
}

}  // namespace
}  // namespace p224
}  // namespace crypto
