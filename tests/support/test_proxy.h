// Small SOCKS5 and HTTP CONNECT proxies for tests of sign-in through a proxy.
//
// Each listens on 127.0.0.1 at a free port and tunnels to loopback targets only (a test
// proxy must never become an open relay). With a user name set it insists on credentials:
// SOCKS5 user/password sub-negotiation (RFC 1929), or "Proxy-Authorization: Basic" for
// CONNECT (answering 407 without it). The proxy runs on its own threads with blocking
// sockets; Stop (or the destructor) closes every connection and joins them.
#ifndef TESTS_SUPPORT_TEST_PROXY_H_
#define TESTS_SUPPORT_TEST_PROXY_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace duvazedi {

class TestProxy {
 public:
  enum class Kind { kSocks5, kHttpConnect };

  TestProxy(Kind kind, std::string user = std::string(), std::string password = std::string());
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;
  ~TestProxy();

  bool Start(std::string* error);
  void Stop();

  uint16_t port() const { return port_; }
  // Tunnels opened to a target, and clients turned away for bad or missing credentials.
  int tunnels() const { return tunnels_.load(); }
  int refused_auth() const { return refused_auth_.load(); }
  // The last target asked for, as "host:port".
  std::string last_target() const;

 private:
  void AcceptLoop();
  void Serve(int client);
  // Each returns the connected target socket, or -1 after answering the client.
  int HandshakeSocks5(int client);
  int HandshakeHttpConnect(int client);
  int ConnectTarget(const std::string& host, uint16_t port);
  void Relay(int a, int b);
  bool ReadFull(int fd, void* buf, size_t len);

  const Kind kind_;
  const std::string user_;
  const std::string password_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};  // Written once by Stop to end every loop.
  uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex lock_;
  std::vector<std::thread> workers_;
  std::string last_target_;
  std::atomic<int> tunnels_{0};
  std::atomic<int> refused_auth_{0};
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_TEST_PROXY_H_
