#include "duvazedi/codec/encoder_screen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "base/logging.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

namespace sf = screen_format;

namespace {

constexpr int kBytesPerPixel = 4;
// Rectangles up to this many pixels are judged whole; larger ones tile by tile when they
// hold natural pixels somewhere.
constexpr int kWholeRectPixels = 128 * 128;
constexpr int kTileSize = 64;
// Scrolls are looked for in rectangles at least this large.
constexpr int kMinMoveHeight = 32;
constexpr int kMinMoveWidth = 64;
// A shift must be backed by this many distinct rows before it is believed.
constexpr int kMinMoveVotes = 8;
// Candidate rows looked at per hash: blank and repeated rows would otherwise vote for
// every shift.
constexpr size_t kMaxRowsPerHash = 4;
constexpr int kColourTableBits = 10;
constexpr int kColourTableSize = 1 << kColourTableBits;
constexpr int kDeflateLevel = 6;

inline uint32_t PixelAt(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value & 0xffffff;
}

// A hash of a row's colours (the unused byte left out), two pixels at a time; also tells
// whether the row is all one colour.
uint64_t HashRow(const uint8_t* row, int width, bool* uniform) {
  constexpr uint64_t kColours = 0x00ffffff00ffffffull;
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(width);
  const uint32_t first = PixelAt(row);
  uint64_t pair_of_first = (static_cast<uint64_t>(first) << 32) | first;
  uint64_t differs = 0;
  int x = 0;
  for (; x + 2 <= width; x += 2) {
    uint64_t pair;
    std::memcpy(&pair, row + kBytesPerPixel * x, sizeof(pair));
    pair &= kColours;
    differs |= pair ^ pair_of_first;
    hash = (hash ^ pair) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  if (x < width) {
    const uint32_t last = PixelAt(row + kBytesPerPixel * x);
    differs |= last ^ first;
    hash = (hash ^ last) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  *uniform = differs == 0;
  return hash;
}

void PutRect(const ScreenRect& rect, std::string* out) {
  sf::PutVarint(static_cast<uint64_t>(rect.x()), out);
  sf::PutVarint(static_cast<uint64_t>(rect.y()), out);
  sf::PutVarint(static_cast<uint64_t>(rect.width()), out);
  sf::PutVarint(static_cast<uint64_t>(rect.height()), out);
}

ScreenRect BoundingBox(const std::vector<ScreenRect>& rects) {
  if (rects.empty()) return ScreenRect();
  ScreenRect box = rects.front();
  for (const ScreenRect& r : rects) {
    box =
        ScreenRect::MakeLTRB(std::min(box.left(), r.left()), std::min(box.top(), r.top()),
                             std::max(box.right(), r.right()), std::max(box.bottom(), r.bottom()));
  }
  return box;
}

void PutColour(uint32_t colour, std::string* out) {
  out->push_back(static_cast<char>(colour & 0xff));
  out->push_back(static_cast<char>((colour >> 8) & 0xff));
  out->push_back(static_cast<char>((colour >> 16) & 0xff));
}

}  // namespace

struct EncoderScreen::Frame {
  const uint8_t* data;
  int stride;
  int width;
  int height;
  const uint8_t* At(int x, int y) const {
    return data + static_cast<ptrdiff_t>(y) * stride + kBytesPerPixel * x;
  }
};

void EncoderScreen::ZStreamDeleter::operator()(z_stream* stream) const {
  deflateEnd(stream);
  delete stream;
}

EncoderScreen::EncoderScreen()
    : colour_keys_(kColourTableSize),
      colour_stamps_(kColourTableSize, 0),
      colour_index_(kColourTableSize) {}

EncoderScreen::~EncoderScreen() = default;

bool EncoderScreen::Reset(const ScreenSize& size) {
  size_ = size;
  size_sent_ = false;
  previous_.assign(static_cast<size_t>(size.width()) * size.height() * kBytesPerPixel, 0);
  lossy_.assign(static_cast<size_t>(size.width()) * size.height(), 0);
  lossy_in_row_.assign(size.height(), 0);
  row_hashes_.assign(size.height(), 0);
  row_uniform_.assign(size.height(), 0);
  row_hash_valid_.assign(size.height(), 0);
  hashed_left_ = hashed_width_ = -1;
  if (!deflate_) {
    std::unique_ptr<z_stream, ZStreamDeleter> stream(new z_stream());
    if (deflateInit(stream.get(), kDeflateLevel) != Z_OK) {
      delete stream.release();
      return false;
    }
    deflate_ = std::move(stream);
  }
  if (!video_) video_ = std::make_unique<EncoderVp8>();
  return true;
}

ScreenRect EncoderScreen::ShrinkToChanges(const Frame& frame, const ScreenRect& rect) const {
  const int row_bytes = rect.width() * kBytesPerPixel;
  auto previous_at = [&](int x, int y) {
    return previous_.data() + (static_cast<size_t>(y) * size_.width() + x) * kBytesPerPixel;
  };
  // Pixels the client has through VP8 count as changed: where the screen shows them
  // again they may now be text, which is then sent exactly.
  auto row_differs = [&](int y) {
    return std::memcmp(frame.At(rect.left(), y), previous_at(rect.left(), y), row_bytes) != 0 ||
           !IsExact(rect.left(), y, rect.width());
  };
  int top = rect.top(), bottom = rect.bottom();
  while (top < bottom && !row_differs(top)) ++top;
  while (bottom > top && !row_differs(bottom - 1)) --bottom;
  if (top == bottom) return ScreenRect();
  int left = rect.right(), right = rect.left();
  for (int y = top; y < bottom; ++y) {
    const uint8_t* now = frame.At(0, y);
    const uint8_t* before = previous_at(0, y);
    const uint8_t* lossy =
        lossy_in_row_[y] ? lossy_.data() + static_cast<size_t>(y) * size_.width() : nullptr;
    auto same = [&](int x) {
      return std::memcmp(now + 4 * x, before + 4 * x, 4) == 0 && !(lossy && lossy[x]);
    };
    int x = rect.left();
    while (x < left && same(x)) ++x;
    left = std::min(left, x);
    x = rect.right();
    while (x > right && same(x - 1)) --x;
    right = std::max(right, x);
  }
  return ScreenRect::MakeLTRB(left, top, right, bottom);
}

bool EncoderScreen::FindVerticalMoves(const Frame& frame, const ScreenRect& rect, bool use_cache,
                                      ScreenRegion* moved) {
  const int height = rect.height(), width = rect.width();
  if (height < kMinMoveHeight || width < kMinMoveWidth) return false;
  const int stride = size_.width() * kBytesPerPixel;
  auto previous_row = [&](int i) {
    return previous_.data() + static_cast<size_t>(rect.top() + i) * stride +
           rect.left() * kBytesPerPixel;
  };
  auto current_row = [&](int i) { return frame.At(rect.left(), rect.top() + i); };
  // The previous picture's rows were hashed as the current ones last time, when the span
  // was the same (a scrolling terminal keeps it).
  const bool cached = use_cache && hashed_left_ == rect.left() && hashed_width_ == width;
  std::vector<uint64_t> now(height), before(height);
  std::vector<uint8_t> now_uniform(height), before_uniform(height);
  std::unordered_map<uint64_t, std::vector<int>> rows_by_hash;
  for (int i = 0; i < height; ++i) {
    bool uniform;
    now[i] = HashRow(current_row(i), width, &uniform);
    now_uniform[i] = uniform;
    const int row = rect.top() + i;
    if (cached && row_hash_valid_[row]) {
      before[i] = row_hashes_[row];
      before_uniform[i] = row_uniform_[row];
    } else {
      before[i] = HashRow(previous_row(i), width, &uniform);
      before_uniform[i] = uniform;
    }
    if (!before_uniform[i]) {
      std::vector<int>& rows = rows_by_hash[before[i]];
      if (rows.size() < kMaxRowsPerHash) rows.push_back(i);
    }
  }
  if (use_cache) {
    if (!cached) std::fill(row_hash_valid_.begin(), row_hash_valid_.end(), 0);
    hashed_left_ = rect.left();
    hashed_width_ = width;
    for (int i = 0; i < height; ++i) {
      row_hashes_[rect.top() + i] = now[i];
      row_uniform_[rect.top() + i] = now_uniform[i];
      row_hash_valid_[rect.top() + i] = 1;
    }
  }
  // Every changed row votes for the shifts that would explain it.
  std::vector<int> votes(2 * height + 1, 0);
  int changed = 0;
  for (int i = 0; i < height; ++i) {
    if (now[i] == before[i]) continue;
    ++changed;
    auto found = rows_by_hash.find(now[i]);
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
    return source >= 0 && source < height && now[i] == before[source] &&
           std::memcmp(current_row(i), previous_row(source), width * kBytesPerPixel) == 0 &&
           IsExact(rect.left(), rect.top() + source, width);
  };
  bool found = false;
  for (int i = 0; i < height;) {
    int end = i;
    bool any_changed = false;
    while (end < height && is_moved(end)) {
      any_changed |= now[end] != before[end];
      ++end;
    }
    if (end - i >= 2 && any_changed) {
      commands_.push_back(static_cast<char>(sf::kCopy));
      PutRect(ScreenRect::MakeXYWH(rect.left(), rect.top() + i - dy, width, end - i), &commands_);
      sf::PutVarint(sf::ZigZag(0), &commands_);
      sf::PutVarint(sf::ZigZag(dy), &commands_);
      moved->Union(ScreenRect::MakeXYWH(rect.left(), rect.top() + i, width, end - i));
      found = true;
    }
    i = end == i ? i + 1 : end;
  }
  return found;
}

bool EncoderScreen::FindWindowMoves(const Frame& frame, const ScreenRect& rect,
                                    ScreenRegion* moved) {
  const int height = rect.height(), width = rect.width();
  if (height < kMinMoveHeight || width < kMinMoveWidth) return false;
  const int stride = size_.width() * kBytesPerPixel;
  // What a row holds between its edges' colours (the desktop behind a window), where it
  // starts, and a hash of it that does not depend on where it starts.
  struct Span {
    int start = 0;
    int end = 0;
    uint64_t hash = 0;
  };
  auto span_of = [&](const uint8_t* row) {
    Span span;
    const uint32_t left_colour = PixelAt(row), right_colour = PixelAt(row + 4 * (width - 1));
    span.start = 0;
    span.end = width;
    while (span.start < width && PixelAt(row + 4 * span.start) == left_colour) ++span.start;
    while (span.end > span.start && PixelAt(row + 4 * (span.end - 1)) == right_colour) --span.end;
    if (span.end - span.start >= kMinMoveWidth / 4) {
      bool uniform;
      span.hash = HashRow(row + 4 * span.start, span.end - span.start, &uniform);
      if (uniform) span.hash = 0;
    }
    return span;
  };
  std::vector<Span> now(height), before(height);
  std::unordered_map<uint64_t, std::vector<int>> rows_by_hash;
  for (int i = 0; i < height; ++i) {
    now[i] = span_of(frame.At(rect.left(), rect.top() + i));
    before[i] = span_of(previous_.data() + static_cast<size_t>(rect.top() + i) * stride +
                        rect.left() * kBytesPerPixel);
    if (before[i].hash) {
      std::vector<int>& rows = rows_by_hash[before[i].hash];
      if (rows.size() < kMaxRowsPerHash) rows.push_back(i);
    }
  }
  // Rows vote for the (dx, dy) that would bring their content from the previous picture.
  std::unordered_map<int64_t, int> votes;
  int changed = 0;
  for (int i = 0; i < height; ++i) {
    if (!now[i].hash || (now[i].hash == before[i].hash && now[i].start == before[i].start)) {
      continue;
    }
    ++changed;
    auto found = rows_by_hash.find(now[i].hash);
    if (found == rows_by_hash.end()) continue;
    for (int p : found->second) {
      const int dx = now[i].start - before[p].start, dy = i - p;
      if (dx || dy) ++votes[static_cast<int64_t>(dx) << 32 | static_cast<uint32_t>(dy)];
    }
  }
  int64_t best = 0;
  int best_votes = 0;
  for (const auto& [shift, count] : votes) {
    if (count > best_votes) best = shift, best_votes = count;
  }
  if (best_votes < std::max(kMinMoveVotes, changed / 4)) return false;
  const int dx = static_cast<int>(best >> 32), dy = static_cast<int>(static_cast<int32_t>(best));
  // Rows whose content is the previous row's moved by (dx, dy), grouped by span.
  auto is_moved = [&](int i) {
    const int p = i - dy;
    if (p < 0 || p >= height || !now[i].hash || now[i].hash != before[p].hash ||
        now[i].start - before[p].start != dx ||
        now[i].end - now[i].start != before[p].end - before[p].start) {
      return false;
    }
    return std::memcmp(frame.At(rect.left() + now[i].start, rect.top() + i),
                       previous_.data() + static_cast<size_t>(rect.top() + p) * stride +
                           (rect.left() + before[p].start) * kBytesPerPixel,
                       static_cast<size_t>(now[i].end - now[i].start) * kBytesPerPixel) == 0 &&
           IsExact(rect.left() + before[p].start, rect.top() + p, now[i].end - now[i].start);
  };
  bool found = false;
  for (int i = 0; i < height;) {
    if (!is_moved(i)) {
      ++i;
      continue;
    }
    int end = i + 1;
    while (end < height && is_moved(end) && now[end].start == now[i].start &&
           now[end].end == now[i].end) {
      ++end;
    }
    if (end - i >= 2) {
      const ScreenRect to = ScreenRect::MakeLTRB(rect.left() + now[i].start, rect.top() + i,
                                                 rect.left() + now[i].end, rect.top() + end);
      commands_.push_back(static_cast<char>(sf::kCopy));
      PutRect(
          ScreenRect::MakeLTRB(to.left() - dx, to.top() - dy, to.right() - dx, to.bottom() - dy),
          &commands_);
      sf::PutVarint(sf::ZigZag(dx), &commands_);
      sf::PutVarint(sf::ZigZag(dy), &commands_);
      moved->Union(to);
      found = true;
    }
    i = end;
  }
  return found;
}

bool EncoderScreen::EncodeFewColours(const Frame& frame, const ScreenRect& rect) {
  if (++stamp_ == 0) {
    std::fill(colour_stamps_.begin(), colour_stamps_.end(), 0);
    stamp_ = 1;
  }
  uint32_t palette[sf::kMaxPaletteColours];
  int colours = 0;
  auto slot_of = [&](uint32_t colour) {
    uint32_t slot = (colour * 0x9e3779b1u) >> (32 - kColourTableBits);
    while (colour_stamps_[slot] == stamp_ && colour_keys_[slot] != colour) {
      slot = (slot + 1) & (kColourTableSize - 1);
    }
    return slot;
  };
  uint32_t last = 0xffffffff;
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* row = frame.At(0, y);
    for (int x = rect.left(); x < rect.right(); ++x) {
      const uint32_t colour = PixelAt(row + kBytesPerPixel * x);
      if (colour == last) continue;
      last = colour;
      const uint32_t slot = slot_of(colour);
      if (colour_stamps_[slot] == stamp_) continue;
      if (colours == sf::kMaxPaletteColours) return false;
      colour_stamps_[slot] = stamp_;
      colour_keys_[slot] = colour;
      colour_index_[slot] = static_cast<uint8_t>(colours);
      palette[colours++] = colour;
    }
  }
  MarkLossy(rect, false);
  if (colours == 1) {
    commands_.push_back(static_cast<char>(sf::kFill));
    PutRect(rect, &commands_);
    PutColour(palette[0], &commands_);
    return true;
  }
  commands_.push_back(static_cast<char>(sf::kPalette));
  PutRect(rect, &commands_);
  commands_.push_back(static_cast<char>(colours - 1));
  for (int i = 0; i < colours; ++i) PutColour(palette[i], &commands_);
  const int bits = sf::BitsPerIndex(colours);
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    const uint8_t* row = frame.At(0, y);
    uint32_t accumulator = 0;
    int filled = 0;
    last = 0xffffffff;
    uint32_t index = 0;
    for (int x = rect.left(); x < rect.right(); ++x) {
      const uint32_t colour = PixelAt(row + kBytesPerPixel * x);
      if (colour != last) {
        last = colour;
        index = colour_index_[slot_of(colour)];
      }
      accumulator = accumulator << bits | index;
      filled += bits;
      if (filled == 8) {
        commands_.push_back(static_cast<char>(accumulator));
        accumulator = 0;
        filled = 0;
      }
    }
    if (filled) commands_.push_back(static_cast<char>(accumulator << (8 - filled)));
  }
  return true;
}

