#include "p2p/transport_channel_socket_adapter.h"

#include <cerrno>
#include <cstring>

#include "base/logging.h"
#include "net/net_errors.h"

namespace jingle_glue {
namespace {

// The channel answers a failed send with a negative errno value.
int MapSendError(int error) { return net::NetErrorFromErrno(-error); }

bool IsWouldBlock(int result) { return result == -EWOULDBLOCK || result == -EAGAIN; }

}  // namespace

TransportChannelSocketAdapter::TransportChannelSocketAdapter(P2PChannel* channel)
    : channel_(channel) {
  channel_->SetSocketObserver(this);
}

TransportChannelSocketAdapter::~TransportChannelSocketAdapter() {
  if (channel_) channel_->SetSocketObserver(nullptr);
  if (!destruction_callback_.is_null()) base::ResetAndRun(destruction_callback_);
}

int TransportChannelSocketAdapter::Read(net::IOBuffer* buf, int buf_len,
                                        const net::CompletionCallback& callback) {
  CHECK(read_callback_.is_null());
  if (!channel_) return closed_error_code_;
  read_buffer_ = buf;
  read_buffer_size_ = buf_len;
  read_callback_ = callback;
  return net::ERR_IO_PENDING;
}

int TransportChannelSocketAdapter::Write(net::IOBuffer* buf, int buf_len,
                                         const net::CompletionCallback& callback) {
  CHECK(write_callback_.is_null());
  if (!channel_) return closed_error_code_;
  if (channel_->writable()) return SendNow(buf, buf_len);
  write_buffer_ = buf;
  write_buffer_size_ = buf_len;
  write_callback_ = callback;
  return net::ERR_IO_PENDING;
}

int TransportChannelSocketAdapter::SendNow(net::IOBuffer* buf, int size) {
  int result = channel_->SendPacket(buf->data(), static_cast<size_t>(size));
  if (result >= 0) return result;
  // The packet is dropped rather than queued: the stream layer above retransmits.
  if (IsWouldBlock(result)) return net::OK;
  return MapSendError(result);
}

bool TransportChannelSocketAdapter::SetReceiveBufferSize(int32_t size) {
  return channel_ && channel_->SetReceiveBufferSize(size);
}

bool TransportChannelSocketAdapter::SetSendBufferSize(int32_t size) {
  return channel_ && channel_->SetSendBufferSize(size);
}

void TransportChannelSocketAdapter::Close(int error) {
  CHECK(error != net::OK);
  closed_error_code_ = error;
  if (channel_) channel_->SetSocketObserver(nullptr);
  channel_ = nullptr;
  // The read callback may destroy this adapter (the stream above gives up).
  base::WeakPtr<TransportChannelSocketAdapter> self = weak_factory_.GetWeakPtr();
  if (!read_callback_.is_null()) {
    read_buffer_ = nullptr;
    base::ResetAndRun(read_callback_, error);
  }
  if (self && !write_callback_.is_null()) {
    write_buffer_ = nullptr;
    base::ResetAndRun(write_callback_, error);
  }
}

void TransportChannelSocketAdapter::OnReadPacket(const char* data, size_t size) {
  if (read_callback_.is_null()) {
    LOG(WARNING) << "Data was received without a callback. Dropping the packet.";
    return;
  }
  size_t length = size;
  if (length > static_cast<size_t>(read_buffer_size_)) {
    LOG(WARNING) << "Data buffer is smaller than the received packet. "
                 << "Dropping the data that doesn't fit.";
    length = static_cast<size_t>(read_buffer_size_);
  }
  std::memcpy(read_buffer_->data(), data, length);
  read_buffer_ = nullptr;
  base::ResetAndRun(read_callback_, static_cast<int>(length));
}

void TransportChannelSocketAdapter::OnWritableState(bool writable) {
  if (!writable || write_callback_.is_null() || !channel_) return;
  // A held packet whose send fails now is dropped like any other. Kept for the next
  // change, it could wait for ever (a channel that became writable usually stays so), and
  // the stream above, which sends nothing while its write is pending, would wait with it.
  int result = SendNow(write_buffer_.get(), write_buffer_size_);
  write_buffer_ = nullptr;
  base::ResetAndRun(write_callback_, result);
}

void TransportChannelSocketAdapter::OnChannelDestroyed() { Close(net::ERR_CONNECTION_ABORTED); }

void TransportChannelSocketAdapter::OnChannelFailed(int error) {
  Close(error == net::OK ? net::ERR_FAILED : error);
}

}  // namespace jingle_glue
