// CompoundBuffer is a byte sequence made of chunks of shared net::IOBuffers, so that
// received data can be split into messages and parsed without copying it. Several
// compound buffers may share an IOBuffer; its storage lives while any chunk refers
// to it. Once Lock()ed a buffer can no longer be changed through this object (its
// bytes still change if another holder writes into a shared IOBuffer).
//
// CompoundBufferInputStream reads a locked CompoundBuffer as a protobuf zero-copy
// input stream.
//
// Neither class is thread-safe; a locked buffer may be read from several threads.
#ifndef DUVAZEDI_BASE_COMPOUND_BUFFER_H_
#define DUVAZEDI_BASE_COMPOUND_BUFFER_H_

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <deque>

#include "net/io_buffer.h"

namespace duvazedi {

class CompoundBuffer {
 public:
  CompoundBuffer();
  ~CompoundBuffer();

  CompoundBuffer(const CompoundBuffer&) = delete;
  CompoundBuffer& operator=(const CompoundBuffer&) = delete;

  void Clear();

  // Appends |size| bytes of |buffer| from |start|, which must lie inside the buffer's
  // data. A |size| of 0 appends nothing.
  void Append(net::IOBuffer* buffer, const char* start, int size);
  void Append(net::IOBuffer* buffer, int size);
  // As Append, but when the bytes follow the last chunk in the same IOBuffer that chunk
  // grows instead: a reader that fills one buffer in many small reads keeps one chunk.
  void Extend(net::IOBuffer* buffer, const char* start, int size);

  // Copies |data| into a new IOBuffer and appends it.
  void AppendCopyOf(const char* data, int size);

  // Drops |bytes| from the front; all of them when |bytes| >= total_bytes().
  void CropFront(int bytes);

  void Lock();

  int total_bytes() const { return total_bytes_; }
  bool locked() const { return locked_; }

  // Copies every byte, in order, into |data|, which holds |data_size| bytes and must
  // hold at least total_bytes().
  void CopyTo(char* data, int data_size) const;

  // Replaces the contents with bytes [start, end) of |source|, sharing its chunks.
  void CopyFrom(const CompoundBuffer& source, int start, int end);

 private:
  friend class CompoundBufferInputStream;

  struct DataChunk {
    scoped_refptr<net::IOBuffer> buffer;
    const char* start;
    int size;
  };

  std::deque<DataChunk> chunks_;
  int total_bytes_ = 0;
  bool locked_ = false;
};

class CompoundBufferInputStream : public google::protobuf::io::ZeroCopyInputStream {
 public:
  // |buffer| must be locked and must outlive the stream.
  explicit CompoundBufferInputStream(const CompoundBuffer* buffer);
  ~CompoundBufferInputStream() override;

  int position() const { return position_; }

  // ZeroCopyInputStream:
  bool Next(const void** data, int* size) override;
  void BackUp(int count) override;
  bool Skip(int count) override;
  int64_t ByteCount() const override;

 private:
  const CompoundBuffer* buffer_;
  size_t current_chunk_ = 0;
  int current_chunk_position_ = 0;
  int position_ = 0;
  // Size of the span handed out by the last Next, or 0 when BackUp is not allowed.
  int last_returned_size_ = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_BASE_COMPOUND_BUFFER_H_
