// What the process's heap holds, for checks that code stays within a memory bound: the
// sanitizer's allocator counts when there is one (ASan, TSan), glibc's otherwise.
#ifndef DUVAZEDI_CODEC_TESTING_HEAP_METER_H_
#define DUVAZEDI_CODEC_TESTING_HEAP_METER_H_

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_HEAP_METER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_HEAP_METER_SANITIZER 1
#endif
#endif

#ifdef ZV_HEAP_METER_SANITIZER
// The sanitizers' allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace duvazedi {

// Bytes allocated and not yet freed, by anyone in the process (libvpx and zlib included).
inline size_t HeapBytesInUse() {
#ifdef ZV_HEAP_METER_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The heap's growth since it was made; single-threaded use.
class HeapMeter {
 public:
  HeapMeter() : start_(HeapBytesInUse()) {}
  size_t grown() const {
    const size_t now = HeapBytesInUse();
    return now > start_ ? now - start_ : 0;
  }

 private:
  const size_t start_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_CODEC_TESTING_HEAP_METER_H_
