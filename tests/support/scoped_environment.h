// Sets "NAME=value" entries in this process's environment for as long as it lives, and
// puts back what was there before: for tests and benchmarks whose code under test reads
// the desktop from the environment ($WAYLAND_DISPLAY, the session bus ...).
#ifndef TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
#define TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace duvazedi {

class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::vector<std::string>& entries);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_SCOPED_ENVIRONMENT_H_
