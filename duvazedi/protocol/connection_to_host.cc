#include "duvazedi/protocol/connection_to_host.h"

#include <algorithm>

#include "base/logging.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/channel_dispatcher_base.h"
#include "duvazedi/protocol/client_stub.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "duvazedi/protocol/wire/buffered_socket_writer.h"
#include "duvazedi/protocol/wire/message_reader.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/net_errors.h"

namespace duvazedi {
namespace protocol {

namespace {

// A pointer shape of the largest size, with room for the rest of its message, or a
// clipboard event of the most text.
constexpr int kMaxHostControlMessageSize =
    std::max(ClientStub::kMaxCursorSize * ClientStub::kMaxCursorSize * 4 + 1024,
             ClipboardStub::kMaxControlMessageSize);

}  // namespace

// A channel the client writes framed messages to. On "control" it also reads what the
// host sends (the pointer, the clipboard, the monitors, its state) and hands it to the
// client stub, if there is one; without one the host's messages are read and dropped.
class ClientChannelWriter : public ChannelDispatcherBase {
 public:
  ClientChannelWriter(const char* name, ClientStub* client_stub)
      : ChannelDispatcherBase(name),
        writer_(base::MakeRefCounted<BufferedSocketWriter>(base::MessageLoopProxy::current())),
        client_stub_(client_stub) {}
  ~ClientChannelWriter() override { writer_->Close(); }

  void Send(const google::protobuf::MessageLite& message) {
    writer_->Write(SerializeAndFrameMessage(message), base::Closure());
  }

 private:
  void OnInitialized() override {
    writer_->Init(channel(), BufferedSocketWriter::WriteFailedCallback());
    if (channel_name() != "control") return;
    reader_ = std::make_unique<ProtobufMessageReader<ControlMessage>>(kMaxHostControlMessageSize);
    reader_->Init(channel(),
                  base::Bind(&ClientChannelWriter::OnControlMessage, weak_factory_.GetWeakPtr()));
  }
  void OnControlMessage(ControlMessage* message, const base::Closure& done) {
    if (client_stub_ && message->has_cursor_shape()) {
      client_stub_->SetCursorShape(message->cursor_shape());
    }
    if (client_stub_ && message->has_cursor_position()) {
      client_stub_->SetCursorPosition(message->cursor_position());
    }
    if (client_stub_ && message->has_clipboard_event()) {
      client_stub_->InjectClipboardEvent(message->clipboard_event());
    }
    if (client_stub_ && message->has_monitor_layout()) {
      client_stub_->SetMonitorLayout(message->monitor_layout());
    }
    if (client_stub_ && message->has_host_state()) {
      client_stub_->SetHostState(message->host_state());
    }
    done.Run();
  }

  scoped_refptr<BufferedSocketWriter> writer_;
  ClientStub* const client_stub_;
  std::unique_ptr<ProtobufMessageReader<ControlMessage>> reader_;
  base::WeakPtrFactory<ClientChannelWriter> weak_factory_{this};
};

// Reads video packets from the "video" channel; the next is read once the stub is done.
class ClientVideoReader : public ChannelDispatcherBase {
 public:
  explicit ClientVideoReader(VideoStub* video_stub)
      : ChannelDispatcherBase("video"), video_stub_(video_stub) {}

 private:
  void OnInitialized() override {
    reader_.Init(channel(), base::Bind(&ClientVideoReader::OnPacket, weak_factory_.GetWeakPtr()));
    reader_.set_closed_callback(
        base::Bind(&ClientVideoReader::NotifyClosed, weak_factory_.GetWeakPtr()));
  }
  void OnPacket(VideoPacket* packet, const base::Closure& done) {
    if (video_stub_) {
      video_stub_->ProcessVideoPacket(packet, done);
    } else {
      // Without a stub the packet is dropped, but done must still run, or no further packet would
      // be read.
      done.Run();
    }
  }

