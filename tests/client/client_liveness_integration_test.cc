// zevodederi-client when the host dies under it: a real Prosody with the directory bot, a
// host (zv-test-host) sharing a private Xvfb, and the client, headless, on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xvfb_process.h"

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ClientLivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-client-liveness-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_TRUE(xvfb_.Start("640x480x24")) << "cannot start Xvfb: " << xvfb_.error();
    ProsodyServer::Options options;
    options.component = "directory";
    server_ = std::make_unique<ProsodyServer>(options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    bot_ = std::make_unique<DirectoryBotProcess>(ZV_DIRECTORY_BOT);
    ASSERT_TRUE(bot_->Start(*server_, dir_ + "/directory.db", {}, &error)) << error;
    for (const char* user : {"host", "helper"}) {
      ASSERT_TRUE(server_->AddAccount(user, &error)) << error;
      const std::string token =
          server_->IssueToken(std::string(user) + "@" + server_->domain(), 600, &error);
      ASSERT_FALSE(token.empty()) << error;
      std::ofstream(dir_ + "/" + user + ".token") << token << "\n";
    }
  }

  void TearDown() override {
    client_.reset();
    host_.reset();
    bot_.reset();
    if (server_) server_->Stop();
    xvfb_.Stop();
    std::string out, error;
    if (!dir_.empty()) RunCommand({"rm", "-rf", dir_}, &out, &error);
  }

  std::vector<std::string> SignIn(const std::string& program, const std::string& user) {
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
            server_->component_domain()};
  }

  std::string HostLog() { return host_->output() + ReadFile(dir_ + "/host.err"); }

  std::string dir_;
  XvfbProcess xvfb_;
  std::unique_ptr<ProsodyServer> server_;
  std::unique_ptr<DirectoryBotProcess> bot_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> client_;
};

// A host killed mid-session sends nothing more: the client notices within its liveness
// bound, says the host is gone, and exits with the status that means so.
TEST_F(ClientLivenessTest, AHostKilledMidSessionEndsTheClientAsHostGone) {
  std::vector<std::string> host = SignIn(ZV_TEST_HOST, "host");
  host.insert(host.end(), {"--local-address", "127.0.0.1", "--draw-test-pattern"});
  host_ = std::make_unique<ChildProcess>(host, xvfb_.display(), dir_ + "/host.err");
  const std::string code = host_->WaitForLine("Access code: ", 30000).value_or("");
  ASSERT_EQ(12u, code.size()) << HostLog();
  const std::string code_file = dir_ + "/code";
  std::ofstream(code_file) << code << "\n";
  chmod(code_file.c_str(), 0600);

  std::vector<std::string> client = SignIn(ZV_CLIENT, "helper");
  client.insert(client.end(), {"--access-code-file", code_file, "--headless", "--seconds", "60",
                               "--log-file", dir_ + "/client.log"});
  client_ = std::make_unique<ChildProcess>(client, "", dir_ + "/client.err");
  ASSERT_TRUE(client_->WaitForLine("zevodederi-client: first picture, ", 30000))
      << client_->output() << ReadFile(dir_ + "/client.err") << HostLog();
  ASSERT_TRUE(host_->WaitForLine("zv-test-host: connection opened: helper@", 5000)) << HostLog();

  host_->Signal(SIGKILL);
  const Clock::time_point killed = Clock::now();
  EXPECT_EQ(8, client_->Wait(30000)) << client_->output() << ReadFile(dir_ + "/client.err");
  const long long noticed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count();
  EXPECT_LT(noticed_ms, 15000);
  printf("[ figures ] the client noticed the dead host after %lld ms\n", noticed_ms);
  EXPECT_NE(std::string::npos,
            ReadFile(dir_ + "/client.err")
                .find("zevodederi-client: the host is gone: the connection to it was lost"))
      << ReadFile(dir_ + "/client.err");
}

}  // namespace
}  // namespace duvazedi
