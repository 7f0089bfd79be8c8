/*
 * Drives the capturer against a screen held in memory and checks the size, stride, pixels and
 * dirty region of the frames it hands out. The base fixture gives the fake screen to the capturer
 * and keeps a raw pointer to it, so a test draws, captures and compares. Frames come from two
 * alternating buffers, and a new buffer yields a whole-screen dirty region, so many tests capture
 * twice before they look for changes. A derived fixture turns on damage reports and checks how
 * little is then read and when a capture is due. Detected changes are expected as blocks of a
 * 32-pixel grid, clipped to the frame, while invalidations keep their exact rectangles.
 */
#include "duvazedi/host/capture/screen_source_capturer.h"

#include <cstring>
#include <random>
#include <thread>

#include "base/logging.h"
#include "duvazedi/host/capture/capturer_helper.h"
#include "duvazedi/host/capture/testing/fake_screen_source.h"
#include "gtest/gtest.h"

namespace duvazedi {
namespace {

ScreenRect R(int l, int t, int r, int b) { return ScreenRect::MakeLTRB(l, t, r, b); }

class ScreenSourceCapturerTest : public testing::Test {
 protected:
  void Init(const ScreenSize& size) {
    // The raw pointer is taken before the move. It stays valid as long as capturer_ lives, and
    // another Init replaces both.
    auto source = std::make_unique<FakeScreenSource>(size);
    screen_ = source.get();
    capturer_ = std::make_unique<ScreenSourceCapturer>(std::move(source));
  }

  scoped_refptr<CaptureData> Capture() {
    scoped_refptr<CaptureData> result;
    int calls = 0;
    // The lambda holds references to locals, so it must not run after Capture returns; the count
    // below checks that it ran before then.
    capturer_->CaptureInvalidRegion([&](scoped_refptr<CaptureData> data) {
      result = data;
      ++calls;
    });
    EXPECT_EQ(1, calls);  // synchronously, once
    return result;
  }

  static uint32_t PixelAt(const CaptureData& data, int x, int y) {
    uint32_t value;
    // The row offset uses the frame's stride, not its width, and memcpy avoids reading bytes
    // through a uint32_t pointer. Nothing checks x and y, so they must lie inside the frame.
    std::memcpy(&value, data.data_planes().data[0] + y * data.data_planes().strides[0] + 4 * x, 4);
    return value;
  }

