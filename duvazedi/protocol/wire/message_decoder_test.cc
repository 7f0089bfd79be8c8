#include "duvazedi/protocol/wire/message_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "duvazedi/protocol/wire/testing/framing_test_util.h"

namespace duvazedi {
namespace protocol {
namespace {

using test::Contents;
using test::Frame;
using test::FrameHeader;

void Add(MessageDecoder* decoder, const std::string& bytes) {
  auto buffer = base::MakeRefCounted<net::IOBuffer>(bytes.size() + 1);
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  decoder->AddData(buffer.get(), static_cast<int>(bytes.size()));
}

std::vector<std::string> Drain(MessageDecoder* decoder) {
  std::vector<std::string> out;
  while (std::unique_ptr<CompoundBuffer> message = decoder->GetNextMessage()) {
    EXPECT_TRUE(message->locked());
    out.push_back(Contents(*message));
  }
  return out;
}

TEST(MessageDecoderTest, SplitAtEveryBoundary) {
  const std::vector<std::string> payloads = {"first", "", std::string(300, 'x'), "last"};
  std::string stream;
  for (const std::string& p : payloads) stream += Frame(p);

  // Two cuts anywhere (including inside the lengths): every frame comes out once,
  // whole and in order, and only after its last byte.
  for (size_t cut1 = 0; cut1 <= stream.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= stream.size(); cut2 += 7) {
      MessageDecoder decoder;
      std::vector<std::string> got;
      size_t pos = 0;
      for (size_t cut : {cut1, cut2, stream.size()}) {
        Add(&decoder, stream.substr(pos, cut - pos));
        pos = cut;
        for (std::string& m : Drain(&decoder)) got.push_back(m);
      }
      ASSERT_EQ(payloads, got) << cut1 << " " << cut2;
      EXPECT_EQ(0, decoder.buffered_bytes());
    }
  }
}

TEST(MessageDecoderTest, ByteAtATime) {
  std::string stream = Frame("abc") + Frame("de");
  MessageDecoder decoder;
  std::vector<std::string> got;
  for (size_t i = 0; i < stream.size(); ++i) {
    Add(&decoder, stream.substr(i, 1));
    std::vector<std::string> now = Drain(&decoder);
    // A message appears exactly when its last byte arrives.
    bool frame_end = i == 6 || i == stream.size() - 1;
    EXPECT_EQ(frame_end ? 1u : 0u, now.size()) << i;
    for (std::string& m : now) got.push_back(m);
  }
  EXPECT_EQ((std::vector<std::string>{"abc", "de"}), got);
}

TEST(MessageDecoderTest, UnacceptableLengthFailsForGood) {
  struct Case {
    int max;  // the decoder's bound
    uint32_t length;
    bool accepted;
  };
  const int kMax = MessageDecoder::kMaxMessageSize;
  const int kSmall = MessageDecoder::kMaxSmallMessageSize;
  for (Case c : {Case{kMax, 0x80000000u, false}, Case{kMax, 0xffffffffu, false},
                 Case{kMax, static_cast<uint32_t>(kMax) + 1, false},
                 Case{kMax, static_cast<uint32_t>(kMax), true},
                 Case{kSmall, static_cast<uint32_t>(kSmall) + 1, false},
                 Case{kSmall, static_cast<uint32_t>(kSmall), true}}) {
    MessageDecoder decoder(c.max);
    Add(&decoder, FrameHeader(c.length) + "abc");
    EXPECT_EQ(nullptr, decoder.GetNextMessage());
    EXPECT_EQ(!c.accepted, decoder.failed()) << c.length;
    if (!c.accepted) {
      EXPECT_EQ(static_cast<int32_t>(c.length), decoder.bad_length());
      // Nothing more is buffered or handed out, even a valid frame.
      Add(&decoder, Frame("ok"));
      EXPECT_EQ(0, decoder.buffered_bytes());
      EXPECT_EQ(nullptr, decoder.GetNextMessage());
    } else {
      EXPECT_EQ(3, decoder.buffered_bytes());
    }
  }
}

// Bytes that arrive one after the other in the same buffer stay one chunk, so a peer that
// trickles its bytes costs no more than the bytes; Clear lets go of all of them.
TEST(MessageDecoderTest, ContiguousBytesExtendOneChunkAndClearReleasesThem) {
  std::string stream = Frame(std::string(1000, 'x'));
  auto buffer = base::MakeRefCounted<net::IOBuffer>(stream.size());
  std::memcpy(buffer->data(), stream.data(), stream.size());
  MessageDecoder decoder;
  for (size_t i = 0; i + 1 < stream.size(); ++i)
    decoder.AddData(buffer.get(), buffer->data() + i, 1);
  EXPECT_EQ(nullptr, decoder.GetNextMessage());
  EXPECT_EQ(999, decoder.buffered_bytes());
  decoder.AddData(buffer.get(), buffer->data() + stream.size() - 1, 1);
  std::unique_ptr<CompoundBuffer> message = decoder.GetNextMessage();
  ASSERT_TRUE(message);
  CompoundBufferInputStream in(message.get());
  const void* data = nullptr;
  int size = 0;
  ASSERT_TRUE(in.Next(&data, &size));
  EXPECT_EQ(1000, size);  // one span, not a thousand

  decoder.AddData(buffer.get(), buffer->data(), 100);
  ASSERT_FALSE(buffer->HasOneRef());
  decoder.Clear();
  message.reset();
  EXPECT_EQ(0, decoder.buffered_bytes());
  EXPECT_TRUE(buffer->HasOneRef());
  // A fresh frame decodes after the clear.
  Add(&decoder, Frame("ok"));
  message = decoder.GetNextMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ("ok", Contents(*message));
}

TEST(MessageDecoderTest, MessagesShareTheReadBuffer) {
  std::string stream = Frame("hello");
  auto buffer = base::MakeRefCounted<net::IOBuffer>(stream.size());
  std::memcpy(buffer->data(), stream.data(), stream.size());
  MessageDecoder decoder;
  decoder.AddData(buffer.get(), static_cast<int>(stream.size()));
  std::unique_ptr<CompoundBuffer> message = decoder.GetNextMessage();
  ASSERT_TRUE(message);
  buffer->data()[4] = 'J';
  EXPECT_EQ("Jello", Contents(*message));
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
