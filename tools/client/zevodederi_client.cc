#include "tools/client/zevodederi_client.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "base/utf_string_conversions.h"
#include "duvazedi/codec/decoder_row_based.h"
#include "duvazedi/codec/decoder_screen.h"
#include "duvazedi/codec/decoder_vp8.h"
#include "duvazedi/host/directory/directory_lookup_request.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/proto/event.pb.h"
#include "duvazedi/proto/internal.pb.h"
#include "duvazedi/proto/video.pb.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/jingle_session_manager.h"
#include "duvazedi/protocol/transport/libjingle_transport_factory.h"
#include "tools/client/access_code.h"
#include "tools/common/session_error_text.h"
#include "tools/common/sign_in_failure.h"

namespace duvazedi {

namespace {

using protocol::ChannelConfig;

// Each run signs in under a resource of its own, so that two helpers on one account (or
// one helper's two windows) do not sign each other out.
std::string RandomResource() {
  static const char kHex[] = "0123456789abcdef";
  std::string resource = "zevodederi-client-";
  // Both bounds can be drawn, so 15 reaches the last digit; eight digits give 16^8, about 4.3
  // billion, endings.
  for (int i = 0; i < 8; ++i) resource.push_back(kHex[base::RandInt(0, 15)]);
  return resource;
}

std::unique_ptr<Decoder> CreateDecoder(ChannelConfig::Codec codec) {
  switch (codec) {
    case ChannelConfig::CODEC_VERBATIM:
      return DecoderRowBased::CreateVerbatimDecoder();
    case ChannelConfig::CODEC_ZIP:
      return DecoderRowBased::CreateZlibDecoder();
    case ChannelConfig::CODEC_VP8:
      return std::make_unique<DecoderVp8>();
    case ChannelConfig::CODEC_SCREEN:
      return std::make_unique<DecoderScreen>();
    default:
      // Callers must allow for null: packets are then counted but not decoded, and no frame
      // reaches the observer.
      return nullptr;
  }
}

}  // namespace

ChannelConfig::Codec CodecFromName(const std::string& name) {
  if (name == "screen") return ChannelConfig::CODEC_SCREEN;
  if (name == "vp8") return ChannelConfig::CODEC_VP8;
  // Both spellings select the same codec, but CodecName gives back "zip" for either.
  if (name == "zip" || name == "zlib") return ChannelConfig::CODEC_ZIP;
  if (name == "verbatim") return ChannelConfig::CODEC_VERBATIM;
  return ChannelConfig::CODEC_UNDEFINED;
}

std::string CodecName(ChannelConfig::Codec codec) {
  switch (codec) {
    case ChannelConfig::CODEC_SCREEN:
      return "screen";
    case ChannelConfig::CODEC_VP8:
      return "vp8";
    case ChannelConfig::CODEC_ZIP:
      return "zip";
    case ChannelConfig::CODEC_VERBATIM:
      return "verbatim";
    default:
      return "";
  }
}

ZevodederiClient::ZevodederiClient(const Config& config, Observer* observer)
    : config_(config), observer_(observer) {
  view_.Choose(config_.monitor);
}

ZevodederiClient::~ZevodederiClient() { TearDown(); }

void ZevodederiClient::Start() {
  strategy_ = CreateSignalStrategy(config_.sign_in, nullptr, RandomResource());
  strategy_->AddListener(this);
  SetStage(Stage::kSigningIn);
  deadline_.Start(config_.sign_in_timeout, [this] {
    End(ClientResult::kSignInFailed,
        "Signing in failed: " + config_.sign_in.server_host + " did not answer within " +
            std::to_string(config_.sign_in_timeout.InSeconds()) + " s.");
  });
  LOG(INFO) << "Signing in to " << config_.sign_in.server_host << ":" << config_.sign_in.server_port
            << " as " << config_.sign_in.jid;
  strategy_->Connect();
}

// The empty message marks an end the caller asked for: End logs nothing and the observer gets the
// result without a text.
void ZevodederiClient::Stop(ClientResult result) { End(result, ""); }

void ZevodederiClient::SetStage(Stage stage) {
  stage_ = stage;
  observer_->OnStageChanged(stage);
}

std::string ZevodederiClient::StatusText() const {
  switch (stage_) {
    case Stage::kSigningIn:
      return "signing in to " + config_.sign_in.server_host;
    case Stage::kLookingUp:
      return "looking the access code up";
    case Stage::kConnecting:
      return "connecting to the host";
    case Stage::kAuthenticating:
      return "authenticating";
    case Stage::kEnded:
      return "ended";
    case Stage::kConnected:
      break;
  }
  const base::TimeTicks now = base::TimeTicks::Now();
  const auto route = routes_.find("video");
  char text[160];
  snprintf(text, sizeof(text), "connected (%s), %s, %.1f fps, %.0f kbit/s",
           route == routes_.end() ? "route unknown"
                                  : protocol::TransportRoute::GetTypeString(route->second).c_str(),
           CodecName(codec_).c_str(), rates_.FramesPerSecond(now), rates_.KilobitsPerSecond(now));
  std::string status = text;
  if (view_.shown() != MonitorView::kWholeScreen) {
    status += ", monitor " + std::to_string(view_.shown() + 1) + " of " +
              std::to_string(view_.monitors().size());
  }
  if (watch_only_) status += ", watch only";
  return status;
}

ZevodederiClient::Stats ZevodederiClient::GetStats() const {
  Stats stats;
  stats.frames = frames_;
  stats.bytes = bytes_;
  stats.packets = packets_;
  stats.decode_errors = decode_errors_;
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) stats.peak_memory_kb = usage.ru_maxrss;
  if (!open_time_.is_null()) {
    const base::TimeTicks end = end_time_.is_null() ? base::TimeTicks::Now() : end_time_;
    stats.connected_seconds = (end - open_time_).InSecondsF();
  }
  stats.setup_ms = setup_ms_;
  stats.first_frame_ms = first_frame_ms_;
  const auto route = routes_.find("video");
  if (route != routes_.end()) {
    stats.route = protocol::TransportRoute::GetTypeString(route->second);
  }
  stats.codec = CodecName(codec_);
  if (decoder_) {
    stats.width = decoder_->size().width();
    stats.height = decoder_->size().height();
  }
  stats.events_sent = events_sent_;
  stats.latency_ms = latency_.samples_ms();
  stats.latency_p50_ms = latency_.Quantile(0.5);
  stats.latency_p95_ms = latency_.Quantile(0.95);
  return stats;
}

