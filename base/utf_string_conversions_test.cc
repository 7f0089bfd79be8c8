// UTF-8 <-> UTF-16 conversion, including how malformed input is mended.
#include "base/utf_string_conversions.h"

#include <gtest/gtest.h>

#include "base/testing/test_name.h"

namespace base {
namespace {

struct RoundTrip {
  const char* name;
  // Read as a C string, so a row cannot contain a NUL; EmbeddedNulSurvives covers that with
  // explicit lengths.
  const char* utf8;
  std::u16string utf16;
};

class UtfRoundTripTest : public testing::TestWithParam<RoundTrip> {};

// Each row is checked in both directions, so the table can hold only well-formed text: a replaced
// sequence would not convert back to its original bytes.
TEST_P(UtfRoundTripTest, ConvertsBothWays) {
  EXPECT_EQ(UTF8ToUTF16(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(UTF16ToUTF8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UtfRoundTripTest,
    testing::Values(RoundTrip{"Empty", "", u""}, RoundTrip{"Ascii", "Disconnect", u"Disconnect"},
                    RoundTrip{"TwoByteLatin", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                    RoundTrip{"TwoByteHebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                              u"\u05E9\u05DC\u05D5\u05DD"},
                    RoundTrip{"ThreeByteEuro", "\xE2\x82\xAC", u"\u20AC"},
                    RoundTrip{"LastOfTheBasicPlane", "\xEF\xBF\xBF", u"\uFFFF"},
                    RoundTrip{"SurrogatePair", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
                    RoundTrip{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"}),
    base::NameMember());

TEST(UtfStringConversionsTest, EmbeddedNulSurvives) {
  // The length 3 matters: built from the pointer alone, the string would end at the NUL and hold
  // just "a".
  EXPECT_EQ(UTF8ToUTF16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  EXPECT_EQ(UTF16ToUTF8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
}

TEST(UtfStringConversionsTest, LoneSurrogatesBecomeReplacementCharacters) {
  const std::u16string high_alone = {u'a', 0xD800, u'b'};
  const std::u16string low_alone = {0xDC00, u'c'};
  const std::u16string high_at_end = {u'x', 0xDBFF};
  // Low before high is not a pair, so each half gets its own mark.
  const std::u16string reversed_pair = {0xDC00, 0xD800};
  // The literal is split because a hex escape takes every hex digit after it, and the 'b' would be
  // read as part of \xBD.
  EXPECT_EQ(UTF16ToUTF8(high_alone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(UTF16ToUTF8(low_alone),
            "\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(UTF16ToUTF8(high_at_end), "x\xEF\xBF\xBD");
  EXPECT_EQ(UTF16ToUTF8(reversed_pair), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UtfStringConversionsTest, IllFormedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\x80z", u"a\uFFFDz"},          // stray continuation byte
      {"a\xC3", u"a\uFFFD"},            // truncated at the end
      {"\xE2\x82z", u"\uFFFDz"},        // truncated before an ASCII byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},    // overlong "/" (C0 is never a lead)
      {"\xE0\x80\xAF", u"\uFFFD"},      // overlong three-byte form
      {"\xED\xA0\x80", u"\uFFFD"},      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"\xFF"
       "ok",
       u"\uFFFDok"},  // never valid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UTF8ToUTF16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    EXPECT_EQ(MendUTF8(c.utf8), UTF16ToUTF8(c.utf16)) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(MendUTF8("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80"), "gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80");
}

// A cut never splits a character: "aé€😀" is 1 + 2 + 3 + 4 bytes.
TEST(UtfStringConversionsTest, PrefixesEndAtCharacterBoundaries) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const struct {
    size_t max;
    size_t kept;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(text.substr(0, c.kept), UTF8Prefix(text, c.max)) << c.max;
  }
}

}  // namespace
}  // namespace base
