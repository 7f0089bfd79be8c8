// What a hostile host sends instead of its screen, for tests of the helper's client: the
// packets that once made a client hold gigabytes, or never let a frame end.
#ifndef TESTS_TEST_HOST_HOSTILE_VIDEO_H_
#define TESTS_TEST_HOST_HOSTILE_VIDEO_H_

#include <memory>
#include <string>

#include "duvazedi/codec/encoder.h"

namespace duvazedi {

enum class HostileVideo {
  kNone,
  // Screen codec: one 49-byte packet (35 bytes of frame) of 300 copies of a whole
  // 1920x1080 screen, then good frames that fill the screen with kHostileFill.
  kCopies,
  // VP8: a key frame header claiming 16383x16383, then the real encoder's frames.
  kVp8Header,
  // Screen codec: one frame that never ends, 1 MiB a packet.
  kUnfinished,
};

// The colour (0xRRGGBB) that kCopies fills the screen with after its hostile frame.
constexpr uint32_t kHostileFill = 0x204080;

// "copies", "vp8-header" or "unfinished"; false for anything else.
bool ParseHostileVideo(const std::string& name, HostileVideo* kind);

// The encoder that sends |kind| (not kNone).
std::unique_ptr<Encoder> CreateHostileEncoder(HostileVideo kind);

}  // namespace duvazedi

#endif  // TESTS_TEST_HOST_HOSTILE_VIDEO_H_
