// The helper's client (zevodederi-client) and a host (zv-test-host) across a network made
// of namespaces (tests/support/netlab.h): directly, through cone NATs (STUN), through
// symmetric NATs (only the relay gets through), with loss and delay; peers that die, and
// an XMPP server that restarts. A real Prosody (or ejabberd) with the directory bot and
// coturn run on the lab's public segment, Xvfb in the test's own namespace.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/test_name.h"
#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/needs_root.h"
#include "tests/support/netlab.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xmpp_server.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kClientConnected[] = "zevodederi-client: connected (";

int MsSince(Clock::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The helper's pointer: a move every 250 ms for a minute, from the first picture on.
std::string MouseScript() {
  std::string script;
  for (int i = 1; i <= 240; ++i) {
    script += std::to_string(i * 250) + " move " + std::to_string(20 + i * 2) + " " +
              std::to_string(40 + i) + "\n";
  }
  return script;
}

// A number after |label| in |text|, or -1.
double NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  double value = -1;
  sscanf(text.c_str() + at + label.size(), "%lf", &value);
  return value;
}

class NetlabSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ZV_SKIP_UNLESS_ROOT("network namespaces"); }
  void StartLab(const Netlab::Options& options,
                XmppServer::Kind kind = XmppServer::Kind::kProsody) {
    std::string error;
    ASSERT_TRUE(lab_.Start(options, &error)) << error;
    char dir[] = "/tmp/zv-netlab-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_TRUE(xvfb_.Start("640x480x24")) << "cannot start Xvfb: " << xvfb_.error();

    // coturn first: the XMPP server hands out its credentials.
    std::string out;
    ASSERT_TRUE(
        RunCommand(Netlab::In(lab_.server_ns(),
                              {ProsodyServer::ScriptDir() + "/../coturn/start.sh", "--listen",
                               std::string(Netlab::kRelayAddress) + ":3478", "--dir",
                               dir_ + "/turn", "--owner-pid", std::to_string(getpid())}),
                   &out, &error))
        << error;
    XmppServer::Options server_options;
    server_options.netns = lab_.server_ns();
    server_options.interface = Netlab::kServerAddress;
    server_options.turn = std::string(Netlab::kRelayAddress) + ":3478";
    server_options.turn_secret_file = dir_ + "/turn/turn-secret";
    server_options.component = "directory";
    server_ = XmppServer::Create(kind, server_options);
    ASSERT_TRUE(server_->Start(&error)) << error;
    bot_ = std::make_unique<DirectoryBotProcess>(ZV_DIRECTORY_BOT);
    ASSERT_TRUE(bot_->Start(*server_, dir_ + "/directory.db", {}, &error)) << error;
    std::ofstream(dir_ + "/mouse.script") << MouseScript();
    for (const char* user : {"host", "helper"}) {
      ASSERT_TRUE(server_->AddAccount(user, &error)) << error;
      const std::string token =
          server_->IssueToken(std::string(user) + "@" + server_->domain(), 600, &error);
      ASSERT_FALSE(token.empty()) << error;
      std::ofstream(dir_ + "/" + user + ".token") << token << "\n";
    }
  }

  void TearDown() override {
    if (HasFailure() && getenv("ZV_NETLAB_KEEP") && host_) {
      host_->Signal(SIGTERM);
      host_->Wait(10000);
      std::ofstream(dir_ + "/host.out") << host_->output();
    }
    clients_.clear();
    host_.reset();
    bot_.reset();
    if (server_) server_->Stop();
    std::string out, error;
    if (!dir_.empty()) {
      RunCommand({ProsodyServer::ScriptDir() + "/../coturn/stop.sh", dir_ + "/turn", "--keep"},
                 &out, &error);
      // ZV_NETLAB_KEEP=1 keeps the programs' logs for a look after a failure.
      if (!getenv("ZV_NETLAB_KEEP")) RunCommand({"rm", "-rf", dir_}, &out, &error);
    }
    xvfb_.Stop();
    lab_.Stop();
  }

  std::vector<std::string> SignIn(const std::string& program, const std::string& user,
                                  const std::string& address) {
    return {program,
            "--server",
            server_->host() + ":" + std::to_string(server_->port()),
            "--jid",
            user + "@" + server_->domain(),
            "--token-file",
            dir_ + "/" + user + ".token",
            "--ca-file",
            server_->ca_file(),
            "--directory",
            server_->component_domain(),
            "--local-address",
            address};
  }

  void StartHost(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = SignIn(ZV_TEST_HOST, "host", lab_.host_address());
    argv.insert(argv.end(), {"--draw-test-pattern", "--animate-ms", "25"});
    argv.insert(argv.end(), extra.begin(), extra.end());
    host_ = std::make_unique<ChildProcess>(Netlab::In(lab_.host_ns(), argv), xvfb_.display(),
                                           dir_ + "/host.err");
    ASSERT_TRUE(host_->started());
    ReadAccessCode();
  }

  void ReadAccessCode() {
    ASSERT_TRUE(host_->WaitForLine("Host JID: ", 30000)) << HostLog();
    access_code_ = host_->WaitForLine("Access code: ", 30000).value_or("");
    ASSERT_EQ(12u, access_code_.size()) << HostLog();
    std::ofstream(dir_ + "/code") << access_code_ << "\n";
    chmod((dir_ + "/code").c_str(), 0600);
  }

  // A headless client for |seconds| after its first picture, moving the pointer, with the
  // code in a file; its stats, log and standard error are ClientFile(n, ".json" ...).
  ChildProcess* StartClient(int seconds) {
    const int n = static_cast<int>(clients_.size());
    std::vector<std::string> argv = SignIn(ZV_CLIENT, "helper", lab_.helper_address());
    // VP8, the codec these figures have always been taken with.
    argv.insert(argv.end(),
                {"--access-code-file", dir_ + "/code", "--headless", "--seconds",
                 std::to_string(seconds), "--codec", "vp8", "--script", dir_ + "/mouse.script",
                 "--stats", ClientFile(n, ".json"), "--log-file", ClientFile(n, ".log")});
    clients_.push_back(std::make_unique<ChildProcess>(Netlab::In(lab_.helper_ns(), argv), "",
                                                      ClientFile(n, ".err")));
    return clients_.back().get();
  }

  std::string ClientFile(int n, const std::string& suffix) {
    return dir_ + "/client" + std::to_string(n) + suffix;
  }
  // What client |n| printed, its errors and its stats.
  std::string ClientReport(int n) {
    return clients_[n]->output() + ReadFile(ClientFile(n, ".err")) +
           ReadFile(ClientFile(n, ".json"));
  }
  std::string HostLog() { return host_->output() + ReadFile(dir_ + "/host.err"); }

  Netlab lab_;
  std::string dir_;
  XvfbProcess xvfb_;
  std::unique_ptr<XmppServer> server_;
  std::unique_ptr<DirectoryBotProcess> bot_;
  std::unique_ptr<ChildProcess> host_;
  std::vector<std::unique_ptr<ChildProcess>> clients_;
  std::string access_code_;
};