void ZevodederiClient::OnSignalStrategyStateChange(SignalStrategy::State state) {
  if (stage_ == Stage::kEnded || ending_) return;
  if (state == SignalStrategy::CONNECTED && !lookup_ && !session_manager_) {
    deadline_.Stop();
    LOG(INFO) << "Signed in as " << strategy_->GetLocalJid();
    SetStage(Stage::kLookingUp);
    lookup_ = std::make_unique<DirectoryLookupRequest>(strategy_.get(), config_.directory_bot_jid);
    lookup_->Send(SupportIdOf(config_.access_code),
                  base::Bind(&ZevodederiClient::OnLookupDone, weak_factory_.GetWeakPtr()));
  } else if (state == SignalStrategy::DISCONNECTED) {
    if (connection_ && connection_->is_open()) {
      // The channels do not need the server: the visit goes on without it.
      LOG(WARNING) << "Signalling connection lost; the session goes on";
      observer_->OnSignallingLost();
    } else if (stage_ == Stage::kSigningIn) {
      End(ClientResult::kSignInFailed,
          "Signing in failed: " + DescribeSignInFailure(strategy_->GetCloseReason()) + ".");
    } else {
      End(ClientResult::kSessionFailed,
          "The connection to the server was lost before the session was set up. Try again.");
    }
  }
}

