// Real desktop work, streamed by our host and by a VNC server in the same run.
//
// For each workload (an xterm typing, text scrolling in an xterm, an xterm dragged across
// the screen, a window of moving natural pixels, a browser scrolling a long page, an
// editor with syntax colours, a coloured listing dragged over a photographed desktop, a
// still desktop) and screen size, a private Xvfb runs the
// real X clients for a fixed time (ZV_DESKTOP_SECONDS, default 10). Meanwhile:
//  - our host (capturer, screen recorder, the codec under test) streams the screen through
//    real channels (ICE on loopback, PseudoTCP, TLS + HMAC) to a client on this thread
//    that decodes every frame;
//  - x0vncserver shares the same display with a minimal byte-counting RFB reader that asks
//    for Tight, ZRLE and CopyRect.
// The measured time starts once the video stream is past its opening (the transport sends
// a stream's first 16 KB of segments twice, which typing takes some 15 s to use up).
// Counters, per second of the measured time:
//   bytes_per_s      what our host sent as datagram payload on all channels (above UDP:
//                    PseudoTCP, TLS, framing, messages)
//   data_bytes_per_s the encoded video data alone (VideoPacket.data), to show the overhead
//   host_cpu_pct     CPU of the host's threads (capture, encode, network, desktop), in % of
//                    one core
//   encode_cpu_pct   the encode thread's part of it
//   vnc_bytes_per_s  what the RFB reader read from x0vncserver (RFB messages above TCP)
//   vnc_cpu_pct      CPU of the x0vncserver process
//   bytes_vs_vnc, cpu_vs_vnc  the ratios
// On the still desktop each side is counted from the start of its session instead, first
// picture included (there is nothing else to count).
//   psnr_db          the client's last picture against the screen once the work stopped
//                    (99 = identical)
//   text_exact_pct   the share of text pixels the client shows exactly 1 s after the work
//                    stopped (100 = all)
//   still_exact_s    seconds from the work stopping until the client's picture equals the
//                    screen (3 = not within 3 s)
// ZV_DESKTOP_PNG_DIR=dir also writes both pictures there, to look at the text.
// ZV_DESKTOP_SMOKE=1 runs the smaller screen only.
// The executable also runs as the text source inside the xterms (--zv-child=...).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "base/waitable_event.h"
#include "bench/desktop/desktop_workload.h"
#include "bench/desktop/rfb_byte_counter.h"
#include "bench/desktop/vnc_server.h"
#include "bench/desktop/wire_counter.h"
#include "duvazedi/codec/decoder.h"
#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/encoder.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/screen_recorder.h"
#include "duvazedi/host/encoder_factory.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/it2me_host_authenticator_factory.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/auth/testing/auth_test_util.h"
#include "duvazedi/protocol/connection_to_client.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/transport/testing/loopback_transport_options.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "tests/support/xvfb_process.h"
#include "tools/common/png_file.h"
#include "xmpp/constants.h"

