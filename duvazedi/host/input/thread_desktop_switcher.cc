#include "duvazedi/host/input/thread_desktop_switcher.h"

#include "base/logging.h"

namespace duvazedi {

ThreadDesktopSwitcher::ThreadDesktopSwitcher() : initial_(Desktop::GetThreadDesktop()) {}

ThreadDesktopSwitcher::~ThreadDesktopSwitcher() { Revert(); }

bool ThreadDesktopSwitcher::IsSame(const Desktop& desktop) const {
  if (assigned_) return assigned_->IsSame(desktop);
  return initial_ && initial_->IsSame(desktop);
}

void ThreadDesktopSwitcher::Revert() {
  if (!assigned_) return;
  // Without a known initial desktop there is nowhere to go back to; the assignment stays.
  if (initial_) initial_->AssignToThread();
  assigned_.reset();
}

bool ThreadDesktopSwitcher::SetThreadDesktop(std::unique_ptr<Desktop> desktop) {
  CHECK(desktop);
  Revert();
  if (initial_ && initial_->IsSame(*desktop)) return true;
  if (!desktop->AssignToThread()) return false;
  assigned_ = std::move(desktop);
  return true;
}

}  // namespace duvazedi
