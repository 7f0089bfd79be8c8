#include "p2p/nice/pseudotcp_adapter.h"

#include <glib.h>
#include <nice/pseudotcp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <cstring>

#include "base/logging.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "net/net_errors.h"

namespace jingle_glue {
namespace {

constexpr int kReadBufferSize = 65536;
constexpr guint16 kMtu = 1280;
// How much of each stream's first segments goes out twice.
constexpr int kRedundantOpeningBytes = 16 * 1024;
// A segment without payload (an acknowledgement or window update) is just the header.
constexpr guint32 kSegmentHeaderSize = 24;
// Received segments checked for copies: well past the peer's redundant opening.
constexpr int kDuplicateCheckPackets = 1024;

// The engine reports errno values, and a close without error as 0: for a pending connect
// or write that is the connection closing.
int MapPseudoTcpError(int error) {
  return error == 0 ? net::ERR_CONNECTION_CLOSED : net::NetErrorFromErrno(error);
}

// The engine's clock: milliseconds of the monotonic clock, truncated to 32 bits.
guint32 NowMs32() { return static_cast<guint32>(g_get_monotonic_time() / 1000); }

}  // namespace

class PseudoTcpAdapter::Core : public base::RefCountedThreadSafe<Core> {
 public:
  explicit Core(std::unique_ptr<net::Socket> socket);

  int Read(net::IOBuffer* buffer, int buffer_size, const net::CompletionCallback& callback);
  int Write(net::IOBuffer* buffer, int buffer_size, const net::CompletionCallback& callback);
  int Connect(const net::CompletionCallback& callback);
  void Disconnect();
  bool IsConnected() const;
  void SetAckDelay(int delay_ms);
  void SetNoDelay(bool no_delay);
  bool SetReceiveBufferSize(int32_t size);
  bool SetSendBufferSize(int32_t size);
  void DeleteSocket() { socket_.reset(); }

 private:
  friend class base::RefCountedThreadSafe<Core>;
  ~Core();

  static void OnTcpOpened(PseudoTcpSocket*, gpointer data);
  static void OnTcpReadable(PseudoTcpSocket*, gpointer data);
  static void OnTcpWritable(PseudoTcpSocket*, gpointer data);
  static void OnTcpClosed(PseudoTcpSocket*, guint32 error, gpointer data);
  static PseudoTcpWriteResult TcpWritePacket(PseudoTcpSocket*, const gchar* buffer, guint32 len,
                                             gpointer data);

  void HandleOpened();
  void HandleReadable();
  void HandleWritable();
  void HandleClosed(guint32 error);
  PseudoTcpWriteResult WritePacket(const char* buffer, guint32 len);

  void DoReadFromSocket();
  void HandleReadResults(int result);
  void OnRead(int result);
  void OnWritten(int result);
  void AdjustClock();
  void HandleTcpClock();
  // The datagram socket under the stream failed: nothing will arrive or leave any more.
  void FailStream(int error);
  bool IsRecentDuplicate(const char* data, int size);

  net::CompletionCallback connect_callback_;
  net::CompletionCallback read_callback_;
  net::CompletionCallback write_callback_;

  PseudoTcpSocket* tcp_ = nullptr;
  std::unique_ptr<net::Socket> socket_;

  scoped_refptr<net::IOBuffer> read_buffer_;
  int read_buffer_size_ = 0;
  scoped_refptr<net::IOBuffer> write_buffer_;
  int write_buffer_size_ = 0;

  bool socket_write_pending_ = false;
  // Bytes of segments still to be sent twice (see WritePacket).
  int redundant_bytes_left_ = kRedundantOpeningBytes;
  // Hashes of the latest segments received, while the peer may still send copies.
  std::array<size_t, 64> recent_hashes_{};
  size_t next_hash_ = 0;
  int packets_checked_ = 0;
  // Set once the datagram socket failed; every later call answers it.
  int stream_error_ = net::OK;
  scoped_refptr<net::IOBuffer> socket_read_buffer_;

