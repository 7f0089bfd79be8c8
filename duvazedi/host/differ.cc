/*
 * Finds which parts of the screen changed between two frames and reports them as rectangles.
 * CalculateDirtyRegion first has MarkDirtyBlocks set one byte in diff_info_ for each block that
 * differs, then has MergeBlocks join marked blocks into rectangles, clearing the marks as it goes.
 * The map has one spare column and one spare row that stay zero, and the merging relies on them to
 * stop. The map is shared state that each call rewrites, so calls on one object must not overlap.
 */
#include "duvazedi/host/differ.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "duvazedi/host/differ_block.h"

namespace duvazedi {

// The map size is the block count rounded up, plus one spare. A width of 100 gives (100 + 31) / 32
// = 4 columns, the last 4 pixels wide, and a fifth that is never marked.
Differ::Differ(int width, int height, int bytes_per_pixel, int bytes_per_row)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bytes_per_pixel_(bytes_per_pixel),
      bytes_per_row_(bytes_per_row),
      diff_info_width_((width_ + kBlockSize - 1) / kBlockSize + 1),
      diff_info_height_((height_ + kBlockSize - 1) / kBlockSize + 1) {
  // Rows may carry padding after the pixels, but a stride shorter than the pixels would make
  // neighbouring rows overlap.
  CHECK(bytes_per_pixel_ > 0 && bytes_per_row_ >= width_ * bytes_per_pixel_);
  diff_info_.assign(static_cast<size_t>(diff_info_width_) * diff_info_height_, 0);
}

Differ::~Differ() = default;

void Differ::CalculateDirtyRegion(const uint8_t* prev_buffer, const uint8_t* curr_buffer,
                                  ScreenRegion* region) {
  if (!region) return;
  region->Clear();
  // A missing frame gives an empty region, the same answer as two equal frames.
  if (!prev_buffer || !curr_buffer) return;
  MarkDirtyBlocks(prev_buffer, curr_buffer);
  MergeBlocks(region);
}

// Compares only the pixels inside the given width and then steps by the full stride, so bytes
// beyond the block, row padding included, do not count as a change.
bool Differ::PartialBlockDiffers(const uint8_t* prev, const uint8_t* curr, int width,
                                 int height) const {
  const size_t row_bytes = static_cast<size_t>(width) * bytes_per_pixel_;
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(prev, curr, row_bytes) != 0) return true;
    prev += bytes_per_row_;
    curr += bytes_per_row_;
  }
  return false;
}

void Differ::MarkDirtyBlocks(const uint8_t* prev_buffer, const uint8_t* curr_buffer) {
  // Marking does not write the spare column and row, so their zeros come from here.
  std::fill(diff_info_.begin(), diff_info_.end(), 0);

  const int x_full_blocks = width_ / kBlockSize;
  const int y_full_blocks = height_ / kBlockSize;
  const int partial_column_width = width_ % kBlockSize;
  const int partial_row_height = height_ % kBlockSize;
  const size_t block_x_offset = static_cast<size_t>(bytes_per_pixel_) * kBlockSize;
  const size_t block_y_stride = static_cast<size_t>(bytes_per_row_) * kBlockSize;
  // The fast routine assumes 4-byte pixels; other formats compare byte by byte.
  const bool fast_blocks = bytes_per_pixel_ == kBytesPerPixelRgb32;

  auto mark_row = [&](const uint8_t* prev_row, const uint8_t* curr_row, uint8_t* map_row,
                      int block_height) {
    if (fast_blocks) {
      BlockStripDifference(prev_row, curr_row, bytes_per_row_, x_full_blocks, block_height,
                           map_row);
    } else {
      for (int x = 0; x < x_full_blocks; ++x) {
        map_row[x] = PartialBlockDiffers(prev_row + x * block_x_offset,
                                         curr_row + x * block_x_offset, kBlockSize, block_height)
                         ? 1
                         : 0;
      }
    }
    if (partial_column_width != 0) {
      // The last column is compared at its real width, since a full block would read past the
      // row's pixels. With 100 pixels of 4 bytes, it starts at byte 3 * 128 = 384 and covers 16
      // bytes.
      const size_t offset = x_full_blocks * block_x_offset;
      map_row[x_full_blocks] = PartialBlockDiffers(prev_row + offset, curr_row + offset,
                                                   partial_column_width, block_height)
                                   ? 1
                                   : 0;
    }
  };

  const uint8_t* prev_row = prev_buffer;
  const uint8_t* curr_row = curr_buffer;
  uint8_t* map_row = diff_info_.data();
  for (int y = 0; y < y_full_blocks; ++y) {
    mark_row(prev_row, curr_row, map_row, kBlockSize);
    prev_row += block_y_stride;
    curr_row += block_y_stride;
    map_row += diff_info_width_;
  }
  if (partial_row_height != 0) mark_row(prev_row, curr_row, map_row, partial_row_height);
}

// Scans the map row by row and clears each mark it takes, so no block is reported twice. If row 0
// has columns 1 and 2 marked and row 1 has columns 1 to 3, the first rectangle takes columns 1 and
// 2 of both rows, and column 3 of row 1 is found later as its own rectangle.
void Differ::MergeBlocks(ScreenRegion* region) {
  region->Clear();
  uint8_t* map = diff_info_.data();
  for (int y = 0; y < diff_info_height_; ++y) {
    for (int x = 0; x < diff_info_width_; ++x) {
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
      // Edge blocks may reach past the screen, so the size is clamped: on a width of 100, a run
      // over columns 2 and 3 starts at 64 and is 36 wide, not 64.
      region->Union(ScreenRect::MakeXYWH(left, top, std::min(width * kBlockSize, width_ - left),
                                         std::min(height * kBlockSize, height_ - top)));
    }
  }
}

}  // namespace duvazedi
