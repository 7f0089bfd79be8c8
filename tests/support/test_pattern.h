// A test pattern on an X display: eight colour bars over the top three quarters
// of the root window and a white square moving along a dark band below them, so that
// every second brings changes to stream.
#ifndef TESTS_SUPPORT_TEST_PATTERN_H_
#define TESTS_SUPPORT_TEST_PATTERN_H_

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace duvazedi {

// The bar colours, left to right, as 0xRRGGBB.
constexpr uint32_t kTestPatternBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00,
                                          0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
constexpr uint32_t kTestPatternBand = 0x202020;

// The bar that covers column |x| of a screen |width| wide.
inline int TestPatternBarAt(int x, int width) { return x * 8 / width; }

class TestPattern {
 public:
  // Connects to |display| (or $DISPLAY when empty). Null with |error| on failure.
  static std::unique_ptr<TestPattern> Create(const std::string& display, std::string* error);
  ~TestPattern();
  TestPattern(const TestPattern&) = delete;
  TestPattern& operator=(const TestPattern&) = delete;

  // Paints the bars and the band.
  void DrawBars();
  // Moves the square one step along the band.
  void Step();

 private:
  TestPattern(xcb_connection_t* connection, int width, int height);
  void Fill(int x, int y, int width, int height, uint32_t rgb);
  void Sync();

  xcb_connection_t* connection_;
  const int width_;
  const int height_;
  int square_x_ = 0;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_TEST_PATTERN_H_
