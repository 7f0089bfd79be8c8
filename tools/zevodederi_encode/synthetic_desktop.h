// Scripted synthetic desktops for exercising the capture and encode path without a display:
// each step changes the screen the way one kind of real use does.
#ifndef TOOLS_ZEVODEDERI_ENCODE_SYNTHETIC_DESKTOP_H_
#define TOOLS_ZEVODEDERI_ENCODE_SYNTHETIC_DESKTOP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

enum class SyntheticWorkload {
  kTyping,     // a line of text appearing glyph by glyph
  kScrolling,  // a page of text and pictures scrolling up inside a window
  kVideo,      // a region of moving natural-looking pixels
};

// "typing", "scrolling" or "video"; nullopt for anything else.
std::optional<SyntheticWorkload> ParseSyntheticWorkload(const std::string& name);
const char* SyntheticWorkloadName(SyntheticWorkload workload);

// An RGB32 screen (blue, green, red, unused; stride = 4 x width) with a desktop-like
// background, changed by Step() according to the workload. Deterministic: the same
// workload and size give the same frames.
class SyntheticDesktop {
 public:
  SyntheticDesktop(SyntheticWorkload workload, int width, int height);
  SyntheticDesktop(const SyntheticDesktop&) = delete;
  SyntheticDesktop& operator=(const SyntheticDesktop&) = delete;

  // Moves the script on by one frame.
  void Step();

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return width_ * 4; }
  const uint8_t* pixels() const { return screen_.data(); }
  // What the last Step() drew over (a superset of the pixels that changed).
  const ScreenRegion& touched() const { return touched_; }

 private:
  uint8_t* at(int x, int y) { return screen_.data() + (static_cast<size_t>(y) * width_ + x) * 4; }
  void FillRect(const ScreenRect& rect, uint32_t bgr);
  void DrawGlyph(std::vector<uint8_t>* target, int target_width, int x, int y, uint32_t seed,
                 uint32_t ink);
  void DrawBackground();
  void StepTyping();
  void StepScrolling();
  void StepVideo();

  const SyntheticWorkload workload_;
  const int width_;
  const int height_;
  std::vector<uint8_t> screen_;
  ScreenRegion touched_;
  int frame_ = 0;

  ScreenRect window_;          // the application window the workload runs in
  ScreenRect content_;         // its client area
  std::vector<uint8_t> page_;  // scrolling: the whole page, content width x page height
  int page_height_ = 0;
  std::vector<uint8_t> texture_;  // video: a texture twice the region's size, panned across
  int texture_width_ = 0;
  int texture_height_ = 0;
};

}  // namespace duvazedi

#endif  // TOOLS_ZEVODEDERI_ENCODE_SYNTHETIC_DESKTOP_H_
