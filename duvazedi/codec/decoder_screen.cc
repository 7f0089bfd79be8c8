/*
 * Rebuilds the picture from frames made of a length, that many bytes of deflated paint commands
 * and an optional VP8 part. DecodePacket joins a frame's packets in pending_; DecodeFrame inflates
 * the commands into commands_ and decodes the VP8 part; Paint then runs the commands on the
 * picture. The order matters: the zlib stream lives across frames and has to take in the commands
 * before later errors are looked for, so that refusing a frame leaves it in step with the encoder.
 */
#include "duvazedi/codec/decoder_screen.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {

namespace sf = screen_format;

namespace {

struct CommandRect {
  uint32_t x, y, w, h;
};

}  // namespace

// Defined here because DecoderVp8 is only declared in the header, and destroying video_ needs the
// complete type.
DecoderScreen::DecoderScreen() = default;
DecoderScreen::~DecoderScreen() = default;

bool DecoderScreen::DecodePacket(const VideoPacket& packet, std::string* error) {
  if (broken_) {
    *error = "the screen stream broke earlier";
    return false;
  }
  if (packet.has_format() &&
      (packet.format().has_screen_width() || packet.format().has_screen_height())) {
    const ScreenSize announced(packet.format().screen_width(), packet.format().screen_height());
    if (!SetSize(announced, error)) return false;
  }
  if (packet.flags() & VideoPacket::FIRST_PACKET) pending_.clear();
  // The screen may have shrunk since the frame began.
  if (pending_.size() > FrameLimit() || packet.data().size() > FrameLimit() - pending_.size()) {
    std::string().swap(pending_);
    *error = "screen frame larger than " + std::to_string(FrameLimit()) + " bytes";
    broken_ = true;  // its commands are lost to the zlib stream
    return false;
  }
  pending_ += packet.data();
  if (!(packet.flags() & VideoPacket::LAST_PACKET)) return true;
  std::string data;
  data.swap(pending_);
  // An empty frame is accepted without being counted by FrameDone. DecodeFrame would find no
  // length in it and report the stream as broken.
  if (data.empty()) return true;
  bool breaks = false;
  if (!DecodeFrame(data, &breaks, error)) {
    broken_ = breaks;
    return false;
  }
  FrameDone();
  return true;
}

size_t DecoderScreen::FrameLimit() const {
  // No frame paints more than a few bytes per pixel; anything larger is not ours.
  return kMaxFrameFactor * picture().size() + (size_t{1} << 20);
}

// Replaces commands_ with one frame's inflated commands. The zlib state stays from frame to frame
// because deflated data may refer back to bytes of earlier frames.
bool DecoderScreen::Inflate(const uint8_t* data, size_t size, std::string* error) {
  if (!inflate_) {
    inflate_ = NewInflateStream();
    if (!inflate_) {
      *error = "cannot set up zlib";
      return false;
    }
  }
  const size_t limit = FrameLimit();
  commands_.clear();
  size_t used = 0;
  // The frame's bytes, then the sync flush tail the encoder left out. zlib does not write
  // through next_in; its API predates const.
  const std::pair<const uint8_t*, size_t> inputs[] = {
      {data, size}, {sf::kSyncFlushTail, sizeof(sf::kSyncFlushTail)}};
  for (const auto& [input, input_size] : inputs) {
    inflate_->next_in = const_cast<Bytef*>(input);
    inflate_->avail_in = static_cast<uInt>(input_size);
    while (inflate_->avail_in > 0) {
      if (commands_.size() - used < 4096) {
        if (commands_.size() >= limit) {
          *error = "screen commands too long";
          return false;
        }
        // Grows to 16384, 32768 and so on up to the limit. Resizing keeps the bytes already
        // inflated but may move them, so next_out is set anew from |used| on each pass.
        commands_.resize(std::min(limit, std::max<size_t>(commands_.size() * 2, 16384)));
      }
      inflate_->next_out = commands_.data() + used;
      inflate_->avail_out = static_cast<uInt>(commands_.size() - used);
      const int result = inflate(inflate_.get(), Z_SYNC_FLUSH);
      used = commands_.size() - inflate_->avail_out;
      // Z_BUF_ERROR only means that zlib could make no progress. Z_STREAM_END counts as a failure,
      // because the stream has to go on with the next frame.
      if (result != Z_OK && result != Z_BUF_ERROR) {
        *error = std::string("screen commands do not inflate: ") +
                 (inflate_->msg ? inflate_->msg : std::to_string(result));
        return false;
      }
      // Without progress despite free output, another pass would loop forever. Input left over is
      // refused below.
      if (result == Z_BUF_ERROR && inflate_->avail_out > 0) break;
    }
    if (inflate_->avail_in != 0) {
      *error = "screen commands do not inflate";
      return false;
    }
  }
  commands_.resize(used);
  return true;
}

