// zevodederi-client through the real chain: the host module in the plug-in container on a
// private desktop, the local user at the host page in Chromium, a real Prosody with the
// real directory bot, and the client, headless, as a helper runs it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/x11/x11_clipboard.h"
#include "tests/client/host_chain.h"
#include "tests/support/child_process.h"
#include "tests/support/test_pattern.h"
#include "tools/common/png_file.h"

namespace duvazedi {
namespace {

// The desktop is started at this size, and the comparisons below index snapshot and capture with
// it, so all of them must agree on 1024 x 768.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// These are line prefixes, matched with rfind(prefix, 0) == 0, which looks at position 0 and
// nowhere else in the line. What follows the prefix may vary freely.
constexpr char kConnected[] = "zevodederi-client: connected (";
constexpr char kFirstPicture[] = "zevodederi-client: first picture, ";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A picture that does not decode is recorded with EXPECT, since ASSERT cannot be used in a
// function that returns a value. The caller goes on with whatever the image holds.
RgbImage ReadPng(const std::string& path) {
  RgbImage image;
  std::string error;
  EXPECT_TRUE(DecodePng(ReadFile(path), &image, &error)) << path << ": " << error;
  return image;
}

// Pixels of |image| that differ from |screen| (0xRRGGBB); every pixel when the sizes differ.
int DifferingPixels(const RgbImage& image, const std::vector<uint32_t>& screen) {
  // Sizes come first because the loops index both pictures by the constants. A mismatch scores
  // 1024 * 768 = 786432, so a wrongly sized picture can never pass as equal.
  if (image.width != kWidth || image.height != kHeight || screen.size() != kWidth * kHeight) {
    return kWidth * kHeight;
  }
  int differing = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      // Packs the three bytes the way the capture holds them: 0x12, 0x34, 0x56 become 0x123456.
      const uint32_t rgb = p[0] << 16 | p[1] << 8 | p[2];
      differing += rgb != screen[static_cast<size_t>(y) * kWidth + x];
    }
  }
  return differing;
}

