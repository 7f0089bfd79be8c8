/*
 * Tests the choice of video writer by transport, then the protobuf stream writer and the RTP
 * datagram writer, without a network. Each fixture calls Init() on a fake session that stores the
 * channel callbacks; a test then runs a callback with an in-memory socket, or with null for a
 * failed channel. Packets go in through ProcessVideoPacket(), the message loop is run until idle,
 * and the bytes that reached the socket are checked. The socket belongs to the writer once handed
 * over, so the raw pointers kept by the tests are good only while the writer holds it.
 */
#include "duvazedi/protocol/video/video_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/session/session.h"
#include "duvazedi/protocol/video/protobuf_video_writer.h"
#include "duvazedi/protocol/video/rtp_video_writer.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {
namespace {

// Records channel requests; the test completes them by hand.
class FakeSession : public Session {
 public:
  void SetStateChangeCallback(const StateChangeCallback& callback) override {}
  void SetRouteChangeCallback(const RouteChangeCallback& callback) override {}
  ErrorCode error() override { return OK; }
  void CreateStreamChannel(const std::string& name,
                           const StreamChannelCallback& callback) override {
    // Only stored, never run from here, so a test can look at the writer while its channel is
    // still being created. A second request under the same name would replace the first.
    stream_callbacks[name] = callback;
  }
  void CreateDatagramChannel(const std::string& name,
                             const DatagramChannelCallback& callback) override {
    datagram_callbacks[name] = callback;
  }
  // Leaves the stored callback in place; only the name is noted, in call order.
  void CancelChannelCreation(const std::string& name) override { cancelled.push_back(name); }
  const std::string& jid() override { return jid_; }
  const CandidateSessionConfig* candidate_config() override { return nullptr; }
  const SessionConfig& config() override { return config_; }
  void set_config(const SessionConfig& config) override { config_ = config; }
  void Close() override {}
  void CloseWithError(ErrorCode) override {}

  std::map<std::string, StreamChannelCallback> stream_callbacks;
  std::map<std::string, DatagramChannelCallback> datagram_callbacks;
  std::vector<std::string> cancelled;

 private:
  std::string jid_ = "client@example.com/x";
  SessionConfig config_;
};

TEST(VideoWriterTest, CreateMatchesTransport) {
  base::MessageLoop loop;
  struct Case {
    ChannelConfig::TransportType transport;
    bool is_protobuf;
    bool is_rtp;
  };
  for (Case c : {Case{ChannelConfig::TRANSPORT_STREAM, true, false},
                 Case{ChannelConfig::TRANSPORT_SRTP, false, true},
                 Case{ChannelConfig::TRANSPORT_DATAGRAM, false, false},
                 Case{ChannelConfig::TRANSPORT_RTP_DTLS, false, false}}) {
    std::unique_ptr<VideoWriter> writer = VideoWriter::Create(
        loop.message_loop_proxy(), ChannelConfig(c.transport, 2, ChannelConfig::CODEC_VP8));
    // A dynamic_cast of null gives null, so the last two cases, which expect neither type, hold
    // when Create() returns no writer.
    EXPECT_EQ(c.is_protobuf, dynamic_cast<ProtobufVideoWriter*>(writer.get()) != nullptr);
    EXPECT_EQ(c.is_rtp, dynamic_cast<RtpVideoWriter*>(writer.get()) != nullptr);
  }
}

class ProtobufVideoWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    writer_ = std::make_unique<ProtobufVideoWriter>(loop_.message_loop_proxy());
    writer_->Init(&session_, [this](bool ready) { results_.push_back(ready); });
    // A fatal failure in SetUp() skips the test body, which would otherwise run an empty callback
    // taken from the map.
    ASSERT_EQ(1u, session_.stream_callbacks.count("video"));
  }

  // Members are destroyed in reverse order, so writer_ goes before session_, which has to outlive
  // it, and before loop_.
  base::MessageLoop loop_;
  FakeSession session_;
  std::unique_ptr<ProtobufVideoWriter> writer_;
  std::vector<bool> results_;
};

