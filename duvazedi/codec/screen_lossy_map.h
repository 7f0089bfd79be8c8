// Which of the client's pixels came through VP8 (near the screen's, not equal), and when
// each tile of them last changed: what the screen encoder may copy from, and what it sends
// again losslessly once it has been still for a while.
#ifndef DUVAZEDI_CODEC_SCREEN_LOSSY_MAP_H_
#define DUVAZEDI_CODEC_SCREEN_LOSSY_MAP_H_

#include <cstdint>
#include <vector>

#include "base/time.h"
#include "duvazedi/base/screen_region.h"

namespace duvazedi {

class ScreenLossyMap {
 public:
  // Tiles on a fixed grid, so that a region sent again cuts the same way.
  static constexpr int kTileSize = 64;

  // Everything exact (a black screen is sent exactly).
  void Reset(const ScreenSize& size);

  // Marks |rect| as sent through VP8 at |now| (the tiles it touches become still at that
  // time), or as sent exactly.
  void MarkLossy(const ScreenRect& rect, base::TimeTicks now);
  void MarkExact(const ScreenRect& rect);

  // Notes a photographed change of |rect| at |now| and answers whether the picture there
  // keeps changing: whether every block of kBlockSize pixels it touches changed at least
  // kAnimatedChanges times with no more than |delay| between them (a video does, a
  // photograph that a dragged window uncovers or a page scrolls in does not).
  bool NoteChangeAndAskIfAnimated(const ScreenRect& rect, base::TimeTicks now,
                                  base::TimeDelta delay);
  static constexpr int kBlockSize = 8;
  static constexpr int kAnimatedChanges = 3;

  // Whether the client shows row |y| over [left, left + width) exactly.
  bool IsExact(int left, int y, int width) const;
  // Row |y|'s marks, one byte per pixel (1: lossy); null when the whole row is exact.
  const uint8_t* LossyRow(int y) const;

  // The lossy parts of the tiles that have been still for |delay| at |now|, oldest first,
  // until |max_pixels| are taken (at least one tile when any is due); each is the bounding
  // box of a tile's lossy pixels.
  std::vector<ScreenRect> Refinable(base::TimeTicks now, base::TimeDelta delay,
                                    int64_t max_pixels) const;
  // How long until a tile is still for |delay|; TimeDelta::Max() when nothing is lossy.
  base::TimeDelta TimeUntilRefinable(base::TimeTicks now, base::TimeDelta delay) const;

 private:
  void Mark(const ScreenRect& rect, uint8_t value);
  ScreenRect TileRect(size_t tile) const;
  ScreenRect LossyBounds(const ScreenRect& tile) const;

  ScreenSize size_;
  int tiles_across_ = 0;
  std::vector<uint8_t> lossy_;
  std::vector<int> lossy_in_row_;
  // Per tile: how many of its pixels are lossy, and the last time VP8 painted it.
  std::vector<int> lossy_in_tile_;
  std::vector<base::TimeTicks> painted_;
  // Per block of kBlockSize: the last photographed change and how many came in a row.
  int blocks_across_ = 0;
  std::vector<base::TimeTicks> changed_;
  std::vector<uint8_t> changes_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_SCREEN_LOSSY_MAP_H_
