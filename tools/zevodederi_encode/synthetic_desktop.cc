/*
 * Paints a fake desktop into one RGB32 buffer and changes it frame by frame. The constructor lays
 * out the window, draws the still parts and, for scrolling and video, prepares an off-screen
 * picture larger than the area shown. Step() then counts the frame, empties the touched region and
 * runs one workload step, which writes to screen_ and records where it drew. Typing builds on what
 * earlier frames left on the screen, while scrolling and video repaint their whole area from the
 * prepared picture. Positions and shapes derive from the frame counter and Hash(), with no clock
 * or random source, so runs repeat exactly.
 */
#include "tools/zevodederi_encode/synthetic_desktop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace duvazedi {

namespace {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kInk = 0x202020;

// Mixes the bits by xor-shifts and odd multiplications modulo 2^32. Each step is reversible, so
// different inputs give different results, and neighbouring counters give unrelated-looking ones.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352d;
  x ^= x >> 15;
  x *= 0x846ca68b;
  x ^= x >> 16;
  return x;
}

// The colour reads as 0xRRGGBB: 0x6A3D20 stores 0x20, 0x3D, 0x6A, then 0 for the unused byte.
void PutPixel(uint8_t* p, uint32_t bgr) {
  p[0] = bgr & 0xff;          // blue
  p[1] = (bgr >> 8) & 0xff;   // green
  p[2] = (bgr >> 16) & 0xff;  // red
  p[3] = 0;
}

// Clamping comes before the cast because converting an out-of-range double to uint8_t is
// undefined. The fraction is dropped, so 254.9 gives 254.
uint8_t ClampByte(double v) { return static_cast<uint8_t>(std::min(255.0, std::max(0.0, v))); }

}  // namespace

std::optional<SyntheticWorkload> ParseSyntheticWorkload(const std::string& name) {
  if (name == "typing") return SyntheticWorkload::kTyping;
  if (name == "scrolling") return SyntheticWorkload::kScrolling;
  if (name == "video") return SyntheticWorkload::kVideo;
  return std::nullopt;
}

