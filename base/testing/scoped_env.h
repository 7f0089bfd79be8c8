// For tests: an environment variable set (or cleared) while the object lives, and put back
// as it was when it goes away.
//
//   base::ScopedEnv display("DISPLAY", nullptr);  // unset for this test
#ifndef BASE_TESTING_SCOPED_ENV_H_
#define BASE_TESTING_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace base {

class ScopedEnv {
 public:
  // Keeps the variable as it is for now; it is put back even if the test changes it.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
  }
  // Sets it to |value|, or clears it when |value| is null.
  ScopedEnv(const char* name, const char* value) : ScopedEnv(name) { Set(value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

  void Set(const char* value) {
    if (value) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  const std::string name_;
  std::optional<std::string> old_;
};

}  // namespace base

#endif  // BASE_TESTING_SCOPED_ENV_H_
