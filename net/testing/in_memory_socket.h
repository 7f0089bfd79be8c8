// An in-memory stream socket for tests. Bytes are fed in as pieces (AppendInput, or
// writes from a paired socket), and each Read returns at most one piece, so a test
// decides exactly how the stream is cut. Reads and writes each answer either at once
// or with ERR_IO_PENDING; writes may be partial; either side can be made to fail with
// a chosen error. Completions are posted to the MessageLoop current at the time of
// the call and never run inside Read or Write, nor after the socket is destroyed.
//
// Single-threaded: every call, including those on a paired socket, happens on one
// thread.
#ifndef NET_TESTING_IN_MEMORY_SOCKET_H_
#define NET_TESTING_IN_MEMORY_SOCKET_H_

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/message_loop_proxy.h"
#include "base/weak_ptr.h"
#include "net/net_errors.h"
#include "net/socket.h"

namespace net {

class InMemoryStreamSocket : public StreamSocket {
 public:
  enum class Mode {
    kSync,   // answer at once when possible (a read with no data still pends)
    kAsync,  // always answer ERR_IO_PENDING and complete from a posted task
  };

  InMemoryStreamSocket();
  ~InMemoryStreamSocket() override;

  InMemoryStreamSocket(const InMemoryStreamSocket&) = delete;
  InMemoryStreamSocket& operator=(const InMemoryStreamSocket&) = delete;

  // Two connected ends: what one writes, the other reads, one piece per write.
  static std::pair<std::unique_ptr<InMemoryStreamSocket>, std::unique_ptr<InMemoryStreamSocket>>
  CreatePair();

  // Reading side.
  void set_read_mode(Mode mode) { read_mode_ = mode; }
  // Queues |data| as one piece to be read; completes a waiting read.
  void AppendInput(const std::string& data);
  // Queues every byte of |data| as its own piece.
  void AppendInputBytewise(const std::string& data);
  // Ends the input: once the queued pieces are read, reads answer |result|
  // (0 for an orderly end of stream, or a net error such as ERR_CONNECTION_CLOSED).
  void CloseInput(int result = 0);
  // The next read (and every later one) answers |error| at once or on completion.
  void set_read_error(int error);
  bool read_pending() const { return read_buf_ != nullptr; }
  int read_count() const { return read_count_; }

  // Writing side.
  void set_write_mode(Mode mode) { write_mode_ = mode; }
  // Each write takes at most |bytes| (0: no limit).
  void set_max_write_size(int bytes) { max_write_size_ = bytes; }
  // While held, writes pend; releasing completes a pending write.
  void set_writes_held(bool held);
  // Completes the pending write once, even while writes are held.
  void ReleaseOneWrite();
  // Writes answer |error| (at once, or on completion in async mode or while held).
  void set_write_error(int error) { write_error_ = error; }
  bool write_pending() const { return write_buf_ != nullptr; }
  int write_count() const { return write_count_; }
  // Every byte accepted by Write so far, in order.
  const std::string& written() const { return written_; }
  // The same bytes, one entry per accepted write (a datagram each, for datagram use).
  const std::vector<std::string>& written_pieces() const { return written_pieces_; }

  // Socket:
  int Read(IOBuffer* buf, int buf_len, const CompletionCallback& callback) override;
  int Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback) override;
  bool SetReceiveBufferSize(int32_t size) override { return true; }
  bool SetSendBufferSize(int32_t size) override { return true; }

  // StreamSocket:
  int Connect(const CompletionCallback& callback) override { return OK; }
  // Ends the peer's input with an orderly end of stream.
  void Disconnect() override;
  bool IsConnected() const override { return connected_; }
  int GetPeerAddress(IPEndPoint* address) const override;
  int GetLocalAddress(IPEndPoint* address) const override;

 private:
  // Copies the front piece into |buf| or gives the end/error result; returns
  // ERR_IO_PENDING when nothing can be answered yet.
  int ReadNow(IOBuffer* buf, int buf_len);
  int WriteNow(IOBuffer* buf, int buf_len);
  void ScheduleReadCompletion();
  void CompleteRead();
  void CompleteWrite();

  base::WeakPtr<InMemoryStreamSocket> peer_;
  bool connected_ = true;

  Mode read_mode_ = Mode::kSync;
  std::deque<std::string> input_;
  bool input_closed_ = false;
  int input_end_result_ = 0;
  int read_error_ = OK;
  scoped_refptr<IOBuffer> read_buf_;
  int read_buf_len_ = 0;
  CompletionCallback read_callback_;
  scoped_refptr<base::MessageLoopProxy> read_loop_;
  bool read_completion_posted_ = false;
  int read_count_ = 0;

  Mode write_mode_ = Mode::kSync;
  int max_write_size_ = 0;
  bool writes_held_ = false;
  bool release_one_write_ = false;
  int write_error_ = OK;
  scoped_refptr<IOBuffer> write_buf_;
  int write_buf_len_ = 0;
  CompletionCallback write_callback_;
  scoped_refptr<base::MessageLoopProxy> write_loop_;
  int write_count_ = 0;
  std::string written_;
  std::vector<std::string> written_pieces_;

  base::WeakPtrFactory<InMemoryStreamSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_TESTING_IN_MEMORY_SOCKET_H_
