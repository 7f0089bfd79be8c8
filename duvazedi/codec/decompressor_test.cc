/*
 * Compresses sample bytes with CompressorZlib and checks that DecompressorZlib restores them,
 * whatever the piece size, and refuses streams that break its contract; DecompressorVerbatim gets
 * a short check of its output bound. Process appends to its output, so a vector used again is
 * cleared first, or its old bytes would count towards the bound.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "duvazedi/codec/compressor_zlib.h"
#include "duvazedi/codec/decompressor_verbatim.h"
#include "duvazedi/codec/decompressor_zlib.h"

namespace duvazedi {
namespace {

// Runs of 40 equal bytes alternate with 57 pseudo-random ones, so the data has parts that compress
// well and parts that hardly do. The fixed seed makes each run identical.
std::vector<uint8_t> Sample(size_t n) {
  std::vector<uint8_t> out(n);
  uint32_t seed = 11;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = (i % 97 < 40) ? 0x20 : static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// Offers all remaining input with each call and collects the output 1000 bytes at a time, until
// Process reports that nothing more is to come.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  CompressorZlib zlib;
  std::vector<uint8_t> out;
  uint8_t buf[1000];
  size_t pos = 0;
  bool again = true;
  while (again) {
    int consumed = 0, written = 0;
    again = zlib.Process(raw.data() + pos, static_cast<int>(raw.size() - pos), buf, sizeof(buf),
                         Compressor::COMPRESSOR_FINISH, &consumed, &written);
    pos += consumed;
    out.insert(out.end(), buf, buf + written);
  }
  return out;
}

// The stream may arrive in pieces of any size; together they decode to the original,
// including output zlib holds back between pieces.
TEST(DecompressorZlibTest, DecodesAStreamGivenInPieces) {
  const std::vector<uint8_t> raw = Sample(300000);
  const std::vector<uint8_t> stream = Deflate(raw);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    DecompressorZlib zlib;
    std::vector<uint8_t> out;
    for (size_t pos = 0; pos < stream.size(); pos += piece) {
      const size_t n = std::min(piece, stream.size() - pos);
      ASSERT_TRUE(zlib.Process(stream.data() + pos, n, raw.size(), &out)) << "piece " << piece;
      // The end must be seen with the very last byte, neither earlier nor later.
      EXPECT_EQ(pos + n == stream.size(), zlib.finished());
    }
    EXPECT_TRUE(raw == out) << "piece " << piece;
  }
}

// A truncated stream is not finished; bytes after the end, a stream that decodes to more
// than allowed and a corrupt one are errors.
TEST(DecompressorZlibTest, RefusesWhatIsNotOneBoundedStream) {
  const std::vector<uint8_t> raw = Sample(5000);
  std::vector<uint8_t> stream = Deflate(raw);
  std::vector<uint8_t> out;
  {
    DecompressorZlib zlib;
    // A missing tail is no error to Process, so a caller has to ask finished() as well.
    EXPECT_TRUE(zlib.Process(stream.data(), stream.size() - 3, raw.size(), &out));
    EXPECT_FALSE(zlib.finished());
  }
  {
    DecompressorZlib zlib;
    std::vector<uint8_t> extra = stream;
    extra.push_back(0);
    out.clear();
    EXPECT_FALSE(zlib.Process(extra.data(), extra.size(), raw.size(), &out));
    out.clear();
    zlib.Reset();
    EXPECT_TRUE(zlib.Process(stream.data(), stream.size(), raw.size(), &out));
    const uint8_t more = 0;
    EXPECT_FALSE(zlib.Process(&more, 1, raw.size(), &out));
  }
  {
    DecompressorZlib zlib;
    out.clear();
    EXPECT_FALSE(zlib.Process(stream.data(), stream.size(), raw.size() - 1, &out));
  }
  {
    DecompressorZlib zlib;
    std::vector<uint8_t> corrupt = stream;
    corrupt[corrupt.size() / 2] ^= 0xff;
    corrupt[corrupt.size() - 1] ^= 0xff;  // the checksum at least
    out.clear();
    // Damaged data may also leave zlib waiting for more input, so Process may return true; it just
    // must not finish too.
    EXPECT_FALSE(zlib.Process(corrupt.data(), corrupt.size(), raw.size(), &out) && zlib.finished());
  }
}

TEST(DecompressorVerbatimTest, CopiesWithinTheBound) {
  DecompressorVerbatim verbatim;
  std::vector<uint8_t> out;
  const uint8_t bytes[] = {1, 2, 3, 4};
  EXPECT_TRUE(verbatim.Process(bytes, 4, 6, &out));
  // Four more bytes would make 8, over the bound of 6; the refused call leaves the first four
  // untouched.
  EXPECT_FALSE(verbatim.Process(bytes, 4, 6, &out));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), out);
  EXPECT_TRUE(verbatim.finished());
}

}  // namespace
}  // namespace duvazedi
