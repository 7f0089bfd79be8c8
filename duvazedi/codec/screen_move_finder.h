// Finds pixels of the screen that are the client's pixels moved: a scroll (rows shifted up
// or down) or anything moved by (dx, dy), such as a window dragged over any background.
#ifndef DUVAZEDI_CODEC_SCREEN_MOVE_FINDER_H_
#define DUVAZEDI_CODEC_SCREEN_MOVE_FINDER_H_

#include <cstdint>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/screen_pixels.h"

namespace duvazedi {

class ScreenLossyMap;

class ScreenMoveFinder {
 public:
  // The pixels of |to| on the screen are the client's pixels of |to| moved by (-dx, -dy).
  struct Move {
    ScreenRect to;
    int dx;
    int dy;
  };

  ScreenMoveFinder();
  ScreenMoveFinder(const ScreenMoveFinder&) = delete;
  ScreenMoveFinder& operator=(const ScreenMoveFinder&) = delete;

  // For a screen of |height| rows; forgets every kept row hash.
  void Reset(int height);

  // Moves only copy pixels the client has exactly (|lossy|); |now| is the screen, |before|
  // what the client shows. Each answers whether it found any and appends them to |moves|.
  //
  // Rows of |rect| that are the client's rows shifted up or down. With |use_cache| the
  // client's row hashes are taken from the last such call over the same span (a scrolling
  // terminal keeps it), and this call's are kept.
  bool FindVertical(const PixelView& now, const PixelView& before, const ScreenLossyMap& lossy,
                    const ScreenRect& rect, bool use_cache, std::vector<Move>* moves);
  // Content of |rect| moved by one (dx, dy): segments of changed rows are looked up among
  // all positions of the client's rows by a rolling hash, the shift most of them agree on
  // is checked pixel by pixel.
  bool FindAnyMove(const PixelView& now, const PixelView& before, const ScreenLossyMap& lossy,
                   const ScreenRect& rect, std::vector<Move>* moves);

  // A new frame: rows hashed from now on are its rows.
  void StartFrame();
  // The client's rows [top, bottom) are now this frame's: their kept hashes hold unless
  // this frame's rows were not hashed.
  void RowsChanged(int top, int bottom);

 private:
  // The shift of |rect| most sampled segments agree on; false when none is believable.
  bool VoteForShift(const PixelView& now, const PixelView& before, const ScreenRect& rect, int* dx,
                    int* dy);

  std::vector<uint64_t> row_hashes_;
  std::vector<uint8_t> row_uniform_;
  std::vector<uint8_t> row_hash_valid_;
  int hashed_left_ = -1;
  int hashed_width_ = -1;
  // The rows whose hashes this frame kept.
  int fresh_top_ = 0;
  int fresh_bottom_ = 0;
  // Sampled segments by hash (open addressing; a zero key is an empty slot).
  std::vector<uint64_t> sample_keys_;
  std::vector<int32_t> sample_x_;
  std::vector<int32_t> sample_y_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_SCREEN_MOVE_FINDER_H_
