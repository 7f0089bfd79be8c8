/*
 * Checks the framing of messages and drives both queueing writers against an in-memory socket
 * whose write mode, piece size, error and held writes are set per test. The writer tests queue
 * packets, run the message loop until idle, then compare the socket's bytes or write count, the
 * done closures and often the queue counters. Since Write only posts a task, the queue can be
 * inspected before the loop runs. Setting the writer to null drops the last reference once the
 * loop is idle, which is how the tests observe destruction.
 */
#include "duvazedi/protocol/wire/buffered_socket_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "base/thread.h"
#include "base/waitable_event.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/net_errors.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {
namespace {

using Mode = net::InMemoryStreamSocket::Mode;

// The length comes from the string, without a terminator, so "" makes a zero-byte packet.
scoped_refptr<net::IOBufferWithSize> Packet(const std::string& bytes) {
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(bytes.size());
  std::memcpy(buffer->data(), bytes.data(), bytes.size());
  return buffer;
}

TEST(SerializeAndFrameMessageTest, LengthThenPayload) {
  VideoPacket packet;
  // 300 bytes of data serialize to 303: one tag byte, a two-byte varint length because 300 exceeds
  // 127, and the data. As a prefix, 303 is 1 * 256 + 47, hence 0x01 0x2f.
  packet.set_data(std::string(300, 'v'));
  scoped_refptr<net::IOBufferWithSize> frame = SerializeAndFrameMessage(packet);
  std::string payload = packet.SerializeAsString();
  ASSERT_EQ(payload.size() + 4, frame->size());
  EXPECT_EQ(std::string({0, 0, 0x01, 0x2f}), std::string(frame->data(), 4));  // 303
  EXPECT_EQ(payload, std::string(frame->data() + 4, payload.size()));

  // With no field set the payload is empty, so the frame is just the prefix holding length 0.
  VideoPacket empty;
  frame = SerializeAndFrameMessage(empty);
  EXPECT_EQ(std::string(4, '\0'), std::string(frame->data(), frame->size()));
}

// Writes through the writer in every mode of the socket; the bytes arrive whole
// and in order and every done runs once, after its packet's last byte.
struct WriteCase {
  const char* name;
  Mode mode;
  int max_write_size;
};

class BufferedSocketWriterModesTest : public testing::TestWithParam<WriteCase> {};

TEST_P(BufferedSocketWriterModesTest, AllBytesInOrderEachDoneOnce) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_write_mode(GetParam().mode);
  socket.set_max_write_size(GetParam().max_write_size);
  auto writer = base::MakeRefCounted<BufferedSocketWriter>(loop.message_loop_proxy());
  writer->Init(&socket, BufferedSocketWriter::WriteFailedCallback());

  // The sizes are 12, 0, 1 and 100. With a limit of 7 the first packet needs two writes, 7 and 5,
  // while "x" fits in one under each limit. The empty packet must finish without bytes of its own.
  const std::vector<std::string> packets = {"first packet", "", "x", std::string(100, 'y')};
  std::vector<int> done_count(packets.size(), 0);
  std::vector<size_t> written_at_done(packets.size(), 0);
  std::string expected;
  for (size_t i = 0; i < packets.size(); ++i) {
    expected += packets[i];
    // The closure runs with the writer's lock held, so it reads only the socket; asking the writer
    // for its size here would deadlock.
    writer->Write(Packet(packets[i]), [&, i]() {
      ++done_count[i];
      written_at_done[i] = socket.written().size();
    });
  }
  // Nothing has been sent yet, as the posted tasks wait for the loop. The empty packet counts as a
  // chunk, and the bytes are 12 + 0 + 1 + 100 = 113.
  EXPECT_EQ(4, writer->GetBufferChunks());
  EXPECT_EQ(113, writer->GetBufferSize());
  loop.RunUntilIdle();

  EXPECT_EQ(expected, socket.written());
  size_t end = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    // The expected totals are 12, 12, 13 and 113. The empty packet finishes at 12 because it is
    // dropped on reaching the front, before "x" is written.
    end += packets[i].size();
    EXPECT_EQ(1, done_count[i]) << i;
    EXPECT_EQ(end, written_at_done[i]) << i;
  }
  EXPECT_EQ(0, writer->GetBufferChunks());
  EXPECT_EQ(0, writer->GetBufferSize());
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferedSocketWriterModesTest,
                         testing::Values(WriteCase{"sync", Mode::kSync, 0},
                                         WriteCase{"async", Mode::kAsync, 0},
                                         WriteCase{"sync_partial", Mode::kSync, 7},
                                         WriteCase{"async_partial", Mode::kAsync, 3},
                                         WriteCase{"sync_bytewise", Mode::kSync, 1}),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names,
                           // and they must be unique within the suite.
                           return std::string(info.param.name);
                         });

