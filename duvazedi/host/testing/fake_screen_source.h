// A screen in memory whose pixels a test sets, for testing the capturer without a display.
#ifndef DUVAZEDI_HOST_TESTING_FAKE_SCREEN_SOURCE_H_
#define DUVAZEDI_HOST_TESTING_FAKE_SCREEN_SOURCE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "duvazedi/host/screen_source.h"

namespace duvazedi {

// The capturer owns the source; a test keeps a raw pointer to change the screen between
// captures. Not thread-safe: change the screen on the thread that captures, or between
// captures that are otherwise synchronised.
class FakeScreenSource : public ScreenSource {
 public:
  explicit FakeScreenSource(const ScreenSize& size);
  ~FakeScreenSource() override;

  // Resizes the screen; its pixels become 0.
  void SetSize(const ScreenSize& size);
  // Pixels are 0x00RRGGBB, stored as blue, green, red, unused.
  void SetPixel(int x, int y, uint32_t color);
  uint32_t GetPixel(int x, int y) const;
  // Fills |rect| clipped to the screen.
  void FillRect(const ScreenRect& rect, uint32_t color);
  void set_fail_captures(bool fail) { fail_captures_ = fail; }
  int buffers_created() const { return buffers_created_; }

  // ScreenSource:
  ScreenSize GetScreenSize() override;
  std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) override;
  bool Capture(const ScreenSize& screen_size, ScreenBuffer* buffer) override;

 private:
  ScreenSize size_;
  std::vector<uint32_t> pixels_;
  bool fail_captures_ = false;
  int buffers_created_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_TESTING_FAKE_SCREEN_SOURCE_H_
