/*
 * Turns a callback-driven socket into the stream the XMPP engine drives, with state_ deciding
 * which calls are accepted and what they do. Connect obtains a transport from the factory, and its
 * completion passes through OnConnectEvent, which opens the stream and starts reading. Received
 * bytes go from read_buf_ into input_, where Read collects them; outgoing bytes go straight to the
 * socket when nothing is queued, and otherwise wait in write_buffer_ for a write completion.
 * StartTls wraps the same transport in a TLS socket and goes through OnConnectEvent a second time.
 * The closing paths meet in NotifyClose, which invalidates outstanding callbacks before telling
 * the delegate.
 */
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"

#include <cerrno>
#include <cstring>

#include "base/callback.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "net/net_errors.h"

namespace duvazedi {

namespace {
// Size of a single socket read. StartReading checks the kMaxPendingInput bound before it reads, so
// input_ can overshoot by almost one chunk: 65535 held bytes plus 16384 new ones gives 81919.
constexpr size_t kReadChunk = 16 * 1024;
}  // namespace

// static
XmppSocketAdapter::Settings XmppSocketAdapter::FromClientSettings(
    const xmpp::XmppClientSettings& client, const std::string& ca_file) {
  Settings settings;
  settings.protocol = client.protocol == xmpp::PROTO_SSLTCP ? Protocol::kSslTcp : Protocol::kTcp;
  switch (client.proxy_type) {
    case xmpp::PROXY_NONE:
      settings.proxy.type = ProxyConfig::Type::kNone;
      break;
    case xmpp::PROXY_HTTPS:
      settings.proxy.type = ProxyConfig::Type::kHttps;
      break;
    case xmpp::PROXY_SOCKS5:
      settings.proxy.type = ProxyConfig::Type::kSocks5;
      break;
    // An unrecognised proxy type stays distinct from kNone, so it is not mistaken for a request to
    // connect directly.
    default:
      settings.proxy.type = ProxyConfig::Type::kUnknown;
      break;
  }
  settings.proxy.host = client.proxy_host;
  // The range check comes before the narrowing cast, which would turn 70000 into 4464. Zero,
  // negative and too large ports become 80.
  settings.proxy.port = client.proxy_port > 0 && client.proxy_port <= 65535
                            ? static_cast<uint16_t>(client.proxy_port)
                            : 80;
  if (client.use_proxy_auth) {
    settings.proxy.user = client.proxy_user;
    settings.proxy.password = client.proxy_pass;
  }
  settings.ca_file = ca_file;
  return settings;
}

XmppSocketAdapter::XmppSocketAdapter(const Settings& settings)
    : XmppSocketAdapter(settings, CreateDefaultXmppSocketFactory()) {}

XmppSocketAdapter::XmppSocketAdapter(const Settings& settings,
                                     std::unique_ptr<XmppSocketFactory> factory)
    : protocol_(settings.protocol),
      proxy_(settings.proxy),
      ca_file_(settings.ca_file),
      max_write_queue_(settings.max_write_queue),
      factory_(std::move(factory)),
      read_buf_(base::MakeRefCounted<net::IOBufferWithSize>(kReadChunk)) {}

XmppSocketAdapter::~XmppSocketAdapter() {
  // Runs while state_ still tells whether the stream is alive: an adapter that was not closed gets
  // its Disconnect here, and NotifyClose is bypassed so the delegate hears nothing.
  FreeState();
  // Any callback still held by a socket dies with it; none reaches the delegate.
  weak_factory_.InvalidateWeakPtrs();
  socket_.reset();
}

// static
bool XmppSocketAdapter::IsWouldBlock(int os_error) {
  return os_error == EAGAIN || os_error == EWOULDBLOCK || os_error == EINPROGRESS;
}

void XmppSocketAdapter::SetError(Error error, int os_error) {
  if (error_ != ERROR_NONE) return;
  error_ = error;
  wsa_error_ = os_error;
}

int XmppSocketAdapter::OsErrorFor(int net_error) const {
  // The transport knows the precise number while nothing is layered on top of it.
  if (transport_ && socket_.get() == transport_ && transport_->os_error() != 0)
    return transport_->os_error();
  // Once TLS wraps the transport, socket_ and transport_ differ and the number is derived from the
  // net error instead.
  return net::ErrnoFromNetError(net_error);
}

// False means the attempt ended here, with the error recorded and no delegate call. True means the
// outcome arrives later as OnStreamConnected or OnStreamClosed.
bool XmppSocketAdapter::Connect(const xmpp::SocketAddress& address) {
  if (state_ != STATE_CLOSED) {
    SetError(ERROR_WRONGSTATE);
    return false;
  }
  VLOG(1) << "XmppSocketAdapter::Connect(" << address.host << ":" << address.port << ")";
  // The previous socket could not go when it closed: the close came from inside it.
  weak_factory_.InvalidateWeakPtrs();
  socket_.reset();
  // Points into the socket just destroyed, so it must not outlive it.
  transport_ = nullptr;
  read_in_flight_ = false;
  // Invalidating the weak pointers also dropped a posted StartReading, which would have cleared
  // this flag. Left set, it would keep Read from posting another.
  read_task_posted_ = false;

  if (address.port <= 0 || address.port > 65535 || address.host.empty()) {
    SetError(ERROR_WINSOCK, EINVAL);
    return false;
  }
  if (protocol_ == Protocol::kSslTcp) {
    SetError(ERROR_WINSOCK, EPROTONOSUPPORT);
    return false;
  }
  std::unique_ptr<XmppTransportSocket> transport =
      factory_->CreateTransport(address.host, static_cast<uint16_t>(address.port), proxy_);
  if (!transport) {
    SetError(ERROR_WINSOCK, ENOMEM);
    return false;
  }
  // The raw pointer is taken before ownership moves into socket_; OsErrorFor and StartTls need the
  // transport's own interface later.
  transport_ = transport.get();
  socket_ = std::move(transport);
  int rv =
      socket_->Connect(base::Bind(&XmppSocketAdapter::OnSocketConnect, weak_factory_.GetWeakPtr()));
  if (rv != net::ERR_IO_PENDING && rv != net::OK) {
    // The error number has to be fetched before socket_ is reset, because it may come from the
    // transport itself.
    const int os_error = OsErrorFor(rv);
    if (!IsWouldBlock(os_error)) {
      SetError(ERROR_WINSOCK, os_error);
      socket_.reset();
      transport_ = nullptr;
      return false;
    }
  }
  state_ = STATE_CONNECTING;
  if (rv == net::OK) {
    // Events never come from inside Connect.
    base::MessageLoop::current()->PostTask(
        "duvazedi::XmppSocketAdapter::OnSocketConnect",
        base::Bind(&XmppSocketAdapter::OnSocketConnect, weak_factory_.GetWeakPtr(), net::OK));
  }
  return true;
}

// An empty result is a success with *read set to 0; false is reserved for a closed or closing
// stream. The read pointer may be null.
bool XmppSocketAdapter::Read(char* data, size_t length, size_t* read) {
  if (read) *read = 0;
  if (state_ == STATE_CLOSED || state_ == STATE_CLOSING) {
    SetError(ERROR_WRONGSTATE);
    return false;
  }
  // While connecting or in the TLS handshake there is nothing to hand out, and that is not an
  // error.
  if (!IsOpen()) return true;
  const size_t available = input_.size() - input_offset_;
  const size_t n = available < length ? available : length;
  if (n > 0) {
    memcpy(data, input_.data() + input_offset_, n);
    input_offset_ += n;
    // Consumed bytes stay at the front of input_ until the last one is taken, which avoids
    // shifting the string on each call. With 250 bytes and a 100-byte buffer the offset goes 100,
    // 200, and then the string is cleared. Until then the consumed part still counts towards
    // kMaxPendingInput.
    if (input_offset_ == input_.size()) {
      input_.clear();
      input_offset_ = 0;
    }
  }
  if (read) *read = n;
  // Reading paused while the engine had plenty; resume outside this call.
  if (!read_in_flight_ && !read_task_posted_ && input_.size() < kMaxPendingInput) {
    read_task_posted_ = true;
    base::MessageLoop::current()->PostTask(
        "duvazedi::XmppSocketAdapter::StartReading",
        base::Bind(&XmppSocketAdapter::StartReading, weak_factory_.GetWeakPtr()));
  }
  return true;
}

// While connecting or during the TLS handshake the bytes are queued and the result is still false,
// because HandleWritable reports a stream that is not open. False alone therefore does not mean
// the bytes were dropped.
bool XmppSocketAdapter::Write(const char* data, size_t length) {
  if (state_ == STATE_CLOSED || state_ == STATE_CLOSING) {
    SetError(ERROR_WRONGSTATE);
    return false;
  }
  size_t sent = 0;
  // The direct path needs an empty queue; otherwise new bytes would overtake older ones still
  // waiting.
  if (write_buffer_length_ == 0 && IsOpen() && length > 0) {
    int os_error = 0;
    int rv = SendToSocket(data, length, &os_error);
    if (rv < 0) {
      if (!IsWouldBlock(os_error)) {
        SetError(ERROR_WINSOCK, os_error);
        return false;
      }
      // Nothing counts as sent, so the whole block is queued below. If the socket took it as a
      // pending write, those queued bytes are the ones write_in_flight_ refers to.
      rv = 0;
    }
    sent = static_cast<size_t>(rv);
  }
  // A pending socket write still counts as queued until it completes.
  if (sent < length && !QueueWriteData(data + sent, length - sent)) {
    CloseOnError();
    return false;
  }
  return HandleWritable();
}

// A write that goes pending is reported as -1 with EAGAIN, the same as a busy socket. Callers must
// then keep the bytes queued, and write_in_flight_ records how many of them the socket is
// carrying.
int XmppSocketAdapter::SendToSocket(const char* data, size_t length, int* os_error) {
  // The stream can be open without a socket after StartTls failed to obtain a TLS socket.
  if (!socket_) {
    *os_error = ENOTCONN;
    return -1;
  }
  // One socket write at a time: write_in_flight_ describes a single run of bytes at the front of
  // the queue.
  if (write_in_flight_ > 0) {
    *os_error = EAGAIN;
    return -1;
  }
  // The socket takes its length as an int, so a larger block is cut; the caller sees the shorter
  // count or keeps the rest queued.
  const size_t chunk = length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : length;
  // The bytes are copied because a pending write outlives this call, while the queue may be
  // reallocated or shifted in the meantime.
  auto buf = base::MakeRefCounted<net::IOBufferWithSize>(chunk);
  memcpy(buf->data(), data, chunk);
  int rv =
      socket_->Write(buf.get(), static_cast<int>(chunk),
                     base::Bind(&XmppSocketAdapter::OnSocketWrite, weak_factory_.GetWeakPtr()));
  if (rv == net::ERR_IO_PENDING) {
    // The socket holds the bytes now but has not confirmed them: they stay queued (as the
    // queue's front) until the write completes.
    write_in_flight_ = chunk;
    *os_error = EAGAIN;
    return -1;
  }
  if (rv < 0) {
    *os_error = OsErrorFor(rv);
    return -1;
  }
  return rv;
}

bool XmppSocketAdapter::QueueWriteData(const char* data, size_t length) {
  // Comparing length first keeps the subtraction from wrapping, and the sum is not formed before
  // it is known to fit. With a bound of 100000 and 99000 queued, another 10000 is refused since
  // 99000 > 90000.
  if (length > max_write_queue_ || write_buffer_length_ > max_write_queue_ - length) {
    LOG(ERROR) << "The XMPP server has not taken " << write_buffer_length_
               << " bytes sent to it; closing the connection";
    SetError(ERROR_WINSOCK, ENOBUFS);
    return false;
  }
  if (write_buffer_length_ + length > write_buffer_capacity_) {
    // Capacity is 1024 doubled until the data fits: 4700 bytes need 8192.
    size_t capacity = kInitialWriteBufferSize;
    while (capacity < write_buffer_length_ + length) capacity *= 2;
    // Passing this mark is logged and growth continues; max_write_queue_ is the limit that refuses
    // data.
    if (write_buffer_length_ > kExpectedQueueBound)
      LOG(ERROR) << "Check failed: write_buffer_length_ <= 64000U. ";
    std::unique_ptr<char[]> bigger(new char[capacity]);
    // The old bytes must be copied before the assignment below frees their buffer.
    if (write_buffer_length_ > 0) memcpy(bigger.get(), write_buffer_.get(), write_buffer_length_);
    write_buffer_ = std::move(bigger);
    write_buffer_capacity_ = capacity;
  }
  memcpy(write_buffer_.get() + write_buffer_length_, data, length);
  write_buffer_length_ += length;
  return true;
}

bool XmppSocketAdapter::HandleWritable() {
  if (!IsOpen()) return false;
  if (!FlushWriteQueue()) {
    CloseOnError();
    return false;
  }
  return true;
}

bool XmppSocketAdapter::FlushWriteQueue() {
  // Repeats after a partial write until the queue is empty or a write goes pending; OnSocketWrite
  // picks up from there.
  while (write_buffer_length_ > 0 && write_in_flight_ == 0) {
    int os_error = 0;
    int rv = SendToSocket(write_buffer_.get(), write_buffer_length_, &os_error);
    if (rv < 0) {
      if (IsWouldBlock(os_error)) break;
      SetError(ERROR_WINSOCK, os_error);
      return false;
    }
    // A socket that accepts nothing without an error would otherwise spin this loop.
    if (rv == 0) break;
    ConsumeWritten(static_cast<size_t>(rv));
  }
  // A buffer of exactly 8192 is kept for reuse; the next size up, 16384, is released once empty.
  if (write_buffer_length_ == 0 && write_buffer_capacity_ > kShrinkThreshold) {
    write_buffer_.reset();
    write_buffer_capacity_ = 0;
  }
  return true;
}

void XmppSocketAdapter::ConsumeWritten(size_t bytes) {
  if (bytes > write_buffer_length_) bytes = write_buffer_length_;
  memmove(write_buffer_.get(), write_buffer_.get() + bytes, write_buffer_length_ - bytes);
  write_buffer_length_ -= bytes;
}

void XmppSocketAdapter::OnSocketWrite(int result) {
  if (state_ == STATE_CLOSED) return;
  // Cleared before the flush below, which would otherwise see the socket as busy and send nothing.
  const size_t carried = write_in_flight_;
  write_in_flight_ = 0;
  if (result < 0) {
    SetError(ERROR_WINSOCK, OsErrorFor(result));
    CloseOnError();
    return;
  }
  // A short write leaves its remainder at the front to be sent again: 1000 of 4700 taken leaves
  // 3700. The cap at carried protects bytes that were queued after this write began.
  ConsumeWritten(static_cast<size_t>(result) < carried ? static_cast<size_t>(result) : carried);
  OnWriteEvent();
}

bool XmppSocketAdapter::StartTls(const std::string& domain) {
  if (state_ != STATE_OPEN) {
    SetError(ERROR_WRONGSTATE);
    return false;
  }
  state_ = STATE_TLS_CONNECTING;
  if (write_buffer_length_ != 0) LOG(ERROR) << "Check failed: write_buffer_length_ == 0U. ";
  // TLS reads for itself from here on.
  if (transport_) transport_->CancelRead();
  // The withdrawn read will not complete to clear this flag, and StartReading would refuse to read
  // from the TLS socket while it is set.
  read_in_flight_ = false;
  // Bytes that arrived in the clear after the engine asked for TLS must not be taken as
  // part of the encrypted stream.
  if (input_.size() > input_offset_) {
    LOG(WARNING) << "Discarding " << input_.size() - input_offset_
                 << " bytes received in the clear before TLS";
  }
  input_.clear();
  input_offset_ = 0;

  tls_domain_ = domain;
  std::unique_ptr<net::StreamSocket> tls =
      socket_ ? factory_->CreateTls(std::move(socket_), domain, ca_file_) : nullptr;
  if (!tls) {
    // Ownership of the transport left with the moved pointer, so this one can no longer be used.
    transport_ = nullptr;
    state_ = STATE_OPEN;
    SetError(ERROR_SSL);
    return false;
  }
  socket_ = std::move(tls);
  int rv =
      socket_->Connect(base::Bind(&XmppSocketAdapter::OnTlsConnect, weak_factory_.GetWeakPtr()));
  if (rv == net::OK) {
    base::MessageLoop::current()->PostTask(
        "duvazedi::XmppSocketAdapter::OnTlsConnect",
        base::Bind(&XmppSocketAdapter::OnTlsConnect, weak_factory_.GetWeakPtr(), net::OK));
  } else if (rv != net::ERR_IO_PENDING) {
    LOG(WARNING) << "TLS handshake with " << domain << " failed: " << net::ErrorToString(rv);
    state_ = STATE_OPEN;
    SetError(ERROR_SSL, net::ErrnoFromNetError(rv));
    return false;
  }
  return true;
}

// A failed connect takes the ordinary close path, so the delegate learns of it through
// OnStreamClosed.
void XmppSocketAdapter::OnSocketConnect(int result) {
  if (result == net::OK) {
    OnConnectEvent();
    return;
  }
  OnCloseEvent(OsErrorFor(result));
}

void XmppSocketAdapter::OnTlsConnect(int result) {
  if (result == net::OK) {
    OnConnectEvent();
    return;
  }
  // Most often the server's certificate was not trusted for the domain.
  LOG(WARNING) << "TLS handshake with " << tls_domain_ << " failed: " << net::ErrorToString(result);
  // Recorded before OnCloseEvent because the first error sticks. Passing 0 there adds no socket
  // error and skips the authentication event.
  SetError(ERROR_SSL, net::ErrnoFromNetError(result));
  OnCloseEvent(0);
}

void XmppSocketAdapter::OnConnectEvent() {
  if (state_ == STATE_CONNECTING) {
    state_ = STATE_OPEN;
    VLOG(1) << "XmppSocketAdapter::OnConnectEvent - STATE_OPEN";
    StartReading();
    // A read that completes at once inside StartReading can already have closed the stream, so the
    // state is checked again.
    if (state_ == STATE_OPEN && delegate_) delegate_->OnStreamConnected();
    // A fresh connection is writable: what was queued while connecting goes out on that
    // write event, after the connected handler.
    if (state_ == STATE_OPEN && write_buffer_length_ > 0) {
      base::MessageLoop::current()->PostTask(
          "duvazedi::XmppSocketAdapter::OnWriteEvent",
          base::Bind(&XmppSocketAdapter::OnWriteEvent, weak_factory_.GetWeakPtr()));
    }
  } else if (state_ == STATE_TLS_CONNECTING) {
    state_ = STATE_TLS_OPEN;
    VLOG(1) << "XmppSocketAdapter::OnConnectEvent - STATE_TLS_OPEN";
    if (delegate_) delegate_->OnStreamTlsConnected();
    // Runs after the handler, so what it wrote joins the queue behind the bytes held during the
    // handshake. The flush may close the stream, hence the second check before reading.
    if (state_ == STATE_TLS_OPEN && write_buffer_length_ > 0) HandleWritable();
    if (state_ == STATE_TLS_OPEN) StartReading();
  } else {
    LOG(ERROR) << "unexpected XmppSocketAdapter::OnConnectEvent state: " << state_;
  }
}

void XmppSocketAdapter::OnWriteEvent() {
  // A posted event can run after StartTls has begun; the queue then waits for the handshake to
  // finish.
  if (IsOpen() && !FlushWriteQueue()) CloseOnError();
}

void XmppSocketAdapter::StartReading() {
  read_task_posted_ = false;
  // Loops over reads that complete at once and stops at a pending one or at the input bound. After
  // the bound is hit, Read is what starts it again.
  while (IsOpen() && socket_ && !read_in_flight_ && input_.size() < kMaxPendingInput) {
    int rv =
        socket_->Read(read_buf_.get(), static_cast<int>(read_buf_->size()),
                      base::Bind(&XmppSocketAdapter::OnSocketRead, weak_factory_.GetWeakPtr()));
    if (rv == net::ERR_IO_PENDING) {
      read_in_flight_ = true;
      return;
    }
    if (!HandleReadResult(rv)) return;
  }
}

void XmppSocketAdapter::OnSocketRead(int result) {
  if (state_ == STATE_CLOSED) return;
  read_in_flight_ = false;
  if (HandleReadResult(result)) StartReading();
}

bool XmppSocketAdapter::HandleReadResult(int result) {
  if (result == 0) {
    OnCloseEvent(0);  // The server closed the connection.
    return false;
  }
  if (result < 0) {
    const int os_error = OsErrorFor(result);
    if (IsWouldBlock(os_error)) return true;
    OnCloseEvent(os_error);
    return false;
  }
  input_.append(read_buf_->data(), static_cast<size_t>(result));
  if (delegate_) delegate_->OnStreamRead();
  // Also false when the delegate called StartTls from OnStreamRead, which keeps the caller from
  // reading the new socket before its handshake is done.
  return IsOpen();
}

void XmppSocketAdapter::OnCloseEvent(int os_error) {
  VLOG(1) << "XmppSocketAdapter::OnCloseEvent(" << os_error << ")";
  if (os_error != 0) SetError(ERROR_WINSOCK, os_error);
  // Raised before the close is reported, so the delegate knows about the credentials by the time
  // OnStreamClosed arrives.
  if (os_error == EACCES && delegate_) delegate_->OnStreamAuthenticationError();
  if (socket_) socket_->Disconnect();
  NotifyClose();
}

bool XmppSocketAdapter::Close() {
  // Reached when Disconnect leads back into Close; the outer call finishes the work, and no error
  // is recorded.
  if (state_ == STATE_CLOSING) return false;
  if (state_ == STATE_CLOSED) {
    SetError(ERROR_WRONGSTATE);
    return false;
  }
  if (socket_) {
    state_ = STATE_CLOSING;
    socket_->Disconnect();
  }
  if (state_ != STATE_CLOSED) {
    if (error_ != ERROR_NONE) {
      VLOG(1) << "XmppSocketAdapter::Close - previous Error: " << error_
              << " WSAError: " << wsa_error_;
      // A close the owner asked for is not an error.
      error_ = ERROR_NONE;
      wsa_error_ = 0;
    }
    NotifyClose();
  }
  return true;
}

// Unlike Close, keeps error_ and wsa_error_ for the engine to read from OnStreamClosed.
void XmppSocketAdapter::CloseOnError() {
  if (state_ == STATE_CLOSED || state_ == STATE_CLOSING) return;
  state_ = STATE_CLOSING;
  if (socket_) socket_->Disconnect();
  NotifyClose();
}

void XmppSocketAdapter::NotifyClose() {
  if (state_ == STATE_CLOSED) {
    SetError(ERROR_WRONGSTATE);
    return;
  }
  VLOG(1) << "XmppSocketAdapter::NotifyClose - Error: " << error_ << " WSAError: " << wsa_error_;
  // Set before the delegate runs, so a nested close is turned away by the check above and
  // OnStreamClosed is not repeated.
  state_ = STATE_CLOSED;
  // Nothing the old socket still has queued may reach the delegate now.
  weak_factory_.InvalidateWeakPtrs();
  read_in_flight_ = false;
  write_in_flight_ = 0;
  input_.clear();
  input_offset_ = 0;
  if (delegate_) delegate_->OnStreamClosed();
  FreeState();
}

void XmppSocketAdapter::FreeState() {
  if (state_ != STATE_CLOSED && state_ != STATE_CLOSING && socket_) socket_->Disconnect();
  write_buffer_.reset();
  write_buffer_length_ = 0;
  write_buffer_capacity_ = 0;
  write_in_flight_ = 0;
}

}  // namespace duvazedi
