// Names for the cases of a parameterised test suite, so that each reads as what it tries
// ("Loss/NetlabLossTest.LossyLinkComesUp/TwentyPercent", ".../vp8_1920x1080") rather than
// an index beside a dump of the parameter's bytes. Every INSTANTIATE_TEST_SUITE_P names its
// cases (zv_test_names fails the suite otherwise):
//
//   INSTANTIATE_TEST_SUITE_P(Cases, FooTest, testing::Values(Case{"Empty", ...}, ...),
//                            base::NameMember());
//   INSTANTIATE_TEST_SUITE_P(Sizes, BarTest, testing::Values(...), base::NameFrom([](auto& c) {
//     return base::TestName(c.codec, "_", c.width, "x", c.height);
//   }));
#ifndef BASE_TESTING_TEST_NAME_H_
#define BASE_TESTING_TEST_NAME_H_

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

namespace base {

namespace internal {

template <typename Part>
void AppendTestNamePart(std::ostringstream& out, const Part& part) {
  if constexpr (std::is_integral_v<Part> && std::is_signed_v<Part> && !std::is_same_v<Part, char>) {
    if (part < 0) {
      // "-" is no name character, and "minus5" reads better than "_5".
      out << "minus" << 0ULL - static_cast<unsigned long long>(part);
      return;
    }
  }
  out << part;
}

}  // namespace internal

// |parts| printed one after another and made a valid test name: letters, digits and '_'
// are kept, every run of other characters becomes one '_'; nothing at all reads "empty".
template <typename... Parts>
std::string TestName(const Parts&... parts) {
  std::ostringstream out;
  (internal::AppendTestNamePart(out, parts), ...);
  std::string name;
  for (char c : out.str()) {
    bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) {
      name += c;
    } else if (name.empty() || name.back() != '_') {
      name += '_';
    }
  }
  return name.empty() ? "empty" : name;
}

// A name generator that names each case by its parameter's |name| member.
struct NameMember {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return TestName(info.param.name);
  }
};

// A name generator that names each case by |name_of|(parameter), made a valid test name.
template <typename NameOf>
auto NameFrom(NameOf name_of) {
  return [name_of = std::move(name_of)](const auto& info) { return TestName(name_of(info.param)); };
}

}  // namespace base

#endif  // BASE_TESTING_TEST_NAME_H_
