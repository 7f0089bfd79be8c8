#include "duvazedi/codec/screen_move_finder.h"

#include <algorithm>
#include <unordered_map>

#include "duvazedi/codec/screen_lossy_map.h"

namespace duvazedi {

namespace {

// Scrolls are looked for in rectangles at least this large; any other move also in a
// single line of text (an editor inserting a character shifts the rest of the line).
constexpr int kMinMoveHeight = 32;
constexpr int kMinMoveWidth = 64;
constexpr int kMinAnyMoveHeight = 8;
// A vertical shift must be backed by this many distinct rows before it is believed.
constexpr int kMinMoveVotes = 8;
// Candidate rows looked at per hash: blank and repeated rows would otherwise vote for
// every shift.
constexpr size_t kMaxRowsPerHash = 4;
// Any move: segments of this many pixels are sampled on every |row step|-th row, at most
// kMaxSamples of them; a shift needs kMinShiftVotes of them and an eighth of those that
// changed. Copies are runs of at least kMinRun pixels over at least two rows, or of
// kMinSingleRowRun in one row.
constexpr int kSegment = 32;
constexpr int kMinRowStep = 4;
constexpr int kMaxSamples = 1024;
constexpr int kSampleTableBits = 12;
constexpr int kMinShiftVotes = 4;
constexpr int kMinRun = 16;
constexpr int kMinSingleRowRun = 32;
constexpr uint64_t kRollBase = 0x100000001b3ull * 2654435761ull | 1;

// A hash of a row's colours, two pixels at a time; also tells whether the row is all one
// colour.
uint64_t HashRow(const uint8_t* row, int width, bool* uniform) {
  constexpr uint64_t kColours = 0x00ffffff00ffffffull;
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(width);
  const uint32_t first = PixelAt(row);
  const uint64_t pair_of_first = (static_cast<uint64_t>(first) << 32) | first;
  uint64_t differs = 0;
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    uint64_t pair;
    std::memcpy(&pair, row + kScreenBytesPerPixel * x, sizeof(pair));
    pair &= kColours;
    differs |= pair ^ pair_of_first;
    hash = (hash ^ pair) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  if (x < width) {
    const uint32_t last = PixelAt(row + kScreenBytesPerPixel * x);
    differs |= last ^ first;
    hash = (hash ^ last) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  *uniform = differs == 0;
  return hash;
}

// kRollBase to the power kSegment - 1: what the pixel leaving a rolling window weighs.
constexpr uint64_t OutgoingWeight() {
  uint64_t weight = 1;
  for (int i = 1; i < kSegment; ++i) weight *= kRollBase;
  return weight;
}

// The rolling hash of the kSegment pixels from |p|; never zero.
uint64_t SegmentHash(const uint8_t* p) {
  uint64_t hash = 0;
  for (int i = 0; i < kSegment; ++i) hash = hash * kRollBase + PixelAt(p + 4 * i);
  return hash | 1;
}

size_t SlotOf(uint64_t key) {
  return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> (64 - kSampleTableBits));
}

bool Uniform(const uint8_t* p, int count) {
  const uint32_t first = PixelAt(p);
  for (int i = 1; i < count; ++i) {
    if (PixelAt(p + 4 * i) != first) return false;
  }
  return true;
}

}  // namespace

ScreenMoveFinder::ScreenMoveFinder()
    : sample_keys_(1 << kSampleTableBits),
      sample_x_(1 << kSampleTableBits),
      sample_y_(1 << kSampleTableBits) {}

void ScreenMoveFinder::Reset(int height) {
  row_hashes_.assign(height, 0);
  row_uniform_.assign(height, 0);
  row_hash_valid_.assign(height, 0);
  hashed_left_ = hashed_width_ = -1;
}

void ScreenMoveFinder::StartFrame() { fresh_top_ = fresh_bottom_ = 0; }

void ScreenMoveFinder::RowsChanged(int top, int bottom) {
  for (int y = top; y < bottom; ++y) {
    if (y < fresh_top_ || y >= fresh_bottom_) row_hash_valid_[y] = 0;
  }
}

bool ScreenMoveFinder::FindVertical(const PixelView& now, const PixelView& before,
                                    const ScreenLossyMap& lossy, const ScreenRect& rect,
                                    bool use_cache, std::vector<Move>* moves) {
  const int height = rect.height(), width = rect.width();
  if (height < kMinMoveHeight || width < kMinMoveWidth) return false;
  auto previous_row = [&](int i) { return before.At(rect.left(), rect.top() + i); };
  auto current_row = [&](int i) { return now.At(rect.left(), rect.top() + i); };
  // The client's rows were hashed as the screen's last time, when the span was the same.
  const bool cached = use_cache && hashed_left_ == rect.left() && hashed_width_ == width;
  std::vector<uint64_t> hash_now(height), hash_before(height);
  std::vector<uint8_t> now_uniform(height), before_uniform(height);
  std::unordered_map<uint64_t, std::vector<int>> rows_by_hash;
  for (int i = 0; i < height; ++i) {
    bool uniform;
    hash_now[i] = HashRow(current_row(i), width, &uniform);
    now_uniform[i] = uniform;
    const int row = rect.top() + i;
    if (cached && row_hash_valid_[row]) {
      hash_before[i] = row_hashes_[row];
      before_uniform[i] = row_uniform_[row];
    } else {
      hash_before[i] = HashRow(previous_row(i), width, &uniform);
      before_uniform[i] = uniform;
    }
    if (!before_uniform[i]) {
      std::vector<int>& rows = rows_by_hash[hash_before[i]];
      if (rows.size() < kMaxRowsPerHash) rows.push_back(i);
    }
  }
  if (use_cache) {
    if (!cached) std::fill(row_hash_valid_.begin(), row_hash_valid_.end(), 0);
    hashed_left_ = rect.left();
    hashed_width_ = width;
    fresh_top_ = rect.top();
    fresh_bottom_ = rect.bottom();
    for (int i = 0; i < height; ++i) {
      row_hashes_[rect.top() + i] = hash_now[i];
      row_uniform_[rect.top() + i] = now_uniform[i];
      row_hash_valid_[rect.top() + i] = 1;
    }
  }
  // Every changed row votes for the shifts that would explain it.
  std::vector<int> votes(2 * height + 1, 0);
  int changed = 0;
  for (int i = 0; i < height; ++i) {
    if (hash_now[i] == hash_before[i]) continue;
    ++changed;
    auto found = rows_by_hash.find(hash_now[i]);
    if (found == rows_by_hash.end() || now_uniform[i]) continue;
    for (int p : found->second) {
      if (p != i) ++votes[i - p + height];
    }
  }
  int best = 0;
  for (int d = 0; d <= 2 * height; ++d) {
    if (votes[d] > votes[best]) best = d;
  }
  const int dy = best - height;
  if (dy == 0 || votes[best] < std::max(kMinMoveVotes, changed / 4)) return false;
  auto is_moved = [&](int i) {
    const int source = i - dy;
    return source >= 0 && source < height && hash_now[i] == hash_before[source] &&
           std::memcmp(current_row(i), previous_row(source), width * kScreenBytesPerPixel) == 0 &&
           lossy.IsExact(rect.left(), rect.top() + source, width);
  };
  bool found = false;
  for (int i = 0; i < height;) {
    int end = i;
    bool any_changed = false;
    while (end < height && is_moved(end)) {
      any_changed |= hash_now[end] != hash_before[end];
      ++end;
    }
    if (end - i >= 2 && any_changed) {
      moves->push_back({ScreenRect::MakeXYWH(rect.left(), rect.top() + i, width, end - i), 0, dy});
      found = true;
    }
    i = end == i ? i + 1 : end;
  }
  return found;
}

bool ScreenMoveFinder::VoteForShift(const PixelView& now, const PixelView& before,
                                    const ScreenRect& rect, int* dx, int* dy) {
  const int per_row = rect.width() / kSegment;
  int row_step = kMinRowStep;
  while (static_cast<int64_t>(rect.height() / row_step) * per_row > kMaxSamples) row_step *= 2;
  std::fill(sample_keys_.begin(), sample_keys_.end(), 0);
  const size_t mask = sample_keys_.size() - 1;
  int samples = 0;
  for (int y = rect.top() + row_step / 2; y < rect.bottom(); y += row_step) {
    for (int k = 0; k < per_row; ++k) {
      const int x = rect.left() + k * kSegment;
      const uint8_t* p = now.At(x, y);
      // Flat segments match everywhere, unchanged ones need no move.
      if (Uniform(p, kSegment) || SameColours(p, before.At(x, y), kSegment) == kSegment) continue;
      const uint64_t key = SegmentHash(p);
      size_t slot = SlotOf(key);
      while (sample_keys_[slot] && sample_keys_[slot] != key) slot = (slot + 1) & mask;
      if (sample_keys_[slot]) {
        sample_x_[slot] = -1;  // seen twice: it cannot tell where it came from
        continue;
      }
      sample_keys_[slot] = key;
      sample_x_[slot] = x;
      sample_y_[slot] = y;
      ++samples;
    }
  }
  if (samples < kMinShiftVotes) return false;
  // Every position of the client's rows in |rect| is a possible source.
  constexpr uint64_t kOutgoing = OutgoingWeight();
  std::unordered_map<int64_t, int> votes;
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* row = before.At(rect.left(), y);
    uint64_t hash = 0;
    for (int i = 0; i < kSegment - 1; ++i) hash = hash * kRollBase + PixelAt(row + 4 * i);
    for (int x = 0; x + kSegment <= rect.width(); ++x) {
      hash = hash * kRollBase + PixelAt(row + 4 * (x + kSegment - 1));
      const uint64_t key = hash | 1;
      size_t slot = SlotOf(key);
      while (sample_keys_[slot] && sample_keys_[slot] != key) slot = (slot + 1) & mask;
      if (sample_keys_[slot] && sample_x_[slot] >= 0) {
        const int shift_x = sample_x_[slot] - (rect.left() + x), shift_y = sample_y_[slot] - y;
        ++votes[static_cast<int64_t>(shift_x) << 32 | static_cast<uint32_t>(shift_y)];
      }
      hash -= kOutgoing * PixelAt(row + 4 * x);
    }
  }
  int64_t best = 0;
  int best_votes = 0;
  for (const auto& [shift, count] : votes) {
    if (count > best_votes) best = shift, best_votes = count;
  }
  if (best_votes < std::max(kMinShiftVotes, samples / 8)) return false;
  *dx = static_cast<int>(best >> 32);
  *dy = static_cast<int>(static_cast<int32_t>(best));
  return *dx || *dy;
}

