/*
 * Appends the input unchanged, or nothing at all if the total would pass the bound.
 */
#include "duvazedi/codec/decompressor_verbatim.h"

namespace duvazedi {

bool DecompressorVerbatim::Process(const uint8_t* input, size_t input_size, size_t max_output,
                                   std::vector<uint8_t>* output) {
  // Testing input_size first keeps the subtraction from wrapping below zero.
  if (input_size > max_output || output->size() > max_output - input_size) return false;
  output->insert(output->end(), input, input + input_size);
  return true;
}

}  // namespace duvazedi