// |*breaks| starts true because a return before the commands are inflated leaves them out of the
// zlib stream, and later frames would then inflate against the wrong history.
bool DecoderScreen::DecodeFrame(const std::string& data, bool* breaks, std::string* error) {
  *breaks = true;
  if (picture().empty()) {
    *error = "screen frame before the screen size";
    return false;
  }
  sf::Reader reader(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  uint32_t command_size;
  const uint8_t* command_bytes;
  if (!reader.Varint(&command_size) || !reader.Bytes(command_size, &command_bytes)) {
    *error = "screen frame cut short";
    return false;
  }
  if (command_size > 0 && !Inflate(command_bytes, command_size, error)) return false;
  // Without commands nothing goes to zlib, not even the sync tail. The old ones must be cleared,
  // or Paint would run the previous frame's again.
  if (command_size == 0) commands_.clear();
  // The zlib stream has all of this frame: whatever is wrong from here on is this frame's.
  *breaks = false;
  const bool have_video = !reader.at_end();
  if (have_video) {
    const uint8_t* video_bytes;
    const size_t video_size = reader.remaining();
    reader.Bytes(video_size, &video_bytes);
    if (!video_) {
      video_ = std::make_unique<DecoderVp8>();
      // Only the rectangles the commands take from it are converted, when they do.
      video_->set_converts_picture(false);
    }
    video_->RequireSize(size());
    VideoPacket video;
    video.set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                    VideoPacket::END_OF_FRAME);
    video.set_data(video_bytes, video_size);
    std::string video_error;
    // Decoded even when no kVideo command uses it, since later VP8 frames may be predicted from
    // this one.
    if (!video_->DecodePacket(video, &video_error)) {
      *error = "VP8 part rejected: " + video_error;
      return false;
    }
    if (video_->size() != size()) {
      *error = "VP8 part does not match the screen";
      return false;
    }
  }
  return Paint(have_video, error);
}