bool ScreenMoveFinder::FindAnyMove(const PixelView& now, const PixelView& before,
                                   const ScreenLossyMap& lossy, const ScreenRect& rect,
                                   std::vector<Move>* moves) {
  if (rect.height() < kMinAnyMoveHeight || rect.width() < kMinMoveWidth) return false;
  int dx, dy;
  if (!VoteForShift(now, before, rect, &dx, &dy)) return false;
  // Runs of each row that equal the client's pixels moved by (dx, dy), grouped into
  // rectangles of rows with the same run.
  struct Open {
    int start, end, top;
    bool changed;
  };
  std::vector<Open> open, next;
  bool found = false;
  auto close = [&](const Open& run, int bottom) {
    // One row is worth a copy too when it is long (an editor line's rows do not all end alike).
    if (!run.changed || (bottom - run.top < 2 && run.end - run.start < kMinSingleRowRun)) return;
    moves->push_back({ScreenRect::MakeLTRB(run.start, run.top, run.end, bottom), dx, dy});
    found = true;
  };
  const int left = std::max(rect.left(), dx), right = std::min(rect.right(), before.width + dx);
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const int source_y = y - dy;
    next.clear();
    if (source_y >= 0 && source_y < before.height) {
      for (int x = left; x < right;) {
        const int same = SameColours(now.At(x, y), before.At(x - dx, source_y), right - x);
        if (same < kMinRun) {
          x += same + 1;
          continue;
        }
        int start = x, end = x + same;
        x = end + 1;
        // Only what the client has exactly can be copied: the run shrinks to that.
        if (const uint8_t* marks = lossy.LossyRow(source_y)) {
          while (start < end && marks[start - dx]) ++start;
          int exact_end = start;
          while (exact_end < end && !marks[exact_end - dx]) ++exact_end;
          if (exact_end < end) x = exact_end + 1;
          end = exact_end;
          if (end - start < kMinRun) continue;
        }
        const bool changed =
            SameColours(now.At(start, y), before.At(start, y), end - start) != end - start;
        auto it = std::find_if(open.begin(), open.end(),
                               [&](const Open& o) { return o.start == start && o.end == end; });
        if (it != open.end()) {
          next.push_back({start, end, it->top, it->changed || changed});
          it->top = -1;  // continued
        } else {
          next.push_back({start, end, y, changed});
        }
      }
    }
    for (const Open& run : open) {
      if (run.top >= 0) close(run, y);
    }
    open.swap(next);
  }
  for (const Open& run : open) close(run, rect.bottom());
  return found;
}

}  // namespace duvazedi