struct RouteCase {
  const char* name;
  Netlab::Nat nat;
  const char* route;
  XmppServer::Kind server = XmppServer::Kind::kProsody;
};

class NetlabRouteTest : public NetlabSessionTest, public testing::WithParamInterface<RouteCase> {};

// Video reaches the helper and its pointer reaches the host, on the route the network
// allows, and both ends name that route (the client's log names every route its video
// channel took). On ejabberd too: token sign-in, the relay's credentials from its service
// discovery, and the session through the relay.
TEST_P(NetlabRouteTest, SessionCarriesVideoAndInputOnTheTrueRoute) {
  Netlab::Options options;
  options.host_nat = options.helper_nat = GetParam().nat;
  ASSERT_NO_FATAL_FAILURE(StartLab(options, GetParam().server));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ChildProcess* client = StartClient(3);
  ASSERT_EQ(0, client->Wait(60000)) << ClientReport(0) << HostLog();
  const std::string stats = ReadFile(ClientFile(0, ".json"));
  EXPECT_NE(std::string::npos, stats.find(std::string("\"route\" : \"") + GetParam().route + "\""))
      << stats;
  EXPECT_GT(NumberAfter(stats, "\"frames\" : "), 0) << stats;
  EXPECT_TRUE(host_->WaitForLine("zv-test-host: mouse input from the client", 5000)) << HostLog();
  EXPECT_NE(std::string::npos,
            host_->output().find(std::string("route: video ") + GetParam().route + " "))
      << HostLog();
  const std::string log = ReadFile(ClientFile(0, ".log"));
  EXPECT_NE(std::string::npos,
            log.find(std::string("Channel video: ") + GetParam().route + " route"))
      << log;
  for (const char* other : {"direct", "stun", "relay"}) {
    if (std::string(other) == GetParam().route) continue;
    EXPECT_EQ(std::string::npos, log.find(std::string("Channel video: ") + other + " route"))
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nats, NetlabRouteTest,
    testing::Values(RouteCase{"Direct", Netlab::Nat::kNone, "direct"},
                    RouteCase{"ConeNats", Netlab::Nat::kCone, "stun"},
                    RouteCase{"SymmetricNats", Netlab::Nat::kSymmetric, "relay"},
                    RouteCase{"SymmetricNatsOnEjabberd", Netlab::Nat::kSymmetric, "relay",
                              XmppServer::Kind::kEjabberd}),
    base::NameMember());

class NetlabPolicyOffTest : public NetlabSessionTest,
                            public testing::WithParamInterface<Netlab::Nat> {};

// With NAT traversal off the host offers only its private address: across NATs there is
// no path, and the helper hears so quickly, in one line.
TEST_P(NetlabPolicyOffTest, NatsWithoutTraversalFailQuicklyAndClearly) {
  Netlab::Options options;
  options.host_nat = options.helper_nat = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartLab(options));
  ASSERT_NO_FATAL_FAILURE(StartHost({"--nat-traversal", "off"}));
  const Clock::time_point start = Clock::now();
  ChildProcess* client = StartClient(3);
  EXPECT_EQ(6, client->Wait(60000)) << ClientReport(0);
  EXPECT_LT(MsSince(start), 25000) << ClientReport(0);
  EXPECT_NE(std::string::npos,
            ReadFile(ClientFile(0, ".err"))
                .find("zevodederi-client: The session could not be set up: the peer-to-peer "
                      "channels could not be connected: no network path"))
      << ClientReport(0);
}

