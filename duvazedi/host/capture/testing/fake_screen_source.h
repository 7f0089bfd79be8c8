// A screen in memory whose pixels a test sets, for testing the capturer without a display.
#ifndef DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_SCREEN_SOURCE_H_
#define DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_SCREEN_SOURCE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "duvazedi/host/capture/screen_source.h"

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
  // Pixels are 0x00RRGGBB, stored as blue, green, red, unused. Once damage reports have
  // started, a change is reported as damage (on the calling thread) unless |reported| is
  // false: drawing the system does not tell about.
  void SetPixel(int x, int y, uint32_t color, bool reported = true);
  uint32_t GetPixel(int x, int y) const;
  // Fills |rect| clipped to the screen.
  void FillRect(const ScreenRect& rect, uint32_t color, bool reported = true);
  void set_fail_captures(bool fail) { fail_captures_ = fail; }
  // Whether StartDamageReports succeeds (by default it does not, as without DAMAGE).
  void set_reports_damage(bool reports) { reports_damage_ = reports; }
  int buffers_created() const { return buffers_created_; }
  // Pixels copied by captures so far.
  int64_t pixels_read() const { return pixels_read_; }

  // ScreenSource:
  ScreenSize GetScreenSize() override;
  std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) override;
  bool Capture(const ScreenSize& screen_size, const ScreenRegion& region,
               ScreenBuffer* buffer) override;
  bool StartDamageReports(const base::Closure& on_damage) override;
  bool HasDamage() const override { return !damage_.is_empty(); }
  void TakeDamage(ScreenRegion* damage) override;

 private:
  ScreenSize size_;
  std::vector<uint32_t> pixels_;
  void Damage(const ScreenRect& rect);

  bool fail_captures_ = false;
  int buffers_created_ = 0;
  int64_t pixels_read_ = 0;
  bool reports_damage_ = false;
  bool damage_started_ = false;
  base::Closure on_damage_;
  ScreenRegion damage_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_SCREEN_SOURCE_H_
