/*
 * Pins the Base64 pair with fixed encodings at each padding length, a decode of all 256 byte
 * values, and malformed texts that must be refused.
 */
#include "xmpp/base64.h"

#include <gtest/gtest.h>

namespace xmpp {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ("", Base64Encode(""));
  EXPECT_EQ("Zg==", Base64Encode("f"));
  EXPECT_EQ("Zm8=", Base64Encode("fo"));
  EXPECT_EQ("Zm9v", Base64Encode("foo"));
  // The length 23 (1 + 16 + 1 + 5) is needed because a string built from the bare literal would
  // stop at the leading NUL.
  EXPECT_EQ("AHVzZXJAZXhhbXBsZS5jb20AdG9rZW4=",
            Base64Encode(std::string("\0user@example.com\0token", 23)));
}

TEST(Base64Test, DecodesValidAndRoundTripsBinary) {
  std::string out;
  ASSERT_TRUE(Base64Decode("Zm9vYg==", &out));
  EXPECT_EQ("foob", out);
  ASSERT_TRUE(Base64Decode("Zm9v\r\nYmFy", &out));
  EXPECT_EQ("foobar", out);
  ASSERT_TRUE(Base64Decode("", &out));
  EXPECT_EQ("", out);
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  ASSERT_TRUE(Base64Decode(Base64Encode(binary), &out));
  EXPECT_EQ(binary, out);
}

TEST(Base64Test, RejectsGarbage) {
  const char* const kBad[] = {
      "Zm9", "Zm9v!", "Zm=v", "Z===", "Zg==Zg==", "Zm9v Y", "=Zm9", "Zm9\x80"};
  for (const char* text : kBad) {
    // Starts non-empty so that the last check shows a refusal clears old contents.
    std::string out = "previous";
    EXPECT_FALSE(Base64Decode(text, &out)) << text;
    EXPECT_EQ("", out) << text;
  }
}

}  // namespace
}  // namespace xmpp
