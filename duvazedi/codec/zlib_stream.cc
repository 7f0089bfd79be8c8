/*
 * Pairs each zlib init call with its matching end call through the deleter's stored direction, so
 * that a stream needs no separate clean-up by its owner.
 */
#include "duvazedi/codec/zlib_stream.h"

#include <zlib.h>

namespace duvazedi {

void ZlibStreamDeleter::operator()(z_stream_s* stream) const {
  if (direction_ == Direction::kDeflate) {
    deflateEnd(stream);
  } else {
    inflateEnd(stream);
  }
  delete stream;
}

ZlibStream NewDeflateStream(int level) {
  // Zeroed allocator fields select zlib's own allocator.
  auto stream = std::make_unique<z_stream>();
  // Until init succeeds a plain unique_ptr holds the stream, so failure only deletes it and
  // deflateEnd never runs.
  if (deflateInit(stream.get(), level) != Z_OK) return nullptr;
  return ZlibStream(stream.release(), ZlibStreamDeleter(ZlibStreamDeleter::Direction::kDeflate));
}

ZlibStream NewInflateStream() {
  auto stream = std::make_unique<z_stream>();
  if (inflateInit(stream.get()) != Z_OK) return nullptr;
  return ZlibStream(stream.release(), ZlibStreamDeleter(ZlibStreamDeleter::Direction::kInflate));
}

}  // namespace duvazedi