void ZevodederiClient::OnLookupDone(int result, const std::string& host_jid) {
  switch (static_cast<DirectoryLookupRequest::Result>(result)) {
    case DirectoryLookupRequest::kFound:
      break;
    case DirectoryLookupRequest::kNotFound:
      End(ClientResult::kNoSuchHost,
          "No host is sharing under this access code. Check the digits, or ask for a new "
          "code: a code ends when its sharing ends.");
      return;
    case DirectoryLookupRequest::kRateLimited:
      End(ClientResult::kDirectoryUnavailable,
          "The directory refused the look-up: this account made too many. Wait a minute and "
          "try again.");
      return;
    case DirectoryLookupRequest::kHostAway:
      End(ClientResult::kDirectoryUnavailable,
          "The host of this access code cannot be reached at the moment (it may be signing "
          "in again). Try again in a few seconds.");
      return;
    case DirectoryLookupRequest::kTimedOut:
      End(ClientResult::kDirectoryUnavailable, "The directory " + config_.directory_bot_jid +
                                                   " did not answer the look-up. Try "
                                                   "again in a few minutes.");
      return;
    case DirectoryLookupRequest::kFailed:
      End(ClientResult::kDirectoryUnavailable, "The look-up at the directory " +
                                                   config_.directory_bot_jid +
                                                   " failed. Try again in "
                                                   "a few minutes.");
      return;
  }
  host_jid_ = host_jid;
  LOG(INFO) << "The directory names " << host_jid_ << " for the access code";
  SetStage(Stage::kConnecting);
  deadline_.Start(config_.open_timeout, [this] {
    End(ClientResult::kSessionFailed, "The session with the host did not open within " +
                                          std::to_string(config_.open_timeout.InSeconds()) +
                                          " s. Try again.");
  });
  protocol::LibjingleTransportFactory::Options options;
  options.controlling = true;
  options.local_addresses = config_.local_addresses;
  session_manager_ = std::make_unique<protocol::JingleSessionManager>(
      std::make_unique<protocol::LibjingleTransportFactory>(options));
  protocol::NetworkSettings settings;
  settings.nat_traversal_mode = config_.nat_traversal
                                    ? protocol::TransportConfig::NAT_TRAVERSAL_ENABLED
                                    : protocol::TransportConfig::NAT_TRAVERSAL_DISABLED;
  // Ready at once without NAT traversal, else once the server has named its STUN and
  // relay services, which the channels are made with.
  session_manager_->Init(strategy_.get(), this, settings);
}

void ZevodederiClient::OnSessionManagerReady() { OpenSession(); }

void ZevodederiClient::OpenSession() {
  if (connection_ || stage_ == Stage::kEnded || host_jid_.empty()) return;
  auto config = protocol::CandidateSessionConfig::CreateDefault();
  config->mutable_video_configs()->clear();
  for (ChannelConfig::Codec codec : config_.codecs) {
    for (const ChannelConfig& video : protocol::CandidateSessionConfig::VideoConfigsFor(codec)) {
      config->mutable_video_configs()->push_back(video);
    }
  }
  if (config_.cursor) config->mutable_extensions()->AddCursor();
  if (config_.max_fps > 0) config->mutable_extensions()->AddFrameRate(config_.max_fps);
  if (config_.clipboard)
    config->mutable_extensions()->Add({protocol::SessionExtensions::kClipboard, {}});
  config->mutable_extensions()->Add({protocol::SessionExtensions::kMonitors, {}});
  config->mutable_extensions()->Add({protocol::SessionExtensions::kWatchOnly, {}});
  std::unique_ptr<protocol::Session> session = session_manager_->Connect(
      host_jid_,
      protocol::NegotiatingAuthenticator::CreateForClient(
          "zevodederi", config_.access_code,
          {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)}),
      std::move(config), protocol::Session::StateChangeCallback([](protocol::Session::State) {}));
  session->SetRouteChangeCallback(
      [this](const std::string& channel, const protocol::TransportRoute& route) {
        routes_[channel] = route.type;
        LOG(INFO) << "Channel " << channel << ": "
                  << protocol::TransportRoute::GetTypeString(route.type) << " route";
      });
  request_time_ = base::TimeTicks::Now();
  connection_ = std::make_unique<protocol::ConnectionToHost>(std::move(session), this, this, this);
}

void ZevodederiClient::OnIncomingSession(
    protocol::Session*, protocol::SessionManager::IncomingSessionResponse* response) {
  *response = protocol::SessionManager::DECLINE;  // a client takes no sessions
}

void ZevodederiClient::OnSessionStateChange(protocol::ConnectionToHost*,
                                            protocol::Session::State state) {
  if (state == protocol::Session::CONNECTED && stage_ == Stage::kConnecting) {
    SetStage(Stage::kAuthenticating);
  } else if (state == protocol::Session::AUTHENTICATED) {
    codec_ = connection_->session()->config().video_config().codec;
    decoder_ = CreateDecoder(codec_);
    extensions_ = connection_->session()->config().extensions();
    std::string agreed;
    for (const protocol::SessionExtension& extension : extensions_.list()) {
      agreed += " " + extension.name;
    }
    LOG(INFO) << "Authenticated; the host sends " << CodecName(codec_)
              << (agreed.empty() ? "" : ", with" + agreed);
  }
}