TEST(BufferedSocketWriterTest, PartialWritesShrinkTheBufferSize) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_max_write_size(4);
  // Held writes stay pending until released one at a time, which lets the test read the size after
  // each piece.
  socket.set_writes_held(true);
  auto writer = base::MakeRefCounted<BufferedSocketWriter>(loop.message_loop_proxy());
  writer->Init(&socket, BufferedSocketWriter::WriteFailedCallback());
  int done = 0;
  writer->Write(Packet("0123456789"), [&]() { ++done; });
  loop.RunUntilIdle();
  ASSERT_TRUE(socket.write_pending());

  std::vector<int> sizes;
  // Each release lets OnWritten count off a piece and post the DoWrite that starts the next one.
  // Ten bytes at 4 per write leave 6, 2 and 0; the done closure may run only at 0, and with
  // nothing left to write the loop ends.
  while (socket.write_pending()) {
    socket.ReleaseOneWrite();
    loop.RunUntilIdle();
    sizes.push_back(writer->GetBufferSize());
    EXPECT_EQ(sizes.back() == 0 ? 1 : 0, done);
  }
  EXPECT_EQ((std::vector<int>{6, 2, 0}), sizes);
  EXPECT_EQ(1, done);
}

// The mode selects the path the error takes: returned directly to DoWrite, or delivered later to
// OnWritten.
struct ErrorCase {
  const char* name;
  Mode mode;
};

class BufferedSocketWriterErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(BufferedSocketWriterErrorTest, ErrorRunsEveryDoneThenReportsOnce) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_write_mode(GetParam().mode);
  socket.set_write_error(net::ERR_CONNECTION_ABORTED);
  auto writer = base::MakeRefCounted<BufferedSocketWriter>(loop.message_loop_proxy());
  std::vector<std::string> events;
  // Done closures and the failure callback share one list, so their relative order is checked as
  // well as their number.
  writer->Init(&socket, [&](int error) { events.push_back("failed " + std::to_string(error)); });
  for (int i = 0; i < 3; ++i) {
    writer->Write(Packet("packet"),
                  [&events, i]() { events.push_back("done " + std::to_string(i)); });
  }
  loop.RunUntilIdle();
  // The first failed write discards all three packets in queue order, and only then is the failure
  // reported. The remaining posted DoWrite tasks find the writer closed, so there is no second
  // report.
  EXPECT_EQ((std::vector<std::string>{"done 0", "done 1", "done 2", "failed -103"}), events);
  EXPECT_EQ(0, writer->GetBufferChunks());
  EXPECT_EQ(0, writer->GetBufferSize());

  // Closed for good: later packets are queued, never sent, and released with the
  // writer.
  socket.set_write_error(net::OK);
  // The socket would accept writes again, so an unchanged count shows that the writer itself holds
  // the packet back.
  int writes = socket.write_count();
  bool late_done = false;
  writer->Write(Packet("late"), [&]() { late_done = true; });
  loop.RunUntilIdle();
  EXPECT_EQ(writes, socket.write_count());
  EXPECT_EQ(1, writer->GetBufferChunks());
  EXPECT_FALSE(late_done);
  // The closure refers to a local declared after |writer|, so the writer has to go before the
  // scope ends.
  writer = nullptr;
  EXPECT_TRUE(late_done);
  // Still three done entries and one failure: destroying the writer reports no further error.
  EXPECT_EQ(4u, events.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, BufferedSocketWriterErrorTest,
                         testing::Values(ErrorCase{"sync", Mode::kSync},
                                         ErrorCase{"async", Mode::kAsync}),
                         [](const testing::TestParamInfo<ErrorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(BufferedSocketWriterTest, CloseStopsWritingAndDestructionRunsDone) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  auto writer = base::MakeRefCounted<BufferedSocketWriter>(loop.message_loop_proxy());
  writer->Init(&socket, BufferedSocketWriter::WriteFailedCallback());
  int done = 0;
  // Closing comes first, so the task posted by the Write below still runs but returns before
  // reaching the socket.
  writer->Close();
  writer->Write(Packet("abc"), [&]() { ++done; });
  loop.RunUntilIdle();
  EXPECT_EQ(0, socket.write_count());
  EXPECT_EQ(0, done);
  writer = nullptr;
  EXPECT_EQ(1, done);
}

// This thread's loop does not run while the others queue, so all 150 packets are waiting when the
// drain starts. That tests concurrent appends first and the order of the bytes afterwards.
TEST(BufferedSocketWriterTest, WritesFromOtherThreads) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_write_mode(Mode::kAsync);
  socket.set_max_write_size(5);
  auto writer = base::MakeRefCounted<BufferedSocketWriter>(loop.message_loop_proxy());
  writer->Init(&socket, BufferedSocketWriter::WriteFailedCallback());

  constexpr int kThreads = 3;
  constexpr int kPacketsEach = 50;
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<base::Thread>> threads;
  base::WaitableEvent all_queued(true, false);
  std::atomic<int> threads_finished{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<base::Thread>("writer" + std::to_string(t)));
    ASSERT_TRUE(threads.back()->Start());
    // |t| is captured by value because the loop variable changes while the task runs; the rest is
    // shared by reference.
    threads.back()->message_loop_proxy()->PostTask("duvazedi::WriterTest::Write", [&, t]() {
      for (int i = 0; i < kPacketsEach; ++i) {
        // One letter for the thread plus ten digits make 11 bytes, which the limit of 5 splits
        // into writes of 5, 5 and 1.
        writer->Write(Packet(std::string(1, static_cast<char>('a' + t)) + "0123456789"),
                      [&]() { ++done; });
        // Takes the lock in competition with the other threads; the number depends on timing, so
        // it is not checked.
        writer->GetBufferChunks();
      }
      // The atomic increment gives each thread a different value, so exactly one of them signals.
      if (++threads_finished == kThreads) all_queued.Signal();
    });
  }
  ASSERT_TRUE(all_queued.TimedWait(base::TimeDelta::FromSeconds(10)));
  for (auto& thread : threads) thread->Stop();
  loop.RunUntilIdle();
  EXPECT_EQ(kThreads * kPacketsEach, done.load());
  // 3 threads * 50 packets * 11 bytes = 1650 bytes.
  ASSERT_EQ(static_cast<size_t>(kThreads * kPacketsEach * 11), socket.written().size());
  // Packets never interleave: each 11-byte record is one packet.
  for (size_t pos = 0; pos < socket.written().size(); pos += 11) {
    // The letter at |pos| is skipped because the order of the threads' packets is not fixed; the
    // ten digits after it must be unbroken.
    EXPECT_EQ("0123456789", socket.written().substr(pos + 1, 10)) << pos;
  }
}

