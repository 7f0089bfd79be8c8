// The helper's side of one visit, without any window: signs in, asks the directory which
// host holds the access code's support ID, opens the session (negotiating authenticator,
// SPAKE2 over the code), decodes the screen into a picture and sends the helper's input,
// timing each event until the host's echo of it is decoded.
//
// Runs on the calling thread's message loop, which must be a GLib loop (TYPE_GLIB, or
// one on GLib's default context when a window shares the thread). Not thread-safe.
#ifndef TOOLS_CLIENT_ZEVODEDERI_CLIENT_H_
#define TOOLS_CLIENT_ZEVODEDERI_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/time.h"
#include "base/timer.h"
#include "base/weak_ptr.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/codec/decoder.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/protocol/client_stub.h"
#include "duvazedi/protocol/connection_to_host.h"
#include "duvazedi/protocol/session/session_config.h"
#include "duvazedi/protocol/session/session_manager.h"
#include "duvazedi/protocol/session/transport.h"
#include "duvazedi/protocol/video/video_stub.h"
#include "tools/client/client_result.h"
#include "tools/client/latency_tracker.h"
#include "tools/client/monitor_view.h"
#include "tools/client/rate_window.h"
#include "tools/client/remote_cursor.h"
#include "tools/common/sign_in_args.h"

namespace duvazedi {

class DirectoryLookupRequest;
class XmppSignalStrategy;

namespace protocol {
class EventMessage;
class JingleSessionManager;
}  // namespace protocol

class ZevodederiClient : public SignalStrategy::Listener,
                         public protocol::SessionManager::Listener,
                         public protocol::ConnectionToHost::EventHandler,
                         public protocol::VideoStub,
                         public protocol::ClientStub {
 public:
  enum class Stage { kSigningIn, kLookingUp, kConnecting, kAuthenticating, kConnected, kEnded };

  struct Config {
    SignInArgs sign_in;  // with its token read
    std::string access_code;
    std::string directory_bot_jid;
    // The video codecs to offer, the one preferred first; the host picks the first it has.
    std::vector<protocol::ChannelConfig::Codec> codecs;
    // Addresses ICE gathers on besides those it finds (loopback is never found).
    std::vector<std::string> local_addresses;
    bool nat_traversal = true;
    // Extensions to ask for: the host's pointer (a window draws it), and up to |max_fps|
    // frames a second (0: the host's default pacing).
    bool cursor = false;
    int max_fps = 0;
    // The clipboard both ways (a window that has one); the host's monitors, showing
    // |monitor| (MonitorView::kWholeScreen for all); and whether the helper may only watch
    // are always asked for.
    bool clipboard = false;
    int monitor = MonitorView::kWholeScreen;
    base::TimeDelta sign_in_timeout = base::TimeDelta::FromSeconds(20);
    base::TimeDelta open_timeout = base::TimeDelta::FromSeconds(30);
  };

  class Observer {
   public:
    virtual void OnStageChanged(Stage stage) {}
    // A frame is complete; |updated| is what it painted (the observer may read picture()).
    virtual void OnFrame(const ScreenRegion& updated) {}
    // The host's pointer changed (shape or position); see cursor().
    virtual void OnCursorChanged() {}
    // The host's clipboard text ("clipboard" extension); |truncated|: the host held more.
    virtual void OnClipboardText(const std::string& text, bool truncated) {}
    // The part of the screen shown, or the host's monitors, changed; see view_rect().
    virtual void OnViewChanged() {}
    // The local user lets the helper only watch, or control again.
    virtual void OnWatchOnlyChanged(bool watch_only) {}
    // The XMPP server went away while the session was open; the session goes on.
    virtual void OnSignallingLost() {}
    // Once, when the visit is over; |message| is empty for kOk.
    virtual void OnEnded(ClientResult result, const std::string& message) = 0;

   protected:
    virtual ~Observer() = default;
  };

  // What a visit measured so far.
  struct Stats {
    int64_t frames = 0;  // frames that changed something
    int64_t bytes = 0;   // video data received
    int64_t packets = 0;
    int decode_errors = 0;
    double connected_seconds = 0;
    double setup_ms = -1;        // from the session request to the channels opening
    double first_frame_ms = -1;  // from the channels opening to the first picture
    std::string route;           // of the video channel: "direct", "stun" or "relay"
    std::string codec;
    int width = 0, height = 0;
    int64_t events_sent = 0;
    std::vector<double> latency_ms;
    double latency_p50_ms = 0, latency_p95_ms = 0;
    int64_t peak_memory_kb = 0;  // the process's largest resident size so far
  };

  // |observer| is not owned and outlives the client.
  ZevodederiClient(const Config& config, Observer* observer);
  ZevodederiClient(const ZevodederiClient&) = delete;
  ZevodederiClient& operator=(const ZevodederiClient&) = delete;
  ~ZevodederiClient() override;

  void Start();
  // Ends the visit as the helper asked: releases what is held, closes the session so the
  // host hears of it, and reports |result| (kOk, or kInterrupted on a signal).
  void Stop(ClientResult result);
  // Ends the visit for a reason of the caller's, with |message| for the helper.
  void End(ClientResult result, const std::string& message);

