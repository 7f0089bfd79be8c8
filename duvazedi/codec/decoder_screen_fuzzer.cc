// Screen frames made of arbitrary commands: they must decode or be refused, never crash or
// paint outside the picture. The first two bytes give the screen size; the rest is split
// into frames at each 0xff byte, each deflated the way the encoder does (one stream for the
// session, sync flush, tail left out), and the raw input is tried as a frame as well.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/screen_format.h"
#include "duvazedi/proto/video.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  z_stream stream = {};
  if (deflateInit(&stream, 6) != Z_OK) return 0;
  duvazedi::DecoderScreen decoder;
  std::string error;
  bool first = true;
  size_t start = 2;
  while (start <= size) {
    size_t end = start;
    while (end < size && data[end] != 0xff) ++end;
    std::string commands(reinterpret_cast<const char*>(data + start), end - start);
    start = end + 1;
    if (commands.empty()) continue;  // the encoder never flushes an empty frame
    std::string compressed(commands.size() + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(commands.data());
    stream.avail_in = static_cast<uInt>(commands.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    if (deflate(&stream, Z_SYNC_FLUSH) != Z_OK || compressed.size() - stream.avail_out < 4) break;
    compressed.resize(compressed.size() - stream.avail_out - 4);
    std::string frame;
    duvazedi::screen_format::PutVarint(compressed.size(), &frame);
    frame += compressed;
    duvazedi::VideoPacket packet;
    packet.set_flags(duvazedi::VideoPacket::FIRST_PACKET | duvazedi::VideoPacket::LAST_PACKET |
                     duvazedi::VideoPacket::END_OF_FRAME);
    if (first) {
      packet.mutable_format()->set_screen_width(width);
      packet.mutable_format()->set_screen_height(height);
      first = false;
    }
    packet.set_data(frame);
    decoder.DecodePacket(packet, &error);
  }
  deflateEnd(&stream);
  duvazedi::DecoderScreen raw;
  duvazedi::VideoPacket packet;
  packet.set_flags(duvazedi::VideoPacket::FIRST_PACKET | duvazedi::VideoPacket::LAST_PACKET);
  packet.mutable_format()->set_screen_width(width);
  packet.mutable_format()->set_screen_height(height);
  packet.set_data(std::string(reinterpret_cast<const char*>(data + 2), size - 2));
  raw.DecodePacket(packet, &error);
  return 0;
}
