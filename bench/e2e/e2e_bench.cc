// Input to picture, end to end, as a helper sees it: from the key pressed on the helper's
// keyboard to the echo in the pixels of the helper's window, for our client and, in the
// same run, for a VNC server.
//
// The host's side: a private X desktop (Xvfb, openbox, an xterm running cat) shared by the
// host core (real capture, encoding and XTest injection on its own threads), a real Prosody
// with the real directory bot. The helper's side: the real zevodederi-client program in its
// window, scaled to fit (ZV_BENCH_E2E_ONE_TO_ONE=1: at 1:1), on a display of its own (a
// second Xvfb with openbox). Each key is typed through XTest on the helper's display, as a
// keyboard would, into the client's window; the client sends it, the host injects it, the
// xterm echoes it, and the time ends when the client's window, read back from its display
// server where DAMAGE says it drew, first shows a visible change (window_watcher.h).
//
// Beside it, for the same change: x0vncserver shares the same desktop (before our host
// starts, so the two do not share the machine) with a minimal RFB viewer of our own that
// decodes ZRLE, CopyRect and Raw (bench/support/rfb_viewer.h); it sends the same keys and
// its time ends when the first decoded rectangle shows the change. That viewer has no
// window: its figure leaves out a VNC viewer's painting, which ours includes.
//
// Keys: one at a time at random gaps of 60 to 180 ms, a line break every 60.
// Counters per codec and screen size: p50_ms, p95_ms, max_ms (ours); vnc_p50_ms,
// vnc_p95_ms, vnc_max_ms; client_cpu_pct and client_x_cpu_pct, the client process's and its
// display server's CPU while typing (% of one core). ZV_BENCH_E2E_KEYS sets the keys per
// side (default 200); ZV_BENCH_E2E_CLIENT runs another zevodederi-client executable (an
// older build, to compare); ZV_BENCH_E2E_SMOKE=1 measures the smaller screen only.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/testing/scoped_temp_dir.h"
#include "bench/desktop/vnc_server.h"
#include "bench/e2e/sharing_host.h"
#include "bench/e2e/window_watcher.h"
#include "bench/support/bench_run.h"
#include "bench/support/cpu_time.h"
#include "bench/support/rfb_viewer.h"
#include "benchmark/benchmark.h"
#include "tests/support/child_process.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/prosody_server.h"
#include "tests/support/x_desktop.h"

#ifndef ZV_DIRECTORY_BOT
#error "ZV_DIRECTORY_BOT must name the zevodederi-directory executable"
#endif
#ifndef ZV_CLIENT
#error "ZV_CLIENT must name the zevodederi-client executable"
#endif

namespace duvazedi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMinGapMs = 60;
constexpr int kMaxGapMs = 180;
constexpr int kEchoTimeoutMs = 3000;
// The helper's desktop; the client's window opens at its own default size on it.
constexpr int kHelperWidth = 1920, kHelperHeight = 1200;
// The client's status line under the picture.
constexpr int kStatusLineHeight = 48;
constexpr uint32_t kKeysymReturn = 0xff0d;

// The next key of the typing: a letter, or a line break every 60.
uint32_t NextKeysym(int typed) {
  return typed % 60 == 59 ? kKeysymReturn : static_cast<uint32_t>('a' + typed % 26);
}

struct Latencies {
  std::vector<double> ms;
  double Quantile(double q) const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * sorted.size()));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
  }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Types |keys| keys through |press| (down, then up after the echo) and times each echo
// with |wait| (armed by |arm| before the key); false with |error| when an echo is missing.
template <typename Arm, typename Press, typename Wait>
bool TypeAndTime(int keys, Arm arm, Press press, Wait wait, Latencies* latencies,
                 std::string* error) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gap(kMinGapMs, kMaxGapMs);
  for (int typed = 0; typed < keys; ++typed) {
    const uint32_t keysym = NextKeysym(typed);
    if (!arm()) {
      *error = "cannot read the picture";
      return false;
    }
    const Clock::time_point sent = Clock::now();
    if (!press(keysym, true)) {
      *error = "cannot type";
      return false;
    }
    const std::optional<Clock::time_point> shown = wait(kEchoTimeoutMs);
    press(keysym, false);
    if (!shown) {
      *error = "key " + std::to_string(typed) + ": no echo within " +
               std::to_string(kEchoTimeoutMs) + " ms";
      return false;
    }
    latencies->ms.push_back(Ms(*shown - sent));
    Sleep(gap(random));
  }
  return true;
}

