// zevodederi-demo-client: the helper's side of the demo.
//
//   zevodederi-demo-client --server HOST:PORT --jid USER@DOMAIN (--token TOKEN|- | --token-file
//   FILE)
//                          --host-jid USER@DOMAIN/RESOURCE --access-code DIGITS
//                          [--seconds N] [--snapshot FILE.png] [--ca-file FILE]
//                          [--token-service SERVICE] [--local-address ADDR]...
//                          [--nat-traversal on|off]
//
// Signs in, opens a session to the host, proves the access code with SPAKE2, decodes the
// VP8 screen stream for N seconds (default 10) after the channels open, sends a few mouse
// moves, writes the last picture as a PNG and prints a summary. Each channel's route is
// printed ("route: video relay (...)"). A session whose channels are open outlives the
// signalling connection; a host that stops answering ends it within about 11 s. Exit
// status: 0 frames were received; 1 bad arguments; 2 sign-in failed; 3 authentication
// failed; 4 the session failed otherwise; 5 no picture was received or the snapshot
// could not be written; 6 interrupted; 7 the connection to the host was lost.
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/at_exit.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/time.h"
#include "base/timer.h"
#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "tools/common/session_error_text.h"
#include "tools/common/sign_in_failure.h"
#include "tools/demo/demo_args.h"
#include "tools/demo/demo_util.h"
#include "net/net_errors.h"
#include "tools/common/png_file.h"

namespace duvazedi {
namespace {

constexpr char kProgram[] = "zevodederi-demo-client";
constexpr char kUsage[] =
    "usage: zevodederi-demo-client --server HOST:PORT --jid USER@DOMAIN --token-file FILE|-\n"
    "                              --host-jid USER@DOMAIN/RESOURCE --access-code DIGITS\n"
    "                              [--seconds N] [--snapshot FILE.png] [--ca-file FILE]\n"
    "                              [--token-service SERVICE] [--local-address ADDR]...\n"
    "                              [--nat-traversal on|off]\n"
    "\n"
    "A client for the network tests, against zevodederi-demo-host. Helpers use\n"
    "zevodederi-client. Exit status: 0 frames were received; 1 bad arguments; 2 sign-in\n"
    "failed; 3 authentication failed; 4 the session failed otherwise; 5 no picture; 6\n"
    "interrupted; 7 the connection to the host was lost.\n";
constexpr int kSignInTimeoutSeconds = 20;
constexpr int kOpenTimeoutSeconds = 30;
constexpr int kMouseMoves = 8;

class DemoClient : public SignalStrategy::Listener,
                   public protocol::SessionManager::Listener,
                   public protocol::ConnectionToHost::EventHandler,
                   public protocol::VideoStub {
 public:
  explicit DemoClient(const ClientArgs& args) : args_(args) {}

  ~DemoClient() override {
    mouse_timer_.Stop();
    // Ends the session with a terminate message, so the host learns the client left.
    if (connection_) connection_->Disconnect();
    connection_.reset();
    if (session_manager_) session_manager_->Close();
    session_manager_.reset();
    if (strategy_) {
      strategy_->RemoveListener(this);
      strategy_->Disconnect();
    }
  }

  // Runs the whole visit on the current (GLib) loop; answers the exit status.
  int Run() {
    SignalingSettings settings = SignalingSettings::Get();
    settings.xmpp_host = args_.sign_in.server_host;
    settings.xmpp_port = args_.sign_in.server_port;
    settings.ca_file = args_.sign_in.ca_file;
    XmppSocketAdapter::Settings adapter_settings;
    adapter_settings.ca_file = args_.sign_in.ca_file;
    strategy_ = std::make_unique<XmppSignalStrategy>(
        nullptr, args_.sign_in.jid, args_.sign_in.token, args_.sign_in.token_service, settings,
        [adapter_settings](const xmpp::XmppClientSettings&) -> std::unique_ptr<xmpp::AsyncStream> {
          return std::make_unique<XmppSocketAdapter>(adapter_settings);
        });
    strategy_->AddListener(this);
    deadline_.Start(base::TimeDelta::FromSeconds(kSignInTimeoutSeconds), [this] {
      Fail(2, "sign-in failed: no answer from " + args_.sign_in.server_host + " within " +
                  std::to_string(kSignInTimeoutSeconds) + " s");
    });
    strategy_->Connect();
    while (!finished_) base::MessageLoop::current()->Run();
    return status_;
  }

