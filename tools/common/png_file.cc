/*
 * Converts between RgbImage pixels and PNG bytes, with zlib doing the compression and the
 * checksums. Encoding puts a zero filter byte before each row, compresses the result and wraps it
 * in IHDR, IDAT and IEND chunks. Decoding walks the chunks, checks each CRC, joins the IDAT data,
 * inflates it and then undoes the filters from the top row down, since a row may be predicted from
 * the one above. Writing to disk goes through a temporary file. The functions share no mutable
 * state.
 */
#include "tools/common/png_file.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace duvazedi {

namespace {

// Used with an explicit length of 8, so the array's closing NUL stays out of the file and out of
// the comparison.
const char kSignature[] = "\x89PNG\r\n\x1a\n";
// Far beyond any screen; keeps a hostile header from asking for huge buffers.
constexpr uint32_t kMaxDimension = 16384;

// Most significant byte first, as PNG stores integers: 640 (0x280) becomes 00 00 02 80.
void PutUint32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

// The caller makes sure that four bytes exist at |at|. Each goes through uint8_t first, because a
// char of 0x80 or more may be negative and its sign bits would spoil the higher bytes.
uint32_t GetUint32(const std::string& in, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(in[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(in[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(in[at + 3]));
}

// The length counts the data alone, while the CRC covers type and data, hence the joined |body|. A
// chunk without data still takes 12 bytes.
void PutChunk(std::string* out, const char type[4], const std::string& data) {
  PutUint32(out, static_cast<uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out->append(body);
  PutUint32(out, static_cast<uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// Picks the neighbour nearest to a + b - c. Ties go to a, then b, and that order has to match the
// encoder's. With a=10, b=20, c=12 the estimate is 18, the distances are 8, 2 and 6, and b is
// returned.
int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

}  // namespace

RgbImage RgbImageFromRgb32(const uint8_t* pixels, int width, int height) {
  RgbImage image;
  image.width = width;
  image.height = height;
  image.rgb.resize(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    image.rgb[3 * i] = pixels[4 * i + 2];
    image.rgb[3 * i + 1] = pixels[4 * i + 1];
    image.rgb[3 * i + 2] = pixels[4 * i];
  }
  return image;
}

std::string EncodePng(const RgbImage& image) {
  const size_t row = static_cast<size_t>(image.width) * 3;
  std::string raw;
  raw.reserve((row + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // filter: none
    raw.append(reinterpret_cast<const char*>(&image.rgb[y * row]), row);
  }
  // The bound covers the worst case, so compress2 has room. It then stores the real length in the
  // same variable, and the string is cut to that.
  uLongf compressed_size = compressBound(raw.size());
  std::string compressed(compressed_size, '\0');
  compress2(reinterpret_cast<Bytef*>(&compressed[0]), &compressed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  compressed.resize(compressed_size);

  std::string out(kSignature, 8);
  std::string header;
  PutUint32(&header, static_cast<uint32_t>(image.width));
  PutUint32(&header, static_cast<uint32_t>(image.height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, filters, none
  PutChunk(&out, "IHDR", header);
  PutChunk(&out, "IDAT", compressed);
  PutChunk(&out, "IEND", "");
  return out;
}

bool WritePngFile(const std::string& path, const RgbImage& image, std::string* error) {
  if (image.width <= 0 || image.height <= 0) {
    *error = "no image to write";
    return false;
  }
  const std::string bytes = EncodePng(image);
  // Kept in the same folder as |path|, so the rename stays within one file system and replaces an
  // older file in a single step.
  const std::string temp = path + ".partial";
  FILE* file = fopen(temp.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + temp + ": " + strerror(errno);
    return false;
  }
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered data may reach the disk only here, so a full disk can show up as a failing fclose. It
  // runs after a short write too, to release the handle.
  const bool closed = fclose(file) == 0;
  if (!written || !closed || rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool DecodePng(const std::string& bytes, RgbImage* image, std::string* error) {
  if (bytes.size() < 8 || bytes.compare(0, 8, std::string(kSignature, 8)) != 0) {
    *error = "not a PNG file";
    return false;
  }
  size_t at = 8;
  uint32_t width = 0, height = 0;
  std::string idat;
  bool have_header = false, ended = false;
  while (!ended) {
    // Length, type and CRC take four bytes each. |at| never passes the end, so the subtraction
    // cannot wrap.
    if (bytes.size() - at < 12) {
      *error = "truncated chunk";
      return false;
    }
    const uint32_t length = GetUint32(bytes, at);
    // Bounding the length by what is left keeps the CRC read and the copies below inside |bytes|.
    if (length > bytes.size() - at - 12) {
      *error = "truncated chunk";
      return false;
    }
    const std::string type = bytes.substr(at + 4, 4);
    const uint32_t crc = GetUint32(bytes, at + 8 + length);
    if (crc != crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4)) {
      *error = "bad CRC in chunk " + type;
      return false;
    }
    const std::string data = bytes.substr(at + 8, length);
    at += 12 + length;
    if (type == "IHDR") {
      if (length != 13) {
        *error = "bad IHDR";
        return false;
      }
      width = GetUint32(data, 0);
      height = GetUint32(data, 4);
      if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        *error = "unsupported image size";
        return false;
      }
      if (data[8] != 8 || data[9] != 2 || data[10] != 0 || data[11] != 0 || data[12] != 0) {
        *error = "only 8-bit RGB, non-interlaced PNG is supported";
        return false;
      }
      have_header = true;
    } else if (type == "IDAT") {
      // One zlib stream may be cut at any byte over several IDAT chunks, so the parts are joined
      // before inflating. Chunks of other types are skipped once their CRC has been checked.
      idat += data;
    } else if (type == "IEND") {
      ended = true;
    }
  }
  if (!have_header) {
    *error = "no IHDR chunk";
    return false;
  }
  const size_t row = static_cast<size_t>(width) * 3;
  // A filter byte plus the samples for each row: a 2 x 2 image must inflate to exactly (6 + 1) * 2
  // = 14 bytes.
  std::string raw((row + 1) * height, '\0');
  uLongf raw_size = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &raw_size,
                 reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    *error = "image data does not inflate to the image size";
    return false;
  }
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->rgb.assign(row * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t filter = static_cast<uint8_t>(raw[y * (row + 1)]);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(&raw[y * (row + 1) + 1]);
    uint8_t* out = &image->rgb[y * row];
    // The row above is already restored here, and prediction needs restored bytes, not filtered
    // ones.
    const uint8_t* up = y > 0 ? out - row : nullptr;
    for (size_t i = 0; i < row; ++i) {
      // Three bytes back is the same colour of the pixel to the left. Neighbours outside the image
      // count as 0.
      const int a = i >= 3 ? out[i - 3] : 0;
      const int b = up ? up[i] : 0;
      const int c = (up && i >= 3) ? up[i - 3] : 0;
      int predictor;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4:
          predictor = Paeth(a, b, c);
          break;
        default:
          *error = "bad filter type";
          return false;
      }
      // Filtering works modulo 256, so the cast wraps on purpose: 250 + 10 gives 4.
      out[i] = static_cast<uint8_t>(in[i] + predictor);
    }
  }
  return true;
}

}  // namespace duvazedi
