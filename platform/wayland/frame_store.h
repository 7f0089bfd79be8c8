// The latest picture of a screen that arrives as a stream of frames (a PipeWire stream, or
// screencopy frames), and where it changed: what a ScreenSource serves when the system pushes
// frames instead of being read on request.
//
// The stream's thread puts frames in; the capture thread copies regions out. Every method
// may be called on any thread.
#ifndef PLATFORM_WAYLAND_FRAME_STORE_H_
#define PLATFORM_WAYLAND_FRAME_STORE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/callback.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/host/capture/screen_source.h"

namespace duvazedi {

class FrameStore {
 public:
  // Byte order of one 32-bit pixel in memory. kBgrx is the capturer's own (RGB32 on a
  // little-endian machine: XRGB8888 / ARGB8888 / PipeWire BGRx / BGRA).
  enum class Layout { kBgrx, kRgbx };

  struct Frame {
    ScreenSize size;
    const uint8_t* pixels = nullptr;
    int stride = 0;  // bytes per row, at least 4 x width
    Layout layout = Layout::kBgrx;
    bool y_inverted = false;  // the last row comes first
  };

  FrameStore() = default;
  FrameStore(const FrameStore&) = delete;
  FrameStore& operator=(const FrameStore&) = delete;

  // Takes |changed| (clipped to the frame) from |frame| into the picture. A frame of
  // another size than the picture's replaces it whole, and all of it counts as changed.
  void Put(const Frame& frame, const ScreenRegion& changed);

  // Wakes WaitForFirstFrame: the stream ended or failed before any frame came.
  void Abandon();
  // Waits at most |timeout_ms| for the first frame; false when none came.
  bool WaitForFirstFrame(int timeout_ms);

  // The picture's size; 0 x 0 before the first frame.
  ScreenSize size() const;

  // Copies |region| (clipped) from the picture into the same places of |buffer|. False
  // when the picture is not |screen_size| (the screen changed size) or |buffer| is smaller.
  bool CopyTo(const ScreenSize& screen_size, const ScreenRegion& region,
              ScreenBuffer* buffer) const;

  // The change reports of ScreenSource: |on_change| runs on the putting thread when a
  // change arrives while none is pending.
  void StartChangeReports(const base::Closure& on_change);
  bool HasChanges() const;
  void TakeChanges(ScreenRegion* changes);

 private:
  mutable std::mutex lock_;
  std::condition_variable first_frame_;
  bool abandoned_ = false;
  ScreenSize size_;
  std::vector<uint8_t> pixels_;  // BGRX rows of size_.width(), top first
  ScreenRegion changes_;
  base::Closure on_change_;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_FRAME_STORE_H_
