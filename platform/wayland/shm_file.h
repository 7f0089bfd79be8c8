// Memory shared with the compositor: an anonymous file mapped into this process, and a
// wl_buffer on it.
#ifndef PLATFORM_WAYLAND_SHM_FILE_H_
#define PLATFORM_WAYLAND_SHM_FILE_H_

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace duvazedi {

class ShmFile {
 public:
  // A zero-filled file of |size| bytes, mapped read-write; null with |error|.
  static std::unique_ptr<ShmFile> Create(const char* name, size_t size, std::string* error);
  ~ShmFile();
  ShmFile(const ShmFile&) = delete;
  ShmFile& operator=(const ShmFile&) = delete;

  int fd() const { return fd_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  ShmFile() = default;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A wl_buffer of |width| x |height| pixels of wl_shm |format| with rows of |stride| bytes,
// over a file of its own.
class ShmBuffer {
 public:
  static std::unique_ptr<ShmBuffer> Create(wl_shm* shm, uint32_t format, int width, int height,
                                           int stride, std::string* error);
  ~ShmBuffer();
  ShmBuffer(const ShmBuffer&) = delete;
  ShmBuffer& operator=(const ShmBuffer&) = delete;

  wl_buffer* buffer() const { return buffer_; }
  const uint8_t* pixels() const { return file_->data(); }
  uint8_t* mutable_pixels() { return file_->data(); }
  uint32_t format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }

 private:
  ShmBuffer() = default;
  std::unique_ptr<ShmFile> file_;
  wl_buffer* buffer_ = nullptr;
  uint32_t format_ = 0;
  int width_ = 0, height_ = 0, stride_ = 0;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_SHM_FILE_H_