void ZevodederiClient::OnConnectionOpened(protocol::ConnectionToHost*) {
  deadline_.Stop();
  // From now on a set open_time_ is what tells the closing handlers that a working session was
  // lost, not one that never opened.
  open_time_ = base::TimeTicks::Now();
  setup_ms_ = (open_time_ - request_time_).InMillisecondsF();
  LOG(INFO) << "Connected to " << host_jid_;
  SetStage(Stage::kConnected);
}

void ZevodederiClient::OnConnectionClosed(protocol::ConnectionToHost* connection) {
  if (stage_ == Stage::kEnded || ending_) return;
  if (!open_time_.is_null()) {
    End(ClientResult::kEndedByHost, "The host's user stopped sharing.");
  } else {
    End(ClientResult::kSessionFailed, "The host closed the session before it was set up.");
  }
}

void ZevodederiClient::OnConnectionFailed(protocol::ConnectionToHost*, protocol::ErrorCode error) {
  if (stage_ == Stage::kEnded || ending_) return;
  if (error == protocol::AUTHENTICATION_FAILED) {
    End(ClientResult::kWrongAccessCode,
        "The host refused the access code. Check its last five digits, or ask for a new code.");
  } else if (!open_time_.is_null()) {
    End(ClientResult::kHostGone,
        "The connection to the host was lost: the network between you failed, or the host "
        "stopped.");
  } else if (error == protocol::PEER_IS_OFFLINE) {
    // The directory still names the host of a code whose sharing has ended.
    End(ClientResult::kHostGone,
        "This access code is no longer in use: the sharing it was given for has ended (a code "
        "works for one visit). Ask the host's user for a new code.");
  } else if (error == protocol::SESSION_REJECTED) {
    End(ClientResult::kSessionFailed,
        "The host no longer takes this access code: it has expired, or too many wrong codes "
        "were tried. Ask the host's user for a new code.");
  } else if (error == protocol::SIGNALING_TIMEOUT) {
    End(ClientResult::kHostGone, "The host did not answer. Ask its user to share again.");
  } else {
    End(ClientResult::kSessionFailed,
        std::string("The session could not be set up: ") + SessionErrorText(error) + ".");
  }
}

void ZevodederiClient::ProcessVideoPacket(VideoPacket* packet, const base::Closure& done) {
  const base::TimeTicks now = base::TimeTicks::Now();
  ++packets_;
  bytes_ += packet->data().size();
  if (!packet->data().empty()) frame_has_data_ = true;
  if (decoder_ && !video_broken_) {
    std::string error;
    if (!decoder_->DecodePacket(*packet, &error)) {
      if (++decode_errors_ == 1) LOG(ERROR) << "Cannot decode the host's video: " << error;
      video_broken_ = decoder_->broken();
    }
  }
  if (!packet->data().empty() && packet->has_client_sequence_number()) {
    latency_.OnPacketDecoded(packet->client_sequence_number(), base::TimeTicks::Now());
  }
  const bool end_of_frame = packet->flags() & VideoPacket::END_OF_FRAME;
  rates_.Add(now, packet->data().size(), end_of_frame && frame_has_data_);
  done.Run();
  if (video_broken_) {
    End(ClientResult::kSessionFailed, "The host's video can no longer be decoded. Connect again.");
    return;
  }
  if (!end_of_frame || !frame_has_data_) return;
  frame_has_data_ = false;
  ++frames_;
  if (first_frame_ms_ < 0 && !open_time_.is_null()) {
    first_frame_ms_ = (base::TimeTicks::Now() - open_time_).InMillisecondsF();
  }
  if (decoder_ && !decoder_->size().is_empty()) {
    ScreenRegion updated = *decoder_->updated_region();
    decoder_->updated_region()->Clear();
    observer_->OnFrame(updated);
  }
}

void ZevodederiClient::SetCursorShape(const protocol::CursorShape& shape) {
  if (!extensions_.Has(protocol::SessionExtensions::kCursor)) return;
  std::string error;
  if (!cursor_.SetShape(shape, &error)) {
    if (++cursor_errors_ == 1) LOG(ERROR) << "Cannot use the host's pointer: " << error;
    return;
  }
  observer_->OnCursorChanged();
}