namespace duvazedi {
namespace {

using protocol::ChannelConfig;

const char kAccessCode[] = "246813579135";
// Past the video stream's opening, whose first 16 KB of segments go out twice.
constexpr int64_t kVideoOpeningBytes = 40 * 1024;
constexpr int kMaxOpeningSeconds = 30;
// The encode thread's name as the system keeps it (15 characters); codec threads it
// starts inherit it.
const char kEncodeThread[] = "ZevodederiEncod";
std::string g_self;
bool g_failed = false;

int MeasuredSeconds() {
  const char* text = getenv("ZV_DESKTOP_SECONDS");
  const int seconds = text ? atoi(text) : 10;
  return seconds > 0 ? seconds : 10;
}

// CPU time in seconds of the threads of process |pid| whose name starts with |prefix|
// (all threads when it is empty), from the scheduler's nanosecond counters.
double CpuSeconds(pid_t pid, const std::string& prefix) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return 0;
  double total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    if (!prefix.empty()) {
      std::ifstream comm(task + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
    }
    std::ifstream schedstat(task + "/schedstat");
    double nanoseconds = 0;
    if (schedstat >> nanoseconds) total += nanoseconds / 1e9;
  }
  closedir(dir);
  return total;
}

// The process and its descendants (x0vncserver is a wrapper that runs the server).
double TreeCpuSeconds(pid_t root) {
  std::vector<pid_t> tree = {root};
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  std::vector<std::pair<pid_t, pid_t>> parents;
  while (dirent* entry = readdir(dir)) {
    const pid_t pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state;
    int parent = 0;
    if (sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &parent) == 2) {
      parents.emplace_back(pid, parent);
    }
  }
  closedir(dir);
  for (size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  double total = 0;
  for (pid_t pid : tree) total += CpuSeconds(pid, "");
  return total;
}

// Hands what one side sends to the other side's thread, stamped with the sender's JID as
// a server would.
class RelaySignalStrategy : public FakeSignalStrategy {
 public:
  explicit RelaySignalStrategy(const std::string& jid) : FakeSignalStrategy(jid), jid_(jid) {}
  void set_peer(RelaySignalStrategy* peer, scoped_refptr<base::MessageLoopProxy> loop) {
    peer_ = peer;
    peer_loop_ = std::move(loop);
  }
  bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) override {
    stanza->SetAttr(xmpp::kQnFrom, jid_);
    std::shared_ptr<xmpp::XmlElement> shared(std::move(stanza));
    RelaySignalStrategy* peer = peer_;
    peer_loop_->PostTask("RelaySignalStrategy",
                         base::Closure([peer, shared] { peer->Deliver(*shared); }));
    return true;
  }

 private:
  std::string jid_;
  RelaySignalStrategy* peer_ = nullptr;
  scoped_refptr<base::MessageLoopProxy> peer_loop_;
};

// Our host for one client, as the real one is put together: created, used and destroyed
// on the host's network thread.
class BenchHost : public protocol::SessionManager::Listener,
                  public protocol::ConnectionToClient::EventHandler {
 public:
  BenchHost(HostContext* context, Capturer* capturer, RelaySignalStrategy* signal)
      : context_(context), capturer_(capturer) {
    auto options = protocol::LoopbackTransportOptions(false);
    options.on_datagram_sent = [this](const std::string& channel, size_t bytes) {
      sent_bytes_ += bytes;
      if (channel == "video") video_bytes_ += bytes;
    };
    manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(options));
    manager_->Init(signal, this, protocol::NetworkSettings());
    manager_->set_authenticator_factory(std::make_unique<protocol::It2MeHostAuthenticatorFactory>(
        protocol::test::HostCredentials::Get().cert, *protocol::test::HostCredentials::Get().key,
        kAccessCode));
  }

  // Stops the recorder, then closes the connection and the session manager; |done| is
  // signalled on the network thread.
  void Shutdown(std::shared_ptr<base::WaitableEvent> done) {
    auto finish = [this, done] {
      if (connection_) connection_->Disconnect();
      connection_.reset();
      manager_->Close();
      manager_.reset();
      done->Signal();
    };
    if (!recorder_) {
      finish();
      return;
    }
    if (connection_) recorder_->RemoveConnection(connection_.get());
    scoped_refptr<base::MessageLoopProxy> network = context_->network_message_loop();
    scoped_refptr<ScreenRecorder> recorder = std::move(recorder_);
    recorder->Stop(base::Closure([network, finish, recorder] {
      network->PostTask("duvazedi::BenchHost::Shutdown", base::Closure(finish));
    }));
  }

  int64_t sent_bytes() const { return sent_bytes_.load(); }
  int64_t video_bytes() const { return video_bytes_.load(); }

  void OnSessionManagerReady() override {}
  void OnIncomingSession(protocol::Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    protocol::SessionConfig config;
    if (connection_ || !CreateHostSessionConfig()->Select(session->candidate_config(), &config)) {
      *response = protocol::SessionManager::INCOMPATIBLE;
      return;
    }
    session->set_config(config);
    connection_ = std::make_unique<protocol::ConnectionToClient>(session);
    connection_->SetEventHandler(this);
    *response = protocol::SessionManager::ACCEPT;
  }
  void OnConnectionOpened(protocol::ConnectionToClient* connection) override {
    recorder_ = base::MakeRefCounted<ScreenRecorder>(
        context_->main_message_loop(), context_->encode_message_loop(),
        context_->network_message_loop(), capturer_, CreateEncoder(connection->session()->config()),
        connection->session()->config().extensions().max_fps());
    recorder_->AddConnection(connection);
    recorder_->Start();
  }
  void OnConnectionClosed(protocol::ConnectionToClient*) override {}
  void OnConnectionFailed(protocol::ConnectionToClient*, protocol::ErrorCode) override {}
  void OnSequenceNumberUpdated(protocol::ConnectionToClient*, int64_t) override {}
  void OnRouteChange(protocol::ConnectionToClient*, const std::string&,
                     const protocol::TransportRoute&) override {}

 private:
  HostContext* const context_;
  Capturer* const capturer_;
  std::unique_ptr<protocol::JingleSessionManager> manager_;
  std::unique_ptr<protocol::ConnectionToClient> connection_;
  scoped_refptr<ScreenRecorder> recorder_;
  std::atomic<int64_t> sent_bytes_{0};
  std::atomic<int64_t> video_bytes_{0};
};

