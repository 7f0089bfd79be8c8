/*
 * Queues drawing requests to an X server and writes the same colours into an in-memory pixel
 * array, so a test can compare the two. Connect has to succeed first, because it sets the root
 * window, the graphics context and the array size that the drawing methods rely on. Sync then
 * marks the point where the server has caught up with the array.
 */
#include "tests/capture/root_painter.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace duvazedi {

RootPainter::~RootPainter() {
  // xcb_connect returns an object even when it fails, so this also frees a connection that Connect
  // reported as unusable.
  if (c_) xcb_disconnect(c_);
}

bool RootPainter::Connect(const std::string& display) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  if (!screen) return false;
  root_ = screen->root;
  depth_ = screen->root_depth;
  width_ = screen->width_in_pixels;
  height_ = screen->height_in_pixels;
  model_.assign(static_cast<size_t>(width_) * height_, 0);
  gc_ = xcb_generate_id(c_);
  uint32_t values[] = {0};
  xcb_create_gc(c_, gc_, root_, XCB_GC_FOREGROUND, values);
  return true;
}

void RootPainter::Fill(const ScreenRect& r, uint32_t rgb) {
  uint32_t values[] = {rgb};
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, values);
  xcb_rectangle_t rect = {static_cast<int16_t>(r.left()), static_cast<int16_t>(r.top()),
                          static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())};
  xcb_poly_fill_rectangle(c_, root_, gc_, 1, &rect);
  Model(r, [rgb](int, int) { return rgb; });
}

void RootPainter::PutPattern(const ScreenRect& r) {
  // At (301, 201) in a rectangle starting at (300, 200), red is 37, green 53 and blue 502 & 0xFF =
  // 246, giving 0x2535F6.
  auto color = [&r](int x, int y) {
    return static_cast<uint32_t>(((x - r.left()) * 37 & 0xFF) << 16 |
                                 ((y - r.top()) * 53 & 0xFF) << 8 | ((x + y) & 0xFF));
  };
  std::vector<uint32_t> pixels;
  for (int y = r.top(); y < r.bottom(); ++y) {
    for (int x = r.left(); x < r.right(); ++x) pixels.push_back(color(x, y));
  }
  xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc_, r.width(), r.height(), r.left(), r.top(),
                0, depth_, pixels.size() * 4, reinterpret_cast<const uint8_t*>(pixels.data()));
  Model(r, color);
}

void RootPainter::ShowWindow(const ScreenRect& r, uint32_t rgb) {
  xcb_window_t window = xcb_generate_id(c_);
  // Values follow the order of the mask bits: background first, then override-redirect, which
  // keeps a window manager from moving or framing the window.
  uint32_t values[] = {rgb, 1};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, r.left(), r.top(), r.width(),
                    r.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c_, window);
  Model(r, [rgb](int, int) { return rgb; });
}

// The server handles a connection's requests in order, so this reply proves the earlier ones are
// done. The caller owns the reply, hence free.
void RootPainter::Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

// The index is unchecked, so r must lie within the screen.
void RootPainter::Model(const ScreenRect& r, const std::function<uint32_t(int x, int y)>& color) {
  for (int y = r.top(); y < r.bottom(); ++y) {
    for (int x = r.left(); x < r.right(); ++x) {
      model_[static_cast<size_t>(y) * width_ + x] = color(x, y);
    }
  }
}

}  // namespace duvazedi