void ZevodederiClient::SetCursorPosition(const protocol::CursorPosition& position) {
  if (!extensions_.Has(protocol::SessionExtensions::kCursor)) return;
  if (cursor_.SetPosition({position.x(), position.y()})) observer_->OnCursorChanged();
}

void ZevodederiClient::InjectClipboardEvent(const protocol::ClipboardEvent& event) {
  if (!extensions_.Has(protocol::SessionExtensions::kClipboard) ||
      event.mime_type() != protocol::ClipboardStub::kTextMimeType) {
    return;
  }
  // Well-formed and within the cap, whatever the host sent.
  std::string text = base::MendUTF8(event.data());
  const size_t kept = base::UTF8Prefix(text, protocol::ClipboardStub::kMaxDataBytes).size();
  const bool truncated = event.truncated() || kept < text.size();
  text.resize(kept);
  observer_->OnClipboardText(text, truncated);
}

bool ZevodederiClient::SendClipboardText(const std::string& text) {
  if (!connection_ || !connection_->is_open() ||
      !extensions_.Has(protocol::SessionExtensions::kClipboard)) {
    return true;
  }
  const std::string mended = base::MendUTF8(text);
  const std::string kept(base::UTF8Prefix(mended, protocol::ClipboardStub::kMaxDataBytes));
  protocol::ClipboardEvent event;
  event.set_mime_type(protocol::ClipboardStub::kTextMimeType);
  event.set_data(kept);
  if (kept.size() < mended.size()) {
    event.set_truncated(true);
    LOG(INFO) << "The clipboard text was cut to " << kept.size() << " bytes for the host";
  }
  connection_->InjectClipboardEvent(event);
  return !event.truncated();
}

void ZevodederiClient::SetMonitorLayout(const protocol::MonitorLayout& layout) {
  if (!extensions_.Has(protocol::SessionExtensions::kMonitors)) return;
  const size_t before = view_.monitors().size();
  const bool moved = view_.SetLayout(layout);
  const bool first = !layout_received_;
  layout_received_ = true;
  if (first || moved || view_.monitors().size() != before) {
    LOG(INFO) << "The host has " << view_.monitors().size() << " monitors";
    observer_->OnViewChanged();
  }
}

void ZevodederiClient::SetHostState(const protocol::HostState& state) {
  if (!extensions_.Has(protocol::SessionExtensions::kWatchOnly)) return;
  if (state.watch_only() == watch_only_) return;
  watch_only_ = state.watch_only();
  // What the helper holds was let go on the host; the client forgets it too.
  if (watch_only_) {
    held_keys_.clear();
    held_buttons_.clear();
  }
  observer_->OnWatchOnlyChanged(watch_only_);
}

void ZevodederiClient::ShowMonitor(int monitor) {
  if (monitor == view_.chosen()) return;
  view_.Choose(monitor);
  observer_->OnViewChanged();
}

bool ZevodederiClient::view_known() const {
  return view_.chosen() == MonitorView::kWholeScreen || layout_received_ ||
         (stage_ == Stage::kConnected && !extensions_.Has(protocol::SessionExtensions::kMonitors));
}

ScreenRect ZevodederiClient::view_rect() const {
  if (!decoder_) return ScreenRect();
  return view_.Rect(decoder_->size());
}

ScreenPoint ZevodederiClient::ViewToScreen(int x, int y) const {
  if (!decoder_ || decoder_->size().is_empty()) return {x, y};
  return view_.ToScreen(decoder_->size(), x, y);
}

void ZevodederiClient::SendEvent(const protocol::EventMessage& message) {
  if (!connection_ || !connection_->is_open()) return;
  // The number is read before the event is injected and the send time is filed under it, which is
  // how a later echo in the video finds this event.
  const int64_t sequence_number = connection_->next_sequence_number();
  if (message.has_key_event()) {
    connection_->InjectKeyEvent(message.key_event());
  } else {
    connection_->InjectMouseEvent(message.mouse_event());
  }
  ++events_sent_;
  latency_.OnEventSent(sequence_number, base::TimeTicks::Now());
}

