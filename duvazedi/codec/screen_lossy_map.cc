/*
 * Keeps one lossy mark per pixel, with lossy counts per row and per tile so that exact ones are
 * skipped without scanning pixels. Marks and counts change together in one function, and the
 * queries rely on them agreeing. Painted times pick the tiles due to be sent again; the block
 * times and counters that detect animation are separate from the marks. Reset sizes every table,
 * so it comes first, and marked rectangles must lie within that size because nothing clips them.
 */
#include "duvazedi/codec/screen_lossy_map.h"

#include <algorithm>
#include <cstring>

namespace duvazedi {

void ScreenLossyMap::Reset(const ScreenSize& size) {
  size_ = size;
  // Rounded up so that a partial tile at the edge counts: a width of 1000 gives 16 tiles.
  tiles_across_ = (size.width() + kTileSize - 1) / kTileSize;
  const int tiles_down = (size.height() + kTileSize - 1) / kTileSize;
  lossy_.assign(static_cast<size_t>(size.width()) * size.height(), 0);
  lossy_in_row_.assign(size.height(), 0);
  painted_.assign(static_cast<size_t>(tiles_across_) * tiles_down, base::TimeTicks());
  lossy_in_tile_.assign(painted_.size(), 0);
  blocks_across_ = (size.width() + kBlockSize - 1) / kBlockSize;
  const size_t blocks =
      static_cast<size_t>(blocks_across_) * ((size.height() + kBlockSize - 1) / kBlockSize);
  changed_.assign(blocks, base::TimeTicks());
  changes_.assign(blocks, 0);
}

void ScreenLossyMap::Mark(const ScreenRect& rect, uint8_t value) {
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    if (!value && lossy_in_row_[y] == 0) continue;
    uint8_t* mask = lossy_.data() + static_cast<size_t>(y) * size_.width();
    int* tile_counts = lossy_in_tile_.data() + static_cast<size_t>(y / kTileSize) * tiles_across_;
    for (int x = rect.left(); x < rect.right();) {
      // Each run ends at a tile edge because it updates one tile's count: columns 50 to 200 go as
      // 50-64, 64-128, 128-192 and 192-200.
      const int end = std::min(rect.right(), (x / kTileSize + 1) * kTileSize);
      int flipped = 0;
      for (int i = x; i < end; ++i) {
        // Counts only pixels whose mark flips, so marking the same area twice leaves the counts
        // right.
        flipped += mask[i] != value;
        mask[i] = value;
      }
      const int delta = value ? flipped : -flipped;
      tile_counts[x / kTileSize] += delta;
      lossy_in_row_[y] += delta;
      x = end;
    }
  }
}

// Restarts the clock of every touched tile, even where its pixels were already lossy.
void ScreenLossyMap::MarkLossy(const ScreenRect& rect, base::TimeTicks now) {
  Mark(rect, 1);
  for (int ty = rect.top() / kTileSize; ty * kTileSize < rect.bottom(); ++ty) {
    for (int tx = rect.left() / kTileSize; tx * kTileSize < rect.right(); ++tx) {
      painted_[static_cast<size_t>(ty) * tiles_across_ + tx] = now;
    }
  }
}

bool ScreenLossyMap::NoteChangeAndAskIfAnimated(const ScreenRect& rect, base::TimeTicks now,
                                                base::TimeDelta delay) {
  bool animated = true;
  for (int by = rect.top() / kBlockSize; by * kBlockSize < rect.bottom(); ++by) {
    for (int bx = rect.left() / kBlockSize; bx * kBlockSize < rect.right(); ++bx) {
      const size_t block = static_cast<size_t>(by) * blocks_across_ + bx;
      const bool in_a_row = !changed_[block].is_null() && now - changed_[block] <= delay;
      // Stops at 255, as wrapping to 0 would make a long animation look still. With a delay of 150
      // ms, changes at 0, 100 and 200 ms count 1, 2, 3; one at 500 ms starts again at 1.
      changes_[block] = in_a_row ? static_cast<uint8_t>(std::min(changes_[block] + 1, 255)) : 1;
      changed_[block] = now;
      // No early exit on false: the remaining blocks must still record this change.
      animated &= changes_[block] >= kAnimatedChanges;
    }
  }
  return animated;
}

