#include "duvazedi/protocol/wire/message_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "duvazedi/protocol/wire/testing/framing_test_util.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {
namespace {

using test::Contents;
using test::Frame;

// Collects the log lines of a test.
using LogCapture = logging::ScopedLogCapture;

// A reader over an in-memory socket; the consumer records each message and keeps
// its done closure unless |finish_at_once|.
class MessageReaderTest : public testing::Test {
 protected:
  void StartReader() {
    reader_ = base::MakeRefCounted<MessageReader>();
    reader_->set_closed_callback([this](int error) { closed_with_.push_back(error); });
    reader_->Init(&socket_, Consumer());
  }

  MessageReader::MessageReceivedCallback Consumer() {
    return base::Bind(&MessageReaderTest::OnMessage, base::Unretained(this));
  }

  void OnMessage(CompoundBuffer* message, const base::Closure& done) {
    received_.push_back(Contents(*message));
    reads_at_delivery_.push_back(socket_.read_count());
    if (finish_at_once_) {
      done.Run();
    } else {
      pending_done_.push_back(done);
    }
  }

  base::MessageLoop loop_;
  net::InMemoryStreamSocket socket_;
  scoped_refptr<MessageReader> reader_;
  bool finish_at_once_ = true;
  std::vector<std::string> received_;
  std::vector<int> reads_at_delivery_;
  std::vector<base::Closure> pending_done_;
  std::vector<int> closed_with_;
};

TEST_F(MessageReaderTest, FrameSplitAtEveryByteAcrossAsyncReads) {
  socket_.set_read_mode(net::InMemoryStreamSocket::Mode::kAsync);
  std::string stream = Frame("hello") + Frame("") + Frame("world!");
  socket_.AppendInputBytewise(stream);
  StartReader();
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"hello", "", "world!"}), received_);
  // Each message appeared on the read of its last byte: 9, 13 and 23 bytes in.
  EXPECT_EQ((std::vector<int>{9, 13, 23}), reads_at_delivery_);
}

TEST_F(MessageReaderTest, SeveralFramesInOneReadDeliveredInOrderWithoutNewRead) {
  socket_.AppendInput(Frame("a") + Frame("bb") + Frame("ccc"));
  socket_.AppendInput(Frame("d"));
  StartReader();
  loop_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"a", "bb", "ccc", "d"}), received_);
  // The first three came from one read; finishing "a" at once did not start a
  // read before "bb" and "ccc" were delivered, because they were already pending.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 2}), reads_at_delivery_);
}

// A peer that sends messages faster than they are handled does not hold the thread: what
// else is queued on it (a timer that ends the visit, the transport's acknowledgements) runs
// between two messages, not after the last one the peer sent.
TEST_F(MessageReaderTest, OtherTasksRunBetweenTheMessagesOfAFlood) {
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += Frame("m");
  socket_.AppendInput(flood);
  StartReader();
  size_t delivered_before_task = 0;
  loop_.PostTask("duvazedi::MessageReaderTest::Other",
                 [&] { delivered_before_task = received_.size(); });
  loop_.RunUntilIdle();
  EXPECT_EQ(1000u, received_.size());
  EXPECT_LE(delivered_before_task, 2u);
}

TEST_F(MessageReaderTest, NoReadWhileMessageUnfinished) {
  finish_at_once_ = false;
  socket_.AppendInput(Frame("one"));
  socket_.AppendInput(Frame("two"));
  StartReader();
  loop_.RunUntilIdle();
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(1, socket_.read_count());

  pending_done_[0].Run();
  loop_.RunUntilIdle();
  ASSERT_EQ(2u, received_.size());
  EXPECT_EQ("two", received_[1]);
}

TEST_F(MessageReaderTest, FinishingOnAnotherThreadResumesReadingHere) {
  finish_at_once_ = false;
  socket_.AppendInput(Frame("one"));
  socket_.AppendInput(Frame("two"));
  StartReader();
  loop_.RunUntilIdle();
  ASSERT_EQ(1u, received_.size());

  base::Thread worker("worker");
  ASSERT_TRUE(worker.Start());
  base::WaitableEvent finished(false, false);
  base::Closure done = pending_done_[0];
  worker.message_loop_proxy()->PostTask("duvazedi::MessageReaderTest::Finish", [&]() {
    done.Run();
    finished.Signal();
  });
  ASSERT_TRUE(finished.TimedWait(base::TimeDelta::FromSeconds(10)));
  // The read resumes only when this thread's loop runs the hop back.
  EXPECT_EQ(1, socket_.read_count());
  loop_.RunUntilIdle();
  worker.Stop();
  ASSERT_EQ(2u, received_.size());
  EXPECT_EQ("two", received_[1]);
}

