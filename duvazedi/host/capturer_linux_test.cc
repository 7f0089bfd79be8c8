/*
 * Runs CapturerLinux over a FakeScreenSource and checks the size, stride, pixels and dirty region
 * of the frames it hands out. Init has to come first in a test, because it creates both the
 * capturer and the fake screen that the later steps change. Each of the two buffers reports the
 * whole screen on its first use, so tests about later changes capture twice before they start.
 * CapturerHelper is also tested alone, and the last test invalidates from a second thread during
 * captures.
 */
#include "duvazedi/host/capturer_linux.h"

#include <cstring>
#include <thread>

#include "base/logging.h"
#include "duvazedi/host/capturer_helper.h"
#include "gtest/gtest.h"
#include "duvazedi/host/testing/fake_screen_source.h"

namespace duvazedi {
namespace {

// Right and bottom are exclusive: R(0, 0, 640, 480) covers a 640 x 480 screen exactly.
ScreenRect R(int l, int t, int r, int b) { return ScreenRect::MakeLTRB(l, t, r, b); }

class CapturerLinuxTest : public testing::Test {
 protected:
  void Init(const ScreenSize& size) {
    auto source = std::make_unique<FakeScreenSource>(size);
    // Taken before the move empties |source|. The capturer owns the object from then on, so
    // screen_ is valid only while capturer_ lives.
    screen_ = source.get();
    capturer_ = std::make_unique<CapturerLinux>(std::move(source));
  }

  scoped_refptr<CaptureData> Capture() {
    scoped_refptr<CaptureData> result;
    int calls = 0;
    // The lambda writes to locals by reference, which works only because the callback runs before
    // this call returns.
    capturer_->CaptureInvalidRegion([&](scoped_refptr<CaptureData> data) {
      result = data;
      ++calls;
    });
    EXPECT_EQ(1, calls);  // synchronously, once
    return result;
  }

  static uint32_t PixelAt(const CaptureData& data, int x, int y) {
    uint32_t value;
    // Rows are found by stride, not by screen width, since a row may be wider than the screen. The
    // position is not range-checked.
    std::memcpy(&value, data.data_planes().data[0] + y * data.data_planes().strides[0] + 4 * x, 4);
    return value;
  }

