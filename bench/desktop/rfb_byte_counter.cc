/*
 * Acts as a VNC viewer that measures traffic without decoding pixels. Connect must succeed before
 * Start, whose thread loops in Run: it takes a message, works out the size of each rectangle from
 * its header or length field, skips that many bytes and asks for the next update. A failed read or
 * an unknown encoding ends the loop, and the connection object holds the byte count and the error
 * text.
 */
#include "bench/desktop/rfb_byte_counter.h"

#include <string>

namespace duvazedi {

using rfb::Be16;
using rfb::Be32;

RfbByteCounter::~RfbByteCounter() { Stop(); }

bool RfbByteCounter::Connect(int port, int timeout_ms) {
  // The server's own pixel format stays in force; the sizes below take it to be four bytes per raw
  // pixel and three per Tight pixel.
  return connection_.Connect(port, timeout_ms,
                             {rfb::kEncodingTight, rfb::kEncodingZrle, rfb::kEncodingCopyRect,
                              rfb::kEncodingRaw, rfb::kEncodingLastRect, rfb::kEncodingDesktopSize},
                             /*set_pixel_format=*/false);
}

void RfbByteCounter::Start() {
  thread_ = std::thread([this] { Run(); });
}

void RfbByteCounter::Stop() {
  if (!thread_.joinable()) return;
  // Shutting the connection down first releases a reader blocked in ReadExact; otherwise the join
  // could wait without end.
  connection_.Shutdown();
  thread_.join();
}

bool RfbByteCounter::ReadTightLength(uint32_t* length) {
  *length = 0;
  // The low seven bits come first, and the top bit of the first two bytes says that another
  // follows; a third byte gives all eight bits. Bytes 0xAC 0x02 make 44 + 2 * 128 = 300.
  for (int i = 0; i < 3; ++i) {
    uint8_t byte;
    if (!connection_.ReadExact(&byte, 1)) return false;
    *length |= static_cast<uint32_t>(byte & (i < 2 ? 0x7f : 0xff)) << (7 * i);
    if (i < 2 && !(byte & 0x80)) break;
  }
  return true;
}

bool RfbByteCounter::ReadTight(int w, int h) {
  // Pixels travel as three bytes when the format is 32-bit depth 24.
  constexpr int kTightPixel = 3;
  uint8_t control;
  if (!connection_.ReadExact(&control, 1)) return false;
  const int kind = control >> 4;
  if (kind == 8) return connection_.Skip(kTightPixel);  // fill
  uint32_t length;
  if (kind == 9) return ReadTightLength(&length) && connection_.Skip(length);  // JPEG
  if (kind > 9) {
    connection_.Fail("unknown Tight compression " + std::to_string(kind));
    return false;
  }
  size_t row_bytes = static_cast<size_t>(w) * kTightPixel;
  if (kind & 4) {  // an explicit filter follows
    uint8_t filter;
    if (!connection_.ReadExact(&filter, 1)) return false;
    if (filter == 1) {  // palette
      uint8_t colours_less_one;
      if (!connection_.ReadExact(&colours_less_one, 1)) return false;
      const int colours = colours_less_one + 1;
      if (!connection_.Skip(static_cast<size_t>(colours) * kTightPixel)) return false;
      // Up to two colours take one bit per pixel with each row padded to whole bytes, so a width
      // of 10 needs 2 bytes; larger palettes take one byte per pixel.
      row_bytes = colours <= 2 ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w);
    } else if (filter != 0 && filter != 2) {
      connection_.Fail("unknown Tight filter " + std::to_string(filter));
      return false;
    }
  }
  const size_t raw = row_bytes * static_cast<size_t>(h);
  // Data under 12 bytes before compression is sent as it is, with no length field: 3x1 pixels are
  // 9 bytes, while 2x2 make 12 and carry a length.
  if (raw < 12) return connection_.Skip(raw);
  return ReadTightLength(&length) && connection_.Skip(length);
}

bool RfbByteCounter::ReadRectangle(int x, int y, int w, int h, int32_t encoding) {
  switch (encoding) {
    case rfb::kEncodingRaw:
      return connection_.Skip(static_cast<size_t>(w) * h * 4);
    case rfb::kEncodingCopyRect:
      return connection_.Skip(4);
    case rfb::kEncodingTight:
      return ReadTight(w, h);
    case rfb::kEncodingZrle: {
      uint8_t length[4];
      return connection_.ReadExact(length, 4) && connection_.Skip(Be32(length));
    }
    case rfb::kEncodingDesktopSize:
      connection_.set_size(w, h);
      return true;
    default:
      connection_.Fail("unexpected RFB encoding " + std::to_string(encoding));
      return false;
  }
}

void RfbByteCounter::Run() {
  for (;;) {
    uint8_t type;
    if (!connection_.ReadExact(&type, 1)) return;
    if (type != 0) {  // not a FramebufferUpdate
      if (!connection_.SkipMessage(type)) return;
      continue;
    }
    uint8_t header[3];
    if (!connection_.ReadExact(header, 3)) return;
    const int rects = Be16(header + 1);
    for (int i = 0; i < rects; ++i) {
      uint8_t rect[12];
      if (!connection_.ReadExact(rect, 12)) return;
      const int32_t encoding = static_cast<int32_t>(Be32(rect + 8));
      // This marker ends the update early, whatever rectangle count the header announced.
      if (encoding == rfb::kEncodingLastRect) break;
      if (!ReadRectangle(Be16(rect), Be16(rect + 2), Be16(rect + 4), Be16(rect + 6), encoding)) {
        return;
      }
    }
    ++updates_;
    if (!connection_.RequestUpdate(true)) return;
  }
}

}  // namespace duvazedi
