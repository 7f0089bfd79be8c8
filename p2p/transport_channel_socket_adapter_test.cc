/*
 * Checks how the socket adapter turns channel events into read and write completions, against a
 * fake channel that works wholly in memory. A test starts a read or write on the adapter, then
 * drives the fake, which calls the adapter straight back as its observer. Completions therefore
 * run inside the driving call, and results can be checked on the next line without a message loop.
 * The fixture pairs one fake with one adapter; tests that need another lifetime or a fresh state
 * build their own pair.
 */
#include "p2p/transport_channel_socket_adapter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/testing/scoped_log_capture.h"
#include "net/net_errors.h"

namespace jingle_glue {
namespace {

// The adapter registers itself here when constructed and clears the pointer when closed or
// destroyed. Deliver and SetWritable use the pointer unchecked, so call them only while an adapter
// is attached.
class FakeP2PChannel : public P2PChannel {
 public:
  ~FakeP2PChannel() override {
    // The adapter reacts by closing, which calls SetSocketObserver(nullptr) on this object in the
    // middle of its destruction. That works because the members are still alive while the
    // destructor body runs.
    if (socket_observer_) socket_observer_->OnChannelDestroyed();
  }
  void SetTransportObserver(Observer* observer) override {}
  void SetSocketObserver(Observer* observer) override { socket_observer_ = observer; }
  void Connect() override {}
  void AddRemoteCandidate(const Candidate&) override {}
  bool writable() const override { return writable_; }
  int SendPacket(const char* data, size_t size) override {
    // A negative send_result_ is returned as the errno failure and nothing is recorded. Otherwise
    // the packet size is returned, not send_result_ itself.
    if (send_result_ < 0) return send_result_;
    sent_.emplace_back(data, size);
    return static_cast<int>(size);
  }
  bool SetReceiveBufferSize(int) override { return true; }
  bool SetSendBufferSize(int) override { return true; }

  void Deliver(const std::string& packet) {
    socket_observer_->OnReadPacket(packet.data(), packet.size());
  }
  void SetWritable(bool writable) {
    // Set before the event, so that a write started from a completion callback already sees the
    // new state.
    writable_ = writable;
    socket_observer_->OnWritableState(writable);
  }

  Observer* socket_observer_ = nullptr;
  bool writable_ = true;
  int send_result_ = 0;
  std::vector<std::string> sent_;
};

class TransportChannelSocketAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override { adapter_ = std::make_unique<TransportChannelSocketAdapter>(&channel_); }
  // The adapter's destructor detaches through the channel, so it must go while channel_ is alive.
  // After a test that has reset it already, this does nothing.
  void TearDown() override { adapter_.reset(); }
  // |out| must stay valid until the callback runs. Destroying the adapter drops a pending callback
  // without running it, so a test may end with one outstanding.
  net::CompletionCallback Record(int* out) {
    return net::CompletionCallback([out](int result) { *out = result; });
  }

  // What the adapter says about dropped data.
  logging::ScopedLogCapture log_;
  FakeP2PChannel channel_;
  std::unique_ptr<TransportChannelSocketAdapter> adapter_;
};

TEST_F(TransportChannelSocketAdapterTest, ReadCompletesWithOnePacket) {
  auto buffer = base::MakeRefCounted<net::IOBuffer>(100);
  int result = 0;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter_->Read(buffer.get(), 100, Record(&result)));
  channel_.Deliver("hello");
  EXPECT_EQ(5, result);
  EXPECT_EQ("hello", std::string(buffer->data(), 5));
}

TEST_F(TransportChannelSocketAdapterTest, PacketWithoutReadIsDroppedWithWarning) {
  channel_.Deliver("lost");
  EXPECT_EQ(std::vector<std::string>{"Data was received without a callback. Dropping the packet."},
            log_.Messages());
}

TEST_F(TransportChannelSocketAdapterTest, OversizedPacketIsCutToTheBuffer) {
  auto buffer = base::MakeRefCounted<net::IOBuffer>(1500);
  int result = 0;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter_->Read(buffer.get(), 1500, Record(&result)));
  // Of the 2000 bytes, 1500 are copied and reported, and the other 500 are lost: the next read
  // would not return them.
  channel_.Deliver(std::string(2000, 'x'));
  EXPECT_EQ(1500, result);
  EXPECT_EQ(std::vector<std::string>{"Data buffer is smaller than the received packet. Dropping "
                                     "the data that doesn't fit."},
            log_.Messages());
}

TEST_F(TransportChannelSocketAdapterTest, SecondReadIsFatal) {
  auto buffer = base::MakeRefCounted<net::IOBuffer>(10);
  int result = 0;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter_->Read(buffer.get(), 10, Record(&result)));
  EXPECT_DEATH(adapter_->Read(buffer.get(), 10, Record(&result)), "Check failed: ");
}

