/*
 * Checks the rectangle type and the region built on it, first with hand-worked cases and then
 * against a pixel map. The parameterized cases apply unions, then subtractions, and compare the
 * resulting rectangle list. Later tests compare regions built in different ways and take one
 * region through intersect, translate, swap and clear. The last test applies random operations to
 * a region and to a plain byte map side by side, then walks the region's iterator to see that both
 * hold the same pixels.
 */
#include "duvazedi/base/screen_region.h"

#include <random>
#include <vector>

#include "base/testing/test_name.h"
#include "gtest/gtest.h"

namespace duvazedi {
namespace {

ScreenRect R(int l, int t, int r, int b) { return ScreenRect::MakeLTRB(l, t, r, b); }

TEST(ScreenRectTest, EmptinessAndIntersection) {
  EXPECT_TRUE(R(5, 5, 5, 10).is_empty());
  // A right edge left of the left edge counts as empty, not as a negative width.
  EXPECT_TRUE(R(5, 5, 4, 10).is_empty());
  EXPECT_FALSE(R(0, 0, 1, 1).is_empty());
  EXPECT_EQ(R(5, 5, 10, 10), R(0, 0, 10, 10).Intersection(R(5, 5, 20, 20)));
  // Touching edges do not overlap: right and bottom are exclusive.
  EXPECT_TRUE(R(0, 0, 10, 10).Intersection(R(10, 0, 20, 10)).is_empty());
  EXPECT_TRUE(R(0, 0, 10, 10).Intersection(R(3, 3, 3, 3)).is_empty());
  // The last column inside a rectangle 10 wide is x = 9; x = 10 is the exclusive right edge.
  EXPECT_FALSE(R(0, 0, 10, 10).Contains(10, 5));
  EXPECT_TRUE(R(0, 0, 10, 10).Contains(9, 9));
}

struct RegionCase {
  const char* name;
  std::vector<ScreenRect> unions;
  // Applied after all the unions, whatever the case.
  std::vector<ScreenRect> subtracts;
  std::vector<ScreenRect> expected;  // in iteration order
};
// googletest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw bytes.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class ScreenRegionCaseTest : public testing::TestWithParam<RegionCase> {};

TEST_P(ScreenRegionCaseTest, IteratesCanonicalRectangles) {
  ScreenRegion region;
  for (const ScreenRect& r : GetParam().unions) region.Union(r);
  for (const ScreenRect& r : GetParam().subtracts) region.Subtract(r);
  // The vectors are compared element by element, so the right pixels cut into other rectangles, or
  // listed in another order, fail.
  EXPECT_EQ(GetParam().expected, region.rects()) << region;
  EXPECT_EQ(GetParam().expected.empty(), region.is_empty());
}

// In OverlapBands the edges cut y at 0, 5, 10 and 15: rows 0 to 5 hold x 0 to 10, rows 5 to 10
// hold 0 to 15, and rows 10 to 15 hold 5 to 15. In SubtractHole the middle band keeps two pieces,
// listed left then right. Bands that touch merge just when their intervals are equal, which is why
// LShape keeps two rectangles and StackedJoin has one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenRegionCaseTest,
    testing::Values(
        RegionCase{"EmptyRectAddsNothing", {R(3, 3, 3, 9), R(5, 5, 2, 8)}, {}, {}},
        RegionCase{"SideBySideJoin", {R(0, 0, 10, 10), R(10, 0, 20, 10)}, {}, {R(0, 0, 20, 10)}},
        RegionCase{"StackedJoin", {R(0, 0, 10, 10), R(0, 10, 10, 20)}, {}, {R(0, 0, 10, 20)}},
        RegionCase{"GapStaysSeparate",
                   {R(20, 0, 30, 5), R(0, 0, 10, 5)},
                   {},
                   {R(0, 0, 10, 5), R(20, 0, 30, 5)}},
        // An L: one band for the top row, another for the foot.
        RegionCase{
            "LShape", {R(0, 0, 96, 32), R(0, 32, 32, 96)}, {}, {R(0, 0, 96, 32), R(0, 32, 32, 96)}},
        // Overlap is split into bands; bands with equal intervals merge again.
        RegionCase{"OverlapBands",
                   {R(0, 0, 10, 10), R(5, 5, 15, 15)},
                   {},
                   {R(0, 0, 10, 5), R(0, 5, 15, 10), R(5, 10, 15, 15)}},
        RegionCase{
            "ContainedIsAbsorbed", {R(0, 0, 100, 100), R(10, 10, 20, 20)}, {}, {R(0, 0, 100, 100)}},
        RegionCase{"SubtractHole",
                   {R(0, 0, 30, 30)},
                   {R(10, 10, 20, 20)},
                   {R(0, 0, 30, 10), R(0, 10, 10, 20), R(20, 10, 30, 20), R(0, 20, 30, 30)}},
        RegionCase{"SubtractAll", {R(0, 0, 30, 30)}, {R(-5, -5, 40, 40)}, {}},
        RegionCase{"SubtractDisjoint", {R(0, 0, 10, 10)}, {R(20, 20, 30, 30)}, {R(0, 0, 10, 10)}},
        RegionCase{
            "NegativeCoordinates", {R(-10, -10, 0, 0), R(0, -10, 5, 0)}, {}, {R(-10, -10, 5, 0)}}),
    base::NameMember());

// All three cover the 20 x 20 square: a from two columns, b from two rows added bottom first, c in
// one piece.
TEST(ScreenRegionTest, SamePixelsGiveEqualRegions) {
  ScreenRegion a;
  a.Union(R(0, 0, 10, 20));
  a.Union(R(10, 0, 20, 20));
  ScreenRegion b;
  b.Union(R(0, 10, 20, 20));
  b.Union(R(0, 0, 20, 10));
  ScreenRegion c(R(0, 0, 20, 20));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // This adds the single pixel (20, 0), just outside the shared square.
  b.Union(R(20, 0, 21, 1));
  EXPECT_FALSE(a == b);
}

TEST(ScreenRegionTest, IntersectTranslateSwapBounds) {
  ScreenRegion region;
  region.Union(R(0, 0, 10, 10));
  region.Union(R(20, 20, 30, 30));
  EXPECT_EQ(R(0, 0, 30, 30), region.bounds());

  ScreenRegion clipped = region;
  // The window cuts the first square to 5..10 and the second to 20..25 on both axes.
  clipped.Intersect(R(5, 5, 25, 25));
  EXPECT_EQ((std::vector<ScreenRect>{R(5, 5, 10, 10), R(20, 20, 25, 25)}), clipped.rects());
  // 11 to 19 lies in the gap between the two remaining pieces.
  clipped.Intersect(R(11, 11, 19, 19));
  EXPECT_TRUE(clipped.is_empty());

  region.Translate(-5, 100);
  EXPECT_EQ((std::vector<ScreenRect>{R(-5, 100, 5, 110), R(15, 120, 25, 130)}), region.rects());

  ScreenRegion other(R(1, 1, 2, 2));
  region.Swap(&other);
  EXPECT_EQ(ScreenRegion(R(1, 1, 2, 2)), region);
  // The bounds span both moved squares, gap included: x from -5 to 25, y from 100 to 130.
  EXPECT_EQ(R(-5, 100, 25, 130), other.bounds());
  region.Clear();
  EXPECT_TRUE(region.is_empty());
  EXPECT_TRUE(region.bounds().is_empty());
  EXPECT_TRUE(ScreenRegion::Iterator(region).IsAtEnd());
}

// Random operations against a pixel map: the region must hold exactly the same pixels,
// its rectangles must not overlap and come top band first, left to right, and its
// canonical form must not depend on how it was built.
TEST(ScreenRegionTest, MatchesPixelMapOnRandomOperations) {
  constexpr int kSize = 40;
  std::mt19937 rng(1234);
  // The range includes kSize itself, because an exclusive edge at 40 is needed to cover the last
  // row or column.
  std::uniform_int_distribution<int> coord(0, kSize);  // empty and inverted rects included
  for (int round = 0; round < 300; ++round) {
    std::vector<char> pixels(kSize * kSize, 0);
    ScreenRegion region;
    for (int step = 0; step < 12; ++step) {
      int l = coord(rng), t = coord(rng), r = coord(rng), b = coord(rng);
      ScreenRect rect = R(l, t, r, b);
      int op = rng() % 3;
      ScreenRegion operand(rect);
      if (op == 0) region.Union(operand);
      if (op == 1) region.Subtract(operand);
      // The rectangle grows by 10 on each side so that intersections do not empty the region too
      // often. An inverted one can become usable: l = 25 and r = 10 turn into 15 and 20. The pixel
      // map below must apply the same grown rectangle.
      if (op == 2) region.Intersect(R(l - 10, t - 10, r + 10, b + 10));
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          char& p = pixels[y * kSize + x];
          if (op == 0 && rect.Contains(x, y)) p = 1;
          if (op == 1 && rect.Contains(x, y)) p = 0;
          if (op == 2 && !R(l - 10, t - 10, r + 10, b + 10).Contains(x, y)) p = 0;
        }
      }
    }
    std::vector<char> covered(kSize * kSize, 0);
    ScreenRect previous;
    for (ScreenRegion::Iterator i(region); !i.IsAtEnd(); i.Advance()) {
      ScreenRect r = i.rect();
      ASSERT_FALSE(r.is_empty());
      // Only the first rectangle can skip the order check, since r is asserted non-empty before it
      // is stored in previous.
      if (!previous.is_empty()) {
        ASSERT_TRUE(r.top() > previous.top() ||
                    (r.top() == previous.top() && r.left() >= previous.right()))
            << previous << " then " << r;
      }
      previous = r;
      for (int y = r.top(); y < r.bottom(); ++y) {
        for (int x = r.left(); x < r.right(); ++x) {
          // This has to come before the lookup, because a stray rectangle would index outside
          // covered.
          ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize) << r;
          ASSERT_EQ(0, covered[y * kSize + x]) << "overlap at " << x << "," << y;
          covered[y * kSize + x] = 1;
        }
      }
    }
    ASSERT_EQ(pixels, covered) << "round " << round << ": " << region;

    // Rebuilding from single rows gives the identical canonical form.
    ScreenRegion rebuilt;
    // Each set pixel goes in as its own 1 x 1 rectangle, so pieces must merge along a row and then
    // down the rows to equal the region built from large rectangles.
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        if (pixels[y * kSize + x]) rebuilt.Union(R(x, y, x + 1, y + 1));
      }
    }
    ASSERT_EQ(region, rebuilt) << region << " vs " << rebuilt;
    for (int y = 0; y < kSize; ++y) {
      // Contains is asked about unset pixels too, so a wrong yes fails as well as a wrong no.
      for (int x = 0; x < kSize; ++x) ASSERT_EQ(pixels[y * kSize + x] != 0, region.Contains(x, y));
    }
  }
}

}  // namespace
}  // namespace duvazedi