void EncoderScreen::EncodeRect(const Frame& frame, const ScreenRect& rect, ScreenRegion* natural) {
  const ScreenRect changed = ShrinkToChanges(frame, rect);
  if (changed.is_empty()) return;
  if (changed.width() * changed.height() <= kWholeRectPixels) {
    if (!EncodeFewColours(frame, changed)) natural->Union(changed);
    return;
  }
  // Tiles on a fixed grid, so that a region seen again cuts the same way.
  for (int top = changed.top() / kTileSize * kTileSize; top < changed.bottom(); top += kTileSize) {
    for (int left = changed.left() / kTileSize * kTileSize; left < changed.right();
         left += kTileSize) {
      const ScreenRect tile =
          ScreenRect::MakeXYWH(left, top, kTileSize, kTileSize).Intersection(changed);
      const ScreenRect tile_changed = ShrinkToChanges(frame, tile);
      if (tile_changed.is_empty()) continue;
      if (!EncodeFewColours(frame, tile_changed)) natural->Union(tile_changed);
    }
  }
}

std::string EncoderScreen::EncodeNatural(const CaptureData& capture_data,
                                         const ScreenRegion& natural) {
  auto frame = base::MakeRefCounted<CaptureData>(capture_data.data_planes(), capture_data.size(),
                                                 capture_data.pixel_format());
  frame->mutable_dirty_region() = natural;
  std::string video;
  video_->Encode(frame, false,
                 [&video](std::unique_ptr<VideoPacket> packet) { video += packet->data(); });
  if (video.empty()) {
    LOG(ERROR) << "VP8 gave nothing for the natural pixels; they stay as they were";
    return video;
  }
  for (ScreenRegion::Iterator it(natural); !it.IsAtEnd(); it.Advance()) {
    commands_.push_back(static_cast<char>(sf::kVideo));
    PutRect(it.rect(), &commands_);
  }
  return video;
}

