// zevodederi-xmpp-probe against a Prosody started by the project's scripts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "base/testing/scoped_temp_dir.h"
#include "tests/support/needs_root.h"
#include "tests/support/prosody_server.h"
#include "tests/support/test_proxy.h"

namespace duvazedi {
namespace {

// Runs the probe executable as a deployer would and judges it by whether it succeeds, what it
// prints and, for servers without the older query, how long it takes. The fixture gives its tests
// a running Prosody, an account and a token for it; Args() turns a token and a CA file into a full
// command line that RunCommand takes, which tests extend or alter for proxies and failures. The
// relay discovery test stands outside the fixture, since it creates a server of a different kind
// for each case.
class XmppProbeTest : public ::testing::Test {
 protected:
  // The order matters: the account is added to a running server, and the token is issued for that
  // account. A failed ASSERT here makes gtest skip the test body, so tests may rely on server_ and
  // token_.
  void SetUp() override {
    ProsodyServer::Options options;
    options.stun_servers = {"127.0.0.1:3478"};
    options.relay_servers = {"relay.example.net"};
    options.relay_token = "secret-relay-token";
    server_ = std::make_unique<ProsodyServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    ASSERT_TRUE(server_->AddAccount("alice", &error)) << error;
    token_ = server_->IssueToken("alice@localhost", 3600, &error);
    ASSERT_FALSE(token_.empty()) << error;
  }
  // The token goes in a file: the probe takes none on its command line.
  std::vector<std::string> Args(const std::string& token, const std::string& ca_file) {
    // The counter gives each call a file of its own: probe1.token, then probe2.token.
    // FailuresAreOneLineAndNonZero builds three command lines before it runs any; with one shared
    // name the last token written, a good one, would replace the refused one.
    const std::string token_file = server_->dir() + "/probe" + std::to_string(++files_) + ".token";
    // The unnamed stream is destroyed at the end of the statement, so the token is flushed and the
    // file closed before the probe can read it.
    std::ofstream(token_file) << token << "\n";
    // The server address must stay at index 2, because FailuresAreOneLineAndNonZero overwrites
    // that element.
    return {ZV_XMPP_PROBE, "--server",        "127.0.0.1:" + std::to_string(server_->port()),
            "--jid",       "alice@localhost", "--token-service",
            "oauth2",      "--token-file",    token_file,
            "--ca-file",   ca_file,           "--timeout",
            "10",          "--log-file",      server_->dir() + "/probe.log"};
  }