void ZevodederiClient::SendKey(uint32_t usb_usage, bool pressed) {
  if (usb_usage == 0) return;
  // Checked before held_keys_ changes, so that the set holds just keys whose press could be sent.
  // SendEvent's own check would come too late for that.
  if (!connection_ || !connection_->is_open()) return;
  if (pressed) {
    // A repeated press is sent again but stays one entry, so a single release clears it.
    held_keys_.insert(usb_usage);
  } else if (!held_keys_.erase(usb_usage)) {
    return;  // a release of a key the host never saw go down
  }
  protocol::EventMessage message;
  protocol::KeyEvent* key = message.mutable_key_event();
  // The host takes the USB usage; the virtual-key code is required but says nothing.
  key->set_keycode(0);
  key->set_pressed(pressed);
  key->set_usb_keycode(usb_usage);
  SendEvent(message);
}

void ZevodederiClient::SendMouseMove(int x, int y) {
  pointer_x_ = x;
  pointer_y_ = y;
  if (connection_ && connection_->is_open() &&
      extensions_.Has(protocol::SessionExtensions::kCursor)) {
    cursor_.MovedByHelper({x, y});
    observer_->OnCursorChanged();
  }
  protocol::EventMessage message;
  message.mutable_mouse_event()->set_x(x);
  message.mutable_mouse_event()->set_y(y);
  SendEvent(message);
}

void ZevodederiClient::SendMouseButton(int button, bool down) {
  // Numbers outside the range from BUTTON_LEFT to BUTTON_RIGHT are dropped, as the cast below does
  // not check them.
  if (button < protocol::MouseEvent::BUTTON_LEFT || button > protocol::MouseEvent::BUTTON_RIGHT) {
    return;
  }
  if (!connection_ || !connection_->is_open()) return;
  if (down) {
    held_buttons_.insert(button);
  } else if (!held_buttons_.erase(button)) {
    return;
  }
  protocol::EventMessage message;
  protocol::MouseEvent* mouse = message.mutable_mouse_event();
  mouse->set_x(pointer_x_);
  mouse->set_y(pointer_y_);
  mouse->set_button(static_cast<protocol::MouseEvent::MouseButton>(button));
  mouse->set_button_down(down);
  SendEvent(message);
}

void ZevodederiClient::SendWheel(int notches_x, int notches_y) {
  // Either direction alone is enough: 0 and -1 is sent, 0 and 0 would tell the host nothing.
  if (notches_x == 0 && notches_y == 0) return;
  protocol::EventMessage message;
  message.mutable_mouse_event()->set_wheel_x(notches_x);
  message.mutable_mouse_event()->set_wheel_y(notches_y);
  SendEvent(message);
}

void ZevodederiClient::ReleaseAll() {
  // The loop runs over a copy because SendKey erases each released key from held_keys_. Without an
  // open connection nothing is sent and the sets stay as they are.
  const std::set<uint32_t> keys = held_keys_;
  for (uint32_t usage : keys) SendKey(usage, false);
  const std::set<int> buttons = held_buttons_;
  for (int button : buttons) SendMouseButton(button, false);
}

void ZevodederiClient::End(ClientResult result, const std::string& message) {
  // Closing the session below reports the close back here: the first reason stands.
  if (stage_ == Stage::kEnded || ending_) return;
  // Set before anything is closed, since the stage becomes kEnded just after the teardown.
  // ReleaseAll has to come before TearDown, as releases need the open connection, and the observer
  // hears of the end when all this is done.
  ending_ = true;
  end_time_ = base::TimeTicks::Now();
  if (!message.empty()) LOG(INFO) << "The visit ended: " << message;
  ReleaseAll();
  TearDown();
  SetStage(Stage::kEnded);
  observer_->OnEnded(result, message);
}

// Copes with a visit at any stage, as parts not yet made are skipped. The look-up, the connection
// and the session manager go before the signalling they work through. strategy_ is disconnected
// but kept, so the destructor's run after End reaches it once more.
void ZevodederiClient::TearDown() {
  deadline_.Stop();
  lookup_.reset();
  // Disconnecting sends session-terminate, so the host learns at once that the helper left.
  if (connection_) connection_->Disconnect();
  connection_.reset();
  if (session_manager_) session_manager_->Close();
  session_manager_.reset();
  if (strategy_) {
    // The listener goes first, so this disconnect is not reported back as a lost server.
    strategy_->RemoveListener(this);
    strategy_->Disconnect();
  }
}

}  // namespace duvazedi
