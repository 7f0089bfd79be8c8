// Checks the hand-written P-224 arithmetic against OpenSSL's implementation of the same
// curve, on random inputs and on the inputs where such code usually breaks: infinity,
// doubling inside an addition, P + (-P), and scalars at or above the group order.
#include "crypto/p224.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <random>
#include <string>
#include <vector>

#include "base/testing/hex_string.h"
#include "crypto/openssl_util.h"

namespace crypto {
namespace p224 {
namespace {

// The fixture holds the OpenSSL side of each comparison: helpers turn the 56-byte point strings
// into EC_POINTs and back, so both implementations meet as affine bytes. The fixed seed makes the
// random inputs repeat from run to run, and a test draws the same sequence whichever tests ran
// before it.
class P224Test : public ::testing::Test {
 protected:
  P224Test() : group_(EC_GROUP_new_by_curve_name(NID_secp224r1)), ctx_(BN_CTX_new()), rng_(12345) {}

  // OpenSSL's view of an encoded point (56 zero bytes = infinity).
  ScopedEC_POINT FromEncoding(const std::string& encoded) {
    ScopedEC_POINT point(EC_POINT_new(group_.get()));
    // Infinity has no x and y for the uncompressed form built below, so the all-zero string must
    // be caught before the OpenSSL decoder sees it.
    if (encoded == std::string(kPointBytes, '\0')) {
      EC_POINT_set_to_infinity(group_.get(), point.get());
      return point;
    }
    // The 0x04 prefix marks an uncompressed point, making 57 octets. The decoder also checks the
    // curve equation, so an arithmetic result that is off the curve is reported here.
    std::string octets = "\x04" + encoded;
    EXPECT_EQ(1, EC_POINT_oct2point(group_.get(), point.get(),
                                    reinterpret_cast<const unsigned char*>(octets.data()),
                                    octets.size(), ctx_.get()))
        << base::HexString(encoded);
    return point;
  }

  std::string Encode(const EC_POINT* point) {
    // OpenSSL encodes infinity as a single octet, which would fail the 57-octet size check below.
    if (EC_POINT_is_at_infinity(group_.get(), point)) return std::string(kPointBytes, '\0');
    unsigned char octets[1 + kPointBytes];
    EXPECT_EQ(sizeof(octets), EC_POINT_point2oct(group_.get(), point, POINT_CONVERSION_UNCOMPRESSED,
                                                 octets, sizeof(octets), ctx_.get()));
    // Skips the prefix octet, leaving x in bytes 0 to 27 and y in bytes 28 to 55.
    return std::string(reinterpret_cast<char*>(octets + 1), kPointBytes);
  }

  std::string RandomScalar() {
    std::string s(kScalarBytes, '\0');
    // One draw is spent per byte and nothing is reduced modulo the group order, so the result is
    // any 224-bit value.
    for (char& c : s) c = static_cast<char>(rng_() & 0xff);
    return s;
  }

  // scalar * in, computed by OpenSSL.
  std::string OpenSSLMul(const std::string& in, const std::string& scalar) {
    // Reads the bytes as big-endian and keeps the value unreduced, so scalars at or above the
    // order reach OpenSSL as they are.
    ScopedBIGNUM k(BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()),
                             static_cast<int>(scalar.size()), nullptr));
    ScopedEC_POINT p = FromEncoding(in);
    ScopedEC_POINT r(EC_POINT_new(group_.get()));
    // EC_POINT_mul can add a generator multiple to the product. The null scalar leaves that term
    // out, so r is k * p alone.
    EXPECT_EQ(1, EC_POINT_mul(group_.get(), r.get(), nullptr, p.get(), k.get(), ctx_.get()));
    return Encode(r.get());
  }

  std::string OpenSSLAdd(const std::string& a, const std::string& b) {
    ScopedEC_POINT pa = FromEncoding(a);
    ScopedEC_POINT pb = FromEncoding(b);
    ScopedEC_POINT r(EC_POINT_new(group_.get()));
    EXPECT_EQ(1, EC_POINT_add(group_.get(), r.get(), pa.get(), pb.get(), ctx_.get()));
    return Encode(r.get());
  }

  // A point in Jacobian form with z != 1, as the arithmetic produces it internally.
  Point RandomPoint() {
    Point p;
    std::string k = RandomScalar();
    // A multiple of the generator is on the curve by construction, so no decoding or square root
    // is needed to get a random input.
    ScalarBaseMult(reinterpret_cast<const uint8_t*>(k.data()), &p);
    return p;
  }