// Works in two phases: copies come first and only save their source pixels, then the other
// commands paint. Pixels change as commands are read, so an error midway leaves the earlier ones'
// work on the picture.
bool DecoderScreen::Paint(bool have_video, std::string* error) {
  sf::Reader reader(commands_.data(), commands_.size());
  const int width = size().width(), height = size().height();
  // The sums are taken in 64 bits: x = 4294967295 with w = 2 would wrap to 1 in 32 bits and pass.
  // A rectangle that passes is not empty and lies on the screen, so its values fit an int.
  auto read_rect = [&](CommandRect* r) {
    if (!reader.Varint(&r->x) || !reader.Varint(&r->y) || !reader.Varint(&r->w) ||
        !reader.Varint(&r->h)) {
      *error = "screen command cut short";
      return false;
    }
    if (r->w == 0 || r->h == 0 ||
        static_cast<uint64_t>(r->x) + r->w > static_cast<uint64_t>(width) ||
        static_cast<uint64_t>(r->y) + r->h > static_cast<uint64_t>(height)) {
      *error = "screen command outside the screen";
      return false;
    }
    return true;
  };
  auto read_colour = [&](uint8_t colour[3]) {
    const uint8_t* bytes;
    if (!reader.Bytes(3, &bytes)) {
      *error = "screen command cut short";
      return false;
    }
    std::memcpy(colour, bytes, 3);
    return true;
  };
  auto at = [&](uint32_t x, uint32_t y) { return Row(static_cast<int>(y)) + 4 * x; };
  auto painted = [&](const CommandRect& r) {
    updated_region()->Union(ScreenRect::MakeXYWH(static_cast<int>(r.x), static_cast<int>(r.y),
                                                 static_cast<int>(r.w), static_cast<int>(r.h)));
  };

  // Copies read the picture as it was when the frame began: all sources are taken first.
  struct Copy {
    CommandRect to;
    // An offset, not a pointer, because copy_scratch_ may move as later copies enlarge it.
    size_t scratch;
  };
  std::vector<Copy> copies;
  copy_scratch_.clear();
  // All of a frame's copies together may take one screen, and a little for what each
  // costs beside its pixels: a legitimate frame moves each pixel once at most.
  size_t copy_budget = picture().size() + kCopyOverheadAllowance;
  bool painting = false;
  // Writes the saved pixels in command order, so where targets overlap the later copy wins.
  // Setting |painting| makes this run once per frame and closes it to further copies.
  auto finish_copies = [&] {
    for (const Copy& c : copies) {
      for (uint32_t row = 0; row < c.to.h; ++row) {
        std::memcpy(at(c.to.x, c.to.y + row),
                    copy_scratch_.data() + c.scratch + static_cast<size_t>(row) * c.to.w * 4,
                    static_cast<size_t>(c.to.w) * 4);
      }
      painted(c.to);
    }
    copies.clear();
    painting = true;
  };

  while (!reader.at_end()) {
    uint8_t opcode;
    reader.Byte(&opcode);
    // The first opcode other than kCopy ends the copy phase before its operands are read, so its
    // command paints over the copied pixels.
    if (opcode != sf::kCopy && !painting) finish_copies();
    CommandRect r;
    if (!read_rect(&r)) return false;
    switch (opcode) {
      case sf::kCopy: {
        if (painting) {
          *error = "screen copy after painting";
          return false;
        }
        uint32_t zx, zy;
        if (!reader.Varint(&zx) || !reader.Varint(&zy)) {
          *error = "screen command cut short";
          return false;
        }
        // The rectangle names the source and the signed offsets lead to the target: from x = 4 an
        // offset of -4 gives 0.
        const int64_t x = static_cast<int64_t>(r.x) + sf::UnZigZag(zx);
        const int64_t y = static_cast<int64_t>(r.y) + sf::UnZigZag(zy);
        if (x < 0 || y < 0 || x + r.w > width || y + r.h > height) {
          *error = "screen copy outside the screen";
          return false;
        }
        const size_t bytes = static_cast<size_t>(r.w) * r.h * 4;
        // Bookkeeping is charged along with the pixels, which bounds the number of tiny copies
        // too. With a picture of 128 bytes the budget is 128 + 65536 = 65664; where Copy takes 24
        // bytes, a full-screen copy costs 152, so 432 fit and the next is refused.
        if (bytes + sizeof(Copy) > copy_budget) {
          *error = "screen copies of more than the screen";
          return false;
        }
        copy_budget -= bytes + sizeof(Copy);
        if (copy_scratch_.capacity() < picture().size()) copy_scratch_.reserve(picture().size());
        const size_t offset = copy_scratch_.size();
        copy_scratch_.resize(offset + bytes);
        for (uint32_t row = 0; row < r.h; ++row) {
          std::memcpy(copy_scratch_.data() + offset + static_cast<size_t>(row) * r.w * 4,
                      at(r.x, r.y + row), static_cast<size_t>(r.w) * 4);
        }
        copies.push_back(
            {CommandRect{static_cast<uint32_t>(x), static_cast<uint32_t>(y), r.w, r.h}, offset});
        break;
      }
      case sf::kFill: {
        uint8_t colour[3];
        if (!read_colour(colour)) return false;
        for (uint32_t row = 0; row < r.h; ++row) {
          uint8_t* p = at(r.x, r.y + row);
          for (uint32_t col = 0; col < r.w; ++col, p += 4) {
            p[0] = colour[0], p[1] = colour[1], p[2] = colour[2], p[3] = 0;
          }
        }
        break;
      }
      case sf::kPalette: {
        uint8_t count_less_one;
        if (!reader.Byte(&count_less_one)) {
          *error = "screen command cut short";
          return false;
        }
        const int colours = count_less_one + 1;
        const uint8_t* palette;
        if (!reader.Bytes(static_cast<size_t>(colours) * 3, &palette)) {
          *error = "screen command cut short";
          return false;
        }
        const int bits = sf::BitsPerIndex(colours);
        // Each row starts on a byte boundary: five pixels of 2 bits take (10 + 7) / 8 = 2 bytes.
        const size_t row_bytes = (static_cast<size_t>(r.w) * bits + 7) / 8;
        const uint8_t* indices;
        if (!reader.Bytes(row_bytes * r.h, &indices)) {
          *error = "screen command cut short";
          return false;
        }
        const int mask = (1 << bits) - 1;
        for (uint32_t row = 0; row < r.h; ++row) {
          const uint8_t* in = indices + row * row_bytes;
          uint8_t* p = at(r.x, r.y + row);
          for (uint32_t col = 0; col < r.w; ++col, p += 4) {
            const size_t bit = static_cast<size_t>(col) * bits;
            // Indices are packed from the high bit down: with 2 bits, column 1 is shifted by 8 - 2
            // - 2 = 4. This needs each index to lie within one byte, so |bits| has to divide 8.
            const int index = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
            if (index >= colours) {
              *error = "screen palette index out of range";
              return false;
            }
            std::memcpy(p, palette + 3 * index, 3);
            p[3] = 0;
          }
        }
        break;
      }
      case sf::kPixels: {
        const uint8_t* bytes;
        if (!reader.Bytes(static_cast<size_t>(r.w) * r.h * 3, &bytes)) {
          *error = "screen command cut short";
          return false;
        }
        static const uint8_t kNone[4] = {0, 0, 0, 0};
        // Pixels are rebuilt in place, row by row from the left, because each prediction reads
        // neighbours already finished. Neighbours outside the rectangle count as zero, whatever
        // the picture holds there.
        for (uint32_t row = 0; row < r.h; ++row) {
          uint8_t* p = at(r.x, r.y + row);
          const uint8_t* up = row ? at(r.x, r.y + row - 1) : nullptr;
          for (uint32_t col = 0; col < r.w; ++col, p += 4, bytes += 3) {
            const uint8_t* left = col ? p - 4 : kNone;
            const uint8_t* above = up ? up + 4 * col : kNone;
            const uint8_t* corner = up && col ? above - 4 : kNone;
            for (int c = 0; c < 3; ++c) {
              // The cast wraps modulo 256: a prediction of 10 plus a stored 250 is 260, which
              // gives 4.
              p[c] =
                  static_cast<uint8_t>(bytes[c] + sf::PredictPixel(left[c], above[c], corner[c]));
            }
            p[3] = 0;
          }
        }
        break;
      }
      case sf::kVideo: {
        // Tested first because video_ may be null, or still hold an earlier frame's picture.
        if (!have_video) {
          *error = "screen frame paints video it does not carry";
          return false;
        }
        if (!video_->ConvertRect(ScreenRect::MakeXYWH(static_cast<int>(r.x), static_cast<int>(r.y),
                                                      static_cast<int>(r.w), static_cast<int>(r.h)),
                                 at(r.x, r.y), width * 4)) {
          *error = "screen frame paints video it does not carry";
          return false;
        }
        break;
      }
      default:
        *error = "unknown screen command " + std::to_string(opcode);
        return false;
    }
    if (opcode != sf::kCopy) painted(r);
  }
  // A frame of copies alone meets no painting command, so its saved pixels are written here.
  if (!painting) finish_copies();
  return true;
}

}  // namespace duvazedi
