#include "duvazedi/host/registration/log_to_server.h"

#include "base/logging.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

constexpr char kVideoChannelName[] = "video";

}  // namespace

LogToServer::LogToServer(scoped_refptr<ZevodederiHost> host, ServerLogEntry::Mode mode,
                         SignalStrategy* signal_strategy)
    : LogToServer(std::move(host), mode, signal_strategy,
                  SignalingSettings::Get().logging_bot_jid) {}

LogToServer::LogToServer(scoped_refptr<ZevodederiHost> host, ServerLogEntry::Mode mode,
                         SignalStrategy* signal_strategy, const std::string& logging_bot_jid)
    : host_(std::move(host)),
      mode_(mode),
      signal_strategy_(signal_strategy),
      logging_bot_jid_(logging_bot_jid) {
  CHECK(signal_strategy_);
  signal_strategy_->AddListener(this);
  if (host_) host_->AddStatusObserver(this);
  // Made after signalling came up: it would otherwise wait for the next connection.
  if (signal_strategy_->GetState() == SignalStrategy::CONNECTED) {
    iq_sender_ = std::make_unique<IqSender>(signal_strategy_);
  }
}

LogToServer::~LogToServer() {
  if (host_) host_->RemoveStatusObserver(this);
  iq_sender_.reset();
  signal_strategy_->RemoveListener(this);
}

void LogToServer::OnSignalStrategyStateChange(SignalStrategy::State state) {
  if (state == SignalStrategy::CONNECTED) {
    iq_sender_ = std::make_unique<IqSender>(signal_strategy_);
    SendPendingEntries();
  } else if (state == SignalStrategy::DISCONNECTED) {
    iq_sender_.reset();
  }
}

bool LogToServer::OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) { return false; }

void LogToServer::OnClientAuthenticated(const std::string& jid) {
  served_jid_ = jid;
  LogSessionStateChange(jid, true);
}

void LogToServer::OnClientDisconnected(const std::string& jid) {
  video_routes_.erase(jid);
  if (jid != served_jid_) return;
  served_jid_.clear();
  LogSessionStateChange(jid, false);
}

void LogToServer::OnClientRouteChange(const std::string& jid, const std::string& channel_name,
                                      const protocol::TransportRoute& route) {
  if (channel_name != kVideoChannelName) return;
  video_routes_[jid] = route.type;
}

void LogToServer::LogSessionStateChange(const std::string& jid, bool connected) {
  std::unique_ptr<ServerLogEntry> entry = ServerLogEntry::MakeSessionStateChange(connected);
  entry->AddHostFields();
  entry->AddModeField(mode_);
  if (connected) {
    auto route = video_routes_.find(jid);
    if (route != video_routes_.end()) {
      entry->AddConnectionTypeField(route->second);
    } else {
      // Not known yet; see the header.
      entry->Set("connection-type", "");
    }
  }
  pending_entries_.push_back(*entry);
  SendPendingEntries();
}

void LogToServer::SendPendingEntries() {
  if (!iq_sender_ || pending_entries_.empty()) return;
  auto log = std::make_unique<xmpp::XmlElement>(DirectoryQName("log"), true);
  while (!pending_entries_.empty()) {
    log->AddElement(pending_entries_.front().ToStanza());
    pending_entries_.pop_front();
  }
  // No reply is awaited, and a failed send is not retried.
  iq_sender_->SendIq(xmpp::kTypeSet, logging_bot_jid_, std::move(log), IqSender::ReplyCallback());
}

}  // namespace duvazedi
