// zlib streams owned by a std::unique_ptr: made in one place, and ended the way they were
// made (deflateEnd or inflateEnd) when the pointer lets go.
#ifndef DUVAZEDI_CODEC_ZLIB_STREAM_H_
#define DUVAZEDI_CODEC_ZLIB_STREAM_H_

#include <memory>

struct z_stream_s;

namespace duvazedi {

class ZlibStreamDeleter {
 public:
  enum class Direction { kDeflate, kInflate };

  ZlibStreamDeleter() = default;
  explicit ZlibStreamDeleter(Direction direction) : direction_(direction) {}

  void operator()(z_stream_s* stream) const;

 private:
  Direction direction_ = Direction::kDeflate;
};

using ZlibStream = std::unique_ptr<z_stream_s, ZlibStreamDeleter>;

// A stream set up to compress at |level| (zlib's 0-9), or null if zlib cannot set one up.
ZlibStream NewDeflateStream(int level);
// A stream set up to decompress, or null if zlib cannot set one up.
ZlibStream NewInflateStream();

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_ZLIB_STREAM_H_