  void Interrupt() { Fail(6, "interrupted"); }

  // The summary lines, once Run has returned; nothing when the channels never opened.
  void PrintSummary() {
    if (!opened_) return;
    const double streamed_seconds =
        opened_
            ? (last_packet_time_.is_null() ? 0.0 : (last_packet_time_ - open_time_).InSecondsF())
            : 0.0;
    Print("", "Frames received: " + std::to_string(frames_) + " (" +
                  std::to_string(decoder_.frames()) + " decoded pictures)");
    Print("", "Bytes received: " + std::to_string(bytes_) + " (" +
                  std::to_string(frames_ ? bytes_ / frames_ : 0) + " per frame, largest " +
                  std::to_string(largest_frame_) + ")");
    char fps[32];
    snprintf(fps, sizeof(fps), "%.1f", streamed_seconds > 0 ? frames_ / streamed_seconds : 0.0);
    Print("", std::string("Frame rate: ") + fps + " fps");
    if (!first_picture_time_.is_null()) {
      Print("",
            "First frame: " + std::to_string((first_picture_time_ - open_time_).InMilliseconds()) +
                " ms after the channels opened, " +
                std::to_string((first_picture_time_ - connect_time_).InMilliseconds()) +
                " ms after the session request (first packet after " +
                std::to_string((first_packet_time_ - open_time_).InMilliseconds()) + " ms)");
    }
    if (!decoder_.size().is_empty()) {
      Print("", "Screen: " + std::to_string(decoder_.size().width()) + "x" +
                    std::to_string(decoder_.size().height()));
    }
    Print("", "Mouse moves sent: " + std::to_string(mouse_moves_) +
                  (mouse_moves_ ? ", last to (" + std::to_string(last_mouse_x_) + ", " +
                                      std::to_string(last_mouse_y_) + ")"
                                : std::string()));
    if (!snapshot_written_.empty()) Print("", "Snapshot: " + snapshot_written_);
  }

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    if (finished_) return;
    if (state == SignalStrategy::CONNECTED && !session_manager_) {
      StartSession();
    } else if (state == SignalStrategy::DISCONNECTED) {
      if (opened_) {
        // The channels do not need the server; the visit goes on without it.
        Print(kProgram, "signalling connection lost; the session goes on");
      } else if (session_manager_) {
        Fail(4, "signalling connection lost");
      } else {
        Fail(2, "sign-in failed: " + DescribeSignInFailure());
      }
    }
  }

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override { OpenSession(); }
  void OnIncomingSession(protocol::Session*,
                         protocol::SessionManager::IncomingSessionResponse* response) override {
    *response = protocol::SessionManager::DECLINE;  // a client takes no sessions
  }