// Peak signal-to-noise ratio in dB, from the mean squared error over 3 * 1024 * 768 = 2359296
// channel values. With each channel off by one the error is 1 and the result about 48.1; larger
// errors lower it. Both pictures must hold kWidth x kHeight pixels, as nothing is checked here.
double Psnr(const RgbImage& image, const std::vector<uint32_t>& screen) {
  double squares = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = image.Pixel(x, y);
      const uint32_t s = screen[static_cast<size_t>(y) * kWidth + x];
      for (int c = 0; c < 3; ++c) {
        // The shift is 16, 8 and 0 for c = 0, 1 and 2, which picks red, green and blue. The cast
        // keeps the subtraction signed: 10 - 20 must be -10, where unsigned arithmetic would wrap
        // to a huge value.
        const double d = p[c] - static_cast<int>((s >> (16 - 8 * c)) & 0xFF);
        squares += d * d;
      }
    }
  }
  const double mse = squares / (3.0 * kWidth * kHeight);
  // Identical pictures have no error to divide by, so 99 stands in for an infinite ratio and still
  // passes a "greater or equal" check.
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ClientIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chain_ = new HostChain();
    // SetUp recognises a failed start by a non-empty message. The added space keeps it non-empty
    // even when Start returned false without giving a reason.
    if (!chain_->Start(kWidth, kHeight, &setup_error_)) setup_error_ += " ";
  }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }
  // Runs before each test, so after a failed start each one fails at once with the cause instead
  // of talking to a half-started chain.
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  std::string Share() {
    std::string error;
    const std::string code = chain_->Share(&error);
    EXPECT_EQ(12u, code.size()) << error;
    return code;
  }
  void WaitIdle() {
    std::string error;
    EXPECT_TRUE(chain_->WaitIdle(&error)) << error;
  }
  std::string File(const std::string& name) { return chain_->work_dir() + "/" + name; }
  // Runs xrandr with |args| on the host's display.
  bool Xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv, chain_->desktop().display(), File("xrandr.err"));
    return run.Wait(10000) == 0;
  }

  // Starts |helper|'s desktop and the client in its window there, at 1:1 for |seconds|
  // after the first picture, which it waits for; null (after saying why) when either fails.
  std::unique_ptr<PipedProcess> StartInWindow(XDesktop* helper, int seconds,
                                              const std::string& err_name,
                                              const std::vector<std::string>& extra = {}) {
    std::string error;
    if (!helper->Start(1280, 1024, &error)) {
      ADD_FAILURE() << error;
      return nullptr;
    }
    std::vector<std::string> args = chain_->ClientArgs(Share());
    args.insert(args.end(), {"--one-to-one", "--seconds", std::to_string(seconds)});
    args.insert(args.end(), extra.begin(), extra.end());
    std::unique_ptr<PipedProcess> client =
        chain_->StartClient(args, {"DISPLAY=" + helper->display()}, File(err_name));
    if (!client) {
      ADD_FAILURE() << "cannot start the client";
      return nullptr;
    }
    client->CloseInput();
    std::string out;
    for (std::string line; client->ReadLine(60, &line);) {
      out += line + "\n";
      if (line.rfind(kFirstPicture, 0) == 0) return client;
    }
    ADD_FAILURE() << "no first picture: " << out << ReadFile(File(err_name));
    return nullptr;
  }

  // Runs a headless client for |seconds| with |extra| options, and captures the host's
  // screen while it is still connected and the screen has settled (the local user's
  // disconnect bar shows while a helper is connected). The client's status.
  int RunAndCapture(const std::vector<std::string>& extra, int seconds,
                    std::vector<uint32_t>* screen, std::string* out) {
    // Share runs here, so each call works with a code of its own.
    std::vector<std::string> args = chain_->ClientArgs(Share());
    args.insert(args.end(), {"--headless", "--seconds", std::to_string(seconds)});
    args.insert(args.end(), extra.begin(), extra.end());
    // The error file has the same name in each run and is truncated when the client starts, so it
    // holds the output of the latest run.
    std::unique_ptr<PipedProcess> client = chain_->StartClient(args, {}, File("client.err"));
    EXPECT_TRUE(client);
    if (!client) return -1;
    client->CloseInput();
    // Ends at the first picture, at the end of the output, or when 60 seconds pass without a
    // complete line. In the last two cases the capture still happens, and the status returned at
    // the end shows the failure.
    for (std::string line; client->ReadLine(60, &line);) {
      *out += line + "\n";
      if (line.rfind(kFirstPicture, 0) == 0) break;
    }
    // Half the run time: with |seconds| at 2 this waits 1000 ms after the first picture, which
    // leaves time for the screen to settle before the client's own time is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 / 2));
    *screen = chain_->desktop().Capture();
    // Reads on to the end of the output. The tests search these later lines too, and a client
    // writing to a full pipe that nobody reads would block instead of exiting.
    for (std::string line; client->ReadLine(seconds + 20, &line);) *out += line + "\n";
    // A client that hangs is killed after 20 seconds and gives -1, so it cannot be mistaken for a
    // clean exit with 0.
    const int status = client->Wait(20);
    WaitIdle();
    return status;
  }

  static HostChain* chain_;
  static std::string setup_error_;
};

HostChain* ClientIntegrationTest::chain_ = nullptr;
std::string ClientIntegrationTest::setup_error_;

TEST_F(ClientIntegrationTest, LosslessCodecsBringTheScreenExactly) {
  for (const char* codec : {"zip", "verbatim", "screen"}) {
    std::vector<uint32_t> screen;
    std::string out;
    const std::string snapshot = File(std::string(codec) + ".png");
    const std::string stats = File(std::string(codec) + ".json");
    const int seconds = 2;
    ASSERT_EQ(0, RunAndCapture({"--codec", codec, "--snapshot", snapshot, "--stats", stats},
                               seconds, &screen, &out))
        << codec << "\n"
        << out << ReadFile(File("client.err"));
    EXPECT_NE(std::string::npos, out.find(std::string(", ") + codec + ", ")) << out;
    EXPECT_EQ(0, DifferingPixels(ReadPng(snapshot), screen)) << codec;
    const std::string json = ReadFile(stats);
    EXPECT_NE(std::string::npos, json.find("\"result\" : \"ok\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"codec\" : \"" + std::string(codec) + "\"")) << json;
  }
}

TEST_F(ClientIntegrationTest, Vp8BringsTheScreenAtGoodQuality) {
  std::vector<uint32_t> screen;
  std::string out;
  const std::string snapshot = File("vp8.png");
  ASSERT_EQ(0, RunAndCapture({"--codec", "vp8", "--snapshot", snapshot}, 2, &screen, &out))
      << out << ReadFile(File("client.err"));
  const double psnr = Psnr(ReadPng(snapshot), screen);
  // VP8 is lossy, so equality cannot be asked for. 35 dB allows a mean squared error of about
  // 20.6, a typical deviation of some 4.5 levels out of 255.
  EXPECT_GE(psnr, 35.0);
  RecordProperty("vp8_psnr_db", std::to_string(psnr));
}

