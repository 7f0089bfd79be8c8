#include "p2p/nice/pseudotcp_adapter.h"

#include <glib.h>
#include <nice/pseudotcp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
// Control (connect) and reset flags of a segment.
constexpr unsigned char kFlagControl = 0x02;
constexpr unsigned char kFlagReset = 0x04;
// Data segments held until the engine has the peer's connect.
constexpr size_t kMaxEarlySegments = 16;
// Segments that may wait for a busy datagram socket: the opening's, copies included.
constexpr size_t kMaxQueuedSegments = 8;

// Header fields, big-endian: the sequence number, the sender's timestamp and the echo of
// the peer's (milliseconds of the engine's clock).
constexpr size_t kSequenceOffset = 4;
constexpr size_t kFlagsOffset = 13;
constexpr size_t kTimestampOffset = 16;
constexpr size_t kEchoOffset = 20;

guint32 ReadField(const char* segment, size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(segment + offset);
  return (guint32{p[0]} << 24) | (guint32{p[1]} << 16) | (guint32{p[2]} << 8) | guint32{p[3]};
}

void WriteField(char* segment, size_t offset, guint32 value) {
  for (int i = 0; i < 4; ++i) segment[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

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
  // Segments wait while a socket write is in flight, then go in order.
  void Queue(scoped_refptr<net::IOBuffer> buffer, int size, int copies);
  void SendQueued();
  // A socket write went pending with |segment|, the first of those that wait.
  void WritePending(const char* segment);
  // Keeps a data segment that arrived before the peer's connect; answers whether it did.
  bool HoldIfEarly(const char* segment, int size);
  // Moves the peer's echo of a segment that waited to the time it left.
  void CorrectEcho(char* segment, int size);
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
  // Engine output written while a socket write was in flight. That happens while the
  // channel has no route yet, when the stream's connect waits in the datagram socket and
  // the first data (the peer's connect may arrive first) would otherwise be dropped and
  // cost a retransmission timeout.
  struct QueuedSegment {
    scoped_refptr<net::IOBuffer> buffer;
    int size = 0;
  };
  std::deque<QueuedSegment> queued_;
  // The latest wait for a busy socket, on the engine's clock: segments stamped from
  // |held_since_ms_| until |held_until_ms_| left at its end (or were dropped).
  bool has_held_window_ = false;
  guint32 held_since_ms_ = 0;
  guint32 held_until_ms_ = 0;
  // Set once the engine has the peer's connect; until then data segments wait here.
  bool peer_connect_seen_ = false;
  std::vector<std::string> early_segments_;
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
  if (!socket_) return WR_FAIL;
  scoped_refptr<net::IOBuffer> write_buffer = base::MakeRefCounted<net::IOBuffer>(len);
  std::memcpy(write_buffer->data(), buffer, len);
  const int size = static_cast<int>(len);
  // The opening of a stream (handshake, TLS, the first messages) is sent twice: the engine
  // waits a second or more before its first retransmission while it has no round-trip
  // time, and repairs the TLS handshake's losses one round trip after another, so on a
  // lossy path each lost opening segment would cost a second or more. The receiving end
  // drops the second copy before its engine sees it (see HandleReadResults).
  const bool twice = redundant_bytes_left_ > 0 && len > kSegmentHeaderSize;
  if (twice) redundant_bytes_left_ -= size;
  if (socket_write_pending_) {
    Queue(write_buffer, size, twice ? 2 : 1);
    return WR_SUCCESS;
  }
  int result = socket_->Write(write_buffer.get(), size,
                              base::Bind(&Core::OnWritten, weak_factory_.GetWeakPtr()));
  if (result == net::ERR_MSG_TOO_BIG) return WR_TOO_LARGE;
  if (result < 0 && result != net::ERR_IO_PENDING) return WR_FAIL;
  if (result == net::ERR_IO_PENDING) WritePending(write_buffer->data());
  if (twice) {
    Queue(write_buffer, size, 1);
    SendQueued();
  }
  return WR_SUCCESS;
}

void PseudoTcpAdapter::Core::Queue(scoped_refptr<net::IOBuffer> buffer, int size, int copies) {
  // A retransmission takes the place of the older copies still waiting: while the channel
  // finds its route the engine repeats its connect every second, and the repeats must not
  // crowd out the first data.
  bool replaced = false;
  for (QueuedSegment& queued : queued_) {
    if (queued.size == size && ReadField(queued.buffer->data(), kSequenceOffset) ==
                                   ReadField(buffer->data(), kSequenceOffset)) {
      queued.buffer = buffer;
      replaced = true;
    }
  }
  if (replaced) return;
  // Beyond the queue's length the segment is dropped but reported as sent: the engine
  // sees a loss and backs off, which is the flow control we want from a socket that
  // stays busy.
  for (int i = 0; i < copies && queued_.size() < kMaxQueuedSegments; ++i) {
    queued_.push_back({buffer, size});
  }
}

void PseudoTcpAdapter::Core::WritePending(const char* segment) {
  socket_write_pending_ = true;
  held_since_ms_ = ReadField(segment, kTimestampOffset);
}

void PseudoTcpAdapter::Core::SendQueued() {
  while (socket_ && !socket_write_pending_ && !queued_.empty()) {
    QueuedSegment segment = std::move(queued_.front());
    queued_.pop_front();
    // A queued segment that fails to go is a lost one; the engine retransmits it.
    if (socket_->Write(segment.buffer.get(), segment.size,
                       base::Bind(&Core::OnWritten, weak_factory_.GetWeakPtr())) ==
        net::ERR_IO_PENDING) {
      WritePending(segment.buffer->data());
    }
  }
}

void PseudoTcpAdapter::Core::OnWritten(int result) {
  socket_write_pending_ = false;
  held_until_ms_ = NowMs32();
  has_held_window_ = true;
  if (result < 0) LOG(WARNING) << "Write failed. Error code: " << result;
  SendQueued();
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
  CorrectEcho(socket_read_buffer_->data(), result);
  if (HoldIfEarly(socket_read_buffer_->data(), result)) return;
  scoped_refptr<Core> self(this);
  pseudo_tcp_socket_notify_packet(tcp_, socket_read_buffer_->data(), static_cast<guint32>(result));
  if (!peer_connect_seen_ && IsConnected()) {
    peer_connect_seen_ = true;
    std::vector<std::string> early;
    early.swap(early_segments_);
    for (const std::string& segment : early) {
      pseudo_tcp_socket_notify_packet(tcp_, segment.data(), static_cast<guint32>(segment.size()));
    }
  }
  AdjustClock();
}

bool PseudoTcpAdapter::Core::HoldIfEarly(const char* segment, int size) {
  // Both ends connect at once; when one end's connect is lost, the other opens on the
  // connect it received and sends its first data at once, ahead of the lost connect's
  // retransmission. The engine still waiting for that connect drops such data, and the
  // sender repeats it only when its retransmission timer runs out, seconds later (the
  // timer has backed off while the connect was repeated). Held here, it reaches the
  // engine right after the connect.
  if (peer_connect_seen_ || size <= static_cast<int>(kSegmentHeaderSize)) return false;
  const auto flags = static_cast<unsigned char>(segment[kFlagsOffset]);
  if (flags & (kFlagControl | kFlagReset)) return false;
  if (early_segments_.size() < kMaxEarlySegments) {
    early_segments_.emplace_back(segment, static_cast<size_t>(size));
  }
  return true;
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
  const size_t hash =
      std::hash<std::string_view>()(std::string_view(data, static_cast<size_t>(size)));
  for (size_t recent : recent_hashes_) {
    if (recent == hash) return true;
  }
  recent_hashes_[next_hash_] = hash;
  next_hash_ = (next_hash_ + 1) % recent_hashes_.size();
  return false;
}

void PseudoTcpAdapter::Core::CorrectEcho(char* segment, int size) {
  // The engine stamps a segment when it writes it, and takes the peer's echo of that stamp
  // as a round-trip sample. A segment that waited for a busy socket (the stream's connect
  // waits until the channel has a route, seconds at high loss) left only when the wait
  // ended: its echo would make the first sample, and so the retransmission timeout (three
  // times the first sample), as long as the wait, and one lost segment after it would
  // stall the stream for that long. Its stamp is taken as the time it left.
  if (!has_held_window_ || size < static_cast<int>(kSegmentHeaderSize)) return;
  const guint32 echo = ReadField(segment, kEchoOffset);
  if (echo == 0) return;  // nothing echoed yet
  if (static_cast<int32_t>(echo - held_since_ms_) >= 0 &&
      static_cast<int32_t>(held_until_ms_ - echo) > 0) {
    WriteField(segment, kEchoOffset, held_until_ms_);
  }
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
