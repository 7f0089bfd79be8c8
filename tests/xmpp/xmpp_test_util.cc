/*
 * Drives a real sign-in from a test by running the message loop until a condition holds or time
 * runs out. SignIn builds a strategy aimed at the given server and attaches a recorder, whose
 * callbacks quit the loop so that RunUntil can look again. A loop must be current for the whole
 * life of a SignIn, its destructor included.
 */
#include "tests/xmpp/xmpp_test_util.h"

#include <mutex>

#include "base/logging.h"
#include "base/timer.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

bool RunUntil(const std::function<bool()>& done, int timeout_ms) {
  base::MessageLoop* loop = base::MessageLoop::current();
  bool timed_out = false;
  base::OneShotTimer timeout;
  timeout.Start(base::TimeDelta::FromMilliseconds(timeout_ms), [&] {
    timed_out = true;
    loop->Quit();
  });
  // Whatever changes what |done| looks at quits the loop (listeners and reply callbacks
  // do), so each turn re-checks.
  while (!done() && !timed_out) loop->Run();
  // Asked afresh, so a condition met just as the time ran out still counts.
  return done();
}

bool StateRecorder::OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) {
  if (!handles || !handles(stanza)) return false;
  consumed.push_back(stanza->Str());
  base::MessageLoop::current()->Quit();
  return true;
}

SignalingSettings SettingsFor(const XmppServer& server) {
  SignalingSettings settings = SignalingSettings::Get();
  settings.xmpp_host = server.host();
  settings.xmpp_port = server.port();
  settings.ca_file = server.ca_file();
  return settings;
}

SignIn::SignIn(const XmppServer& server, const std::string& user, const std::string& token,
               const std::string& token_service,
               const XmppSocketAdapter::Settings* adapter_settings) {
  XmppSignalStrategy::StreamFactory factory;
  if (adapter_settings) {
    // The factory holds its own copy, so it does not depend on how long the caller's settings
    // live.
    XmppSocketAdapter::Settings copy = *adapter_settings;
    factory = [copy](const xmpp::XmppClientSettings&) -> std::unique_ptr<xmpp::AsyncStream> {
      return std::make_unique<XmppSocketAdapter>(copy);
    };
  }
  strategy_ = std::make_unique<XmppSignalStrategy>(nullptr, user + "@" + server.domain(), token,
                                                   token_service, SettingsFor(server), factory);
  strategy_->AddListener(&recorder_);
}

SignIn::~SignIn() {
  // The recorder is detached first, so tearing down the strategy adds no states to it.
  strategy_->RemoveListener(&recorder_);
  strategy_.reset();
  // Let the closed client go: it is deleted by a task already posted.
  base::MessageLoop* loop = base::MessageLoop::current();
  loop->PostTask("duvazedi::SignIn::~SignIn", [loop] { loop->Quit(); });
  loop->Run();
}

bool SignIn::ConnectAndWait() {
  strategy_->Connect();
  RunUntil([this] { return strategy_->GetState() != SignalStrategy::CONNECTING; });
  // A timeout leaves the state at CONNECTING, which also gives false.
  return strategy_->GetState() == SignalStrategy::CONNECTED;
}

}  // namespace duvazedi
