/*
 * Checks HMAC-SHA256 first against fixed vectors, then against wrong digests and misuse. The
 * vector test runs each case through Sign, Verify and the one-shot HmacSha256, so the three must
 * agree on the same bytes. The later tests use HmacSha256 as their reference, and so lean on the
 * vector test having passed.
 */
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/hex_string.h"
#include "base/testing/test_name.h"

namespace crypto {
namespace {

// Turns each pair of hex digits into one byte, so "4a65" becomes "Je". An odd last digit is
// dropped, and std::stoi throws if a pair does not start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// RFC 4231 test cases 1, 2, 4 and 6 (short, ASCII, binary, and a key longer than a block).
struct Vector {
  std::string key;
  std::string data;
  // 64 hex digits, which Unhex turns into the 32 raw bytes that Sign writes.
  std::string hmac_hex;
};

class HmacVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(HmacVectorTest, MatchesRfc4231) {
  const Vector& v = GetParam();
  const std::string expected = Unhex(v.hmac_hex);
  HMAC hmac(HMAC::SHA256);
  ASSERT_EQ(32u, hmac.DigestLength());
  ASSERT_TRUE(hmac.Init(v.key));
  unsigned char digest[32];
  ASSERT_TRUE(hmac.Sign(v.data, digest, sizeof(digest)));
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(digest), 32));
  EXPECT_TRUE(hmac.Verify(v.data, expected));
  EXPECT_EQ(expected, HmacSha256(v.key, v.data));

  // A truncated digest is the prefix of the full one.
  unsigned char short_digest[16];
  ASSERT_TRUE(hmac.Sign(v.data, short_digest, sizeof(short_digest)));
  EXPECT_EQ(expected.substr(0, 16), std::string(reinterpret_cast<char*>(short_digest), 16));
}

// The key length forms the test name, and gtest needs unique names, so a new vector needs a length
// other than 20, 4, 25 or 131.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVectorTest,
    ::testing::Values(Vector{std::string(20, '\x0b'), "Hi There",
                             "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
                      Vector{"Jefe", "what do ya want for nothing?",
                             "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
                      Vector{Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
                             std::string(50, '\xcd'),
                             "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
                      Vector{std::string(131, '\xaa'),
                             "Test Using Larger Than Block-Size Key - Hash Key First",
                             "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"}),
    base::NameFrom([](const Vector& v) { return base::TestName(v.key.size(), "_byte_key"); }));

TEST(HmacTest, VerifyRejectsWrongDigests) {
  HMAC hmac(HMAC::SHA256);
  ASSERT_TRUE(hmac.Init("key"));
  const std::string good = HmacSha256("key", "data");
  ASSERT_TRUE(hmac.Verify("data", good));
  std::string flipped = good;
  // Changes one bit of the last byte, so a comparison that stopped before the end would wrongly
  // accept it.
  flipped[31] ^= 0x80;
  EXPECT_FALSE(hmac.Verify("data", flipped));
  EXPECT_FALSE(hmac.Verify("datA", good));
  EXPECT_FALSE(hmac.Verify("data", good.substr(0, 31)));  // truncation is not accepted
  EXPECT_FALSE(hmac.Verify("data", ""));
  EXPECT_NE(good, HmacSha256("kez", "data"));
}

TEST(HmacTest, MisuseFailsCleanly) {
  // One byte more than a full digest, so the 33-byte request below stays within the buffer.
  unsigned char digest[33];
  HMAC not_initialized(HMAC::SHA256);
  EXPECT_FALSE(not_initialized.Sign("data", digest, 32));
  // The digest has the full 32 bytes, so its length is no reason to reject it.
  EXPECT_FALSE(not_initialized.Verify("data", std::string(32, '\0')));

  HMAC hmac(HMAC::SHA256);
  ASSERT_TRUE(hmac.Init(""));  // an empty key is a valid key
  EXPECT_FALSE(hmac.Init("again"));
  EXPECT_FALSE(hmac.Sign("data", digest, 33));
  ASSERT_TRUE(hmac.Sign("data", digest, 32));
  // Also shows that the refused second Init left the empty key in place.
  EXPECT_EQ(HmacSha256("", "data"), std::string(reinterpret_cast<char*>(digest), 32));
  // A fixed value, since the comparison above only shows that two paths agree.
  EXPECT_EQ("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad",
            base::HexString(HmacSha256("", "")));
}

}  // namespace
}  // namespace crypto
