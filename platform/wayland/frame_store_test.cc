#include "platform/wayland/frame_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/wayland/stream_screen_source.h"

namespace duvazedi {
namespace {

// A frame of |width| x |height| whose pixel (x, y) holds the bytes {x, y, 7, 9} in the
// order |layout| names (b, g, r, x or r, g, b, x), rows padded to |stride| bytes.
struct TestFrame {
  TestFrame(int width, int height, int stride, FrameStore::Layout layout, bool y_inverted)
      : bytes(static_cast<size_t>(stride) * height, 0xEE) {
    frame.size = ScreenSize(width, height);
    frame.stride = stride;
    frame.layout = layout;
    frame.y_inverted = y_inverted;
    for (int y = 0; y < height; ++y) {
      const int row = y_inverted ? height - 1 - y : y;
      for (int x = 0; x < width; ++x) {
        uint8_t* p = &bytes[static_cast<size_t>(row) * stride + 4 * x];
        const uint8_t bgrx[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 9};
        const bool rgbx = layout == FrameStore::Layout::kRgbx;
        p[0] = rgbx ? bgrx[2] : bgrx[0];
        p[1] = bgrx[1];
        p[2] = rgbx ? bgrx[0] : bgrx[2];
        p[3] = bgrx[3];
      }
    }
    frame.pixels = bytes.data();
  }
  std::vector<uint8_t> bytes;
  FrameStore::Frame frame;
};

// The store serves pixels in the capturer's byte order (b, g, r, x) with the top row first,
// whatever order and row direction the stream had.
TEST(FrameStoreTest, ServesBgrxRowsTopFirstFromEveryLayout) {
  struct Case {
    FrameStore::Layout layout;
    bool y_inverted;
    int stride;
  };
  for (Case c :
       {Case{FrameStore::Layout::kBgrx, false, 16}, Case{FrameStore::Layout::kRgbx, false, 16},
        Case{FrameStore::Layout::kBgrx, true, 20}, Case{FrameStore::Layout::kRgbx, true, 24}}) {
    SCOPED_TRACE(testing::Message() << "rgbx " << (c.layout == FrameStore::Layout::kRgbx)
                                    << " inverted " << c.y_inverted << " stride " << c.stride);
    FrameStore store;
    TestFrame source(4, 3, c.stride, c.layout, c.y_inverted);
    store.Put(source.frame, ScreenRegion());
    ASSERT_EQ(ScreenSize(4, 3), store.size());
    StreamScreenSource reader(std::shared_ptr<FrameStore>(&store, [](FrameStore*) {}), nullptr);
    std::unique_ptr<ScreenBuffer> buffer = reader.CreateBuffer(ScreenSize(4, 3));
    ASSERT_TRUE(reader.Capture(ScreenSize(4, 3), ScreenRegion(ScreenRect::MakeXYWH(0, 0, 4, 3)),
                               buffer.get()));
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        const uint8_t* p = buffer->data() + y * buffer->stride() + 4 * x;
        EXPECT_EQ(std::vector<int>({x, y, 7, 9}), std::vector<int>(p, p + 4)) << x << "," << y;
      }
    }
  }
}

// Only the changed part of a frame is taken; changes add up until taken, and the report
// runs once per batch of changes.
TEST(FrameStoreTest, TakesOnlyChangedPixelsAndReportsOncePerBatch) {
  FrameStore store;
  int reports = 0;
  store.StartChangeReports(base::Closure([&] { ++reports; }));
  TestFrame first(8, 8, 32, FrameStore::Layout::kBgrx, false);
  store.Put(first.frame, ScreenRegion());  // a new size: all of it
  EXPECT_EQ(1, reports);
  ScreenRegion changes;
  store.TakeChanges(&changes);
  EXPECT_EQ(ScreenRect::MakeXYWH(0, 0, 8, 8), changes.bounds());

  TestFrame second(8, 8, 32, FrameStore::Layout::kBgrx, false);
  for (uint8_t& b : second.bytes) b = 0x55;
  store.Put(second.frame, ScreenRegion(ScreenRect::MakeXYWH(2, 2, 2, 2)));
  store.Put(second.frame, ScreenRegion(ScreenRect::MakeXYWH(6, 6, 5, 5)));  // clipped
  EXPECT_EQ(2, reports);
  EXPECT_TRUE(store.HasChanges());
  store.TakeChanges(&changes);
  ScreenRegion expected(ScreenRect::MakeXYWH(2, 2, 2, 2));
  expected.Union(ScreenRect::MakeXYWH(6, 6, 2, 2));
  EXPECT_EQ(expected.rects(), changes.rects());
  EXPECT_FALSE(store.HasChanges());

  StreamScreenSource reader(std::shared_ptr<FrameStore>(&store, [](FrameStore*) {}), nullptr);
  std::unique_ptr<ScreenBuffer> buffer = reader.CreateBuffer(ScreenSize(8, 8));
  ASSERT_TRUE(reader.Capture(ScreenSize(8, 8), ScreenRegion(ScreenRect::MakeXYWH(0, 0, 8, 8)),
                             buffer.get()));
  EXPECT_EQ(0x55, buffer->data()[2 * buffer->stride() + 4 * 2]);  // changed
  EXPECT_EQ(1, buffer->data()[0 * buffer->stride() + 4 * 1]);     // kept: x of the first frame
  EXPECT_EQ(0x55, buffer->data()[7 * buffer->stride() + 4 * 7]);
}

// A capture for a size the screen no longer has fails, so the capturer starts over.
TEST(FrameStoreTest, RefusesACaptureOfAnOldSize) {
  FrameStore store;
  EXPECT_FALSE(store.WaitForFirstFrame(0));
  TestFrame small(4, 4, 16, FrameStore::Layout::kBgrx, false);
  store.Put(small.frame, ScreenRegion());
  EXPECT_TRUE(store.WaitForFirstFrame(0));
  StreamScreenSource reader(std::shared_ptr<FrameStore>(&store, [](FrameStore*) {}), nullptr);
  std::unique_ptr<ScreenBuffer> buffer = reader.CreateBuffer(ScreenSize(8, 8));
  TestFrame large(8, 8, 32, FrameStore::Layout::kBgrx, false);
  store.Put(large.frame, ScreenRegion());
  EXPECT_FALSE(reader.Capture(ScreenSize(4, 4), ScreenRegion(ScreenRect::MakeXYWH(0, 0, 4, 4)),
                              buffer.get()));
  EXPECT_TRUE(reader.Capture(ScreenSize(8, 8), ScreenRegion(ScreenRect::MakeXYWH(0, 0, 8, 8)),
                             buffer.get()));
}

}  // namespace
}  // namespace duvazedi
