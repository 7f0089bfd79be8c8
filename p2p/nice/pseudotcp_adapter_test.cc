#include "p2p/nice/pseudotcp_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "net/net_errors.h"

namespace jingle_glue {
namespace {

// One end of an in-memory datagram link. Packets reach the peer through posted tasks;
// a share of them can be lost, and writes can be made to complete asynchronously.
class FakeDatagramSocket : public net::Socket {
 public:
  void set_peer(FakeDatagramSocket* peer) { peer_ = peer->weak_factory_.GetWeakPtr(); }
  void set_loss_percent(int percent) { loss_percent_ = percent; }
  void set_async_writes(bool async) { async_writes_ = async; }
  // The next |count| packets written are lost.
  void set_drop_next(int count) { drop_next_ = count; }
  // The first write waits |ms| before it leaves and completes, as one does in the datagram
  // adapter until the channel has a route.
  void set_hold_first_write_ms(int ms) { hold_first_write_ms_ = ms; }
  int packets_written() const { return packets_written_; }

  int Read(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override {
    if (!incoming_.empty()) return TakePacket(buf, buf_len);
    read_buffer_ = buf;
    read_size_ = buf_len;
    read_callback_ = callback;
    return net::ERR_IO_PENDING;
  }

  int Write(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override {
    ++packets_written_;
    std::string packet(buf->data(), static_cast<size_t>(buf_len));
    if (packets_written_ == 1 && hold_first_write_ms_ > 0) {
      base::WeakPtr<FakeDatagramSocket> peer = peer_;
      base::MessageLoop::current()->PostDelayedTask(
          "FakeDatagramSocket::HeldWrite", base::Closure([peer, packet, callback, buf_len] {
            if (peer) peer->Receive(packet);
            callback.Run(buf_len);
          }),
          hold_first_write_ms_);
      return net::ERR_IO_PENDING;
    }
    bool lost = static_cast<int>(rng_() % 100) < loss_percent_;
    if (drop_next_ > 0) {
      --drop_next_;
      lost = true;
    }
    if (!lost) {
      base::WeakPtr<FakeDatagramSocket> peer = peer_;
      base::MessageLoop::current()->PostTask("FakeDatagramSocket::Deliver",
                                             base::Closure([peer, packet] {
                                               if (peer) peer->Receive(packet);
                                             }));
    }
    if (!async_writes_) return buf_len;
    base::WeakPtr<FakeDatagramSocket> self = weak_factory_.GetWeakPtr();
    base::MessageLoop::current()->PostTask(
        "FakeDatagramSocket::WriteDone",
        base::Closure([callback, buf_len] { callback.Run(buf_len); }));
    return net::ERR_IO_PENDING;
  }

  bool SetReceiveBufferSize(int32_t) override { return true; }
  bool SetSendBufferSize(int32_t) override { return true; }

 private:
  void Receive(const std::string& packet) {
    incoming_.push_back(packet);
    if (read_callback_.is_null()) return;
    scoped_refptr<net::IOBuffer> buffer = std::move(read_buffer_);
    int result = TakePacket(buffer.get(), read_size_);
    base::ResetAndRun(read_callback_, result);
  }
  int TakePacket(net::IOBuffer* buf, int size) {
    std::string packet = std::move(incoming_.front());
    incoming_.pop_front();
    int n = std::min<int>(size, static_cast<int>(packet.size()));
    std::memcpy(buf->data(), packet.data(), static_cast<size_t>(n));
    return n;
  }

  base::WeakPtr<FakeDatagramSocket> peer_;
  std::deque<std::string> incoming_;
  scoped_refptr<net::IOBuffer> read_buffer_;
  int read_size_ = 0;
  net::CompletionCallback read_callback_;
  int loss_percent_ = 0;
  int drop_next_ = 0;
  int hold_first_write_ms_ = 0;
  bool async_writes_ = false;
  int packets_written_ = 0;
  std::mt19937 rng_{7};
  base::WeakPtrFactory<FakeDatagramSocket> weak_factory_{this};
};

// Pumps bytes through a stream socket until |data| is written or a failure.
class Sender {
 public:
  Sender(net::StreamSocket* socket, std::string data) : socket_(socket), data_(std::move(data)) {}
  void Start() { WriteMore(); }
  bool done() const { return offset_ == data_.size(); }
  int error() const { return error_; }

 private:
  void WriteMore() {
    while (offset_ < data_.size()) {
      size_t chunk = std::min<size_t>(16384, data_.size() - offset_);
      auto buffer = base::MakeRefCounted<net::StringIOBuffer>(data_.substr(offset_, chunk));
      int result = socket_->Write(buffer.get(), static_cast<int>(chunk),
                                  net::CompletionCallback([this](int r) { OnWritten(r); }));
      if (result == net::ERR_IO_PENDING) return;
      if (!Advance(result)) return;
    }
  }
  void OnWritten(int result) {
    if (Advance(result)) WriteMore();
  }
  bool Advance(int result) {
    if (result <= 0) {
      error_ = result;
      return false;
    }
    offset_ += static_cast<size_t>(result);
    return true;
  }

  net::StreamSocket* socket_;
  std::string data_;
  size_t offset_ = 0;
  int error_ = 0;
};

class Receiver {
 public:
  Receiver(net::StreamSocket* socket, size_t expected) : socket_(socket), expected_(expected) {}
  void Start() { ReadMore(); }
  bool done() const { return received_.size() >= expected_; }
  const std::string& received() const { return received_; }

 private:
  void ReadMore() {
    while (!done()) {
      buffer_ = base::MakeRefCounted<net::IOBuffer>(8192);
      int result = socket_->Read(buffer_.get(), 8192, net::CompletionCallback([this](int r) {
                                   if (Take(r)) ReadMore();
                                 }));
      if (result == net::ERR_IO_PENDING) return;
      if (!Take(result)) return;
    }
  }
  bool Take(int result) {
    if (result <= 0) return false;
    received_.append(buffer_->data(), static_cast<size_t>(result));
    return true;
  }

  net::StreamSocket* socket_;
  size_t expected_;
  scoped_refptr<net::IOBuffer> buffer_;
  std::string received_;
};

std::string Pattern(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class PseudoTcpAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto host_socket = std::make_unique<FakeDatagramSocket>();
    auto client_socket = std::make_unique<FakeDatagramSocket>();
    host_socket->set_peer(client_socket.get());
    client_socket->set_peer(host_socket.get());
    host_link_ = host_socket.get();
    client_link_ = client_socket.get();
    host_ = std::make_unique<PseudoTcpAdapter>(std::move(host_socket));
    client_ = std::make_unique<PseudoTcpAdapter>(std::move(client_socket));
    for (PseudoTcpAdapter* a : {host_.get(), client_.get()}) {
      a->SetSendBufferSize(292864);
      a->SetReceiveBufferSize(262144);
      a->SetNoDelay(true);
      a->SetAckDelay(10);
    }
  }

  void ConnectBoth() {
    int host_result = 1, client_result = 1;
    ASSERT_EQ(net::ERR_IO_PENDING,
              host_->Connect(net::CompletionCallback([&](int r) { host_result = r; })));
    ASSERT_EQ(net::ERR_IO_PENDING,
              client_->Connect(net::CompletionCallback([&](int r) { client_result = r; })));
    ASSERT_TRUE(base::RunLoopUntil([&] { return host_result != 1 && client_result != 1; }));
    ASSERT_EQ(net::OK, host_result);
    ASSERT_EQ(net::OK, client_result);
    EXPECT_TRUE(host_->IsConnected());
    EXPECT_TRUE(client_->IsConnected());
  }

  void TransferBothWays(size_t size) {
    std::string up = Pattern(size, 1), down = Pattern(size, 2);
    Sender send_up(client_.get(), up), send_down(host_.get(), down);
    Receiver recv_up(host_.get(), size), recv_down(client_.get(), size);
    recv_up.Start();
    recv_down.Start();
    send_up.Start();
    send_down.Start();
    ASSERT_TRUE(base::RunLoopUntil([&] { return recv_up.done() && recv_down.done(); }))
        << "up " << recv_up.received().size() << " down " << recv_down.received().size();
    EXPECT_TRUE(recv_up.received() == up);
    EXPECT_TRUE(recv_down.received() == down);
  }

  base::MessageLoop loop_;
  FakeDatagramSocket* host_link_ = nullptr;
  FakeDatagramSocket* client_link_ = nullptr;
  std::unique_ptr<PseudoTcpAdapter> host_;
  std::unique_ptr<PseudoTcpAdapter> client_;
};

TEST_F(PseudoTcpAdapterTest, SimultaneousOpenAndTransfer) {
  ConnectBoth();
  TransferBothWays(1 << 20);
}

TEST_F(PseudoTcpAdapterTest, SurvivesPacketLoss) {
  host_link_->set_loss_percent(10);
  client_link_->set_loss_percent(10);
  ConnectBoth();
  TransferBothWays(200 * 1024);
}

// While a datagram write is in flight further engine output waits in a short queue, and
// beyond it is dropped but reported as sent; the engine's retransmission still gets every
// byte through.
TEST_F(PseudoTcpAdapterTest, PendingSocketWritesQueueOrDropOutputButStreamCompletes) {
  host_link_->set_async_writes(true);
  client_link_->set_async_writes(true);
  ConnectBoth();
  TransferBothWays(32 * 1024);
}

// Both ends connect at once and the client's connect is lost (both copies). The client
// opens on the host's connect and writes at once, so its data reaches the host ahead of
// the connect's retransmission. That data must not need a retransmission of its own: it
// is there for the host to read as soon as the host has opened.
TEST_F(PseudoTcpAdapterTest, DataAheadOfALostConnectIsReadyWhenTheStreamOpens) {
  const std::string hello = Pattern(300, 3);
  int host_result = 1, client_result = 1;
  ASSERT_EQ(net::ERR_IO_PENDING,
            host_->Connect(net::CompletionCallback([&](int r) { host_result = r; })));
  client_link_->set_drop_next(2);
  Sender send(client_.get(), hello);
  ASSERT_EQ(net::ERR_IO_PENDING, client_->Connect(net::CompletionCallback([&](int r) {
    client_result = r;
    send.Start();
  })));
  loop_.RunUntilIdle();
  ASSERT_EQ(net::OK, client_result);
  EXPECT_TRUE(send.done());
  EXPECT_EQ(1, host_result);  // still waiting for the client's connect
  ASSERT_TRUE(base::RunLoopUntil([&] { return host_result != 1; }));
  ASSERT_EQ(net::OK, host_result);
  loop_.RunUntilIdle();
  Receiver receive(host_.get(), hello.size());
  receive.Start();
  EXPECT_TRUE(receive.done()) << "read " << receive.received().size() << " bytes";
  EXPECT_TRUE(receive.received() == hello);
}

// A stream's connect segment waits in a pending socket write (the channel has no route
// yet). Its copy must still follow, so losing the first costs no retransmission timeout:
// the peer opens as soon as the posted writes and deliveries have run.
TEST_F(PseudoTcpAdapterTest, ConnectHeldInAPendingWriteIsStillSentTwice) {
  client_link_->set_async_writes(true);
  client_link_->set_drop_next(1);
  int host_result = 1, client_result = 1;
  ASSERT_EQ(net::ERR_IO_PENDING,
            host_->Connect(net::CompletionCallback([&](int r) { host_result = r; })));
  ASSERT_EQ(net::ERR_IO_PENDING,
            client_->Connect(net::CompletionCallback([&](int r) { client_result = r; })));
  loop_.RunUntilIdle();
  EXPECT_EQ(net::OK, host_result);
  EXPECT_EQ(net::OK, client_result);
}

// The client's connect waits in its socket for most of a second before it leaves (the
// channel had no route yet). The engine must not take that wait for the round trip: its
// first sample sets the retransmission timeout to three times itself, so a data segment
// lost next (both copies) would wait 2.7 s; with the true round trip it waits the engine's
// least timeout, 1 s.
TEST_F(PseudoTcpAdapterTest, AConnectThatWaitedDoesNotStretchRetransmission) {
  client_link_->set_hold_first_write_ms(900);
  ConnectBoth();
  client_link_->set_drop_next(2);
  const std::string data = Pattern(1000, 4);
  Sender send(client_.get(), data);
  Receiver receive(host_.get(), data.size());
  const base::TimeTicks start = base::TimeTicks::Now();
  receive.Start();
  send.Start();
  ASSERT_TRUE(base::RunLoopUntil([&] { return receive.done(); }));
  EXPECT_LT((base::TimeTicks::Now() - start).InMilliseconds(), 2000);
  EXPECT_TRUE(receive.received() == data);
}

TEST_F(PseudoTcpAdapterTest, ConnectTwiceFailsAndPeerAddressIsUnspecified) {
  ConnectBoth();
  EXPECT_EQ(net::OK, host_->Connect(net::CompletionCallback([](int) {})));
  net::IPEndPoint peer;
  EXPECT_EQ(net::OK, host_->GetPeerAddress(&peer));
  EXPECT_EQ("0.0.0.0", peer.address);
  EXPECT_EQ(0, peer.port);
  EXPECT_EQ(net::ERR_FAILED, host_->GetLocalAddress(&peer));
}

TEST_F(PseudoTcpAdapterTest, DestroyingOneEndWithPendingReadIsSafe) {
  ConnectBoth();
  auto buffer = base::MakeRefCounted<net::IOBuffer>(100);
  bool called = false;
  ASSERT_EQ(net::ERR_IO_PENDING,
            client_->Read(buffer.get(), 100, net::CompletionCallback([&](int) { called = true; })));
  client_.reset();
  base::RunLoopUntil([] { return false; },
                     base::TimeDelta::FromMilliseconds(200));  // let packets drain
  EXPECT_FALSE(called);  // Disconnect drops callbacks without running them.
}

}  // namespace
}  // namespace jingle_glue
