/*
 * Drives zlib's deflate one step at a time. The constructor and Reset both open a new stream; each
 * Process call points it at the caller's buffers, runs deflate once and works out the byte counts
 * from the space zlib left. stream_ carries the compression state from call to call.
 */
#include "duvazedi/codec/compressor_zlib.h"

#include <zlib.h>

#include "base/logging.h"

namespace duvazedi {

CompressorZlib::CompressorZlib() { Reset(); }

CompressorZlib::~CompressorZlib() = default;

void CompressorZlib::Reset() {
  // The new stream replaces the old one, finished or not.
  stream_ = NewDeflateStream(Z_BEST_SPEED);
  if (!stream_) LOG(ERROR) << "zlib compression failed";
}

bool CompressorZlib::Process(const uint8_t* input_data, int input_size, uint8_t* output_data,
                             int output_size, CompressorFlush flush, int* consumed, int* written) {
  DCHECK(output_size > 0);
  *consumed = 0;
  *written = 0;
  // Without a stream (deflateInit failed) there is nothing to continue.
  if (!stream_ || output_size <= 0) return false;

  // zlib does not write through next_in; its API predates const.
  stream_->next_in = const_cast<Bytef*>(input_data);
  // avail_in is unsigned, so a negative size would turn into a huge one.
  stream_->avail_in = input_size > 0 ? input_size : 0;
  stream_->next_out = output_data;
  stream_->avail_out = output_size;

  int z_flush;
  switch (flush) {
    case COMPRESSOR_NO_FLUSH:
      z_flush = Z_NO_FLUSH;
      break;
    case COMPRESSOR_SYNC_FLUSH:
      z_flush = Z_SYNC_FLUSH;
      break;
    case COMPRESSOR_FINISH:
      z_flush = Z_FINISH;
      break;
    default:
      DLOG(ERROR) << "Check failed: false. Unsupported flush mode";
      z_flush = Z_NO_FLUSH;
      break;
  }

  int ret = deflate(stream_.get(), z_flush);
  if (ret == Z_STREAM_ERROR) LOG(ERROR) << "Check failed: false. zlib compression failed";

  *consumed = (input_size > 0 ? input_size : 0) - static_cast<int>(stream_->avail_in);
  *written = output_size - static_cast<int>(stream_->avail_out);

  switch (ret) {
    case Z_OK:
      return true;
    case Z_STREAM_END:
      return false;
    // deflate could make no progress. If the output is full, more room will help; otherwise
    // repeating the call would change nothing, and false ends the caller's loop.
    case Z_BUF_ERROR:
      return stream_->avail_out == 0;
    default:
      LOG(ERROR) << "Check failed: false. Unexpected zlib error: " << ret;
      return false;
  }
}

}  // namespace duvazedi
