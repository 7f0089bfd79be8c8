// Framed messages, two ways.
//
// Arbitrary bytes (first byte even): through the decoder and the protobuf readers,
// frames of any length split into reads of any size, parsed as every incoming message
// type. Whatever arrives must be refused or read, never crash.
//
// Message sequences (first byte odd): the input describes events and control messages a
// client sends, cut into writes of input-chosen sizes, and video packets the host sends.
// They go through the host's real connection (its event and control dispatchers, its
// video writer) and the client's video reader, and what comes out must equal what went
// in, message by message and field by field: keys and mice reach the input stub,
// clipboard events the clipboard stub, every sequence number the handler, every packet
// the client, in order. A message over the channel's bound, or a run of frames that do
// not parse, ends the connection; what came before it must still have arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/fuzz_input.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/clipboard_stub.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/host_stub.h"
#include "duvazedi/protocol/input_stub.h"
#include "duvazedi/protocol/session/testing/fake_session.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "duvazedi/protocol/wire/message_decoder.h"
#include "duvazedi/protocol/wire/message_reader.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/testing/in_memory_socket.h"

namespace {

using duvazedi::CompoundBuffer;
using duvazedi::CompoundBufferInputStream;
using duvazedi::VideoPacket;
using duvazedi::protocol::ClipboardEvent;
using duvazedi::protocol::ControlMessage;
using duvazedi::protocol::EventMessage;
using duvazedi::protocol::KeyEvent;
using duvazedi::protocol::MouseEvent;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  __builtin_trap();
}

// ---- Arbitrary bytes ------------------------------------------------------------------

template <class T>
void ParseAll(const uint8_t* data, size_t size, size_t piece) {
  // Through the real reader over an in-memory socket, pieces of |piece| bytes.
  base::MessageLoop loop;
  net::InMemoryStreamSocket socket;
  for (size_t pos = 0; pos < size; pos += piece) {
    socket.AppendInput(
        std::string(reinterpret_cast<const char*>(data) + pos, std::min(piece, size - pos)));
  }
  socket.CloseInput(0);
  duvazedi::protocol::ProtobufMessageReader<T> reader;
  reader.Init(&socket, [](T*, const base::Closure& done) { done.Run(); });
  loop.RunUntilIdle();
  if (!reader.message_reader()->closed()) Fail("the reader did not stop at the end of the input");
  if (reader.message_reader()->buffered_bytes() != 0) Fail("a stopped reader kept bytes");
}

void ArbitraryBytes(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks the read size, so random inputs reach split frames.
  size_t piece = 1 + (data[0] & 0x3f);
  bool reframe = (data[0] & 0x80) != 0;
  ++data;
  --size;

  // Random lengths are almost always absurd; half of the inputs are instead cut into
  // well-formed frames (a length byte, then that many payload bytes), so the parsers see
  // real frames with random contents.
  std::string framed;
  if (reframe) {
    size_t pos = 0;
    while (pos < size) {
      size_t n = std::min<size_t>(data[pos], size - pos - 1);
      ++pos;
      framed.append({0, 0, static_cast<char>(n >> 8), static_cast<char>(n)});
      framed.append(reinterpret_cast<const char*>(data) + pos, n);
      pos += n;
    }
    data = reinterpret_cast<const uint8_t*>(framed.data());
    size = framed.size();
  }

  // Decoder alone: every byte is accounted for.
  duvazedi::protocol::MessageDecoder decoder;
  int64_t handed_out = 0;
  for (size_t pos = 0; pos < size; pos += piece) {
    size_t n = std::min(piece, size - pos);
    auto buffer = base::MakeRefCounted<net::IOBuffer>(n);
    std::memcpy(buffer->data(), data + pos, n);
    decoder.AddData(buffer.get(), static_cast<int>(n));
    while (std::unique_ptr<CompoundBuffer> message = decoder.GetNextMessage()) {
      handed_out += 4 + message->total_bytes();
      CompoundBufferInputStream stream(message.get());
      VideoPacket packet;
      packet.ParseFromZeroCopyStream(&stream);
    }
  }
  if (!decoder.failed()) {
    // Every byte was handed out, is buffered, or is the length of the frame in progress.
    int64_t unaccounted = static_cast<int64_t>(size) - handed_out - decoder.buffered_bytes();
    if (unaccounted != 0 && unaccounted != 4) Fail("the decoder lost or made up bytes");
  }

  ParseAll<EventMessage>(data, size, piece);
  ParseAll<ControlMessage>(data, size, piece);
  ParseAll<VideoPacket>(data, size, piece);
}

// ---- Message sequences -----------------------------------------------------------------

