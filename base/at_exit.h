// Runs registered callbacks, last registered first, when the innermost AtExitManager goes
// (or on ProcessCallbacksNow). Replaces static destructors for process-wide singletons.
#ifndef BASE_AT_EXIT_H_
#define BASE_AT_EXIT_H_

#include <mutex>
#include <vector>

#include "base/callback.h"

namespace base {

class AtExitManager {
 public:
  using AtExitCallbackType = void (*)(void*);

  AtExitManager();
  ~AtExitManager();
  AtExitManager(const AtExitManager&) = delete;
  AtExitManager& operator=(const AtExitManager&) = delete;

  // Both answer false when no manager exists (the callback is then dropped).
  static bool RegisterCallback(AtExitCallbackType func, void* param);
  static bool RegisterTask(Closure task);
  static void ProcessCallbacksNow();

 private:
  std::mutex mutex_;
  std::vector<Closure> stack_;
  AtExitManager* next_manager_;
};

}  // namespace base

#endif  // BASE_AT_EXIT_H_
