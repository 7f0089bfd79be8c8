// An in-memory AsyncStream for unit tests: the test plays the server. Connection and TLS
// completion arrive on a later turn of the current message loop, as from a real socket;
// server bytes are delivered when the test calls ServerSend.
#ifndef XMPP_TESTING_FAKE_ASYNC_STREAM_H_
#define XMPP_TESTING_FAKE_ASYNC_STREAM_H_

#include <functional>
#include <string>

#include "base/weak_ptr.h"
#include "xmpp/async_stream.h"

namespace xmpp {

class FakeAsyncStream : public AsyncStream {
 public:
  FakeAsyncStream();
  ~FakeAsyncStream() override;

  // Test controls.
  void set_fail_connect(int errno_value) { fail_connect_errno_ = errno_value; }
  void set_fail_tls(bool fail) { fail_tls_ = fail; }
  // Delivers |bytes| from the server and signals read.
  void ServerSend(const std::string& bytes);
  // The server (or the network) closes the connection; |errno_value| 0 is a clean close.
  void ServerClose(int errno_value);
  // Called with each write the client makes (after it is recorded), so a test can play a
  // server that answers what it reads. It must not call back into the client directly;
  // answer with ServerSend from a posted task, as a socket would.
  void set_write_observer(std::function<void(const std::string&)> observer) {
    write_observer_ = std::move(observer);
  }
  // Everything the client wrote since the last call.
  std::string TakeWritten();
  const std::string& all_written() const { return all_written_; }
  const SocketAddress& connected_to() const { return connected_to_; }
  const std::string& tls_domain() const { return tls_domain_; }
  int close_calls() const { return close_calls_; }

  // AsyncStream:
  void SetDelegate(Delegate* delegate) override { delegate_ = delegate; }
  State state() override { return state_; }
  Error error() override { return error_; }
  int GetError() override { return errno_; }
  bool Connect(const SocketAddress& address) override;
  bool Read(char* data, size_t length, size_t* read) override;
  bool Write(const char* data, size_t length) override;
  bool Close() override;
  bool StartTls(const std::string& domain) override;

 private:
  void CompleteConnect();
  void CompleteTls();
  void SetError(Error error, int errno_value);

  Delegate* delegate_ = nullptr;
  State state_ = STATE_CLOSED;
  Error error_ = ERROR_NONE;
  int errno_ = 0;
  int fail_connect_errno_ = 0;
  bool fail_tls_ = false;
  int close_calls_ = 0;
  SocketAddress connected_to_;
  std::string tls_domain_;
  std::string inbox_;
  std::string written_;
  std::string all_written_;
  std::function<void(const std::string&)> write_observer_;
  base::WeakPtrFactory<FakeAsyncStream> weak_factory_{this};
};

}  // namespace xmpp

#endif  // XMPP_TESTING_FAKE_ASYNC_STREAM_H_
