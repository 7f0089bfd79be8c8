/*
 * Serves each read and write through ReadNow() or WriteNow(), called directly for an immediate
 * answer or later from a posted CompleteRead() or CompleteWrite(). A call that pends parks its
 * buffer, length and callback in members, so one read and one write can be outstanding at a time.
 * New input, a close and a read error go through ScheduleReadCompletion(), which wakes the parked
 * read. On a pair, WriteNow() hands its bytes to the peer's AppendInput(), so a write on one end
 * can complete a read on the other.
 */
#include "net/testing/in_memory_socket.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "net/net_errors.h"

namespace net {

InMemoryStreamSocket::InMemoryStreamSocket() = default;

InMemoryStreamSocket::~InMemoryStreamSocket() {
  // Going away looks like a close to the other end.
  if (InMemoryStreamSocket* peer = peer_.get()) peer->CloseInput(0);
}

// static
std::pair<std::unique_ptr<InMemoryStreamSocket>, std::unique_ptr<InMemoryStreamSocket>>
InMemoryStreamSocket::CreatePair() {
  auto a = std::make_unique<InMemoryStreamSocket>();
  auto b = std::make_unique<InMemoryStreamSocket>();
  // The ends refer to each other weakly, so either can be destroyed first and the other then finds
  // a null peer.
  a->peer_ = b->weak_factory_.GetWeakPtr();
  b->peer_ = a->weak_factory_.GetWeakPtr();
  return {std::move(a), std::move(b)};
}

void InMemoryStreamSocket::AppendInput(const std::string& data) {
  CHECK(!input_closed_);
  // An empty piece would make a read return 0, which readers take for the end of the stream.
  if (data.empty()) return;
  input_.push_back(data);
  ScheduleReadCompletion();
}

void InMemoryStreamSocket::AppendInputBytewise(const std::string& data) {
  for (char c : data) AppendInput(std::string(1, c));
}

void InMemoryStreamSocket::CloseInput(int result) {
  // The first close decides the result; a later one, such as a peer's destructor after its
  // Disconnect(), changes nothing.
  if (input_closed_) return;
  input_closed_ = true;
  input_end_result_ = result;
  ScheduleReadCompletion();
}

void InMemoryStreamSocket::set_read_error(int error) {
  read_error_ = error;
  ScheduleReadCompletion();
}

void InMemoryStreamSocket::set_writes_held(bool held) {
  writes_held_ = held;
  if (!held && write_buf_) {
    write_loop_->PostTask(
        "net::InMemoryStreamSocket::CompleteWrite",
        base::Bind(&InMemoryStreamSocket::CompleteWrite, weak_factory_.GetWeakPtr()));
  }
}

void InMemoryStreamSocket::ReleaseOneWrite() {
  CHECK(write_buf_);
  release_one_write_ = true;
  write_loop_->PostTask(
      "net::InMemoryStreamSocket::CompleteWrite",
      base::Bind(&InMemoryStreamSocket::CompleteWrite, weak_factory_.GetWeakPtr()));
}

int InMemoryStreamSocket::Read(IOBuffer* buf, int buf_len, const CompletionCallback& callback) {
  CHECK(!read_buf_);
  CHECK(buf_len > 0);
  ++read_count_;
  if (read_mode_ == Mode::kSync) {
    int result = ReadNow(buf, buf_len);
    if (result != ERR_IO_PENDING) return result;
  }
  read_buf_ = buf;
  read_buf_len_ = buf_len;
  read_callback_ = callback;
  read_loop_ = base::MessageLoopProxy::current();
  CHECK(read_loop_);
  ScheduleReadCompletion();
  return ERR_IO_PENDING;
}

int InMemoryStreamSocket::Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback) {
  CHECK(!write_buf_);
  CHECK(buf_len > 0);
  ++write_count_;
  if (write_mode_ == Mode::kSync && !writes_held_) return WriteNow(buf, buf_len);
  write_buf_ = buf;
  write_buf_len_ = buf_len;
  write_callback_ = callback;
  write_loop_ = base::MessageLoopProxy::current();
  CHECK(write_loop_);
  if (!writes_held_) {
    write_loop_->PostTask(
        "net::InMemoryStreamSocket::CompleteWrite",
        base::Bind(&InMemoryStreamSocket::CompleteWrite, weak_factory_.GetWeakPtr()));
  }
  return ERR_IO_PENDING;
}

