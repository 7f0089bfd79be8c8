#include "duvazedi/codec/encoder_screen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "duvazedi/base/capture_data.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

namespace sf = screen_format;

namespace {

constexpr int kTileSize = ScreenLossyMap::kTileSize;
constexpr int kBlockSize = 16;
// The smallest blocks judged are those whose changes are remembered.
constexpr int kSmallBlockSize = ScreenLossyMap::kBlockSize;
constexpr int kDeflateLevel = 6;
constexpr int kPhotographDeflateLevel = 3;
constexpr size_t kFastDeflateBytes = 256 * 1024;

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

// Typing sends many tiny frames, where every field counts: what is zero is left out.
std::unique_ptr<VideoPacket> NewPacket(const CaptureData* capture_data) {
  auto packet = std::make_unique<VideoPacket>();
  if (!capture_data) return packet;
  if (capture_data->capture_time_ms()) packet->set_capture_time_ms(capture_data->capture_time_ms());
  if (capture_data->client_sequence_number()) {
    packet->set_client_sequence_number(capture_data->client_sequence_number());
  }
  return packet;
}

void SendEndOfFrame(const CaptureData* capture_data,
                    const Encoder::DataAvailableCallback& callback) {
  std::unique_ptr<VideoPacket> packet = NewPacket(capture_data);
  packet->set_flags(VideoPacket::END_OF_FRAME);
  callback.Run(std::move(packet));
}

}  // namespace

EncoderScreen::EncoderScreen(int version, const base::TickClock* clock)
    : pixels_allowed_(version >= sf::kPixelsVersion),
      clock_(clock ? clock : base::DefaultTickClock::GetInstance()) {}

EncoderScreen::~EncoderScreen() = default;

bool EncoderScreen::Reset(const ScreenSize& size) {
  size_ = size;
  size_sent_ = false;
  previous_.assign(static_cast<size_t>(size.width()) * size.height() * kScreenBytesPerPixel, 0);
  lossy_.Reset(size);
  moves_.Reset(size.height());
  if (!deflate_) {
    deflate_ = NewDeflateStream(kDeflateLevel);
    if (!deflate_) return false;
    deflate_level_ = kDeflateLevel;
  }
  if (!video_) video_ = std::make_unique<EncoderVp8>();
  return true;
}

PixelView EncoderScreen::Previous() const {
  return PixelView{previous_.data(), size_.width() * kScreenBytesPerPixel, size_.width(),
                   size_.height()};
}

