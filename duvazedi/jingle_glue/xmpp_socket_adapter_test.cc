/*
 * Drives the adapter through a scripted socket and TLS layer, with no network, and checks delegate
 * events, recorded errors, queue sizes and the bytes that reach the socket. ScriptedFactory
 * publishes raw pointers to the sockets it creates in Sockets, so a test can complete a connect,
 * read or write by hand at a chosen moment. Completions run the adapter's callbacks synchronously
 * inside the test's call; work the adapter posts waits until the message loop is run.
 * RecordingDelegate joins events into one string, which makes their order part of each comparison.
 */
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/message_loop.h"
#include "base/testing/test_name.h"
#include "net/net_errors.h"

namespace duvazedi {
namespace {

using xmpp::AsyncStream;

// A stream socket driven by the test: connects, reads and (once its sync budget is used
// up) writes complete only when the test says so.
class ScriptedSocket : public XmppTransportSocket {
 public:
  // Connect
  int connect_result = net::ERR_IO_PENDING;
  // Becomes the socket's os_error() when Connect is called, alongside connect_result.
  int connect_os_error = 0;
  // Bytes accepted synchronously before writes go pending.
  size_t write_budget = 1 << 20;
  // Collects bytes from both immediate and completed pending writes, in the order the socket took
  // them.
  std::string written;
  bool disconnected = false;
  // Runs inside Disconnect, which lets a test call back into the adapter while it is closing.
  std::function<void()> on_disconnect;

  int Connect(const net::CompletionCallback& cb) override {
    os_error_ = connect_os_error;
    // The callback is kept just for the pending case; a result returned directly must not be
    // reported a second time.
    if (connect_result == net::ERR_IO_PENDING) connect_cb_ = cb;
    return connect_result;
  }
  void CompleteConnect(int rv, int os_error = 0) {
    os_error_ = os_error;
    base::ResetAndRun(connect_cb_, rv);
  }
  bool connect_pending() const { return !connect_cb_.is_null(); }

  void Disconnect() override {
    disconnected = true;
    // Dropping the callbacks means an outstanding read or write does not complete after a
    // disconnect.
    read_cb_.Reset();
    write_cb_.Reset();
    if (on_disconnect) on_disconnect();
  }
  bool IsConnected() const override { return !disconnected; }
  int GetPeerAddress(net::IPEndPoint*) const override { return net::ERR_FAILED; }
  int GetLocalAddress(net::IPEndPoint*) const override { return net::ERR_FAILED; }
  bool SetReceiveBufferSize(int32_t) override { return false; }
  bool SetSendBufferSize(int32_t) override { return false; }
  int os_error() const override { return os_error_; }
  // Withdraws the read and leaves the socket connected, as the switch to TLS requires.
  void CancelRead() override {
    read_cb_.Reset();
    read_buf_ = nullptr;
  }

  int Read(net::IOBuffer* buf, int len, const net::CompletionCallback& cb) override {
    // Reads do not complete at once here, so data reaches the adapter just when a test calls
    // Deliver.
    read_buf_ = buf;
    read_len_ = len;
    read_cb_ = cb;
    return net::ERR_IO_PENDING;
  }
  bool read_pending() const { return !read_cb_.is_null(); }
  // Completes the outstanding read with |data|, or with |rv| when |data| is empty.
  void Deliver(const std::string& data, int rv = 0, int os_error = 0) {
    // Needs an outstanding read, so calling this also proves that the adapter is reading.
    ASSERT_TRUE(read_pending());
    os_error_ = os_error;
    // Non-empty data replaces rv with its size. Empty data passes rv through: 0 acts as the peer
    // closing, a negative value as a failure.
    if (!data.empty()) {
      ASSERT_LE(data.size(), static_cast<size_t>(read_len_));
      memcpy(read_buf_->data(), data.data(), data.size());
      rv = static_cast<int>(data.size());
    }
    // Released before the callback runs, because the adapter usually issues its next Read from
    // inside it and that buffer must be kept.
    read_buf_ = nullptr;
    base::ResetAndRun(read_cb_, rv);
  }