// x0vncserver on the desktop, and our RFB viewer typing into it.
bool MeasureVnc(const XDesktop& desktop, int keys, Latencies* latencies, std::string* error) {
  VncServer vnc;
  const int port = FreeTcpPort();
  if (!vnc.Start(desktop.display(), port)) {
    *error = "cannot start x0vncserver (is tigervnc-scraping-server installed?)";
    return false;
  }
  RfbViewer viewer;
  if (!viewer.Connect(port, 10000)) {
    *error = "x0vncserver: " + viewer.error();
    return false;
  }
  viewer.Start();
  Sleep(1500);  // the first full picture, and the server settles
  const bool ok = TypeAndTime(
      keys,
      [&] {
        viewer.Arm();
        return true;
      },
      [&](uint32_t keysym, bool down) { return viewer.SendKey(keysym, down); },
      [&](int timeout_ms) { return viewer.WaitForChange(timeout_ms); }, latencies, error);
  if (!ok && !viewer.error().empty()) *error += " (" + viewer.error() + ")";
  viewer.Stop();
  return ok;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

void BM_InputToPicture(benchmark::State& state, const std::string& codec, int width, int height) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  std::string error;
  const int keys = CountFromEnvironment("ZV_BENCH_E2E_KEYS", 200);
  const char* client_path = getenv("ZV_BENCH_E2E_CLIENT");
  const bool one_to_one = getenv("ZV_BENCH_E2E_ONE_TO_ONE") != nullptr;

  XDesktop desktop;
  if (!desktop.Start(width, height, &error)) return FailSetup(state, error);
  if (!desktop.StartXterm("zv-e2e", {"-geometry", "120x40+10+10", "-bg", "white", "-fg", "black"},
                          {"cat"}, &error) ||
      !desktop.Focus("zv-e2e", &error)) {
    return FailSetup(state, error);
  }
  setenv("DISPLAY", desktop.display().c_str(), 1);
  // Several threads open X connections; without XAUTHORITY libXau shares one buffer.
  setenv("XAUTHORITY", "/nonexistent/.Xauthority", 1);

  Latencies vnc;
  if (!MeasureVnc(desktop, keys, &vnc, &error)) return FailSetup(state, error);

  ProsodyServer::Options options;
  options.component = "directory";
  ProsodyServer server(options);
  if (!server.Start(&error)) return FailSetup(state, error);
  for (const char* user : {"host", "helper"}) {
    if (!server.AddAccount(user, &error)) return FailSetup(state, error);
  }
  DirectoryBotProcess bot(ZV_DIRECTORY_BOT);
  if (!bot.Start(server, server.dir() + "/directory.db", {}, &error))
    return FailSetup(state, error);

  SignalingSettings settings;
  settings.xmpp_host = "127.0.0.1";
  settings.xmpp_port = server.port();
  settings.ca_file = server.ca_file();
  settings.auth_namespace = SignalingSettings::Get().auth_namespace;
  settings.directory_bot_jid = server.component_domain();
  settings.logging_bot_jid = server.component_domain();

  XDesktop helper;
  if (!helper.Start(kHelperWidth, kHelperHeight, &error)) return FailSetup(state, error);
  base::ScopedTempDir work("zv-e2e-");
  if (!work.valid()) return FailSetup(state, "no temporary folder");
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  {
    SharingHost host;
    const std::string host_token = server.IssueToken("host@" + server.domain(), 3600, &error);
    if (!host.Start(settings, "host@" + server.domain(), host_token, &error)) {
      return FailSetup(state, error);
    }
    const std::string dir = work.path();
    WriteFile(dir + "/token", server.IssueToken("helper@" + server.domain(), 3600, &error));
    WriteFile(dir + "/code", host.access_code() + "\n");
    std::vector<std::string> argv = {client_path ? client_path : ZV_CLIENT,
                                     "--server",
                                     "127.0.0.1:" + std::to_string(server.port()),
                                     "--jid",
                                     "helper@" + server.domain(),
                                     "--token-file",
                                     dir + "/token",
                                     "--ca-file",
                                     server.ca_file(),
                                     "--directory",
                                     server.component_domain(),
                                     "--access-code-file",
                                     dir + "/code",
                                     "--codec",
                                     codec,
                                     "--log-file",
                                     dir + "/client.log"};
    if (one_to_one) argv.push_back("--one-to-one");
    setenv("XDG_STATE_HOME", dir.c_str(), 1);
    ChildProcess client(argv, helper.display(), dir + "/client.err");
    // The host's threads and this loop (the host's signalling relay) run while we wait.
    std::atomic<bool> pictured{false};
    std::thread wait([&] {
      pictured = client.WaitForLine("zevodederi-client: first picture", 60000).has_value();
    });
    base::RunLoopUntil([&] { return pictured.load(); }, base::TimeDelta::FromSeconds(60));
    wait.join();
    if (!pictured) {
      std::ifstream err(dir + "/client.err");
      std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      return FailSetup(state, "the client did not show the first picture: " + text);
    }
    WindowWatcher watcher;
    if (!watcher.Start(helper.display(), "zevodederi-client", kStatusLineHeight, &error)) {
      return FailSetup(state, error);
    }
    Sleep(1000);

    const double client_cpu0 = ProcessCpuSeconds(client.pid());
    const double x_cpu0 = ProcessCpuSeconds(helper.server_pid());
    const Clock::time_point start = Clock::now();
    Latencies ours;
    bool ok = false;
    for (auto _ : state) {
      ok = TypeAndTime(
          keys, [&] { return watcher.Arm(); },
          [&](uint32_t keysym, bool down) { return watcher.Key(keysym, down); },
          [&](int timeout_ms) { return watcher.WaitForChange(timeout_ms); }, &ours, &error);
      state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok) return FailSetup(state, "our client: " + error);
    state.counters["p50_ms"] = ours.Quantile(0.5);
    state.counters["p95_ms"] = ours.Quantile(0.95);
    state.counters["max_ms"] = ours.Max();
    state.counters["vnc_p50_ms"] = vnc.Quantile(0.5);
    state.counters["vnc_p95_ms"] = vnc.Quantile(0.95);
    state.counters["vnc_max_ms"] = vnc.Max();
    state.counters["client_cpu_pct"] =
        100 * (ProcessCpuSeconds(client.pid()) - client_cpu0) / seconds;
    state.counters["client_x_cpu_pct"] =
        100 * (ProcessCpuSeconds(helper.server_pid()) - x_cpu0) / seconds;
    state.counters["keys"] = static_cast<double>(ours.ms.size());
    state.SetLabel(codec + ", " + std::to_string(width) + "x" + std::to_string(height) +
                   (one_to_one ? ", 1:1" : ", scaled"));
    client.Signal(SIGTERM);
    client.Wait(10000);
  }
  // The closed XMPP clients are deleted by tasks already posted.
  base::RunLoopUntil([] { return false; }, base::TimeDelta::FromMilliseconds(100));
}

void RegisterAll() {
  std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1920, 1080}};
  if (getenv("ZV_BENCH_E2E_SMOKE")) sizes.pop_back();  // the suite's short run
  for (const char* codec : {"vp8", "screen"}) {
    for (const auto& [width, height] : sizes) {
      const std::string name = std::string("BM_InputToPicture/") + codec + "/" +
                               std::to_string(width) + "x" + std::to_string(height);
      benchmark::RegisterBenchmark(name.c_str(), BM_InputToPicture, std::string(codec), width,
                                   height)
          ->UseManualTime()
          ->Unit(benchmark::kSecond)
          ->Iterations(1);
    }
  }
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  duvazedi::RegisterAll();
  return duvazedi::RunBenchmarks(argc, argv);
}
