/*
 * Queues packets under a lock and drains them to a socket on one message loop. Write appends a
 * packet and posts DoWrite, which asks the subclass for the next piece and hands it to the socket
 * until the queue is empty, the socket answers ERR_IO_PENDING or a write fails. OnWritten
 * completes a pending write and posts DoWrite again, so at most one socket write is outstanding.
 * The subclasses decide what a piece is and when a packet leaves the queue. The queue and the byte
 * count are guarded by lock_; the socket and the flags are used on the loop's thread without it.
 */
#include "duvazedi/protocol/wire/buffered_socket_writer.h"

#include "base/logging.h"
#include "net/net_errors.h"

namespace duvazedi {
namespace protocol {

BufferedSocketWriterBase::PendingPacket::PendingPacket(scoped_refptr<net::IOBufferWithSize> data,
                                                       const base::Closure& done_task)
    : data_(std::move(data)), done_task_(done_task) {}

BufferedSocketWriterBase::PendingPacket::~PendingPacket() {
  // Completion is signalled by deletion alone, so each path that drops a packet, after success,
  // error or teardown, must delete it exactly once.
  if (!done_task_.is_null()) done_task_.Run();
}

BufferedSocketWriterBase::BufferedSocketWriterBase(
    scoped_refptr<base::MessageLoopProxy> message_loop)
    : message_loop_(std::move(message_loop)) {
  CHECK(message_loop_);
}

BufferedSocketWriterBase::~BufferedSocketWriterBase() {
  // Posted tasks and pending socket callbacks each hold a reference, so none of them can still be
  // waiting when this runs.
  base::AutoLock auto_lock(lock_);
  DeletePackets_Locked();
}

void BufferedSocketWriterBase::Init(net::Socket* socket, const WriteFailedCallback& callback) {
  DCHECK(message_loop_->BelongsToCurrentThread());
  CHECK(socket);
  socket_ = socket;
  write_failed_callback_ = callback;
  // Packets queued before the socket existed go out now.
  DoWrite();
}

bool BufferedSocketWriterBase::Write(scoped_refptr<net::IOBufferWithSize> buffer,
                                     const base::Closure& done_task) {
  CHECK(buffer);
  {
    base::AutoLock auto_lock(lock_);
    // The size is read before std::move hands the buffer to the packet; afterwards |buffer| is
    // null.
    buffer_size_ += static_cast<int>(buffer->size());
    queue_.push_back(new PendingPacket(std::move(buffer), done_task));
  }
  // Each Write posts its own task; a surplus one finds an empty queue or a pending write and
  // returns.
  message_loop_->PostTask("duvazedi::protocol::BufferedSocketWriterBase::DoWrite",
                          base::Bind(&BufferedSocketWriterBase::DoWrite,
                                     scoped_refptr<BufferedSocketWriterBase>(this)));
  return true;
}

int BufferedSocketWriterBase::GetBufferChunks() {
  base::AutoLock auto_lock(lock_);
  return static_cast<int>(queue_.size());
}

int BufferedSocketWriterBase::GetBufferSize() {
  base::AutoLock auto_lock(lock_);
  return buffer_size_;
}

void BufferedSocketWriterBase::Close() {
  DCHECK(message_loop_->BelongsToCurrentThread());
  // A write already pending still completes through OnWritten; the DoWrite posted from there then
  // stops on this flag.
  closed_ = true;
}

void BufferedSocketWriterBase::DeletePackets_Locked() {
  while (!queue_.empty()) {
    PendingPacket* packet = queue_.front();
    // Unlinked before deletion, so the list holds no dangling pointer while the done closure runs.
    // buffer_size_ is left to the caller.
    queue_.pop_front();
    delete packet;
  }
}

void BufferedSocketWriterBase::DoWrite() {
  DCHECK(message_loop_->BelongsToCurrentThread());
  // A write posted before Init waits for the next one after it.
  if (write_pending_ || closed_ || !socket_) return;

  while (true) {
    net::IOBuffer* current_packet;
    int current_packet_size;
    {
      // The lock covers only the lookup. The raw pointer stays valid during the socket call
      // because other threads only append; packets are removed on this thread.
      base::AutoLock auto_lock(lock_);
      GetNextPacket_Locked(&current_packet, &current_packet_size);
    }
    if (!current_packet) return;

    int result = socket_->Write(current_packet, current_packet_size,
                                base::Bind(&BufferedSocketWriterBase::OnWritten,
                                           scoped_refptr<BufferedSocketWriterBase>(this)));
    if (result >= 0) {
      base::AutoLock auto_lock(lock_);
      AdvanceBufferPosition_Locked(result);
    } else if (result == net::ERR_IO_PENDING) {
      // The piece stays at the front of the queue; its bytes are counted off only when OnWritten
      // learns how many were accepted.
      write_pending_ = true;
      return;
    } else {
      // HandleError releases the lock before the callback runs, so the callback may query the
      // writer and finds the queue empty.
      HandleError(result);
      if (!write_failed_callback_.is_null()) write_failed_callback_.Run(result);
      return;
    }
  }
}

void BufferedSocketWriterBase::OnWritten(int result) {
  DCHECK(message_loop_->BelongsToCurrentThread());
  // Cleared first, as the DoWrite posted below would otherwise return at once and the queue would
  // stall.
  write_pending_ = false;
  if (result < 0) {
    HandleError(result);
    if (!write_failed_callback_.is_null()) write_failed_callback_.Run(result);
    return;
  }
  {
    base::AutoLock auto_lock(lock_);
    AdvanceBufferPosition_Locked(result);
  }
  message_loop_->PostTask("duvazedi::protocol::BufferedSocketWriterBase::OnWritten",
                          base::Bind(&BufferedSocketWriterBase::DoWrite,
                                     scoped_refptr<BufferedSocketWriterBase>(this)));
}

void BufferedSocketWriterBase::HandleError(int result) {
  closed_ = true;
  base::AutoLock auto_lock(lock_);
  // Deleting the packets and zeroing the count under one lock hold keeps the two in step: no Write
  // can slip a packet in between.
  DeletePackets_Locked();
  buffer_size_ = 0;
  OnError_Locked(result);
}

BufferedSocketWriter::BufferedSocketWriter(scoped_refptr<base::MessageLoopProxy> message_loop)
    : BufferedSocketWriterBase(std::move(message_loop)) {}

BufferedSocketWriter::~BufferedSocketWriter() = default;

// Empty packets are dropped only between packets: while current_buf_ is set, the front packet is
// in progress and must stay. They added 0 to buffer_size_, so the count needs no change.
void BufferedSocketWriter::GetNextPacket_Locked(net::IOBuffer** buffer, int* size) {
  // An empty packet has nothing to write; it leaves the queue at once.
  while (!current_buf_ && !queue_.empty() && queue_.front()->data()->size() == 0) {
    PendingPacket* packet = queue_.front();
    queue_.pop_front();
    delete packet;
  }
  if (!current_buf_) {
    if (queue_.empty()) {
      *buffer = nullptr;
      *size = 0;
      return;
    }
    net::IOBufferWithSize* front = queue_.front()->data();
    // The view outlives this call, so after a partial write the next call resumes at the first
    // unsent byte.
    current_buf_ = base::MakeRefCounted<net::DrainableIOBuffer>(scoped_refptr<net::IOBuffer>(front),
                                                                front->size());
  }
  *buffer = current_buf_.get();
  *size = static_cast<int>(current_buf_->BytesRemaining());
}

// For a 12-byte packet written as 7 and then 5, the first call leaves 5 remaining and the packet
// queued; the second reaches 0 and deletes it. A negative |written| becomes a huge size_t and
// fails the second CHECK.
void BufferedSocketWriter::AdvanceBufferPosition_Locked(int written) {
  CHECK(current_buf_);
  CHECK(static_cast<size_t>(written) <= current_buf_->BytesRemaining());
  buffer_size_ -= written;
  current_buf_->DidConsume(written);
  if (current_buf_->BytesRemaining() == 0) {
    PendingPacket* packet = queue_.front();
    queue_.pop_front();
    delete packet;
    current_buf_ = nullptr;
  }
}

// The packet behind the view has just been deleted; current_buf_ may be set only while its packet
// is at the front.
void BufferedSocketWriter::OnError_Locked(int result) { current_buf_ = nullptr; }

BufferedDatagramWriter::BufferedDatagramWriter(scoped_refptr<base::MessageLoopProxy> message_loop)
    : BufferedSocketWriterBase(std::move(message_loop)) {}

BufferedDatagramWriter::~BufferedDatagramWriter() = default;

// No view is kept, since a datagram is never resumed. Unlike the stream writer, this one passes an
// empty packet on to the socket with size 0.
void BufferedDatagramWriter::GetNextPacket_Locked(net::IOBuffer** buffer, int* size) {
  if (queue_.empty()) {
    *buffer = nullptr;
    *size = 0;
    return;
  }
  net::IOBufferWithSize* front = queue_.front()->data();
  *buffer = front;
  *size = static_cast<int>(front->size());
}

void BufferedDatagramWriter::AdvanceBufferPosition_Locked(int written) {
  CHECK(!queue_.empty());
  // One write sends one whole datagram.
  int size = static_cast<int>(queue_.front()->data()->size());
  DCHECK(written == size);
  // The packet's full size is subtracted, not |written|, because the whole packet leaves the
  // queue.
  buffer_size_ -= size;
  PendingPacket* packet = queue_.front();
  queue_.pop_front();
  delete packet;
}

void BufferedDatagramWriter::OnError_Locked(int result) {}

}  // namespace protocol
}  // namespace duvazedi