// Records what reaches the host's stubs and handler, serialised, in order.
class Recorder : public duvazedi::protocol::ConnectionToClient::EventHandler,
                 public duvazedi::protocol::InputStub,
                 public duvazedi::protocol::ClipboardStub,
                 public duvazedi::protocol::HostStub {
 public:
  void OnConnectionOpened(duvazedi::protocol::ConnectionToClient*) override { opened = true; }
  void OnConnectionClosed(duvazedi::protocol::ConnectionToClient*) override { ended = true; }
  void OnConnectionFailed(duvazedi::protocol::ConnectionToClient*,
                          duvazedi::protocol::ErrorCode) override {
    ended = true;
  }
  void OnSequenceNumberUpdated(duvazedi::protocol::ConnectionToClient*, int64_t n) override {
    events.push_back("seq " + std::to_string(n));
  }
  void OnRouteChange(duvazedi::protocol::ConnectionToClient*, const std::string&,
                     const duvazedi::protocol::TransportRoute&) override {}
  void InjectKeyEvent(const KeyEvent& event) override {
    events.push_back("key " + event.SerializeAsString());
  }
  void InjectMouseEvent(const MouseEvent& event) override {
    events.push_back("mouse " + event.SerializeAsString());
  }
  void InjectClipboardEvent(const ClipboardEvent& event) override {
    control.push_back(event.SerializeAsString());
  }

  bool opened = false;
  bool ended = false;
  std::vector<std::string> events;
  std::vector<std::string> control;
};

EventMessage MakeEvent(base::FuzzInput* in, int64_t sequence_number) {
  EventMessage message;
  message.set_sequence_number(sequence_number);
  uint8_t kind = in->Byte();
  if (kind & 1) {
    KeyEvent* key = message.mutable_key_event();
    key->set_keycode(in->Number());
    key->set_pressed(kind & 2);
    if (kind & 4) key->set_usb_keycode(static_cast<uint32_t>(in->Int()));
  }
  if (kind & 8) {
    MouseEvent* mouse = message.mutable_mouse_event();
    uint8_t fields = in->Byte();
    if (fields & 1) mouse->set_x(in->Number());
    if (fields & 2) mouse->set_y(in->Number());
    if (fields & 4) mouse->set_wheel_x(in->Number());
    if (fields & 8) mouse->set_wheel_y(in->Number());
    if (fields & 16) mouse->set_button(static_cast<MouseEvent::MouseButton>(in->Byte() % 5));
    if (fields & 32) mouse->set_button_down(fields & 64);
  }
  return message;
}

// What the host passes on for |message|: its sequence number, then its key event, or
// else its mouse event.
void ExpectEvent(const EventMessage& message, std::vector<std::string>* expected) {
  expected->push_back("seq " + std::to_string(message.sequence_number()));
  if (message.has_key_event()) {
    expected->push_back("key " + message.key_event().SerializeAsString());
  } else if (message.has_mouse_event()) {
    expected->push_back("mouse " + message.mouse_event().SerializeAsString());
  }
}

std::string Framed(const google::protobuf::MessageLite& message) {
  scoped_refptr<net::IOBufferWithSize> frame =
      duvazedi::protocol::SerializeAndFrameMessage(message);
  return std::string(frame->data(), frame->size());
}

// Writes |bytes| from the client's end in pieces whose sizes the input picks.
void WriteInPieces(net::InMemoryStreamSocket* peer, const std::string& bytes, base::FuzzInput* in) {
  for (size_t pos = 0; pos < bytes.size();) {
    size_t unit = in->Byte();
    size_t scale = in->Byte() % 4 + 1;
    size_t n = std::min<size_t>(bytes.size() - pos, 1 + unit * scale);
    auto buffer = base::MakeRefCounted<net::StringIOBuffer>(bytes.substr(pos, n));
    int result =
        peer->Write(buffer.get(), static_cast<int>(n), net::CompletionCallback([](int) {}));
    if (result != static_cast<int>(n)) Fail("the in-memory peer refused a write");
    pos += n;
  }
}

class VideoReceiver {
 public:
  explicit VideoReceiver(net::InMemoryStreamSocket* socket) {
    reader_.Init(socket, [this](VideoPacket* packet, const base::Closure& done) {
      packets.push_back(packet->SerializeAsString());
      done.Run();
    });
  }
  std::vector<std::string> packets;

 private:
  duvazedi::protocol::ProtobufMessageReader<VideoPacket> reader_;
};

