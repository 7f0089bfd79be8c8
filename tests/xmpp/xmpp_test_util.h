// Helpers for the tests against a real Prosody or ejabberd: a signal-strategy listener that
// records states and stanzas, and a bounded run loop.
#ifndef TESTS_XMPP_XMPP_TEST_UTIL_H_
#define TESTS_XMPP_XMPP_TEST_UTIL_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/jingle_glue/signal_strategy.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "duvazedi/jingle_glue/xmpp_signal_strategy.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "tests/support/prosody_server.h"
#include "tests/support/xmpp_server.h"

namespace duvazedi {

// Runs the current loop until |done| holds or |timeout_ms| passes; returns |done()|. The
// events that change what |done| looks at must quit the loop.
bool RunUntil(const std::function<bool()>& done, int timeout_ms = 10000);

class StateRecorder : public SignalStrategy::Listener {
 public:
  void OnSignalStrategyStateChange(SignalStrategy::State state) override {
    states.push_back(state);
    base::MessageLoop::current()->Quit();
  }
  // Stanzas for which |handles| says true are consumed (and kept); others pass on.
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override;

  std::function<bool(const xmpp::XmlElement*)> handles;
  std::vector<std::string> consumed;
  std::vector<SignalStrategy::State> states;
  SignalStrategy::State last() const {
    return states.empty() ? SignalStrategy::DISCONNECTED : states.back();
  }
};

// Settings that point the strategy at |server|.
SignalingSettings SettingsFor(const XmppServer& server);

// A strategy for |user|@domain with |token|; |adapter_settings| configures its byte
// stream (proxy, CA file). The recorder is added as a listener.
class SignIn {
 public:
  SignIn(const XmppServer& server, const std::string& user, const std::string& token,
         const std::string& token_service,
         const XmppSocketAdapter::Settings* adapter_settings = nullptr);
  ~SignIn();

  // Connects and waits until CONNECTED or DISCONNECTED; true when CONNECTED.
  bool ConnectAndWait();
  XmppSignalStrategy* strategy() { return strategy_.get(); }
  StateRecorder& recorder() { return recorder_; }

 private:
  StateRecorder recorder_;
  std::unique_ptr<XmppSignalStrategy> strategy_;
};

}  // namespace duvazedi

#endif  // TESTS_XMPP_XMPP_TEST_UTIL_H_
