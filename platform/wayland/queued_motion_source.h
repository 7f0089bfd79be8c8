// A PointerMotionSource fed from another thread: whoever learns of pointer movements
// (a PipeWire stream's cursor metadata, a compositor's activity notices) calls Post, and
// Run hands them out on the monitor thread.
#ifndef PLATFORM_WAYLAND_QUEUED_MOTION_SOURCE_H_
#define PLATFORM_WAYLAND_QUEUED_MOTION_SOURCE_H_

#include <condition_variable>
#include <deque>
#include <mutex>

#include "duvazedi/host/input/pointer_motion_source.h"

namespace duvazedi {

class QueuedMotionSource : public PointerMotionSource {
 public:
  QueuedMotionSource() = default;
  ~QueuedMotionSource() override = default;

  // Any thread. Movements posted before Run are handed out by it; after Quit, dropped.
  void Post(const PointerMotion& motion);

  // PointerMotionSource:
  bool Start(PlatformError* error) override { return true; }
  bool Run(const MotionCallback& on_motion, PlatformError* error) override;
  void Quit() override;

 private:
  // Bounds what piles up while nobody runs.
  static constexpr size_t kMaxQueued = 64;

  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<PointerMotion> queue_;
  bool quit_ = false;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_QUEUED_MOTION_SOURCE_H_