  // protocol::ConnectionToHost::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToHost*) override {
    opened_ = true;
    open_time_ = base::TimeTicks::Now();
    Print("", "Channels opened: " + std::to_string((open_time_ - connect_time_).InMilliseconds()) +
                  " ms after the session request");
    Print(kProgram, "connected to " + args_.host_jid + "; receiving the screen for " +
                        std::to_string(args_.seconds) + " s");
    deadline_.Start(base::TimeDelta::FromSeconds(args_.seconds), [this] { Complete(); });
    mouse_timer_.Start(base::TimeDelta::FromMilliseconds(300), [this] { SendMouseMove(); });
  }
  void OnConnectionClosed(protocol::ConnectionToHost*) override {
    if (finished_) return;  // our own Disconnect, or after the end
    if (opened_) {
      Print(kProgram, "the host closed the connection");
      Complete();
    } else {
      Fail(4, "the host closed the session");
    }
  }
  void OnConnectionFailed(protocol::ConnectionToHost*, protocol::ErrorCode error) override {
    if (finished_) return;
    if (opened_) {
      Fail(7, connection_->lost_channel_error() == net::ERR_TIMED_OUT
                  ? "lost the connection to the host: nothing heard from it for 10 s (the host "
                    "stopped, or the network between the two failed)"
                  : std::string("lost the connection to the host: ") + SessionErrorText(error));
    } else if (error == protocol::AUTHENTICATION_FAILED) {
      Fail(3, "Authentication failed");
    } else {
      Fail(4, std::string("session failed: ") + SessionErrorText(error));
    }
  }