void EncoderScreen::MarkLossy(const ScreenRect& rect, bool lossy) {
  const uint8_t value = lossy ? 1 : 0;
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    if (!lossy && lossy_in_row_[y] == 0) continue;
    uint8_t* mask = lossy_.data() + static_cast<size_t>(y) * size_.width();
    int changed = 0;
    for (int x = rect.left(); x < rect.right(); ++x) {
      changed += mask[x] != value;
      mask[x] = value;
    }
    lossy_in_row_[y] += lossy ? changed : -changed;
  }
}

bool EncoderScreen::IsExact(int left, int y, int width) const {
  if (lossy_in_row_[y] == 0) return true;
  const uint8_t* mask = lossy_.data() + static_cast<size_t>(y) * size_.width() + left;
  return std::find(mask, mask + width, 1) == mask + width;
}

void EncoderScreen::UpdatePrevious(const Frame& frame, const ScreenRect& rect) {
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    std::memcpy(previous_.data() + (static_cast<size_t>(y) * size_.width() + rect.left()) * 4,
                frame.At(rect.left(), y), static_cast<size_t>(rect.width()) * 4);
  }
}

bool EncoderScreen::Compress(std::string* out) {
  out->clear();
  deflate_->next_in = reinterpret_cast<Bytef*>(commands_.data());
  deflate_->avail_in = static_cast<uInt>(commands_.size());
  size_t used = 0;
  do {
    out->resize(used + commands_.size() / 2 + 64);
    deflate_->next_out = reinterpret_cast<Bytef*>(out->data() + used);
    deflate_->avail_out = static_cast<uInt>(out->size() - used);
    const int result = deflate(deflate_.get(), Z_SYNC_FLUSH);
    if (result != Z_OK && result != Z_BUF_ERROR) {
      LOG(ERROR) << "zlib compression failed: " << result;
      return false;
    }
    used = out->size() - deflate_->avail_out;
  } while (deflate_->avail_out == 0);
  out->resize(used);
  if (used < 4 || std::memcmp(out->data() + used - 4, sf::kSyncFlushTail, 4) != 0) {
    LOG(ERROR) << "zlib sync flush did not end as expected";
    return false;
  }
  out->resize(used - 4);
  return true;
}