  static std::string ScalarFromBN(const BIGNUM* bn) {
    std::string s(kScalarBytes, '\0');
    EXPECT_EQ(static_cast<int>(kScalarBytes),
              BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(s.data()), kScalarBytes));
    return s;
  }

  ScopedEC_GROUP group_;
  ScopedBN_CTX ctx_;
  std::mt19937_64 rng_;
};

TEST_F(P224Test, GeneratorMatchesOpenSSL) {
  // The multiplication tests feed Generator() to both sides, so a wrong base point could agree
  // with itself there. This comparison ties it to OpenSSL's own.
  EXPECT_EQ(Encode(EC_GROUP_get0_generator(group_.get())), Generator().ToString());
}

TEST_F(P224Test, ScalarMultMatchesOpenSSLOnRandomInputs) {
  // Base-point and variable-point products, the latter on points with z != 1.
  for (int i = 0; i < 1000; ++i) {
    std::string k = RandomScalar();
    const uint8_t* kb = reinterpret_cast<const uint8_t*>(k.data());
    Point base_product;
    ScalarBaseMult(kb, &base_product);
    // ToString() yields affine bytes, so the comparison does not depend on which Jacobian z the
    // code ended with. The assertion stops at the first mismatch and prints the scalar to replay.
    ASSERT_EQ(OpenSSLMul(Generator().ToString(), k), base_product.ToString()) << base::HexString(k);

    Point in = RandomPoint();
    Point product;
    ScalarMult(in, kb, &product);
    ASSERT_EQ(OpenSSLMul(in.ToString(), k), product.ToString()) << base::HexString(k);
  }
}

TEST_F(P224Test, ScalarMultEdgeScalars) {
  const BIGNUM* n = EC_GROUP_get0_order(group_.get());
  std::vector<std::pair<std::string, std::string>> cases;  // name, scalar
  auto add = [&](const char* name, long delta) {
    // Works on a copy because the add and subtract below change their operand, while n belongs to
    // group_.
    ScopedBIGNUM k(BN_dup(n));
    if (delta >= 0) {
      BN_add_word(k.get(), static_cast<BN_ULONG>(delta));
    } else {
      // BN_sub_word takes an unsigned amount, so a delta of -1 is passed as 1 and gives n - 1.
      BN_sub_word(k.get(), static_cast<BN_ULONG>(-delta));
    }
    cases.emplace_back(name, ScalarFromBN(k.get()));
  };
  cases.emplace_back("zero", std::string(kScalarBytes, '\0'));
  cases.emplace_back("one", std::string(kScalarBytes - 1, '\0') + "\x01");
  cases.emplace_back("two", std::string(kScalarBytes - 1, '\0') + "\x02");
  cases.emplace_back("three", std::string(kScalarBytes - 1, '\0') + "\x03");
  // This is 2^224 - 1, which is above the group order, so the multiplication has to cope with a
  // scalar that was never reduced.
  cases.emplace_back("all ones", std::string(kScalarBytes, '\xff'));
  // A single set bit followed by 223 zero bits: 2^223, a product made of doublings alone in plain
  // double-and-add.
  cases.emplace_back("top bit only", "\x80" + std::string(kScalarBytes - 1, '\0'));
  // The product is -P, with the x of P and the negated y. The order is odd, so in bitwise
  // double-and-add the next case, n, doubles (n - 1)/2 to n - 1, giving -P, and then adds P.
  add("n - 1", -1);
  add("n", 0);      // prefix reaches the order at the very end: infinity
  add("n + 1", 1);  // accumulator is P again after the last doubling
  add("n + 2", 2);  // accumulator equals P when P is added: the doubling case
  add("n + 3", 3);

  Point in = RandomPoint();
  for (const auto& [name, k] : cases) {
    const uint8_t* kb = reinterpret_cast<const uint8_t*>(k.data());
    Point product;
    ScalarMult(in, kb, &product);
    EXPECT_EQ(OpenSSLMul(in.ToString(), k), product.ToString()) << name;
    // Reuses the product of the previous call, so a result that depended on the old contents of
    // the output would show up.
    ScalarBaseMult(kb, &product);
    EXPECT_EQ(OpenSSLMul(Generator().ToString(), k), product.ToString()) << name;
  }
}