TEST_F(ProtobufVideoWriterTest, DoneRunsAfterFramedBytesAccepted) {
  auto socket = std::make_unique<net::InMemoryStreamSocket>();
  net::InMemoryStreamSocket* raw = socket.get();
  // Held writes keep the packet pending, which lets the test tell "queued" from "accepted by the
  // socket".
  raw->set_writes_held(true);
  session_.stream_callbacks["video"].Run(std::move(socket));
  EXPECT_EQ(std::vector<bool>{true}, results_);
  EXPECT_TRUE(writer_->is_connected());

  VideoPacket packet;
  packet.set_flags(VideoPacket::END_OF_FRAME);
  packet.set_data("frame");
  int done = 0;
  writer_->ProcessVideoPacket(&packet, [&]() { ++done; });
  loop_.RunUntilIdle();
  EXPECT_EQ(0, done);
  EXPECT_EQ(1, writer_->GetPendingPackets());

  raw->set_writes_held(false);
  loop_.RunUntilIdle();
  EXPECT_EQ(1, done);
  EXPECT_EQ(0, writer_->GetPendingPackets());
  const std::string& bytes = raw->written();
  ASSERT_GE(bytes.size(), 4u);
  // The message follows a 4-byte length whose last byte is the lowest. This message is short
  // enough for that one byte to hold the whole length.
  EXPECT_EQ(bytes.size() - 4, static_cast<size_t>(bytes[3]));
  VideoPacket parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes.substr(4)));
  EXPECT_EQ("frame", parsed.data());
  EXPECT_EQ(VideoPacket::END_OF_FRAME, parsed.flags());
}

TEST_F(ProtobufVideoWriterTest, FailedChannelAndClose) {
  session_.stream_callbacks["video"].Run(nullptr);
  EXPECT_EQ(std::vector<bool>{false}, results_);
  EXPECT_FALSE(writer_->is_connected());
  // The name is cancelled even though the channel has already reported failure.
  writer_->Close();
  EXPECT_EQ(std::vector<std::string>{"video"}, session_.cancelled);
  // Closing again does not touch the forgotten session.
  writer_.reset();
  EXPECT_EQ(1u, session_.cancelled.size());
}

TEST_F(ProtobufVideoWriterTest, PacketsQueuedAtCloseRunDoneWhenWriterGoes) {
  auto socket = std::make_unique<net::InMemoryStreamSocket>();
  socket->set_writes_held(true);
  session_.stream_callbacks["video"].Run(std::move(socket));
  VideoPacket packet;
  int done = 0;
  writer_->ProcessVideoPacket(&packet, [&]() { ++done; });
  writer_->ProcessVideoPacket(&packet, [&]() { ++done; });
  loop_.RunUntilIdle();
  writer_.reset();
  // The count is checked only after the loop drains, so the closures may run during destruction or
  // from tasks posted by it. Until then |packet| must stay alive, as both queued entries refer to
  // it.
  loop_.RunUntilIdle();
  EXPECT_EQ(2, done);
}

class RtpVideoWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    writer_ = std::make_unique<RtpVideoWriter>(loop_.message_loop_proxy());
    writer_->Init(&session_, [this](bool ready) { results_.push_back(ready); });
    ASSERT_EQ(1u, session_.datagram_callbacks.count("videortp"));
    ASSERT_EQ(1u, session_.datagram_callbacks.count("videortpc"));
  }

  // Completes the RTP channel first and checks that nothing is reported yet: the writer counts as
  // connected, and reports true once, only when the RTCP channel exists too.
  void Connect() {
    auto rtp = std::make_unique<net::InMemoryStreamSocket>();
    rtp_ = rtp.get();
    session_.datagram_callbacks["videortp"].Run(std::move(rtp));
    EXPECT_FALSE(writer_->is_connected());
    EXPECT_TRUE(results_.empty());
    session_.datagram_callbacks["videortpc"].Run(std::make_unique<net::InMemoryStreamSocket>());
    EXPECT_TRUE(writer_->is_connected());
    EXPECT_EQ(std::vector<bool>{true}, results_);
  }

  int Send(int flags, const std::string& data, int timestamp = 0) {
    VideoPacket packet;
    packet.set_flags(flags);
    packet.set_timestamp(timestamp);
    packet.mutable_format()->set_encoding(VideoPacketFormat::ENCODING_VP8);
    packet.set_data(data);
    int done = 0;
    writer_->ProcessVideoPacket(&packet, [&]() { ++done; });
    // Checked before the loop runs: the RTP writer must be finished with the packet when
    // ProcessVideoPacket() returns. The loop run that follows lets the queued datagrams reach the
    // socket.
    EXPECT_EQ(1, done);
    loop_.RunUntilIdle();
    return done;
  }

  static uint16_t Sequence(const std::string& datagram) {
    // The bytes go through uint8_t because a plain char may be signed, and 0xff would then widen
    // to -1 and spoil the result.
    return static_cast<uint16_t>((static_cast<uint8_t>(datagram[2]) << 8) |
                                 static_cast<uint8_t>(datagram[3]));
  }
  static bool Marker(const std::string& datagram) { return (datagram[1] & 0x80) != 0; }
  static uint8_t Descriptor(const std::string& datagram) {
    // The header is 12 bytes when there are no contributing sources, so the descriptor is at
    // offset 12 and the VP8 data starts at 13.
    return static_cast<uint8_t>(datagram[12]);
  }

  base::MessageLoop loop_;
  FakeSession session_;
  std::unique_ptr<RtpVideoWriter> writer_;
  std::vector<bool> results_;
  net::InMemoryStreamSocket* rtp_ = nullptr;
};

TEST_F(RtpVideoWriterTest, FragmentsVp8Data) {
  Connect();
  Send(7, std::string(1200, 'a'), 0x0a0b0c0d);
  std::string data(3000, '\0');
  // The pattern repeats every 256 bytes, and 1200 is not a multiple of 256, so the fragments start
  // with different values (0, 208 and 160). Swapped or repeated fragments would therefore show in
  // the reassembled data.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Send(7, data, 77);

  const std::vector<std::string>& datagrams = rtp_->written_pieces();
  ASSERT_EQ(4u, datagrams.size());
  // The 1200-byte packet fits one datagram: not fragmented, beginning of frame.
  EXPECT_EQ(1213u, datagrams[0].size());
  EXPECT_EQ(0x01, Descriptor(datagrams[0]));
  EXPECT_TRUE(Marker(datagrams[0]));
  // The explicit length is needed because the literal contains zero bytes. After the timestamp
  // come four zero bytes of sync source.
  EXPECT_EQ(std::string("\x80\xe0\x00\x00\x0a\x0b\x0c\x0d\x00\x00\x00\x00", 12),
            datagrams[0].substr(0, 12));

  // 3000 bytes: 1200 + 1200 + 600, first/middle/last, marker on the last only,
  // sequence numbers continuing from the previous packet.
  const size_t sizes[] = {1213, 1213, 613};
  // The fragmentation value sits one bit up: first is 1 << 1 plus the beginning bit, middle is 2
  // << 1, last is 3 << 1.
  const uint8_t descriptors[] = {0x03, 0x04, 0x06};
  std::string reassembled;
  for (int i = 0; i < 3; ++i) {
    const std::string& d = datagrams[1 + i];
    EXPECT_EQ(sizes[i], d.size()) << i;
    EXPECT_EQ(descriptors[i], Descriptor(d)) << i;
    EXPECT_EQ(i == 2, Marker(d)) << i;
    EXPECT_EQ(1 + i, Sequence(d)) << i;
    // 77 is 0x4d; all three fragments carry the timestamp of their packet.
    EXPECT_EQ(std::string("\x00\x00\x00\x4d", 4), d.substr(4, 4));
    reassembled += d.substr(13);
  }
  EXPECT_EQ(data, reassembled);
}