  std::unique_ptr<ProsodyServer> server_;
  std::string token_;
  int files_ = 0;
};

TEST_F(XmppProbeTest, PrintsStatesBoundJidAndRelayInformation) {
  std::string out, error;
  ASSERT_TRUE(RunCommand(Args(token_, server_->ca_file()), &out, &error)) << error << out;
  EXPECT_NE(std::string::npos, out.find("state: CONNECTING\n")) << out;
  // The "state: " prefix is part of the match, so the later "state: DISCONNECTED" line cannot pass
  // for this one.
  EXPECT_NE(std::string::npos, out.find("state: CONNECTED\n")) << out;
  EXPECT_NE(std::string::npos, out.find("bound JID: alice@localhost/zevodederi\n")) << out;
  EXPECT_NE(std::string::npos, out.find("relay information: from the relay-information query\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("stun: 127.0.0.1:3478\n")) << out;
  EXPECT_NE(std::string::npos, out.find("relay: relay.example.net\n")) << out;
  EXPECT_NE(std::string::npos, out.find("relay token: present\n")) << out;
  // The probe may say that a relay token is present but must not print its value, as its output
  // may be copied elsewhere.
  EXPECT_EQ(std::string::npos, out.find("secret-relay-token")) << out;
  EXPECT_NE(std::string::npos, out.find("state: DISCONNECTED\n")) << out;
}

TEST_F(XmppProbeTest, SignsInThroughEachProxyKind) {
  for (TestProxy::Kind kind : {TestProxy::Kind::kSocks5, TestProxy::Kind::kHttpConnect}) {
    // A new proxy for each kind starts its tunnel count afresh, so one tunnel is expected both
    // times.
    TestProxy proxy(kind, "helper", "p@ss");
    std::string error;
    ASSERT_TRUE(proxy.Start(&error)) << error;
    std::vector<std::string> argv = Args(token_, server_->ca_file());
    const char* scheme = kind == TestProxy::Kind::kSocks5 ? "socks5://" : "https://";
    argv.push_back("--proxy");
    // The password's @ is written %40, because a bare @ in a URL ends the user name and password
    // and begins the host.
    argv.push_back(std::string(scheme) + "helper:p%40ss@127.0.0.1:" + std::to_string(proxy.port()));
    std::string out;
    EXPECT_TRUE(RunCommand(argv, &out, &error)) << scheme << ": " << error;
    EXPECT_NE(std::string::npos, out.find("bound JID: alice@localhost/zevodederi\n")) << out;
    // The server can also be reached directly, so the bound JID alone would not show that the
    // connection went through the proxy.
    EXPECT_EQ(1, proxy.tunnels()) << scheme;
    proxy.Stop();
  }
}

TEST_F(XmppProbeTest, FailuresAreOneLineAndNonZero) {
  // A port bound but not listening refuses connections, and stays ours for the test.
  int closed_port_fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(closed_port_fd, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, bind(closed_port_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  // The port was left at 0 for the kernel to choose; this reads the choice back, in network byte
  // order, hence the ntohs below.
  ASSERT_EQ(0, getsockname(closed_port_fd, reinterpret_cast<sockaddr*>(&address), &length));
  std::vector<std::string> unreachable = Args(token_, server_->ca_file());
  unreachable[2] = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"refused token", Args(token_ + "x", server_->ca_file()),
       "sign-in failed: the server refused the token (expired, or for another account)"},
      {"untrusted certificate", Args(token_, "/nonexistent-ca.pem"), "sign-in failed: TLS"},
      {"nothing listening", unreachable,
       "sign-in failed: cannot reach the server (Connection refused)"},
      {"bad arguments", {ZV_XMPP_PROBE, "--server", "nowhere"}, "--server needs HOST:PORT"},
      {"a token on the command line",
       {ZV_XMPP_PROBE, "--token", token_},
       "--token is not taken on the command line"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_FALSE(RunCommand(c.argv, &out, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.says)) << c.name << ": " << error;
    // The refused token is token_ with an "x" added, so this search would find that one in the
    // message too.
    EXPECT_EQ(std::string::npos, error.find(token_)) << c.name << ": token shown";
    EXPECT_EQ(std::string::npos, out.find("bound JID")) << c.name;
  }
  close(closed_port_fd);
}

// The probe reports what a host would get. A server that does not know the relay-information
// query (ejabberd) answers it with an error; the host then asks the standard way at once,
// and so does the probe, instead of waiting out its time-out. Without relay services
// (ejabberd with no mod_stun_disco) that answer is an error too, and is reported as such.
TEST(XmppProbeRelayDiscoveryTest, ReportsWhatAHostWouldGetFromEachKindOfServer) {
  // Placed before the loop, so without root the Prosody case is skipped as well.
  ZV_SKIP_UNLESS_ROOT("ejabberd");
  base::ScopedTempDir dir("zv-probe.");
  ASSERT_TRUE(dir.valid());
  const std::string turn_secret = dir.path() + "/turn-secret";
  std::ofstream(turn_secret) << "a-shared-secret-of-this-run\n";
  struct Case {
    const char* name;
    XmppServer::Kind kind;
    std::string turn;
    std::vector<std::string> says;
  } cases[] = {
      {"ejabberd without relay services",
       XmppServer::Kind::kEjabberd,
       "",
       {"relay information: the server offers no relay services\n",
        "no STUN or relay server: peer-to-peer connections will use host addresses only\n"}},
      {"Prosody with TURN credentials",
       XmppServer::Kind::kProsody,
       "127.0.0.1:3478",
       {"relay information: from the standard external service discovery\n",
        "stun: 127.0.0.1:3478\n", "relay: 127.0.0.1:3478\n", "relay credentials: present\n"}},
  };
  for (const Case& c : cases) {
    XmppServer::Options options;
    options.turn = c.turn;
    // An empty turn stands for a server with no relay, which then gets no secret file either.
    if (!c.turn.empty()) options.turn_secret_file = turn_secret;
    std::unique_ptr<XmppServer> server = XmppServer::Create(c.kind, options);
    std::string error;
    ASSERT_TRUE(server->Start(&error)) << c.name << ": " << error;
    ASSERT_TRUE(server->AddAccount("alice", &error)) << error;
    const std::string token = server->IssueToken("alice@localhost", 3600, &error);
    ASSERT_FALSE(token.empty()) << error;
    const std::string token_file = dir.path() + "/alice.token";
    // Here the file itself names the token service before the colon, and the command line has no
    // --token-service, unlike the one Args() builds.
    std::ofstream(token_file) << "oauth2:" << token << "\n";
    // Started only once the server is up and the token written, so the limit below measures the
    // probe alone.
    const auto start = std::chrono::steady_clock::now();
    std::string out;
    ASSERT_TRUE(
        RunCommand({ZV_XMPP_PROBE, "--server", "127.0.0.1:" + std::to_string(server->port()),
                    "--jid", "alice@localhost", "--token-file", token_file, "--ca-file",
                    server->ca_file(), "--timeout", "15", "--log-file", dir.path() + "/probe.log"},
                   &out, &error))
        << c.name << ": " << error << out;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const std::string& line : c.says) {
      EXPECT_NE(std::string::npos, out.find(line)) << c.name << ": " << out;
    }
    EXPECT_EQ(std::string::npos, out.find("a-shared-secret")) << out;
    // Sign-in and both queries, never the 15 s a missing answer would cost.
    EXPECT_LT(seconds, 7.5) << c.name;
    std::cout << c.name << ": the probe took " << seconds << " s, sign-in included\n";
  }
}

}  // namespace
}  // namespace duvazedi
