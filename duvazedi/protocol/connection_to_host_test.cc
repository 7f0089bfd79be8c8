/*
 * Runs a host connection and a client connection in one process, each on its own fake session, and
 * checks that control messages survive the trip between them. The sessions are not linked, so
 * bytes written on one control socket wait there until the test drains them and writes them into
 * the other. The message loop must run before each drain and after each write, since the
 * connections do their work on it. Recording stubs at both ends keep what arrived, and the tests
 * compare that with what was sent.
 */
#include "duvazedi/protocol/connection_to_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/client_stub.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "net/io_buffer.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {
namespace {

// One object fills all four host-side roles, so a single pointer serves every setter in the
// fixture. Only clipboard events leave a trace; the other calls are accepted and dropped.
class NullHostHandler : public ConnectionToClient::EventHandler,
                        public InputStub,
                        public ClipboardStub,
                        public HostStub {
 public:
  void OnConnectionOpened(ConnectionToClient*) override {}
  void OnConnectionClosed(ConnectionToClient*) override {}
  void OnConnectionFailed(ConnectionToClient*, ErrorCode) override {}
  void OnSequenceNumberUpdated(ConnectionToClient*, int64_t) override {}
  void OnRouteChange(ConnectionToClient*, const std::string&, const TransportRoute&) override {}
  void InjectKeyEvent(const KeyEvent&) override {}
  void InjectMouseEvent(const MouseEvent&) override {}
  void InjectClipboardEvent(const ClipboardEvent& event) override {
    ++clipboard_events;
    // Overwritten, not summed: events of 2 and then 5 bytes leave a count of 2 and a size of 5.
    clipboard_bytes = event.data().size();
  }
  int clipboard_events = 0;
  size_t clipboard_bytes = 0;
};

// The client's end of the tests: it keeps received control messages in arrival order, one vector
// for each kind. Order between different kinds is not recorded.
class RecordingClient : public ConnectionToHost::EventHandler, public VideoStub, public ClientStub {
 public:
  void OnConnectionOpened(ConnectionToHost*) override { opened = true; }
  void OnConnectionClosed(ConnectionToHost*) override {}
  void OnConnectionFailed(ConnectionToHost*, ErrorCode) override {}
  // The packet is not kept, so done can run before this returns.
  void ProcessVideoPacket(VideoPacket*, const base::Closure& done) override { done.Run(); }
  int GetPendingPackets() override { return 0; }
  // Stored as a copy, because the reference is only good for the call while the test looks at it
  // after the loop has run.
  void SetCursorShape(const CursorShape& shape) override { shapes.push_back(shape); }
  void SetCursorPosition(const CursorPosition& position) override {
    // Joined as text so that one comparison covers both coordinates: x 640 and y -2 become
    // "640,-2".
    positions.push_back(std::to_string(position.x()) + "," + std::to_string(position.y()));
  }
  void InjectClipboardEvent(const ClipboardEvent& event) override {
    clipboard.push_back(event.data());
  }
  void SetMonitorLayout(const MonitorLayout& layout) override { layouts.push_back(layout); }
  void SetHostState(const HostState& state) override { watch_only.push_back(state.watch_only()); }
  bool opened = false;
  std::vector<std::string> clipboard;
  std::vector<MonitorLayout> layouts;
  std::vector<bool> watch_only;
  std::vector<CursorShape> shapes;
  std::vector<std::string> positions;
};

// Writes |bytes| from |socket| to its peer.
void Send(net::InMemoryStreamSocket* socket, const std::string& bytes) {
  auto buffer = base::MakeRefCounted<net::StringIOBuffer>(bytes);
  socket->Write(buffer.get(), static_cast<int>(bytes.size()), net::CompletionCallback([](int) {}));
}

// Everything the socket has to read now.
std::string Drain(net::InMemoryStreamSocket* socket) {
  std::string bytes;
  auto buffer = base::MakeRefCounted<net::IOBufferWithSize>(1 << 20);
  for (;;) {
    const int result = socket->Read(buffer.get(), static_cast<int>(buffer->size()),
                                    net::CompletionCallback([](int) {}));
    // Zero and negative results both end the loop, so nothing to read, end of stream and an error
    // all look the same here: the bytes gathered so far are returned, possibly none.
    if (result <= 0) break;
    bytes.append(buffer->data(), static_cast<size_t>(result));
  }
  return bytes;
}

// The host's connection and the client's, each on a fake session, their control channels
// joined by hand: what the host's client stub sends reaches the client's client stub.
class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_session_ = new FakeSession();
    host_ = std::make_unique<ConnectionToClient>(host_session_);
    // The handler and stubs go in before the channels connect, because the control dispatcher
    // expects its stubs to be set by the time a message arrives.
    host_->SetEventHandler(&host_handler_);
    host_->set_input_stub(&host_handler_);
    host_->set_clipboard_stub(&host_handler_);
    host_->set_host_stub(&host_handler_);
    host_peers_ = host_session_->AuthenticateAndConnectChannels();

