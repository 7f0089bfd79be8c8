/*
 * Keeps a byte sequence as a deque of chunks, each a counted reference to an IOBuffer plus a start
 * and size, with a running total of the sizes. Cropping and range copies adjust these views and
 * leave the bytes where they are. Every change checks the lock, so a stream, which accepts only a
 * locked buffer, can hold a chunk index and offset that stay valid.
 */
#include "duvazedi/base/compound_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace duvazedi {

CompoundBuffer::CompoundBuffer() = default;

CompoundBuffer::~CompoundBuffer() = default;

void CompoundBuffer::Clear() {
  CHECK(!locked_);
  chunks_.clear();
  total_bytes_ = 0;
}

void CompoundBuffer::Append(net::IOBuffer* buffer, const char* start, int size) {
  CHECK(!locked_);
  CHECK(buffer);
  CHECK(size >= 0);
  CHECK(start >= buffer->data());
  // No empty chunk is ever stored, so the stream's Next never hands out an empty span.
  if (size == 0) return;
  chunks_.push_back(DataChunk{buffer, start, size});
  total_bytes_ += size;
}

void CompoundBuffer::Append(net::IOBuffer* buffer, int size) {
  Append(buffer, buffer->data(), size);
}

void CompoundBuffer::Extend(net::IOBuffer* buffer, const char* start, int size) {
  // Locked, zero or negative cases fall through to Append, whose checks then apply.
  if (!locked_ && size > 0 && !chunks_.empty()) {
    DataChunk& last = chunks_.back();
    if (last.buffer.get() == buffer && last.start + last.size == start) {
      last.size += size;
      total_bytes_ += size;
      return;
    }
  }
  Append(buffer, start, size);
}

void CompoundBuffer::AppendCopyOf(const char* data, int size) {
  CHECK(size >= 0);
  if (size == 0) {
    // Append is not reached for an empty copy, so the lock is checked here.
    CHECK(!locked_);
    return;
  }
  scoped_refptr<net::IOBuffer> buffer = base::MakeRefCounted<net::IOBuffer>(size);
  std::memcpy(buffer->data(), data, size);
  Append(buffer.get(), size);
}

void CompoundBuffer::CropFront(int bytes) {
  CHECK(!locked_);
  CHECK(bytes >= 0);
  if (bytes >= total_bytes_) {
    Clear();
    return;
  }
  total_bytes_ -= bytes;
  // With chunks of 4, 1, 6 and 3 bytes, cropping 7 drops the first two and moves the third's start
  // by 2, leaving 4 + 3 = 7. Since |bytes| was below the total, a front chunk remains afterwards.
  while (!chunks_.empty() && chunks_.front().size <= bytes) {
    bytes -= chunks_.front().size;
    chunks_.pop_front();
  }
  if (bytes > 0) {
    DataChunk& front = chunks_.front();
    front.start += bytes;
    front.size -= bytes;
  }
}

void CompoundBuffer::Lock() { locked_ = true; }

void CompoundBuffer::CopyTo(char* data, int data_size) const {
  char* pos = data;
  for (const DataChunk& chunk : chunks_) {
    CHECK(chunk.size <= data + data_size - pos);
    std::memcpy(pos, chunk.start, chunk.size);
    pos += chunk.size;
  }
}

void CompoundBuffer::CopyFrom(const CompoundBuffer& source, int start, int end) {
  CHECK(0 <= start && start <= end && end <= source.total_bytes());
  // |source| must be a different object, or this would empty it before the copy.
  Clear();
  if (start == end) return;

  int pos = 0;
  for (const DataChunk& chunk : source.chunks_) {
    // |pos| is the offset of this chunk in |source|. For chunks of 4, 1 and 6 bytes and the range
    // [2, 7), the pieces are 2..4, 0..1 and 0..2, five bytes in all.
    if (pos + chunk.size > start && pos < end) {
      int relative_start = std::max(0, start - pos);
      int relative_end = std::min(chunk.size, end - pos);
      Append(chunk.buffer.get(), chunk.start + relative_start, relative_end - relative_start);
    }
    pos += chunk.size;
    if (pos >= end) break;
  }
  DCHECK(total_bytes_ == end - start);
}

CompoundBufferInputStream::CompoundBufferInputStream(const CompoundBuffer* buffer)
    : buffer_(buffer) {
  CHECK(buffer_->locked());
}

CompoundBufferInputStream::~CompoundBufferInputStream() = default;

bool CompoundBufferInputStream::Next(const void** data, int* size) {
  if (current_chunk_ < buffer_->chunks_.size()) {
    const CompoundBuffer::DataChunk& chunk = buffer_->chunks_[current_chunk_];
    int read_size = chunk.size - current_chunk_position_;
    *data = chunk.start + current_chunk_position_;
    *size = read_size;
    ++current_chunk_;
    current_chunk_position_ = 0;
    position_ += read_size;
    last_returned_size_ = read_size;
    return true;
  }
  DCHECK(position_ == buffer_->total_bytes());
  last_returned_size_ = 0;
  return false;
}

void CompoundBufferInputStream::BackUp(int count) {
  CHECK(count >= 0);
  CHECK(count <= last_returned_size_);
  CHECK(current_chunk_ > 0);
  // Stepping back by nothing would leave the position at the chunk's end, and the following Next
  // would return an empty span.
  if (count == 0) {
    last_returned_size_ = 0;
    return;
  }
  --current_chunk_;
  // Next always hands out a chunk through to its end, so counting back from the size is right even
  // if the span began mid-chunk. Backing up 1 in a 4-byte chunk resumes at 3.
  current_chunk_position_ = buffer_->chunks_[current_chunk_].size - count;
  position_ -= count;
  last_returned_size_ = 0;
}

bool CompoundBufferInputStream::Skip(int count) {
  CHECK(count >= 0);
  // A skip ends the right to back up over the previous span.
  last_returned_size_ = 0;
  while (count > 0 && current_chunk_ < buffer_->chunks_.size()) {
    const CompoundBuffer::DataChunk& chunk = buffer_->chunks_[current_chunk_];
    int read = std::min(count, chunk.size - current_chunk_position_);
    count -= read;
    position_ += read;
    current_chunk_position_ += read;
    if (current_chunk_position_ == chunk.size) {
      ++current_chunk_;
      current_chunk_position_ = 0;
    }
  }
  // When the data runs out first, the stream is left at the end and the result is false.
  return count == 0;
}

int64_t CompoundBufferInputStream::ByteCount() const { return position_; }

}  // namespace duvazedi
