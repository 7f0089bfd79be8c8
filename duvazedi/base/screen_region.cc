/*
 * Computes with rectangles and pixel regions. Union, Intersect and Subtract pass both band lists
 * to Combine, which cuts them into horizontal strips at every top and bottom edge and has
 * CombineSpans settle each strip along x. Both steps join neighbouring output that belongs
 * together, which keeps regions in the canonical form. Contains, bounds and the iterator depend on
 * that form: bands and spans are sorted, and no band is without spans.
 */
#include "duvazedi/base/screen_region.h"

#include <algorithm>

namespace duvazedi {

ScreenRect ScreenRect::Intersection(const ScreenRect& other) const {
  if (is_empty() || other.is_empty()) return ScreenRect();
  ScreenRect result(std::max(left_, other.left_), std::max(top_, other.top_),
                    std::min(right_, other.right_), std::min(bottom_, other.bottom_));
  // Rectangles apart give crossed edges: (0,0)-(2,2) and (5,5)-(8,8) yield left 5, right 2.
  // Returning the default rectangle instead makes all empty results compare equal.
  return result.is_empty() ? ScreenRect() : result;
}

// The moved edges must still fit in int32_t, since signed overflow is undefined.
void ScreenRect::Translate(int32_t dx, int32_t dy) {
  left_ += dx;
  right_ += dx;
  top_ += dy;
  bottom_ += dy;
}

// An empty rectangle adds no band, so is_empty() can go by the band list alone.
ScreenRegion::ScreenRegion(const ScreenRect& rect) {
  if (!rect.is_empty()) {
    bands_.push_back(Band{rect.top(), rect.bottom(), {Span{rect.left(), rect.right()}}});
  }
}

void ScreenRegion::Union(const ScreenRect& rect) {
  if (rect.is_empty()) return;
  Union(ScreenRegion(rect));
}

void ScreenRegion::Union(const ScreenRegion& other) {
  if (other.is_empty()) return;
  if (is_empty()) {
    bands_ = other.bands_;
    return;
  }
  bands_ = Combine(bands_, other.bands_, Op::kUnion);
}

// There is no early return for an empty rectangle here: it becomes a region without bands, and
// intersecting with that clears this one. Union and Subtract leave the region as it is instead.
void ScreenRegion::Intersect(const ScreenRect& rect) { Intersect(ScreenRegion(rect)); }

void ScreenRegion::Intersect(const ScreenRegion& other) {
  // Combine builds a new list before the assignment, so other may be this region itself.
  bands_ = Combine(bands_, other.bands_, Op::kIntersect);
}

void ScreenRegion::Subtract(const ScreenRect& rect) {
  if (rect.is_empty()) return;
  Subtract(ScreenRegion(rect));
}

void ScreenRegion::Subtract(const ScreenRegion& other) {
  if (other.is_empty() || is_empty()) return;
  bands_ = Combine(bands_, other.bands_, Op::kSubtract);
}

// Moving everything by the same offset preserves order and gaps, so the form stays canonical
// without a Combine.
void ScreenRegion::Translate(int32_t dx, int32_t dy) {
  for (Band& band : bands_) {
    band.top += dy;
    band.bottom += dy;
    for (Span& span : band.spans) {
      span.left += dx;
      span.right += dx;
    }
  }
}

bool ScreenRegion::Contains(int32_t x, int32_t y) const {
  for (const Band& band : bands_) {
    // Bands are sorted, so y lies in a gap above this band and no later band can hold it.
    if (y < band.top) return false;
    if (y >= band.bottom) continue;
    for (const Span& span : band.spans) {
      if (x < span.left) return false;
      if (x < span.right) return true;
    }
    return false;
  }
  return false;
}

ScreenRect ScreenRegion::bounds() const {
  if (bands_.empty()) return ScreenRect();
  // front() and back() are valid because a stored band has at least one span.
  int32_t left = bands_.front().spans.front().left;
  int32_t right = bands_.front().spans.back().right;
  for (const Band& band : bands_) {
    left = std::min(left, band.spans.front().left);
    right = std::max(right, band.spans.back().right);
  }
  return ScreenRect::MakeLTRB(left, bands_.front().top, right, bands_.back().bottom);
}

std::vector<ScreenRect> ScreenRegion::rects() const {
  std::vector<ScreenRect> result;
  for (Iterator i(*this); !i.IsAtEnd(); i.Advance()) result.push_back(i.rect());
  return result;
}

// Sweeps the x edges of both lists; every elementary interval between two consecutive edges
// lies wholly inside or outside each list, so the operation decides it as a whole.
// Touching output intervals are joined, which keeps the form canonical.
void ScreenRegion::CombineSpans(const std::vector<Span>& a, const std::vector<Span>& b, Op op,
                                std::vector<Span>* out) {
  out->clear();
  size_t ia = 0;
  size_t ib = 0;
  // Start at the lowest edge of either list.
  bool have_x = false;
  int32_t x = 0;
  if (!a.empty()) {
    x = a[0].left;
    have_x = true;
  }
  if (!b.empty() && (!have_x || b[0].left < x)) {
    x = b[0].left;
    have_x = true;
  }
  while (have_x) {
    while (ia < a.size() && a[ia].right <= x) ++ia;
    while (ib < b.size() && b[ib].right <= x) ++ib;
    if (ia == a.size() && ib == b.size()) break;
    // The loops above skipped every interval ending at or before x, so the current one covers x
    // exactly when it starts at or before x.
    const bool in_a = ia < a.size() && a[ia].left <= x;
    const bool in_b = ib < b.size() && b[ib].left <= x;
    // The next edge after x in either list.
    int32_t next = INT32_MAX;
    if (ia < a.size()) next = std::min(next, in_a ? a[ia].right : a[ia].left);
    if (ib < b.size()) next = std::min(next, in_b ? b[ib].right : b[ib].left);
    bool inside = false;
    // Subtracting [4,6) from [0,10) visits x = 0, 4 and 6: the interval up to 4 is inside, the one
    // up to 6 is not, the one up to 10 is, leaving [0,4) and [6,10).
    switch (op) {
      case Op::kUnion:
        inside = in_a || in_b;
        break;
      case Op::kIntersect:
        inside = in_a && in_b;
        break;
      case Op::kSubtract:
        inside = in_a && !in_b;
        break;
    }
    if (inside) {
      // The union of [0,5) and [5,9) first emits [0,5), then extends it to [0,9) here.
      if (!out->empty() && out->back().right == x) {
        out->back().right = next;
      } else {
        out->push_back(Span{x, next});
      }
    }
    x = next;
  }
}

// Sweeps the y edges of both band lists in the same way as CombineSpans does along x.
std::vector<ScreenRegion::Band> ScreenRegion::Combine(const std::vector<Band>& a,
                                                      const std::vector<Band>& b, Op op) {
  std::vector<int32_t> edges;
  edges.reserve(2 * (a.size() + b.size()));
  for (const Band& band : a) {
    edges.push_back(band.top);
    edges.push_back(band.bottom);
  }
  for (const Band& band : b) {
    edges.push_back(band.top);
    edges.push_back(band.bottom);
  }
  std::sort(edges.begin(), edges.end());
  // Without duplicates, each strip between consecutive edges has a height above zero.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  static const std::vector<Span> kNoSpans;
  std::vector<Band> result;
  std::vector<Span> spans;
  size_t ia = 0;
  size_t ib = 0;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    const int32_t top = edges[e];
    const int32_t bottom = edges[e + 1];
    while (ia < a.size() && a[ia].bottom <= top) ++ia;
    while (ib < b.size() && b[ib].bottom <= top) ++ib;
    const std::vector<Span>& sa = (ia < a.size() && a[ia].top <= top) ? a[ia].spans : kNoSpans;
    const std::vector<Span>& sb = (ib < b.size() && b[ib].top <= top) ? b[ib].spans : kNoSpans;
    CombineSpans(sa, sb, op, &spans);
    // Nothing is stored for an empty strip, and the gap it leaves keeps the bands on either side
    // from being merged below.
    if (spans.empty()) continue;
    // The union of (0,0)-(4,2) and (0,2)-(4,5) has edges 0, 2 and 5; both strips hold [0,4), so
    // the second only extends the first band to bottom 5.
    if (!result.empty() && result.back().bottom == top && result.back().spans == spans) {
      result.back().bottom = bottom;
    } else {
      result.push_back(Band{top, bottom, spans});
    }
  }
  return result;
}