  int Write(net::IOBuffer* buf, int len, const net::CompletionCallback& cb) override {
    // Checked before the budget, so a test can let earlier writes through and then make the next
    // one fail.
    if (write_error != net::OK) {
      os_error_ = write_os_error;
      return write_error;
    }
    // With the budget used up, the write is held by reference until CompleteWrite.
    if (write_budget == 0) {
      write_buf_ = buf;
      write_len_ = len;
      write_cb_ = cb;
      return net::ERR_IO_PENDING;
    }
    // A budget of 300 and a 5000-byte write return 300 and leave a budget of 0, so the following
    // write goes pending.
    size_t n = std::min(write_budget, static_cast<size_t>(len));
    write_budget -= n;
    written.append(buf->data(), n);
    return static_cast<int>(n);
  }
  bool write_pending() const { return !write_cb_.is_null(); }
  // The socket drains: the pending write takes up to |n| bytes.
  void CompleteWrite(size_t n) {
    ASSERT_TRUE(write_pending());
    // Taking fewer bytes than were offered makes a short write, whose remainder the adapter has to
    // send again.
    n = std::min(n, static_cast<size_t>(write_len_));
    written.append(write_buf_->data(), n);
    write_buf_ = nullptr;
    // The adapter flushes from inside this callback, so write_pending() is true again on return if
    // bytes remain.
    base::ResetAndRun(write_cb_, static_cast<int>(n));
  }
  int write_error = net::OK;
  int write_os_error = 0;

 private:
  int os_error_ = 0;
  net::CompletionCallback connect_cb_;
  scoped_refptr<net::IOBuffer> read_buf_;
  int read_len_ = 0;
  net::CompletionCallback read_cb_;
  scoped_refptr<net::IOBuffer> write_buf_;
  int write_len_ = 0;
  net::CompletionCallback write_cb_;
};

// TLS stand-in: a scripted socket that owns the transport it was layered on.
class ScriptedTls : public ScriptedSocket {
 public:
  // Owning the transport keeps the test's pointer to it usable after the TLS switch.
  explicit ScriptedTls(std::unique_ptr<net::StreamSocket> transport)
      : transport_(std::move(transport)) {}
  net::StreamSocket* transport() { return transport_.get(); }

 private:
  std::unique_ptr<net::StreamSocket> transport_;
};

// The socket pointers are borrowed from the adapter. They stay usable after a close, since the
// adapter keeps its last socket until the next Connect or its own destruction, and so a test can
// still inspect that socket.
struct Sockets {
  ScriptedSocket* tcp = nullptr;
  ScriptedTls* tls = nullptr;
  bool fail_transport = false;
  std::string tls_domain;
  std::string tls_ca_file;
};

class ScriptedFactory : public XmppSocketFactory {
 public:
  explicit ScriptedFactory(Sockets* sockets) : sockets_(sockets) {}
  std::unique_ptr<XmppTransportSocket> CreateTransport(const std::string&, uint16_t,
                                                       const ProxyConfig&) override {
    // Stands for a socket object that could not be made, which the adapter reports as ENOMEM.
    if (sockets_->fail_transport) return nullptr;
    auto socket = std::make_unique<ScriptedSocket>();
    // Taken before ownership goes to the caller.
    sockets_->tcp = socket.get();
    return socket;
  }
  std::unique_ptr<net::StreamSocket> CreateTls(std::unique_ptr<net::StreamSocket> transport,
                                               const std::string& host_name,
                                               const std::string& ca_file) override {
    sockets_->tls_domain = host_name;
    sockets_->tls_ca_file = ca_file;
    auto tls = std::make_unique<ScriptedTls>(std::move(transport));
    sockets_->tls = tls.get();
    return tls;
  }

 private:
  Sockets* sockets_;
};

// Records events the way the engine sees them, draining reads as the engine does.
class RecordingDelegate : public AsyncStream::Delegate {
 public:
  explicit RecordingDelegate(AsyncStream* stream) : stream_(stream) {}
  void OnStreamConnected() override { events += "connected;"; }
  void OnStreamTlsConnected() override { events += "tls;"; }
  void OnStreamRead() override {
    events += "read;";
    // Smaller than some deliveries could be, so the loop may need several Reads; it ends on a
    // successful Read of 0 bytes.
    char buf[100];
    size_t n = 0;
    while (stream_->Read(buf, sizeof(buf), &n) && n > 0) received.append(buf, n);
  }
  void OnStreamClosed() override { events += "closed;"; }
  void OnStreamAuthenticationError() override { events += "auth;"; }

  std::string events;
  std::string received;

