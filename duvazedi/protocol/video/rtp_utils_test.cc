/*
 * Compares the bytes the RTP header and VP8 descriptor packers write with values worked out by
 * hand, and checks that out-of-range input ends the process. The death cases reuse one header and
 * repair each bad field before breaking the next condition, so their order matters.
 */
#include "duvazedi/protocol/video/rtp_utils.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/testing/death_test.h"

namespace duvazedi {
namespace protocol {
namespace {

std::vector<uint8_t> Pack(const RtpHeader& header) {
  // 0xee matches none of the expected bytes, so a byte left unwritten fails the comparison.
  std::vector<uint8_t> out(GetRtpHeaderSize(header), 0xee);
  PackRtpHeader(header, out.data(), static_cast<int>(out.size()));
  return out;
}

TEST(RtpUtilsTest, HeaderLayout) {
  RtpHeader header;
  header.marker = true;
  header.payload_type = 96;
  header.sequence_number = 0xbeef;
  header.timestamp = 0x01020304;
  header.sync_source_id = 0xa0b0c0d0;
  // 0x80 is version 2 in the top two bits; 0xe0 is the marker bit 0x80 plus payload type 96
  // (0x60).
  EXPECT_EQ((std::vector<uint8_t>{0x80, 0xe0, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04, 0xa0, 0xb0, 0xc0,
                                  0xd0}),
            Pack(header));

  header.marker = false;
  header.padding = true;
  header.extension = true;
  header.sources = 2;
  header.source_id[0] = 0x11223344;
  header.source_id[1] = 5;
  std::vector<uint8_t> packed = Pack(header);
  ASSERT_EQ(20u, packed.size());
  EXPECT_EQ(0xb2, packed[0]);  // version 2, padding, extension, two sources
  EXPECT_EQ(0x60, packed[1]);  // no marker, payload type 96
  EXPECT_EQ((std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 5}),
            std::vector<uint8_t>(packed.begin() + 12, packed.end()));
}

TEST(RtpUtilsTest, HeaderChecks) {
  RtpHeader header;
  header.sources = kRtpMaxSources;
  EXPECT_DCHECK_DEATH(GetRtpHeaderSize(header), "header.sources < kRtpMaxSources");
  // Back in range, so the payload type is the only bad field in the next check.
  header.sources = 0;
  header.payload_type = 128;
  uint8_t buffer[12];
  EXPECT_DCHECK_DEATH(PackRtpHeader(header, buffer, sizeof(buffer)),
                      "header.payload_type < 1 << 7");
  header.payload_type = 96;
  // One byte short of the 12 that a header without sources needs.
  EXPECT_DEATH(PackRtpHeader(header, buffer, 11), "buffer_size >= GetRtpHeaderSize\\(header\\)");
}

TEST(RtpUtilsTest, Vp8Descriptor) {
  struct Case {
    Vp8Descriptor::FragmentationInfo fragmentation;
    bool beginning;
    bool non_reference;
    uint8_t expected;
  };
  // Bit 0 is the beginning flag, bits 1 and 2 hold the fragmentation value, bit 3 is the
  // non-reference flag. FIRST_FRAGMENT at a beginning gives 1 << 1 | 1 = 0x03.
  for (Case c : {Case{Vp8Descriptor::NOT_FRAGMENTED, true, false, 0x01},
                 Case{Vp8Descriptor::FIRST_FRAGMENT, true, false, 0x03},
                 Case{Vp8Descriptor::MIDDLE_FRAGMENT, false, false, 0x04},
                 Case{Vp8Descriptor::LAST_FRAGMENT, false, false, 0x06},
                 Case{Vp8Descriptor::NOT_FRAGMENTED, false, true, 0x08}}) {
    Vp8Descriptor descriptor;
    descriptor.fragmentation_info = c.fragmentation;
    descriptor.frame_beginning = c.beginning;
    descriptor.non_reference_frame = c.non_reference;
    uint8_t byte = 0xff;
    PackVp8Descriptor(descriptor, &byte, 1);
    EXPECT_EQ(c.expected, byte);
  }
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
