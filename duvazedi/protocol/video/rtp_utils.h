// RTP header and VP8 payload descriptor packing for the RTP video channel.
#ifndef DUVAZEDI_PROTOCOL_VIDEO_RTP_UTILS_H_
#define DUVAZEDI_PROTOCOL_VIDEO_RTP_UTILS_H_

#include <cstdint>

namespace duvazedi {
namespace protocol {

constexpr int kRtpMaxSources = 16;

struct RtpHeader {
  bool padding = false;
  bool extension = false;
  // Number of contributing sources in |source_id|; below kRtpMaxSources.
  uint8_t sources = 0;
  bool marker = false;
  // Below 128.
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t sync_source_id = 0;
  uint32_t source_id[kRtpMaxSources] = {};
};

// The one-byte VP8 payload descriptor the host sends (no picture ID).
struct Vp8Descriptor {
  enum FragmentationInfo {
    NOT_FRAGMENTED = 0,
    FIRST_FRAGMENT = 1,
    MIDDLE_FRAGMENT = 2,
    LAST_FRAGMENT = 3,
  };

  bool non_reference_frame = false;
  FragmentationInfo fragmentation_info = NOT_FRAGMENTED;
  bool frame_beginning = false;
};

constexpr int kVp8DescriptorSize = 1;

// 12 bytes plus 4 per contributing source.
int GetRtpHeaderSize(const RtpHeader& header);

// Writes |header| big-endian into |buffer|, which holds |buffer_size| bytes (at
// least GetRtpHeaderSize(header)).
void PackRtpHeader(const RtpHeader& header, uint8_t* buffer, int buffer_size);

// Writes the descriptor byte into |buffer| (at least kVp8DescriptorSize bytes).
void PackVp8Descriptor(const Vp8Descriptor& descriptor, uint8_t* buffer, int buffer_size);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_RTP_UTILS_H_
