// The GIO socket on loopback: direct, and through the test SOCKS5 and HTTP CONNECT
// proxies with and without the credentials they want.
#include "duvazedi/jingle_glue/gio_client_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/message_loop.h"
#include "base/testing/test_name.h"
#include "base/time.h"
#include "base/timer.h"
#include "net/net_errors.h"
#include "tests/support/test_proxy.h"

namespace duvazedi {
namespace {

// Echoes what each connection sends until the peer closes it.
class EchoServer {
 public:
  EchoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] {
      // One client at a time, until the listening socket is shut down.
      for (;;) {
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        char buf[4096];
        ssize_t n;
        while ((n = recv(client, buf, sizeof(buf), 0)) > 0) send(client, buf, n, MSG_NOSIGNAL);
        close(client);
      }
    });
  }
  ~EchoServer() {
    shutdown(fd_, SHUT_RDWR);  // Ends an accept that never got a client.
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

class GioClientSocketTest : public ::testing::Test {
 protected:
  GioClientSocketTest() : loop_(base::MessageLoop::TYPE_GLIB) {
    // GIO's proxy support loads its modules, and one of them reads the desktop's settings
    // through dconf on a worker thread. Tests must not depend on the machine's settings.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  }

  // Runs the loop until |*result| is set or ten seconds pass.
  void RunUntilSet(const int* result) {
    if (*result != kUnset) return;
    base::OneShotTimer timeout;
    timeout.Start(base::TimeDelta::FromSeconds(10), [this] { loop_.Quit(); });
    loop_.Run();
    EXPECT_NE(kUnset, *result) << "timed out";
  }
  net::CompletionCallback Store(int* result) {
    return [this, result](int rv) {
      *result = rv;
      loop_.Quit();
    };
  }
  int ConnectAndWait(GioClientSocket* socket) {
    int result = kUnset;
    int rv = socket->Connect(Store(&result));
    if (rv != net::ERR_IO_PENDING) return rv;
    RunUntilSet(&result);
    return result;
  }
  // Sends |text| and reads it back.
  std::string Echo(GioClientSocket* socket, const std::string& text) {
    auto out = base::MakeRefCounted<net::StringIOBuffer>(text);
    int wrote = kUnset;
    int rv = socket->Write(out.get(), static_cast<int>(text.size()), Store(&wrote));
    if (rv == net::ERR_IO_PENDING) RunUntilSet(&wrote), rv = wrote;
    if (rv != static_cast<int>(text.size())) return "write: " + std::to_string(rv);
    std::string back;
    while (back.size() < text.size()) {
      auto in = base::MakeRefCounted<net::IOBufferWithSize>(1024);
      int got = kUnset;
      rv = socket->Read(in.get(), 1024, Store(&got));
      if (rv == net::ERR_IO_PENDING) RunUntilSet(&got), rv = got;
      if (rv <= 0) return back + " read: " + std::to_string(rv);
      back.append(in->data(), rv);
    }
    return back;
  }

  static constexpr int kUnset = 1;
  base::MessageLoop loop_;
  EchoServer echo_;
};

TEST_F(GioClientSocketTest, DirectConnectCarriesBytes) {
  GioClientSocket socket("127.0.0.1", echo_.port(), ProxyConfig());
  ASSERT_EQ(net::OK, ConnectAndWait(&socket)) << "errno " << socket.os_error();
  EXPECT_TRUE(socket.IsConnected());
  net::IPEndPoint peer;
  ASSERT_EQ(net::OK, socket.GetPeerAddress(&peer));
  EXPECT_EQ("127.0.0.1", peer.address);
  EXPECT_EQ(echo_.port(), peer.port);
  EXPECT_EQ("<stream:stream>", Echo(&socket, "<stream:stream>"));
}

TEST_F(GioClientSocketTest, RefusedConnectionGivesEconnrefused) {
  // A port nobody listens on: bind one, learn it, close it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len));
  close(fd);
  GioClientSocket socket("127.0.0.1", ntohs(addr.sin_port), ProxyConfig());
  EXPECT_EQ(net::ERR_CONNECTION_REFUSED, ConnectAndWait(&socket));
  EXPECT_EQ(ECONNREFUSED, socket.os_error());
}

struct ProxyCase {
  const char* name;
  TestProxy::Kind kind;
  const char* proxy_user;  // what the proxy insists on ("" = nothing)
  const char* client_user;
  const char* client_password;
  bool succeeds;
};

class GioClientSocketProxyTest : public GioClientSocketTest,
                                 public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(GioClientSocketProxyTest, ConnectsOrReportsProxyAuthentication) {
  const ProxyCase& c = GetParam();
  TestProxy proxy(c.kind, c.proxy_user, "s3cret:/@");
  std::string error;
  ASSERT_TRUE(proxy.Start(&error)) << error;

  ProxyConfig config;
  config.type =
      c.kind == TestProxy::Kind::kSocks5 ? ProxyConfig::Type::kSocks5 : ProxyConfig::Type::kHttps;
  config.host = "127.0.0.1";
  config.port = proxy.port();
  config.user = c.client_user;
  config.password = c.client_password;
  GioClientSocket socket("127.0.0.1", echo_.port(), config);
  int rv = ConnectAndWait(&socket);
  if (c.succeeds) {
    ASSERT_EQ(net::OK, rv) << "errno " << socket.os_error();
    EXPECT_EQ(1, proxy.tunnels());
    EXPECT_EQ("127.0.0.1:" + std::to_string(echo_.port()), proxy.last_target());
    EXPECT_EQ("<iq type='get'/>", Echo(&socket, "<iq type='get'/>"));
  } else {
    EXPECT_EQ(net::ERR_PROXY_AUTH_REQUESTED, rv);
    EXPECT_EQ(EACCES, socket.os_error());
    EXPECT_EQ(0, proxy.tunnels());
    EXPECT_EQ(1, proxy.refused_auth());
  }
  socket.Disconnect();
  proxy.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, GioClientSocketProxyTest,
    ::testing::Values(ProxyCase{"Socks5Open", TestProxy::Kind::kSocks5, "", "", "", true},
                      ProxyCase{"Socks5WithCredentials", TestProxy::Kind::kSocks5, "helper",
                                "helper", "s3cret:/@", true},
                      ProxyCase{"Socks5WrongPassword", TestProxy::Kind::kSocks5, "helper", "helper",
                                "nope", false},
                      ProxyCase{"Socks5NoCredentials", TestProxy::Kind::kSocks5, "helper", "", "",
                                false},
                      ProxyCase{"HttpConnectOpen", TestProxy::Kind::kHttpConnect, "", "", "", true},
                      ProxyCase{"HttpConnectWithCredentials", TestProxy::Kind::kHttpConnect,
                                "helper", "helper", "s3cret:/@", true},
                      ProxyCase{"HttpConnectWrongPassword", TestProxy::Kind::kHttpConnect, "helper",
                                "helper", "nope", false},
                      ProxyCase{"HttpConnectNoCredentials", TestProxy::Kind::kHttpConnect, "helper",
                                "", "", false}),
    base::NameMember());

TEST(GioClientSocketProxyUriTest, EscapesCredentials) {
  ProxyConfig config;
  EXPECT_EQ("", GioClientSocket::ProxyUri(config));
  config.type = ProxyConfig::Type::kSocks5;
  config.host = "10.0.0.1";
  config.port = 1080;
  EXPECT_EQ("socks5://10.0.0.1:1080", GioClientSocket::ProxyUri(config));
  config.type = ProxyConfig::Type::kUnknown;
  config.user = "a b";
  config.password = "p:@/";
  EXPECT_EQ("http://a%20b:p%3A%40%2F@10.0.0.1:1080", GioClientSocket::ProxyUri(config));
}

TEST_F(GioClientSocketTest, DisconnectWhileConnectingEndsTheAttempt) {
  GioClientSocket socket("127.0.0.1", echo_.port(), ProxyConfig());
  bool ran = false;
  ASSERT_EQ(net::ERR_IO_PENDING, socket.Connect([&](int) { ran = true; }));
  socket.Disconnect();
  loop_.RunUntilIdle();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(socket.IsConnected());
  // The socket can be used again.
  EXPECT_EQ(net::OK, ConnectAndWait(&socket)) << "errno " << socket.os_error();
  EXPECT_EQ("again", Echo(&socket, "again"));
}

TEST_F(GioClientSocketTest, DestroyedWhileConnectingRunsNoCallback) {
  bool ran = false;
  {
    GioClientSocket socket("127.0.0.1", echo_.port(), ProxyConfig());
    ASSERT_EQ(net::ERR_IO_PENDING, socket.Connect([&](int) { ran = true; }));
  }
  loop_.RunUntilIdle();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace duvazedi
