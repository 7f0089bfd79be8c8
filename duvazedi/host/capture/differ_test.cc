#include "duvazedi/host/capture/differ.h"

#include <cstring>
#include <random>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/host/capture/differ_block.h"
#include "gtest/gtest.h"

namespace duvazedi {
namespace {

ScreenRect R(int l, int t, int r, int b) { return ScreenRect::MakeLTRB(l, t, r, b); }

// Two RGB32 frames of one geometry, the second a copy of the first until changed.
class FramePair {
 public:
  FramePair(int width, int height, int stride_pixels, uint32_t seed)
      : width_(width),
        height_(height),
        stride_(stride_pixels * 4),
        prev_(static_cast<size_t>(stride_) * height),
        curr_(prev_.size()) {
    std::mt19937 rng(seed);
    for (uint8_t& b : prev_) b = static_cast<uint8_t>(rng());
    curr_ = prev_;
  }
  void Change(int x, int y, int byte = 0) { curr_[y * stride_ + x * 4 + byte] ^= 0x5A; }
  // Changes outside the frame's width (the stride padding) must not count.
  void ChangePadding(int y) {
    if (stride_ > width_ * 4) curr_[y * stride_ + width_ * 4] ^= 0xFF;
  }
  Differ MakeDiffer() const { return Differ(width_, height_, 4, stride_); }
  const uint8_t* prev() const { return prev_.data(); }
  const uint8_t* curr() const { return curr_.data(); }

  // Brute force: every 32 x 32 block with any changed pixel, clipped to the frame.
  ScreenRegion ReferenceRegion() const {
    ScreenRegion region;
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        if (std::memcmp(&prev_[y * stride_ + x * 4], &curr_[y * stride_ + x * 4], 4) != 0) {
          int bx = x / 32 * 32, by = y / 32 * 32;
          region.Union(R(bx, by, std::min(bx + 32, width_), std::min(by + 32, height_)));
        }
      }
    }
    return region;
  }

 private:
  const int width_, height_, stride_;
  std::vector<uint8_t> prev_, curr_;
};

ScreenRegion Diff(const FramePair& frames) {
  Differ differ = frames.MakeDiffer();
  ScreenRegion region(R(0, 0, 5, 5));  // must be emptied first
  differ.CalculateDirtyRegion(frames.prev(), frames.curr(), &region);
  return region;
}

TEST(DifferTest, BlockMapHasOneExtraColumnAndRow) {
  Differ differ(1000, 70, 4, 4000);
  EXPECT_EQ(1000 / 32 + 1 + 1, differ.block_map_width());  // 31 full, 1 partial, 1 extra
  EXPECT_EQ(3 + 1, differ.block_map_height());
}

struct DiffCase {
  const char* name;
  int width, height, stride_pixels;
  std::vector<std::pair<int, int>> changed_pixels;
  std::vector<ScreenRect> expected;
};
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DifferCaseTest : public testing::TestWithParam<DiffCase> {};

TEST_P(DifferCaseTest, FindsChangedBlocks) {
  const DiffCase& c = GetParam();
  FramePair frames(c.width, c.height, c.stride_pixels, 7);
  for (auto [x, y] : c.changed_pixels) frames.Change(x, y, 2);
  for (int y = 0; y < c.height; ++y) frames.ChangePadding(y);
  ScreenRegion expected;
  for (const ScreenRect& r : c.expected) expected.Union(r);
  EXPECT_EQ(expected, Diff(frames));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DifferCaseTest,
    testing::Values(
        DiffCase{"Identical", 640, 480, 640, {}, {}},
        DiffCase{"OnePixel", 640, 480, 640, {{33, 70}}, {R(32, 64, 64, 96)}},
        DiffCase{
            "CornerPixels", 64, 64, 64, {{0, 0}, {63, 63}}, {R(0, 0, 32, 32), R(32, 32, 64, 64)}},
        DiffCase{"PartialColumnClipped", 1000, 64, 1000, {{999, 5}}, {R(992, 0, 1000, 32)}},
        DiffCase{"PartialRowAndCorner",
                 100,
                 70,
                 100,
                 {{10, 69}, {99, 69}},
                 {R(0, 64, 32, 70), R(96, 64, 100, 70)}},
        DiffCase{"StridePaddingIgnored", 36, 40, 40, {}, {}},
        DiffCase{"SmallerThanOneBlock", 5, 3, 8, {{4, 2}}, {R(0, 0, 5, 3)}},
        DiffCase{"LShape",
                 128,
                 128,
                 128,
                 {{0, 0}, {40, 0}, {70, 0}, {0, 40}, {0, 70}},
                 {R(0, 0, 96, 32), R(0, 32, 32, 96)}},
        DiffCase{"Square",
                 128,
                 128,
                 128,
                 {{40, 40}, {70, 40}, {40, 70}, {70, 70}},
                 {R(32, 32, 96, 96)}}),
    base::NameMember());

