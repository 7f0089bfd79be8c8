/*
 * Saves each named variable's old value before setting the new one, and restores them on
 * destruction.
 */
#include "tests/support/scoped_environment.h"

#include <stdlib.h>

namespace duvazedi {

ScopedEnvironment::ScopedEnvironment(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    const size_t equals = entry.find('=');
    const std::string name = entry.substr(0, equals);
    const char* old = getenv(name.c_str());
    // Copied before setenv, which may invalidate getenv's pointer; nullopt marks a variable that
    // was unset, so the destructor removes it rather than leaving it empty.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name.c_str(), equals == std::string::npos ? "" : entry.c_str() + equals + 1, 1);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  // The newest first, so a name set twice gets its first value back.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      unsetenv(it->first.c_str());
    }
  }
}

}  // namespace duvazedi