TEST_F(P224Test, ScalarMultOfInfinityIsInfinity) {
  std::string k = RandomScalar();
  Point product;
  // The scalar is random because every multiple of infinity is infinity, which ToString() writes
  // as 56 zero bytes.
  ScalarMult(Point::Infinity(), reinterpret_cast<const uint8_t*>(k.data()), &product);
  EXPECT_EQ(std::string(kPointBytes, '\0'), product.ToString());
}

TEST_F(P224Test, AddMatchesOpenSSL) {
  for (int i = 0; i < 1000; ++i) {
    Point a = RandomPoint();
    Point b = RandomPoint();
    Point sum;
    Add(a, b, &sum);
    // Two independent random points are practically never equal or opposite, so this loop
    // exercises the general addition; AddSpecialCases covers the rest.
    ASSERT_EQ(OpenSSLAdd(a.ToString(), b.ToString()), sum.ToString());
  }
}

TEST_F(P224Test, AddSpecialCases) {
  const std::string infinity(kPointBytes, '\0');
  for (int i = 0; i < 50; ++i) {
    Point a = RandomPoint();
    // The same point in another Jacobian representation: 1 * a through a fresh product.
    Point a_again;
    // The scalar is big-endian, so the value one has its set bit in the last byte.
    const uint8_t one[kScalarBytes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ScalarMult(a, one, &a_again);
    Point minus_a;
    Negate(a, &minus_a);

    Point r;
    // The general addition formula divides by the difference of the x coordinates, which is zero
    // here. Equality has to be seen through differing Jacobian coordinates, as comparing raw x, y
    // and z would miss it.
    Add(a, a_again, &r);  // doubling through the addition
    EXPECT_EQ(OpenSSLAdd(a.ToString(), a.ToString()), r.ToString());
    Point d;
    Double(a, &d);
    // r was just checked against OpenSSL, so this also checks Double against it.
    EXPECT_EQ(r.ToString(), d.ToString());
    Add(a, minus_a, &r);
    EXPECT_EQ(infinity, r.ToString());
    // Infinity is tried on both sides, since an addition may test its two operands separately.
    Add(a, Point::Infinity(), &r);
    EXPECT_EQ(a.ToString(), r.ToString());
    Add(Point::Infinity(), a, &r);
    EXPECT_EQ(a.ToString(), r.ToString());
    // The output is also both inputs, so writing a coordinate too early would corrupt the rest of
    // the sum. This comes last in the loop because it overwrites a, and d still holds the double
    // of the old value.
    Add(a, a, &a);  // aliasing
    EXPECT_EQ(d.ToString(), a.ToString());
  }
  Point r;
  Add(Point::Infinity(), Point::Infinity(), &r);
  EXPECT_EQ(infinity, r.ToString());
  Double(Point::Infinity(), &r);
  EXPECT_EQ(infinity, r.ToString());
  Negate(Point::Infinity(), &r);
  EXPECT_EQ(infinity, r.ToString());
}

TEST_F(P224Test, DecodeAcceptsCurvePointsOnly) {
  Point p = RandomPoint();
  const std::string good = p.ToString();
  Point decoded;
  ASSERT_TRUE(decoded.SetFromString(good));
  EXPECT_EQ(good, decoded.ToString());

  std::string off_curve = good;
  // Byte 55 is the low byte of y. For a given x the curve holds only y and p - y, so a y changed
  // by one is off it unless y is right beside p/2.
  off_curve[55] ^= 1;
  std::string swapped = good.substr(28) + good.substr(0, 28);
  // The all-zero string is refused although ToString() produces it for infinity: decoding accepts
  // finite points only. In the all-ones string both coordinates are 2^224 - 1, which exceeds the
  // field prime.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"empty", ""},
      {"55 bytes", good.substr(0, 55)},
      {"57 bytes", good + '\0'},
      {"off the curve", off_curve},
      {"coordinates swapped", swapped},
      {"infinity", std::string(kPointBytes, '\0')},
      {"all ones", std::string(kPointBytes, '\xff')},
  };
  for (const auto& [name, bytes] : bad) {
    // Starts from a known valid point, so a decoder that stores coordinates before it has finished
    // checking them is caught by the second expectation.
    Point target = Generator();
    EXPECT_FALSE(target.SetFromString(bytes)) << name;
    EXPECT_EQ(Generator().ToString(), target.ToString()) << name << ": changed on failure";
  }
}

}  // namespace
}  // namespace p224
}  // namespace crypto