  base::OneShotTimer timer_;
  base::WeakPtrFactory<Core> weak_factory_{this};
};

PseudoTcpAdapter::Core::Core(std::unique_ptr<net::Socket> socket) : socket_(std::move(socket)) {
  PseudoTcpCallbacks callbacks = {this,
                                  &Core::OnTcpOpened,
                                  &Core::OnTcpReadable,
                                  &Core::OnTcpWritable,
                                  &Core::OnTcpClosed,
                                  &Core::TcpWritePacket};
  tcp_ = pseudo_tcp_socket_new(0, &callbacks);
  pseudo_tcp_socket_notify_mtu(tcp_, kMtu);
}

PseudoTcpAdapter::Core::~Core() {
  // The datagram socket goes before the engine, so no packet reaches a dead engine.
  socket_.reset();
  g_object_unref(tcp_);
}

int PseudoTcpAdapter::Core::Read(net::IOBuffer* buffer, int buffer_size,
                                 const net::CompletionCallback& callback) {
  CHECK(read_callback_.is_null());
  if (stream_error_ != net::OK) return stream_error_;
  scoped_refptr<Core> self(this);
  int result = pseudo_tcp_socket_recv(tcp_, buffer->data(), static_cast<size_t>(buffer_size));
  if (result < 0) {
    result = MapPseudoTcpError(pseudo_tcp_socket_get_error(tcp_));
    DCHECK(result < 0);
  }
  if (result == net::ERR_IO_PENDING) {
    read_buffer_ = buffer;
    read_buffer_size_ = buffer_size;
    read_callback_ = callback;
  }
  AdjustClock();
  return result;
}

int PseudoTcpAdapter::Core::Write(net::IOBuffer* buffer, int buffer_size,
                                  const net::CompletionCallback& callback) {
  CHECK(write_callback_.is_null());
  if (stream_error_ != net::OK) return stream_error_;
  scoped_refptr<Core> self(this);
  int result = pseudo_tcp_socket_send(tcp_, buffer->data(), static_cast<guint32>(buffer_size));
  if (result < 0) {
    result = MapPseudoTcpError(pseudo_tcp_socket_get_error(tcp_));
    DCHECK(result < 0);
  }
  if (result == net::ERR_IO_PENDING) {
    write_buffer_ = buffer;
    write_buffer_size_ = buffer_size;
    write_callback_ = callback;
  }
  AdjustClock();
  return result;
}

int PseudoTcpAdapter::Core::Connect(const net::CompletionCallback& callback) {
  PseudoTcpState state;
  g_object_get(tcp_, "state", &state, nullptr);
  if (state != PSEUDO_TCP_LISTEN) return net::ERR_FAILED;
  scoped_refptr<Core> self(this);
  if (!pseudo_tcp_socket_connect(tcp_)) return net::ERR_FAILED;
  AdjustClock();
  connect_callback_ = callback;
  DoReadFromSocket();
  return net::ERR_IO_PENDING;
}

void PseudoTcpAdapter::Core::Disconnect() {
  read_callback_.Reset();
  read_buffer_ = nullptr;
  write_callback_.Reset();
  write_buffer_ = nullptr;
  connect_callback_.Reset();
  timer_.Stop();
  pseudo_tcp_socket_close(tcp_, TRUE);
}

bool PseudoTcpAdapter::Core::IsConnected() const {
  PseudoTcpState state;
  g_object_get(tcp_, "state", &state, nullptr);
  return state == PSEUDO_TCP_ESTABLISHED;
}

void PseudoTcpAdapter::Core::SetAckDelay(int delay_ms) {
  g_object_set(tcp_, "ack-delay", static_cast<guint>(std::max(delay_ms, 0)), nullptr);
}

void PseudoTcpAdapter::Core::SetNoDelay(bool no_delay) {
  g_object_set(tcp_, "no-delay", no_delay ? TRUE : FALSE, nullptr);
}

bool PseudoTcpAdapter::Core::SetReceiveBufferSize(int32_t size) {
  if (size <= 0) return false;
  g_object_set(tcp_, "rcv-buf", static_cast<guint>(size), nullptr);
  return true;
}

bool PseudoTcpAdapter::Core::SetSendBufferSize(int32_t size) {
  if (size <= 0) return false;
  g_object_set(tcp_, "snd-buf", static_cast<guint>(size), nullptr);
  return true;
}

void PseudoTcpAdapter::Core::OnTcpOpened(PseudoTcpSocket*, gpointer data) {
  static_cast<Core*>(data)->HandleOpened();
}
void PseudoTcpAdapter::Core::OnTcpReadable(PseudoTcpSocket*, gpointer data) {
  static_cast<Core*>(data)->HandleReadable();
}
void PseudoTcpAdapter::Core::OnTcpWritable(PseudoTcpSocket*, gpointer data) {
  static_cast<Core*>(data)->HandleWritable();
}
void PseudoTcpAdapter::Core::OnTcpClosed(PseudoTcpSocket*, guint32 error, gpointer data) {
  static_cast<Core*>(data)->HandleClosed(error);
}
PseudoTcpWriteResult PseudoTcpAdapter::Core::TcpWritePacket(PseudoTcpSocket*, const gchar* buffer,
                                                            guint32 len, gpointer data) {
  return static_cast<Core*>(data)->WritePacket(buffer, len);
}

void PseudoTcpAdapter::Core::HandleOpened() {
  scoped_refptr<Core> self(this);
  if (!connect_callback_.is_null()) base::ResetAndRun(connect_callback_, static_cast<int>(net::OK));
  HandleReadable();
  HandleWritable();
}

void PseudoTcpAdapter::Core::HandleReadable() {
  if (read_callback_.is_null()) return;
  scoped_refptr<Core> self(this);
  int result =
      pseudo_tcp_socket_recv(tcp_, read_buffer_->data(), static_cast<size_t>(read_buffer_size_));
  if (result < 0) {
    result = MapPseudoTcpError(pseudo_tcp_socket_get_error(tcp_));
    if (result == net::ERR_IO_PENDING) return;
  }
  AdjustClock();
  read_buffer_ = nullptr;
  base::ResetAndRun(read_callback_, result);
}

void PseudoTcpAdapter::Core::HandleWritable() {
  if (write_callback_.is_null()) return;
  scoped_refptr<Core> self(this);
  int result =
      pseudo_tcp_socket_send(tcp_, write_buffer_->data(), static_cast<guint32>(write_buffer_size_));
  if (result < 0) {
    result = MapPseudoTcpError(pseudo_tcp_socket_get_error(tcp_));
    if (result == net::ERR_IO_PENDING) return;
  }
  AdjustClock();
  write_buffer_ = nullptr;
  base::ResetAndRun(write_callback_, result);
}

void PseudoTcpAdapter::Core::HandleClosed(guint32 error) {
  scoped_refptr<Core> self(this);
  int result = MapPseudoTcpError(static_cast<int>(error));
  if (!connect_callback_.is_null()) base::ResetAndRun(connect_callback_, result);
  if (!read_callback_.is_null()) {
    read_buffer_ = nullptr;
    // An orderly close is the end of the stream for a reader, not an error.
    base::ResetAndRun(read_callback_, error == 0 ? static_cast<int>(net::OK) : result);
  }
  if (!write_callback_.is_null()) {
    write_buffer_ = nullptr;
    base::ResetAndRun(write_callback_, result);
  }
}

PseudoTcpWriteResult PseudoTcpAdapter::Core::WritePacket(const char* buffer, guint32 len) {
  // With a write still in flight the packet is dropped but reported as sent: the engine
  // sees a loss and backs off, which is the flow control we want.
  if (socket_write_pending_) return WR_SUCCESS;
  if (!socket_) return WR_FAIL;
  scoped_refptr<net::IOBuffer> write_buffer = base::MakeRefCounted<net::IOBuffer>(len);
  std::memcpy(write_buffer->data(), buffer, len);
  int result = socket_->Write(write_buffer.get(), static_cast<int>(len),
                              base::Bind(&Core::OnWritten, weak_factory_.GetWeakPtr()));
  if (result == net::ERR_IO_PENDING) {
    socket_write_pending_ = true;
    return WR_SUCCESS;
  }
  if (result == net::ERR_MSG_TOO_BIG) return WR_TOO_LARGE;
  if (result < 0) return WR_FAIL;
  // The opening of a stream (handshake, TLS, the first messages) is sent twice: the engine
  // waits 3 s before its first retransmission while it has no round-trip time, and
  // repairs the TLS handshake's losses one round trip after another, so on a lossy path
  // each lost opening segment would cost a second or more. The receiving end drops the
  // second copy before its engine sees it (see HandleReadResults).
  if (redundant_bytes_left_ > 0 && len > kSegmentHeaderSize) {
    redundant_bytes_left_ -= static_cast<int>(len);
    if (socket_->Write(write_buffer.get(), static_cast<int>(len),
                       base::Bind(&Core::OnWritten, weak_factory_.GetWeakPtr())) ==
        net::ERR_IO_PENDING) {
      socket_write_pending_ = true;
    }
  }
  return WR_SUCCESS;
}

void PseudoTcpAdapter::Core::OnWritten(int result) {
  socket_write_pending_ = false;
  if (result < 0) LOG(WARNING) << "Write failed. Error code: " << result;
}

void PseudoTcpAdapter::Core::DoReadFromSocket() {
  if (!socket_read_buffer_)
    socket_read_buffer_ = base::MakeRefCounted<net::IOBuffer>(kReadBufferSize);
  int result = 1;
  while (socket_ && result > 0) {
    result = socket_->Read(socket_read_buffer_.get(), kReadBufferSize,
                           base::Bind(&Core::OnRead, weak_factory_.GetWeakPtr()));
    if (result != net::ERR_IO_PENDING) HandleReadResults(result);
  }
}

void PseudoTcpAdapter::Core::HandleReadResults(int result) {
  if (result <= 0) {
    LOG(ERROR) << "Read returned " << result;
    // A datagram socket that fails stays failed (its channel found no route, or the peer
    // fell silent): end the stream now rather than leave its users waiting for ever.
    if (result < 0) FailStream(result);
    return;
  }
  if (IsRecentDuplicate(socket_read_buffer_->data(), result)) return;
  scoped_refptr<Core> self(this);
  pseudo_tcp_socket_notify_packet(tcp_, socket_read_buffer_->data(), static_cast<guint32>(result));
  AdjustClock();
}

bool PseudoTcpAdapter::Core::IsRecentDuplicate(const char* data, int size) {
  // Only the peer's opening is sent twice; a retransmission is never an exact copy (it
  // carries a new timestamp), so an exact copy of a recent segment is the redundant one.
  // The engine must not see it: given a copy of a segment it already holds, it can lose
  // track of its receive queue and stall the stream.
  // Acknowledgements are never sent twice, and two of them can be equal.
  if (packets_checked_ >= kDuplicateCheckPackets || size <= static_cast<int>(kSegmentHeaderSize)) {
    return false;
  }
  ++packets_checked_;
  const size_t hash = std::hash<std::string_view>()(
      std::string_view(data, static_cast<size_t>(size)));
  for (size_t recent : recent_hashes_) {
    if (recent == hash) return true;
  }
  recent_hashes_[next_hash_] = hash;
  next_hash_ = (next_hash_ + 1) % recent_hashes_.size();
  return false;
}

void PseudoTcpAdapter::Core::OnRead(int result) {
  scoped_refptr<Core> self(this);
  HandleReadResults(result);
  if (result >= 0) DoReadFromSocket();
}

void PseudoTcpAdapter::Core::AdjustClock() {
  guint64 timeout = 0;
  if (pseudo_tcp_socket_get_next_clock(tcp_, &timeout)) {
    // Absolute engine time; the difference is taken in 32 bits so wrap-around is harmless.
    int32_t wait = static_cast<int32_t>(static_cast<guint32>(timeout) - NowMs32());
    timer_.Start(base::TimeDelta::FromMilliseconds(std::max<int32_t>(wait, 0)),
                 base::Bind(&Core::HandleTcpClock, weak_factory_.GetWeakPtr()));
  }
}

void PseudoTcpAdapter::Core::FailStream(int error) {
  if (stream_error_ != net::OK) return;
  stream_error_ = error;
  scoped_refptr<Core> self(this);
  timer_.Stop();
  // Closing the engine reports a close of its own; the callbacks hear this error instead.
  net::CompletionCallback connect = connect_callback_;
  net::CompletionCallback read = read_callback_;
  net::CompletionCallback write = write_callback_;
  connect_callback_.Reset();
  read_callback_.Reset();
  write_callback_.Reset();
  read_buffer_ = nullptr;
  write_buffer_ = nullptr;
  pseudo_tcp_socket_close(tcp_, TRUE);
  if (!connect.is_null()) connect.Run(error);
  if (!read.is_null()) read.Run(error);
  if (!write.is_null()) write.Run(error);
}

void PseudoTcpAdapter::Core::HandleTcpClock() {
  scoped_refptr<Core> self(this);
  pseudo_tcp_socket_notify_clock(tcp_);
  AdjustClock();
}

PseudoTcpAdapter::PseudoTcpAdapter(std::unique_ptr<net::Socket> socket)
    : core_(base::MakeRefCounted<Core>(std::move(socket))) {}

PseudoTcpAdapter::~PseudoTcpAdapter() {
  Disconnect();
  // Drop the datagram socket now: its callbacks must not outlive this adapter, even if a
  // callback in progress still holds the core.
  core_->DeleteSocket();
}

int PseudoTcpAdapter::Read(net::IOBuffer* buf, int buf_len,
                           const net::CompletionCallback& callback) {
  return core_->Read(buf, buf_len, callback);
}

int PseudoTcpAdapter::Write(net::IOBuffer* buf, int buf_len,
                            const net::CompletionCallback& callback) {
  return core_->Write(buf, buf_len, callback);
}

bool PseudoTcpAdapter::SetReceiveBufferSize(int32_t size) {
  return core_->SetReceiveBufferSize(size);
}
bool PseudoTcpAdapter::SetSendBufferSize(int32_t size) { return core_->SetSendBufferSize(size); }

int PseudoTcpAdapter::Connect(const net::CompletionCallback& callback) {
  if (IsConnected()) return net::OK;
  return core_->Connect(callback);
}

void PseudoTcpAdapter::Disconnect() { core_->Disconnect(); }
bool PseudoTcpAdapter::IsConnected() const { return core_->IsConnected(); }

bool PseudoTcpAdapter::IsConnectedAndIdle() const {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return false;
}

int PseudoTcpAdapter::GetPeerAddress(net::IPEndPoint* address) const {
  address->address = "0.0.0.0";
  address->port = 0;
  return net::OK;
}

int PseudoTcpAdapter::GetLocalAddress(net::IPEndPoint* address) const {
  LOG(ERROR) << "NOT IMPLEMENTED";
  return net::ERR_FAILED;
}

void PseudoTcpAdapter::SetAckDelay(int delay_ms) { core_->SetAckDelay(delay_ms); }
void PseudoTcpAdapter::SetNoDelay(bool no_delay) { core_->SetNoDelay(no_delay); }

}  // namespace jingle_glue
