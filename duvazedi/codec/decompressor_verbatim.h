// Decompressor for the verbatim encoding: the bytes are the rows.
#ifndef DUVAZEDI_CODEC_DECOMPRESSOR_VERBATIM_H_
#define DUVAZEDI_CODEC_DECOMPRESSOR_VERBATIM_H_

#include "duvazedi/codec/decompressor.h"

namespace duvazedi {

// A verbatim stream has no end marker: it is complete whenever the rectangle is.
class DecompressorVerbatim : public Decompressor {
 public:
  void Reset() override {}
  bool Process(const uint8_t* input, size_t input_size, size_t max_output,
               std::vector<uint8_t>* output) override;
  bool finished() const override { return true; }
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECOMPRESSOR_VERBATIM_H_