    auto client_session = std::make_unique<FakeSession>();
    // The raw pointer is taken before the move below, which leaves client_session empty; the
    // fixture still needs it to connect the channels.
    client_session_ = client_session.get();
    client_ = std::make_unique<ConnectionToHost>(std::move(client_session), &recorded_, &recorded_,
                                                 &recorded_);
    client_peers_ = client_session_->AuthenticateAndConnectChannels();
    loop_.RunUntilIdle();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a client
    // that never opened.
    ASSERT_TRUE(recorded_.opened);
  }
  // Carries what the host wrote on "control" to the client, and back.
  void Carry() {
    // Lets the host's queued writes reach its socket before the drain; the run after Send lets the
    // client read and dispatch them. The bytes are moved as they are, still framed, so the
    // client's own frame reader is exercised. Bytes from client to host are moved by the tests
    // themselves.
    loop_.RunUntilIdle();
    const std::string to_client = Drain(host_peers_.control.get());
    if (!to_client.empty()) Send(client_peers_.control.get(), to_client);
    loop_.RunUntilIdle();
  }

  // Declared first so that it is destroyed last, after both connections. In the same way each
  // handler precedes the connection that points to it, and so outlives it.
  base::MessageLoop loop_;
  NullHostHandler host_handler_;
  FakeSession* host_session_ = nullptr;
  std::unique_ptr<ConnectionToClient> host_;
  FakeSession::Peers host_peers_;
  RecordingClient recorded_;
  FakeSession* client_session_ = nullptr;
  std::unique_ptr<ConnectionToHost> client_;
  FakeSession::Peers client_peers_;
};

TEST_F(ControlChannelTest, ThePointerCrossesTheControlChannel) {
  CursorShape shape;
  shape.set_id(3);
  shape.set_width(ClientStub::kMaxCursorSize);
  shape.set_height(ClientStub::kMaxCursorSize);
  // Four bytes for each of the width times height cells, with both sides at their maximum, gives
  // the largest shape this test can build.
  shape.set_data(std::string(ClientStub::kMaxCursorSize * ClientStub::kMaxCursorSize * 4, 'x'));
  host_->client_stub()->SetCursorShape(shape);
  CursorPosition position;
  position.set_x(640);
  // A negative coordinate shows that the sign survives serialising.
  position.set_y(-2);
  host_->client_stub()->SetCursorPosition(position);
  // Both messages are sent before this one transfer, so the client gets them as one run of bytes
  // and has to split it at the frame borders.
  Carry();
  ASSERT_EQ(1u, recorded_.shapes.size());  // the largest shape fits the client's frame bound
  EXPECT_EQ(3, recorded_.shapes[0].id());
  EXPECT_EQ(shape.data(), recorded_.shapes[0].data());
  EXPECT_EQ(std::vector<std::string>{"640,-2"}, recorded_.positions);

  // The client's own control messages still reach the host.
  ClipboardEvent clipboard;
  clipboard.set_data("hi");
  client_->InjectClipboardEvent(clipboard);
  // The client's write has to reach its socket before the drain in the next line, or there would
  // be nothing to carry.
  loop_.RunUntilIdle();
  Send(host_peers_.control.get(), Drain(client_peers_.control.get()));
  loop_.RunUntilIdle();
  EXPECT_EQ(1, host_handler_.clipboard_events);
}

// Clipboard text of the most a copy may carry crosses both ways; the host's monitors and
// its state reach the client.
TEST_F(ControlChannelTest, TheClipboardMonitorsAndHostStateCrossTheControlChannel) {
  ClipboardEvent clipboard;
  clipboard.set_mime_type("text/plain; charset=UTF-8");
  // The longest text together with a MIME type makes a frame larger than the text alone, and it
  // still has to fit the bound of the host's control reader on the way back.
  clipboard.set_data(std::string(ClipboardStub::kMaxDataBytes, 'a'));
  host_->client_stub()->InjectClipboardEvent(clipboard);
  MonitorLayout layout;
  // The layout owns the new entry; the pointer is only for filling it in. A non-zero x makes the
  // position distinguishable from an unset field.
  MonitorRect* right = layout.add_monitors();
  right->set_x(1024);
  right->set_width(800);
  right->set_height(600);
  host_->client_stub()->SetMonitorLayout(layout);
  HostState state;
  state.set_watch_only(true);
  host_->client_stub()->SetHostState(state);
  Carry();
  ASSERT_EQ(1u, recorded_.clipboard.size());
  EXPECT_EQ(clipboard.data(), recorded_.clipboard[0]);
  ASSERT_EQ(1u, recorded_.layouts.size());
  // Fatal checks come before the indexing below, which would otherwise reach into an empty list.
  ASSERT_EQ(1, recorded_.layouts[0].monitors_size());
  EXPECT_EQ(1024, recorded_.layouts[0].monitors(0).x());
  // Comparing whole vectors checks the count as well as the value: a second state message would
  // fail here too.
  EXPECT_EQ(std::vector<bool>{true}, recorded_.watch_only);

  // The same event now goes the other way, through the host's dispatcher to its clipboard stub,
  // which keeps only the count and size.
  client_->InjectClipboardEvent(clipboard);
  loop_.RunUntilIdle();
  Send(host_peers_.control.get(), Drain(client_peers_.control.get()));
  loop_.RunUntilIdle();
  EXPECT_EQ(1, host_handler_.clipboard_events);
  EXPECT_EQ(ClipboardStub::kMaxDataBytes, host_handler_.clipboard_bytes);
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
