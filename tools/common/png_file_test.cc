/*
 * Tests the PNG code by round trips of generated noise, by decoding files assembled here with
 * filters that EncodePng does not use, and by feeding it damaged bytes. Chunk and FilteredPng
 * build those files without calling the encoder under test, so a mistake shared by encoder and
 * decoder would still show.
 */
#include "tools/common/png_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace duvazedi {
namespace {

// The same seed gives the same picture, so a failure can be repeated. The top byte is used because
// the low bits of such a generator repeat after a few steps.
RgbImage Noise(int width, int height, uint32_t seed) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (auto& b : image.rgb) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return image;
}

void PutUint32(std::string* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<char>(v >> s));
}

std::string Chunk(const std::string& type, const std::string& data) {
  std::string out;
  PutUint32(&out, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  PutUint32(&out, static_cast<uint32_t>(
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  return out;
}

// A PNG whose rows use the given filter types, split over two IDAT chunks.
std::string FilteredPng(const RgbImage& image, const std::vector<int>& filters) {
  const size_t row = static_cast<size_t>(image.width) * 3;
  std::string raw;
  for (int y = 0; y < image.height; ++y) {
    // The list is cycled by row: with five filters, row 7 uses filters[2].
    const int filter = filters[y % filters.size()];
    raw.push_back(static_cast<char>(filter));
    for (size_t i = 0; i < row; ++i) {
      const int x = image.rgb[y * row + i];
      // Predictions come from the original pixels, which are what the decoder has restored by the
      // time it reaches this byte.
      const int a = i >= 3 ? image.rgb[y * row + i - 3] : 0;
      const int b = y > 0 ? image.rgb[(y - 1) * row + i] : 0;
      const int c = (y > 0 && i >= 3) ? image.rgb[(y - 1) * row + i - 3] : 0;
      // A number outside 1 to 4 keeps this 0, so filter 5 gives a file that is well formed apart
      // from its filter bytes.
      int p = 0;
      if (filter == 1) p = a;
      if (filter == 2) p = b;
      if (filter == 3) p = (a + b) / 2;
      if (filter == 4) {
        const int e = a + b - c, pa = abs(e - a), pb = abs(e - b), pc = abs(e - c);
        p = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      }
      // Wraps modulo 256: 3 - 250 is stored as 9, and the decoder's 9 + 250 comes back to 3.
      raw.push_back(static_cast<char>((x - p) & 0xff));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress(reinterpret_cast<Bytef*>(&z[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(size);
  std::string header;
  PutUint32(&header, image.width);
  PutUint32(&header, image.height);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  // The decoder has to skip the tEXt chunk and join the two halves of the zlib stream around it.
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) +
         Chunk("IDAT", z.substr(0, z.size() / 2)) + Chunk("tEXt", "Comment\0x") +
         Chunk("IDAT", z.substr(z.size() / 2)) + Chunk("IEND", "");
}

TEST(PngFileTest, RoundTripKeepsEveryByte) {
  for (auto [w, h] : {std::pair{1, 1}, {17, 5}, {640, 480}}) {
    const RgbImage image = Noise(w, h, w * 31 + h);
    RgbImage decoded;
    std::string error;
    ASSERT_TRUE(DecodePng(EncodePng(image), &decoded, &error)) << error;
    EXPECT_EQ(w, decoded.width);
    EXPECT_EQ(h, decoded.height);
    EXPECT_EQ(image.rgb, decoded.rgb);
  }
}

TEST(PngFileTest, DecodesEveryFilterType) {
  const RgbImage image = Noise(23, 11, 7);
  RgbImage decoded;
  std::string error;
  // Eleven rows go through the five filters twice and begin a third round, so each filter also
  // meets a row that has another above it.
  ASSERT_TRUE(DecodePng(FilteredPng(image, {0, 1, 2, 3, 4}), &decoded, &error)) << error;
  EXPECT_EQ(image.rgb, decoded.rgb);
}

TEST(PngFileTest, RejectsDamagedFiles) {
  const std::string good = EncodePng(Noise(8, 8, 1));
  std::string bad_crc = good;
  bad_crc[good.size() / 2] ^= 0x40;  // inside IDAT
  std::string bad_type = FilteredPng(Noise(4, 4, 2), {0});
  std::string rgba = good;
  // Past the signature (8) and the chunk's length and type (8), this is byte 9 of the IHDR data.
  // The CRC is checked before the header fields, so the CRC message is the one expected.
  rgba[8 + 8 + 9] = 6;  // colour type: RGBA (CRC now wrong as well)
  std::string filter5 = FilteredPng(Noise(4, 4, 3), {5});
  // The first 30 bytes end inside IHDR, which runs to byte 33. Dropping the last 12 removes
  // exactly the IEND chunk, so the decoder looks for another chunk and finds no room for one.
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"", "not a PNG"},
      {"GIF89a....", "not a PNG"},
      {good.substr(0, 30), "truncated"},
      {good.substr(0, good.size() - 12), "truncated"},
      {bad_crc, "CRC"},
      {rgba, "CRC"},
      {filter5, "filter"},
  };
  for (const auto& [bytes, part] : cases) {
    RgbImage decoded;
    std::string error;
    EXPECT_FALSE(DecodePng(bytes, &decoded, &error)) << part;
    EXPECT_NE(std::string::npos, error.find(part)) << error;
  }
}

TEST(PngFileTest, WriteFailsCleanlyWhereItCannotWrite) {
  std::string error;
  EXPECT_FALSE(WritePngFile("/nonexistent-dir/x.png", Noise(2, 2, 1), &error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent-dir/x.png")) << error;
  // An empty image is refused before any file is opened.
  EXPECT_FALSE(WritePngFile("/tmp/never.png", RgbImage(), &error));
}

}  // namespace
}  // namespace duvazedi