// The helper's side on this thread: offers one video codec and decodes what arrives.
class BenchClient : public protocol::ConnectionToHost::EventHandler, public protocol::VideoStub {
 public:
  // |max_fps|: the frame rate asked for (the "frame-rate" extension); 0 asks nothing.
  BenchClient(RelaySignalStrategy* signal, const std::string& host_jid, ChannelConfig::Codec codec,
              int max_fps)
      : decoder_(codec == ChannelConfig::CODEC_SCREEN
                     ? std::make_unique<DecoderScreen>()
                     : Decoder::Create(VideoPacketFormat::ENCODING_VP8)) {
    manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(
            protocol::LoopbackTransportOptions(true)));
    manager_->Init(signal, nullptr, protocol::NetworkSettings());
    auto offer = protocol::CandidateSessionConfig::CreateDefault();
    *offer->mutable_video_configs() = protocol::CandidateSessionConfig::VideoConfigsFor(codec);
    if (max_fps > 0) offer->mutable_extensions()->AddFrameRate(max_fps);
    auto session = manager_->Connect(
        host_jid,
        protocol::NegotiatingAuthenticator::CreateForClient(
            "tag", kAccessCode,
            {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
        std::move(offer), protocol::Session::StateChangeCallback([](protocol::Session::State) {}));
    connection_ = std::make_unique<protocol::ConnectionToHost>(std::move(session), this, this);
  }
  ~BenchClient() override {
    connection_.reset();
    manager_->Close();
  }

  bool failed() const { return failed_; }
  int frames() const { return frames_; }
  int64_t data_bytes() const { return data_bytes_; }
  const std::string& error() const { return error_; }

  // The last picture, as RGB.
  RgbImage Picture() const {
    RgbImage image;
    image.width = decoder_->size().width();
    image.height = decoder_->size().height();
    image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
    const std::vector<uint8_t>& bgrx = decoder_->picture();
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
      image.rgb[3 * i] = bgrx[4 * i + 2];
      image.rgb[3 * i + 1] = bgrx[4 * i + 1];
      image.rgb[3 * i + 2] = bgrx[4 * i];
    }
    return image;
  }

  void OnConnectionOpened(protocol::ConnectionToHost*) override {}
  void OnConnectionClosed(protocol::ConnectionToHost*) override {}
  void OnConnectionFailed(protocol::ConnectionToHost*, protocol::ErrorCode) override {
    Fail("the session failed");
  }
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override {
    data_bytes_ += packet->data().size();
    std::string error;
    if (!decoder_->DecodePacket(*packet, &error)) Fail(error);
    if (packet->flags() & VideoPacket::END_OF_FRAME) ++frames_;
    done.Run();
  }
  int GetPendingPackets() override { return 0; }