namespace {

// Typing sends many tiny frames, where every field counts: what is zero is left out.
std::unique_ptr<VideoPacket> NewPacket(const CaptureData& capture_data) {
  auto packet = std::make_unique<VideoPacket>();
  if (capture_data.capture_time_ms()) packet->set_capture_time_ms(capture_data.capture_time_ms());
  if (capture_data.client_sequence_number()) {
    packet->set_client_sequence_number(capture_data.client_sequence_number());
  }
  return packet;
}

}  // namespace

void EncoderScreen::Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
                           const DataAvailableCallback& data_available_callback) {
  std::unique_ptr<VideoPacket> packet = NewPacket(*capture_data);
  const uint8_t* pixels = capture_data->data_planes().data[0];
  const ScreenSize size = capture_data->size();
  if (capture_data->pixel_format() != media::VideoFrame::RGB32 || !pixels || size.width() <= 0 ||
      size.height() <= 0) {
    LOG(ERROR) << "Only RGB32 frames with pixels can be encoded";
    packet->set_flags(VideoPacket::END_OF_FRAME);
    data_available_callback.Run(std::move(packet));
    return;
  }
  if ((size != size_ || !deflate_) && !Reset(size)) {
    LOG(ERROR) << "Cannot set up zlib for the screen encoder";
    packet->set_flags(VideoPacket::END_OF_FRAME);
    data_available_callback.Run(std::move(packet));
    return;
  }
  const Frame frame{pixels, capture_data->data_planes().strides[0], size.width(), size.height()};
  const ScreenRect screen = ScreenRect::MakeSize(size);

  commands_.clear();
  std::vector<ScreenRect> dirty;
  for (ScreenRegion::Iterator it(capture_data->dirty_region()); !it.IsAtEnd(); it.Advance()) {
    const ScreenRect rect = it.rect().Intersection(screen);
    if (!rect.is_empty()) dirty.push_back(rect);
  }
  // A scroll moves everything it covers, which the differ sees as many rectangles: look
  // for it over all of them at once first; then for a window moved over the desktop; then
  // for a scroll in each rectangle.
  ScreenRegion dirty_region;
  for (const ScreenRect& rect : dirty) dirty_region.Union(rect);
  ScreenRegion moved;
  const ScreenRect box = BoundingBox(dirty);
  const bool box_hashed = box.height() >= kMinMoveHeight && box.width() >= kMinMoveWidth;
  if (!FindVerticalMoves(frame, box, true, &moved) && !FindWindowMoves(frame, box, &moved)) {
    for (const ScreenRect& rect : dirty) FindVerticalMoves(frame, rect, false, &moved);
  }
  // Copies come from exact pixels only, so what they cover is exact now.
  for (ScreenRegion::Iterator it(moved); !it.IsAtEnd(); it.Advance()) MarkLossy(it.rect(), false);
  ScreenRegion rest = dirty_region;
  rest.Subtract(moved);
  ScreenRegion natural;
  for (ScreenRegion::Iterator it(rest); !it.IsAtEnd(); it.Advance()) {
    EncodeRect(frame, it.rect(), &natural);
  }
  const std::string video =
      natural.is_empty() ? std::string() : EncodeNatural(*capture_data, natural);
  // Also when VP8 failed: the client's pixels there are not the screen's.
  for (ScreenRegion::Iterator it(natural); !it.IsAtEnd(); it.Advance()) MarkLossy(it.rect(), true);
  // Moved rows may reach beyond the dirty region, where they equal what was there.
  dirty_region.Union(moved);
  for (ScreenRegion::Iterator it(dirty_region); !it.IsAtEnd(); it.Advance()) {
    UpdatePrevious(frame, it.rect());
    // Rows hashed above already have their new hashes; others are stale now.
    if (!box_hashed) {
      std::fill(row_hash_valid_.begin() + it.rect().top(),
                row_hash_valid_.begin() + it.rect().bottom(), 0);
    }
  }

  std::string compressed;
  if (!commands_.empty() && !Compress(&compressed)) {
    // The stream cannot go on; a new one would not match the client's.
    deflate_.reset();
    packet->set_flags(VideoPacket::END_OF_FRAME);
    data_available_callback.Run(std::move(packet));
    return;
  }
  if (commands_.empty() && size_sent_) {
    // Nothing the client does not already show.
    packet->set_flags(VideoPacket::END_OF_FRAME);
    data_available_callback.Run(std::move(packet));
    return;
  }
  std::string data;
  sf::PutVarint(compressed.size(), &data);
  data += compressed;
  data += video;

  // The session fixed the codec; the format only says so again with a new screen size.
  if (!size_sent_) {
    VideoPacketFormat* format = packet->mutable_format();
    format->set_content_encoding(VideoPacketFormat::CONTENT_ENCODING_SCREEN);
    format->set_screen_width(size.width());
    format->set_screen_height(size.height());
    size_sent_ = true;
  }
  // Almost every frame fits one packet; the rest is cut at the packet limit.
  size_t offset = 0;
  packet->set_flags(VideoPacket::FIRST_PACKET);
  for (;;) {
    const size_t chunk = std::min(kMaxPacketData, data.size() - offset);
    packet->set_data(data.substr(offset, chunk));
    offset += chunk;
    if (offset == data.size()) {
      packet->set_flags(packet->flags() | VideoPacket::LAST_PACKET | VideoPacket::END_OF_FRAME);
      data_available_callback.Run(std::move(packet));
      return;
    }
    data_available_callback.Run(std::move(packet));
    packet = NewPacket(*capture_data);
  }
}

}  // namespace duvazedi
