/*
 * Managers form a chain: one global atomic pointer names the newest, and each holds the one that
 * was on top before it, so the static calls reach whichever manager is innermost.
 */
#include "base/at_exit.h"

#include <atomic>

namespace base {
namespace {
std::atomic<AtExitManager*> g_top_manager{nullptr};
}

AtExitManager::AtExitManager() : next_manager_(g_top_manager.exchange(this)) {}

AtExitManager::~AtExitManager() {
  // This must come before the pointer is restored: the drain works on the top manager, which is
  // still this one.
  ProcessCallbacksNow();
  g_top_manager.store(next_manager_);
}

bool AtExitManager::RegisterCallback(AtExitCallbackType func, void* param) {
  return RegisterTask(Closure([func, param] { func(param); }));
}

bool AtExitManager::RegisterTask(Closure task) {
  AtExitManager* manager = g_top_manager.load();
  if (!manager) return false;
  std::lock_guard<std::mutex> lock(manager->mutex_);
  manager->stack_.push_back(std::move(task));
  return true;
}

void AtExitManager::ProcessCallbacksNow() {
  AtExitManager* manager = g_top_manager.load();
  if (!manager) return;
  for (;;) {
    Closure task;
    {
      std::lock_guard<std::mutex> lock(manager->mutex_);
      if (manager->stack_.empty()) return;
      task = std::move(manager->stack_.back());
      manager->stack_.pop_back();
    }
    task.Run();  // Unlocked: a callback may register another.
  }
}

}  // namespace base