// The client sends keys by position (USB usages); the host's layout decides the
// characters: the same presses give "zy/Q" on a US host and "yz-Q" on a German one.
TEST_F(ClientIntegrationTest, TypedTextReachesTheHostsXtermUnderItsKeyboardLayout) {
  const std::string script = File("typing.script");
  // The stream is a temporary, destroyed at the end of this statement, so the script is flushed
  // and closed before a client opens it. The click comes before the typing because the keys go to
  // the window that has the focus; the xterm sits in the top-left corner of the desktop.
  std::ofstream(script) << "# focus the xterm, then type a line\n"
                           "0 move 200 90\n"
                           "50 click left\n"
                           "300 type zy/Q\n"
                           "400 key Enter\n";
  struct Case {
    const char* layout;
    const char* line;
  };
  for (Case c : {Case{"us", "zy/Q"}, Case{"de", "yz-Q"}}) {
    std::string error;
    ASSERT_TRUE(chain_->desktop().SetKeyboardLayout(c.layout, &error)) << error;
    // The file of typed lines only grows, so its length is noted to compare just what this run
    // adds. Starting from an empty file, the US run begins at 0 and adds the 5 bytes of "zy/Q" and
    // the newline; the German run then begins at 5.
    const size_t before = chain_->TypedLines().size();
    std::vector<std::string> args = chain_->ClientArgs(Share());
    args.insert(args.end(), {"--headless", "--seconds", "2", "--script", script});
    const ClientRun run = chain_->RunClient(args, 30);
    EXPECT_EQ(0, run.status) << c.layout << "\n" << run.out << run.err;
    WaitIdle();
    EXPECT_EQ(std::string(c.line) + "\n", chain_->TypedLines().substr(before)) << c.layout;
  }
  std::string error;
  // The desktop is shared with the other tests, so the US layout is put back.
  ASSERT_TRUE(chain_->desktop().SetKeyboardLayout("us", &error)) << error;
}

TEST_F(ClientIntegrationTest, AWrongCodeHasItsOwnExitStatusAndMessage) {
  const std::string code = Share();
  ASSERT_FALSE(code.empty());
  // The right support ID with a wrong secret: the host refuses it.
  std::string wrong_secret = code;
  wrong_secret.back() = code.back() == '0' ? '1' : '0';
  std::vector<std::string> args = chain_->ClientArgs(wrong_secret);
  args.insert(args.end(), {"--headless", "--seconds", "5"});
  ClientRun run = chain_->RunClient(args, 30);
  EXPECT_EQ(3, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("zevodederi-client: The host refused the access code. Check its last "
                         "five digits, or ask for a new code.\n"))
      << run.err;
  // A support ID no host holds: the directory knows of none.
  std::string wrong_id = code;
  wrong_id[0] = code[0] == '9' ? '8' : static_cast<char>(code[0] + 1);
  args = chain_->ClientArgs(wrong_id);
  args.insert(args.end(), {"--headless", "--seconds", "5"});
  run = chain_->RunClient(args, 30);
  EXPECT_EQ(4, run.status) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.err.find("zevodederi-client: No host is sharing under this "
                                            "access code"))
      << run.err;
  // Neither ended the local user's sharing; the code was never shown.
  std::string error;
  EXPECT_TRUE(chain_->StopSharing(&error)) << error;
  EXPECT_EQ(std::string::npos, run.out.find(code));
  EXPECT_EQ(std::string::npos, run.err.find(code));
}

// Anyone who knows the support ID may try a secret while a helper is served. The failed
// guess ends only its own session: the served helper's picture goes on following the screen.
TEST_F(ClientIntegrationTest, WrongGuessDuringVisit) {
  const std::string code = Share();
  ASSERT_FALSE(code.empty());
  const std::string snapshot = File("visit.png");
  std::vector<std::string> args = chain_->ClientArgs(code);
  args.insert(args.end(),
              {"--headless", "--seconds", "60", "--codec", "zip", "--snapshot", snapshot});
  std::unique_ptr<PipedProcess> served = chain_->StartClient(args, {}, File("visit.err"));
  ASSERT_TRUE(served);
  served->CloseInput();
  std::string out;
  for (std::string line; served->ReadLine(60, &line);) {
    out += line + "\n";
    if (line.rfind(kFirstPicture, 0) == 0) break;
  }
  ASSERT_NE(std::string::npos, out.find(kFirstPicture)) << out << ReadFile(File("visit.err"));
  const std::vector<uint32_t> before = chain_->desktop().Capture();

  std::string wrong_secret = code;
  wrong_secret.back() = code.back() == '0' ? '1' : '0';
  std::vector<std::string> guess_args = chain_->ClientArgs(wrong_secret);
  guess_args.insert(guess_args.end(), {"--headless", "--seconds", "5"});
  const ClientRun guess = chain_->RunClient(guess_args, 30);
  EXPECT_EQ(3, guess.status) << guess.out << guess.err;
  // The guesser's session-terminate reaches the host a little after the guesser exits.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The screen changes after the guess; the served helper must see the change.
  std::string error;
  std::unique_ptr<TestPattern> pattern = TestPattern::Create(chain_->desktop().display(), &error);
  ASSERT_TRUE(pattern) << error;
  pattern->DrawBars();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::vector<uint32_t> screen = chain_->desktop().Capture();
  int changed = 0;
  for (size_t i = 0; i < screen.size() && i < before.size(); ++i) changed += screen[i] != before[i];
  EXPECT_GT(changed, kWidth * kHeight / 2);
  ASSERT_TRUE(chain_->StopSharing(&error)) << error;
  EXPECT_EQ(7, served->Wait(20)) << ReadFile(File("visit.err"));
  EXPECT_EQ(0, DifferingPixels(ReadPng(snapshot), screen));
}