  Stage stage() const { return stage_; }
  // "connecting", "authenticating", "connected (direct), 24.0 fps, 812 kbit/s" ...
  std::string StatusText() const;
  // The remote screen; empty before the first picture.
  const Decoder* decoder() const { return decoder_.get(); }
  // The host's pointer; never visible unless the session has the "cursor" extension.
  const RemoteCursor& cursor() const { return cursor_; }
  // The extensions the session runs with; empty before it is authenticated.
  const protocol::SessionExtensions& extensions() const { return extensions_; }
  Stats GetStats() const;

  // The host's monitors and the one shown; the part of the picture shown (empty before
  // the first picture).
  const MonitorView& monitor_view() const { return view_; }
  void ShowMonitor(int monitor);
  ScreenRect view_rect() const;
  // Whether view_rect() is the one the helper chose: the whole screen, or a monitor once
  // the host has said where its monitors are (it does at the start).
  bool view_known() const;
  // A point of what is shown (its own pixels) on the host's screen; as it is before the
  // first picture.
  ScreenPoint ViewToScreen(int x, int y) const;
  // Whether the local user lets the helper only watch.
  bool watch_only() const { return watch_only_; }
  // The helper copied |text|: the host's desktop pastes it (with the "clipboard"
  // extension; cut to what one copy carries). False when it had to be cut.
  bool SendClipboardText(const std::string& text);

  // Input, sent only while connected. Positions are remote pixels.
  void SendKey(uint32_t usb_usage, bool pressed);
  void SendMouseMove(int x, int y);
  void SendMouseButton(int button, bool down);
  void SendWheel(int notches_x, int notches_y);
  // Lets go of every key and button the helper holds (the window lost the focus).
  void ReleaseAll();

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override;

  // protocol::SessionManager::Listener:
  void OnSessionManagerReady() override;
  void OnIncomingSession(protocol::Session* session,
                         protocol::SessionManager::IncomingSessionResponse* response) override;

  // protocol::ConnectionToHost::EventHandler:
  void OnConnectionOpened(protocol::ConnectionToHost* connection) override;
  void OnConnectionClosed(protocol::ConnectionToHost* connection) override;
  void OnConnectionFailed(protocol::ConnectionToHost* connection,
                          protocol::ErrorCode error) override;
  void OnSessionStateChange(protocol::ConnectionToHost* connection,
                            protocol::Session::State state) override;

  // protocol::VideoStub:
  void ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) override;
  int GetPendingPackets() override { return 0; }

  // protocol::ClientStub:
  void SetCursorShape(const protocol::CursorShape& shape) override;
  void SetCursorPosition(const protocol::CursorPosition& position) override;
  void InjectClipboardEvent(const protocol::ClipboardEvent& event) override;
  void SetMonitorLayout(const protocol::MonitorLayout& layout) override;
  void SetHostState(const protocol::HostState& state) override;

 private:
  void SetStage(Stage stage);
  void OnLookupDone(int result, const std::string& host_jid);
  void OpenSession();
  void SendEvent(const protocol::EventMessage& message);
  void TearDown();
  // Frame rate and bitrate over the last seconds, for the status line.

  const Config config_;
  Observer* const observer_;
  Stage stage_ = Stage::kSigningIn;
  bool ending_ = false;
  std::unique_ptr<XmppSignalStrategy> strategy_;
  std::unique_ptr<DirectoryLookupRequest> lookup_;
  std::unique_ptr<protocol::JingleSessionManager> session_manager_;
  std::unique_ptr<protocol::ConnectionToHost> connection_;
  std::string host_jid_;
  base::OneShotTimer deadline_;

  protocol::ChannelConfig::Codec codec_ = protocol::ChannelConfig::CODEC_UNDEFINED;
  std::unique_ptr<Decoder> decoder_;
  bool frame_has_data_ = false;
  bool video_broken_ = false;

  protocol::SessionExtensions extensions_;
  RemoteCursor cursor_;
  int cursor_errors_ = 0;
  MonitorView view_;
  bool layout_received_ = false;
  bool watch_only_ = false;

  std::set<uint32_t> held_keys_;
  std::set<int> held_buttons_;
  int pointer_x_ = 0, pointer_y_ = 0;

  LatencyTracker latency_;
  std::map<std::string, protocol::TransportRoute::RouteType> routes_;
  base::TimeTicks request_time_, open_time_, end_time_;
  double setup_ms_ = -1, first_frame_ms_ = -1;
  int64_t frames_ = 0, bytes_ = 0, packets_ = 0, events_sent_ = 0;
  int decode_errors_ = 0;
  // The status line's frame rate and bitrate, over the last two seconds whenever it is
  // read: a stream that stops shows it.
  RateWindow rates_{base::TimeDelta::FromSeconds(2)};

  base::WeakPtrFactory<ZevodederiClient> weak_factory_{this};
};

// "screen", "vp8", "zip", "verbatim"; CODEC_UNDEFINED for anything else.
protocol::ChannelConfig::Codec CodecFromName(const std::string& name);
std::string CodecName(protocol::ChannelConfig::Codec codec);

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_ZEVODEDERI_CLIENT_H_