TEST_F(TransportChannelSocketAdapterTest, WriteResults) {
  struct Case {
    bool writable;
    int send_result;
    int expected;
  } cases[] = {
      {true, 0, 3},                             // sent at once
      {true, -EWOULDBLOCK, net::OK},            // dropped, counted as sent
      {true, -EMSGSIZE, net::ERR_MSG_TOO_BIG},  // mapped error
      {true, -EIO, net::ERR_FAILED},
      {false, 0, net::ERR_IO_PENDING},  // held until writable
  };
  // A new pair for each case keeps a write left pending by one from tripping the CHECK in another.
  for (const Case& c : cases) {
    FakeP2PChannel channel;
    channel.writable_ = c.writable;
    channel.send_result_ = c.send_result;
    TransportChannelSocketAdapter adapter(&channel);
    auto buffer = base::MakeRefCounted<net::StringIOBuffer>("abc");
    int result = 0;
    // The outcome is Write's return value; no case here reaches the callback.
    EXPECT_EQ(c.expected, adapter.Write(buffer.get(), 3, Record(&result)))
        << "writable=" << c.writable << " send_result=" << c.send_result;
  }
}

TEST_F(TransportChannelSocketAdapterTest, HeldWriteIsSentWhenWritable) {
  channel_.writable_ = false;
  auto buffer = base::MakeRefCounted<net::StringIOBuffer>("abc");
  int result = 0;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter_->Write(buffer.get(), 3, Record(&result)));
  channel_.SetWritable(true);
  EXPECT_EQ(3, result);
  ASSERT_EQ(1u, channel_.sent_.size());
  EXPECT_EQ("abc", channel_.sent_[0]);
}

// The held packet's send fails once the channel is writable (a send error, a full socket
// buffer): the packet is dropped and the write completes, so the stream above can go on
// sending; the channel may never signal writable again.
TEST_F(TransportChannelSocketAdapterTest, HeldWriteThatCannotBeSentIsDroppedAndCompletes) {
  channel_.writable_ = false;
  auto buffer = base::MakeRefCounted<net::StringIOBuffer>("abc");
  // Starts at something other than net::OK, so the check below proves that the callback ran.
  int result = 1;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter_->Write(buffer.get(), 3, Record(&result)));
  channel_.send_result_ = -EWOULDBLOCK;
  channel_.SetWritable(true);
  EXPECT_EQ(net::OK, result);
  channel_.send_result_ = 0;
  // Would die on the adapter's CHECK if the first write were still pending. The single recorded
  // "abc" is this second packet, as the dropped one is not sent again.
  EXPECT_EQ(3, adapter_->Write(buffer.get(), 3, Record(&result)));
  EXPECT_EQ(std::vector<std::string>{"abc"}, channel_.sent_);
}

TEST_F(TransportChannelSocketAdapterTest, CloseCompletesReadThenWrite) {
  channel_.writable_ = false;
  std::vector<std::string> order;
  auto read_buffer = base::MakeRefCounted<net::IOBuffer>(10);
  auto write_buffer = base::MakeRefCounted<net::StringIOBuffer>("abc");
  adapter_->Read(read_buffer.get(), 10, net::CompletionCallback([&](int r) {
                   order.push_back("read " + std::to_string(r));
                 }));
  adapter_->Write(write_buffer.get(), 3, net::CompletionCallback([&](int r) {
                    order.push_back("write " + std::to_string(r));
                  }));
  adapter_->Close(net::ERR_CONNECTION_CLOSED);
  EXPECT_EQ((std::vector<std::string>{"read -100", "write -100"}), order);
  int result = 0;
  // A closed adapter returns the stored error at once and does not keep the callback.
  EXPECT_EQ(net::ERR_CONNECTION_CLOSED, adapter_->Read(read_buffer.get(), 10, Record(&result)));
}

TEST_F(TransportChannelSocketAdapterTest, ChannelDestructionAbortsPendingRead) {
  auto channel = std::make_unique<FakeP2PChannel>();
  TransportChannelSocketAdapter adapter(channel.get());
  auto buffer = base::MakeRefCounted<net::IOBuffer>(10);
  int result = 0;
  ASSERT_EQ(net::ERR_IO_PENDING, adapter.Read(buffer.get(), 10, Record(&result)));
  // The adapter forgets the channel during this call, so its own destructor, which runs later,
  // does not touch the freed object.
  channel.reset();
  EXPECT_EQ(net::ERR_CONNECTION_ABORTED, result);
  EXPECT_EQ(net::ERR_CONNECTION_ABORTED, adapter.Write(buffer.get(), 1, Record(&result)));
}

TEST_F(TransportChannelSocketAdapterTest, DestructionRunsCallback) {
  bool destroyed = false;
  adapter_->SetOnDestroyedCallback(base::Closure([&] { destroyed = true; }));
  // Reset here, while the captured local is still in scope, rather than left to TearDown.
  adapter_.reset();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace jingle_glue
