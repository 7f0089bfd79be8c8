#include "tools/client/access_code.h"

#include <gtest/gtest.h>

#include <sstream>

namespace duvazedi {
namespace {

TEST(AccessCodeTest, TakesTheDigitsAsTypedAndSplitsOffTheSecret) {
  struct Case {
    const char* typed;
    const char* code;
    const char* support_id;
  };
  for (Case c :
       {Case{"123456789012", "123456789012", "1234567"},
        Case{"123 456 789 012", "123456789012", "1234567"},
        Case{" 123-456-789-012\r\n", "123456789012", "1234567"}, Case{"123456", "123456", "1"}}) {
    std::string code;
    ASSERT_TRUE(NormalizeAccessCode(c.typed, &code)) << c.typed;
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.support_id, SupportIdOf(code));
  }
}

TEST(AccessCodeTest, RefusesWhatIsNoCode) {
  // In order: nothing, a secret with no support ID, a letter, 33 digits (one over the limit), and
  // full-width digits, whose UTF-8 bytes lie outside '0' to '9'.
  for (const char* typed :
       {"", "12345", "12345678901a", "123456789012345678901234567890123", "１２３４５６"}) {
    // A refusal must not touch the output, so a caller never picks up half a code.
    std::string code = "unchanged";
    EXPECT_FALSE(NormalizeAccessCode(typed, &code)) << typed;
    EXPECT_EQ("unchanged", code);
  }
}

TEST(AccessCodeTest, ReadsTheFirstLineAndNamesItsSourceWhenItFails) {
  std::istringstream good("123 456 789 012\nrest\n");
  std::string code, error;
  ASSERT_TRUE(ReadAccessCode(good, "standard input", &code, &error)) << error;
  EXPECT_EQ("123456789012", code);

  std::istringstream empty;
  EXPECT_FALSE(ReadAccessCode(empty, "standard input", &code, &error));
  EXPECT_EQ("no access code in standard input", error);
  std::istringstream junk("hello\n");
  EXPECT_FALSE(ReadAccessCode(junk, "the access code file f", &code, &error));
  EXPECT_NE(std::string::npos, error.find("the access code file f")) << error;
}

}  // namespace
}  // namespace duvazedi
