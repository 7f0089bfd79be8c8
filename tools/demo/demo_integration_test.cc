// The demo programs end to end: a Prosody and an Xvfb started here, zevodederi-demo-host
// drawing its test pattern and sharing the display, zevodederi-demo-client viewing it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/child_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xvfb_process.h"
#include "tools/common/png_file.h"
#include "tests/support/test_pattern.h"

namespace duvazedi {
namespace {

// Passed to Xvfb as the screen size and used again to place the colour samples. The test also
// looks for the literal "Screen: 640x480", so a change here must be made there too.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

using Child = ChildProcess;

// Gives each test its own temporary directory, X display and signalling server, with token files
// for two accounts, "host" and "helper". Clients are locals of the test body, so they are gone
// before TearDown; the host is a member, so TearDown has to release it.
class DemoIntegrationTest : public ::testing::Test {
 protected:
  // A failed assertion here skips the test body, but gtest still runs TearDown, which must
  // therefore cope with a half-built fixture.
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/zv-demo-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    dir_ = dir;
    ASSERT_TRUE(xvfb_.Start(std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24"))
        << "cannot start Xvfb: " << xvfb_.error();
    std::string error;
    ASSERT_TRUE(server_.Start(&error)) << error;
    for (const char* user : {"host", "helper"}) {
      ASSERT_TRUE(server_.AddAccount(user, &error)) << error;
      const std::string token =
          server_.IssueToken(std::string(user) + "@" + server_.domain(), 600, &error);
      ASSERT_FALSE(token.empty()) << error;
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before a program is started that reads it.
      std::ofstream(dir_ + "/" + user + ".token") << token << "\n";
    }
  }

  void TearDown() override {
    // The host goes first because it uses both the signalling server and the display stopped
    // below.
    host_.reset();
    server_.Stop();
    xvfb_.Stop();
    std::string out, error;
    // dir_ stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) RunCommand({"/bin/rm", "-rf", dir_}, &out, &error);
  }

  // Returns the program at index 0, then flag and value pairs: flags at odd indexes, values at
  // even ones. ClientFailuresAreOneClearLine relies on this layout when it replaces values by
  // position.
  std::vector<std::string> SignIn(const std::string& program, const std::string& user) {
    return {program,
            "--server",
            server_.host() + ":" + std::to_string(server_.port()),
            "--jid",
            user + "@" + server_.domain(),
            "--token-file",
            dir_ + "/" + user + ".token",
            "--ca-file",
            server_.ca_file()};
  }

  // Starts the host and waits for its JID and access code.
  void StartHost() {
    std::vector<std::string> argv = SignIn(ZV_DEMO_HOST, "host");
    argv.push_back("--once");
    argv.push_back("--draw-test-pattern");
    argv.push_back("--inject-mouse");
    host_ = std::make_unique<Child>(argv, xvfb_.display(), dir_ + "/host.err");
    ASSERT_TRUE(host_->started());
    // This wait outlasts the host's own 20-second sign-in limit, so a sign-in that gets no answer
    // shows up as the host's message in the output. A timeout becomes an empty string, which the
    // next assertion reports.
    host_jid_ = host_->WaitForLine("Host JID: ", 30000).value_or("");
    ASSERT_FALSE(host_jid_.empty()) << host_->output() << ReadFile(dir_ + "/host.err");
    access_code_ = host_->WaitForLine("Access code: ", 5000).value_or("");
    // Seven support ID digits followed by five secret digits make 12.
    ASSERT_EQ(12u, access_code_.size()) << host_->output();
    ASSERT_EQ(std::string::npos, access_code_.find_first_not_of("0123456789")) << access_code_;
  }

  // Reads host_jid_, so StartHost or the test itself must have set it first. What it appends keeps
  // the flag and value pairing of SignIn.
  std::vector<std::string> ClientArgv(const std::string& access_code, int seconds) {
    std::vector<std::string> argv = SignIn(ZV_DEMO_CLIENT, "helper");
    for (const std::string& a : {std::string("--host-jid"), host_jid_, std::string("--access-code"),
                                 access_code, std::string("--seconds"), std::to_string(seconds),
                                 std::string("--snapshot"), dir_ + "/snapshot.png"}) {
      argv.push_back(a);
    }
    return argv;
  }

  std::unique_ptr<Child> RunClient(const std::vector<std::string>& argv) {
    return std::make_unique<Child>(argv, xvfb_.display(), dir_ + "/client.err");
  }
  std::unique_ptr<Child> RunClient(const std::string& access_code, int seconds) {
    return RunClient(ClientArgv(access_code, seconds));
  }

  // A file that cannot be opened yields an empty string, so this can be used freely in failure
  // messages.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  XvfbProcess xvfb_;
  ProsodyServer server_;
  std::unique_ptr<Child> host_;
  std::string host_jid_;
  std::string access_code_;
};

TEST_F(DemoIntegrationTest, ClientReceivesTheTestPattern) {
  // An ASSERT inside StartHost returns from that helper alone; this wrapper stops the test as
  // well, before it uses an empty JID or code.
  ASSERT_NO_FATAL_FAILURE(StartHost());
  std::unique_ptr<Child> client = RunClient(access_code_, 3);
  ASSERT_TRUE(client->started());
  ASSERT_EQ(0, client->Wait(60000)) << client->output() << ReadFile(dir_ + "/client.err");

  const std::string& out = client->output();
  const size_t summary = out.find("Frames received: ");
  ASSERT_NE(std::string::npos, summary) << out;
  int frames = 0, pictures = 0;
  // Parsing starts at the label found above. A result of 2 means both numbers matched: "Frames
  // received: 40 (38 decoded" gives 40 and 38.
  ASSERT_EQ(2, sscanf(out.c_str() + summary, "Frames received: %d (%d decoded", &frames, &pictures))
      << out;
  EXPECT_GT(frames, 0) << out;
  EXPECT_GT(pictures, 0) << out;
  EXPECT_NE(std::string::npos, out.find("Screen: 640x480")) << out;
  const size_t moves = out.find("Mouse moves sent: ");
  ASSERT_NE(std::string::npos, moves) << out;
  // The last position is kept for the comparison with the real pointer at the end of the test.
  int sent = 0, last_x = -1, last_y = -1;
  ASSERT_EQ(3, sscanf(out.c_str() + moves, "Mouse moves sent: %d, last to (%d, %d)", &sent, &last_x,
                      &last_y))
      << out;
  EXPECT_GT(sent, 0);

  RgbImage snapshot;
  std::string error;
  ASSERT_TRUE(DecodePng(ReadFile(dir_ + "/snapshot.png"), &snapshot, &error)) << error;
  ASSERT_EQ(kWidth, snapshot.width);
  ASSERT_EQ(kHeight, snapshot.height);
  for (int bar = 0; bar < 8; ++bar) {
    // Samples the middle of each 80-pixel bar on row 160: bar 0 at x = 1 * 640 / 16 = 40, bar 7 at
    // 15 * 640 / 16 = 600. Staying away from the edges keeps neighbouring colours out of the
    // sample.
    const uint8_t* p = snapshot.Pixel((2 * bar + 1) * kWidth / 16, kHeight / 3);
    const uint32_t want = kTestPatternBars[bar];
    // The wanted colour is packed as 0xRRGGBB. The margin of 32 per channel allows for lossy video
    // coding: a wanted 192 accepts 160 to 224.
    EXPECT_NEAR(static_cast<int>(want >> 16), p[0], 32) << "bar " << bar;
    EXPECT_NEAR(static_cast<int>((want >> 8) & 0xff), p[1], 32) << "bar " << bar;
    EXPECT_NEAR(static_cast<int>(want & 0xff), p[2], 32) << "bar " << bar;
  }

  // With --once the host ends by itself when the client has left, and says so.
  EXPECT_EQ(0, host_->Wait(20000)) << host_->output() << ReadFile(dir_ + "/host.err");
  EXPECT_NE(std::string::npos, host_->output().find("connection opened: helper@"))
      << host_->output();
  EXPECT_NE(std::string::npos, host_->output().find("connection closed (helper@"))
      << host_->output();
  EXPECT_NE(std::string::npos, host_->output().find("mouse input from the client"))
      << host_->output();
  // The client's last move is where the display's pointer is now.
  xcb_connection_t* x = xcb_connect(xvfb_.display().c_str(), nullptr);
  // xcb_connect returns an object even when it fails, so the error has to be asked for separately.
  ASSERT_FALSE(xcb_connection_has_error(x));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  // The host has exited by now, and it runs pointer moves already posted before it does, so the
  // position is final. The reply is allocated by xcb and released with free.
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(x, xcb_query_pointer(x, screen->root), nullptr);
  ASSERT_TRUE(pointer);
  EXPECT_EQ(last_x, pointer->root_x);
  EXPECT_EQ(last_y, pointer->root_y);
  free(pointer);
  xcb_disconnect(x);

  // The code is shown once, to the user; the log never carries it.
  EXPECT_EQ(std::string::npos, ReadFile(dir_ + "/host.err").find(access_code_));
}

TEST_F(DemoIntegrationTest, WrongAccessCodeFailsAuthentication) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  std::string wrong = access_code_;
  // Changes the last digit only, so the code keeps its length and support ID and just the secret
  // is wrong: a final 7 becomes 0, a final 0 becomes 1.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  std::unique_ptr<Child> client = RunClient(wrong, 3);
  ASSERT_TRUE(client->started());
  EXPECT_EQ(3, client->Wait(60000)) << client->output() << ReadFile(dir_ + "/client.err");
  EXPECT_NE(std::string::npos,
            client->output().find("zevodederi-demo-client: Authentication failed\n"))
      << client->output();
  EXPECT_EQ(std::string::npos, client->output().find("Frames received")) << client->output();
  EXPECT_NE(0, access((dir_ + "/snapshot.png").c_str(), F_OK));

