// Keeps the calling thread on a chosen desktop (desktop.h) and can put it back.
//
// One thread: the one that made it, which is also the thread it switches. It remembers the
// thread's desktop at construction and returns the thread there on Revert and destruction.
#ifndef DUVAZEDI_HOST_INPUT_THREAD_DESKTOP_SWITCHER_H_
#define DUVAZEDI_HOST_INPUT_THREAD_DESKTOP_SWITCHER_H_

#include <memory>

#include "duvazedi/host/input/desktop.h"

namespace duvazedi {

class ThreadDesktopSwitcher {
 public:
  ThreadDesktopSwitcher();
  ThreadDesktopSwitcher(const ThreadDesktopSwitcher&) = delete;
  ThreadDesktopSwitcher& operator=(const ThreadDesktopSwitcher&) = delete;
  ~ThreadDesktopSwitcher();

  // Whether |desktop| is the one the thread is on: the assigned one, else the initial one
  // (false when neither is known).
  bool IsSame(const Desktop& desktop) const;

  // Back to the initial desktop, dropping the assigned one.
  void Revert();

  // Reverts, then puts the thread on |desktop| unless that is the initial desktop (then the
  // thread simply stays back there). False when the thread could not be assigned.
  bool SetThreadDesktop(std::unique_ptr<Desktop> desktop);

  // The desktop the thread was switched to, or null while it is on its initial one.
  const Desktop* assigned_desktop() const { return assigned_.get(); }

 private:
  std::unique_ptr<Desktop> assigned_;
  std::unique_ptr<Desktop> initial_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_THREAD_DESKTOP_SWITCHER_H_
