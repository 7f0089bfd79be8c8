// Queueing writers for channel sockets. Write() may be called from any thread; it
// queues the packet under a lock and posts a task to the writer's thread, which
// alone touches the socket. Every packet's done closure runs exactly once: when its
// last byte has been accepted by the socket, when a write error discards the queue,
// or when the writer is destroyed with the packet still queued.
//
// Done closures run on the writer's thread with the queue lock held, so they must
// not call back into the same writer (post a task instead).
//
// BufferedSocketWriter writes a byte stream (a packet may take several writes);
// BufferedDatagramWriter sends each packet as one datagram.
#ifndef DUVAZEDI_PROTOCOL_WIRE_BUFFERED_SOCKET_WRITER_H_
#define DUVAZEDI_PROTOCOL_WIRE_BUFFERED_SOCKET_WRITER_H_

#include <list>

#include "base/callback.h"
#include "base/lock.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"
#include "net/io_buffer.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class BufferedSocketWriterBase : public base::RefCountedThreadSafe<BufferedSocketWriterBase> {
 public:
  typedef base::Callback<void(int)> WriteFailedCallback;

  // |message_loop| is the thread on which the socket is used.
  explicit BufferedSocketWriterBase(scoped_refptr<base::MessageLoopProxy> message_loop);

  BufferedSocketWriterBase(const BufferedSocketWriterBase&) = delete;
  BufferedSocketWriterBase& operator=(const BufferedSocketWriterBase&) = delete;

  // On the writer's thread. |socket| is not owned and must not be null; it must
  // outlive the writer's use of it (Close the writer first). |callback| may be null.
  void Init(net::Socket* socket, const WriteFailedCallback& callback);

  // Any thread. Queues |buffer|; |done_task| (may be null) runs once the packet has
  // left the queue. Always returns true.
  bool Write(scoped_refptr<net::IOBufferWithSize> buffer, const base::Closure& done_task);

  // Any thread. Number of packets in the queue.
  int GetBufferChunks();

  // Any thread. Bytes queued and not yet accepted by the socket.
  int GetBufferSize();

  // On the writer's thread. Nothing is written afterwards; queued packets stay
  // until the writer is destroyed.
  void Close();

 protected:
  friend class base::RefCountedThreadSafe<BufferedSocketWriterBase>;

  class PendingPacket {
   public:
    PendingPacket(scoped_refptr<net::IOBufferWithSize> data, const base::Closure& done_task);
    ~PendingPacket();

    PendingPacket(const PendingPacket&) = delete;
    PendingPacket& operator=(const PendingPacket&) = delete;

    net::IOBufferWithSize* data() const { return data_.get(); }

   private:
    scoped_refptr<net::IOBufferWithSize> data_;
    base::Closure done_task_;
  };

  virtual ~BufferedSocketWriterBase();

  // Called with |lock_| held. The buffer and size of what to write next, or null.
  virtual void GetNextPacket_Locked(net::IOBuffer** buffer, int* size) = 0;
  // Called with |lock_| held after the socket accepted |written| bytes.
  virtual void AdvanceBufferPosition_Locked(int written) = 0;
  // Called with |lock_| held after the queue was discarded because of |error|.
  virtual void OnError_Locked(int error) = 0;

  // Deletes every queued packet, running its done closure.
  void DeletePackets_Locked();

  std::list<PendingPacket*> queue_;
  int buffer_size_ = 0;
  base::Lock lock_;

 private:
  void DoWrite();
  void OnWritten(int result);
  void HandleError(int result);

  net::Socket* socket_ = nullptr;
  scoped_refptr<base::MessageLoopProxy> message_loop_;
  WriteFailedCallback write_failed_callback_;
  bool write_pending_ = false;
  bool closed_ = false;
};

class BufferedSocketWriter : public BufferedSocketWriterBase {
 public:
  explicit BufferedSocketWriter(scoped_refptr<base::MessageLoopProxy> message_loop);

 protected:
  ~BufferedSocketWriter() override;

  void GetNextPacket_Locked(net::IOBuffer** buffer, int* size) override;
  void AdvanceBufferPosition_Locked(int written) override;
  void OnError_Locked(int error) override;

 private:
  // A view on the front packet while it is being written.
  scoped_refptr<net::DrainableIOBuffer> current_buf_;
};

class BufferedDatagramWriter : public BufferedSocketWriterBase {
 public:
  explicit BufferedDatagramWriter(scoped_refptr<base::MessageLoopProxy> message_loop);

 protected:
  ~BufferedDatagramWriter() override;

  void GetNextPacket_Locked(net::IOBuffer** buffer, int* size) override;
  void AdvanceBufferPosition_Locked(int written) override;
  void OnError_Locked(int error) override;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_WIRE_BUFFERED_SOCKET_WRITER_H_