INSTANTIATE_TEST_SUITE_P(Nats, NetlabPolicyOffTest,
                         testing::Values(Netlab::Nat::kCone, Netlab::Nat::kSymmetric),
                         [](const testing::TestParamInfo<Netlab::Nat>& info) {
                           return info.param == Netlab::Nat::kCone ? "ConeNats" : "SymmetricNats";
                         });

// A helper killed mid-session: the host notices within the bound and serves the next.
TEST_F(NetlabSessionTest, NetlabHostNoticesADeadHelperAndServesTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartLab(Netlab::Options()));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ChildProcess* first = StartClient(60);
  ASSERT_TRUE(first->WaitForLine(kClientConnected, 30000)) << ClientReport(0) << HostLog();
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: connection opened", 10000)) << HostLog();
  first->Signal(SIGKILL);
  const Clock::time_point killed = Clock::now();
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: connection closed (helper@", 20000)) << HostLog();
  EXPECT_LT(MsSince(killed), 15000);

  ChildProcess* second = StartClient(2);
  EXPECT_EQ(0, second->Wait(60000)) << ClientReport(1) << HostLog();
}

// A host killed mid-session: the client says the host is gone and exits with the status
// for that within the bound.
TEST_F(NetlabSessionTest, NetlabClientSaysWhenTheHostIsGone) {
  ASSERT_NO_FATAL_FAILURE(StartLab(Netlab::Options()));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ChildProcess* client = StartClient(60);
  ASSERT_TRUE(client->WaitForLine(kClientConnected, 30000)) << ClientReport(0) << HostLog();
  host_->Signal(SIGKILL);
  const Clock::time_point killed = Clock::now();
  EXPECT_EQ(8, client->Wait(20000)) << ClientReport(0);
  EXPECT_LT(MsSince(killed), 15000);
  EXPECT_NE(std::string::npos, ReadFile(ClientFile(0, ".err"))
                                   .find("zevodederi-client: The connection to the host was lost"))
      << ClientReport(0);
}

struct LossCase {
  const char* name;
  int loss_percent;
  int setup_bound_ms;
  double min_fps;
};

class NetlabLossTest : public NetlabSessionTest, public testing::WithParamInterface<LossCase> {};