TEST_F(RtpVideoWriterTest, FlagsDecideBeginningAndMarker) {
  Connect();
  // Splits into 1200 + 100 bytes, so three packets make four datagrams.
  Send(0, std::string(1300, 'm'));                        // middle of a frame
  Send(VideoPacket::FIRST_PACKET, std::string(10, 'f'));  // first, not last
  Send(VideoPacket::LAST_PACKET, std::string(10, 'l'));   // last, not first
  const std::vector<std::string>& d = rtp_->written_pieces();
  ASSERT_EQ(4u, d.size());
  // First fragment of its packet, but the beginning bit is clear because the packet does not begin
  // a frame. Likewise the last fragment below has no marker, since the packet does not end one.
  EXPECT_EQ(0x02, Descriptor(d[0]));
  EXPECT_FALSE(Marker(d[1]));
  EXPECT_EQ(0x06, Descriptor(d[1]));
  EXPECT_EQ(0x01, Descriptor(d[2]));
  EXPECT_FALSE(Marker(d[2]));
  EXPECT_EQ(0x00, Descriptor(d[3]));
  EXPECT_TRUE(Marker(d[3]));
}

TEST_F(RtpVideoWriterTest, SequenceNumberWraps) {
  Connect();
  VideoPacket packet;
  packet.mutable_format()->set_encoding(VideoPacketFormat::ENCODING_VP8);
  packet.set_data("x");
  // One data byte makes one datagram, so 65537 packets reach index 65536, one past the largest
  // 16-bit number. Reusing the packet is fine because it is released before each call returns.
  for (int i = 0; i < 65537; ++i) writer_->ProcessVideoPacket(&packet, base::DoNothing());
  loop_.RunUntilIdle();
  const std::vector<std::string>& d = rtp_->written_pieces();
  ASSERT_EQ(65537u, d.size());
  EXPECT_EQ(0, Sequence(d[0]));
  EXPECT_EQ(0xffff, Sequence(d[65535]));
  EXPECT_EQ(0, Sequence(d[65536]));
}

TEST_F(RtpVideoWriterTest, PacketsWithoutVp8DataSendNothing) {
  Connect();
  struct Case {
    const char* name;
    bool has_format;
    VideoPacketFormat::Encoding encoding;
    std::string data;
  };
  // The encoding column is ignored when has_format is false. The last two cases do carry data, but
  // not marked as VP8, so it is dropped; |done| must still run, or the caller would keep the
  // packet forever.
  for (const Case& c : {Case{"nothing changed", false, VideoPacketFormat::ENCODING_VP8, ""},
                        Case{"vp8 without data", true, VideoPacketFormat::ENCODING_VP8, ""},
                        Case{"zlib", true, VideoPacketFormat::ENCODING_ZLIB, "zz"},
                        Case{"data without format", false, VideoPacketFormat::ENCODING_VP8, "d"}}) {
    VideoPacket packet;
    packet.set_flags(VideoPacket::END_OF_FRAME);
    if (c.has_format) packet.mutable_format()->set_encoding(c.encoding);
    packet.set_data(c.data);
    int done = 0;
    writer_->ProcessVideoPacket(&packet, [&]() { ++done; });
    loop_.RunUntilIdle();
    EXPECT_EQ(1, done) << c.name;
    EXPECT_TRUE(rtp_->written_pieces().empty()) << c.name;
  }
}

TEST_F(RtpVideoWriterTest, OnlyFirstFailureReported) {
  session_.datagram_callbacks["videortp"].Run(nullptr);
  // The second failure must add nothing to results_, as the callback given to Init() runs once.
  session_.datagram_callbacks["videortpc"].Run(nullptr);
  EXPECT_EQ(std::vector<bool>{false}, results_);
  EXPECT_FALSE(writer_->is_connected());
}

TEST_F(RtpVideoWriterTest, FailureAfterOtherChannelStillReportedOnce) {
  // One channel succeeding reports nothing by itself; the later failure of the other settles the
  // result.
  session_.datagram_callbacks["videortpc"].Run(std::make_unique<net::InMemoryStreamSocket>());
  session_.datagram_callbacks["videortp"].Run(nullptr);
  EXPECT_EQ(std::vector<bool>{false}, results_);
}

TEST_F(RtpVideoWriterTest, CloseCancelsBothChannels) {
  Connect();
  // Destroying the writer without calling Close() must still cancel both names, even with both
  // channels already connected.
  writer_.reset();
  EXPECT_EQ((std::vector<std::string>{"videortp", "videortpc"}), session_.cancelled);
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
