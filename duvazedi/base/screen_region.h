// Screen geometry shared by capture, encoding and input: sizes, rectangles and regions.
//
// All types are plain values, safe to copy between threads. Coordinates are 32-bit signed;
// rectangles are half-open (right and bottom are exclusive).
#ifndef DUVAZEDI_BASE_SCREEN_REGION_H_
#define DUVAZEDI_BASE_SCREEN_REGION_H_

#include <cstdint>
#include <ostream>
#include <vector>

namespace duvazedi {

class ScreenSize {
 public:
  constexpr ScreenSize() = default;
  constexpr ScreenSize(int32_t width, int32_t height) : width_(width), height_(height) {}

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  void set(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  // True when either side is 0 or negative.
  bool is_empty() const { return width_ <= 0 || height_ <= 0; }

  friend bool operator==(const ScreenSize& a, const ScreenSize& b) = default;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// A pixel position on the screen, such as the pointer's.
struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;

  friend bool operator==(const ScreenPoint& a, const ScreenPoint& b) = default;
};

class ScreenRect {
 public:
  constexpr ScreenRect() = default;

  static ScreenRect MakeLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    return ScreenRect(left, top, right, bottom);
  }
  static ScreenRect MakeXYWH(int32_t x, int32_t y, int32_t width, int32_t height) {
    return ScreenRect(x, y, x + width, y + height);
  }
  static ScreenRect MakeSize(const ScreenSize& size) {
    return ScreenRect(0, 0, size.width(), size.height());
  }

  int32_t left() const { return left_; }
  int32_t top() const { return top_; }
  int32_t right() const { return right_; }
  int32_t bottom() const { return bottom_; }
  int32_t x() const { return left_; }
  int32_t y() const { return top_; }
  int32_t width() const { return right_ - left_; }
  int32_t height() const { return bottom_ - top_; }
  ScreenSize size() const { return ScreenSize(width(), height()); }

  bool is_empty() const { return right_ <= left_ || bottom_ <= top_; }
  bool Contains(int32_t x, int32_t y) const {
    return x >= left_ && x < right_ && y >= top_ && y < bottom_;
  }
  // Empty when either rectangle is empty or they do not overlap.
  ScreenRect Intersection(const ScreenRect& other) const;
  bool Intersects(const ScreenRect& other) const { return !Intersection(other).is_empty(); }
  void Translate(int32_t dx, int32_t dy);

  friend bool operator==(const ScreenRect& a, const ScreenRect& b) = default;

 private:
  constexpr ScreenRect(int32_t l, int32_t t, int32_t r, int32_t b)
      : left_(l), top_(t), right_(r), bottom_(b) {}

  int32_t left_ = 0;
  int32_t top_ = 0;
  int32_t right_ = 0;
  int32_t bottom_ = 0;
};

// A set of pixels in canonical banded form: bands ordered top to bottom, each a run of rows
// with a sorted list of disjoint, non-touching x-intervals; vertically adjacent bands with
// identical intervals are merged. Two regions holding the same pixels are therefore equal
// member by member, and iteration order is fixed: one rectangle per interval per band, top
// band first, left to right within a band.
class ScreenRegion {
 public:
  ScreenRegion() = default;
  explicit ScreenRegion(const ScreenRect& rect);

  bool is_empty() const { return bands_.empty(); }
  void Clear() { bands_.clear(); }
  void Swap(ScreenRegion* other) { bands_.swap(other->bands_); }

  void Union(const ScreenRect& rect);
  void Union(const ScreenRegion& other);
  void Intersect(const ScreenRect& rect);
  void Intersect(const ScreenRegion& other);
  void Subtract(const ScreenRect& rect);
  void Subtract(const ScreenRegion& other);
  void Translate(int32_t dx, int32_t dy);

  bool Contains(int32_t x, int32_t y) const;
  // The smallest rectangle holding every pixel; empty for an empty region.
  ScreenRect bounds() const;
  // The rectangles in iteration order.
  std::vector<ScreenRect> rects() const;

  friend bool operator==(const ScreenRegion& a, const ScreenRegion& b) = default;

  // Walks the rectangles: for (ScreenRegion::Iterator i(r); !i.IsAtEnd(); i.Advance()).
  // The region must not change while an iterator is in use.
  class Iterator {
   public:
    explicit Iterator(const ScreenRegion& region);
    bool IsAtEnd() const;
    void Advance();
    ScreenRect rect() const;

   private:
    const ScreenRegion& region_;
    size_t band_ = 0;
    size_t span_ = 0;
  };

 private:
  struct Span {
    int32_t left;
    int32_t right;
    friend bool operator==(const Span& a, const Span& b) = default;
  };
  struct Band {
    int32_t top;
    int32_t bottom;
    std::vector<Span> spans;
    friend bool operator==(const Band& a, const Band& b) = default;
  };
  enum class Op { kUnion, kIntersect, kSubtract };

  static std::vector<Band> Combine(const std::vector<Band>& a, const std::vector<Band>& b, Op op);
  static void CombineSpans(const std::vector<Span>& a, const std::vector<Span>& b, Op op,
                           std::vector<Span>* out);

  std::vector<Band> bands_;
};

std::ostream& operator<<(std::ostream& os, const ScreenSize& size);
std::ostream& operator<<(std::ostream& os, const ScreenRect& rect);
std::ostream& operator<<(std::ostream& os, const ScreenRegion& region);

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_SCREEN_REGION_H_
