/*
 * Runs the zlib and verbatim compressors through the stepwise Process call and checks the bytes
 * they give. RunStream plays the caller: it offers input in chunks, gathers the output and stops
 * when Process answers false. Inflate then decodes zlib output for comparison with the input. One
 * table of chunk sizes drives both compressors over the same generated data, and separate tests
 * cover Reset, the sync flush and the verbatim compressor's return value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "duvazedi/codec/compressor_verbatim.h"
#include "duvazedi/codec/compressor_zlib.h"
#include "duvazedi/codec/decompressor_zlib.h"

namespace duvazedi {
namespace {

// Decodes one complete zlib stream; |finished| tells whether its end was reached (bytes
// after the end fail the test).
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& in, bool* finished) {
  DecompressorZlib zlib;
  std::vector<uint8_t> out;
  EXPECT_TRUE(zlib.Process(in.data(), in.size(), 64 << 20, &out))
      << "corrupt stream or bytes after its end";
  *finished = zlib.finished();
  return out;
}

// Feeds |input| in chunks of |in_chunk| with output space of |out_chunk| per call, finishing
// with the last chunk, the way the row-based encoder drives a compressor.
std::vector<uint8_t> RunStream(Compressor* c, const std::vector<uint8_t>& input, int in_chunk,
                               int out_chunk, int* calls) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(out_chunk);
  size_t pos = 0;
  *calls = 0;
  bool again = true;
  while (again) {
    // The chunk is cut afresh from pos on each turn, so bytes the compressor did not take are
    // offered again.
    int size = static_cast<int>(std::min<size_t>(in_chunk, input.size() - pos));
    // True once no more than in_chunk bytes remain, and it stays true from then on. With all input
    // taken, size is 0 and COMPRESSOR_FINISH is repeated until the pending output is drained; zlib
    // requires that a finish, once begun, is not followed by another flush mode.
    bool last = pos + size == input.size();
    // Starting at -1 makes a count that Process leaves unset fail the checks below.
    int consumed = -1, written = -1;
    again = c->Process(input.data() + pos, size, buf.data(), out_chunk,
                       last ? Compressor::COMPRESSOR_FINISH : Compressor::COMPRESSOR_NO_FLUSH,
                       &consumed, &written);
    EXPECT_GE(consumed, 0);
    EXPECT_LE(consumed, size);
    EXPECT_GE(written, 0);
    EXPECT_LE(written, out_chunk);
    pos += consumed;
    // Only the first written bytes belong to this call; the rest of buf is left from earlier ones.
    out.insert(out.end(), buf.begin(), buf.begin() + written);
    // The cap turns a compressor that keeps asking for more into a failure instead of a hang.
    if (++*calls > 1000000) {
      ADD_FAILURE() << "compressor never finished";
      break;
    }
  }
  EXPECT_EQ(input.size(), pos);
  return out;
}

// The data is the same on each run. Blocks of 64 bytes alternate: bytes 0 to 63 are 0, 64 to 127
// are noise, 128 to 191 are 2. The noise is the top byte of the generator's state, as the low bits
// of such a generator repeat quickly.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t seed = 99;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Half runs, half noise: compressible but not trivially.
    v[i] = (i / 64) % 2 ? static_cast<uint8_t>(seed >> 24) : static_cast<uint8_t>(i / 64);
  }
  return v;
}

struct Chunking {
  size_t size;
  // The most input offered per call; out_chunk is the output space per call.
  int in_chunk;
  int out_chunk;
};

class CompressorChunkingTest : public testing::TestWithParam<Chunking> {};

TEST_P(CompressorChunkingTest, ZlibStreamInflatesToInput) {
  CompressorZlib zlib;
  std::vector<uint8_t> input = Sample(GetParam().size);
  int calls = 0;
  std::vector<uint8_t> out =
      RunStream(&zlib, input, GetParam().in_chunk, GetParam().out_chunk, &calls);
  bool finished = false;
  EXPECT_EQ(input, Inflate(out, &finished));
  EXPECT_TRUE(finished);
}

TEST_P(CompressorChunkingTest, VerbatimCopiesInput) {
  CompressorVerbatim verbatim;
  std::vector<uint8_t> input = Sample(GetParam().size);
  int calls = 0;
  EXPECT_EQ(input, RunStream(&verbatim, input, GetParam().in_chunk, GetParam().out_chunk, &calls));
}

// The second case fits into a single call. With 7 bytes of output space, a 400-byte chunk takes
// many calls. In the last case input and output chunks are equal, so a verbatim copy fills the
// buffer exactly each time.
INSTANTIATE_TEST_SUITE_P(Chunks, CompressorChunkingTest,
                         testing::Values(Chunking{1, 1, 64}, Chunking{4000, 4000, 1 << 16},
                                         Chunking{4000, 400, 7}, Chunking{100000, 3000, 1000},
                                         Chunking{4096, 128, 128}),
                         base::NameFrom([](const Chunking& c) {
                           return base::TestName(c.size, "_bytes_in_", c.in_chunk, "_out_",
                                                 c.out_chunk);
                         }));

// After Reset the compressor starts a fresh stream: the second stream inflates alone.
TEST(CompressorZlibTest, ResetStartsAnIndependentStream) {
  CompressorZlib zlib;
  int calls = 0;
  bool finished = false;
  std::vector<uint8_t> first = Sample(5000);
  // The reversed data has the same length but other content, so anything left from the first
  // stream would show.
  std::vector<uint8_t> second(first.rbegin(), first.rend());
  RunStream(&zlib, first, 1000, 100, &calls);
  zlib.Reset();
  EXPECT_EQ(second, Inflate(RunStream(&zlib, second, 1000, 100, &calls), &finished));
  EXPECT_TRUE(finished);
}

// A stream whose output is cut off mid-way carries on after Reset as if new.
TEST(CompressorZlibTest, ResetDropsAnUnfinishedStream) {
  CompressorZlib zlib;
  std::vector<uint8_t> input = Sample(2000);
  uint8_t buf[16];
  int consumed = 0, written = 0;
  // Only half the input is offered, without a finish, so the stream is still open when Reset
  // comes.
  EXPECT_TRUE(zlib.Process(input.data(), 1000, buf, sizeof(buf), Compressor::COMPRESSOR_NO_FLUSH,
                           &consumed, &written));
  zlib.Reset();
  int calls = 0;
  bool finished = false;
  EXPECT_EQ(input, Inflate(RunStream(&zlib, input, 2000, 50, &calls), &finished));
}

TEST(CompressorZlibTest, SyncFlushEmitsEverythingSoFar) {
  CompressorZlib zlib;
  std::vector<uint8_t> input = Sample(3000);
  // 8000 bytes are ample for 3000 of input, so the flush completes in one call.
  std::vector<uint8_t> out(8000);
  int consumed = 0, written = 0;
  EXPECT_TRUE(zlib.Process(input.data(), input.size(), out.data(), out.size(),
                           Compressor::COMPRESSOR_SYNC_FLUSH, &consumed, &written));
  EXPECT_EQ(3000, consumed);
  // Cut to what was written, so that the last four bytes are the stream's own and not unused
  // buffer.
  out.resize(written);
  // A sync flush ends on a byte boundary with an empty stored block: 00 00 ff ff.
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>({0x00, 0x00, 0xff, 0xff}),
            std::vector<uint8_t>(out.end() - 4, out.end()));
}

TEST(CompressorVerbatimTest, ResultFollowsFlushMode) {
  CompressorVerbatim verbatim;
  const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t out[4];
  // The output holds 4 bytes, so copied is the smaller of input_size and 4. Only a finish that
  // takes all its input ends the stream: 10 bytes leave 6 over and give true, 4 bytes fit and give
  // false.
  const struct {
    Compressor::CompressorFlush flush;
    int input_size;
    int copied;
    bool again;
  } kCases[] = {
      {Compressor::COMPRESSOR_NO_FLUSH, 10, 4, true},
      {Compressor::COMPRESSOR_NO_FLUSH, 3, 3, true},
      {Compressor::COMPRESSOR_SYNC_FLUSH, 3, 3, true},
      {Compressor::COMPRESSOR_FINISH, 10, 4, true},
      {Compressor::COMPRESSOR_FINISH, 4, 4, false},
      {Compressor::COMPRESSOR_FINISH, 2, 2, false},
      {Compressor::COMPRESSOR_FINISH, 0, 0, false},
  };
  for (const auto& c : kCases) {
    int consumed = -1, written = -1;
    EXPECT_EQ(c.again,
              verbatim.Process(in, c.input_size, out, sizeof(out), c.flush, &consumed, &written))
        << c.flush << " " << c.input_size;
    EXPECT_EQ(c.copied, consumed);
    EXPECT_EQ(c.copied, written);
    EXPECT_EQ(0, memcmp(in, out, c.copied));
  }
}

}  // namespace
}  // namespace duvazedi
