// For fuzz targets: reads the fuzzer's input as a stream of choices. Once it is used up
// every read answers zero, so a target's decisions stay defined for short inputs.
#ifndef BASE_TESTING_FUZZ_INPUT_H_
#define BASE_TESTING_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace base {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
    return static_cast<int32_t>(v);
  }
  // A small number most of the time (the byte's low seven bits), a whole Int when the
  // byte's top bit is set.
  int32_t Number() {
    uint8_t b = Byte();
    return (b & 0x80) ? Int() : b & 0x7f;
  }
  // |n| bytes of the input; once it runs out, a fixed pattern, so that short inputs still
  // make long values.
  std::string Bytes(size_t n) {
    std::string out;
    while (out.size() < n && !empty()) out.push_back(static_cast<char>(Byte()));
    while (out.size() < n) out.push_back(static_cast<char>(out.size() * 31));
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace base

#endif  // BASE_TESTING_FUZZ_INPUT_H_
