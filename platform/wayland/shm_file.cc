/*
 * Creates memory that this process and the compositor both see, and wraps it as a wl_buffer.
 * ShmBuffer::Create sizes and creates a ShmFile, then passes its descriptor to the compositor.
 */
#include "platform/wayland/shm_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace duvazedi {

std::unique_ptr<ShmFile> ShmFile::Create(const char* name, size_t size, std::string* error) {
  std::unique_ptr<ShmFile> file(new ShmFile());
  file->fd_ = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  // On failure the returning unique_ptr closes the descriptor; data_ is still null, so nothing is
  // unmapped.
  if (file->fd_ < 0 || ftruncate(file->fd_, static_cast<off_t>(size)) != 0) {
    *error = std::string("cannot make shared memory: ") + std::strerror(errno);
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd_, 0);
  if (data == MAP_FAILED) {
    *error = std::string("cannot map shared memory: ") + std::strerror(errno);
    return nullptr;
  }
  file->data_ = static_cast<uint8_t*>(data);
  file->size_ = size;
  return file;
}

ShmFile::~ShmFile() {
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<ShmBuffer> ShmBuffer::Create(wl_shm* shm, uint32_t format, int width, int height,
                                             int stride, std::string* error) {
  // Rows must hold 4 bytes per pixel: a width of 1920 needs a stride of at least 7680.
  if (width <= 0 || height <= 0 || stride < 4 * width) {
    *error = "the compositor offered a buffer of " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels with rows of " + std::to_string(stride) + " bytes";
    return nullptr;
  }
  std::unique_ptr<ShmBuffer> buffer(new ShmBuffer());
  const size_t size = static_cast<size_t>(stride) * height;
  buffer->file_ = ShmFile::Create("zevodederi-screen", size, error);
  if (!buffer->file_) return nullptr;
  wl_shm_pool* pool = wl_shm_create_pool(shm, buffer->file_->fd(), static_cast<int32_t>(size));
  buffer->buffer_ = wl_shm_pool_create_buffer(pool, 0, width, height, stride, format);
  // The buffer keeps the pool's memory alive on the compositor's side, so the pool object can go
  // at once.
  wl_shm_pool_destroy(pool);
  buffer->format_ = format;
  buffer->width_ = width;
  buffer->height_ = height;
  buffer->stride_ = stride;
  return buffer;
}

ShmBuffer::~ShmBuffer() {
  // Runs before file_ is destroyed, so the wl_buffer goes before our mapping. It is null if
  // creating the file failed.
  if (buffer_) wl_buffer_destroy(buffer_);
}

}  // namespace duvazedi