  // The host keeps waiting for the right client and ends cleanly on SIGTERM.
  EXPECT_TRUE(
      host_->WaitForLine("zevodederi-demo-host: connection failed: Authentication failed", 10000))
      << host_->output();
  // No client was authenticated, so --once has not ended the host; the signal wakes its main
  // thread, and the exit status is still 0.
  host_->Signal(SIGTERM);
  EXPECT_EQ(0, host_->Wait(20000)) << host_->output() << ReadFile(dir_ + "/host.err");
}

// Sign-in and session failures: a non-zero status and one line that says what went wrong.
TEST_F(DemoIntegrationTest, ClientFailuresAreOneClearLine) {
  std::string error;
  // Issued with 0 where SetUp passes 600, which gives a well-formed token that the server is
  // expected to refuse.
  const std::string expired = server_.IssueToken("helper@" + server_.domain(), 0, &error);
  ASSERT_FALSE(expired.empty()) << error;
  std::ofstream(dir_ + "/expired.token") << expired << "\n";
  host_jid_ = "host@" + server_.domain() + "/zevodederi";  // not signed in
  struct Case {
    std::string flag, value;
    int status;
    const char* line;
  };
  // Each case spoils one value of an otherwise good command line. The last has an empty flag that
  // matches no argument, so sign-in succeeds and the failure comes from the absent host, with
  // status 4.
  const std::vector<Case> cases = {
      {"--token-file", dir_ + "/expired.token", 2, "sign-in failed: the server refused the token"},
      {"--server", "127.0.0.1:1", 2, "sign-in failed: cannot reach the server"},
      {"--ca-file", "/etc/ssl/certs/ca-certificates.crt", 2, "sign-in failed: TLS"},
      {"", "", 4, "session failed: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = ClientArgv("123456712345", 2);
    // Visits the flags at indexes 1, 3, 5 and so on, and replaces the value that follows a match.
    for (size_t i = 1; i + 1 < argv.size(); i += 2) {
      if (argv[i] == c.flag) argv[i + 1] = c.value;
    }
    std::unique_ptr<Child> client = RunClient(argv);
    ASSERT_TRUE(client->started());
    EXPECT_EQ(c.status, client->Wait(60000)) << c.line << "\n" << client->output();
    EXPECT_NE(std::string::npos,
              client->output().find(std::string("zevodederi-demo-client: ") + c.line))
        << client->output();
    EXPECT_EQ(std::string::npos, client->output().find(expired)) << "the token was printed";
  }

  // The host says the same and never gets as far as an access code.
  std::vector<std::string> argv = SignIn(ZV_DEMO_HOST, "host");
  // Index 6 is the value of --token-file in the list SignIn builds.
  argv[6] = dir_ + "/expired.token";
  Child host(argv, xvfb_.display(), dir_ + "/host.err");
  ASSERT_TRUE(host.started());
  // Status 2 is the host's exit status for a failed first sign-in.
  EXPECT_EQ(2, host.Wait(60000)) << host.output();
  EXPECT_NE(
      std::string::npos,
      host.output().find("zevodederi-demo-host: sign-in failed: the server refused the token"))
      << host.output();
  EXPECT_EQ(std::string::npos, host.output().find("Access code")) << host.output();
}

}  // namespace
}  // namespace duvazedi
