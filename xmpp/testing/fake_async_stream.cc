/*
 * Imitates a socket with a small state machine and in-memory buffers. Connect and StartTls enter a
 * waiting state and post a task, which later opens the stream and tells the delegate. ServerSend
 * fills inbox_ and the delegate drains it through Read; client bytes go to two logs, of which
 * TakeWritten empties one.
 */
#include "xmpp/testing/fake_async_stream.h"

#include <algorithm>
#include <cstring>

#include "base/message_loop.h"

namespace xmpp {

FakeAsyncStream::FakeAsyncStream() = default;
FakeAsyncStream::~FakeAsyncStream() = default;

// The first error wins, so a later wrong-state call cannot hide why the stream failed. Nothing
// here resets it, not even a new Connect.
void FakeAsyncStream::SetError(Error error, int errno_value) {
  if (error_ != ERROR_NONE) return;
  error_ = error;
  errno_ = errno_value;
}

bool FakeAsyncStream::Connect(const SocketAddress& address) {
  if (state_ != STATE_CLOSED) {
    SetError(ERROR_WRONGSTATE, 0);
    return false;
  }
  connected_to_ = address;
  // A refused connect leaves the state closed and does not call the delegate; the address is still
  // recorded.
  if (fail_connect_errno_) {
    SetError(ERROR_WINSOCK, fail_connect_errno_);
    return false;
  }
  state_ = STATE_CONNECTING;
  // Posting keeps the delegate from being called inside Connect, and the weak pointer drops the
  // task if the stream is destroyed first.
  base::MessageLoop::current()->PostTask(
      "duvazedi::FakeAsyncStream::Connect",
      base::Bind(&FakeAsyncStream::CompleteConnect, weak_factory_.GetWeakPtr()));
  return true;
}

void FakeAsyncStream::CompleteConnect() {
  // A close between posting and running has already changed the state, so the late completion does
  // nothing.
  if (state_ != STATE_CONNECTING) return;
  state_ = STATE_OPEN;
  if (delegate_) delegate_->OnStreamConnected();
}

bool FakeAsyncStream::Read(char* data, size_t length, size_t* read) {
  *read = 0;
  if (state_ == STATE_CLOSED || state_ == STATE_CLOSING) {
    SetError(ERROR_WRONGSTATE, 0);
    return false;
  }
  // While connecting or in the TLS handshake a read succeeds with zero bytes instead of failing.
  if (state_ != STATE_OPEN && state_ != STATE_TLS_OPEN) return true;
  // With "abcdef" waiting and room for 4, the first read gives "abcd", the next "ef", the one
  // after zero bytes.
  size_t n = std::min(length, inbox_.size());
  std::memcpy(data, inbox_.data(), n);
  inbox_.erase(0, n);
  *read = n;
  return true;
}

bool FakeAsyncStream::Write(const char* data, size_t length) {
  if (state_ == STATE_CLOSED || state_ == STATE_CLOSING) {
    SetError(ERROR_WRONGSTATE, 0);
    return false;
  }
  written_.append(data, length);
  all_written_.append(data, length);
  if (write_observer_) write_observer_(std::string(data, length));
  return state_ == STATE_OPEN || state_ == STATE_TLS_OPEN;
}

bool FakeAsyncStream::Close() {
  // Counts refused calls too.
  ++close_calls_;
  if (state_ == STATE_CLOSING) return false;
  if (state_ == STATE_CLOSED) {
    SetError(ERROR_WRONGSTATE, 0);
    return false;
  }
  // Set before the callback, so the delegate already sees a closed stream; it is called from
  // inside Close.
  state_ = STATE_CLOSED;
  if (delegate_) delegate_->OnStreamClosed();
  return true;
}

bool FakeAsyncStream::StartTls(const std::string& domain) {
  if (state_ != STATE_OPEN) {
    SetError(ERROR_WRONGSTATE, 0);
    return false;
  }
  tls_domain_ = domain;
  if (fail_tls_) {
    SetError(ERROR_SSL, 0);
    return false;
  }
  state_ = STATE_TLS_CONNECTING;
  base::MessageLoop::current()->PostTask(
      "duvazedi::FakeAsyncStream::StartTls",
      base::Bind(&FakeAsyncStream::CompleteTls, weak_factory_.GetWeakPtr()));
  return true;
}

void FakeAsyncStream::CompleteTls() {
  if (state_ != STATE_TLS_CONNECTING) return;
  state_ = STATE_TLS_OPEN;
  if (delegate_) delegate_->OnStreamTlsConnected();
}

void FakeAsyncStream::ServerSend(const std::string& bytes) {
  // Bytes sent before the stream is open, or during the TLS handshake, are dropped.
  if (state_ != STATE_OPEN && state_ != STATE_TLS_OPEN) return;
  inbox_ += bytes;
  if (delegate_) delegate_->OnStreamRead();
}

void FakeAsyncStream::ServerClose(int errno_value) {
  if (state_ == STATE_CLOSED) return;
  // Recorded before the callback so that the delegate can read the cause from OnStreamClosed.
  if (errno_value) SetError(ERROR_WINSOCK, errno_value);
  state_ = STATE_CLOSED;
  if (delegate_) delegate_->OnStreamClosed();
}

std::string FakeAsyncStream::TakeWritten() {
  std::string out;
  out.swap(written_);
  return out;
}

}  // namespace xmpp
