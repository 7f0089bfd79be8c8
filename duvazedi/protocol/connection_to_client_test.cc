#include "duvazedi/protocol/connection_to_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/scoped_log_capture.h"
#include "base/testing/test_name.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/session/transport.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/testing/in_memory_socket.h"

namespace duvazedi {
namespace protocol {
namespace {

class RecordingHandler : public ConnectionToClient::EventHandler {
 public:
  void OnConnectionOpened(ConnectionToClient*) override { events.push_back("opened"); }
  void OnConnectionClosed(ConnectionToClient*) override { events.push_back("closed"); }
  void OnConnectionFailed(ConnectionToClient*, ErrorCode error) override {
    events.push_back("failed " + std::to_string(error));
  }
  void OnSequenceNumberUpdated(ConnectionToClient*, int64_t number) override {
    events.push_back("sequence " + std::to_string(number));
  }
  void OnRouteChange(ConnectionToClient*, const std::string&, const TransportRoute&) override {}
  std::vector<std::string> events;
};

class RecordingStubs : public InputStub, public ClipboardStub, public HostStub {
 public:
  void InjectKeyEvent(const KeyEvent& event) override {
    events.push_back("key " + std::to_string(event.keycode()) +
                     (event.pressed() ? " down" : " up"));
  }
  void InjectMouseEvent(const MouseEvent& event) override {
    events.push_back("mouse " + std::to_string(event.x()) + "," + std::to_string(event.y()));
  }
  void InjectClipboardEvent(const ClipboardEvent& event) override { events.push_back("clipboard"); }
  std::vector<std::string> events;
};

class ConnectionToClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = new FakeSession();
    connection_ = std::make_unique<ConnectionToClient>(session_);
    connection_->SetEventHandler(&handler_);
    connection_->set_input_stub(&stubs_);
    connection_->set_clipboard_stub(&stubs_);
    connection_->set_host_stub(&stubs_);
  }

  void OpenAll() {
    session_->SetState(Session::AUTHENTICATED);
    control_peer_ = session_->ConnectChannel("control");
    event_peer_ = session_->ConnectChannel("event");
    video_peer_ = session_->ConnectChannel("video");
    loop_.RunUntilIdle();
  }

  // Writes |bytes| from the client's end of a channel.
  void SendBytes(net::InMemoryStreamSocket* peer, const std::string& bytes) {
    auto buffer = base::MakeRefCounted<net::StringIOBuffer>(bytes);
    int result = peer->Write(buffer.get(), static_cast<int>(bytes.size()),
                             net::CompletionCallback([](int) {}));
    ASSERT_TRUE(result == static_cast<int>(bytes.size()) || result == net::ERR_IO_PENDING);
    loop_.RunUntilIdle();
  }

  void SendEvent(const EventMessage& message) {
    WriteFramedMessage(event_peer_.get(), message);
    loop_.RunUntilIdle();
  }