 private:
  AsyncStream* stream_;
};

class XmppSocketAdapterTest : public ::testing::Test {
 protected:
  // The adapter starts closed with no socket; sockets_.tcp is null until a test connects.
  XmppSocketAdapterTest() {
    XmppSocketAdapter::Settings settings;
    settings.ca_file = "/tmp/test-ca.pem";
    adapter_ =
        std::make_unique<XmppSocketAdapter>(settings, std::make_unique<ScriptedFactory>(&sockets_));
    delegate_ = std::make_unique<RecordingDelegate>(adapter_.get());
    adapter_->SetDelegate(delegate_.get());
  }

  bool Connect() { return adapter_->Connect({"xmpp.example.net", 5222}); }
  void Open() {
    ASSERT_TRUE(Connect());
    // Completes the connect directly, so the stream is open without running the message loop.
    sockets_.tcp->CompleteConnect(net::OK);
    ASSERT_EQ(AsyncStream::STATE_OPEN, adapter_->state());
  }
  void OpenTls() {
    Open();
    ASSERT_TRUE(adapter_->StartTls("example.net"));
    sockets_.tls->CompleteConnect(net::OK);
    ASSERT_EQ(AsyncStream::STATE_TLS_OPEN, adapter_->state());
  }
  bool Write(const std::string& s) { return adapter_->Write(s.data(), s.size()); }
  // Repeats a to z, so index 25 is z and index 26 is a again. Lost or reordered pieces show up in
  // a comparison unless they shift the text by a multiple of 26.
  std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }

  // Declared first so that it is destroyed last: the adapter posts to the current message loop and
  // needs one to exist.
  base::MessageLoop loop_;
  Sockets sockets_;
  std::unique_ptr<XmppSocketAdapter> adapter_;
  std::unique_ptr<RecordingDelegate> delegate_;
};

TEST_F(XmppSocketAdapterTest, WriteWhileConnectingIsQueuedAndSentByTheNextWrite) {
  ASSERT_TRUE(Connect());
  EXPECT_EQ(AsyncStream::STATE_CONNECTING, adapter_->state());
  // False here says the stream is not open yet; the queue length on the next line shows the bytes
  // were kept.
  EXPECT_FALSE(Write("<stream>"));
  EXPECT_EQ(8u, adapter_->write_buffer_length());

  sockets_.tcp->CompleteConnect(net::OK);
  EXPECT_EQ("connected;", delegate_->events);
  // The plain connected event does not flush: a write made from inside it (the engine's
  // stream header) goes out after what was queued.
  EXPECT_EQ("", sockets_.tcp->written);

  // The queue is not empty, so these 7 bytes are appended to the waiting 8 and the 15 go out
  // together.
  EXPECT_TRUE(Write("<more/>"));
  EXPECT_EQ("<stream><more/>", sockets_.tcp->written);
  EXPECT_EQ(0u, adapter_->write_buffer_length());
}

TEST_F(XmppSocketAdapterTest, QueueFromConnectingIsSentOnTheFirstWriteEvent) {
  ASSERT_TRUE(Connect());
  EXPECT_FALSE(Write("<stream>"));
  sockets_.tcp->CompleteConnect(net::OK);
  EXPECT_EQ("", sockets_.tcp->written);
  // Runs the write event that OnConnectEvent posted.
  loop_.RunUntilIdle();
  EXPECT_EQ("<stream>", sockets_.tcp->written);
  EXPECT_EQ(0u, adapter_->write_buffer_length());
}

TEST_F(XmppSocketAdapterTest, ReadWhileConnectingGivesNothing) {
  ASSERT_TRUE(Connect());
  char buf[8];
  // A non-zero start shows that Read itself sets the count to 0.
  size_t n = 99;
  EXPECT_TRUE(adapter_->Read(buf, sizeof(buf), &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(AsyncStream::ERROR_NONE, adapter_->error());
}

TEST_F(XmppSocketAdapterTest, ReceivedBytesReachTheDelegate) {
  Open();
  ASSERT_TRUE(sockets_.tcp->read_pending());
  sockets_.tcp->Deliver("<stream:features/>");
  EXPECT_EQ("connected;read;", delegate_->events);
  EXPECT_EQ("<stream:features/>", delegate_->received);
  // The adapter asked for more after the delegate had drained the first bytes.
  EXPECT_TRUE(sockets_.tcp->read_pending());
}

// Large writes: what the socket does not take is queued in a buffer whose capacity is
// 1024 * 2^k, drained on write events, and released once empty if it grew past 8192.
struct QueueCase {
  size_t block;
  size_t budget;            // bytes the socket takes at once
  size_t drain_step;        // bytes each write event takes
  size_t capacity_queued;   // capacity while queued
  size_t capacity_drained;  // capacity after the queue empties
};

class XmppSocketAdapterQueueTest : public XmppSocketAdapterTest,
                                   public ::testing::WithParamInterface<QueueCase> {};

TEST_P(XmppSocketAdapterQueueTest, LargeBlockIsQueuedAndDrainedInOrder) {
  const QueueCase& c = GetParam();
  Open();
  sockets_.tcp->write_budget = c.budget;
  const std::string block = Pattern(c.block);
  EXPECT_TRUE(Write(block));
  // What the socket did not take at once: 5000 bytes with a budget of 300 leave 4700. The pending
  // write carries those bytes, and they still count as queued.
  EXPECT_EQ(c.block - c.budget, adapter_->write_buffer_length());
  EXPECT_EQ(c.capacity_queued, adapter_->write_buffer_capacity());
  // Bounds the loop in case the queue does not drain. The slowest case has 59999 bytes left at 7
  // per event, which takes 8572 events.
  int events = 0;
  while (sockets_.tcp->write_pending() && events++ < 100000)
    sockets_.tcp->CompleteWrite(c.drain_step);
  EXPECT_EQ(block, sockets_.tcp->written);
  EXPECT_EQ(0u, adapter_->write_buffer_length());
  EXPECT_EQ(c.capacity_drained, adapter_->write_buffer_capacity());
  EXPECT_EQ(AsyncStream::STATE_OPEN, adapter_->state());
}

// The queued remainders are 4700, 20000, 500 and 59999 bytes, which round up to capacities of
// 8192, 32768, 1024 and 65536. The first and third do not exceed the 8192 threshold and are kept
// after draining; the other two are released.
INSTANTIATE_TEST_SUITE_P(
    Sizes, XmppSocketAdapterQueueTest,
    ::testing::Values(QueueCase{5000, 300, 1000, 8192, 8192}, QueueCase{20000, 0, 4096, 32768, 0},
                      QueueCase{1500, 1000, 100, 1024, 1024}, QueueCase{60000, 1, 7, 65536, 0}),
    base::NameFrom([](const QueueCase& c) {
      return base::TestName(c.block, "_byte_blocks_budget_", c.budget, "_step_", c.drain_step);
    }));

TEST_F(XmppSocketAdapterTest, TlsSwitchQueuesWritesAndFlushesWhenTlsIsUp) {
  Open();
  ASSERT_TRUE(adapter_->StartTls("example.net"));
  EXPECT_EQ(AsyncStream::STATE_TLS_CONNECTING, adapter_->state());
  EXPECT_EQ("example.net", sockets_.tls_domain);
  EXPECT_EQ("/tmp/test-ca.pem", sockets_.tls_ca_file);
  // The TLS layer was built over the very transport that was already connected.
  EXPECT_EQ(sockets_.tcp, sockets_.tls->transport());
  // The transport's read was withdrawn: TLS reads for itself.
  EXPECT_FALSE(sockets_.tcp->read_pending());

  // Queued during the handshake and reported as false, as it is while connecting.
  EXPECT_FALSE(Write("<stream>"));
  EXPECT_EQ("", sockets_.tls->written);
  sockets_.tls->CompleteConnect(net::OK);
  EXPECT_EQ("connected;tls;", delegate_->events);
  // The held bytes went out through TLS as soon as it was up, without running the loop, and none
  // reached the transport in the clear.
  EXPECT_EQ("<stream>", sockets_.tls->written);
  EXPECT_EQ("", sockets_.tcp->written);

  sockets_.tls->Deliver("<features/>");
  EXPECT_EQ("<features/>", delegate_->received);
}

TEST_F(XmppSocketAdapterTest, ClearTextReceivedBeforeTlsIsNotDelivered) {
  Open();
  // A delegate that does not read: the bytes stay in the adapter.
  adapter_->SetDelegate(nullptr);
  sockets_.tcp->Deliver("<proceed/><injected/>");
  adapter_->SetDelegate(delegate_.get());
  ASSERT_TRUE(adapter_->StartTls("example.net"));
  // The handshake succeeds, so the empty Read below comes from the discarded input and not from a
  // stream that is still closed to reading.
  sockets_.tls->CompleteConnect(net::OK);
  char buf[64];
  size_t n = 99;
  EXPECT_TRUE(adapter_->Read(buf, sizeof(buf), &n));
  EXPECT_EQ(0u, n);
}

TEST_F(XmppSocketAdapterTest, TlsHandshakeFailureClosesWithSslError) {
  Open();
  ASSERT_TRUE(adapter_->StartTls("example.net"));
  sockets_.tls->CompleteConnect(net::ERR_CERT_INVALID);
  EXPECT_EQ("connected;closed;", delegate_->events);
  EXPECT_EQ(AsyncStream::STATE_CLOSED, adapter_->state());
  // The handshake error was recorded first, so the close that follows does not replace it. The
  // delegate saw no TLS event.
  EXPECT_EQ(AsyncStream::ERROR_SSL, adapter_->error());
}

// Calls the state does not allow: false, and the wrong-state class recorded.
TEST_F(XmppSocketAdapterTest, WrongStateCalls) {
  struct Case {
    const char* name;
    std::function<bool(XmppSocketAdapter*)> call;
  };
  const std::vector<Case> cases = {
      {"Close while closed", [](XmppSocketAdapter* a) { return a->Close(); }},
      {"StartTls while closed", [](XmppSocketAdapter* a) { return a->StartTls("x"); }},
      {"Write while closed", [](XmppSocketAdapter* a) { return a->Write("x", 1); }},
      {"Read while closed",
       [](XmppSocketAdapter* a) {
         char c;
         size_t n;
         return a->Read(&c, 1, &n);
       }},
  };
  for (const Case& c : cases) {
    // A fresh adapter for each case: the first recorded error sticks, so a shared one would hide
    // whether later calls record theirs.
    Sockets sockets;
    XmppSocketAdapter adapter({}, std::make_unique<ScriptedFactory>(&sockets));
    EXPECT_FALSE(c.call(&adapter)) << c.name;
    EXPECT_EQ(AsyncStream::ERROR_WRONGSTATE, adapter.error()) << c.name;
  }
}

TEST_F(XmppSocketAdapterTest, ConnectOrStartTlsInTheWrongStateFails) {
  ASSERT_TRUE(Connect());
  // The refused second call leaves the first attempt running, as the state check at the end
  // confirms.
  EXPECT_FALSE(Connect());
  EXPECT_EQ(AsyncStream::ERROR_WRONGSTATE, adapter_->error());
  EXPECT_FALSE(adapter_->StartTls("example.net"));  // Still connecting.
  EXPECT_EQ(AsyncStream::STATE_CONNECTING, adapter_->state());
}

TEST_F(XmppSocketAdapterTest, CloseWhileClosingReturnsFalseWithoutError) {
  Open();
  // Starts as true, so it can become false just if the nested Close really ran and was refused.
  bool nested = true;
  sockets_.tcp->on_disconnect = [&] { nested = adapter_->Close(); };
  EXPECT_TRUE(adapter_->Close());
  EXPECT_FALSE(nested);
  EXPECT_EQ(AsyncStream::ERROR_NONE, adapter_->error());
  EXPECT_EQ(AsyncStream::STATE_CLOSED, adapter_->state());
  EXPECT_EQ("connected;closed;", delegate_->events);
}

TEST_F(XmppSocketAdapterTest, OwnerCloseClearsRecordedError) {
  Open();
  // Records the wrong-state error without disturbing the open connection, which gives Close
  // something to clear.
  EXPECT_FALSE(adapter_->Connect({"again", 1}));
  EXPECT_EQ(AsyncStream::ERROR_WRONGSTATE, adapter_->error());
  EXPECT_TRUE(adapter_->Close());
  EXPECT_EQ(AsyncStream::ERROR_NONE, adapter_->error());
  EXPECT_EQ(0, adapter_->GetError());
}

// How the socket ends, and what the engine reads afterwards.
struct CloseCase {
  const char* name;
  bool during_connect;
  int net_error;  // 0: the peer closed the stream
  int os_error;
  const char* events;
  AsyncStream::Error error;
  int wsa_error;
};

class XmppSocketAdapterCloseTest : public XmppSocketAdapterTest,
                                   public ::testing::WithParamInterface<CloseCase> {};

TEST_P(XmppSocketAdapterCloseTest, ReportsTheCause) {
  const CloseCase& c = GetParam();
  ASSERT_TRUE(Connect());
  if (c.during_connect) {
    sockets_.tcp->CompleteConnect(c.net_error, c.os_error);
  } else {
    sockets_.tcp->CompleteConnect(net::OK);
    // Empty data makes Deliver hand net_error over as the read result, so 0 acts as the end of the
    // stream.
    sockets_.tcp->Deliver("", c.net_error, c.os_error);
  }
  EXPECT_EQ(c.events, delegate_->events);
  EXPECT_EQ(AsyncStream::STATE_CLOSED, adapter_->state());
  EXPECT_EQ(c.error, adapter_->error());
  EXPECT_EQ(c.wsa_error, adapter_->GetError());
  EXPECT_TRUE(sockets_.tcp->disconnected);
}

// EACCES is the cause that adds the authentication event, and it comes before the close. A peer
// that closes in order leaves no error at all.
INSTANTIATE_TEST_SUITE_P(
    Causes, XmppSocketAdapterCloseTest,
    ::testing::Values(CloseCase{"ProxyWantsCredentials", true, net::ERR_PROXY_AUTH_REQUESTED,
                                EACCES, "auth;closed;", AsyncStream::ERROR_WINSOCK, EACCES},
                      CloseCase{"Refused", true, net::ERR_CONNECTION_REFUSED, ECONNREFUSED,
                                "closed;", AsyncStream::ERROR_WINSOCK, ECONNREFUSED},
                      CloseCase{"PeerClosed", false, 0, 0, "connected;closed;",
                                AsyncStream::ERROR_NONE, 0},
                      CloseCase{"Reset", false, net::ERR_CONNECTION_RESET, ECONNRESET,
                                "connected;closed;", AsyncStream::ERROR_WINSOCK, ECONNRESET}),
    base::NameMember());

TEST_F(XmppSocketAdapterTest, ConnectFailuresAreRecorded) {
  sockets_.fail_transport = true;
  EXPECT_FALSE(Connect());
  EXPECT_EQ(AsyncStream::ERROR_WINSOCK, adapter_->error());
  EXPECT_EQ(ENOMEM, adapter_->GetError());
  EXPECT_EQ(AsyncStream::STATE_CLOSED, adapter_->state());
  // Connect itself returned false, so the failure is not repeated through the delegate.
  EXPECT_EQ("", delegate_->events);
}

TEST_F(XmppSocketAdapterTest, WriteFailureClosesAndKeepsTheError) {
  Open();
  sockets_.tcp->write_error = net::ERR_CONNECTION_RESET;
  // Differs from what the net error suggests, so reading EPIPE back shows that the transport's own
  // number is preferred.
  sockets_.tcp->write_os_error = EPIPE;
  EXPECT_FALSE(Write("<iq/>"));
  EXPECT_EQ(AsyncStream::ERROR_WINSOCK, adapter_->error());
  EXPECT_EQ(EPIPE, adapter_->GetError());
}

TEST_F(XmppSocketAdapterTest, FlushFailureOnWriteEventClosesWithTheError) {
  Open();
  sockets_.tcp->write_budget = 0;
  EXPECT_TRUE(Write(Pattern(2000)));
  // Affects the next Write call; the one already pending can still complete.
  sockets_.tcp->write_error = net::ERR_CONNECTION_RESET;
  sockets_.tcp->write_os_error = ECONNRESET;
  // Takes 500 of the 2000 bytes, and the adapter at once tries to send the other 1500, which
  // fails.
  sockets_.tcp->CompleteWrite(500);  // The flush of the rest fails.
  EXPECT_EQ("connected;closed;", delegate_->events);
  EXPECT_EQ(AsyncStream::ERROR_WINSOCK, adapter_->error());
  EXPECT_EQ(ECONNRESET, adapter_->GetError());
  // Closing released the queue along with the 1500 bytes still in it.
  EXPECT_EQ(0u, adapter_->write_buffer_capacity());
}

// A server that takes nothing: the queue fills to its bound, and the write that would pass
// it closes the connection with ENOBUFS instead of growing the host's memory without end.
TEST(XmppSocketAdapterBoundTest, ServerThatStopsReadingEndsTheConnectionAtTheBound) {
  base::MessageLoop loop;
  Sockets sockets;
  XmppSocketAdapter::Settings settings;
  settings.max_write_queue = 100000;
  XmppSocketAdapter adapter(settings, std::make_unique<ScriptedFactory>(&sockets));
  RecordingDelegate delegate(&adapter);
  adapter.SetDelegate(&delegate);
  ASSERT_TRUE(adapter.Connect({"xmpp.example.net", 5222}));
  sockets.tcp->CompleteConnect(net::OK);
  sockets.tcp->write_budget = 1000;
  const std::string stanza(10000, 'x');
  // The first write sends 1000 and queues 9000, and the nine after it add 10000 each, which makes
  // 99000.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(adapter.Write(stanza.data(), stanza.size())) << i;
  EXPECT_EQ(100000u - 1000u, adapter.write_buffer_length());
  EXPECT_EQ("connected;", delegate.events);

  // Refused because 99000 already exceeds 100000 - 10000. The close happens inside this call.
  EXPECT_FALSE(adapter.Write(stanza.data(), stanza.size()));
  EXPECT_EQ("connected;closed;", delegate.events);
  EXPECT_EQ(AsyncStream::STATE_CLOSED, adapter.state());
  EXPECT_EQ(AsyncStream::ERROR_WINSOCK, adapter.error());
  EXPECT_EQ(ENOBUFS, adapter.GetError());
  EXPECT_TRUE(sockets.tcp->disconnected);
  EXPECT_EQ(0u, adapter.write_buffer_capacity());
}

TEST_F(XmppSocketAdapterTest, SslTcpIsRefused) {
  XmppSocketAdapter::Settings settings;
  settings.protocol = XmppSocketAdapter::Protocol::kSslTcp;
  XmppSocketAdapter adapter(settings, std::make_unique<ScriptedFactory>(&sockets_));
  // Refused before the factory is asked for a transport, so no socket is created.
  EXPECT_FALSE(adapter.Connect({"xmpp.example.net", 5222}));
  EXPECT_EQ(EPROTONOSUPPORT, adapter.GetError());
}

TEST(XmppSocketAdapterSettingsTest, TakesProtocolAndProxyFromTheLoginSettings) {
  xmpp::XmppClientSettings client;
  XmppSocketAdapter::Settings plain = XmppSocketAdapter::FromClientSettings(client, "");
  EXPECT_EQ(XmppSocketAdapter::Protocol::kTcp, plain.protocol);
  EXPECT_EQ(ProxyConfig::Type::kNone, plain.proxy.type);
  EXPECT_EQ(80, plain.proxy.port);

  client.protocol = xmpp::PROTO_SSLTCP;
  client.proxy_type = xmpp::PROXY_SOCKS5;
  client.proxy_host = "proxy.example.net";
  client.proxy_port = 1080;
  client.proxy_user = "u";
  client.proxy_pass = "p";
  XmppSocketAdapter::Settings without_auth =
      XmppSocketAdapter::FromClientSettings(client, "/ca.pem");
  EXPECT_EQ(XmppSocketAdapter::Protocol::kSslTcp, without_auth.protocol);
  EXPECT_EQ(ProxyConfig::Type::kSocks5, without_auth.proxy.type);
  EXPECT_EQ("proxy.example.net", without_auth.proxy.host);
  EXPECT_EQ(1080, without_auth.proxy.port);
  EXPECT_EQ("", without_auth.proxy.user);  // Only with use_proxy_auth.
  EXPECT_EQ("/ca.pem", without_auth.ca_file);

  client.use_proxy_auth = true;
  client.proxy_type = xmpp::PROXY_UNKNOWN;
  // Out of range for a port, so the adapter uses 80. A bare cast to 16 bits would have given 4464.
  client.proxy_port = 70000;
  XmppSocketAdapter::Settings with_auth = XmppSocketAdapter::FromClientSettings(client, "");
  EXPECT_EQ(ProxyConfig::Type::kUnknown, with_auth.proxy.type);
  EXPECT_EQ(80, with_auth.proxy.port);
  EXPECT_EQ("u", with_auth.proxy.user);
  EXPECT_EQ("p", with_auth.proxy.password);
}

TEST_F(XmppSocketAdapterTest, DestroyingAnOpenAdapterNotifiesNobody) {
  OpenTls();
  // Drops the connect and TLS events, so whatever the destructor might trigger would stand out.
  delegate_->events.clear();
  adapter_.reset();
  EXPECT_EQ("", delegate_->events);
}

}  // namespace
}  // namespace duvazedi
