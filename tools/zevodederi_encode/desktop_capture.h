// Captures a SyntheticDesktop the way the screen capturer captures a display: into two
// alternating buffers, with the changed region found by the Differ.
#ifndef TOOLS_ZEVODEDERI_ENCODE_DESKTOP_CAPTURE_H_
#define TOOLS_ZEVODEDERI_ENCODE_DESKTOP_CAPTURE_H_

#include <memory>
#include <vector>

#include "base/ref_counted.h"
#include "duvazedi/base/capture_data.h"

namespace duvazedi {

class Differ;
class SyntheticDesktop;

class DesktopCapture {
 public:
  explicit DesktopCapture(const SyntheticDesktop* desktop);
  ~DesktopCapture();
  DesktopCapture(const DesktopCapture&) = delete;
  DesktopCapture& operator=(const DesktopCapture&) = delete;

  // Copies the desktop into the next buffer and returns it with the region that differs
  // from the previous capture (the whole screen the first time). The frame's pixels stay
  // valid until the capture after next.
  scoped_refptr<CaptureData> Capture();

 private:
  const SyntheticDesktop* desktop_;
  std::vector<uint8_t> buffers_[2];
  int current_ = 0;
  bool first_ = true;
  std::unique_ptr<Differ> differ_;
};

}  // namespace duvazedi

#endif  // TOOLS_ZEVODEDERI_ENCODE_DESKTOP_CAPTURE_H_