ScreenRect EncoderScreen::ShrinkToChanges(const PixelView& frame, const ScreenRect& rect,
                                          bool rows_only) const {
  if (rect.is_empty()) return rect;
  const int row_bytes = rect.width() * kScreenBytesPerPixel;
  const PixelView previous = Previous();
  // Pixels the client has through VP8 count as changed: where the screen shows them
  // again they may now be text, which is then sent exactly.
  auto row_differs = [&](int y) {
    return std::memcmp(frame.At(rect.left(), y), previous.At(rect.left(), y), row_bytes) != 0 ||
           !lossy_.IsExact(rect.left(), y, rect.width());
  };
  int top = rect.top(), bottom = rect.bottom();
  while (top < bottom && !row_differs(top)) ++top;
  while (bottom > top && !row_differs(bottom - 1)) --bottom;
  if (top == bottom) return ScreenRect();
  if (rows_only) return ScreenRect::MakeLTRB(rect.left(), top, rect.right(), bottom);
  int left = rect.right(), right = rect.left();
  for (int y = top; y < bottom; ++y) {
    const uint8_t* now = frame.At(0, y);
    const uint8_t* before = previous.At(0, y);
    const uint8_t* lossy = lossy_.LossyRow(y);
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

void EncoderScreen::WriteMoves(const std::vector<ScreenMoveFinder::Move>& moves,
                               ScreenRegion* moved) {
  for (const ScreenMoveFinder::Move& move : moves) {
    commands_.push_back(static_cast<char>(sf::kCopy));
    sf::PutRect(move.to.x() - move.dx, move.to.y() - move.dy, move.to.width(), move.to.height(),
                &commands_);
    sf::PutVarint(sf::ZigZag(move.dx), &commands_);
    sf::PutVarint(sf::ZigZag(move.dy), &commands_);
    moved->Union(move.to);
  }
}

bool EncoderScreen::EncodeLossless(const PixelView& frame, const ScreenRect& rect, bool always) {
  if (tiles_.WriteFewColours(frame, rect, &commands_)) return true;
  if (!pixels_allowed_ || !(always || ScreenTileCoder::LooksDrawn(frame, rect))) return false;
  ScreenTileCoder::WritePixels(frame, rect, &commands_);
  pixels_bytes_ += static_cast<size_t>(rect.width()) * rect.height() * 3;
  return true;
}

void EncoderScreen::EncodeRect(const PixelView& frame, const ScreenRect& rect,
                               ScreenRegion* natural) {
  const ScreenRect changed = ShrinkToChanges(frame, rect);
  if (changed.is_empty()) return;
  // Each tile is judged on its own, so that text beside a photograph stays exact.
  for (int top = changed.top() / kTileSize * kTileSize; top < changed.bottom(); top += kTileSize) {
    for (int left = changed.left() / kTileSize * kTileSize; left < changed.right();
         left += kTileSize) {
      const ScreenRect tile =
          ScreenRect::MakeXYWH(left, top, kTileSize, kTileSize).Intersection(changed);
      const ScreenRect tile_changed = ShrinkToChanges(frame, tile);
      if (tile_changed.is_empty()) continue;
      if (EncodeLossless(frame, tile_changed, false)) {
        lossy_.MarkExact(tile_changed);
        continue;
      }
      EncodeMixedTile(frame, tile_changed, natural);
    }
  }
}

void EncoderScreen::EncodeMixedTile(const PixelView& frame, const ScreenRect& tile,
                                    ScreenRegion* natural) {
  // A tile with a photograph in it may also hold text (a window's edge over a photographed
  // desktop): its blocks, and the quarters of blocks that are not drawn, are judged again,
  // on a grid fixed to the screen.
  constexpr int kCells = kTileSize / kSmallBlockSize;
  bool photographed[kCells][kCells] = {};
  const int grid_left = tile.left() / kTileSize * kTileSize;
  const int grid_top = tile.top() / kTileSize * kTileSize;
  auto drawn = [&](const ScreenRect& rect) {
    if (!ScreenTileCoder::LooksDrawn(frame, rect) || !EncodeLossless(frame, rect, true)) {
      return false;
    }
    lossy_.MarkExact(rect);
    return true;
  };
  for (int y = grid_top; y < tile.bottom(); y += kBlockSize) {
    for (int x = grid_left; x < tile.right(); x += kBlockSize) {
      const ScreenRect block =
          ScreenRect::MakeXYWH(x, y, kBlockSize, kBlockSize).Intersection(tile);
      if (block.is_empty() || drawn(block)) continue;
      for (int qy = y; qy < y + kBlockSize; qy += kSmallBlockSize) {
        for (int qx = x; qx < x + kBlockSize; qx += kSmallBlockSize) {
          const ScreenRect quarter =
              ScreenRect::MakeXYWH(qx, qy, kSmallBlockSize, kSmallBlockSize).Intersection(tile);
          if (quarter.is_empty() || drawn(quarter)) continue;
          // A photograph that did not change is only lossy: refinement, not VP8 again,
          // takes care of it (and so does not wait for the rest of the screen to be still).
          if (pixels_allowed_ && !Changed(frame, quarter)) continue;
          photographed[(qy - grid_top) / kSmallBlockSize][(qx - grid_left) / kSmallBlockSize] =
              true;
        }
      }
    }
  }
  ScreenRegion photo;
  for (int row = 0; row < kCells; ++row) {
    for (int cell = 0; cell < kCells;) {
      if (!photographed[row][cell]) {
        ++cell;
        continue;
      }
      int end = cell + 1;
      while (end < kCells && photographed[row][end]) ++end;
      photo.Union(ScreenRect::MakeLTRB(
                      grid_left + cell * kSmallBlockSize, grid_top + row * kSmallBlockSize,
                      grid_left + end * kSmallBlockSize, grid_top + (row + 1) * kSmallBlockSize)
                      .Intersection(tile));
      cell = end;
    }
  }
  natural->Union(photo);
}

void EncoderScreen::SendSmallPhotographsExactly(const PixelView& frame, base::TimeTicks now,
                                                ScreenRegion* natural) {
  if (!pixels_allowed_ || natural->is_empty()) return;
  int64_t pixels = 0;
  std::vector<ScreenRect> rects;
  for (ScreenRegion::Iterator it(*natural); !it.IsAtEnd(); it.Advance()) {
    pixels += static_cast<int64_t>(it.rect().width()) * it.rect().height();
    rects.push_back(it.rect());
  }
  const bool small = pixels <= kExactPhotographPixels;
  ScreenRegion exact;
  constexpr int kBlock = ScreenLossyMap::kBlockSize;
  for (const ScreenRect& rect : rects) {
    // Block by block, since part of a rectangle may be a video and part uncovered.
    for (int top = rect.top() / kBlock * kBlock; top < rect.bottom(); top += kBlock) {
      int run_start = -1;
      auto end_run = [&](int end) {
        if (run_start < 0) return;
        const ScreenRect run =
            ScreenRect::MakeLTRB(run_start, top, end, top + kBlock).Intersection(rect);
        EncodeLossless(frame, run, true);
        lossy_.MarkExact(run);
        exact.Union(run);
        run_start = -1;
      };
      int left = rect.left() / kBlock * kBlock;
      for (; left < rect.right(); left += kBlock) {
        const ScreenRect block = ScreenRect::MakeXYWH(left, top, kBlock, kBlock).Intersection(rect);
        if (lossy_.NoteChangeAndAskIfAnimated(block, now, kRefineDelay) || !small) {
          end_run(left);
        } else if (run_start < 0) {
          run_start = left;
        }
      }
      end_run(left);
    }
  }
  natural->Subtract(exact);
}

bool EncoderScreen::Changed(const PixelView& frame, const ScreenRect& rect) const {
  const PixelView previous = Previous();
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    if (SameColours(frame.At(rect.left(), y), previous.At(rect.left(), y), rect.width()) !=
        rect.width()) {
      return true;
    }
  }
  return false;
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
    sf::PutRect(it.rect().x(), it.rect().y(), it.rect().width(), it.rect().height(), &commands_);
  }
  return video;
}

