// A ScreenBuffer in ordinary memory, for sources that copy their pixels in themselves (a
// stream of frames the system pushes, a fake screen).
#ifndef DUVAZEDI_HOST_CAPTURE_HEAP_SCREEN_BUFFER_H_
#define DUVAZEDI_HOST_CAPTURE_HEAP_SCREEN_BUFFER_H_

#include <memory>

#include "duvazedi/host/capture/screen_source.h"

namespace duvazedi {

class HeapScreenBuffer : public ScreenBuffer {
 public:
  // A zero-filled buffer of |size|; null when |size| is empty or the memory cannot be had.
  static std::unique_ptr<ScreenBuffer> Create(const ScreenSize& size);

  uint8_t* data() override { return pixels_.get(); }
  int stride() const override { return 4 * size_.width(); }
  ScreenSize size() const override { return size_; }

 private:
  HeapScreenBuffer(const ScreenSize& size, std::unique_ptr<uint8_t[]> pixels)
      : size_(size), pixels_(std::move(pixels)) {}

  const ScreenSize size_;
  std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_HEAP_SCREEN_BUFFER_H_
