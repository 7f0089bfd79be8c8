/*
 * Draws colour bars and a moving square straight onto the root window of an X display. Create
 * opens the connection and reads the screen size once; DrawBars and Step both paint through Fill,
 * which only queues requests, and end with Sync. DrawBars belongs first, since Step repaints just
 * the square's old and new places.
 */
#include "tests/support/test_pattern.h"

#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>

namespace duvazedi {

std::unique_ptr<TestPattern> TestPattern::Create(const std::string& display, std::string* error) {
  xcb_connection_t* connection = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error path still has to disconnect
  // it.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    *error = "cannot open the X display for the test pattern";
    return nullptr;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen || screen->width_in_pixels < 16 || screen->height_in_pixels < 16) {
    xcb_disconnect(connection);
    *error = "the X screen is too small for the test pattern";
    return nullptr;
  }
  return std::unique_ptr<TestPattern>(
      new TestPattern(connection, screen->width_in_pixels, screen->height_in_pixels));
}

TestPattern::TestPattern(xcb_connection_t* connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {}

TestPattern::~TestPattern() { xcb_disconnect(connection_); }

void TestPattern::Fill(int x, int y, int width, int height, uint32_t rgb) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  xcb_gcontext_t gc = xcb_generate_id(connection_);
  uint32_t values[] = {rgb};
  xcb_create_gc(connection_, gc, screen->root, XCB_GC_FOREGROUND, values);
  xcb_rectangle_t rect = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(connection_, screen->root, gc, 1, &rect);
  xcb_free_gc(connection_, gc);
}

void TestPattern::Sync() {
  // A round trip: everything drawn before it has reached the server.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void TestPattern::DrawBars() {
  const int bars_height = height_ * 3 / 4;
  for (int i = 0; i < 8; ++i) {
    // Both edges come from the same formula, so neighbours meet without gaps: at width 100, bar 0
    // covers columns 0 to 11 and bar 1 starts at 100 / 8 = 12.
    const int left = i * width_ / 8, right = (i + 1) * width_ / 8;
    Fill(left, 0, right - left, bars_height, kTestPatternBars[i]);
  }
  Fill(0, bars_height, width_, height_ - bars_height, kTestPatternBand);
  Sync();
}

void TestPattern::Step() {
  const int band_top = height_ * 3 / 4;
  const int size = std::max(8, (height_ - band_top) / 2);
  const int top = band_top + (height_ - band_top - size) / 2;
  const int step = std::max(4, width_ / 64);
  Fill(square_x_, top, size, size, kTestPatternBand);
  // At width 1024 with a square of 96, the step is 16 and the 58th step reaches 928, which wraps
  // to 0. The lower bound of 1 prevents a division by zero.
  square_x_ = (square_x_ + step) % std::max(1, width_ - size);
  Fill(square_x_, top, size, size, 0xFFFFFF);
  Sync();
}

}  // namespace duvazedi