  // protocol::VideoStub:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override {
    last_packet_time_ = base::TimeTicks::Now();
    if (first_packet_time_.is_null()) first_packet_time_ = last_packet_time_;
    bytes_ += packet->data().size();
    largest_frame_ = std::max<int64_t>(largest_frame_, packet->data().size());
    if (packet->has_format() && packet->format().has_encoding() &&
        packet->format().encoding() != VideoPacketFormat::ENCODING_VP8) {
      done.Run();
      Fail(4, "the host sent video that is not VP8");
      return;
    }
    if (!packet->data().empty()) {
      std::string error;
      if (!decoder_.DecodePacket(*packet, &error)) {
        if (++decode_errors_ == 1) Print(kProgram, error);
      } else if (first_picture_time_.is_null() && decoder_.frames() > 0) {
        first_picture_time_ = last_packet_time_;
      }
    }
    if (packet->flags() & VideoPacket::END_OF_FRAME) ++frames_;
    done.Run();
  }
  int GetPendingPackets() override { return 0; }

 private:
  void StartSession() {
    deadline_.Stop();
    protocol::LibjingleTransportFactory::Options options;
    options.controlling = true;
    options.local_addresses = args_.sign_in.local_addresses;
    session_manager_ = std::make_unique<protocol::JingleSessionManager>(
        std::make_unique<protocol::LibjingleTransportFactory>(options));
    protocol::NetworkSettings network_settings;
    network_settings.nat_traversal_mode = args_.sign_in.nat_traversal
                                              ? protocol::TransportConfig::NAT_TRAVERSAL_ENABLED
                                              : protocol::TransportConfig::NAT_TRAVERSAL_DISABLED;
    Print(kProgram,
          "signed in as " + strategy_->GetLocalJid() + "; connecting to " + args_.host_jid);
    connect_time_ = base::TimeTicks::Now();
    deadline_.Start(base::TimeDelta::FromSeconds(kOpenTimeoutSeconds), [this] {
      Fail(4, "session failed: the channels did not open within " +
                  std::to_string(kOpenTimeoutSeconds) + " s");
    });
    // Ready at once without NAT traversal, else once the server named its STUN and relay
    // services: the channels are made with them.
    session_manager_->Init(strategy_.get(), this, network_settings);
  }

  void OpenSession() {
    if (connection_ || finished_) return;
    std::unique_ptr<protocol::Session> session = session_manager_->Connect(
        args_.host_jid,
        protocol::NegotiatingAuthenticator::CreateForClient(
            "tag", args_.access_code,
            {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
        protocol::CandidateSessionConfig::CreateDefault(),
        protocol::Session::StateChangeCallback([](protocol::Session::State) {}));
    session->SetRouteChangeCallback(
        [this](const std::string& channel, const protocol::TransportRoute& route) {
          PrintRoute(kProgram, channel, route, &routes_);
        });
    connection_ = std::make_unique<protocol::ConnectionToHost>(std::move(session), this, this);
  }

  void SendMouseMove() {
    if (!connection_ || !connection_->is_open() || mouse_moves_ >= kMouseMoves) {
      mouse_timer_.Stop();
      return;
    }
    const int width = decoder_.size().is_empty() ? 640 : decoder_.size().width();
    const int height = decoder_.size().is_empty() ? 480 : decoder_.size().height();
    const double angle = 2 * M_PI * mouse_moves_ / kMouseMoves;
    protocol::MouseEvent event;
    event.set_x(static_cast<int>(width / 2 + width / 4 * std::cos(angle)));
    event.set_y(static_cast<int>(height / 2 + height / 4 * std::sin(angle)));
    connection_->InjectMouseEvent(event);
    last_mouse_x_ = event.x();
    last_mouse_y_ = event.y();
    ++mouse_moves_;
  }

  // The visit ran its course: keep the picture and end well, or say what was missing.
  void Complete() {
    if (finished_) return;
    if (decoder_.size().is_empty()) {
      Fail(5, "no picture was received from the host");
      return;
    }
    if (!args_.snapshot.empty()) {
      std::string error;
      if (!WritePngFile(args_.snapshot,
                        RgbImageFromRgb32(decoder_.picture().data(), decoder_.size().width(),
                                          decoder_.size().height()),
                        &error)) {
        Fail(5, error);
        return;
      }
      snapshot_written_ = args_.snapshot;
    }
    Finish(0);
  }

  void Fail(int status, const std::string& message) {
    if (finished_) return;
    Print(kProgram, message);
    Finish(status);
  }

  void Finish(int status) {
    status_ = status;
    finished_ = true;
    deadline_.Stop();
    mouse_timer_.Stop();
    base::MessageLoop::current()->Quit();
  }

  const ClientArgs args_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<protocol::JingleSessionManager> session_manager_;
  std::unique_ptr<protocol::ConnectionToHost> connection_;
  DecoderVp8 decoder_;
  base::OneShotTimer deadline_;
  base::RepeatingTimer mouse_timer_;
  bool finished_ = false;
  bool opened_ = false;
  int status_ = 0;
  int frames_ = 0;
  int decode_errors_ = 0;
  int mouse_moves_ = 0;
  int last_mouse_x_ = 0;
  int last_mouse_y_ = 0;
  int64_t bytes_ = 0;
  int64_t largest_frame_ = 0;
  std::string snapshot_written_;
  std::map<std::string, std::string> routes_;  // channel -> route last printed
  base::TimeTicks connect_time_, open_time_, first_packet_time_, first_picture_time_,
      last_packet_time_;
};

gboolean OnSignal(gpointer data) {
  static_cast<DemoClient*>(data)->Interrupt();
  return G_SOURCE_CONTINUE;
}

int Main(int argc, char** argv) {
  // Standard output carries this program's own lines; libraries' messages (libnice's
  // debug output among them) go to standard error.
  g_log_writer_default_set_use_stderr(TRUE);
  ClientArgs args;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (!ParseClientArgs(std::vector<std::string>(argv + 1, argv + argc), &args, &error)) {
    Print(kProgram, error);
    return 1;
  }
  WatchSignInFailures();
  base::MessageLoop loop(base::MessageLoop::TYPE_GLIB);
  int status;
  {
    DemoClient client(args);
    std::vector<GSource*> sources;
    for (int signal_number : {SIGINT, SIGTERM}) {
      GSource* source = g_unix_signal_source_new(signal_number);
      g_source_set_callback(source, &OnSignal, &client, nullptr);
      g_source_attach(source, loop.glib_context());
      sources.push_back(source);
    }
    status = client.Run();
    client.PrintSummary();
    for (GSource* source : sources) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
  // Deleting the closed XMPP client is a task already posted; let it run.
  loop.PostTask("duvazedi::DemoClient::Finish", [&loop] { loop.Quit(); });
  loop.Run();
  logging::SetLogMessageHandler(nullptr);
  return status;
}

}  // namespace
}  // namespace duvazedi

int main(int argc, char** argv) {
  base::AtExitManager at_exit;
  return duvazedi::Main(argc, argv);
}
