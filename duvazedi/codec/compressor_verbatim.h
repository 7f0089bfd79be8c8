// Compressor that copies bytes unchanged.
#ifndef DUVAZEDI_CODEC_COMPRESSOR_VERBATIM_H_
#define DUVAZEDI_CODEC_COMPRESSOR_VERBATIM_H_

#include "duvazedi/codec/compressor.h"

namespace duvazedi {

// Keeps no state: each call copies what fits in the output, the caller offers the rest again, and
// Reset therefore has nothing to drop.
class CompressorVerbatim : public Compressor {
 public:
  CompressorVerbatim() = default;
  ~CompressorVerbatim() override = default;

  void Reset() override {}
  bool Process(const uint8_t* input_data, int input_size, uint8_t* output_data, int output_size,
               CompressorFlush flush, int* consumed, int* written) override;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_COMPRESSOR_VERBATIM_H_
