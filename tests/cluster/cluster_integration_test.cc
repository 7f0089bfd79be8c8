// An access code that outlives an XMPP server node: a two-node ejabberd cluster on one
// PostgreSQL with a directory bot on each node, a host (zv-test-host) sharing a private
// Xvfb, and the helper's client. The host's node is killed while the host waits for its
// helper; the host signs in to the other node and keeps its support ID, a look-up during
// the outage is told to try again, and afterwards the same code opens the session.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "base/message_loop.h"
#include "duvazedi/host/directory/directory_lookup_request.h"
#include "duvazedi/jingle_glue/relay_discovery.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "tests/support/child_process.h"
#include "tests/support/ejabberd_cluster.h"
#include "tests/support/needs_root.h"
#include "tests/support/xmpp_server.h"
#include "tests/support/xvfb_process.h"
#include "tests/xmpp/xmpp_test_util.h"

#ifndef ZV_TEST_HOST
#error "ZV_TEST_HOST must name zv-test-host"
#endif

namespace duvazedi {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZV_SKIP_UNLESS_ROOT("an ejabberd cluster");
    char dir[] = "/tmp/zv-cluster-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_TRUE(xvfb_.Start("640x480x24")) << "cannot start Xvfb: " << xvfb_.error();
    std::string error;
    ASSERT_TRUE(cluster_.Start(2, ZV_DIRECTORY_BOT, &error, {"--lookups-per-minute", "100"}))
        << error;
    for (const char* user : {"host", "helper"}) {
      auto accounts = cluster_.AddAccounts(user, 1, &error);
      ASSERT_EQ(1u, accounts.size()) << error;
      jids_[user] = accounts[0].first;
      tokens_[user] = accounts[0].second;
      std::ofstream(dir_ + "/" + user + ".token") << accounts[0].second << "\n";
    }
  }

  void TearDown() override {
    client_.reset();
    host_.reset();
    cluster_.Stop();
    xvfb_.Stop();
    std::string out, error;
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, &out, &error);
  }

  // |program|'s sign-in options for |user|, with |servers| to try in turn.
  std::vector<std::string> SignIn(const std::string& program, const std::string& user,
                                  const std::string& servers) {
    return {program,
            "--server",
            servers,
            "--jid",
            jids_[user],
            "--token-file",
            dir_ + "/" + user + ".token",
            "--ca-file",
            cluster_.ca_file(),
            "--directory",
            cluster_.component_domain()};
  }

  std::string Report() {
    return (host_ ? host_->output() : "") + ReadFile(dir_ + "/host.err") + cluster_.NodeReport(1) +
           cluster_.NodeReport(2);
  }

  std::string dir_;
  XvfbProcess xvfb_;
  EjabberdCluster cluster_;
  std::map<std::string, std::string> jids_;
  std::map<std::string, std::string> tokens_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> client_;
};

TEST_F(ClusterTest, TheCodeLeadsToItsHostAfterTheHostsNodeIsKilled) {
  // The host signs in to node 1 first, node 2 next.
  std::vector<std::string> host = SignIn(ZV_TEST_HOST, "host", cluster_.ServerList());
  host.insert(host.end(), {"--local-address", "127.0.0.1", "--draw-test-pattern"});
  host_ = std::make_unique<ChildProcess>(host, xvfb_.display(), dir_ + "/host.err");
  const std::string code = host_->WaitForLine("Access code: ", 30000).value_or("");
  ASSERT_EQ(12u, code.size()) << Report();

  // The helper's side is signed in to node 2 before the outage.
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  SignalingSettings settings = SignalingSettings::Get();
  settings.xmpp_host = "127.0.0.1";
  settings.xmpp_port = cluster_.port(2);
  settings.ca_file = cluster_.ca_file();
  XmppSignalStrategy helper(nullptr, jids_["helper"], tokens_["helper"], "oauth2", settings,
                            nullptr);
  helper.set_resource_name("lookup");
  StateRecorder recorder;
  helper.AddListener(&recorder);
  helper.Connect();
  ASSERT_TRUE(RunUntil([&] { return recorder.last() == SignalStrategy::CONNECTED; }, 10000))
      << Report();
  // Every node hands out the cluster's coturn, with credentials, as a host asks for it.
  RelayDiscovery discovery(&helper);
  std::optional<RelayInfo> relays;
  discovery.Start(base::TimeDelta::FromSeconds(10), [&](const RelayInfo& info) {
    relays = info;
    base::MessageLoop::current()->Quit();
  });
  ASSERT_TRUE(RunUntil([&] { return relays.has_value(); }, 12000)) << Report();
  EXPECT_EQ(cluster_.turn(), relays->stun_server);
  EXPECT_EQ(cluster_.turn(), relays->relay_server);
  EXPECT_FALSE(relays->relay_username.empty() || relays->relay_password.empty());

  std::string error;
  ASSERT_TRUE(cluster_.KillNode(1, &error)) << error;
  // While the host signs in again, its code is "try again", never its old address.
  DirectoryLookupRequest lookup(&helper, cluster_.component_domain());
  bool done = false;
  DirectoryLookupRequest::Result result = DirectoryLookupRequest::kFound;
  std::string found_jid;
  lookup.Send(code.substr(0, 7), [&](DirectoryLookupRequest::Result r, const std::string& jid) {
    done = true;
    result = r;
    found_jid = jid;
    base::MessageLoop::current()->Quit();
  });
  ASSERT_TRUE(RunUntil([&] { return done; }, 12000)) << Report();
  EXPECT_EQ(DirectoryLookupRequest::kHostAway, result) << found_jid << "\n" << Report();
  helper.RemoveListener(&recorder);
  helper.Disconnect();

  ASSERT_TRUE(host_->WaitForLine("zv-test-host: signalling connection restored", 30000))
      << Report();
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: the directory keeps the support ID", 30000))
      << Report();

  // The code the local user read out before the outage opens the session.
  const std::string code_file = dir_ + "/code";
  std::ofstream(code_file) << code << "\n";
  chmod(code_file.c_str(), 0600);
  std::vector<std::string> client =
      SignIn(ZV_CLIENT, "helper", "127.0.0.1:" + std::to_string(cluster_.port(2)));
  client.insert(client.end(), {"--access-code-file", code_file, "--headless", "--seconds", "2",
                               "--log-file", dir_ + "/client.log"});
  client_ = std::make_unique<ChildProcess>(client, "", dir_ + "/client.err");
  EXPECT_TRUE(client_->WaitForLine("zevodederi-client: first picture, ", 40000))
      << client_->output() << ReadFile(dir_ + "/client.err") << Report();
  EXPECT_TRUE(host_->WaitForLine("zv-test-host: connection opened: " + jids_["helper"], 5000))
      << Report();
  EXPECT_EQ(0, client_->Wait(30000)) << ReadFile(dir_ + "/client.err");
  // One code for the whole visit: the host never made another.
  EXPECT_EQ(std::string::npos, host_->output().find("Access code: ", host_->output().find(code)))
      << host_->output();
  host_->Signal(SIGTERM);
  EXPECT_EQ(0, host_->Wait(20000)) << Report();
}

}  // namespace
}  // namespace duvazedi
