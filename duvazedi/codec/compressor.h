// A streaming byte compressor driven in steps by the row-based encoder.
#ifndef DUVAZEDI_CODEC_COMPRESSOR_H_
#define DUVAZEDI_CODEC_COMPRESSOR_H_

#include <cstdint>

namespace duvazedi {

// Owned by one encoder and used on its thread only. After Reset the compressor starts a
// new, independent stream.
class Compressor {
 public:
  enum CompressorFlush {
    COMPRESSOR_NO_FLUSH = 0,
    COMPRESSOR_SYNC_FLUSH = 1,
    // The input given is the last of the stream.
    COMPRESSOR_FINISH = 2,
  };

  virtual ~Compressor() {}

  virtual void Reset() = 0;

  // Takes up to |input_size| bytes and writes up to |output_size| (> 0) bytes, reporting
  // how many it took in |consumed| and wrote in |written|. Returns true while the caller
  // must call again: there is input left to take or, with COMPRESSOR_FINISH, output left
  // to give. Returns false once the stream has ended (or failed).
  virtual bool Process(const uint8_t* input_data, int input_size, uint8_t* output_data,
                       int output_size, CompressorFlush flush, int* consumed, int* written) = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_COMPRESSOR_H_
