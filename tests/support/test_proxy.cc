/*
 * Accepts TCP clients on loopback, takes each through a SOCKS5 or HTTP CONNECT handshake and then
 * copies bytes between client and target. Start opens the listening socket and the acceptor
 * thread; AcceptLoop gives each client a worker running Serve. Every poll also watches the read
 * end of wake_pipe_: Stop's byte there is never read, so it stays readable and ends all the loops.
 * lock_ guards workers_ and last_target_, while the counters are atomic.
 */
#include "tests/support/test_proxy.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace duvazedi {

namespace {

bool WriteAll(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return, where SIGPIPE could end the whole test process.
    ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }

bool IsLoopbackTarget(const std::string& host) {
  // Compares the text as the client sent it, so other spellings of loopback, such as ::1, are
  // refused.
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

TestProxy::TestProxy(Kind kind, std::string user, std::string password)
    : kind_(kind), user_(std::move(user)), password_(std::move(password)) {}

TestProxy::~TestProxy() { Stop(); }

bool TestProxy::Start(std::string* error) {
  if (pipe(wake_pipe_) != 0) {
    *error = std::string("pipe: ") + strerror(errno);
    return false;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *error = std::string("proxy listen: ") + strerror(errno);
    // Stop copes with a half-finished start: the acceptor is not joinable yet, and descriptors
    // still at -1 are skipped.
    Stop();
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread(&TestProxy::AcceptLoop, this);
  return true;
}

void TestProxy::Stop() {
  if (wake_pipe_[1] >= 0) {
    char c = 0;
    (void)!write(wake_pipe_[1], &c, 1);
  }
  // The acceptor has to end first; after that no worker can be added, so the list taken below is
  // complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The threads are moved out and joined without the lock, because a worker inside ConnectTarget
    // needs lock_ to finish.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  // The threads poll these descriptors, so they are closed only after the joins. Setting them to
  // -1 lets Stop run again.
  for (int* fd : {&listen_fd_, &wake_pipe_[0], &wake_pipe_[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

std::string TestProxy::last_target() const {
  std::lock_guard<std::mutex> hold(const_cast<std::mutex&>(lock_));
  return last_target_;
}

void TestProxy::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> hold(lock_);
    workers_.emplace_back(&TestProxy::Serve, this, client);
  }
}

// Reads exactly |len| bytes, giving up when the proxy stops.
bool TestProxy::ReadFull(int fd, void* buf, size_t len) {
  char* p = static_cast<char*>(buf);
  while (len > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // Ten seconds without a byte also counts as failure; the limit starts afresh after each read.
    if (poll(fds, 2, 10000) <= 0 || fds[1].revents) return false;
    ssize_t n = recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void TestProxy::Serve(int client) {
  int target = kind_ == Kind::kSocks5 ? HandshakeSocks5(client) : HandshakeHttpConnect(client);
  // A handshake that fails has already closed any target it opened, so only the client is left to
  // close.
  if (target >= 0) {
    Relay(client, target);
    close(target);
  }
  close(client);
}

int TestProxy::ConnectTarget(const std::string& host, uint16_t port) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded before the loopback check and the connect, so last_target() shows refused targets
    // too.
    last_target_ = host + ":" + std::to_string(port);
  }
  if (!IsLoopbackTarget(host)) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int TestProxy::HandshakeSocks5(int client) {
  uint8_t head[2];
  if (!ReadFull(client, head, 2) || head[0] != 5) return -1;
  // The count is a single byte, so 255 entries hold the longest list. A count of 0 reads nothing
  // and ends in the refusal below.
  uint8_t methods[255];
  if (!ReadFull(client, methods, head[1])) return -1;
  // Method 0 is no authentication and 2 is user name and password. Only the one that fits the
  // proxy's setup is accepted, so with a user name set a client offering just 0 is refused and
  // counted.
  const uint8_t wanted = user_.empty() ? 0x00 : 0x02;
  bool offered = false;
  for (int i = 0; i < head[1]; ++i) offered |= methods[i] == wanted;
  if (!offered) {
    if (wanted == 0x02) refused_auth_++;
    WriteAll(client, "\x05\xff", 2);
    return -1;
  }
  uint8_t choice[2] = {5, wanted};
  if (!WriteAll(client, choice, 2)) return -1;
  if (wanted == 0x02) {
    uint8_t ver_len[2];
    if (!ReadFull(client, ver_len, 2) || ver_len[0] != 1) return -1;
    std::string user(ver_len[1], '\0');
    uint8_t plen;
    if (!ReadFull(client, user.data(), user.size()) || !ReadFull(client, &plen, 1)) return -1;
    std::string password(plen, '\0');
    if (!ReadFull(client, password.data(), password.size())) return -1;
    const bool ok = user == user_ && password == password_;
    // Counted before the answer goes out: the client may check the count as soon as it
    // reads the refusal.
    if (!ok) refused_auth_++;
    uint8_t status[2] = {1, static_cast<uint8_t>(ok ? 0 : 1)};
    WriteAll(client, status, 2);
    if (!ok) return -1;
  }
  uint8_t req[4];
  // The four bytes are version, command, a reserved byte and the address type. Command 1 is
  // CONNECT, the only one served.
  if (!ReadFull(client, req, 4) || req[0] != 5 || req[1] != 1) return -1;
  std::string host;
  if (req[3] == 1) {
    uint8_t a[4];
    if (!ReadFull(client, a, 4)) return -1;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a, text, sizeof(text));
    host = text;
  } else if (req[3] == 3) {
    uint8_t n;
    if (!ReadFull(client, &n, 1)) return -1;
    host.assign(n, '\0');
    if (!ReadFull(client, host.data(), n)) return -1;
  } else {
    // Reply code 8 means the address type is not supported; IPv6 requests, type 4, end here.
    WriteAll(client, "\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    return -1;
  }
  uint8_t port_bytes[2];
  if (!ReadFull(client, port_bytes, 2)) return -1;
  // The port arrives high byte first: 0x14 and 0x66 give 0x1466, which is 5222.
  const uint16_t port = static_cast<uint16_t>(port_bytes[0] << 8 | port_bytes[1]);
  int target = ConnectTarget(host, port);
  // Counted before the client hears of it, so a client that checks right after sees it.
  if (target >= 0) tunnels_++;
  // Code 5 reports a loopback target that could not be reached, and 2 a target the proxy does not
  // allow.
  const uint8_t rep = target >= 0 ? 0 : (IsLoopbackTarget(host) ? 5 : 2);
  uint8_t reply[10] = {5, rep, 0, 1, 127, 0, 0, 1, 0, 0};
  if (!WriteAll(client, reply, sizeof(reply)) && target >= 0) {
    close(target);
    return -1;
  }
  return target;
}

int TestProxy::HandshakeHttpConnect(int client) {
  std::string request;
  char c;
  // Reading byte by byte stops exactly after the blank line. Anything the client sends beyond it
  // belongs to the tunnel and must stay in the socket for Relay.
  while (request.size() < 8192 && request.find("\r\n\r\n") == std::string::npos) {
    if (!ReadFull(client, &c, 1)) return -1;
    request.push_back(c);
  }
  char host[256] = {};
  unsigned port = 0;
  // "CONNECT localhost:5222 HTTP/1.1" gives host "localhost" and port 5222. The width of 255
  // leaves room for the terminating null in host.
  if (sscanf(request.c_str(), "CONNECT %255[^:]:%u HTTP/1.", host, &port) != 2 || port > 65535) {
    WriteAll(client, "HTTP/1.1 400 Bad Request\r\n\r\n");
    return -1;
  }
  if (!user_.empty()) {
    const std::string pair = user_ + ":" + password_;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    const std::string expected = std::string("\r\nProxy-Authorization: Basic ") + encoded + "\r\n";
    g_free(encoded);
    // The line breaks on both sides are part of the match, so a longer value that merely begins
    // with the right one is refused.
    if (request.find(expected) == std::string::npos) {
      refused_auth_++;
      WriteAll(client,
               "HTTP/1.1 407 Proxy Authentication Required\r\n"
               "Proxy-Authenticate: Basic realm=\"zevodederi-test\"\r\nContent-Length: 0\r\n\r\n");
      return -1;
    }
  }
  int target = ConnectTarget(host, static_cast<uint16_t>(port));
  if (target < 0) {
    WriteAll(client, IsLoopbackTarget(host) ? "HTTP/1.1 502 Bad Gateway\r\n\r\n"
                                            : "HTTP/1.1 403 Forbidden\r\n\r\n");
    return -1;
  }
  tunnels_++;  // Before the client hears of it.
  if (!WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n")) {
    close(target);
    return -1;
  }
  return target;
}

void TestProxy::Relay(int a, int b) {
  char buf[16384];
  for (;;) {
    pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents) return;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to recv, which hands out data that arrived earlier before it returns
      // 0.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
      // The end of one direction ends both; Serve then closes the two sockets.
      if (n <= 0) return;
      if (!WriteAll(fds[1 - i].fd, buf, static_cast<size_t>(n))) return;
    }
  }
}

}  // namespace duvazedi
