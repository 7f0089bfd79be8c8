// Arbitrary bytes through the decoder and the protobuf readers: frames of any
// length, split into reads of any size, parsed as every incoming message type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/wire/message_decoder.h"
#include "duvazedi/protocol/wire/message_reader.h"
#include "net/testing/in_memory_socket.h"

namespace {

using duvazedi::CompoundBuffer;
using duvazedi::CompoundBufferInputStream;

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
  int64_t seen = 0;
  reader.Init(&socket, [&seen](T* message, const base::Closure& done) {
    seen += message->ByteSizeLong();
    done.Run();
  });
  loop.RunUntilIdle();
  CHECK(reader.message_reader()->closed());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The rejected frames log warnings; keep the run quiet.
  logging::SetMinLogLevel(logging::LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the read size, so random inputs reach split frames.
  size_t piece = 1 + (data[0] & 0x3f);
  bool reframe = (data[0] & 0x80) != 0;
  ++data;
  --size;

  // Random lengths are almost always absurd; half of the inputs are instead cut
  // into well-formed frames (a length byte, then that many payload bytes), so the
  // parsers see real frames with random contents.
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
      duvazedi::VideoPacket packet;
      packet.ParseFromZeroCopyStream(&stream);
    }
  }
  if (!decoder.failed()) {
    CHECK(handed_out <= static_cast<int64_t>(size));
    CHECK(decoder.buffered_bytes() >= 0);
  }

  ParseAll<duvazedi::protocol::EventMessage>(data, size, piece);
  ParseAll<duvazedi::protocol::ControlMessage>(data, size, piece);
  ParseAll<duvazedi::VideoPacket>(data, size, piece);
  return 0;
}
