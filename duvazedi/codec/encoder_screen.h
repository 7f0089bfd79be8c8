// Screen-content encoder: made for text, menus and windows, where most of what changes is
// either moved (scrolled) or drawn with few colours.
#ifndef DUVAZEDI_CODEC_ENCODER_SCREEN_H_
#define DUVAZEDI_CODEC_ENCODER_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/encoder.h"

typedef struct z_stream_s z_stream;

namespace duvazedi {

class EncoderVp8;

// For each frame (one packet, or several when the data passes 1 MiB; the last carries
// END_OF_FRAME):
//  1. each changed rectangle is shrunk to the pixels that really differ from what the
//     client shows;
//  2. rows that are rows of the previous picture moved up or down (a scroll), or a window's
//     rows moved over the desktop, become copy instructions, as long as the client has
//     the source pixels exactly (not through VP8);
//  3. the rest is cut into tiles: one colour is a fill, up to 256 colours a palette
//     rectangle, both lossless through one deflate stream kept for the whole session (so
//     glyphs and rows seen before cost a few bytes); tiles of more colours are natural
//     pixels and go to a VP8 encoder of the whole screen that codes only them.
// The format is in screen_format.h. Only the first frame and frames of a new screen size
// carry a VideoPacketFormat (content_encoding and the size); zero times and sequence
// numbers are left out. Encode thread only; one encoder per client.
class EncoderScreen : public Encoder {
 public:
  EncoderScreen();
  ~EncoderScreen() override;
  EncoderScreen(const EncoderScreen&) = delete;
  EncoderScreen& operator=(const EncoderScreen&) = delete;

  void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
              const DataAvailableCallback& data_available_callback) override;

  // Packets carry at most this many data bytes.
  static constexpr size_t kMaxPacketData = 1024 * 1024;

 private:
  struct Frame;
  struct ZStreamDeleter {
    void operator()(z_stream* stream) const;
  };

  // Starts over for a new screen size: the client's picture is black.
  bool Reset(const ScreenSize& size);
  // The part of |rect| whose pixels differ from the client's picture or reached it only
  // through VP8; empty if none.
  ScreenRect ShrinkToChanges(const Frame& frame, const ScreenRect& rect) const;
  // Writes copies for the rows of |rect| that are rows of the client's picture shifted up
  // or down, adds them to |moved| and answers whether there were any. With |use_cache| the
  // row hashes of the last such call are reused, and this call's are kept.
  bool FindVerticalMoves(const Frame& frame, const ScreenRect& rect, bool use_cache,
                         ScreenRegion* moved);
  // Writes copies for a window moved within |rect| by any (dx, dy): rows whose content
  // between the colours at their two edges (the desktop) is the previous picture's row
  // content moved. Adds the copied rectangles to |moved|; answers whether there were any.
  bool FindWindowMoves(const Frame& frame, const ScreenRect& rect, ScreenRegion* moved);
  // Fill or palette commands for |rect|; the tiles with too many colours go to |natural|.
  void EncodeRect(const Frame& frame, const ScreenRect& rect, ScreenRegion* natural);
  // A fill or palette command when |rect| has at most 256 colours; false otherwise.
  bool EncodeFewColours(const Frame& frame, const ScreenRect& rect);
  // VP8 data for the natural pixels (empty when the codec fails) and their VIDEO commands.
  std::string EncodeNatural(const CaptureData& capture_data, const ScreenRegion& natural);
  void UpdatePrevious(const Frame& frame, const ScreenRect& rect);
  // Notes whether the client's pixels of |rect| are now only near the screen's (VP8).
  void MarkLossy(const ScreenRect& rect, bool lossy);
  // Whether the client shows row |y| over [left, left + width) exactly, so that copying
  // it gives the screen's pixels.
  bool IsExact(int left, int y, int width) const;
  // Deflates the commands of this frame into |out|.
  bool Compress(std::string* out);

  ScreenSize size_;
  bool size_sent_ = false;
  // What the client shows, as far as lossless pixels go: RGB32, rows of 4 x width.
  std::vector<uint8_t> previous_;
  // The pixels the client has only through VP8 (one byte each), and how many per row.
  std::vector<uint8_t> lossy_;
  std::vector<int> lossy_in_row_;
  // Hashes of the rows of |previous_| over the span [hashed_left_, + hashed_width_), for
  // the rows marked valid; and whether each is all one colour.
  std::vector<uint64_t> row_hashes_;
  std::vector<uint8_t> row_uniform_;
  std::vector<uint8_t> row_hash_valid_;
  int hashed_left_ = -1;
  int hashed_width_ = -1;
  std::unique_ptr<z_stream, ZStreamDeleter> deflate_;
  std::unique_ptr<EncoderVp8> video_;
  std::string commands_;
  // Scratch for counting colours: slot stamps avoid clearing the table for each tile.
  std::vector<uint32_t> colour_keys_;
  std::vector<uint32_t> colour_stamps_;
  std::vector<uint8_t> colour_index_;
  uint32_t stamp_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_SCREEN_H_
