// Undoes a Compressor: the client side of the row-based encoding.
#ifndef DUVAZEDI_CODEC_DECOMPRESSOR_H_
#define DUVAZEDI_CODEC_DECOMPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace duvazedi {

// Owned by one decoder and used on its thread only. Reset starts a new, independent stream
// (the encoder compresses each rectangle alone). Process takes the stream in pieces of any
// size, in order.
class Decompressor {
 public:
  virtual ~Decompressor() {}

  virtual void Reset() = 0;

  // Appends to |output| what the next |input_size| bytes of the stream decode to, never
  // letting |output| grow beyond |max_output| bytes. False (output then undefined) when the
  // stream is corrupt, has bytes after its end, or would decode to more than |max_output|.
  virtual bool Process(const uint8_t* input, size_t input_size, size_t max_output,
                       std::vector<uint8_t>* output) = 0;

  // Whether the stream given so far is complete (its end seen).
  virtual bool finished() const = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_DECOMPRESSOR_H_
