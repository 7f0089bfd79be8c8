/*
 * Copies as much as fits, so the bytes consumed and written are the same count and nothing is held
 * back between calls.
 */
#include "duvazedi/codec/compressor_verbatim.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace duvazedi {

bool CompressorVerbatim::Process(const uint8_t* input_data, int input_size, uint8_t* output_data,
                                 int output_size, CompressorFlush flush, int* consumed,
                                 int* written) {
  DCHECK(output_size > 0);
  int bytes = std::max(0, std::min(input_size, output_size));
  if (bytes > 0) std::memcpy(output_data, input_data, bytes);
  *consumed = bytes;
  *written = bytes;
  // Without a finish more input may follow, even when this call took everything.
  if (flush != COMPRESSOR_FINISH) return true;
  return bytes < input_size;
}

}  // namespace duvazedi