TEST_F(MessageReaderTest, StopsAtEndOfStreamOrError) {
  struct Case {
    int end_result;
    bool logged;
  };
  // A reset is how a peer ends its stream: no error either.
  for (Case c : {Case{0, false}, Case{net::ERR_CONNECTION_CLOSED, false},
                 Case{net::ERR_CONNECTION_RESET, false}, Case{net::ERR_CONNECTION_ABORTED, true}}) {
    LogCapture logs;
    net::InMemoryStreamSocket socket;
    socket.set_read_mode(net::InMemoryStreamSocket::Mode::kAsync);
    socket.AppendInput(Frame("x"));
    socket.CloseInput(c.end_result);
    int messages = 0;
    auto reader = base::MakeRefCounted<MessageReader>();
    std::vector<int> closed_with;
    reader->set_closed_callback([&](int error) { closed_with.push_back(error); });
    reader->Init(&socket, [&](CompoundBuffer*, const base::Closure& done) {
      ++messages;
      done.Run();
    });
    loop_.RunUntilIdle();
    EXPECT_EQ(1, messages);
    // The owner hears once why: an end of stream reads as ERR_CONNECTION_CLOSED.
    EXPECT_EQ(std::vector<int>{c.end_result == 0 ? net::ERR_CONNECTION_CLOSED : c.end_result},
              closed_with);
    EXPECT_TRUE(reader->closed());
    // One read for the frame, one that saw the end; none after.
    EXPECT_EQ(2, socket.read_count()) << c.end_result;
    EXPECT_FALSE(socket.read_pending());
    EXPECT_EQ(c.logged, logs.Contains("Read() returned error " + std::to_string(c.end_result)));
  }
}

TEST_F(MessageReaderTest, OversizedFrameClosesTheChannel) {
  LogCapture logs;
  socket_.AppendInput(std::string("\x7f\xff\xff\xff", 4) + "junk");
  socket_.AppendInput(Frame("never"));
  StartReader();
  loop_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{net::ERR_MSG_TOO_BIG}, closed_with_);
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(reader_->closed());
  EXPECT_EQ(1, socket_.read_count());
  EXPECT_TRUE(logs.Contains("invalid length 2147483647"));
}

// Bytes allocated on the heap now (glibc's count; zero where a sanitizer replaces malloc).
int64_t HeapBytesInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// A peer that trickles a frame one byte per read must not make the reader hold a read
// buffer per byte: the reads share a buffer until it is full.
TEST_F(MessageReaderTest, TrickledBytesCostNoMoreThanTheBytes) {
  const std::string frame = Frame(std::string(60000, 'x'));
  socket_.AppendInputBytewise(frame.substr(0, frame.size() - 1));
  int64_t before = HeapBytesInUse();
  StartReader();
  loop_.RunUntilIdle();
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(59999, reader_->buffered_bytes());
  // 60000 one-byte reads into buffers of their own would hold 240 MB.
  EXPECT_LT(HeapBytesInUse() - before, 1 << 20);
  socket_.AppendInput(frame.substr(frame.size() - 1));
  loop_.RunUntilIdle();
  ASSERT_EQ(1u, received_.size());
  EXPECT_EQ(std::string(60000, 'x'), received_[0]);
}

// What a peer sent of a frame that never completes is let go when the channel ends,
// even while a done closure still holds the reader.
TEST_F(MessageReaderTest, UnfinishedFrameIsReleasedWhenTheChannelEnds) {
  for (bool peer_closes : {true, false}) {
    finish_at_once_ = false;
    net::InMemoryStreamSocket socket;
    socket.AppendInput(Frame("held"));
    socket.AppendInput(Frame(std::string(60000, 'y')).substr(0, 30004));
    auto reader = base::MakeRefCounted<MessageReader>();
    reader->Init(&socket, Consumer());
    loop_.RunUntilIdle();
    ASSERT_EQ(1u, pending_done_.size());
    pending_done_.back().Run();  // reading goes on into the unfinished frame
    loop_.RunUntilIdle();
    EXPECT_EQ(30000, reader->buffered_bytes());
    if (peer_closes) {
      socket.CloseInput(0);
      loop_.RunUntilIdle();
      EXPECT_TRUE(reader->closed());
    } else {
      reader->StopReading();
    }
    EXPECT_EQ(0, reader->buffered_bytes());
    pending_done_.clear();
    received_.clear();
  }
}

// The reader's bound is the channel's: a frame one byte over it closes the channel.
TEST_F(MessageReaderTest, FrameOverTheReadersBoundClosesTheChannel) {
  LogCapture logs;
  reader_ = base::MakeRefCounted<MessageReader>(MessageDecoder::kMaxSmallMessageSize);
  reader_->set_closed_callback([this](int error) { closed_with_.push_back(error); });
  socket_.AppendInput(Frame(std::string(MessageDecoder::kMaxSmallMessageSize, 'a')));
  socket_.AppendInput(std::string("\x00\x01\x00\x01", 4));
  reader_->Init(&socket_, Consumer());
  loop_.RunUntilIdle();
  EXPECT_EQ(1u, received_.size());
  EXPECT_EQ(std::vector<int>{net::ERR_MSG_TOO_BIG}, closed_with_);
  EXPECT_TRUE(logs.Contains("invalid length 65537 (the limit is 65536 bytes)"));
}