TEST(BufferedDatagramWriterTest, OneWritePerPacket) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_write_mode(Mode::kAsync);
  auto writer = base::MakeRefCounted<BufferedDatagramWriter>(loop.message_loop_proxy());
  writer->Init(&socket, BufferedSocketWriterBase::WriteFailedCallback());
  int done = 0;
  writer->Write(Packet("datagram one"), [&]() { ++done; });
  writer->Write(Packet("two"), [&]() { ++done; });
  // A null closure is allowed; the packet's destructor skips it, so |done| ends at 2 for three
  // packets.
  writer->Write(Packet("three!"), base::Closure());
  loop.RunUntilIdle();
  EXPECT_EQ(3, socket.write_count());
  EXPECT_EQ("datagram onetwothree!", socket.written());
  EXPECT_EQ(2, done);
  EXPECT_EQ(0, writer->GetBufferSize());
}

TEST(BufferedDatagramWriterTest, ErrorDropsQueueAndDestructionRunsDone) {
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  socket.set_writes_held(true);
  auto writer = base::MakeRefCounted<BufferedDatagramWriter>(loop.message_loop_proxy());
  int failures = 0;
  writer->Init(&socket, [&](int error) { ++failures; });
  int done = 0;
  writer->Write(Packet("a"), [&]() { ++done; });
  writer->Write(Packet("b"), [&]() { ++done; });
  // Only "a" reaches the socket; "b" stays queued behind the pending write.
  loop.RunUntilIdle();
  socket.set_write_error(net::ERR_FAILED);
  socket.set_writes_held(false);
  loop.RunUntilIdle();
  // Whichever write meets the error, both closures run, since a packet is deleted when sent as
  // well as when discarded, and the failure is reported once.
  EXPECT_EQ(2, done);
  EXPECT_EQ(1, failures);

  // A packet queued on a closed datagram writer is released with the writer.
  writer->Write(Packet("c"), [&]() { ++done; });
  loop.RunUntilIdle();
  writer = nullptr;
  EXPECT_EQ(3, done);
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