 private:
  void Fail(const std::string& error) {
    if (error_.empty()) error_ = error;
    failed_ = true;
  }

  const std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<protocol::JingleSessionManager> manager_;
  std::unique_ptr<protocol::ConnectionToHost> connection_;
  int frames_ = 0;
  int64_t data_bytes_ = 0;
  bool failed_ = false;
  std::string error_;
};

bool GrabScreen(const std::string& display, RgbImage* image) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                        screen->width_in_pixels, screen->height_in_pixels, ~0u),
                          nullptr);
  bool ok = false;
  if (reply) {
    image->width = screen->width_in_pixels;
    image->height = screen->height_in_pixels;
    const uint8_t* data = xcb_get_image_data(reply);
    const size_t pixels = static_cast<size_t>(image->width) * image->height;
    if (static_cast<size_t>(xcb_get_image_data_length(reply)) >= pixels * 4) {
      image->rgb.resize(pixels * 3);
      for (size_t i = 0; i < pixels; ++i) {
        image->rgb[3 * i] = data[4 * i + 2];
        image->rgb[3 * i + 1] = data[4 * i + 1];
        image->rgb[3 * i + 2] = data[4 * i];
      }
      ok = true;
    }
    free(reply);
  }
  xcb_disconnect(connection);
  return ok;
}

double Psnr(const RgbImage& a, const RgbImage& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  double squared = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    squared += d * d;
  }
  if (squared == 0) return 99;
  return std::min(99.0, 10 * std::log10(255.0 * 255.0 * a.rgb.size() / squared));
}

const char* CodecName(ChannelConfig::Codec codec) {
  return codec == ChannelConfig::CODEC_SCREEN ? "screen" : "vp8";
}

// Runs the loop of this thread (the client's) for |ms|.
void RunFor(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  base::RunLoopUntil([until] { return std::chrono::steady_clock::now() >= until; },
                     base::TimeDelta::FromMilliseconds(ms + 1000));
}

void Fail(benchmark::State& state, const std::string& error) {
  g_failed = true;
  state.SkipWithError(error.c_str());
}

// After the work stops: text_exact_pct, the share of the text pixels (DesktopWorkload::
// TextMask) that the client shows exactly one second later, and still_exact_s, how long
// until the client's whole picture equals the screen (MaxStillSeconds when it never
// does). Leaves the last screen and picture in |screen| and |picture|.
constexpr double kTextExactAfterSeconds = 1.0;
// Past the target of 2 s; the suite's short run waits less (VP8 never gets there).
double MaxStillSeconds() { return getenv("ZV_DESKTOP_SMOKE") ? 1.5 : 3.0; }
constexpr int kStillPollMs = 100;

bool MeasureStill(benchmark::State& state, DesktopWorkload* work, const std::string& display,
                  const BenchClient& client, RgbImage* screen, RgbImage* picture) {
  std::vector<uint8_t> text;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double exact_at = -1, text_pct = -1;
  while (exact_at < 0 || text_pct < 0) {
    RunFor(kStillPollMs);
    const double now = elapsed();
    if (!GrabScreen(display, screen)) {
      Fail(state, "cannot read the screen back");
      return false;
    }
    *picture = client.Picture();
    if (exact_at < 0 && screen->rgb == picture->rgb) exact_at = now;
    if (text_pct < 0 && (now >= kTextExactAfterSeconds || exact_at >= 0)) {
      if (!work->TextMask(&text, &error)) {
        Fail(state, error);
        return false;
      }
      size_t text_pixels = 0, exact = 0;
      for (size_t i = 0; i < text.size() && 3 * i + 2 < screen->rgb.size(); ++i) {
        if (!text[i]) continue;
        ++text_pixels;
        exact += picture->rgb.size() == screen->rgb.size() &&
                 std::memcmp(&screen->rgb[3 * i], &picture->rgb[3 * i], 3) == 0;
      }
      text_pct = text_pixels ? 100.0 * exact / text_pixels : 100;
    }
    if (exact_at < 0 && now >= MaxStillSeconds()) exact_at = MaxStillSeconds();
  }
  state.counters["text_exact_pct"] = text_pct;
  state.counters["still_exact_s"] = exact_at;
  return true;
}

