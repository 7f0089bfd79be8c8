// Where the capturer's pixels come from: the platform's screen (X11) or a fake for tests.
#ifndef DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_H_
#define DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_H_

#include <cstdint>
#include <memory>

#include "base/callback.h"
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

// Owned by one capturer and used on the capture thread only (after creation), except
// where a method says otherwise.
class ScreenSource {
 public:
  virtual ~ScreenSource() {}

  // The screen's current size; 0 x 0 when it cannot be read.
  virtual ScreenSize GetScreenSize() = 0;

  // A zero-filled buffer of |size| pixels, or null when the memory cannot be had.
  virtual std::unique_ptr<ScreenBuffer> CreateBuffer(const ScreenSize& size) = 0;

  // Copies the pixels of |region| from the screen's top-left |screen_size| pixels into the
  // same places of |buffer|, which this source made and which must be at least that
  // large; every other pixel keeps its value. The region is clipped to |screen_size|.
  // False (and what the region covers is then undefined) when the screen could not be
  // read, e.g. because it just changed size.
  virtual bool Capture(const ScreenSize& screen_size, const ScreenRegion& region,
                       ScreenBuffer* buffer) = 0;

  // Damage reports: where the screen changed, as the system tells it, so that a capture
  // can read and compare just that. They are not the whole truth (some drawing goes
  // unreported), so the capturer still compares the whole screen now and then.
  //
  // Starts the reports. |on_damage| runs on a thread of the source's own whenever damage
  // arrives while none is pending (after a TakeDamage, or at the start); it must be cheap
  // (post a task). False when the source cannot report damage; the capturer then compares
  // whole screens. Called at most once.
  virtual bool StartDamageReports(const base::Closure& on_damage) { return false; }
  // Whether damage arrived since the last TakeDamage; cheap (nothing is asked of the
  // system).
  virtual bool HasDamage() const { return false; }
  // Takes everything damaged since the last call into |damage| (emptied first). Damage
  // that arrives from now on is reported again.
  virtual void TakeDamage(ScreenRegion* damage) {}
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_SCREEN_SOURCE_H_
