/*
 * Runs ParseDecimal over a table of texts and ranges as int64_t, then over int and uint32_t, where
 * the type's own limits come into play.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace base {
namespace {

struct DecimalCase {
  const char* text;
  int64_t min, max;
  std::optional<int64_t> value;  // none: refused
};

TEST(DecimalTest, ReadsWholeNumbersInTheirRangeAndNothingElse) {
  const DecimalCase cases[] = {
      {"0", 0, 10, 0},
      {"10", 0, 10, 10},
      {"11", 0, 10, std::nullopt},
      {"-1", 0, 10, std::nullopt},
      {"-5", -5, 5, -5},
      {"007", 0, 10, 7},
      {"", 0, 10, std::nullopt},
      {"-", -5, 5, std::nullopt},
      {"+1", 0, 10, std::nullopt},
      {" 1", 0, 10, std::nullopt},
      {"1 ", 0, 10, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"1e3", 0, 10000, std::nullopt},
      {"1.0", 0, 10, std::nullopt},
      {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
      // Thirteen digits: seconds that overflow as microseconds are still read, and refused
      // by a range that keeps them out of that arithmetic.
      {"9999999999999", 0, 1000000000000, std::nullopt},
      {"9223372036854775808", INT64_MIN, INT64_MAX, std::nullopt},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    // No row expects 42, so a refused text that still wrote its number would show: "11" in [0, 10]
    // must leave 42 here, not 11.
    int64_t value = 42;
    EXPECT_EQ(c.value.has_value(), ParseDecimal<int64_t>(c.text, c.min, c.max, &value)) << c.text;
    EXPECT_EQ(c.value.value_or(42), value) << c.text;
  }
}

TEST(DecimalTest, TheTypesOwnLimitsHold) {
  int port = 0;
  // One more than INT32_MAX: no int can compare greater than that max, so the refusal has to come
  // from the conversion's overflow error.
  EXPECT_FALSE(ParseDecimal(std::string("2147483648"), 0, INT32_MAX, &port));
  EXPECT_TRUE(ParseDecimal(std::string("65535"), 1, 65535, &port));
  EXPECT_EQ(65535, port);
  uint32_t unsigned_value = 0;
  // A minus sign is not accepted for an unsigned type; wrapped to 4294967295, it would pass this
  // range. The bounds are written 0u so that all arguments deduce the same Int.
  EXPECT_FALSE(ParseDecimal(std::string("-1"), 0u, UINT32_MAX, &unsigned_value));
  EXPECT_TRUE(ParseDecimal(std::string("4294967295"), 0u, UINT32_MAX, &unsigned_value));
}

}  // namespace
}  // namespace base
