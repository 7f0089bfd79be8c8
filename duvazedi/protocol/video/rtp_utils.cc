/*
 * Packs RTP headers and VP8 descriptor bytes into buffers supplied by the caller, writing byte by
 * byte so the result does not depend on the machine's byte order. GetRtpHeaderSize gives the size
 * that PackRtpHeader then demands, so callers size the buffer with it first. Nothing is allocated
 * or kept between calls.
 */
#include "duvazedi/protocol/video/rtp_utils.h"

#include "base/logging.h"

namespace duvazedi {
namespace protocol {

namespace {

constexpr int kRtpBaseHeaderSize = 12;
constexpr uint8_t kRtpVersion = 2;

void WriteUint16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

void WriteUint32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

int GetRtpHeaderSize(const RtpHeader& header) {
  // The count has four bits in the first header byte, so 15 sources and 72 bytes are the maximum.
  DCHECK(header.sources < kRtpMaxSources);
  return kRtpBaseHeaderSize + 4 * header.sources;
}

void PackRtpHeader(const RtpHeader& header, uint8_t* buffer, int buffer_size) {
  DCHECK(header.sources < kRtpMaxSources);
  DCHECK(header.payload_type < 1 << 7);
  CHECK(buffer_size >= GetRtpHeaderSize(header));

  // With padding, extension and two sources this is 0x80 + 0x20 + 0x10 + 2 = 0xb2.
  buffer[0] = static_cast<uint8_t>((kRtpVersion << 6) | (header.padding ? 1 << 5 : 0) |
                                   (header.extension ? 1 << 4 : 0) | (header.sources & 0x0f));
  // Marker with type 96: 0x80 | 0x60 = 0xe0.
  buffer[1] = static_cast<uint8_t>((header.marker ? 1 << 7 : 0) | (header.payload_type & 0x7f));
  WriteUint16(buffer + 2, header.sequence_number);
  WriteUint32(buffer + 4, header.timestamp);
  WriteUint32(buffer + 8, header.sync_source_id);
  for (int i = 0; i < header.sources; ++i) {
    WriteUint32(buffer + kRtpBaseHeaderSize + 4 * i, header.source_id[i]);
  }
}

void PackVp8Descriptor(const Vp8Descriptor& descriptor, uint8_t* buffer, int buffer_size) {
  CHECK(buffer_size >= kVp8DescriptorSize);
  // A first fragment that begins a frame gives 1 << 1 | 1 = 0x03; a last fragment gives 3 << 1 =
  // 0x06.
  buffer[0] = static_cast<uint8_t>((descriptor.non_reference_frame ? 1 << 3 : 0) |
                                   ((descriptor.fragmentation_info & 0x3) << 1) |
                                   (descriptor.frame_beginning ? 1 : 0));
}

}  // namespace protocol
}  // namespace duvazedi