void ScreenLossyMap::MarkExact(const ScreenRect& rect) { Mark(rect, 0); }

bool ScreenLossyMap::IsExact(int left, int y, int width) const {
  if (lossy_in_row_[y] == 0) return true;
  const uint8_t* mask = lossy_.data() + static_cast<size_t>(y) * size_.width() + left;
  return std::memchr(mask, 1, static_cast<size_t>(width)) == nullptr;
}

const uint8_t* ScreenLossyMap::LossyRow(int y) const {
  return lossy_in_row_[y] ? lossy_.data() + static_cast<size_t>(y) * size_.width() : nullptr;
}

ScreenRect ScreenLossyMap::TileRect(size_t tile) const {
  const int tx = static_cast<int>(tile % tiles_across_),
            ty = static_cast<int>(tile / tiles_across_);
  return ScreenRect::MakeXYWH(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize)
      .Intersection(ScreenRect::MakeSize(size_));
}

ScreenRect ScreenLossyMap::LossyBounds(const ScreenRect& tile) const {
  // Starts inside out, so a tile without lossy pixels leaves top >= bottom and yields an empty
  // rectangle.
  int left = tile.right(), right = tile.left(), top = tile.bottom(), bottom = tile.top();
  for (int y = tile.top(); y < tile.bottom(); ++y) {
    const uint8_t* mask = LossyRow(y);
    if (!mask) continue;
    int x = tile.left();
    while (x < tile.right() && !mask[x]) ++x;
    if (x == tile.right()) continue;
    // The scan from the right needs no bounds check: the lossy pixel at x stops it.
    int end = tile.right();
    while (!mask[end - 1]) --end;
    left = std::min(left, x);
    right = std::max(right, end);
    top = std::min(top, y);
    bottom = y + 1;
  }
  return top < bottom ? ScreenRect::MakeLTRB(left, top, right, bottom) : ScreenRect();
}

std::vector<ScreenRect> ScreenLossyMap::Refinable(base::TimeTicks now, base::TimeDelta delay,
                                                  int64_t max_pixels) const {
  std::vector<size_t> due;
  for (size_t tile = 0; tile < painted_.size(); ++tile) {
    if (lossy_in_tile_[tile] && now - painted_[tile] >= delay) due.push_back(tile);
  }
  // Stable, so tiles painted at the same time keep their grid order, row by row.
  std::stable_sort(due.begin(), due.end(),
                   [this](size_t a, size_t b) { return painted_[a] < painted_[b]; });
  std::vector<ScreenRect> rects;
  int64_t pixels = 0;
  for (size_t tile : due) {
    // Checked before a box is added, so the last one may overshoot: with a limit of 5000, two full
    // tiles of 4096 pixels are taken.
    if (pixels >= max_pixels) break;
    const ScreenRect lossy = LossyBounds(TileRect(tile));
    if (lossy.is_empty()) continue;
    rects.push_back(lossy);
    pixels += static_cast<int64_t>(lossy.width()) * lossy.height();
  }
  return rects;
}

base::TimeDelta ScreenLossyMap::TimeUntilRefinable(base::TimeTicks now,
                                                   base::TimeDelta delay) const {
  base::TimeDelta soonest = base::TimeDelta::Max();
  for (size_t tile = 0; tile < painted_.size(); ++tile) {
    if (!lossy_in_tile_[tile]) continue;
    // A tile already due would give a negative wait; it counts as zero.
    soonest = std::min(soonest, std::max(base::TimeDelta(), painted_[tile] + delay - now));
  }
  return soonest;
}

}  // namespace duvazedi