const char* SyntheticWorkloadName(SyntheticWorkload workload) {
  switch (workload) {
    case SyntheticWorkload::kTyping:
      return "typing";
    case SyntheticWorkload::kScrolling:
      return "scrolling";
    case SyntheticWorkload::kVideo:
      return "video";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

SyntheticDesktop::SyntheticDesktop(SyntheticWorkload workload, int width, int height)
    : workload_(workload),
      width_(width),
      height_(height),
      screen_(static_cast<size_t>(width) * height * 4) {
  // A window over most of the screen, with a title bar and a frame.
  window_ = ScreenRect::MakeLTRB(width / 10, height / 12, width - width / 10, height - height / 8);
  // The top inset of 28 is the 24-row title bar plus a 4-pixel frame. A 320 x 200 screen gives a
  // window of (32,16)-(288,175) and a content area of (36,44)-(284,171).
  content_ = ScreenRect::MakeLTRB(window_.left() + 4, window_.top() + 28, window_.right() - 4,
                                  window_.bottom() - 4);
  // Needs window_ and content_ to be set already, since it paints both.
  DrawBackground();

  if (workload_ == SyntheticWorkload::kScrolling && !content_.is_empty()) {
    // A page three screens tall: paragraphs of text with a picture now and then.
    page_height_ = content_.height() * 3;
    page_.assign(static_cast<size_t>(content_.width()) * page_height_ * 4, 0xFF);
    uint32_t seed = 1;
    for (int y = 8; y + kGlyphHeight < page_height_; y += kGlyphHeight + 4) {
      // Holds for lines starting at 400 to 519 of every 600 rows. With lines at 8, 28, 48 and so
      // on, the first band is the six lines from 408 to 508.
      if ((y / 200) % 3 == 2 && y % 200 < 120) {
        // Picture band: smooth shading.
        for (int row = y; row < y + kGlyphHeight + 4 && row < page_height_; ++row)
          for (int x = 16; x < content_.width() / 2; ++x) {
            uint8_t* p = page_.data() + (static_cast<size_t>(row) * content_.width() + x) * 4;
            p[0] = ClampByte(128 + 100 * std::sin(x * 0.03 + row * 0.02));
            p[1] = ClampByte(120 + 90 * std::sin(row * 0.05));
            p[2] = ClampByte(140 + 80 * std::cos(x * 0.02));
          }
        continue;
      }
      // The max() keeps the divisor positive: a negative int would turn into a huge unsigned
      // number. A content width of 248 gives 31 - 24 = 7, so lines run from 20 to 26 cells.
      int line_length = 20 + Hash(y) % std::max(1, content_.width() / kGlyphWidth - 24);
      for (int i = 0; i < line_length; ++i) {
        int x = 16 + i * kGlyphWidth;
        // DrawGlyph does not clip, so a line longer than the page is wide has to stop here.
        if (x + kGlyphWidth > content_.width()) break;
        if (Hash(seed++) % 7 == 0) continue;  // a space
        DrawGlyph(&page_, content_.width(), x, y, seed, kInk);
      }
    }
  }

  if (workload_ == SyntheticWorkload::kVideo) {
    // The player shows a third of the screen in each direction, centred in the window.
    int w = std::max(2, width / 3) & ~1, h = std::max(2, height / 3) & ~1;
    // The paper is already painted, so it stays visible around the smaller player area that
    // content_ now describes. Clipping may make this area smaller than w x h, so StepVideo takes
    // its size from content_.
    content_ = ScreenRect::MakeXYWH(window_.left() + (window_.width() - w) / 2,
                                    window_.top() + (window_.height() - h) / 2, w, h)
                   .Intersection(ScreenRect::MakeLTRB(0, 0, width, height));
    texture_width_ = w * 2;
    texture_height_ = h * 2;
    texture_.resize(static_cast<size_t>(texture_width_) * texture_height_ * 4);
    // Landscape-like: sky gradient, rolling hills, foliage texture with fine noise.
    for (int y = 0; y < texture_height_; ++y)
      for (int x = 0; x < texture_width_; ++x) {
        uint8_t* p = texture_.data() + (static_cast<size_t>(y) * texture_width_ + x) * 4;
        double hill =
            texture_height_ * (0.45 + 0.1 * std::sin(x * 0.01) + 0.05 * std::sin(x * 0.037));
        // Ranges from -16 to 15. The cast precedes the subtraction, which would otherwise wrap in
        // unsigned arithmetic.
        double noise = static_cast<double>(Hash(x * 7919 + y * 104729) % 32) - 16;
        // The hill line stays between 0.30 and 0.60 of the height, so the division below never
        // meets zero and t stays under 1.
        if (y < hill) {
          double t = static_cast<double>(y) / hill;
          p[0] = ClampByte(235 - 60 * t + noise * 0.2);
          p[1] = ClampByte(190 - 40 * t + noise * 0.2);
          p[2] = ClampByte(140 - 30 * t + noise * 0.2);
        } else {
          double leaf = 40 * std::sin(x * 0.21 + std::sin(y * 0.13) * 3) * std::cos(y * 0.17);
          p[0] = ClampByte(40 + leaf * 0.3 + noise);
          p[1] = ClampByte(110 + leaf + noise);
          p[2] = ClampByte(60 + leaf * 0.5 + noise);
        }
        p[3] = 0;
      }
  }
  // The first frame shows everything.
  touched_ = ScreenRegion(ScreenRect::MakeLTRB(0, 0, width, height));
}

// Clips to the screen, so callers may pass rectangles that stick out: the panel on a 16-row screen
// starts at row -16. It does not update touched_; a step that fills must do so itself.
void SyntheticDesktop::FillRect(const ScreenRect& rect, uint32_t bgr) {
  ScreenRect r = rect.Intersection(ScreenRect::MakeLTRB(0, 0, width_, height_));
  for (int y = r.top(); y < r.bottom(); ++y)
    for (int x = r.left(); x < r.right(); ++x) PutPixel(at(x, y), bgr);
}

void SyntheticDesktop::DrawBackground() {
  // Wallpaper: a diagonal gradient.
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      uint8_t* p = at(x, y);
      // The integer quotient is at most 99, so blue runs from 90 to at most 189 and cannot wrap.
      // Green and red are bounded in the same way.
      p[0] = static_cast<uint8_t>(90 + (x + y) * 100 / std::max(1, width_ + height_));
      p[1] = static_cast<uint8_t>(60 + y * 60 / std::max(1, height_));
      p[2] = static_cast<uint8_t>(40 + x * 40 / std::max(1, width_));
      p[3] = 0;
    }
  // Panel along the bottom, a window with its title bar and frame.
  FillRect(ScreenRect::MakeLTRB(0, height_ - 32, width_, height_), 0x303030);
  FillRect(window_, 0xC0C0C0);
  FillRect(ScreenRect::MakeLTRB(window_.left(), window_.top(), window_.right(), window_.top() + 24),
           0x6A3D20);
  FillRect(content_, kPaper);
}

// The low six bits of the hash each switch one stroke: three vertical, three horizontal, giving 64
// shapes. Nothing is clipped, so the caller must ensure the whole cell lies inside the target.
void SyntheticDesktop::DrawGlyph(std::vector<uint8_t>* target, int target_width, int x, int y,
                                 uint32_t seed, uint32_t ink) {
  // A few strokes inside a 6 x 11 box, chosen by the seed: enough to look like text to a
  // compressor (sharp edges, small repeated shapes).
  uint32_t h = Hash(seed);
  auto plot = [&](int px, int py) {
    PutPixel(target->data() + (static_cast<size_t>(y + py) * target_width + x + px) * 4, ink);
  };
  for (int py = 2; py < 13; ++py) {
    if (h & 1) plot(1, py);
    if (h & 2) plot(5, py);
    if ((h & 4) && py >= 7) plot(3, py);
  }
  for (int px = 1; px < 6; ++px) {
    if (h & 8) plot(px, 2);
    if (h & 16) plot(px, 7);
    if (h & 32) plot(px, 12);
  }
  // With no stroke selected a single dot is drawn, so a glyph is never blank.
  if ((h & 63) == 0) plot(3, 8);
}

// The counter moves first, so the steps see frame numbers from 1. Clearing touched_ makes it
// describe this step alone, and it stays empty when there is no content area.
void SyntheticDesktop::Step() {
  ++frame_;
  touched_.Clear();
  if (content_.is_empty()) return;
  switch (workload_) {
    case SyntheticWorkload::kTyping:
      StepTyping();
      break;
    case SyntheticWorkload::kScrolling:
      StepScrolling();
      break;
    case SyntheticWorkload::kVideo:
      StepVideo();
      break;
  }
}

void SyntheticDesktop::StepTyping() {
  // One glyph per frame along lines of the window; a new page when it is full.
  const int per_line = std::max(1, (content_.width() - 16) / kGlyphWidth);
  const int lines = std::max(1, (content_.height() - 8) / (kGlyphHeight + 4));
  // For a 248 x 127 content area there are 29 cells on each of 5 lines. Frame 1 is cell 0, frame
  // 30 starts the second line, and frame 146 is cell 0 again and wipes the page.
  const int index = (frame_ - 1) % (per_line * lines);
  if (index == 0 && frame_ > 1) {
    FillRect(content_, kPaper);
    touched_.Union(content_);
  }
  const int x = content_.left() + 8 + (index % per_line) * kGlyphWidth;
  const int y = content_.top() + 8 + (index / per_line) * (kGlyphHeight + 4);
  // The minimum of one cell and one line can exceed a tiny content area, and DrawGlyph would then
  // write past the screen.
  if (x + kGlyphWidth > width_ || y + kGlyphHeight > height_) return;
  // About one frame in six draws nothing, standing for a space, and usually leaves touched_ empty.
  if (Hash(frame_) % 6 != 0) {
    DrawGlyph(&screen_, width_, x, y, frame_, kInk);
    touched_.Union(ScreenRect::MakeXYWH(x, y, kGlyphWidth, kGlyphHeight));
  }
}

void SyntheticDesktop::StepScrolling() {
  // Four pixels per frame, wrapping around the page.
  const int offset = (frame_ * 4) % std::max(1, page_height_ - content_.height());
  for (int row = 0; row < content_.height(); ++row) {
    const uint8_t* src = page_.data() + (static_cast<size_t>(offset + row) * content_.width()) * 4;
    std::memcpy(at(content_.left(), content_.top() + row), src, content_.width() * 4);
  }
  touched_.Union(content_);
}

void SyntheticDesktop::StepVideo() {
  // The camera pans slowly across the texture, and a ball moves over it.
  const int w = content_.width(), h = content_.height();
  const double t = frame_ * 0.05;
  // The sine is mapped to 0..1 and scaled by the spare width, so the copied rows stay inside the
  // texture at both extremes.
  const int ox = static_cast<int>((std::sin(t) * 0.5 + 0.5) * (texture_width_ - w));
  const int oy = static_cast<int>((std::cos(t * 0.7) * 0.5 + 0.5) * (texture_height_ - h));
  for (int row = 0; row < h; ++row) {
    const uint8_t* src =
        texture_.data() + (static_cast<size_t>(oy + row) * texture_width_ + ox) * 4;
    std::memcpy(at(content_.left(), content_.top() + row), src, w * 4);
  }
  const int r = std::max(2, h / 10);
  // The ball jumps back to the left edge after crossing the area; the loops below cut it off at
  // the content borders.
  const int cx = content_.left() + static_cast<int>((frame_ * 7) % std::max(1, w));
  const int cy = content_.top() + h / 2 + static_cast<int>(std::sin(frame_ * 0.3) * h / 4);
  for (int y = std::max(content_.top(), cy - r); y < std::min(content_.bottom(), cy + r); ++y)
    for (int x = std::max(content_.left(), cx - r); x < std::min(content_.right(), cx + r); ++x) {
      int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r * r) continue;
      uint8_t* p = at(x, y);
      // Light falls from the upper left: shade is 0.7 at the centre and drops towards the lower
      // right. The radius is at least 2, so the divisor is never zero.
      double shade = 1.0 - 0.6 * (dx + dy + 2 * r) / (4.0 * r);
      p[0] = ClampByte(40 * shade);
      p[1] = ClampByte(90 * shade);
      p[2] = ClampByte(230 * shade);
    }
  touched_.Union(content_);
}

}  // namespace duvazedi
