// The generated messages against bytes written by hand from the field tables: tags
// (field number * 8 + wire type), varints, defaults, required fields and enum ranges.
#include <gtest/gtest.h>

#include <string>

#include "duvazedi/proto/control.pb.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/unknown_fields.h"
#include "duvazedi/proto/video.pb.h"

namespace duvazedi {
namespace {

using protocol::ClipboardEvent;
using protocol::ControlMessage;
using protocol::EventMessage;
using protocol::KeyEvent;
using protocol::MouseEvent;

// Takes ints so that values such as 0xff need no cast in the lists. Zero bytes are kept, since the
// string grows by push_back and not from a C string.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// The names include the proto package: input and control messages are in duvazedi.protocol, video
// messages and Rect directly in duvazedi.
TEST(WireMessagesTest, TypeNames) {
  EXPECT_EQ("duvazedi.protocol.KeyEvent", KeyEvent().GetTypeName());
  EXPECT_EQ("duvazedi.protocol.MouseEvent", MouseEvent().GetTypeName());
  EXPECT_EQ("duvazedi.protocol.ClipboardEvent", ClipboardEvent().GetTypeName());
  EXPECT_EQ("duvazedi.VideoPacketFormat", VideoPacketFormat().GetTypeName());
  EXPECT_EQ("duvazedi.Rect", Rect().GetTypeName());
  EXPECT_EQ("duvazedi.VideoPacket", VideoPacket().GetTypeName());
  EXPECT_EQ("duvazedi.protocol.ControlMessage", ControlMessage().GetTypeName());
  EXPECT_EQ("duvazedi.protocol.EventMessage", EventMessage().GetTypeName());
}

TEST(WireMessagesTest, EventMessageWithKeyAndMouse) {
  // sequence_number=300 (field 1, varint), key_event (field 3, length 6):
  // keycode=65, pressed=true, usb_keycode=0x070004; mouse_event (field 4):
  // x=10, y=20, button=BUTTON_RIGHT, button_down=true.
  std::string bytes = Bytes({0x08, 0xac, 0x02,                    // sequence_number
                             0x1a, 0x08, 0x08, 0x41, 0x10, 0x01,  // key_event: keycode, pressed
                             0x18, 0x84, 0x80, 0x1c,              // usb_keycode 0x070004
                             0x22, 0x08, 0x08, 0x0a, 0x10, 0x14,  // mouse_event: x, y
                             0x28, 0x03, 0x30, 0x01});            // button, button_down
  // The varints carry seven bits a byte, lowest group first: 0xac 0x02 is 44 + 2 * 128 = 300, and
  // 0x84 0x80 0x1c is 4 + 0 + 28 * 16384 = 0x070004.
  EventMessage message;
  ASSERT_TRUE(message.ParseFromString(bytes));
  EXPECT_EQ(300, message.sequence_number());
  ASSERT_TRUE(message.has_key_event());
  EXPECT_EQ(65, message.key_event().keycode());
  EXPECT_TRUE(message.key_event().pressed());
  EXPECT_EQ(0x070004u, message.key_event().usb_keycode());
  ASSERT_TRUE(message.has_mouse_event());
  EXPECT_EQ(10, message.mouse_event().x());
  EXPECT_EQ(20, message.mouse_event().y());
  // A field missing from the bytes stays unset, although its neighbours in the same submessage are
  // present.
  EXPECT_FALSE(message.mouse_event().has_wheel_x());
  EXPECT_EQ(MouseEvent::BUTTON_RIGHT, message.mouse_event().button());
  EXPECT_TRUE(message.mouse_event().button_down());
  // Serialising gives the same bytes: ascending field order, nothing extra.
  EXPECT_EQ(bytes, message.SerializeAsString());
}

// Required fields: EventMessage.sequence_number, KeyEvent.keycode and .pressed.
struct RequiredCase {
  // Also becomes the test's name once spaces are replaced, so it must stay unique among the cases.
  const char* name;
  std::string bytes;
  bool parses;
};

class EventMessageRequiredTest : public testing::TestWithParam<RequiredCase> {};

// ParseFromString returns false both for malformed bytes and for missing required fields; the
// cases here are well formed, so the result shows the required-field check alone.
TEST_P(EventMessageRequiredTest, Parse) {
  EventMessage message;
  EXPECT_EQ(GetParam().parses, message.ParseFromString(GetParam().bytes)) << GetParam().name;
}

// A required field inside a submessage counts only when that submessage is present, which is why
// the sequence number alone is enough. In the key cases 0x10 0x00 sets pressed to false
// explicitly, and that satisfies the requirement as well as true would.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventMessageRequiredTest,
    testing::Values(
        RequiredCase{"sequence only", Bytes({0x08, 0x01}), true}, RequiredCase{"empty", "", false},
        RequiredCase{"mouse without sequence", Bytes({0x22, 0x02, 0x08, 0x01}), false},
        RequiredCase{"key without pressed", Bytes({0x08, 0x01, 0x1a, 0x02, 0x08, 0x41}), false},
        RequiredCase{"key without keycode", Bytes({0x08, 0x01, 0x1a, 0x02, 0x10, 0x00}), false},
        RequiredCase{"key complete", Bytes({0x08, 0x01, 0x1a, 0x04, 0x08, 0x41, 0x10, 0x00}), true},
        RequiredCase{"reserved bool", Bytes({0x08, 0x01, 0x10, 0x01}), true}),
    [](const testing::TestParamInfo<RequiredCase>& info) {
      // Works on a copy because the parameter is const; gtest accepts only letters, digits and
      // underscores in these names.
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

// An enum value outside the range does not fail the parse. The field just stays unset, so callers
// have to look at has_button() or has_encoding() and not at the parse result.
TEST(WireMessagesTest, EnumRanges) {
  struct Case {
    int value;
    bool accepted;
  };
  // The range ends at 4, so 4 and 5 test both sides of the limit. Tag 0x28 is field 5 as a varint:
  // 5 * 8 + 0 = 40.
  for (Case c : {Case{0, true}, Case{4, true}, Case{5, false}, Case{7, false}}) {
    MouseEvent mouse;
    ASSERT_TRUE(mouse.ParseFromString(Bytes({0x28, c.value})));
    EXPECT_EQ(c.accepted, mouse.has_button()) << c.value;
    if (c.accepted) {
      EXPECT_EQ(c.value, mouse.button());
    }
  }
  // VideoPacketFormat.encoding accepts -1..2; -1 is sign-extended to 10 bytes.
  VideoPacketFormat format;
  ASSERT_TRUE(format.ParseFromString(
      Bytes({0x28, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})));
  EXPECT_TRUE(format.has_encoding());
  EXPECT_EQ(VideoPacketFormat::ENCODING_INVALID, format.encoding());
  ASSERT_TRUE(format.ParseFromString(Bytes({0x28, 0x02})));
  EXPECT_EQ(VideoPacketFormat::ENCODING_VP8, format.encoding());
  // The parse clears the VP8 value left by the previous one, so has_encoding() is false here and
  // does not report the old value.
  ASSERT_TRUE(format.ParseFromString(Bytes({0x28, 0x03})));
  EXPECT_FALSE(format.has_encoding());
}

// Reading an unset field gives its default without making it present. The default encoding is
// ENCODING_INVALID, which is -1 and not zero, so code that assumes zero for an unset enum would be
// wrong here.
TEST(WireMessagesTest, Defaults) {
  VideoPacketFormat format;
  ASSERT_TRUE(format.ParseFromString(Bytes({0x08, 0x05})));
  EXPECT_FALSE(format.has_encoding());
  EXPECT_EQ(VideoPacketFormat::ENCODING_INVALID, format.encoding());
  MouseEvent mouse;
  EXPECT_EQ(MouseEvent::BUTTON_UNDEFINED, mouse.button());
  EXPECT_FALSE(mouse.button_down());
  VideoPacket packet;
  EXPECT_EQ(0, packet.flags());
  EXPECT_EQ("", packet.data());
  EXPECT_FALSE(packet.has_format());
  // An empty packet counts as complete because it has no required fields, unlike an EventMessage
  // without its sequence number.
  EXPECT_TRUE(packet.IsInitialized());
}

// An int32 is sign-extended to 64 bits before it is written. At seven bits a byte that takes ten
// bytes: nine of 0xff hold 63 bits and the last, 0x01, holds the top one. The tag makes it eleven
// in all.
TEST(WireMessagesTest, NegativeInt32TakesTenBytes) {
  Rect rect;
  rect.set_x(-1);
  EXPECT_EQ(Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
            rect.SerializeAsString());
}

TEST(WireMessagesTest, VideoPacketLayout) {
  VideoPacket packet;
  // The three flags are separate bits that together give 7, the value in the first field below.
  packet.set_flags(VideoPacket::FIRST_PACKET | VideoPacket::LAST_PACKET |
                   VideoPacket::END_OF_FRAME);
  packet.mutable_format()->set_encoding(VideoPacketFormat::ENCODING_VP8);
  packet.mutable_format()->set_screen_width(640);
  packet.set_data("ab");
  // Each rectangle gets its own tag and length, since repeated messages are not packed; the
  // differing widths show that their order is kept.
  for (int i = 1; i <= 3; ++i) packet.add_dirty_rects()->set_width(i);
  packet.set_capture_time_ms(9);
  // A value above 32 bits shows that the field is not truncated. Four bytes of 0x80 carry 28 zero
  // bits, and 0x20 is bit 5 of the next group: 28 + 5 = 33.
  packet.set_client_sequence_number(int64_t{1} << 33);

  std::string expected = Bytes({0x08, 0x07,                                // flags
                                0x22, 0x05, 0x28, 0x02, 0x30, 0x80, 0x05,  // format
                                0x2a, 0x02, 'a',  'b',                     // data
                                0x32, 0x02, 0x18, 0x01,                    // dirty_rects[0]
                                0x32, 0x02, 0x18, 0x02,                    // dirty_rects[1]
                                0x32, 0x02, 0x18, 0x03,                    // dirty_rects[2]
                                0x38, 0x09,                                // capture_time_ms
                                0x48, 0x80, 0x80, 0x80, 0x80, 0x20});      // client_sequence_number
  // Width 640 is written as 0x80 0x05, that is 0 + 5 * 128. The timestamp, field 3, was never set
  // and so has no bytes between flags and format.
  EXPECT_EQ(expected, packet.SerializeAsString());
}

// These are the standard protobuf rules for input that another version of the schema may have
// written.
TEST(WireMessagesTest, ParsingRules) {
  // Repeated scalar replaces; repeated message merges; unknown field 15 (varint)
  // and a known number with the wrong wire type are skipped.
  std::string bytes = Bytes({0x08, 0x01, 0x08, 0x02,          // flags 1, then 2
                             0x22, 0x02, 0x08, 0x05,          // format.x = 5
                             0x22, 0x02, 0x10, 0x06,          // format.y = 6 (merged)
                             0x78, 0x2a,                      // field 15 = 42
                             0x3d, 0x01, 0x02, 0x03, 0x04});  // field 7 as fixed32
  VideoPacket packet;
  ASSERT_TRUE(packet.ParseFromString(bytes));
  EXPECT_EQ(2, packet.flags());
  EXPECT_EQ(5, packet.format().x());
  EXPECT_EQ(6, packet.format().y());
  // Tag 0x3d is 7 * 8 + 5, fixed32, while capture_time_ms is a varint. The four bytes after it are
  // stepped over and the field stays unset.
  EXPECT_FALSE(packet.has_capture_time_ms());

  // An end-group tag ends the message (the parse of a whole buffer then fails,
  // since the input is not used up).
  VideoPacket grouped;
  // Tag 0x0c is 1 * 8 + 4, an end-group without a matching start, so 0x18 0x05 after it is left
  // unread.
  EXPECT_FALSE(grouped.ParseFromString(Bytes({0x08, 0x01, 0x0c, 0x18, 0x05})));

  // Parsing a whole message clears it first.
  ASSERT_TRUE(packet.ParseFromString(Bytes({0x18, 0x04})));
  EXPECT_FALSE(packet.has_flags());
  EXPECT_EQ(4, packet.timestamp());
}

TEST(WireMessagesTest, UnknownFieldsDiscarded) {
  // Field 15 at the top, field 9 inside format and a dirty rect, an
  // out-of-range enum in the event and field 15 in the clipboard event; none
  // survives a parse plus discard.
  VideoPacket packet;
  ASSERT_TRUE(packet.ParseFromString(Bytes({0x08, 0x01, 0x78, 0x2a,              // flags, f15
                                            0x22, 0x04, 0x08, 0x02, 0x48, 0x01,  // format
                                            0x32, 0x02, 0x48, 0x01})));          // dirty rect
  DiscardUnknownFields(&packet);
  EXPECT_EQ(Bytes({0x08, 0x01, 0x22, 0x02, 0x08, 0x02, 0x32, 0x00}), packet.SerializeAsString());

  EventMessage event;
  ASSERT_TRUE(event.ParseFromString(Bytes({0x08, 0x01, 0x22, 0x02, 0x28, 0x07, 0x78, 0x01})));
  DiscardUnknownFields(&event);
  EXPECT_FALSE(event.mouse_event().has_button());
  EXPECT_EQ(Bytes({0x08, 0x01, 0x22, 0x00}), event.SerializeAsString());

  ControlMessage control;
  ASSERT_TRUE(
      control.ParseFromString(Bytes({0x0a, 0x02, 0x78, 0x01})));  // f15 in the clipboard event
  DiscardUnknownFields(&control);
  EXPECT_EQ(Bytes({0x0a, 0x00}), control.SerializeAsString());
}

TEST(WireMessagesTest, ControlMessage) {
  ControlMessage message;
  // The inner length 7 is three bytes for the type and four for the data. The data begins with a
  // zero byte, which must not cut it short.
  ASSERT_TRUE(message.ParseFromString(Bytes({0x0a, 0x07, 0x0a, 0x01, 't', 0x12, 0x02, 0x00, 'x'})));
  EXPECT_EQ("t", message.clipboard_event().mime_type());
  EXPECT_EQ(std::string("\0x", 2), message.clipboard_event().data());
}

}  // namespace
}  // namespace duvazedi