  base::MessageLoop loop_;
  FakeSession* session_ = nullptr;  // owned by the connection
  std::unique_ptr<ConnectionToClient> connection_;
  RecordingHandler handler_;
  RecordingStubs stubs_;
  std::unique_ptr<net::InMemoryStreamSocket> control_peer_, event_peer_, video_peer_;
};

TEST_F(ConnectionToClientTest, OpensOnceWhenAllThreeChannelsConnect) {
  EXPECT_EQ(nullptr, connection_->video_stub());
  session_->SetState(Session::CONNECTED);
  EXPECT_EQ(nullptr, connection_->video_stub());
  session_->SetState(Session::AUTHENTICATED);
  EXPECT_NE(nullptr, connection_->video_stub());
  control_peer_ = session_->ConnectChannel("control");
  event_peer_ = session_->ConnectChannel("event");
  EXPECT_TRUE(handler_.events.empty());  // two of three open nothing
  video_peer_ = session_->ConnectChannel("video");
  EXPECT_EQ(std::vector<std::string>{"opened"}, handler_.events);

  session_->SetState(Session::CLOSED);
  EXPECT_EQ((std::vector<std::string>{"opened", "closed"}), handler_.events);
  EXPECT_EQ(nullptr, connection_->video_stub());
  EXPECT_EQ(nullptr, connection_->client_stub());
}

TEST_F(ConnectionToClientTest, SecondChannelFailureClosesAllAndReportsOnce) {
  session_->SetState(Session::AUTHENTICATED);
  control_peer_ = session_->ConnectChannel("control");
  session_->set_error(CHANNEL_CONNECTION_ERROR);
  session_->FailChannel("event");
  EXPECT_EQ(std::vector<std::string>{"failed 5"}, handler_.events);
  EXPECT_EQ(nullptr, connection_->video_stub());
  // The video channel still being created was cancelled with the rest.
  EXPECT_FALSE(session_->has_pending("video"));
  EXPECT_NE(session_->cancelled().end(),
            std::find(session_->cancelled().begin(), session_->cancelled().end(), "video"));
}

TEST_F(ConnectionToClientTest, EventsReachTheInputStubInOrder) {
  OpenAll();
  logging::ScopedLogCapture log;

  EventMessage key;
  key.set_sequence_number(1);
  key.mutable_key_event()->set_keycode(65);
  key.mutable_key_event()->set_pressed(true);
  key.mutable_mouse_event()->set_x(9);  // a key event wins over a mouse event
  SendEvent(key);

  EventMessage mouse;
  mouse.set_sequence_number(2);
  mouse.mutable_mouse_event()->set_x(10);
  mouse.mutable_mouse_event()->set_y(20);
  SendEvent(mouse);

  EventMessage empty;
  empty.set_sequence_number(3);
  SendEvent(empty);

  EXPECT_EQ((std::vector<std::string>{"key 65 down", "mouse 10,20"}), stubs_.events);
  EXPECT_EQ((std::vector<std::string>{"opened", "sequence 1", "sequence 2", "sequence 3"}),
            handler_.events);
  EXPECT_EQ(1, log.Count("Unknown event message received."));
}

TEST_F(ConnectionToClientTest, EmptyControlMessageIsLoggedAndReadingGoesOn) {
  OpenAll();
  logging::ScopedLogCapture log;
  ControlMessage empty;
  ControlMessage clipboard;
  clipboard.mutable_clipboard_event()->set_mime_type("text/plain");
  clipboard.mutable_clipboard_event()->set_data("hi");
  std::string bytes;
  for (const ControlMessage* m : {&empty, &clipboard}) {
    auto frame = SerializeAndFrameMessage(*m);
    bytes.append(frame->data(), frame->size());
  }
  SendBytes(control_peer_.get(), bytes);
  EXPECT_EQ(std::vector<std::string>{"clipboard"}, stubs_.events);
  EXPECT_EQ(1, log.Count("Unknown control message received."));
}

// A client that sends a frame of impossible length on its event channel loses the
// connection instead of leaving the host with input that is no longer read.
TEST_F(ConnectionToClientTest, BrokenChannelFailsTheConnectionOnce) {
  OpenAll();
  SendBytes(event_peer_.get(), std::string("\x7f\xff\xff\xff", 4));
  EXPECT_EQ((std::vector<std::string>{"opened", "failed 5"}), handler_.events);
  EXPECT_EQ(nullptr, connection_->video_stub());
  // The client is told, as a failure (a session-terminate with general-error, which it
  // reads as CHANNEL_CONNECTION_ERROR), not left to time out.
  EXPECT_EQ(1, session_->close_calls());
  EXPECT_EQ(Session::FAILED, session_->state());
  EXPECT_EQ(protocol::CHANNEL_CONNECTION_ERROR, session_->error());
}

// The client's event channel carries messages of tens of bytes, its control channel at
// most one clipboard copy: a frame over its bound fails the connection at once, whatever
// the client would send after it.
class ConnectionToClientBoundTest : public ConnectionToClientTest,
                                    public testing::WithParamInterface<const char*> {};

TEST_P(ConnectionToClientBoundTest, FrameOverTheInputBoundFailsTheConnection) {
  OpenAll();
  logging::ScopedLogCapture log;
  const bool control = std::string(GetParam()) == "control";
  net::InMemoryStreamSocket* peer = control ? control_peer_.get() : event_peer_.get();
  const uint32_t limit = control ? ClipboardStub::kMaxControlMessageSize : 65536;
  const uint32_t length = limit + 1;
  const char header[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
  SendBytes(peer, std::string(header, 4) + std::string(1000, 'x'));
  EXPECT_EQ((std::vector<std::string>{"opened", "failed 5"}), handler_.events);
  EXPECT_TRUE(log.Contains("invalid length " + std::to_string(length) + " (the limit is " +
                           std::to_string(limit) + " bytes)"));
  EXPECT_TRUE(log.Contains("A channel failed with error ERR_MSG_TOO_BIG"));
}

INSTANTIATE_TEST_SUITE_P(Channels, ConnectionToClientBoundTest, testing::Values("control", "event"),
                         base::NameFrom([](const std::string& channel) { return channel; }));

// A client that floods its event channel with messages that are not valid is dropped
// with a reason, after a few log lines rather than one per message.
TEST_F(ConnectionToClientTest, FloodOfInvalidEventsDisconnectsTheClient) {
  OpenAll();
  logging::ScopedLogCapture log;
  EventMessage bad_key;  // a key event without its required fields does not parse
  bad_key.set_sequence_number(1);
  bad_key.mutable_key_event();
  auto frame = SerializeAndFrameMessage(bad_key);
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes.append(frame->data(), frame->size());
  SendBytes(event_peer_.get(), bytes);
  ASSERT_FALSE(handler_.events.empty());
  EXPECT_EQ("failed 5", handler_.events.back());
  EXPECT_TRUE(stubs_.events.empty());
  EXPECT_EQ(7, log.Count("Received message that is not a valid protocol buffer."));
  EXPECT_TRUE(log.Contains("Closing the channel: the peer sent 100 messages that are not valid."));
  EXPECT_TRUE(log.Contains("A channel failed with error ERR_INVALID_MESSAGES"));
  EXPECT_LT(log.Text().size(), 3000u);
}

// Messages of a kind this host does not know cost a few log lines, but are not held
// against the client (a newer one may send them).
TEST_F(ConnectionToClientTest, UnknownMessagesAreLoggedAtABoundedRate) {
  OpenAll();
  logging::ScopedLogCapture log;
  EventMessage unknown;
  unknown.set_sequence_number(1);
  auto frame = SerializeAndFrameMessage(unknown);
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.append(frame->data(), frame->size());
  SendBytes(event_peer_.get(), bytes);
  SendBytes(control_peer_.get(), std::string(4 * 1000, '\0'));  // a thousand empty messages
  EXPECT_EQ("sequence 1", handler_.events.back());
  EXPECT_EQ(1001u, handler_.events.size());
  EXPECT_EQ(8, log.Count("Unknown event message received."));
  EXPECT_EQ(8, log.Count("Unknown control message received."));
  EXPECT_EQ(1, log.Count("Unknown control message received. (1000 times so far)"));
}

// A client that closes its streams has left, even when its session-terminate cannot
// arrive (its signalling went down first): the connection closes once, and the session
// tells the client.
TEST_F(ConnectionToClientTest, PeerClosingItsStreamsClosesTheConnectionOnce) {
  OpenAll();
  handler_.events.clear();
  control_peer_->Disconnect();
  event_peer_.reset();
  loop_.RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"closed"}, handler_.events);
  EXPECT_EQ(1, session_->close_calls());
  EXPECT_EQ(Session::CLOSED, session_->state());
  EXPECT_EQ(nullptr, connection_->video_stub());
}

TEST_F(ConnectionToClientTest, DisconnectClosesAndForgetsTheSession) {
  OpenAll();
  connection_->Disconnect();
  EXPECT_EQ((std::vector<std::string>{"opened", "closed"}), handler_.events);
  EXPECT_EQ(nullptr, connection_->session());
  EXPECT_EQ(nullptr, connection_->video_stub());
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