// Loss and 100 ms each way on the helper's link. At 5% the session comes up and keeps a
// typing-like stream flowing; on a quiet machine that is 1.4-2.8 s and 16-24 frames a
// second (the figures are printed). On a machine loaded well past its cores the rate was
// seen at 10 (5%) and 1.3 (20%) frames a second, so the bounds leave a loaded machine twice
// the time and a quarter of the quiet rate, while still catching a stream that wedges (no
// frames after the first) or a retransmission timer stretched by the set-up. At 20% it comes up
// with frames flowing, or fails in one clear line; never a silent stall (the set-up time is
// printed).
TEST_P(NetlabLossTest, LossyLinkComesUpInTimeAndKeepsStreaming) {
  Netlab::Options options;
  options.helper_loss_percent = GetParam().loss_percent;
  options.helper_delay_ms = 100;
  ASSERT_NO_FATAL_FAILURE(StartLab(options));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ChildProcess* client = StartClient(5);
  const int status = client->Wait(90000);
  const std::string out = ClientReport(0);
  const std::string stats = ReadFile(ClientFile(0, ".json"));
  printf("[ figures ] %d%% loss: %s\n", GetParam().loss_percent, out.c_str());
  ASSERT_NE(-1, status) << "the client hung: " << out;
  if (GetParam().setup_bound_ms > 0 || status == 0) {
    ASSERT_EQ(0, status) << out;
    const double setup = NumberAfter(stats, "\"setup_ms\" : ");
    EXPECT_GE(setup, 0) << out;
    if (GetParam().setup_bound_ms > 0) {
      EXPECT_LT(setup, GetParam().setup_bound_ms) << out;
    }
    EXPECT_GE(NumberAfter(stats, "\"fps\" : "), GetParam().min_fps) << out;
  } else {
    // One line that says why, after the line naming the log: the sign-in, the look-up or
    // the session did not make it through the loss in time (TCP to the XMPP server crosses
    // the lossy link too), or the host was lost.
    EXPECT_TRUE(status == 2 || status == 5 || status == 6 || status == 8 || status == 9) << out;
    const std::string err = ReadFile(ClientFile(0, ".err"));
    EXPECT_NE(std::string::npos, err.find("\nzevodederi-client: ")) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, NetlabLossTest,
                         testing::Values(LossCase{"FivePercent", 5, 6000, 4.0},
                                         LossCase{"TwentyPercent", 20, 0, 1.0}),
                         [](const testing::TestParamInfo<LossCase>& info) {
                           return info.param.name;
                         });

// The XMPP server stops and starts again during a session: the session goes on over its
// channels, the host signs in again, the directory bot (back with the server, on the same
// database) keeps the host's support ID, and the same access code works for the next
// helper.
TEST_F(NetlabSessionTest, NetlabServerRestartKeepsTheSessionAndTheCode) {
  ASSERT_NO_FATAL_FAILURE(StartLab(Netlab::Options()));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ChildProcess* client = StartClient(12);
  ASSERT_TRUE(client->WaitForLine(kClientConnected, 30000)) << ClientReport(0) << HostLog();
  std::string error;
  ASSERT_TRUE(server_->Pause(&error)) << error;
  EXPECT_TRUE(client->WaitForLine(
      "zevodederi-client: the connection to the server was lost; the session goes on", 10000))
      << ClientReport(0);
  EXPECT_TRUE(host_->WaitForLine(
      "zv-test-host: signalling connection lost; signing in again to keep the access code", 10000))
      << HostLog();
  sleep(3);
  ASSERT_TRUE(server_->Resume(&error)) << error;
  bot_->Stop();
  ASSERT_TRUE(bot_->Start(*server_, dir_ + "/directory.db", {}, &error)) << error;
  // The first session ran its course without the server.
  EXPECT_EQ(0, client->Wait(40000)) << ClientReport(0);
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: signalling connection restored", 40000))
      << HostLog();
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: the directory keeps the support ID", 40000))
      << HostLog();
  EXPECT_FALSE(host_->WaitForLine("Access code: ", 100)) << HostLog();
  ChildProcess* next = StartClient(2);
  EXPECT_EQ(0, next->Wait(60000)) << ClientReport(1) << HostLog();
  host_->Signal(SIGTERM);
  EXPECT_EQ(0, host_->Wait(20000)) << HostLog();
}

}  // namespace
}  // namespace duvazedi