TEST(DifferTest, NullBuffersAndRegion) {
  FramePair frames(64, 64, 64, 1);
  frames.Change(1, 1);
  Differ differ = frames.MakeDiffer();
  differ.CalculateDirtyRegion(frames.prev(), frames.curr(), nullptr);  // no crash
  ScreenRegion region(R(0, 0, 10, 10));
  differ.CalculateDirtyRegion(nullptr, frames.curr(), &region);
  EXPECT_TRUE(region.is_empty());
  differ.CalculateDirtyRegion(frames.prev(), nullptr, &region);
  EXPECT_TRUE(region.is_empty());
}

// The merge: runs to the right first, then rows below only when the whole run is marked.
TEST(DifferTest, MergeGrowsRunsDownOnlyWhenTheWholeRunChanged) {
  Differ differ(32 * 4, 32 * 3, 4, 32 * 4 * 4);
  const int w = differ.block_map_width();
  auto& map = differ.block_map();
  // Row 0: blocks 0-2; row 1: blocks 0-2 (absorbed); row 2: blocks 0-1 (not absorbed).
  for (int x : {0, 1, 2}) map[0 * w + x] = map[1 * w + x] = 1;
  for (int x : {0, 1}) map[2 * w + x] = 1;
  ScreenRegion region;
  differ.MergeBlocks(&region);
  ScreenRegion expected(R(0, 0, 96, 64));
  expected.Union(R(0, 64, 64, 96));
  EXPECT_EQ(expected, region);
  for (uint8_t b : map) EXPECT_EQ(0, b);  // the merge clears what it took
}

TEST(DifferTest, MatchesBruteForceOnRandomFrames) {
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    const int width = 1 + static_cast<int>(rng() % 300);
    const int height = 1 + static_cast<int>(rng() % 200);
    const int stride_pixels = width + static_cast<int>(rng() % 5);
    FramePair frames(width, height, stride_pixels, round);
    const int changes = static_cast<int>(rng() % 40);
    for (int i = 0; i < changes; ++i) {
      frames.Change(static_cast<int>(rng() % width), static_cast<int>(rng() % height),
                    static_cast<int>(rng() % 4));
    }
    ASSERT_EQ(frames.ReferenceRegion(), Diff(frames))
        << "round " << round << " " << width << "x" << height << " stride " << stride_pixels;
  }
}

// Comparing only an area finds exactly the changed blocks that the area touches, however
// the area's rectangles lie (overlapping, partial blocks, the last column and row).
TEST(DifferTest, AreaLimitedDiffMatchesBruteForce) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    const int width = 1 + static_cast<int>(rng() % 300);
    const int height = 1 + static_cast<int>(rng() % 200);
    FramePair frames(width, height, width + static_cast<int>(rng() % 3), round);
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      frames.Change(static_cast<int>(rng() % width), static_cast<int>(rng() % height));
    }
    ScreenRegion area;
    for (int i = static_cast<int>(rng() % 5); i > 0; --i) {
      const int x = static_cast<int>(rng() % width) - 10, y = static_cast<int>(rng() % height) - 10;
      area.Union(ScreenRect::MakeXYWH(x, y, 1 + static_cast<int>(rng() % 80),
                                      1 + static_cast<int>(rng() % 80)));
    }
    ScreenRegion expected;
    const ScreenRegion all = frames.ReferenceRegion();
    for (int by = 0; by < height; by += 32) {
      for (int bx = 0; bx < width; bx += 32) {
        const ScreenRect block = R(bx, by, std::min(bx + 32, width), std::min(by + 32, height));
        ScreenRegion changed(block);
        changed.Intersect(all);
        ScreenRegion touched(block);
        touched.Intersect(area);
        if (!changed.is_empty() && !touched.is_empty()) expected.Union(block);
      }
    }
    Differ differ = frames.MakeDiffer();
    ScreenRegion region(R(0, 0, 5, 5));  // must be emptied first
    differ.CalculateDirtyRegion(frames.prev(), frames.curr(), area, &region);
    ASSERT_EQ(expected, region) << "round " << round << " " << width << "x" << height;
  }
}

