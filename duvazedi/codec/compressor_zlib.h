// Compressor over a zlib deflate stream at the fastest level.
#ifndef DUVAZEDI_CODEC_COMPRESSOR_ZLIB_H_
#define DUVAZEDI_CODEC_COMPRESSOR_ZLIB_H_

#include <memory>

#include "duvazedi/codec/compressor.h"
#include "duvazedi/codec/zlib_stream.h"

namespace duvazedi {

// Each stream, from Reset to the end of COMPRESSOR_FINISH, is a complete zlib stream
// (header, deflate data, Adler-32 checksum) that inflates on its own.
class CompressorZlib : public Compressor {
 public:
  CompressorZlib();
  ~CompressorZlib() override;
  CompressorZlib(const CompressorZlib&) = delete;
  CompressorZlib& operator=(const CompressorZlib&) = delete;

  void Reset() override;
  bool Process(const uint8_t* input_data, int input_size, uint8_t* output_data, int output_size,
               CompressorFlush flush, int* consumed, int* written) override;

 private:
  ZlibStream stream_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_COMPRESSOR_ZLIB_H_
