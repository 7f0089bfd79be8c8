/*
 * Builds the event from a flag, a mutex and a condition variable. Waits test the flag under the
 * mutex, so a signal sent before the wait is not lost and a spurious wake-up is ignored. With auto
 * reset, whoever sees the flag set clears it under the same lock, so one signal releases one
 * waiter.
 */
#include "base/waitable_event.h"

#include <chrono>

namespace base {

void WaitableEvent::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  if (manual_reset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void WaitableEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool WaitableEvent::IsSignaled() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool was = signaled_;
  if (!manual_reset_) signaled_ = false;
  return was;
}

void WaitableEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signaled_; });
  if (!manual_reset_) signaled_ = false;
}

bool WaitableEvent::TimedWait(TimeDelta timeout) {
  // Clamp so that now + timeout cannot overflow the clock (TimeDelta::Max() means "long").
  constexpr TimeDelta kLongest = TimeDelta::FromSeconds(int64_t{100} * 365 * 24 * 3600);
  if (timeout > kLongest) timeout = kLongest;
  std::unique_lock<std::mutex> lock(mutex_);
  // A zero or negative timeout just tests the flag. On a timeout the flag is left as it is.
  bool ok = cv_.wait_for(lock, std::chrono::microseconds(timeout.InMicroseconds()),
                         [this] { return signaled_; });
  if (ok && !manual_reset_) signaled_ = false;
  return ok;
}

}  // namespace base
