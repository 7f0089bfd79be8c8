// The IPC frame reader against whatever the other process writes, cut as the socket cuts
// it: the messages it hands out must be the ones the bytes frame (checked against a reading
// of the whole stream at once), every framing error must be caught the same way however the
// bytes arrive, and it must hold no more than one message and what came after it.
//
// The first byte gives the piece sizes' seed; the rest is the stream, with well-formed
// headers written in where the input asks for them so that long runs of messages occur.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ipc_message.h"

namespace {

struct Reading {
  std::vector<std::string> messages;  // each as it serializes again
  bool failed = false;
  size_t most_buffered = 0;
};

Reading Read(const std::string& stream, uint8_t seed) {
  Reading reading;
  IPC::MessageFrameReader reader;
  size_t offset = 0;
  uint32_t state = seed;
  while (offset < stream.size()) {
    state = state * 1103515245u + 12345u;
    const size_t piece = seed == 0 ? stream.size() : 1 + (state >> 16) % 4096;
    const size_t n = std::min(piece, stream.size() - offset);
    reader.Append(stream.data() + offset, n);
    offset += n;
    IPC::Message message(0, 0, IPC::Message::PRIORITY_NORMAL);
    while (reader.Next(&message)) reading.messages.push_back(message.Serialize());
    reading.most_buffered = std::max(reading.most_buffered, reader.buffered());
    if (seed != 0 &&
        reader.buffered() > IPC::Message::kHeaderSize + IPC::Message::kMaximumPayloadSize + piece) {
      std::fprintf(stderr, "the reader holds %zu bytes\n", reader.buffered());
      std::abort();
    }
  }
  reading.failed = reader.failed();
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = data[0] | 1;
  // "\xfe" followed by a length byte writes a valid header for a payload of that length
  // times 257 (up to the maximum); anything else is copied as it is.
  std::string stream;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0xfe && i + 1 < size) {
      const uint32_t length =
          std::min<uint32_t>(data[++i] * 257u, IPC::Message::kMaximumPayloadSize);
      stream += IPC::Message(static_cast<int32_t>(i), data[i], IPC::Message::PRIORITY_NORMAL,
                             std::string(length, static_cast<char>(i)))
                    .Serialize();
    } else {
      stream.push_back(static_cast<char>(data[i]));
    }
  }
  const Reading whole = Read(stream, 0);
  const Reading pieces = Read(stream, seed);
  if (whole.messages != pieces.messages || whole.failed != pieces.failed) {
    std::fprintf(stderr, "whole: %zu messages%s; in pieces: %zu messages%s\n",
                 whole.messages.size(), whole.failed ? ", failed" : "", pieces.messages.size(),
                 pieces.failed ? ", failed" : "");
    std::abort();
  }
  // What it handed out is the stream itself, up to where it stopped.
  std::string joined;
  for (const std::string& message : whole.messages) joined += message;
  if (stream.compare(0, joined.size(), joined) != 0) {
    std::fprintf(stderr, "the messages are not the stream's bytes\n");
    std::abort();
  }
  return 0;
}
