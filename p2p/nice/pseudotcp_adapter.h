// A reliable net::StreamSocket over a datagram net::Socket, using libnice's PseudoTCP.
//
// The engine and its state live in a reference-counted core, so a callback that runs
// during a call (and perhaps destroys the adapter) cannot destroy the core under it.
// Network thread only; both ends connect (simultaneous open) with conversation 0.
#ifndef P2P_NICE_PSEUDOTCP_ADAPTER_H_
#define P2P_NICE_PSEUDOTCP_ADAPTER_H_

#include <memory>

#include "base/ref_counted.h"
#include "net/socket.h"

namespace jingle_glue {

class PseudoTcpAdapter : public net::StreamSocket {
 public:
  explicit PseudoTcpAdapter(std::unique_ptr<net::Socket> socket);
  PseudoTcpAdapter(const PseudoTcpAdapter&) = delete;
  PseudoTcpAdapter& operator=(const PseudoTcpAdapter&) = delete;
  ~PseudoTcpAdapter() override;

  // net::Socket:
  int Read(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  int Write(net::IOBuffer* buf, int buf_len, const net::CompletionCallback& callback) override;
  // The engine's buffer sizes; they only take effect before Connect.
  bool SetReceiveBufferSize(int32_t size) override;
  bool SetSendBufferSize(int32_t size) override;

  // net::StreamSocket:
  int Connect(const net::CompletionCallback& callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndIdle() const override;
  // The stream has no address of its own: the peer is reported as 0.0.0.0:0.
  int GetPeerAddress(net::IPEndPoint* address) const override;
  int GetLocalAddress(net::IPEndPoint* address) const override;

  void SetAckDelay(int delay_ms);
  void SetNoDelay(bool no_delay);

  class Core;

 private:
  scoped_refptr<Core> core_;
};

}  // namespace jingle_glue

#endif  // P2P_NICE_PSEUDOTCP_ADAPTER_H_
