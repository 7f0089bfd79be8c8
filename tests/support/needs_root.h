// For tests that only root can run: network namespaces, ejabberd (its control script runs
// only as root or as its own user), a second local user. CI runs as root and must run
// them, so there, and for root, this does nothing; for an ordinary user elsewhere the test
// is skipped, saying what it needs.
//
//   void SetUp() override { ZV_SKIP_UNLESS_ROOT("network namespaces"); ... }
#ifndef TESTS_SUPPORT_NEEDS_ROOT_H_
#define TESTS_SUPPORT_NEEDS_ROOT_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace duvazedi {

inline bool SkipsForWantOfRoot() {
  const char* ci = std::getenv("CI");
  return geteuid() != 0 && !(ci && std::strcmp(ci, "true") == 0);
}

}  // namespace duvazedi

#define ZV_SKIP_UNLESS_ROOT(what)                                                      \
  do {                                                                                 \
    if (::duvazedi::SkipsForWantOfRoot()) GTEST_SKIP() << "needs root for " << (what); \
  } while (0)

#endif  // TESTS_SUPPORT_NEEDS_ROOT_H_