// An owner that stops the reader itself is not told anything afterwards.
TEST_F(MessageReaderTest, StoppedReaderReportsNothing) {
  socket_.AppendInput(std::string("\x7f\xff\xff\xff", 4));
  StartReader();  // fails at once; the report is still only posted
  reader_->StopReading();
  loop_.RunUntilIdle();
  EXPECT_TRUE(closed_with_.empty());
}

TEST(ProtobufMessageReaderTest, BadFrameSkippedAndEmptyFrameParses) {
  LogCapture logs;
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;

  EventMessage event;
  event.set_sequence_number(7);
  scoped_refptr<net::IOBufferWithSize> good = SerializeAndFrameMessage(event);
  socket.AppendInput(Frame("\xff\xff"));  // malformed varint
  socket.AppendInput(Frame(""));          // missing the required sequence_number
  socket.AppendInput(std::string(good->data(), good->size()));

  std::vector<int64_t> sequence_numbers;
  ProtobufMessageReader<EventMessage> reader;
  reader.Init(&socket, [&](EventMessage* message, const base::Closure& done) {
    sequence_numbers.push_back(message->sequence_number());
    done.Run();
  });
  loop.RunUntilIdle();
  EXPECT_EQ(std::vector<int64_t>{7}, sequence_numbers);
  EXPECT_TRUE(logs.Contains("Received message that is not a valid protocol buffer."));

  // For a type without required fields a zero-length frame is an empty message.
  net::InMemoryStreamSocket control_socket;
  control_socket.AppendInput(Frame(""));
  int empty_messages = 0;
  ProtobufMessageReader<ControlMessage> control_reader;
  control_reader.Init(&control_socket, [&](ControlMessage* message, const base::Closure& done) {
    if (!message->has_clipboard_event()) ++empty_messages;
    done.Run();
  });
  loop.RunUntilIdle();
  EXPECT_EQ(1, empty_messages);
}

// A peer that floods frames that do not parse costs a few log lines, not one each, and
// loses its channel once it has sent kMaxInvalidMessages of them.
TEST(ProtobufMessageReaderTest, InvalidMessagesAreLoggedAtABoundedRateThenCloseTheChannel) {
  LogCapture logs;
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += Frame("\xff\xff");
  socket.AppendInput(flood);
  EventMessage event;
  event.set_sequence_number(7);
  scoped_refptr<net::IOBufferWithSize> good = SerializeAndFrameMessage(event);
  socket.AppendInput(std::string(good->data(), good->size()));

  int delivered = 0;
  std::vector<int> closed_with;
  ProtobufMessageReader<EventMessage> reader;
  reader.Init(&socket, [&](EventMessage*, const base::Closure& done) {
    ++delivered;
    done.Run();
  });
  reader.set_closed_callback([&](int error) { closed_with.push_back(error); });
  loop.RunUntilIdle();
  EXPECT_EQ(0, delivered);
  EXPECT_EQ(std::vector<int>{net::ERR_INVALID_MESSAGES}, closed_with);
  // The first five, the 10th and the 100th with the count; then the reason for the close.
  EXPECT_EQ(7, logs.Count("Received message that is not a valid protocol buffer."));
  EXPECT_EQ(1, logs.Count("(100 times so far)"));
  EXPECT_EQ(1, logs.Count("Closing the channel: the peer sent 100 messages that are not valid."));
  EXPECT_LT(logs.Text().size(), 2000u);
  EXPECT_EQ(0, reader.message_reader()->buffered_bytes());
}

TEST(ProtobufMessageReaderTest, UnknownFieldsAreNotPassedOn) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  // flags = 4, then an unknown field 15.
  socket.AppendInput(Frame(std::string("\x08\x04\x78\x2a", 4)));
  std::string reserialised;
  ProtobufMessageReader<VideoPacket> reader;
  reader.Init(&socket, [&](VideoPacket* packet, const base::Closure& done) {
    reserialised = packet->SerializeAsString();
    done.Run();
  });
  loop.RunUntilIdle();
  EXPECT_EQ(std::string("\x08\x04", 2), reserialised);
}

TEST(ProtobufMessageReaderTest, MessageStaysValidUntilDone) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  EventMessage event;
  event.set_sequence_number(1);
  event.mutable_key_event()->set_keycode(65);
  event.mutable_key_event()->set_pressed(true);
  scoped_refptr<net::IOBufferWithSize> frame = SerializeAndFrameMessage(event);
  socket.AppendInput(std::string(frame->data(), frame->size()));
  socket.AppendInput(std::string(frame->data(), frame->size()));

  EventMessage* held = nullptr;
  base::Closure held_done;
  int count = 0;
  auto reader = std::make_unique<ProtobufMessageReader<EventMessage>>();
  reader->Init(&socket, [&](EventMessage* message, const base::Closure& done) {
    ++count;
    held = message;
    held_done = done;
  });
  loop.RunUntilIdle();
  ASSERT_EQ(1, count);
  // The reader going away does not free a message the consumer still holds.
  reader.reset();
  loop.RunUntilIdle();
  EXPECT_EQ(65, held->key_event().keycode());
  held_done.Run();
  held_done.Reset();
  loop.RunUntilIdle();
  EXPECT_EQ(1, count);
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