ScreenRegion::Iterator::Iterator(const ScreenRegion& region) : region_(region) {}

bool ScreenRegion::Iterator::IsAtEnd() const { return band_ >= region_.bands_.size(); }

void ScreenRegion::Iterator::Advance() {
  if (IsAtEnd()) return;
  // Past the last span the walk moves to the first span of the next band, which exists unless the
  // walk is at its end.
  if (++span_ >= region_.bands_[band_].spans.size()) {
    span_ = 0;
    ++band_;
  }
}

ScreenRect ScreenRegion::Iterator::rect() const {
  if (IsAtEnd()) return ScreenRect();
  const Band& band = region_.bands_[band_];
  const Span& span = band.spans[span_];
  return ScreenRect::MakeLTRB(span.left, band.top, span.right, band.bottom);
}

std::ostream& operator<<(std::ostream& os, const ScreenSize& size) {
  return os << size.width() << "x" << size.height();
}

std::ostream& operator<<(std::ostream& os, const ScreenRect& rect) {
  return os << "(" << rect.left() << "," << rect.top() << ")-(" << rect.right() << ","
            << rect.bottom() << ")";
}

// Two rectangles print as {(0,0)-(4,5) (6,0)-(8,5)}, and an empty region prints as {}.
std::ostream& operator<<(std::ostream& os, const ScreenRegion& region) {
  os << "{";
  bool first = true;
  for (ScreenRegion::Iterator i(region); !i.IsAtEnd(); i.Advance()) {
    if (!first) os << " ";
    first = false;
    os << i.rect();
  }
  return os << "}";
}

}  // namespace duvazedi