void MessageSequences(const uint8_t* data, size_t size) {
  base::FuzzInput in(data, size);
  base::MessageLoop loop;
  Recorder recorder;
  auto* session = new duvazedi::protocol::FakeSession();
  auto connection = std::make_unique<duvazedi::protocol::ConnectionToClient>(session);
  connection->SetEventHandler(&recorder);
  connection->set_input_stub(&recorder);
  connection->set_clipboard_stub(&recorder);
  connection->set_host_stub(&recorder);
  duvazedi::protocol::FakeSession::Peers peers = session->AuthenticateAndConnectChannels();
  loop.RunUntilIdle();
  if (!recorder.opened) Fail("the connection did not open");
  VideoReceiver video(peers.video.get());

  const int kSmall = duvazedi::protocol::MessageDecoder::kMaxSmallMessageSize;
  const int kControlBound = duvazedi::protocol::ClipboardStub::kMaxControlMessageSize;
  std::string event_bytes, control_bytes;
  std::vector<std::string> expected_events, expected_control, expected_video;
  std::vector<VideoPacket> packets;
  // A frame the host must refuse has been sent on the channel: nothing after it arrives.
  bool event_broken = false, control_broken = false;
  int64_t sequence_number = 0;
  for (int op = 0; op < 64 && !in.empty(); ++op) {
    uint8_t choice = in.Byte();
    switch (choice % 6) {
      case 0:
      case 1: {
        EventMessage message = MakeEvent(&in, (choice & 0x80) ? in.Int() : ++sequence_number);
        event_bytes += Framed(message);
        if (!event_broken) ExpectEvent(message, &expected_events);
        break;
      }
      case 2: {
        ControlMessage message;
        if (choice & 0x40) {
          ClipboardEvent* clipboard = message.mutable_clipboard_event();
          if (choice & 0x80) clipboard->set_mime_type(in.Bytes(in.Byte() % 16));
          uint8_t length = in.Byte();
          // Now and then a clipboard over the control channel's bound.
          size_t n = length == 0xff ? kControlBound + 1 : length * (in.Byte() % 8 + 1);
          clipboard->set_data(in.Bytes(n));
        }
        std::string frame = Framed(message);
        control_bytes += frame;
        if (frame.size() - 4 > static_cast<size_t>(kControlBound)) {
          control_broken = true;
        } else if (!control_broken && message.has_clipboard_event()) {
          expected_control.push_back(message.clipboard_event().SerializeAsString());
        }
        break;
      }
      case 3: {
        VideoPacket packet;
        packet.set_flags(in.Byte() & 7);
        if (choice & 0x40) packet.set_timestamp(in.Int());
        if (choice & 0x80) {
          auto* format = packet.mutable_format();
          format->set_width(in.Number());
          format->set_height(in.Number());
          format->set_encoding(static_cast<duvazedi::VideoPacketFormat::Encoding>(in.Byte() % 3));
        }
        for (int r = in.Byte() % 3; r > 0; --r) packet.add_dirty_rects()->set_width(in.Number());
        packet.set_data(in.Bytes(in.Byte() * (in.Byte() % 64 + 1)));
        packet.set_client_sequence_number(in.Int());
        packets.push_back(packet);
        break;
      }
      case 4: {
        // A frame that does not parse as an event.
        event_bytes += std::string("\0\0\0\2\xff\xff", 6);
        break;
      }
      default: {
        // An event frame longer than the channel takes.
        if (choice & 0x80) {
          uint32_t length = static_cast<uint32_t>(kSmall) + 1 + in.Byte();
          event_bytes +=
              std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                          static_cast<char>(length >> 8), static_cast<char>(length)};
          event_broken = true;
        }
        break;
      }
    }
  }

  for (VideoPacket& packet : packets) {
    expected_video.push_back(packet.SerializeAsString());
    connection->video_stub()->ProcessVideoPacket(&packet, base::Closure([] {}));
  }
  WriteInPieces(peers.event.get(), event_bytes, &in);
  WriteInPieces(peers.control.get(), control_bytes, &in);
  loop.RunUntilIdle();

  // Broken or not, what was sent before the break arrived whole and in order.
  auto check_prefix = [](const char* what, const std::vector<std::string>& expected,
                         const std::vector<std::string>& got, bool whole) {
    if (got.size() > expected.size() || (whole && got.size() != expected.size())) {
      Fail(std::string(what) + ": " + std::to_string(got.size()) + " arrived, " +
           std::to_string(expected.size()) + " sent");
    }
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != expected[i]) Fail(std::string(what) + " " + std::to_string(i) + " changed");
    }
  };
  const bool ended = recorder.ended;
  if ((event_broken || control_broken) && !ended) {
    Fail("a frame over the bound did not end the connection");
  }
  check_prefix("event", expected_events, recorder.events, !ended);
  check_prefix("clipboard", expected_control, recorder.control, !ended);
  check_prefix("video packet", expected_video, video.packets, !ended);
  connection.reset();
  loop.RunUntilIdle();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The rejected frames log warnings; keep the run quiet.
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    MessageSequences(data + 1, size - 1);
  } else {
    ArbitraryBytes(data + 1, size - 1);
  }
  return 0;
}
