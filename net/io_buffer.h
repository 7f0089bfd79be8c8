// Reference-counted byte buffers for socket I/O. A buffer handed to a pending Read or
// Write is kept alive by the socket until the operation completes.
#ifndef NET_IO_BUFFER_H_
#define NET_IO_BUFFER_H_

#include <cstddef>
#include <memory>
#include <string>

#include "base/logging.h"
#include "base/ref_counted.h"

namespace net {

class IOBuffer : public base::RefCountedThreadSafe<IOBuffer> {
 public:
  IOBuffer() = default;
  explicit IOBuffer(size_t size);

  char* data() const { return data_; }

 protected:
  friend class base::RefCountedThreadSafe<IOBuffer>;
  // For subclasses that point into memory they manage themselves.
  explicit IOBuffer(char* data) : data_(data) {}
  virtual ~IOBuffer();

  char* data_ = nullptr;

 private:
  std::unique_ptr<char[]> owned_;
};

// An IOBuffer that knows its size.
class IOBufferWithSize : public IOBuffer {
 public:
  explicit IOBufferWithSize(size_t size) : IOBuffer(size), size_(size) {}
  size_t size() const { return size_; }

 protected:
  IOBufferWithSize(char* data, size_t size) : IOBuffer(data), size_(size) {}
  ~IOBufferWithSize() override = default;

 private:
  size_t size_;
};

// Owns a copy of a string's bytes.
class StringIOBuffer : public IOBuffer {
 public:
  explicit StringIOBuffer(std::string s);
  size_t size() const { return string_data_.size(); }

 private:
  ~StringIOBuffer() override;
  std::string string_data_;
};

// A view on another buffer that tracks how much of it has been consumed: data() points at
// the first unconsumed byte.
class DrainableIOBuffer : public IOBuffer {
 public:
  DrainableIOBuffer(scoped_refptr<IOBuffer> base, size_t size);

  void DidConsume(size_t bytes);
  size_t BytesRemaining() const { return size_ - used_; }
  size_t BytesConsumed() const { return used_; }
  void SetOffset(size_t bytes);
  size_t size() const { return size_; }

 private:
  ~DrainableIOBuffer() override;

  scoped_refptr<IOBuffer> base_;
  size_t size_;
  size_t used_ = 0;
};

// A growable buffer; data() points at offset() into the allocation.
class GrowableIOBuffer : public IOBuffer {
 public:
  GrowableIOBuffer() = default;
  void SetCapacity(size_t capacity);
  size_t capacity() const { return capacity_; }
  void set_offset(size_t offset);
  size_t offset() const { return offset_; }
  size_t RemainingCapacity() const { return capacity_ - offset_; }
  char* StartOfBuffer() const { return real_data_.get(); }

 private:
  ~GrowableIOBuffer() override;

  std::unique_ptr<char[]> real_data_;
  size_t capacity_ = 0;
  size_t offset_ = 0;
};

}  // namespace net

#endif  // NET_IO_BUFFER_H_
