// zevodederi-client when the host dies under it or turns hostile: a real Prosody with the
// directory bot, a host (zv-test-host) sharing a private Xvfb, and the client, headless, on
// loopback.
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

#include "base/testing/test_name.h"
#include "duvazedi/codec/decoder.h"
#include "tests/support/child_process.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xvfb_process.h"
#include "tests/test_host/hostile_video.h"
#include "tools/common/png_file.h"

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
    // mkdtemp writes the final name into the array, which is why it is not a constant. dir_ is set
    // only after success, so TearDown never removes a directory that was not made here.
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

  // Also runs after SetUp has failed part way, hence the checks of server_ and dir_. Programs that
  // use a server go before it: client, host, bot, then the server and the display.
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

  // Starts the host with |host_flags| and returns its access code, in a private file.
  std::string StartHost(const std::vector<std::string>& host_flags) {
    std::vector<std::string> host = SignIn(ZV_TEST_HOST, "host");
    host.insert(host.end(), {"--local-address", "127.0.0.1"});
    host.insert(host.end(), host_flags.begin(), host_flags.end());
    host_ = std::make_unique<ChildProcess>(host, xvfb_.display(), dir_ + "/host.err");
    const std::string code = host_->WaitForLine("Access code: ", 30000).value_or("");
    EXPECT_EQ(12u, code.size()) << HostLog();
    const std::string code_file = dir_ + "/code";
    std::ofstream(code_file) << code << "\n";
    chmod(code_file.c_str(), 0600);
    return code_file;
  }

  std::string ClientErr() { return client_->output() + ReadFile(dir_ + "/client.err"); }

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
  const std::string code_file = StartHost({"--draw-test-pattern"});
  ASSERT_FALSE(HasFailure());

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
  EXPECT_NE(
      std::string::npos,
      ReadFile(dir_ + "/client.err").find("zevodederi-client: The connection to the host was lost"))
      << ReadFile(dir_ + "/client.err");
}

struct HostileCase {
  const char* name;
  const char* video;  // zv-test-host --hostile-video
  const char* codec;  // what the client offers
  int exit_status;
  const char* log_says;  // the client's first decoding error
  const char* says;      // how the client ends, when it is ended
};

class HostileHost : public ClientLivenessTest, public testing::WithParamInterface<HostileCase> {};

// A host sends what once made the client hold gigabytes, or a frame that never ends. The
// client refuses it within its decoder's bound of one 1920x1080 screen, and either goes on
// with the good frames that follow or ends the session saying why.
TEST_P(HostileHost, KeepsTheClientWithinItsBoundAndItsSessionUsableOrEnded) {
  const HostileCase& c = GetParam();
  const std::string code_file =
      StartHost({"--draw-test-pattern", "--animate-ms", "50", "--hostile-video", c.video});
  ASSERT_FALSE(HasFailure());
  std::vector<std::string> client = SignIn(ZV_CLIENT, "helper");
  client.insert(client.end(), {"--access-code-file", code_file, "--codec", c.codec, "--headless",
                               "--seconds", "3", "--stats", dir_ + "/stats.json", "--snapshot",
                               dir_ + "/last.png", "--log-file", dir_ + "/client.log"});
  client_ = std::make_unique<ChildProcess>(client, "", dir_ + "/client.err");
  EXPECT_EQ(c.exit_status, client_->Wait(60000)) << ClientErr() << HostLog();

  const std::string log = ReadFile(dir_ + "/client.log");
  EXPECT_NE(std::string::npos,
            log.find(std::string("Cannot decode the host's video: ") + c.log_says))
      << log;
  if (*c.says) {
    EXPECT_NE(std::string::npos, ClientErr().find(c.says)) << ClientErr();
  }

  // What the client cost at its peak: the process as it starts, and the decoder's bound.
  const std::string stats = ReadFile(dir_ + "/stats.json");
  const size_t at = stats.find("\"peak_memory_kb\" : ");
  ASSERT_NE(std::string::npos, at) << stats;
  const long long peak_kb = std::atoll(stats.c_str() + at + 18);
  const long long bound_kb = static_cast<long long>(Decoder::MemoryBound(1920 * 1080 * 4)) / 1024;
  // Under ASan what is freed stays in quarantine (256 MiB) and counts as resident.
  constexpr long long kProcessKb =
#if defined(__SANITIZE_ADDRESS__)
      (256 + 384) * 1024;
#else
      64 * 1024;
#endif
  // Under ThreadSanitizer every page the client touches has resident shadow beside it: twice
  // its size, and half its size again of metadata.
  constexpr long long kShadowPercent =
#if defined(__SANITIZE_THREAD__)
      250;
#else
      0;
#endif
  const long long allowed_kb = (kProcessKb + bound_kb) * (100 + kShadowPercent) / 100;
  printf("[ figures ] %s: the client's peak %lld KiB, bound %lld + %lld KiB, allowed %lld KiB\n",
         c.name, peak_kb, kProcessKb, bound_kb, allowed_kb);
  EXPECT_LT(peak_kb, allowed_kb);

  if (c.exit_status != 0) return;
  // Usable: the good frames after the hostile one were decoded.
  RgbImage image;
  std::string error;
  ASSERT_TRUE(DecodePng(ReadFile(dir_ + "/last.png"), &image, &error)) << error;
  if (std::string(c.video) == "copies") {
    ASSERT_EQ(1920, image.width);
    const uint8_t* pixel = image.Pixel(960, 540);
    EXPECT_EQ(kHostileFill, static_cast<uint32_t>(pixel[0] << 16 | pixel[1] << 8 | pixel[2]));
  } else {
    EXPECT_EQ(640, image.width);  // the real screen, through the real encoder
  }
}

INSTANTIATE_TEST_SUITE_P(
    Videos, HostileHost,
    testing::Values(HostileCase{"copies_packet_of_49_bytes", "copies", "screen", 0,
                                "screen copies of more than the screen", ""},
                    HostileCase{"vp8_header_of_16383x16383", "vp8-header", "vp8", 0,
                                "VP8 key frame refused", ""},
                    HostileCase{"endless_unfinished_frame", "unfinished", "screen", 6,
                                "screen frame larger than",
                                "The host's video can no longer be decoded. Connect again."}),
    base::NameMember());

}  // namespace
}  // namespace duvazedi
