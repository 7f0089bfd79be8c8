/*
 * Sends fills, images and child windows to an X server over one connection, keeping no record of
 * what was drawn. Connect has to succeed before any drawing, since it supplies the root window,
 * depth and graphics context. Requests then wait in the connection's queue until Flush or Sync
 * pushes them out.
 */
#include "tests/capture/x_root_painter.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace duvazedi {

XRootPainter::~XRootPainter() {
  if (c_) xcb_disconnect(c_);
}

bool XRootPainter::Connect(const std::string& display) {
  c_ = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c_)) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  if (!screen) return false;
  root_ = screen->root;
  depth_ = screen->root_depth;
  width_ = screen->width_in_pixels;
  height_ = screen->height_in_pixels;
  gc_ = xcb_generate_id(c_);
  uint32_t values[] = {0};
  xcb_create_gc(c_, gc_, root_, XCB_GC_FOREGROUND, values);
  return true;
}

void XRootPainter::Fill(const ScreenRect& r, uint32_t rgb) {
  uint32_t values[] = {rgb};
  xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, values);
  xcb_rectangle_t rect = {static_cast<int16_t>(r.left()), static_cast<int16_t>(r.top()),
                          static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())};
  xcb_poly_fill_rectangle(c_, root_, gc_, 1, &rect);
}

void XRootPainter::PutImage(const ScreenRect& r, const uint8_t* image, int stride) {
  // Also keeps a zero width out of the division below.
  if (r.is_empty()) return;
  // 64 KiB per request stays below the smallest maximum request size (256 KiB).
  const int rows_per_strip = std::max(1, 16384 / r.width());
  // At 640 pixels wide a strip holds 25 rows, or 64000 bytes; 480 rows take 19 full strips and a
  // last one of 5.
  const size_t row_bytes = 4 * static_cast<size_t>(r.width());
  std::vector<uint8_t> strip(row_bytes * rows_per_strip);
  for (int y = r.top(); y < r.bottom(); y += rows_per_strip) {
    const int rows = std::min(rows_per_strip, r.bottom() - y);
    for (int row = 0; row < rows; ++row) {
      // The image is addressed in screen coordinates, not relative to r. Copying row by row drops
      // the stride's extra bytes, as the request needs tightly packed rows.
      std::memcpy(&strip[row * row_bytes],
                  image + static_cast<size_t>(y + row) * stride + 4 * static_cast<size_t>(r.left()),
                  row_bytes);
    }
    // The strip can be refilled next round because xcb has copied or written out the data by the
    // time this returns.
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, gc_, r.width(), rows, r.left(), y, 0,
                  depth_, static_cast<uint32_t>(row_bytes * rows), strip.data());
  }
}

void XRootPainter::ShowWindow(const ScreenRect& r, uint32_t rgb) {
  const xcb_window_t window = xcb_generate_id(c_);
  uint32_t values[] = {rgb, 1};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, root_, r.left(), r.top(), r.width(),
                    r.height(), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  // The server paints the background colour when the window appears, so no fill is needed.
  xcb_map_window(c_, window);
}

void XRootPainter::Flush() { xcb_flush(c_); }

// Waiting for any reply forces a round trip, and requests on one connection are processed in
// order.
void XRootPainter::Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

}  // namespace duvazedi
