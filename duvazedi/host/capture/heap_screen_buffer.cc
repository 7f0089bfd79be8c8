/*
 * Gets the pixels before building the object, so a failed allocation yields null.
 */
#include "duvazedi/host/capture/heap_screen_buffer.h"

#include <new>

namespace duvazedi {

// static
std::unique_ptr<ScreenBuffer> HeapScreenBuffer::Create(const ScreenSize& size) {
  if (size.is_empty()) return nullptr;
  // The product is computed in size_t: 1920 by 1080 takes 8294400 bytes.
  std::unique_ptr<uint8_t[]> pixels(
      new (std::nothrow) uint8_t[4 * static_cast<size_t>(size.width()) * size.height()]());
  if (!pixels) return nullptr;
  return std::unique_ptr<ScreenBuffer>(new HeapScreenBuffer(size, std::move(pixels)));
}

}  // namespace duvazedi
