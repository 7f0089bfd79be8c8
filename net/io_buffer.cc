/*
 * Moves data_ through memory whose owner differs from class to class; a change of offset or
 * allocation sets it anew from the start of the block.
 */
#include "net/io_buffer.h"

#include <cstring>

namespace net {

IOBuffer::IOBuffer(size_t size) : owned_(new char[size ? size : 1]) { data_ = owned_.get(); }
IOBuffer::~IOBuffer() = default;

StringIOBuffer::StringIOBuffer(std::string s) : string_data_(std::move(s)) {
  data_ = string_data_.data();
}
StringIOBuffer::~StringIOBuffer() { data_ = nullptr; }

// The base class is initialised first, so base->data() is read before base is moved from.
DrainableIOBuffer::DrainableIOBuffer(scoped_refptr<IOBuffer> base, size_t size)
    : IOBuffer(base->data()), base_(std::move(base)), size_(size) {}
DrainableIOBuffer::~DrainableIOBuffer() { data_ = nullptr; }

void DrainableIOBuffer::DidConsume(size_t bytes) { SetOffset(used_ + bytes); }

void DrainableIOBuffer::SetOffset(size_t bytes) {
  CHECK(bytes <= size_);
  used_ = bytes;
  data_ = base_->data() + used_;
}

GrowableIOBuffer::~GrowableIOBuffer() { data_ = nullptr; }

// Pointers taken from data() earlier dangle afterwards. Shrinking from 8 to 4 with the offset at 6
// keeps 4 bytes and pulls the offset back to 4.
void GrowableIOBuffer::SetCapacity(size_t capacity) {
  std::unique_ptr<char[]> grown(new char[capacity ? capacity : 1]);
  if (real_data_) std::memcpy(grown.get(), real_data_.get(), std::min(capacity_, capacity));
  real_data_ = std::move(grown);
  capacity_ = capacity;
  if (offset_ > capacity) offset_ = capacity;
  data_ = real_data_.get() + offset_;
}

void GrowableIOBuffer::set_offset(size_t offset) {
  CHECK(offset <= capacity_);
  offset_ = offset;
  data_ = real_data_.get() + offset_;
}

}  // namespace net
