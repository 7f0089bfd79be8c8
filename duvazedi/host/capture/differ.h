// Finds the parts of a frame that changed since the previous one, in 32 x 32 blocks.
#ifndef DUVAZEDI_HOST_CAPTURE_DIFFER_H_
#define DUVAZEDI_HOST_CAPTURE_DIFFER_H_

#include <cstdint>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// Made for one frame geometry; both frames it compares have that geometry. Used on the
// capture thread only.
class Differ {
 public:
  // |bytes_per_row| is the stride of both frames and must hold |width| pixels.
  Differ(int width, int height, int bytes_per_pixel, int bytes_per_row);
  Differ(const Differ&) = delete;
  Differ& operator=(const Differ&) = delete;
  ~Differ();

  int width() const { return width_; }
  int height() const { return height_; }
  int bytes_per_pixel() const { return bytes_per_pixel_; }
  int bytes_per_row() const { return bytes_per_row_; }

  // Empties |*region| and, when both frames are given, fills it with the changed blocks
  // merged into rectangles and clipped to the frame. Does nothing when |region| is null.
  void CalculateDirtyRegion(const uint8_t* prev_buffer, const uint8_t* curr_buffer,
                            ScreenRegion* region);

  // The same, comparing only the blocks that |area| touches: elsewhere the caller knows
  // the frames to be equal.
  void CalculateDirtyRegion(const uint8_t* prev_buffer, const uint8_t* curr_buffer,
                            const ScreenRegion& area, ScreenRegion* region);

  // The two steps, exposed for tests: marking changed blocks in the block map, and
  // turning the marks into rectangles (which clears the map).
  void MarkDirtyBlocks(const uint8_t* prev_buffer, const uint8_t* curr_buffer);
  void MergeBlocks(ScreenRegion* region);

  // One byte per block, 1 = changed; one column and one row more than the blocks need, so
  // that the merge's searches stop there.
  std::vector<uint8_t>& block_map() { return diff_info_; }
  int block_map_width() const { return diff_info_width_; }
  int block_map_height() const { return diff_info_height_; }

 private:
  // Byte-exact comparison of a block narrower or shorter than 32 pixels.
  bool PartialBlockDiffers(const uint8_t* prev, const uint8_t* curr, int width, int height) const;
  // Marks blocks [first_block, end_block) of the block row |block_row|.
  void MarkStrip(const uint8_t* prev_buffer, const uint8_t* curr_buffer, int block_row,
                 int first_block, int end_block);

  const int width_;
  const int height_;
  const int bytes_per_pixel_;
  const int bytes_per_row_;

  std::vector<uint8_t> diff_info_;
  const int diff_info_width_;
  const int diff_info_height_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_DIFFER_H_
