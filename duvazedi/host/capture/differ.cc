/*
 * Compares two frames of one geometry in 32-pixel blocks and turns the blocks that differ into
 * rectangles. Both CalculateDirtyRegion overloads zero the block map, have MarkStrip write a 1 or
 * 0 for the blocks they look at, and pass the map to MergeBlocks, which erases the marks as it
 * builds the region. That map is shared state, so one object cannot run two comparisons at once.
 */
#include "duvazedi/host/capture/differ.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "duvazedi/host/capture/differ_block.h"

namespace duvazedi {

// A negative size becomes 0, leaving only the extra map column or row in that direction. Otherwise
// the division rounds up and the last + 1 adds the extra one: width 1000 gives 1031 / 32 = 32
// blocks and 33 map columns.
Differ::Differ(int width, int height, int bytes_per_pixel, int bytes_per_row)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bytes_per_pixel_(bytes_per_pixel),
      bytes_per_row_(bytes_per_row),
      diff_info_width_((width_ + kBlockSize - 1) / kBlockSize + 1),
      diff_info_height_((height_ + kBlockSize - 1) / kBlockSize + 1) {
  CHECK(bytes_per_pixel_ > 0 && bytes_per_row_ >= width_ * bytes_per_pixel_);
  // Sized in the body because diff_info_ is declared before the two map dimensions, so its own
  // initialiser would run before they are set.
  diff_info_.assign(static_cast<size_t>(diff_info_width_) * diff_info_height_, 0);
}

Differ::~Differ() = default;

void Differ::CalculateDirtyRegion(const uint8_t* prev_buffer, const uint8_t* curr_buffer,
                                  ScreenRegion* region) {
  // A missing frame yields the same empty region as two equal frames; the caller has to tell these
  // cases apart.
  if (!region) return;
  region->Clear();
  if (!prev_buffer || !curr_buffer) return;
  MarkDirtyBlocks(prev_buffer, curr_buffer);
  MergeBlocks(region);
}

bool Differ::PartialBlockDiffers(const uint8_t* prev, const uint8_t* curr, int width,
                                 int height) const {
  // Covers just the block's own pixels, so neither stride padding nor a neighbouring block can
  // affect the answer.
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel_;
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(prev, curr, row_bytes) != 0) return true;
    prev += bytes_per_row_;
    curr += bytes_per_row_;
  }
  return false;
}

void Differ::MarkStrip(const uint8_t* prev_buffer, const uint8_t* curr_buffer, int block_row,
                       int first_block, int end_block) {
  const int x_full_blocks = width_ / kBlockSize;
  // The bottom row may be short: with height 70, block row 2 has min(32, 70 - 64) = 6 rows.
  const int block_height = std::min(kBlockSize, height_ - block_row * kBlockSize);
  const size_t row_offset = static_cast<size_t>(bytes_per_row_) * kBlockSize * block_row;
  const size_t block_x_offset = static_cast<size_t>(bytes_per_pixel_) * kBlockSize;
  const uint8_t* prev_row = prev_buffer + row_offset;
  const uint8_t* curr_row = curr_buffer + row_offset;
  uint8_t* map_row = diff_info_.data() + static_cast<size_t>(block_row) * diff_info_width_;

  // Blocks of full width end here; with width 100 that is block 3, and the remaining 4 pixels are
  // handled below.
  const int full_end = std::min(end_block, x_full_blocks);
  if (first_block < full_end) {
    const size_t offset = first_block * block_x_offset;
    // The fast routine assumes 4-byte pixels; other formats compare byte by byte.
    if (bytes_per_pixel_ == kBytesPerPixelRgb32) {
      BlockStripDifference(prev_row + offset, curr_row + offset, bytes_per_row_,
                           full_end - first_block, block_height, map_row + first_block);
    } else {
      for (int x = first_block; x < full_end; ++x) {
        map_row[x] = PartialBlockDiffers(prev_row + x * block_x_offset,
                                         curr_row + x * block_x_offset, kBlockSize, block_height)
                         ? 1
                         : 0;
      }
    }
  }
  // The last, narrower column.
  const int partial_column_width = width_ % kBlockSize;
  if (partial_column_width != 0 && end_block > x_full_blocks) {
    const size_t offset = x_full_blocks * block_x_offset;
    map_row[x_full_blocks] = PartialBlockDiffers(prev_row + offset, curr_row + offset,
                                                 partial_column_width, block_height)
                                 ? 1
                                 : 0;
  }
}