  FakeScreenSource* screen_ = nullptr;
  std::unique_ptr<CapturerLinux> capturer_;
};

TEST_F(CapturerLinuxTest, FirstCaptureIsWholeScreenThenOnlyChanges) {
  Init(ScreenSize(640, 480));
  EXPECT_EQ(ScreenSize(), capturer_->size_most_recent());
  screen_->SetPixel(10, 20, 0x00123456);

  scoped_refptr<CaptureData> first = Capture();
  ASSERT_TRUE(first);
  EXPECT_EQ(ScreenRegion(R(0, 0, 640, 480)), first->dirty_region());
  EXPECT_EQ(ScreenSize(640, 480), first->size());
  EXPECT_EQ(media::VideoFrame::RGB32, first->pixel_format());
  EXPECT_EQ(640 * 4, first->data_planes().strides[0]);
  const uint8_t* p = first->data_planes().data[0] + 20 * 640 * 4 + 10 * 4;
  // Lowest byte first, 0x00123456 is stored as 56 34 12 00; the fourth byte is left out of the
  // comparison.
  EXPECT_EQ((std::vector<uint8_t>{0x56, 0x34, 0x12}), std::vector<uint8_t>(p, p + 3));  // B,G,R
  EXPECT_EQ(ScreenSize(640, 480), capturer_->size_most_recent());

  // The second buffer is new, so the whole screen again; from then on only changes.
  EXPECT_EQ(ScreenRegion(R(0, 0, 640, 480)), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  screen_->SetPixel(33, 70, 0x00FFFFFF);
  scoped_refptr<CaptureData> changed = Capture();
  // Changes are reported in 32-pixel blocks: 33 / 32 = 1 and 70 / 32 = 2, so the block starts at
  // (32, 64).
  EXPECT_EQ(ScreenRegion(R(32, 64, 64, 96)), changed->dirty_region());
  EXPECT_EQ(0x00FFFFFFu, PixelAt(*changed, 33, 70));
  // Each frame is compared with the one before it, which already had the change.
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
}

TEST_F(CapturerLinuxTest, BuffersAlternate) {
  Init(ScreenSize(64, 64));
  const uint8_t* a = Capture()->data_planes().data[0];
  const uint8_t* b = Capture()->data_planes().data[0];
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Capture()->data_planes().data[0]);
  EXPECT_EQ(b, Capture()->data_planes().data[0]);
}

TEST_F(CapturerLinuxTest, WidthRoundsUpToMultipleOfFourWithoutReallocating) {
  Init(ScreenSize(1366, 768));
  for (int i = 0; i < 5; ++i) {
    scoped_refptr<CaptureData> data = Capture();
    EXPECT_EQ(ScreenSize(1368, 768), data->size());
    EXPECT_EQ(1368 * 4, data->data_planes().strides[0]);
  }
  // One per buffer over five captures. Comparing the rounded 1368 with the screen's 1366 would
  // find a mismatch on each capture and allocate again.
  EXPECT_EQ(2, screen_->buffers_created());
  screen_->SetPixel(1365, 767, 0x00010203);
  // The block starts at (42 * 32, 23 * 32) = (1344, 736); its right edge, 1376, is cut to the
  // frame's 1368.
  EXPECT_EQ(ScreenRegion(R(1344, 736, 1368, 768)), Capture()->dirty_region());
}

TEST_F(CapturerLinuxTest, SizeChangeSendsWholeScreenAndReusesDiffer) {
  Init(ScreenSize(320, 240));
  Capture();
  Capture();
  screen_->SetSize(ScreenSize(200, 100));
  scoped_refptr<CaptureData> resized = Capture();
  EXPECT_EQ(ScreenSize(200, 100), resized->size());
  EXPECT_EQ(ScreenRegion(R(0, 0, 200, 100)), resized->dirty_region());
  // The other buffer was still made for 320 x 240, so it is replaced too and gives a second whole
  // frame.
  EXPECT_EQ(ScreenRegion(R(0, 0, 200, 100)), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  screen_->SetPixel(199, 99, 1);
  EXPECT_EQ(ScreenRegion(R(192, 96, 200, 100)), Capture()->dirty_region());
}

TEST_F(CapturerLinuxTest, InvalidationsAreAddedAndClippedToTheFrame) {
  Init(ScreenSize(100, 100));
  Capture();
  Capture();
  // Reaches past all four edges, so both ends of the clipping are exercised.
  ScreenRegion outside(R(90, 90, 500, 500));
  outside.Union(R(-20, -20, 5, 5));
  capturer_->InvalidateRegion(outside);
  ScreenRegion expected(R(90, 90, 100, 100));
  expected.Union(R(0, 0, 5, 5));
  EXPECT_EQ(expected, Capture()->dirty_region());

  capturer_->InvalidateScreen(ScreenSize(10, 10));
  capturer_->ClearInvalidRegion();
  EXPECT_TRUE(Capture()->dirty_region().is_empty());

  capturer_->InvalidateFullScreen();
  EXPECT_EQ(ScreenRegion(R(0, 0, 100, 100)), Capture()->dirty_region());
}

TEST_F(CapturerLinuxTest, FailedCaptureStillHandsOutAFrame) {
  Init(ScreenSize(64, 64));
  Capture();
  Capture();
  screen_->SetPixel(0, 0, 7);
  screen_->set_fail_captures(true);
  scoped_refptr<CaptureData> data = Capture();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->dirty_region().is_empty());  // the buffer kept the old screen
  screen_->set_fail_captures(false);
  // The failed capture only delayed the change: the next good one differs from the old content in
  // the block holding (0, 0).
  EXPECT_EQ(ScreenRegion(R(0, 0, 32, 32)), Capture()->dirty_region());
}

TEST_F(CapturerLinuxTest, EmptyScreenGivesAnEmptyFrame) {
  Init(ScreenSize(0, 0));
  // Clipped to a 0 x 0 frame, this leaves nothing.
  capturer_->InvalidateScreen(ScreenSize(50, 50));
  scoped_refptr<CaptureData> data = Capture();
  ASSERT_TRUE(data);
  EXPECT_EQ(nullptr, data->data_planes().data[0]);
  EXPECT_TRUE(data->dirty_region().is_empty());
}

TEST(CapturerHelperTest, FullScreenInvalidationNeedsAKnownSize) {
  CapturerHelper helper;
  // With no size set yet, the full screen is an empty rectangle.
  helper.InvalidateFullScreen();
  ScreenRegion region;
  helper.SwapInvalidRegion(&region);
  EXPECT_TRUE(region.is_empty());

  helper.set_size_most_recent(ScreenSize(30, 20));
  EXPECT_EQ(ScreenSize(30, 20), helper.size_most_recent());
  helper.InvalidateFullScreen();
  helper.SwapInvalidRegion(&region);
  EXPECT_EQ(ScreenRegion(R(0, 0, 30, 20)), region);
  ScreenRegion after;
  helper.SwapInvalidRegion(&after);
  EXPECT_TRUE(after.is_empty());  // taking the region out cleared it
}

// Invalidation from other threads while the capture thread captures, as client sessions
// do; nothing may be lost (and TSan must stay quiet).
TEST_F(CapturerLinuxTest, InvalidationFromAnotherThreadIsNotLost) {
  Init(ScreenSize(256, 256));
  Capture();
  Capture();
  std::thread other([this] {
    for (int i = 0; i < 8; ++i) {
      // Single pixels 32 apart stay separate rectangles, and the unchanged screen adds none of its
      // own, so a lost one shows up in |seen|.
      capturer_->InvalidateRegion(ScreenRegion(R(i * 32, 0, i * 32 + 1, 1)));
      (void)capturer_->size_most_recent();
    }
  });
  ScreenRegion seen;
  for (int i = 0; i < 50; ++i) seen.Union(Capture()->dirty_region());
  other.join();
  // Picks up what the thread added after the loop's last capture; it must follow the join.
  seen.Union(Capture()->dirty_region());
  ScreenRegion expected;
  for (int i = 0; i < 8; ++i) expected.Union(R(i * 32, 0, i * 32 + 1, 1));
  EXPECT_EQ(expected, seen);
}

}  // namespace
}  // namespace duvazedi
