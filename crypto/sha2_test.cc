/*
 * Checks the SHA-256 wrappers against fixed digests and for writes past the requested length, then
 * checks string equality from secure_util.
 */
#include "crypto/sha2.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/hex_string.h"
#include "crypto/secure_util.h"

namespace crypto {
namespace {

TEST(Sha2Test, KnownDigests) {
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            base::HexString(SHA256HashString("")));
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            base::HexString(SHA256HashString("abc")));
  // This input is 56 bytes long, so the padding and 8-byte length no longer fit in the first
  // 64-byte block and a second one is hashed.
  EXPECT_EQ("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
            base::HexString(
                SHA256HashString("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")));
  // Embedded zero bytes are hashed, not treated as a terminator.
  EXPECT_NE(SHA256HashString(std::string("a\0b", 3)), SHA256HashString("a"));
}

TEST(Sha2Test, TruncatedOutputIsAPrefix) {
  const std::string full = SHA256HashString("abc");
  // Eight bytes more than a digest, so a write past byte 31 lands in the array and shows up as a
  // changed 0x55.
  char out[40];
  memset(out, 0x55, sizeof(out));
  SHA256HashString("abc", out, 28);
  EXPECT_EQ(full.substr(0, 28), std::string(out, 28));
  EXPECT_EQ(0x55, out[28]);                   // nothing written past the requested length
  SHA256HashString("abc", out, sizeof(out));  // longer requests get the 32 bytes only
  EXPECT_EQ(full, std::string(out, 32));
  EXPECT_EQ(0x55, out[32]);
}

TEST(SecureUtilTest, Equality) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The unequal pairs differ in the last byte, the first byte, the length, and after an embedded
  // zero.
  const Case cases[] = {
      {"", "", true},        {"abc", "abc", true},
      {"abc", "abd", false}, {"xbc", "abc", false},
      {"abc", "ab", false},  {std::string("a\0c", 3), std::string("a\0d", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.equal, SecureEquals(c.a, c.b)) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace crypto
