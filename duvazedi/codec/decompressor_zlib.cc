#include "duvazedi/codec/decompressor_zlib.h"

#include <zlib.h>

#include "base/logging.h"

namespace duvazedi {

DecompressorZlib::DecompressorZlib() { Reset(); }

DecompressorZlib::~DecompressorZlib() = default;

void DecompressorZlib::Reset() {
  finished_ = false;
  stream_ = NewInflateStream();
  if (!stream_) LOG(ERROR) << "zlib decompression failed";
}

bool DecompressorZlib::Process(const uint8_t* input, size_t input_size, size_t max_output,
                               std::vector<uint8_t>* output) {
  if (!stream_ || output->size() > max_output) return false;
  if (finished_) return input_size == 0;  // Nothing may follow the end of the stream.
  // zlib does not write through next_in; its API predates const.
  stream_->next_in = const_cast<Bytef*>(input);
  stream_->avail_in = static_cast<uInt>(input_size);
  uint8_t chunk[16384];
  // Until the input is used up and zlib holds no output back for lack of room.
  do {
    stream_->next_out = chunk;
    stream_->avail_out = sizeof(chunk);
    int ret = inflate(stream_.get(), Z_NO_FLUSH);
    size_t produced = sizeof(chunk) - stream_->avail_out;
    if (produced > max_output - output->size()) return false;
    output->insert(output->end(), chunk, chunk + produced);
    if (ret == Z_STREAM_END) {
      finished_ = true;
      break;
    }
    if (ret == Z_BUF_ERROR) break;  // No progress: it needs more of the stream.
    if (ret != Z_OK) return false;
  } while (stream_->avail_in > 0 || stream_->avail_out == 0);
  // Bytes left over after the end of the stream are an error.
  return stream_->avail_in == 0;
}

}  // namespace duvazedi
