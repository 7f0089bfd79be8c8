/*
 * Reads a whole PPM image into memory and packs each three-byte sample group into one integer,
 * refusing a header that differs from what the caller expects.
 */
#include "tests/support/ppm_file.h"

#include <fstream>
#include <iterator>

namespace duvazedi {

std::vector<uint32_t> ReadPpm(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();  // the one white-space byte before the samples
  if (!in || magic != "P6" || w != width || h != height || max != 255) return {};
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t count = static_cast<size_t>(width) * height;
  // Too few samples give an empty result; extra bytes at the end are ignored.
  if (bytes.size() < 3 * count) return {};
  std::vector<uint32_t> pixels(count);
  for (size_t i = 0; i < count; ++i) {
    // Unsigned bytes keep values above 127 from turning negative; 0x12, 0xAB, 0x56 pack to
    // 0x12AB56.
    const auto* p = reinterpret_cast<const uint8_t*>(&bytes[3 * i]);
    pixels[i] = p[0] << 16 | p[1] << 8 | p[2];
  }
  return pixels;
}

}  // namespace duvazedi