void InMemoryStreamSocket::Disconnect() {
  connected_ = false;
  if (InMemoryStreamSocket* peer = peer_.get()) peer->CloseInput(0);
}

int InMemoryStreamSocket::GetPeerAddress(IPEndPoint* address) const {
  *address = IPEndPoint{"127.0.0.1", 2};
  return OK;
}

int InMemoryStreamSocket::GetLocalAddress(IPEndPoint* address) const {
  *address = IPEndPoint{"127.0.0.1", 1};
  return OK;
}

int InMemoryStreamSocket::ReadNow(IOBuffer* buf, int buf_len) {
  // The order sets the precedence: an error hides pieces still queued, and the end result shows up
  // only once the queue is empty.
  if (read_error_ != OK) return read_error_;
  if (!input_.empty()) {
    std::string& piece = input_.front();
    size_t n = std::min(piece.size(), static_cast<size_t>(buf_len));
    std::memcpy(buf->data(), piece.data(), n);
    if (n == piece.size()) {
      input_.pop_front();
    } else {
      // A 5-byte piece read with a 2-byte buffer leaves 3 bytes at the front for the next read.
      piece.erase(0, n);
    }
    return static_cast<int>(n);
  }
  if (input_closed_) return input_end_result_;
  return ERR_IO_PENDING;
}

int InMemoryStreamSocket::WriteNow(IOBuffer* buf, int buf_len) {
  if (write_error_ != OK) return write_error_;
  int n = buf_len;
  // With a limit of 4, a 10-byte write returns 4 and the caller has to send the other 6 itself.
  if (max_write_size_ > 0) n = std::min(n, max_write_size_);
  std::string bytes(buf->data(), n);
  written_.append(bytes);
  written_pieces_.push_back(bytes);
  if (InMemoryStreamSocket* peer = peer_.get()) peer->AppendInput(bytes);
  return n;
}

void InMemoryStreamSocket::ScheduleReadCompletion() {
  if (!read_buf_ || read_completion_posted_) return;
  bool can_answer = read_error_ != OK || !input_.empty() || input_closed_;
  if (!can_answer) return;
  read_completion_posted_ = true;
  read_loop_->PostTask("net::InMemoryStreamSocket::CompleteRead",
                       base::Bind(&InMemoryStreamSocket::CompleteRead, weak_factory_.GetWeakPtr()));
}

void InMemoryStreamSocket::CompleteRead() {
  // Cleared before the callback runs, since a read issued there must be able to post its own
  // completion.
  read_completion_posted_ = false;
  if (!read_buf_) return;
  int result = ReadNow(read_buf_.get(), read_buf_len_);
  if (result == ERR_IO_PENDING) return;
  // The callback may start another read, which requires read_buf_ to be null, or destroy this
  // socket; so the state is cleared first and no member is touched after Run().
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  CompletionCallback callback = std::move(read_callback_);
  read_callback_.Reset();
  callback.Run(result);
}

void InMemoryStreamSocket::CompleteWrite() {
  // Tasks can outlive their reason: the write may be finished already, or held again since the
  // post.
  if (!write_buf_ || (writes_held_ && !release_one_write_)) return;
  release_one_write_ = false;
  int result = WriteNow(write_buf_.get(), write_buf_len_);
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  CompletionCallback callback = std::move(write_callback_);
  write_callback_.Reset();
  callback.Run(result);
}

}  // namespace net
