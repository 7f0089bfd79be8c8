// Pixel formats of captured frames, shared by the capturer, the screen recorder and the
// encoders.
#ifndef MEDIA_VIDEO_FRAME_H_
#define MEDIA_VIDEO_FRAME_H_

#include <cstdint>

namespace media {

// Capture and encoding use RGB32 only: 4 bytes per pixel in the order blue, green, red,
// unused; rows top to bottom.
class VideoFrame {
 public:
  enum Format : int32_t {
    INVALID = 0,
    RGB32 = 4,
  };
};

}  // namespace media

#endif  // MEDIA_VIDEO_FRAME_H_