void BM_Desktop(benchmark::State& state, Workload workload, int width, int height,
                ChannelConfig::Codec codec, int max_fps) {
  logging::SetMinLogLevel(logging::LOG_ERROR);
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  protocol::test::HostCredentials::Get();
  const int seconds = MeasuredSeconds();
  for (auto _ : state) {
    XvfbProcess xvfb;
    if (!xvfb.Start(std::to_string(width) + "x" + std::to_string(height) + "x24")) {
      Fail(state, "Xvfb: " + xvfb.error());
      return;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    DesktopWorkload work(g_self, xvfb.display(), width, height);
    if (max_fps > 0) work.set_step_interval_ms(1000 / max_fps);
    std::string error;
    if (!work.Start(workload, &error)) {
      Fail(state, error);
      return;
    }
    RunFor(1500);  // the xterms draw their first screen

    VncServer vnc;
    const int port = FreeTcpPort();
    if (!vnc.Start(xvfb.display(), port)) {
      Fail(state, "cannot start x0vncserver (is tigervnc-scraping-server installed?)");
      return;
    }
    WireCounter wire;
    std::string wire_error;
    const bool counting = wire.Start(&wire_error);
    if (counting) wire.CountTcpPort(WireCounter::kVnc, static_cast<uint16_t>(port));
    RfbByteCounter rfb;
    if (!rfb.Connect(port, 10000)) {
      Fail(state, "x0vncserver: " + rfb.error());
      return;
    }
    rfb.Start();

    std::unique_ptr<Capturer> capturer = Capturer::Create();
    if (!capturer) {
      Fail(state, "cannot capture " + xvfb.display());
      return;
    }
    auto context = std::make_unique<HostContext>(nullptr, nullptr);
    if (!context->Start()) {
      Fail(state, "cannot start the host threads");
      return;
    }
    scoped_refptr<base::MessageLoopProxy> network = context->network_message_loop();
    RelaySignalStrategy host_signal("host@example.com/zevodederi");
    RelaySignalStrategy client_signal("helper@example.com/client");
    host_signal.set_peer(&client_signal, loop.message_loop_proxy());
    client_signal.set_peer(&host_signal, network);
    BenchHost* host = nullptr;
    auto created = std::make_shared<base::WaitableEvent>(true, false);
    network->PostTask("duvazedi::BenchHost::BenchHost", base::Closure([&] {
                        host = new BenchHost(context.get(), capturer.get(), &host_signal);
                        created->Signal();
                      }));
    created->Wait();
    {
      BenchClient client(&client_signal, host_signal.GetLocalJid(), codec, max_fps);
      // The channels' UDP sockets are counted as they appear, so that a whole session's
      // bytes are (a still desktop's first picture).
      if (!base::RunLoopUntil(
              [&] {
                if (counting) wire.CountUdpPorts(WireCounter::kOurs, OwnUdpPorts());
                return client.frames() > 0 || client.failed();
              },
              base::TimeDelta::FromSeconds(30)) ||
          client.failed()) {
        Fail(state, "our stream did not start: " + client.error());
      } else {
        // A still desktop costs what its first picture costs: both sides are counted from
        // the start of their sessions. Elsewhere the steady state is measured.
        const bool whole_session = workload == Workload::kStill;
        if (!whole_session) {
          RunFor(1000);  // past the first full screens
          // The transport sends each stream's first 16 KB of segments twice (for lossy
          // links); typing takes a while to get past that.
          base::RunLoopUntil([&] { return host->video_bytes() >= kVideoOpeningBytes; },
                             base::TimeDelta::FromSeconds(kMaxOpeningSeconds));
        }
        // Every UDP socket of this process is the host's or the client's channels'.
        if (counting) wire.CountUdpPorts(WireCounter::kOurs, OwnUdpPorts());
        const int64_t wire0 = whole_session ? 0 : wire.bytes(WireCounter::kOurs),
                      vnc_wire0 = whole_session ? 0 : wire.bytes(WireCounter::kVnc);
        const auto start = std::chrono::steady_clock::now();
        const int64_t bytes0 = whole_session ? 0 : host->sent_bytes(),
                      data0 = whole_session ? 0 : client.data_bytes(),
                      vnc0 = whole_session ? 0 : rfb.bytes();
        const double cpu0 = whole_session ? 0 : CpuSeconds(getpid(), "Zevodederi"),
                     vnc_cpu0 = whole_session ? 0 : TreeCpuSeconds(vnc.pid());
        const double encode_cpu0 = whole_session ? 0 : CpuSeconds(getpid(), kEncodeThread);
        const int frames0 = client.frames();
        RunFor(seconds * 1000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double bytes = static_cast<double>(host->sent_bytes() - bytes0) / wall;
        const double vnc_bytes = static_cast<double>(rfb.bytes() - vnc0) / wall;
        const double cpu = 100 * (CpuSeconds(getpid(), "Zevodederi") - cpu0) / wall;
        const double vnc_cpu = 100 * (TreeCpuSeconds(vnc.pid()) - vnc_cpu0) / wall;
        state.counters["bytes_per_s"] = bytes;
        state.counters["data_bytes_per_s"] =
            static_cast<double>(client.data_bytes() - data0) / wall;
        state.counters["frames_per_s"] = (client.frames() - frames0) / wall;
        state.counters["host_cpu_pct"] = cpu;
        state.counters["encode_cpu_pct"] =
            100 * (CpuSeconds(getpid(), kEncodeThread) - encode_cpu0) / wall;
        state.counters["vnc_bytes_per_s"] = vnc_bytes;
        state.counters["vnc_cpu_pct"] = vnc_cpu;
        state.counters["bytes_vs_vnc"] = vnc_bytes > 0 ? bytes / vnc_bytes : 0;
        state.counters["cpu_vs_vnc"] = vnc_cpu > 0 ? cpu / vnc_cpu : 0;
        if (counting) {
          // At the IP level, both directions: what a link between the two really carries.
          const double wire_bytes = (wire.bytes(WireCounter::kOurs) - wire0) / wall;
          const double vnc_wire_bytes = (wire.bytes(WireCounter::kVnc) - vnc_wire0) / wall;
          state.counters["wire_bytes_per_s"] = wire_bytes;
          state.counters["vnc_wire_bytes_per_s"] = vnc_wire_bytes;
          state.counters["wire_vs_vnc"] = vnc_wire_bytes > 0 ? wire_bytes / vnc_wire_bytes : 0;
        } else {
          state.SetLabel(wire_error);
        }
        if (max_fps > 0) state.counters["fps"] = (client.frames() - frames0) / wall;
        state.SetIterationTime(wall);

        work.Freeze();
        RgbImage screen, picture;
        if (!MeasureStill(state, &work, xvfb.display(), client, &screen, &picture)) {
          // MeasureStill said why.
        } else {
          state.counters["psnr_db"] = Psnr(screen, picture);
          if (const char* dir = getenv("ZV_DESKTOP_PNG_DIR")) {
            const std::string name = std::string(dir) + "/" + WorkloadName(workload) + "-" +
                                     std::to_string(width) + "x" + std::to_string(height) + "-";
            WritePngFile(name + "display.png", screen, &error);
            WritePngFile(name + CodecName(codec) + ".png", picture, &error);
          }
        }
        if (client.failed()) Fail(state, "our client: " + client.error());
        if (!rfb.error().empty()) Fail(state, "RFB reader: " + rfb.error());
      }
    }
    auto stopped = std::make_shared<base::WaitableEvent>(true, false);
    network->PostTask("duvazedi::BenchHost::Shutdown",
                      base::Closure([host, stopped] { host->Shutdown(stopped); }));
    while (!stopped->TimedWait(base::TimeDelta::FromMilliseconds(10))) loop.RunUntilIdle();
    auto deleted = std::make_shared<base::WaitableEvent>(true, false);
    network->PostTask("duvazedi::BenchHost::~BenchHost", base::Closure([host, deleted] {
                        delete host;
                        deleted->Signal();
                      }));
    deleted->Wait();
    loop.RunUntilIdle();
    context.reset();
    capturer.reset();
    rfb.Stop();
    work.Stop();
  }
}

// Natural pixels changing 60 times a second (the panning picture, a listing dragged over a
// photograph) for a client that asks for 60 frames a second: fps says what it got.
void RegisterFrameRate(const std::pair<int, int>& size) {
  constexpr int kFramesPerSecond = 60;
  const bool smoke = getenv("ZV_DESKTOP_SMOKE") != nullptr;
  const std::pair<int, int> at = smoke ? size : std::pair{1920, 1080};
  for (Workload workload : {Workload::kNatural, Workload::kDragOverPhoto}) {
    for (ChannelConfig::Codec codec : {ChannelConfig::CODEC_VP8, ChannelConfig::CODEC_SCREEN}) {
      // The suite's short run proves the asking once.
      if (smoke && (workload != Workload::kNatural || codec != ChannelConfig::CODEC_SCREEN)) {
        continue;
      }
      const std::string name = std::string("BM_Desktop/") + WorkloadName(workload) + "_" +
                               std::to_string(kFramesPerSecond) + "fps/" +
                               std::to_string(at.first) + "x" + std::to_string(at.second) + "/" +
                               CodecName(codec);
      benchmark::RegisterBenchmark(name.c_str(), BM_Desktop, workload, at.first, at.second, codec,
                                   kFramesPerSecond)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
}

void RegisterAll() {
  const Workload workloads[] = {Workload::kTyping,        Workload::kScrolling, Workload::kDragging,
                                Workload::kNatural,       Workload::kPage,      Workload::kEditing,
                                Workload::kDragOverPhoto, Workload::kStill};
  // The suite's short run (ZV_DESKTOP_SMOKE) proves the machinery on the small screen.
  std::vector<std::pair<int, int>> sizes = {{1280, 720}, {1280, 1024}, {1920, 1080}, {2560, 1440}};
  if (getenv("ZV_DESKTOP_SMOKE")) sizes.resize(1);
  const ChannelConfig::Codec codecs[] = {ChannelConfig::CODEC_VP8, ChannelConfig::CODEC_SCREEN};
  for (Workload workload : workloads) {
    for (const auto& size : sizes) {
      for (ChannelConfig::Codec codec : codecs) {
        const std::string name = std::string("BM_Desktop/") + WorkloadName(workload) + "/" +
                                 std::to_string(size.first) + "x" + std::to_string(size.second) +
                                 "/" + CodecName(codec);
        benchmark::RegisterBenchmark(name.c_str(), BM_Desktop, workload, size.first, size.second,
                                     codec, 0)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  RegisterFrameRate(sizes.back());
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  int status = 0;
  if (duvazedi::RunWorkloadChild(argc, argv, &status)) return status;
  base::AtExitManager at_exit;
  duvazedi::g_self = argv[0];
  if (duvazedi::g_self.find('/') == std::string::npos) {
    duvazedi::g_self = "/proc/self/exe";
  }
  char resolved[4096];
  if (realpath(duvazedi::g_self.c_str(), resolved)) duvazedi::g_self = resolved;
  signal(SIGPIPE, SIG_IGN);
  duvazedi::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return duvazedi::g_failed ? 1 : 0;
}