void Differ::MarkDirtyBlocks(const uint8_t* prev_buffer, const uint8_t* curr_buffer) {
  // MarkStrip never writes the extra column and row, so this fill keeps them at zero for
  // MergeBlocks.
  std::fill(diff_info_.begin(), diff_info_.end(), 0);
  const int columns = (width_ + kBlockSize - 1) / kBlockSize;
  const int rows = (height_ + kBlockSize - 1) / kBlockSize;
  for (int y = 0; y < rows; ++y) MarkStrip(prev_buffer, curr_buffer, y, 0, columns);
}

void Differ::CalculateDirtyRegion(const uint8_t* prev_buffer, const uint8_t* curr_buffer,
                                  const ScreenRegion& area, ScreenRegion* region) {
  if (!region) return;
  region->Clear();
  if (!prev_buffer || !curr_buffer) return;
  // Blocks outside the area are not written below, so a mark left from an earlier call would be
  // reported as a change.
  std::fill(diff_info_.begin(), diff_info_.end(), 0);
  // The blocks the area touches, as a region, so that overlapping rectangles do not
  // compare a block twice.
  ScreenRegion blocks;
  const ScreenRect frame = ScreenRect::MakeXYWH(0, 0, width_, height_);
  for (ScreenRegion::Iterator it(area); !it.IsAtEnd(); it.Advance()) {
    // Clipping keeps the block indexes inside the map and the reads inside the buffers.
    const ScreenRect r = it.rect().Intersection(frame);
    if (r.is_empty()) continue;
    // In block units, rounded outwards: pixels 30 to 70 become blocks 0 to 3, end excluded. A
    // change outside the area but in a touched block is therefore reported too.
    blocks.Union(ScreenRect::MakeLTRB(r.left() / kBlockSize, r.top() / kBlockSize,
                                      (r.right() + kBlockSize - 1) / kBlockSize,
                                      (r.bottom() + kBlockSize - 1) / kBlockSize));
  }
  for (ScreenRegion::Iterator it(blocks); !it.IsAtEnd(); it.Advance()) {
    const ScreenRect b = it.rect();
    for (int y = b.top(); y < b.bottom(); ++y) {
      MarkStrip(prev_buffer, curr_buffer, y, b.left(), b.right());
    }
  }
  MergeBlocks(region);
}

void Differ::MergeBlocks(ScreenRegion* region) {
  region->Clear();
  uint8_t* map = diff_info_.data();
  for (int y = 0; y < diff_info_height_; ++y) {
    for (int x = 0; x < diff_info_width_; ++x) {
      // Erasing each mark as it is taken puts a block in exactly one rectangle, and the scan then
      // skips it.
      uint8_t* block = map + static_cast<size_t>(y) * diff_info_width_ + x;
      if (!*block) continue;
      *block = 0;

      // Run to the right; the extra column is never marked, so this stops in the row.
      int width = 1;
      while (block[width]) {
        block[width] = 0;
        ++width;
      }

      // Grow downwards while the whole run is marked in the next row; the extra row is
      // never marked.
      int height = 1;
      uint8_t* next_row = block + diff_info_width_;
      while (std::all_of(next_row, next_row + width, [](uint8_t b) { return b != 0; })) {
        std::fill(next_row, next_row + width, 0);
        ++height;
        next_row += diff_info_width_;
      }

      const int left = x * kBlockSize;
      const int top = y * kBlockSize;
      // Edge blocks reach past the frame, so the size is cut: with width 100, a block at left 96
      // is 4 pixels wide.
      region->Union(ScreenRect::MakeXYWH(left, top, std::min(width * kBlockSize, width_ - left),
                                         std::min(height * kBlockSize, height_ - top)));
    }
  }
}

}  // namespace duvazedi
