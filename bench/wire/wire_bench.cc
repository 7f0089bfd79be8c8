// Decoding framed VideoPackets of 1 MiB data that arrive in 4 KiB reads, next to a
// plain memcpy of the same bytes out of the same 4 KiB buffers. Both report bytes
// per second, so the ratio shows what framing and parsing cost over the one copy
// that parsing into the packet's data field needs anyway.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/base/compound_buffer.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/wire/message_decoder.h"
#include "duvazedi/protocol/wire/message_reader.h"
#include "duvazedi/protocol/wire/serialize_and_frame.h"
#include "net/io_buffer.h"
#include "net/testing/in_memory_socket.h"

namespace {

constexpr int kReadSize = 4096;
constexpr int kDataSize = 1024 * 1024;
constexpr int kPackets = 8;

// The framed bytes of kPackets VP8-like packets.
std::string MakeStream() {
  std::string stream;
  for (int i = 0; i < kPackets; ++i) {
    duvazedi::VideoPacket packet;
    packet.set_flags(7);
    packet.mutable_format()->set_encoding(duvazedi::VideoPacketFormat::ENCODING_VP8);
    packet.mutable_format()->set_screen_width(1920);
    packet.mutable_format()->set_screen_height(1080);
    std::string data(kDataSize, '\0');
    for (int j = 0; j < kDataSize; ++j) data[j] = static_cast<char>(j * 31 + i);
    packet.set_data(data);
    packet.add_dirty_rects()->set_width(1920);
    scoped_refptr<net::IOBufferWithSize> frame =
        duvazedi::protocol::SerializeAndFrameMessage(packet);
    stream.append(frame->data(), frame->size());
  }
  return stream;
}

// The stream cut into the 4 KiB read buffers the channel reader would get.
struct Reads {
  std::vector<scoped_refptr<net::IOBuffer>> buffers;
  std::vector<int> sizes;
  int64_t total = 0;
};

Reads MakeReads(const std::string& stream) {
  Reads reads;
  for (size_t pos = 0; pos < stream.size(); pos += kReadSize) {
    int n = static_cast<int>(std::min<size_t>(kReadSize, stream.size() - pos));
    auto buffer = base::MakeRefCounted<net::IOBuffer>(kReadSize);
    std::memcpy(buffer->data(), stream.data() + pos, n);
    reads.buffers.push_back(buffer);
    reads.sizes.push_back(n);
    reads.total += n;
  }
  return reads;
}

void BM_DecodeFramedVideoPackets(benchmark::State& state) {
  Reads reads = MakeReads(MakeStream());
  duvazedi::VideoPacket packet;
  for (auto _ : state) {
    duvazedi::protocol::MessageDecoder decoder;
    int parsed = 0;
    for (size_t i = 0; i < reads.buffers.size(); ++i) {
      decoder.AddData(reads.buffers[i].get(), reads.sizes[i]);
      while (std::unique_ptr<duvazedi::CompoundBuffer> message = decoder.GetNextMessage()) {
        duvazedi::CompoundBufferInputStream stream(message.get());
        if (!packet.ParseFromZeroCopyStream(&stream)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(packet.data().data());
        ++parsed;
      }
    }
    if (parsed != kPackets) state.SkipWithError("lost packets");
  }
  state.SetBytesProcessed(state.iterations() * reads.total);
}
BENCHMARK(BM_DecodeFramedVideoPackets)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  Reads reads = MakeReads(MakeStream());
  std::vector<char> out(reads.total);
  for (auto _ : state) {
    char* pos = out.data();
    for (size_t i = 0; i < reads.buffers.size(); ++i) {
      std::memcpy(pos, reads.buffers[i]->data(), reads.sizes[i]);
      pos += reads.sizes[i];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * reads.total);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

// The whole reading path: socket reads into fresh 4 KiB buffers, the reader's
// flow control and the protobuf reader (the in-memory socket adds its own copy).
void BM_ProtobufReaderOverSocket(benchmark::State& state) {
  std::string stream = MakeStream();
  base::MessageLoop loop;
  for (auto _ : state) {
    state.PauseTiming();
    net::InMemoryStreamSocket socket;
    for (size_t pos = 0; pos < stream.size(); pos += kReadSize) {
      socket.AppendInput(stream.substr(pos, kReadSize));
    }
    socket.CloseInput(0);
    state.ResumeTiming();
    int parsed = 0;
    duvazedi::protocol::ProtobufMessageReader<duvazedi::VideoPacket> reader;
    reader.Init(&socket, [&parsed](duvazedi::VideoPacket* packet, const base::Closure& done) {
      benchmark::DoNotOptimize(packet->data().data());
      ++parsed;
      done.Run();
    });
    loop.RunUntilIdle();
    if (parsed != kPackets) state.SkipWithError("lost packets");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ProtobufReaderOverSocket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
