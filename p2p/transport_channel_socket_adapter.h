// A datagram net::Socket over a P2PChannel. Every read completes asynchronously with one
// packet; a write is sent at once when the channel is writable, or held (one at most)
// until it becomes writable. A packet the channel cannot send is dropped and its write
// completes with OK: the stream above retransmits. Network thread only.
#ifndef P2P_TRANSPORT_CHANNEL_SOCKET_ADAPTER_H_
#define P2P_TRANSPORT_CHANNEL_SOCKET_ADAPTER_H_

#include "base/callback.h"
#include "base/message_loop.h"
#include "base/weak_ptr.h"
#include "net/net_errors.h"
#include "net/socket.h"
#include "p2p/p2p_channel.h"

namespace jingle_glue {

class TransportChannelSocketAdapter : public net::Socket, public P2PChannel::Observer {
 public:
  // |channel| must outlive the adapter or announce its destruction (OnChannelDestroyed).
  explicit TransportChannelSocketAdapter(P2PChannel* channel);
  TransportChannelSocketAdapter(const TransportChannelSocketAdapter&) = delete;
  TransportChannelSocketAdapter& operator=(const TransportChannelSocketAdapter&) = delete;
  ~TransportChannelSocketAdapter() override;

  // Runs from the destructor.
  void SetOnDestroyedCallback(base::Closure callback) { destruction_callback_ = callback; }

  // Completes a pending read, then a pending write, with |error| (not OK); later calls
  // answer |error| at once.
  void Close(int error);

  // net::Socket:
  int Read(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  int Write(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  bool SetReceiveBufferSize(int32_t size) override;
  bool SetSendBufferSize(int32_t size) override;

 private:
  // P2PChannel::Observer:
  void OnReadPacket(const char* data, size_t size) override;
  void OnWritableState(bool writable) override;
  void OnChannelDestroyed() override;
  void OnChannelFailed(int error) override;

  int SendNow(net::IOBuffer* buf, int size);

  P2PChannel* channel_;
  base::Closure destruction_callback_;

  net::CompletionCallback read_callback_;
  scoped_refptr<net::IOBuffer> read_buffer_;
  int read_buffer_size_ = 0;

  net::CompletionCallback write_callback_;
  scoped_refptr<net::IOBuffer> write_buffer_;
  int write_buffer_size_ = 0;

  int closed_error_code_ = net::OK;
  base::WeakPtrFactory<TransportChannelSocketAdapter> weak_factory_{this};
};

}  // namespace jingle_glue

#endif  // P2P_TRANSPORT_CHANNEL_SOCKET_ADAPTER_H_
