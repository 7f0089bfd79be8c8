// Screen-content encoder: made for text, menus and windows, where most of what changes is
// either moved (scrolled) or drawn with few colours.
#ifndef DUVAZEDI_CODEC_ENCODER_SCREEN_H_
#define DUVAZEDI_CODEC_ENCODER_SCREEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/tick_clock.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/codec/screen_lossy_map.h"
#include "duvazedi/codec/screen_move_finder.h"
#include "duvazedi/codec/screen_pixels.h"
#include "duvazedi/codec/screen_tile_coder.h"
#include "duvazedi/codec/zlib_stream.h"

namespace duvazedi {

class EncoderVp8;

// For each frame (one packet, or several when the data passes 1 MiB; the last carries
// END_OF_FRAME):
//  1. each changed rectangle is shrunk to the pixels that really differ from what the
//     client shows;
//  2. rows that are rows of the previous picture moved up or down (a scroll), or anything
//     moved by (dx, dy) over any background (a dragged window), become copy instructions,
//     as long as the client has the source pixels exactly (not through VP8);
//  3. the rest is cut into tiles on a fixed grid: one colour is a fill, up to 256 colours a
//     palette, more colours that look drawn (anti-aliased text in colour) their pixels,
//     all lossless through one deflate stream kept for the whole session (so glyphs and
//     rows seen before cost a few bytes); tiles that look photographed go to a VP8
//     encoder of the whole screen that codes only them.
// Pixels sent through VP8 are sent again losslessly once they have been still for
// kRefineDelay: the screen recorder asks for that work (Refine) when no frame is in
// flight, so that it never delays motion, and the client's picture then equals the
// screen. An encoder for the first version of the format (an older client) sends no
// PIXELS commands: its many-coloured tiles go to VP8 and stay there.
// The format is in screen_format.h. Only the first frame and frames of a new screen size
// carry a VideoPacketFormat (content_encoding and the size); zero times and sequence
// numbers are left out. Encode thread only; one encoder per client.
class EncoderScreen : public Encoder {
 public:
  // |version| is the screen codec's negotiated channel version; |clock| (null: real time)
  // tells when pixels were sent lossy and must outlive the encoder.
  explicit EncoderScreen(int version = screen_format::kPixelsVersion,
                         const base::TickClock* clock = nullptr);
  ~EncoderScreen() override;
  EncoderScreen(const EncoderScreen&) = delete;
  EncoderScreen& operator=(const EncoderScreen&) = delete;

  void Encode(scoped_refptr<CaptureData> capture_data, bool key_frame,
              const DataAvailableCallback& data_available_callback) override;
  base::TimeDelta TimeUntilRefine() const override;
  bool Refine(const DataAvailableCallback& data_available_callback) override;

  // Packets carry at most this many data bytes.
  static constexpr size_t kMaxPacketData = 1024 * 1024;
  // Lossy pixels still this long are sent again exactly: long enough that a picture that
  // keeps changing (a video, a drag) is not sent twice, short enough that a still one is
  // exact well within a second.
  static constexpr base::TimeDelta kRefineDelay = base::TimeDelta::FromMilliseconds(500);
  // A refinement frame codes at most about this many pixels, so that a change arriving
  // meanwhile waits a few milliseconds at most.
  static constexpr int64_t kRefinePixelsPerFrame = 128 * 1024;
  // Photographed changes up to this many pixels in a frame are sent exactly, unless they
  // keep changing.
  static constexpr int64_t kExactPhotographPixels = 48 * 1024;

 private:
  // Starts over for a new screen size: the client's picture is black.
  bool Reset(const ScreenSize& size);
  PixelView Previous() const;
  // The part of |rect| whose pixels differ from the client's picture or reached it only
  // through VP8; empty if none. With |rows_only| only its top and bottom move.
  ScreenRect ShrinkToChanges(const PixelView& frame, const ScreenRect& rect,
                             bool rows_only = false) const;
  // Copy commands for |moves|, their destinations added to |moved|.
  void WriteMoves(const std::vector<ScreenMoveFinder::Move>& moves, ScreenRegion* moved);
  // Lossless commands for the tiles of |rect|; the photographed ones go to |natural|.
  void EncodeRect(const PixelView& frame, const ScreenRect& rect, ScreenRegion* natural);
  // A lossless command for |rect| when it has few colours or (with PIXELS) looks drawn, or
  // with |always| in any case; false when it did not write one.
  bool EncodeLossless(const PixelView& frame, const ScreenRect& rect, bool always);
  // A tile that does not look drawn as a whole: lossless commands for its parts that do,
  // the rest to |natural|.
  void EncodeMixedTile(const PixelView& frame, const ScreenRect& tile, ScreenRegion* natural);
  // A photograph that appears in a small part of the screen (uncovered by a dragged
  // window, scrolled into a page) and did not move lately goes out exactly at once: that
  // costs less than VP8 now and exact pixels later, and needs no VP8 frame.
  void SendSmallPhotographsExactly(const PixelView& frame, base::TimeTicks now,
                                   ScreenRegion* natural);
  // Whether any pixel of |rect| differs from what the client was sent.
  bool Changed(const PixelView& frame, const ScreenRect& rect) const;
  // VP8 data for the natural pixels (empty when the codec fails) and their VIDEO commands.
  std::string EncodeNatural(const CaptureData& capture_data, const ScreenRegion& natural);
  void UpdatePrevious(const PixelView& frame, const ScreenRect& rect);
  // Deflates the commands of this frame into |out|.
  bool Compress(std::string* out);
  // Sends this frame's commands and |video| as packets stamped from |capture_data| (when
  // there is one); false when the stream broke (an empty END_OF_FRAME went out instead).
  bool SendFrame(const std::string& video, const CaptureData* capture_data,
                 const DataAvailableCallback& callback);

  const bool pixels_allowed_;
  const base::TickClock* const clock_;
  ScreenSize size_;
  bool size_sent_ = false;
  // What the client shows, as far as lossless pixels go: RGB32, rows of 4 x width. Where
  // the client has VP8's pixels this holds the screen's, from which they are refined.
  std::vector<uint8_t> previous_;
  ScreenLossyMap lossy_;
  ScreenMoveFinder moves_;
  ScreenTileCoder tiles_;
  ZlibStream deflate_;
  int deflate_level_ = 0;
  std::unique_ptr<EncoderVp8> video_;
  std::string commands_;
  // How much of this frame's commands are PIXELS.
  size_t pixels_bytes_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ENCODER_SCREEN_H_