  VideoStub* video_stub_;
  ProtobufMessageReader<VideoPacket> reader_;
  // Declared last so that it is destroyed first: the callbacks bound above are invalidated before
  // reader_ goes away.
  base::WeakPtrFactory<ClientVideoReader> weak_factory_{this};
};

ConnectionToHost::ConnectionToHost(std::unique_ptr<Session> session, EventHandler* handler,
                                   VideoStub* video_stub, ClientStub* client_stub)
    : session_(std::move(session)),
      handler_(handler),
      video_stub_(video_stub),
      client_stub_(client_stub) {
  session_->SetStateChangeCallback(
      base::Bind(&ConnectionToHost::OnSessionStateChange, weak_factory_.GetWeakPtr()));
}

ConnectionToHost::~ConnectionToHost() {
  CloseChannels();
  session_.reset();
}

void ConnectionToHost::InjectKeyEvent(const KeyEvent& event) {
  // opened_ also guards the pointer: it is true only while event_writer_ exists. A dropped event
  // uses up no sequence number.
  if (!opened_) return;
  EventMessage message;
  message.set_sequence_number(next_sequence_number_++);
  *message.mutable_key_event() = event;
  event_writer_->Send(message);
}

void ConnectionToHost::InjectMouseEvent(const MouseEvent& event) {
  if (!opened_) return;
  EventMessage message;
  // Key and mouse events share one counter, so a key sent first gets 1 and a mouse event after it
  // gets 2.
  message.set_sequence_number(next_sequence_number_++);
  *message.mutable_mouse_event() = event;
  event_writer_->Send(message);
}

void ConnectionToHost::InjectClipboardEvent(const ClipboardEvent& event) {
  if (!opened_) return;
  ControlMessage message;
  *message.mutable_clipboard_event() = event;
  control_writer_->Send(message);
}

void ConnectionToHost::Disconnect() {
  CloseChannels();
  if (session_) session_->Close();
}

void ConnectionToHost::OnSessionStateChange(Session::State state) {
  base::WeakPtr<ConnectionToHost> self = weak_factory_.GetWeakPtr();
  handler_->OnSessionStateChange(this, state);
  if (!self) return;
  switch (state) {
    case Session::AUTHENTICATED: {
      auto callback =
          base::Bind(&ConnectionToHost::OnChannelInitialized, weak_factory_.GetWeakPtr());
      control_writer_ = std::make_unique<ClientChannelWriter>("control", client_stub_);
      event_writer_ = std::make_unique<ClientChannelWriter>("event", nullptr);
      video_reader_ = std::make_unique<ClientVideoReader>(video_stub_);
      video_reader_->set_closed_callback(
          base::Bind(&ConnectionToHost::OnChannelClosed, weak_factory_.GetWeakPtr()));
      control_writer_->Init(session_.get(), callback);
      if (event_writer_) event_writer_->Init(session_.get(), callback);
      if (video_reader_) video_reader_->Init(session_.get(), callback);
      break;
    }
    case Session::CLOSED:
      CloseChannels();
      handler_->OnConnectionClosed(this);
      break;
    case Session::FAILED:
      CloseChannels();
      handler_->OnConnectionFailed(this, session_->error());
      break;
    default:
      break;
  }
}

void ConnectionToHost::OnChannelInitialized(bool successful) {
  if (!successful) {
    LOG(ERROR) << "Failed to connect a channel";
    CloseChannels();
    handler_->OnConnectionFailed(this, CHANNEL_CONNECTION_ERROR);
    return;
  }
  // The callback does not say which channel connected, so each success rechecks all three. With
  // control and event up but video pending, nothing happens yet.
  if (!opened_ && control_writer_ && control_writer_->is_connected() && event_writer_ &&
      event_writer_->is_connected() && video_reader_ && video_reader_->is_connected()) {
    opened_ = true;
    handler_->OnConnectionOpened(this);
  }
}

void ConnectionToHost::OnChannelClosed(int error) {
  // A host that ends its streams also ends the session, which reports the close. Any other
  // end of the video stream (the path to the host died, a broken stream) ends the
  // connection here; the session is closed too, so the host hears of it if it still can.
  if (error == net::ERR_CONNECTION_CLOSED || error == net::ERR_CONNECTION_RESET) return;
  LOG(ERROR) << "The video channel failed with error " << net::ErrorToString(error)
             << "; closing the connection";
  CloseChannels();
  lost_channel_error_ = error;
  // The host hears that the connection failed (not that its helper left), if it still can;
  // FAILED reports the failure here.
  if (session_) {
    session_->CloseWithError(CHANNEL_CONNECTION_ERROR);
  } else {
    handler_->OnConnectionFailed(this, CHANNEL_CONNECTION_ERROR);
  }
}

// Can run repeatedly, as when Disconnect() closes the channels and the session then reports
// CLOSED: resetting an empty pointer does nothing.
void ConnectionToHost::CloseChannels() {
  opened_ = false;
  video_reader_.reset();
  event_writer_.reset();
  control_writer_.reset();
}

}  // namespace protocol
}  // namespace duvazedi
