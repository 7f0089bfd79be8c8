// Screen-content frames and VP8 headers made by hand, for tests, fuzz targets and hostile
// test hosts: what a host could send, well-formed or not.
#ifndef DUVAZEDI_CODEC_TESTING_SCREEN_FRAMES_H_
#define DUVAZEDI_CODEC_TESTING_SCREEN_FRAMES_H_

#include <zlib.h>

#include <cstdint>
#include <string>

#include "duvazedi/codec/screen_format.h"

namespace duvazedi {

// Makes frames as the encoder does: one zlib stream for the whole session, each frame's
// part ended with a sync flush whose tail is left out.
class ScreenFrameWriter {
 public:
  ScreenFrameWriter() { ok_ = deflateInit(&stream_, 6) == Z_OK; }
  ~ScreenFrameWriter() { deflateEnd(&stream_); }
  ScreenFrameWriter(const ScreenFrameWriter&) = delete;
  ScreenFrameWriter& operator=(const ScreenFrameWriter&) = delete;

  // The frame of |commands|, with |video| (a VP8 frame) appended; empty if zlib fails.
  std::string Frame(const std::string& commands, const std::string& video = std::string()) {
    std::string out(deflateBound(&stream_, commands.size()) + 64, '\0');
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(commands.data()));
    stream_.avail_in = static_cast<uInt>(commands.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    if (!ok_ || deflate(&stream_, Z_SYNC_FLUSH) != Z_OK || stream_.avail_in != 0 ||
        out.size() - stream_.avail_out < 4) {
      ok_ = false;
      return std::string();
    }
    out.resize(out.size() - stream_.avail_out - 4);
    std::string data;
    screen_format::PutVarint(out.size(), &data);
    return data + out + video;
  }

 private:
  z_stream stream_ = {};
  bool ok_ = false;
};

inline std::string ScreenRectOperands(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  std::string out;
  for (uint32_t v : {x, y, w, h}) screen_format::PutVarint(v, &out);
  return out;
}

inline std::string ScreenFill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t b, uint8_t g,
                              uint8_t r) {
  return std::string(1, static_cast<char>(screen_format::kFill)) + ScreenRectOperands(x, y, w, h) +
         std::string({static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)});
}

inline std::string ScreenCopy(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int dx, int dy) {
  std::string out =
      std::string(1, static_cast<char>(screen_format::kCopy)) + ScreenRectOperands(x, y, w, h);
  screen_format::PutVarint(screen_format::ZigZag(dx), &out);
  screen_format::PutVarint(screen_format::ZigZag(dy), &out);
  return out;
}

// The first ten bytes of a VP8 key frame that claims |width| x |height| (at most 16383
// each) and a first partition larger than anything that follows.
inline std::string Vp8KeyFrameHeader(int width, int height) {
  const uint32_t tag = (0u << 0) | (0u << 1) | (1u << 4) | (0x7ffffu << 5);  // key, shown
  return std::string({static_cast<char>(tag & 0xff), static_cast<char>((tag >> 8) & 0xff),
                      static_cast<char>((tag >> 16) & 0xff), '\x9d', '\x01', '\x2a',
                      static_cast<char>(width & 0xff), static_cast<char>((width >> 8) & 0x3f),
                      static_cast<char>(height & 0xff), static_cast<char>((height >> 8) & 0x3f)});
}

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_TESTING_SCREEN_FRAMES_H_
