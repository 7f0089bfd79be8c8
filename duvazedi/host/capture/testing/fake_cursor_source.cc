/*
 * Keeps the delegate given to Start so that a test can speak to it, and builds cursor images
 * filled with one byte value.
 */
#include "duvazedi/host/capture/testing/fake_cursor_source.h"

namespace duvazedi {

bool FakeCursorSource::Start(Delegate* delegate, std::string* error) {
  // A refused start leaves the delegate and the count as they were.
  if (refuse_) {
    *error = "no pointer here";
    return false;
  }
  delegate_ = delegate;
  ++starts_;
  return true;
}

std::shared_ptr<const CursorImage> MakeCursorImage(int width, int height, uint8_t fill, int hot_x,
                                                   int hot_y) {
  auto image = std::make_shared<CursorImage>();
  image->width = width;
  image->height = height;
  image->hotspot_x = hot_x;
  image->hotspot_y = hot_y;
  // Negative sides count as 0; 2 x 3 gives 24 bytes.
  image->pixels.assign(static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 4,
                       fill);
  return image;
}

}  // namespace duvazedi
