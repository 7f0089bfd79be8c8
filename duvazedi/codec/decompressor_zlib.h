// Decompressor over a zlib inflate stream: undoes CompressorZlib.
#ifndef DUVAZEDI_CODEC_DECOMPRESSOR_ZLIB_H_
#define DUVAZEDI_CODEC_DECOMPRESSOR_ZLIB_H_

#include <memory>

#include "duvazedi/codec/decompressor.h"
#include "duvazedi/codec/zlib_stream.h"

namespace duvazedi {

// Each stream from Reset is one complete zlib stream (header, deflate data, Adler-32); it is
// finished once its checksum has been read and verified.
class DecompressorZlib : public Decompressor {
 public:
  DecompressorZlib();
  ~DecompressorZlib() override;
  DecompressorZlib(const DecompressorZlib&) = delete;
  DecompressorZlib& operator=(const DecompressorZlib&) = delete;

  void Reset() override;
  bool Process(const uint8_t* input, size_t input_size, size_t max_output,
               std::vector<uint8_t>* output) override;
  bool finished() const override { return finished_; }

 private:
  ZlibStream stream_;
  bool finished_ = false;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECOMPRESSOR_ZLIB_H_