#if defined(DUVAZEDI_HAVE_SSE2_DIFFER)
class BlockStripTest : public testing::Test {
 protected:
  void Init(int blocks, int padding) {
    blocks_ = blocks;
    stride_ = blocks * kBlockRowBytes + padding;
    a_.resize(stride_ * 33 + 16);
    std::mt19937 rng(3);
    for (uint8_t& v : a_) v = static_cast<uint8_t>(rng());
    b_ = a_;
  }
  // Runs both routines on the strip starting |offset| bytes in; both must match |expected|.
  void Check(int offset, const std::vector<uint8_t>& expected, const std::string& where) {
    std::vector<uint8_t> plain(blocks_, 9), sse2(blocks_, 9);
    BlockStripDifference_C(a_.data() + offset, b_.data() + offset, stride_, blocks_, rows_,
                           plain.data());
    BlockStripDifference_SSE2(a_.data() + offset, b_.data() + offset, stride_, blocks_, rows_,
                              sse2.data());
    ASSERT_EQ(expected, plain) << where;
    ASSERT_EQ(expected, sse2) << where;
  }

  int blocks_ = 0;
  int rows_ = 32;
  int stride_ = 0;
  std::vector<uint8_t> a_, b_;
};

// A byte changed alone, at positions covering every row and every byte lane, at aligned and
// unaligned addresses: exactly its block is marked.
TEST_F(BlockStripTest, Sse2AndPlainRoutinesAgreeOnEveryPosition) {
  ASSERT_TRUE(__builtin_cpu_supports("sse2"));
  EXPECT_TRUE(BlockDifferenceUsesSse2());
  Init(3, 12);
  for (int offset : {0, 1, 4, 7}) {
    Check(offset, {0, 0, 0}, "unchanged");
    for (int y = 0; y < 32; ++y) {
      const bool every_byte = y < 2 || y > 29;
      for (int x = 0; x < kBlockRowBytes; x += every_byte ? 1 : 5) {
        const size_t at = offset + y * stride_ + kBlockRowBytes + x;
        const uint8_t delta = static_cast<uint8_t>(1u << (x % 8));
        b_[at] ^= delta;
        Check(offset, {0, 1, 0},
              "offset " + std::to_string(offset) + " row " + std::to_string(y) + " byte " +
                  std::to_string(x));
        b_[at] ^= delta;
      }
    }
    // Bytes past the strip (row padding, the row below) belong to no block.
    b_[offset + 3 * kBlockRowBytes] ^= 1;
    b_[offset + 32 * stride_ + 5] ^= 1;
    Check(offset, {0, 0, 0}, "outside the strip");
    b_ = a_;
  }
}

// The partial block row at the bottom of a frame: rows below the strip do not count.
TEST_F(BlockStripTest, ShortStripsStopAtTheirLastRow) {
  Init(3, 0);
  for (int rows : {1, 7, 31}) {
    rows_ = rows;
    b_ = a_;
    b_[rows * stride_ + 2 * kBlockRowBytes + 9] ^= 1;  // first row below the strip
    Check(0, {0, 0, 0}, "below, rows " + std::to_string(rows));
    b_[(rows - 1) * stride_ + 2 * kBlockRowBytes + 9] ^= 1;  // the strip's last row
    Check(0, {0, 0, 1}, "last row, rows " + std::to_string(rows));
  }
}

// Strips longer than the routines' chunk of accumulators, with random blocks changed.
TEST_F(BlockStripTest, Sse2AndPlainRoutinesAgreeOnLongStrips) {
  Init(130, 0);
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    b_ = a_;
    std::vector<uint8_t> expected(blocks_, 0);
    for (int i = 0; i < 10; ++i) {
      int block = static_cast<int>(rng() % blocks_);
      int y = static_cast<int>(rng() % 32), x = static_cast<int>(rng() % kBlockRowBytes);
      b_[y * stride_ + block * kBlockRowBytes + x] ^= 0x80;
      expected[block] = 1;
    }
    Check(0, expected, "round " + std::to_string(round));
  }
}
#endif

}  // namespace
}  // namespace duvazedi