  FakeScreenSource* screen_ = nullptr;
  std::unique_ptr<ScreenSourceCapturer> capturer_;
};

TEST_F(ScreenSourceCapturerTest, FirstCaptureIsWholeScreenThenOnlyChanges) {
  Init(ScreenSize(640, 480));
  // Before the first capture there is no frame, hence the default size.
  EXPECT_EQ(ScreenSize(), capturer_->size_most_recent());
  screen_->SetPixel(10, 20, 0x00123456);

  scoped_refptr<CaptureData> first = Capture();
  ASSERT_TRUE(first);
  EXPECT_EQ(ScreenRegion(R(0, 0, 640, 480)), first->dirty_region());
  EXPECT_EQ(ScreenSize(640, 480), first->size());
  EXPECT_EQ(media::VideoFrame::RGB32, first->pixel_format());
  EXPECT_EQ(640 * 4, first->data_planes().strides[0]);
  // Row 20 and column 10 start at byte 20 * 2560 + 40 = 51240. The fourth byte of the pixel is
  // unused and left out of the comparison.
  const uint8_t* p = first->data_planes().data[0] + 20 * 640 * 4 + 10 * 4;
  EXPECT_EQ((std::vector<uint8_t>{0x56, 0x34, 0x12}), std::vector<uint8_t>(p, p + 3));  // B,G,R
  EXPECT_EQ(ScreenSize(640, 480), capturer_->size_most_recent());

  // The second buffer is new, so the whole screen again; from then on only changes.
  EXPECT_EQ(ScreenRegion(R(0, 0, 640, 480)), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  screen_->SetPixel(33, 70, 0x00FFFFFF);
  scoped_refptr<CaptureData> changed = Capture();
  // 33 / 32 = 1 and 70 / 32 = 2, so the pixel lies in the block from (32, 64) to (64, 96).
  EXPECT_EQ(ScreenRegion(R(32, 64, 64, 96)), changed->dirty_region());
  EXPECT_EQ(0x00FFFFFFu, PixelAt(*changed, 33, 70));
  // Each frame is compared with the one before it, which already had the change.
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
}

TEST_F(ScreenSourceCapturerTest, BuffersAlternate) {
  Init(ScreenSize(64, 64));
  // Only addresses are compared, so it does not matter that each frame is dropped at the end of
  // its statement.
  const uint8_t* a = Capture()->data_planes().data[0];
  const uint8_t* b = Capture()->data_planes().data[0];
  EXPECT_NE(a, b);
  EXPECT_EQ(a, Capture()->data_planes().data[0]);
  EXPECT_EQ(b, Capture()->data_planes().data[0]);
}

TEST_F(ScreenSourceCapturerTest, WidthRoundsUpToMultipleOfFourWithoutReallocating) {
  Init(ScreenSize(1366, 768));
  for (int i = 0; i < 5; ++i) {
    scoped_refptr<CaptureData> data = Capture();
    // (1366 + 3) / 4 * 4 = 1368, so two columns lie beyond the screen.
    EXPECT_EQ(ScreenSize(1368, 768), data->size());
    EXPECT_EQ(1368 * 4, data->data_planes().strides[0]);
  }
  // Two buffers serve all five captures. Checking the rounded 1368 against the screen's 1366 would
  // find a difference every time and allocate again.
  EXPECT_EQ(2, screen_->buffers_created());
  screen_->SetPixel(1365, 767, 0x00010203);
  // The block starts at 42 * 32 = 1344 and 23 * 32 = 736. Its right edge would be 1376 and is cut
  // to the padded width, 1368, not to the screen's 1366.
  EXPECT_EQ(ScreenRegion(R(1344, 736, 1368, 768)), Capture()->dirty_region());
}

TEST_F(ScreenSourceCapturerTest, SizeChangeSendsWholeScreenAndReusesDiffer) {
  Init(ScreenSize(320, 240));
  Capture();
  Capture();
  screen_->SetSize(ScreenSize(200, 100));
  scoped_refptr<CaptureData> resized = Capture();
  EXPECT_EQ(ScreenSize(200, 100), resized->size());
  EXPECT_EQ(ScreenRegion(R(0, 0, 200, 100)), resized->dirty_region());
  // The second buffer still had the old size and is replaced on its own turn, so the whole screen
  // comes a second time.
  EXPECT_EQ(ScreenRegion(R(0, 0, 200, 100)), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  screen_->SetPixel(199, 99, 1);
  // The block from (192, 96) would end at (224, 128); the frame cuts it to (200, 100).
  EXPECT_EQ(ScreenRegion(R(192, 96, 200, 100)), Capture()->dirty_region());
}

TEST_F(ScreenSourceCapturerTest, InvalidationsAreAddedAndClippedToTheFrame) {
  Init(ScreenSize(100, 100));
  Capture();
  Capture();
  // Both rectangles reach past the frame, one at the bottom right and one at the top left. The
  // screen itself does not change, so the next dirty region holds nothing but what is left of
  // them.
  ScreenRegion outside(R(90, 90, 500, 500));
  outside.Union(R(-20, -20, 5, 5));
  capturer_->InvalidateRegion(outside);
  ScreenRegion expected(R(90, 90, 100, 100));
  expected.Union(R(0, 0, 5, 5));
  EXPECT_EQ(expected, Capture()->dirty_region());

  capturer_->InvalidateScreen(ScreenSize(10, 10));
  // Clearing before the capture drops the pending 10 x 10 area, so the unchanged screen gives an
  // empty region.
  capturer_->ClearInvalidRegion();
  EXPECT_TRUE(Capture()->dirty_region().is_empty());

  capturer_->InvalidateFullScreen();
  EXPECT_EQ(ScreenRegion(R(0, 0, 100, 100)), Capture()->dirty_region());
}

TEST_F(ScreenSourceCapturerTest, FailedCaptureStillHandsOutAFrame) {
  Init(ScreenSize(64, 64));
  Capture();
  Capture();
  screen_->SetPixel(0, 0, 7);
  screen_->set_fail_captures(true);
  scoped_refptr<CaptureData> data = Capture();
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->dirty_region().is_empty());  // the buffer kept the old screen
  screen_->set_fail_captures(false);
  // This read succeeds and finds the 7, which the frame before it lacked, so the change arrives
  // late but is not lost.
  EXPECT_EQ(ScreenRegion(R(0, 0, 32, 32)), Capture()->dirty_region());
}

TEST_F(ScreenSourceCapturerTest, EmptyScreenGivesAnEmptyFrame) {
  Init(ScreenSize(0, 0));
  // The invalidated 50 x 50 area has no pixel in common with an empty frame, so clipping must
  // remove all of it.
  capturer_->InvalidateScreen(ScreenSize(50, 50));
  scoped_refptr<CaptureData> data = Capture();
  ASSERT_TRUE(data);
  EXPECT_EQ(nullptr, data->data_planes().data[0]);
  EXPECT_TRUE(data->dirty_region().is_empty());
}

class DamageCapturerTest : public ScreenSourceCapturerTest {
 protected:
  void InitWithDamage(const ScreenSize& size) {
    Init(size);
    // This has to come before WatchChanges, because the fake refuses damage reports until it is
    // set.
    screen_->set_reports_damage(true);
    ASSERT_TRUE(capturer_->WatchChanges(base::Closure([this] { ++changes_; })));
    // The capturer never compared a whole screen yet: the check is due at once.
    EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
    // With a day between full checks, none falls due during a test, so reads after the set-up come
    // from damage alone.
    capturer_->set_full_check_interval(base::TimeDelta::FromSeconds(86400));
    // Both buffers are read whole once.
    Capture();
    Capture();
    // Tests count from here, whatever the set-up reported.
    changes_ = 0;
  }

  int changes_ = 0;
};

TEST_F(DamageCapturerTest, ReadsAndComparesOnlyWhatWasDamaged) {
  InitWithDamage(ScreenSize(640, 480));
  // An hour leaves ample room below the one-day interval for the time the test itself takes.
  EXPECT_GT(capturer_->TimeUntilCaptureNeeded(), base::TimeDelta::FromSeconds(3600));
  const int64_t read_before = screen_->pixels_read();
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  EXPECT_EQ(read_before, screen_->pixels_read()) << "nothing damaged, nothing read";

  screen_->SetPixel(33, 70, 0x00FFFFFF);
  EXPECT_EQ(1, changes_);
  // The fake runs its callback only when damage goes from none to some, and the first pixel is
  // still waiting.
  screen_->SetPixel(34, 70, 0x00FFFFFF);
  EXPECT_EQ(1, changes_) << "reported once until a capture takes the damage";
  EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
  scoped_refptr<CaptureData> changed = Capture();
  EXPECT_EQ(ScreenRegion(R(32, 64, 64, 96)), changed->dirty_region());
  EXPECT_EQ(0x00FFFFFFu, PixelAt(*changed, 34, 70));
  // Two damaged pixels mean two pixels read, although the dirty region covers their whole 32 x 32
  // block.
  EXPECT_EQ(read_before + 2, screen_->pixels_read());

  // Damage whose pixels end as they were is no change: the differ decides.
  screen_->SetPixel(200, 200, 0);
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
}

// What a client assembles from the frames' dirty regions must always be the screen, though
// each capture reads only the damage into a buffer that is two frames old.
TEST_F(DamageCapturerTest, FramesStayWholeUnderDamage) {
  InitWithDamage(ScreenSize(150, 100));
  // Zeros match the untouched fake screen, so the two set-up frames need not be applied here.
  std::vector<uint32_t> client(150 * 100, 0);
  // A fixed seed makes the numbers repeat from run to run, so a failing step can be reproduced.
  std::mt19937 rng(3);
  for (int step = 0; step < 300; ++step) {
    // Zero to two changes, so some captures find no new damage while the older buffer still has to
    // catch up.
    const int changes = static_cast<int>(rng() % 3);
    for (int i = 0; i < changes; ++i) {
      const int x = static_cast<int>(rng() % 150), y = static_cast<int>(rng() % 100);
      // Sides of 1 to 40 pixels may hang over the edge, where FillRect clips them. With four
      // colours, redrawing a pixel in the colour it already has is common.
      screen_->FillRect(
          R(x, y, x + 1 + static_cast<int>(rng() % 40), y + 1 + static_cast<int>(rng() % 40)),
          static_cast<uint32_t>(rng() % 4));
    }
    if (rng() % 7 == 0) capturer_->InvalidateRegion(ScreenRegion(R(10, 10, 20, 20)));
    scoped_refptr<CaptureData> frame = Capture();
    for (ScreenRegion::Iterator it(frame->dirty_region()); !it.IsAtEnd(); it.Advance()) {
      const ScreenRect r = it.rect();
      for (int y = r.top(); y < r.bottom(); ++y) {
        // Frames are 152 columns wide for a 150-pixel screen. Without the limit, columns 150 and
        // 151 would spill into the next row of |client|.
        for (int x = r.left(); x < std::min(r.right(), 150); ++x) {
          client[y * 150 + x] = PixelAt(*frame, x, y) & 0xFFFFFF;
        }
      }
    }
    int mismatches = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 150; ++x) mismatches += client[y * 150 + x] != screen_->GetPixel(x, y);
    }
    // Stops at the first bad step, since a wrong client picture could carry its errors into later
    // ones.
    ASSERT_EQ(0, mismatches) << "after capture " << step;
  }
}

TEST_F(DamageCapturerTest, UnreportedChangeIsFoundByTheFullScreenCheck) {
  InitWithDamage(ScreenSize(200, 100));
  screen_->SetPixel(150, 50, 0x00123456, /*reported=*/false);
  EXPECT_EQ(0, changes_);
  EXPECT_GT(capturer_->TimeUntilCaptureNeeded(), base::TimeDelta());
  // No damage was recorded for the pixel, so this capture does not read it.
  EXPECT_TRUE(Capture()->dirty_region().is_empty());

  capturer_->set_full_check_interval(base::TimeDelta());
  EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
  // With a zero interval the whole screen is compared. 150 / 32 = 4 and 50 / 32 = 1 give the block
  // from (128, 32) to (160, 64).
  EXPECT_EQ(ScreenRegion(R(128, 32, 160, 64)), Capture()->dirty_region());
}

TEST_F(DamageCapturerTest, DamageAFailedReadMissedIsReadNextTime) {
  InitWithDamage(ScreenSize(128, 64));
  screen_->set_fail_captures(true);
  screen_->SetPixel(5, 5, 0x00FF0000);
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
  // The failed read must leave its damage outstanding, so another capture is due at once.
  EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
  screen_->set_fail_captures(false);
  EXPECT_EQ(ScreenRegion(R(0, 0, 32, 32)), Capture()->dirty_region());
  EXPECT_TRUE(Capture()->dirty_region().is_empty());
}

TEST_F(DamageCapturerTest, InvalidationsAreReportedAsChanges) {
  InitWithDamage(ScreenSize(128, 64));
  std::thread other([this] { capturer_->InvalidateRegion(ScreenRegion(R(0, 0, 8, 8))); });
  // changes_ is a plain int, so it is read only after the join.
  other.join();
  EXPECT_EQ(1, changes_);
  EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
  EXPECT_EQ(ScreenRegion(R(0, 0, 8, 8)), Capture()->dirty_region());

  // A null callback stops the reports.
  capturer_->WatchChanges(base::Closure());
  screen_->SetPixel(1, 1, 7);
  capturer_->InvalidateFullScreen();
  EXPECT_EQ(1, changes_);
}

TEST_F(ScreenSourceCapturerTest, WithoutDamageReportsChangesAreNotWatched) {
  Init(ScreenSize(64, 64));
  // The fake does not offer damage reports by default, so watching is refused. A capture then
  // counts as due at any time, and changes are still found by comparing.
  EXPECT_FALSE(capturer_->WatchChanges(base::Closure([] {})));
  Capture();
  Capture();
  EXPECT_EQ(base::TimeDelta(), capturer_->TimeUntilCaptureNeeded());
  screen_->SetPixel(40, 40, 1);
  EXPECT_EQ(ScreenRegion(R(32, 32, 64, 64)), Capture()->dirty_region());
}

TEST(CapturerHelperTest, FullScreenInvalidationNeedsAKnownSize) {
  CapturerHelper helper;
  helper.InvalidateFullScreen();
  ScreenRegion region;
  helper.SwapInvalidRegion(&region);
  EXPECT_TRUE(region.is_empty());

  helper.set_size_most_recent(ScreenSize(30, 20));
  EXPECT_EQ(ScreenSize(30, 20), helper.size_most_recent());
  helper.InvalidateFullScreen();
  helper.SwapInvalidRegion(&region);
  EXPECT_EQ(ScreenRegion(R(0, 0, 30, 20)), region);
  // |region| still holds the full screen, so a separate, empty region is passed to the swap.
  ScreenRegion after;
  helper.SwapInvalidRegion(&after);
  EXPECT_TRUE(after.is_empty());  // taking the region out cleared it
}

// Invalidation from other threads while the capture thread captures, as client sessions
// do; nothing may be lost (and TSan must stay quiet).
TEST_F(ScreenSourceCapturerTest, InvalidationFromAnotherThreadIsNotLost) {
  Init(ScreenSize(256, 256));
  Capture();
  Capture();
  std::thread other([this] {
    for (int i = 0; i < 8; ++i) {
      // Eight single pixels, 32 apart, cannot merge, so the loss of any one would show in the
      // final comparison.
      capturer_->InvalidateRegion(ScreenRegion(R(i * 32, 0, i * 32 + 1, 1)));
      (void)capturer_->size_most_recent();
    }
  });
  ScreenRegion seen;
  for (int i = 0; i < 50; ++i) seen.Union(Capture()->dirty_region());
  other.join();
  // After the join nothing more can arrive, and this capture collects what came in after the
  // loop's last one.
  seen.Union(Capture()->dirty_region());
  ScreenRegion expected;
  for (int i = 0; i < 8; ++i) expected.Union(R(i * 32, 0, i * 32 + 1, 1));
  EXPECT_EQ(expected, seen);
}

}  // namespace
}  // namespace duvazedi
