/*
 * Hands pointer movements from posting threads to the one blocked in Run, through a bounded queue
 * guarded by lock_.
 */
#include "platform/wayland/queued_motion_source.h"

namespace duvazedi {

void QueuedMotionSource::Post(const PointerMotion& motion) {
  std::lock_guard<std::mutex> hold(lock_);
  if (quit_) return;
  // When full, the oldest movement gives way: with 64 waiting, a new one replaces the first.
  if (queue_.size() >= kMaxQueued) queue_.pop_front();
  queue_.push_back(motion);
  posted_.notify_one();
}

bool QueuedMotionSource::Run(const MotionCallback& on_motion, PlatformError* error) {
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    posted_.wait(hold, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return true;
    const PointerMotion motion = queue_.front();
    queue_.pop_front();
    // Unlocked during the callback so that Post and Quit need not wait for it.
    hold.unlock();
    on_motion.Run(motion);
    hold.lock();
  }
}

void QueuedMotionSource::Quit() {
  std::lock_guard<std::mutex> hold(lock_);
  quit_ = true;
  queue_.clear();
  posted_.notify_all();
}

}  // namespace duvazedi