void EncoderScreen::UpdatePrevious(const PixelView& frame, const ScreenRect& rect) {
  for (int y = rect.top(); y < rect.bottom(); ++y) {
    std::memcpy(previous_.data() + (static_cast<size_t>(y) * size_.width() + rect.left()) * 4,
                frame.At(rect.left(), y), static_cast<size_t>(rect.width()) * 4);
  }
}

bool EncoderScreen::Compress(std::string* out) {
  out->clear();
  size_t used = 0;
  // A large frame of mostly photographs sent exactly (a refinement) is predicted pixels,
  // whose small differences repeat in runs rather than far back: run-length matching is
  // faster there and smaller too. Text keeps the thorough search that finds glyphs seen
  // before. The stream carries the change; nothing is pending between frames, so it
  // applies from this frame's first byte.
  const bool photographs =
      commands_.size() > kFastDeflateBytes && 2 * pixels_bytes_ > commands_.size();
  const int level = photographs ? kPhotographDeflateLevel : kDeflateLevel;
  if (level != deflate_level_) {
    out->resize(64);
    deflate_->next_in = nullptr;
    deflate_->avail_in = 0;
    deflate_->next_out = reinterpret_cast<Bytef*>(out->data());
    deflate_->avail_out = static_cast<uInt>(out->size());
    if (deflateParams(deflate_.get(), level, photographs ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) {
      LOG(ERROR) << "zlib would not change its level";
      return false;
    }
    deflate_level_ = level;
    used = out->size() - deflate_->avail_out;
  }
  deflate_->next_in = reinterpret_cast<Bytef*>(commands_.data());
  deflate_->avail_in = static_cast<uInt>(commands_.size());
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

bool EncoderScreen::SendFrame(const std::string& video, const CaptureData* capture_data,
                              const DataAvailableCallback& callback) {
  std::string compressed;
  if (!commands_.empty() && !Compress(&compressed)) {
    // The stream cannot go on; a new one would not match the client's.
    deflate_.reset();
    SendEndOfFrame(capture_data, callback);
    return false;
  }
  if (commands_.empty() && size_sent_) {
    // Nothing the client does not already show.
    SendEndOfFrame(capture_data, callback);
    return true;
  }
  std::string data;
  sf::PutVarint(compressed.size(), &data);
  data += compressed;
  data += video;

  std::unique_ptr<VideoPacket> packet = NewPacket(capture_data);
  // The session fixed the codec; the format only says so again with a new screen size.
  if (!size_sent_) {
    VideoPacketFormat* format = packet->mutable_format();
    format->set_content_encoding(VideoPacketFormat::CONTENT_ENCODING_SCREEN);
    format->set_screen_width(size_.width());
    format->set_screen_height(size_.height());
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
      callback.Run(std::move(packet));
      return true;
    }
    callback.Run(std::move(packet));
    packet = NewPacket(capture_data);
  }
}

void EncoderScreen::Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
                           const DataAvailableCallback& data_available_callback) {
  const uint8_t* pixels = capture_data->data_planes().data[0];
  const ScreenSize size = capture_data->size();
  if (capture_data->pixel_format() != media::VideoFrame::RGB32 || !pixels || size.width() <= 0 ||
      size.height() <= 0) {
    LOG(ERROR) << "Only RGB32 frames with pixels can be encoded";
    SendEndOfFrame(capture_data.get(), data_available_callback);
    return;
  }
  if ((size != size_ || !deflate_) && !Reset(size)) {
    LOG(ERROR) << "Cannot set up zlib for the screen encoder";
    SendEndOfFrame(capture_data.get(), data_available_callback);
    return;
  }
  const PixelView frame{pixels, capture_data->data_planes().strides[0], size.width(),
                        size.height()};
  const PixelView previous = Previous();
  const ScreenRect screen = ScreenRect::MakeSize(size);

  commands_.clear();
  pixels_bytes_ = 0;
  moves_.StartFrame();
  std::vector<ScreenRect> dirty;
  for (ScreenRegion::Iterator it(capture_data->dirty_region()); !it.IsAtEnd(); it.Advance()) {
    // Rows that did not change need no move search (an editor redraws a whole line when a
    // character goes in); the width stays, so that a scroll's row hashes keep matching.
    const ScreenRect rect = ShrinkToChanges(frame, it.rect().Intersection(screen), true);
    if (!rect.is_empty()) dirty.push_back(rect);
  }
  // A scroll moves everything it covers, which the differ sees as many rectangles: look
  // for it over all of them at once first; then for anything moved by (dx, dy); then for a
  // scroll in each rectangle.
  ScreenRegion dirty_region;
  for (const ScreenRect& rect : dirty) dirty_region.Union(rect);
  std::vector<ScreenMoveFinder::Move> found;
  const ScreenRect box = BoundingBox(dirty);
  // The first picture has nothing to move from.
  if (size_sent_ && !moves_.FindVertical(frame, previous, lossy_, box, true, &found) &&
      !moves_.FindAnyMove(frame, previous, lossy_, box, &found)) {
    for (const ScreenRect& rect : dirty) {
      moves_.FindVertical(frame, previous, lossy_, rect, false, &found);
    }
  }
  ScreenRegion moved;
  WriteMoves(found, &moved);
  // Copies come from exact pixels only, so what they cover is exact now.
  for (ScreenRegion::Iterator it(moved); !it.IsAtEnd(); it.Advance()) lossy_.MarkExact(it.rect());
  ScreenRegion rest = dirty_region;
  rest.Subtract(moved);
  ScreenRegion natural;
  for (ScreenRegion::Iterator it(rest); !it.IsAtEnd(); it.Advance()) {
    EncodeRect(frame, it.rect(), &natural);
  }
  const base::TimeTicks now = clock_->NowTicks();
  SendSmallPhotographsExactly(frame, now, &natural);
  const std::string video =
      natural.is_empty() ? std::string() : EncodeNatural(*capture_data, natural);
  // Also when VP8 failed: the client's pixels there are not the screen's.
  for (ScreenRegion::Iterator it(natural); !it.IsAtEnd(); it.Advance()) {
    lossy_.MarkLossy(it.rect(), now);
  }
  // Moved rows may reach beyond the dirty region, where they equal what was there.
  dirty_region.Union(moved);
  for (ScreenRegion::Iterator it(dirty_region); !it.IsAtEnd(); it.Advance()) {
    UpdatePrevious(frame, it.rect());
    moves_.RowsChanged(it.rect().top(), it.rect().bottom());
  }
  SendFrame(video, capture_data.get(), data_available_callback);
}

base::TimeDelta EncoderScreen::TimeUntilRefine() const {
  if (!pixels_allowed_ || size_.is_empty() || !deflate_) return base::TimeDelta::Max();
  return lossy_.TimeUntilRefinable(clock_->NowTicks(), kRefineDelay);
}

bool EncoderScreen::Refine(const DataAvailableCallback& data_available_callback) {
  if (TimeUntilRefine() != base::TimeDelta()) return false;
  const std::vector<ScreenRect> rects =
      lossy_.Refinable(clock_->NowTicks(), kRefineDelay, kRefinePixelsPerFrame);
  if (rects.empty()) return false;
  commands_.clear();
  pixels_bytes_ = 0;
  // The kept copy holds the screen's pixels wherever the client has VP8's.
  const PixelView previous = Previous();
  for (const ScreenRect& rect : rects) {
    EncodeLossless(previous, rect, true);
    lossy_.MarkExact(rect);
  }
  SendFrame(std::string(), nullptr, data_available_callback);
  return true;
}

}  // namespace duvazedi
