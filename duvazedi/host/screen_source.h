// Where the capturer's pixels come from: the platform's screen (X11) or a fake for tests.
#ifndef DUVAZEDI_HOST_SCREEN_SOURCE_H_
#define DUVAZEDI_HOST_SCREEN_SOURCE_H_

#include <cstdint>
#include <memory>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// Pixel memory made by a source, so that the source can capture into it without an extra
// copy (for X11, shared memory the server writes into). RGB32, rows top to bottom.
class ScreenBuffer {
 public:
  virtual ~ScreenBuffer() {}
  virtual uint8_t* data() = 0;
  // Bytes per row: 4 x size().width().
  virtual int stride() const = 0;
  virtual ScreenSize size() const = 0;
};

// Owned by one capturer and used on the capture thread only (after creation).
class ScreenSource {
 public:
  virtual ~ScreenSource() {}

  // The screen's current size; 0 x 0 when it cannot be read.
  virtual ScreenSize GetScreenSize() = 0;

  // A zero-filled buffer of |size| pixels, or null when the memory cannot be had.
  virtual std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) = 0;

  // Copies the screen's top-left |screen_size| pixels into |buffer|, which this source made
  // and which must be at least that large; pixels beyond them keep their value. False (and the buffer keeps
  // whatever it held) when the screen could not be read, e.g. because it just changed size.
  virtual bool Capture(const ScreenSize& screen_size, ScreenBuffer* buffer) = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_SCREEN_SOURCE_H_
