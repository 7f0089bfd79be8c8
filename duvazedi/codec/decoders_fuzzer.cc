// The client's decoders (verbatim, zlib, VP8, screen content) against what a hostile host
// can send, under their memory bound: after every packet the heap may have grown by no more
// than Decoder::MemoryBound of the largest picture the decoder accepted. A decoder may
// refuse anything, but must never crash, hang, or hold more.
//
// The first byte picks the codec and how the packets are made:
//   hostile: packets built from the input (flags, screen size, rectangle, data), the data
//            optionally put in the codec's clothes first: deflated into the screen codec's
//            session stream, zlib-compressed as rows, or behind a VP8 key frame header;
//   mutated: a real stream from the codec's encoder (a small desktop with a moving box,
//            made once) changed by the input: bytes flipped, packets cut, dropped,
//            repeated, their flags and announced sizes changed.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/fuzz_input.h"
#include "duvazedi/codec/decoder.h"
#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/codec/encoder_row_based.h"
#include "duvazedi/codec/encoder_screen.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/codec/testing/codec_test_util.h"
#include "duvazedi/codec/testing/heap_meter.h"
#include "duvazedi/codec/testing/screen_frames.h"

namespace duvazedi {
namespace {

enum Codec { kVerbatim, kZlib, kVp8, kScreen, kCodecs };

// Screens the target announces stay small, so that each run is quick; what a decoder must
// refuse (VP8 headers of any size, copies, endless frames) is not limited.
constexpr int kMaxScreenSide = 1024;
constexpr size_t kMaxPackets = 64;
constexpr size_t kMaxData = 1 << 20;

std::unique_ptr<Decoder> MakeDecoder(int codec) {
  switch (codec) {
    case kVerbatim:
      return DecoderRowBased::CreateVerbatimDecoder();
    case kZlib:
      return DecoderRowBased::CreateZlibDecoder();
    case kVp8:
      return std::make_unique<DecoderVp8>();
    default:
      return std::make_unique<DecoderScreen>();
  }
}

VideoPacketFormat::Encoding EncodingOf(int codec) {
  switch (codec) {
    case kVerbatim:
      return VideoPacketFormat::ENCODING_VERBATIM;
    case kZlib:
      return VideoPacketFormat::ENCODING_ZLIB;
    default:
      return VideoPacketFormat::ENCODING_VP8;
  }
}

std::string Zlib(const std::string& rows) {
  uLongf size = compressBound(rows.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(rows.data()), rows.size(), 1) != Z_OK) {
    return std::string();
  }
  out.resize(size);
  return out;
}

std::vector<VideoPacket> HostilePackets(int codec, base::FuzzInput* in) {
  std::vector<VideoPacket> packets;
  ScreenFrameWriter writer;
  while (!in->empty() && packets.size() < kMaxPackets) {
    VideoPacket packet;
    const uint8_t choice = in->Byte();
    packet.set_flags(in->Byte() & 0x7);
    VideoPacketFormat* format = packet.mutable_format();
    if (choice & 1) {
      format->set_screen_width(in->Number() % (kMaxScreenSide + 1));
      format->set_screen_height(in->Number() % (kMaxScreenSide + 1));
    }
    if (choice & 2) {
      format->set_x(in->Number());
      format->set_y(in->Number());
      format->set_width(in->Number());
      format->set_height(in->Number());
    }
    if (choice & 4) format->set_encoding(EncodingOf(codec));
    if (choice & 8) format->set_content_encoding(VideoPacketFormat::CONTENT_ENCODING_SCREEN);
    // A repeated pattern makes long data from a short input: big frames, zlib bombs, a
    // command many times over.
    const size_t length = static_cast<size_t>(in->Number()) % kMaxData;
    std::string data;
    if (choice & 16) {
      const std::string pattern = in->Bytes(1 + in->Byte() % 16);
      while (data.size() < length) data += pattern;
    } else {
      data = in->Bytes(std::min<size_t>(length, 4096));
    }
    if (choice & 32) {
      switch (codec) {
        case kZlib:
          data = Zlib(data);
          break;
        case kVp8: {
          const int width = in->Number() & 0x3fff;
          const int height = in->Number() & 0x3fff;
          data = Vp8KeyFrameHeader(width, height) + data;
          break;
        }
        case kScreen: {
          std::string video;
          if (choice & 64) {
            const int width = in->Number() & 0x3fff;
            const int height = in->Number() & 0x3fff;
            video = Vp8KeyFrameHeader(width, height);
          }
          data = writer.Frame(data, video);
          break;
        }
        default:
          break;
      }
    }
    packet.set_data(data);
    packets.push_back(std::move(packet));
  }
  return packets;
}

// What each codec's encoder makes of a small desktop: a scene, a box moving over it, and a
// frame with new content.
const std::vector<std::vector<VideoPacket>>& RealStreams() {
  static const std::vector<std::vector<VideoPacket>> streams = [] {
    std::vector<std::vector<VideoPacket>> result(kCodecs);
    for (int codec = 0; codec < kCodecs; ++codec) {
      std::unique_ptr<Encoder> encoder;
      if (codec == kVerbatim) encoder = EncoderRowBased::CreateVerbatimEncoder();
      if (codec == kZlib) encoder = EncoderRowBased::CreateZlibEncoder();
      if (codec == kVp8) encoder = std::make_unique<EncoderVp8>();
      if (codec == kScreen) encoder = std::make_unique<EncoderScreen>();
      const int width = 96, height = 64;
      TestFrame frame(width, height);
      for (int step = 0; step < 4; ++step) {
        frame.FillScene(step == 3 ? 40 : 0);
        for (int y = 10; y < 30; ++y) {
          for (int x = 8 * step; x < 8 * step + 20; ++x) *frame.pixel(x, y) = 0xff;
        }
        PacketCollector packets;
        encoder->Encode(frame.MakeCaptureData({ScreenRect::MakeSize(ScreenSize(width, height))}),
                        false, packets.callback());
        for (auto& packet : packets.packets) result[codec].push_back(*packet);
      }
    }
    return result;
  }();
  return streams;
}

std::vector<VideoPacket> MutatedPackets(int codec, base::FuzzInput* in) {
  std::vector<VideoPacket> packets = RealStreams()[codec];
  while (!in->empty() && !packets.empty() && packets.size() < kMaxPackets) {
    const uint8_t op = in->Byte();
    VideoPacket& packet = packets[in->Byte() % packets.size()];
    std::string* data = packet.mutable_data();
    switch (op % 7) {
      case 0:  // flip a byte
        if (!data->empty()) (*data)[static_cast<size_t>(in->Number()) % data->size()] ^= in->Byte();
        break;
      case 1:  // cut
        data->resize(static_cast<size_t>(in->Number()) % (data->size() + 1));
        break;
      case 2:  // drop
        packets.erase(packets.begin() + (&packet - packets.data()));
        break;
      case 3:  // repeat
        packets.insert(packets.begin() + (&packet - packets.data()), VideoPacket(packet));
        break;
      case 4:
        packet.set_flags(in->Byte() & 0x7);
        break;
      case 5:
        packet.mutable_format()->set_screen_width(in->Number() % (kMaxScreenSide + 1));
        packet.mutable_format()->set_screen_height(in->Number() % (kMaxScreenSide + 1));
        break;
      default:
        packet.mutable_format()->set_x(in->Number());
        packet.mutable_format()->set_width(in->Number());
        break;
    }
  }
  return packets;
}

}  // namespace
}  // namespace duvazedi

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace duvazedi;
  base::FuzzInput in(data, size);
  const uint8_t choice = in.Byte();
  const int codec = choice % kCodecs;
  const std::vector<VideoPacket> packets =
      (choice & 0x80) ? MutatedPackets(codec, &in) : HostilePackets(codec, &in);

  const HeapMeter meter;
  std::unique_ptr<Decoder> decoder = MakeDecoder(codec);
  for (size_t i = 0; i < packets.size(); ++i) {
    std::string error;
    decoder->DecodePacket(packets[i], &error);
    const size_t held = meter.grown();
    const size_t bound = Decoder::MemoryBound(decoder->largest_picture_bytes());
    if (held > bound) {
      std::fprintf(stderr,
                   "codec %d, packet %zu: the decoder holds %zu bytes, over its bound %zu\n", codec,
                   i, held, bound);
      std::abort();
    }
  }
  return 0;
}