TEST_F(ClientIntegrationTest, TheLocalUsersStopSharingEndsTheClientWithItsOwnMessage) {
  std::vector<std::string> args = chain_->ClientArgs(Share());
  args.insert(args.end(), {"--headless", "--seconds", "60"});
  std::unique_ptr<PipedProcess> client = chain_->StartClient(args, {}, File("stopped.err"));
  ASSERT_TRUE(client);
  client->CloseInput();
  std::string out;
  for (std::string line; client->ReadLine(30, &line);) {
    out += line + "\n";
    if (line.rfind(kConnected, 0) == 0) break;
  }
  ASSERT_NE(std::string::npos, out.find(kConnected)) << out << ReadFile(File("stopped.err"));
  std::string error;
  ASSERT_TRUE(chain_->StopSharing(&error)) << error;
  EXPECT_EQ(7, client->Wait(15));
  EXPECT_NE(
      std::string::npos,
      ReadFile(File("stopped.err")).find("zevodederi-client: The host's user stopped sharing.\n"))
      << ReadFile(File("stopped.err"));
}

}  // namespace
}  // namespace duvazedi

namespace duvazedi {
namespace {

// Keeps the helper's desktop |shot| (0xRRGGBB) as ZV_SCREENSHOT_DIR/|name|.
void KeepScreenshot(const XDesktop& helper, const std::vector<uint32_t>& shot,
                    const std::string& name) {
  RgbImage picture;
  picture.width = helper.width();
  picture.height = helper.height();
  for (uint32_t p : shot)
    picture.rgb.insert(picture.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
  std::string error;
  EXPECT_TRUE(WritePngFile(std::string(ZV_SCREENSHOT_DIR) + "/" + name, picture, &error)) << error;
}

// Where the window shows the host's top-left 300 x 150 pixels: the helper's screen
// coordinates of the host's (0, 0), or false.
bool FindHostPicture(const std::vector<uint32_t>& shot, int shot_width,
                     const std::vector<uint32_t>& host, int* left_out, int* top_out) {
  constexpr int kBlockWidth = 300, kBlockHeight = 150;
  const auto matches = [&](int left, int top) {
    for (int y = 0; y < kBlockHeight; ++y) {
      for (int x = 0; x < kBlockWidth; ++x) {
        if (shot[static_cast<size_t>(top + y) * shot_width + left + x] !=
            host[static_cast<size_t>(y) * kWidth + x]) {
          return false;
        }
      }
    }
    return true;
  };
  for (int top = 0; top < 300; ++top) {
    for (int left = 0; left < 400; ++left) {
      if (matches(left, top)) {
        *left_out = left;
        *top_out = top;
        return true;
      }
    }
  }
  return false;
}

// The helper's window on a desktop of the helper's own, at 1:1: the host's screen is in it,
// pixel for pixel. The picture of the helper's desktop is kept (ZV_SCREENSHOT_DIR).
TEST_F(ClientIntegrationTest, TheWindowShowsTheHostsScreen) {
  XDesktop helper;
  std::unique_ptr<PipedProcess> client = StartInWindow(&helper, 3, "window.err");
  ASSERT_TRUE(client);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::vector<uint32_t> host = chain_->desktop().Capture();
  const std::vector<uint32_t> shot = helper.Capture();
  ASSERT_EQ(0, client->Wait(30)) << ReadFile(File("window.err"));
  WaitIdle();

  KeepScreenshot(helper, shot, "client-window.png");

  int left = 0, top = 0;
  EXPECT_TRUE(FindHostPicture(shot, helper.width(), host, &left, &top))
      << "the host's screen is not in the window (see client-window.png)";
}

// The local user's mouse on the host's display (XTest, as a device moves it), and the
// pointer's shape there as the X server shows it (XFixes).
class HostPointer {
 public:
  explicit HostPointer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~HostPointer() { xcb_disconnect(c_); }
  void MoveTo(int x, int y) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  void Click() {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    for (uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
      xcb_test_fake_input(c_, type, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
    }
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  struct Shape {
    int width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<uint32_t> argb;
  };
  Shape Current() {
    free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
    Shape shape;
    xcb_xfixes_get_cursor_image_reply_t* reply =
        xcb_xfixes_get_cursor_image_reply(c_, xcb_xfixes_get_cursor_image(c_), nullptr);
    if (!reply) return shape;
    shape.width = reply->width;
    shape.height = reply->height;
    shape.hot_x = reply->xhot;
    shape.hot_y = reply->yhot;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply);
    shape.argb.assign(pixels, pixels + shape.width * shape.height);
    free(reply);
    return shape;
  }

 private:
  xcb_connection_t* c_;
};

// The opaque pixels of |shape| with its hot spot at |x|, |y| of the host's screen, looked for
// in the helper's screen |shot| (the host's screen at |left|, |top| in it): how many there
// are, and how many of them the shot does not show.
std::pair<int, int> ShapeInShot(const HostPointer::Shape& shape, int x, int y,
                                const std::vector<uint32_t>& shot, int shot_width, int left,
                                int top) {
  int opaque = 0, missing = 0;
  for (int j = 0; j < shape.height; ++j) {
    for (int i = 0; i < shape.width; ++i) {
      const uint32_t pixel = shape.argb[static_cast<size_t>(j) * shape.width + i];
      if ((pixel >> 24) != 0xFF) continue;
      ++opaque;
      const int sx = left + x - shape.hot_x + i, sy = top + y - shape.hot_y + j;
      missing += shot[static_cast<size_t>(sy) * shot_width + sx] != (pixel & 0xFFFFFF);
    }
  }
  return {opaque, missing};
}

// The helper's window draws the host's pointer where the host's local user put it, in the
// shape the host shows there: the I-beam over the xterm, the desktop's pointer beside it;
// it follows the local user's mouse and leaves nothing behind. Pictures of the helper's
// desktop are kept (ZV_SCREENSHOT_DIR).
TEST_F(ClientIntegrationTest, TheWindowShowsTheHostsPointerAndItsShape) {
  XDesktop helper;
  std::unique_ptr<PipedProcess> client = StartInWindow(&helper, 6, "pointer.err");
  ASSERT_TRUE(client);
  HostPointer pointer(chain_->desktop().display());
  pointer.MoveTo(kWidth - 10, kHeight - 10);  // out of the way of the picture's search
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<uint32_t> host = chain_->desktop().Capture();
  int left = 0, top = 0;
  ASSERT_TRUE(FindHostPicture(helper.Capture(), helper.width(), host, &left, &top))
      << "the host's screen is not in the window";

  const auto shoot = [&](const char* name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::vector<uint32_t> shot = helper.Capture();
    KeepScreenshot(helper, shot, name);
    return shot;
  };
  // Over the xterm (80 x 12 cells at the top left), then over the desktop beside it.
  pointer.MoveTo(200, 80);
  const std::vector<uint32_t> over_text = shoot("client-pointer-xterm.png");
  const HostPointer::Shape ibeam = pointer.Current();
  pointer.MoveTo(700, 500);
  const std::vector<uint32_t> over_desktop = shoot("client-pointer-desktop.png");
  const HostPointer::Shape arrow = pointer.Current();
  ASSERT_EQ(0, client->Wait(30)) << ReadFile(File("pointer.err"));
  WaitIdle();

  ASSERT_NE(ibeam.argb, arrow.argb) << "the host shows one shape over the xterm and beside it";
  const auto [ibeam_pixels, ibeam_missing] =
      ShapeInShot(ibeam, 200, 80, over_text, helper.width(), left, top);
  EXPECT_GT(ibeam_pixels, 10);
  EXPECT_EQ(0, ibeam_missing) << "no I-beam at the pointer (see client-pointer-xterm.png)";
  const auto [arrow_pixels, arrow_missing] =
      ShapeInShot(arrow, 700, 500, over_desktop, helper.width(), left, top);
  EXPECT_GT(arrow_pixels, 10);
  EXPECT_EQ(0, arrow_missing) << "no pointer where it moved (see client-pointer-desktop.png)";
  // Where it was, the window shows the host's picture again.
  int stale = 0;
  for (int y = 80 - ibeam.hot_y; y < 80 - ibeam.hot_y + ibeam.height; ++y) {
    for (int x = 200 - ibeam.hot_x; x < 200 - ibeam.hot_x + ibeam.width; ++x) {
      stale += over_desktop[static_cast<size_t>(top + y) * helper.width() + left + x] !=
               host[static_cast<size_t>(y) * kWidth + x];
    }
  }
  EXPECT_EQ(0, stale) << "the pointer stayed behind (see client-pointer-desktop.png)";
}

// Types |text| (digits and "\r" for Enter) on |display|'s keyboard, as a helper would.
void TypeOn(const std::string& display, const std::string& text) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  ASSERT_TRUE(mapping);
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  for (char ch : text) {
    const xcb_keysym_t wanted = ch == '\r' ? 0xff0d : static_cast<xcb_keysym_t>(ch);
    int keycode = 0;
    for (int i = 0; i < count * mapping->keysyms_per_keycode && keycode == 0; ++i) {
      if (keysyms[i] == wanted) keycode = setup->min_keycode + i / mapping->keysyms_per_keycode;
    }
    ASSERT_NE(0, keycode) << "no key for " << ch;
    for (uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
      xcb_test_fake_input(c, type, static_cast<uint8_t>(keycode), XCB_CURRENT_TIME, root, 0, 0, 0);
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  free(mapping);
  xcb_disconnect(c);
}

// A helper who mistyped the code types it again in the window that said so, without
// running the program again; the visit then goes ahead.
TEST_F(ClientIntegrationTest, AWrongCodeIsTypedAgainInTheSameWindow) {
  XDesktop helper;
  std::string error;
  ASSERT_TRUE(helper.Start(1280, 1024, &error)) << error;
  const std::string code = Share();
  ASSERT_FALSE(code.empty());
  std::string wrong = code;
  wrong.back() = code.back() == '0' ? '1' : '0';
  std::vector<std::string> args = chain_->ClientArgs(wrong);
  args.insert(args.end(), {"--seconds", "2"});
  std::unique_ptr<PipedProcess> client =
      chain_->StartClient(args, {"DISPLAY=" + helper.display()}, File("retry.err"));
  ASSERT_TRUE(client);
  client->CloseInput();
  const auto refused = [&] {
    return ReadFile(File("retry.err")).find("The host refused the access code") !=
           std::string::npos;
  };
  for (int i = 0; i < 300 && !refused(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(refused()) << ReadFile(File("retry.err"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the dialog asks again
  TypeOn(helper.display(), code + "\r");
  std::string out;
  bool pictured = false;
  for (std::string line; !pictured && client->ReadLine(60, &line);) {
    out += line + "\n";
    pictured = line.rfind(kFirstPicture, 0) == 0;
  }
  EXPECT_TRUE(pictured) << out << ReadFile(File("retry.err"));
  EXPECT_EQ(0, client->Wait(30)) << out << ReadFile(File("retry.err"));
  WaitIdle();
}

// Texts another program on a desktop saw copied there (the clipboard's own thread reports).
class CopiedTexts : public Clipboard::Delegate {
 public:
  void OnClipboardText(const std::string& text, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(text);
    changed_.notify_all();
  }
  // Waits up to |seconds| for |text| to have been copied.
  bool WaitFor(const std::string& text, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
      return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
    });
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

// Text the host's local user copies is what the helper pastes, and text the helper copies
// is what the local user pastes: through the real host module and the client's window,
// each desktop's clipboard read and written by another program of its own.
TEST_F(ClientIntegrationTest, Clipboard) {
  XDesktop helper;
  std::unique_ptr<PipedProcess> client = StartInWindow(&helper, 8, "clipboard.err");
  ASSERT_TRUE(client);
  std::string error;
  CopiedTexts on_host, on_helper;
  std::unique_ptr<X11Clipboard> host_program = X11Clipboard::Create(chain_->desktop().display());
  ASSERT_TRUE(host_program->Start(&on_host, &error)) << error;
  std::unique_ptr<X11Clipboard> helper_program = X11Clipboard::Create(helper.display());
  ASSERT_TRUE(helper_program->Start(&on_helper, &error)) << error;

  const std::string from_host = "sudo journalctl -u cups --since \"10 min ago\" # \u00fcber";
  host_program->SetText(from_host);
  EXPECT_TRUE(on_helper.WaitFor(from_host, 15)) << ReadFile(File("clipboard.err"));
  const std::string from_helper = "Error 0x80070005: access denied \u2014 line 2\nline 3";
  helper_program->SetText(from_helper);
  EXPECT_TRUE(on_host.WaitFor(from_helper, 15)) << ReadFile(File("clipboard.err"));
  // Neither side sent the other's text back as a copy of its own.
  EXPECT_EQ(std::vector<std::string>{from_helper}, on_host.texts());
  EXPECT_EQ(std::vector<std::string>{from_host}, on_helper.texts());
  host_program->Stop();
  helper_program->Stop();
  EXPECT_EQ(0, client->Wait(30)) << ReadFile(File("clipboard.err"));
  WaitIdle();
  // Nothing copied is written where the client logs (the host's side is its unit
  // test's: the host's log file is written when the host pleases).
  for (const std::string& log :
       {File("clipboard.err"), File("state/zevodederi/zevodederi-client.log")}) {
    const std::string text = ReadFile(log);
    EXPECT_EQ(std::string::npos, text.find("journalctl")) << log;
    EXPECT_EQ(std::string::npos, text.find("0x80070005")) << log;
  }
}

// A window of its own on a part of the host's screen, which records the clicks it gets.
class ClickTarget {
 public:
  ClickTarget(const std::string& display, int x, int y, int width, int height, uint32_t rgb)
      : c_(xcb_connect(display.c_str(), nullptr)), window_(xcb_generate_id(c_)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const uint32_t values[] = {rgb, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
  }
  ~ClickTarget() {
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
    xcb_disconnect(c_);
  }
  // Waits up to |seconds| for a button press; where it landed, in the window.
  bool WaitForClick(int seconds, int* x, int* y) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
        const bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        if (press) {
          auto* button = reinterpret_cast<xcb_button_press_event_t*>(event);
          *x = button->event_x;
          *y = button->event_y;
        }
        free(event);
        if (press) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t window_;
};

// Two monitors side by side on the host's screen: the helper who picks the second sees
// only it, and a click at a point of what the helper sees lands on that point of the
// second monitor. When the monitor goes during the visit, the helper sees the whole
// screen again.
TEST_F(ClientIntegrationTest, Monitors) {
  const std::string& display = chain_->desktop().display();
  ASSERT_TRUE(Xrandr({"--setmonitor", "zv-left", "512/135x768/203+0+0", "screen"}));
  ASSERT_TRUE(Xrandr({"--setmonitor", "zv-right", "512/135x768/203+512+0", "none"}));
  {
    ClickTarget target(display, 512, 0, 512, 768, 0x00C000);
    const std::string script = File("monitor.script");
    std::ofstream(script) << "0 move 100 200\n50 click left\n";
    const std::string snapshot = File("monitor.png");
    std::vector<std::string> args = chain_->ClientArgs(Share());
    args.insert(args.end(), {"--headless", "--seconds", "6", "--monitor", "2", "--script", script,
                             "--snapshot", snapshot});
    std::unique_ptr<PipedProcess> client = chain_->StartClient(args, {}, File("monitor.err"));
    ASSERT_TRUE(client);
    client->CloseInput();
    std::string out;
    for (std::string line; client->ReadLine(60, &line);) {
      out += line + "\n";
      if (line.find(", monitor 2 of 2") != std::string::npos) break;
    }
    EXPECT_NE(std::string::npos, out.find(", monitor 2 of 2")) << out;
    int x = -1, y = -1;
    EXPECT_TRUE(target.WaitForClick(20, &x, &y)) << out << ReadFile(File("monitor.err"));
    EXPECT_EQ(100, x);
    EXPECT_EQ(200, y);
    // While the client runs, the second monitor goes.
    EXPECT_TRUE(Xrandr({"--delmonitor", "zv-right"}));
    for (std::string line; client->ReadLine(30, &line);) out += line + "\n";
    EXPECT_EQ(0, client->Wait(20)) << out << ReadFile(File("monitor.err"));
    WaitIdle();
    const RgbImage shot = ReadPng(snapshot);
    EXPECT_EQ(kWidth, shot.width) << "the whole screen once the monitor went";
    EXPECT_EQ(kHeight, shot.height);
    if (shot.width == kWidth && shot.height == kHeight) {
      const uint8_t* p = shot.Pixel(512 + 256, 300);
      EXPECT_EQ(0xC0, p[1]) << "the second monitor's window is in the picture";
    }
  }
  Xrandr({"--delmonitor", "zv-left"});
}

// The window at 1:1 on the second of two monitors: it shows that monitor from its corner,
// and the helper's click there lands on the same point of the host's second monitor.
TEST_F(ClientIntegrationTest, TheWindowShowsTheChosenMonitorAndClicksLandOnIt) {
  ASSERT_TRUE(Xrandr({"--setmonitor", "zv-left", "512/135x768/203+0+0", "screen"}));
  ASSERT_TRUE(Xrandr({"--setmonitor", "zv-right", "512/135x768/203+512+0", "none"}));
  {
    constexpr uint32_t kGreen = 0x00C000;
    ClickTarget target(chain_->desktop().display(), 512, 0, 512, 768, kGreen);
    XDesktop helper;
    std::unique_ptr<PipedProcess> client =
        StartInWindow(&helper, 5, "window-monitor.err", {"--monitor", "2"});
    ASSERT_TRUE(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const std::vector<uint32_t> shot = helper.Capture();
    KeepScreenshot(helper, shot, "client-window-monitor.png");
    // The picture's corner: the first green pixel, row by row; the pixel before it and
    // the one above it belong to the window around the picture.
    int left = -1, top = -1;
    for (int y = 0; y < helper.height() && left < 0; ++y) {
      for (int x = 0; x < helper.width(); ++x) {
        if ((shot[static_cast<size_t>(y) * helper.width() + x] & 0xFFFFFF) == kGreen) {
          left = x;
          top = y;
          break;
        }
      }
    }
    ASSERT_GE(left, 1) << "the second monitor is not in the window (see "
                          "client-window-monitor.png)";
    EXPECT_NE(kGreen, shot[static_cast<size_t>(top) * helper.width() + left - 1] & 0xFFFFFF);
    // Only the second monitor: its width of green, and nothing of the first beside it.
    EXPECT_EQ(kGreen, shot[static_cast<size_t>(top) * helper.width() + left + 511] & 0xFFFFFF);
    EXPECT_NE(kGreen, shot[static_cast<size_t>(top) * helper.width() + left + 512] & 0xFFFFFF);
    HostPointer helpers_mouse(helper.display());
    helpers_mouse.MoveTo(left + 100, top + 200);
    helpers_mouse.Click();
    int x = -1, y = -1;
    EXPECT_TRUE(target.WaitForClick(20, &x, &y)) << ReadFile(File("window-monitor.err"));
    EXPECT_EQ(100, x);
    EXPECT_EQ(200, y);
    EXPECT_EQ(0, client->Wait(30)) << ReadFile(File("window-monitor.err"));
    WaitIdle();
  }
  Xrandr({"--delmonitor", "zv-right"});
  Xrandr({"--delmonitor", "zv-left"});
}

// The local user lets the helper only watch: the helper's typing does nothing and the
// client says why; when the local user lets the helper control again, typing works.
TEST_F(ClientIntegrationTest, WatchOnly) {
  const std::string code = Share();
  ASSERT_FALSE(code.empty());
  std::string error;
  ASSERT_TRUE(chain_->SetWatchOnly(true, &error)) << error;
  const std::string script = File("watch.script");
  std::ofstream(script) << "0 move 200 90\n50 click left\n"
                           "1000 type watched\n1100 key Enter\n"
                           "9800 move 200 90\n9850 click left\n"
                           "10000 type controlled\n10100 key Enter\n";
  const size_t before = chain_->TypedLines().size();
  std::vector<std::string> args = chain_->ClientArgs(code);
  args.insert(args.end(), {"--headless", "--seconds", "12", "--script", script});
  std::unique_ptr<PipedProcess> client = chain_->StartClient(args, {}, File("watch.err"));
  ASSERT_TRUE(client);
  client->CloseInput();
  constexpr char kOnlyWatch[] = "zevodederi-client: the person you are helping lets you only watch";
  constexpr char kControl[] = "zevodederi-client: the person you are helping lets you control";
  std::string out;
  bool told = false, first_picture = false;
  for (std::string line; !(told && first_picture) && client->ReadLine(60, &line);) {
    out += line + "\n";
    told = told || line.rfind(kOnlyWatch, 0) == 0;
    first_picture = first_picture || line.rfind(kFirstPicture, 0) == 0;
  }
  EXPECT_TRUE(told) << out;
  // "watched" was typed by now; the control given back has some 6 s to arrive before
  // "controlled" is typed, a margin a loaded machine needs.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(chain_->SetWatchOnly(false, &error)) << error;
  for (std::string line; client->ReadLine(30, &line);) out += line + "\n";
  EXPECT_EQ(0, client->Wait(20)) << out << ReadFile(File("watch.err"));
  WaitIdle();
  EXPECT_NE(std::string::npos, out.find(kControl)) << out;
  EXPECT_EQ("controlled\n", chain_->TypedLines().substr(before));
}

}  // namespace
}  // namespace duvazedi
