// A SignalStrategy for unit tests: records what is sent, lets the test deliver stanzas
// as if they came from the server, and set the state.
#ifndef DUVAZEDI_JINGLE_GLUE_TESTING_FAKE_SIGNAL_STRATEGY_H_
#define DUVAZEDI_JINGLE_GLUE_TESTING_FAKE_SIGNAL_STRATEGY_H_

#include <memory>
#include <string>
#include <vector>

#include "duvazedi/jingle_glue/signal_strategy.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

class FakeSignalStrategy : public SignalStrategy {
 public:
  explicit FakeSignalStrategy(const std::string& local_jid);
  ~FakeSignalStrategy() override;

  // Test controls.
  void set_send_fails(bool fails) { send_fails_ = fails; }
  void SetStateForTest(State state);
  // What GetCloseReason answers from the next DISCONNECTED on.
  void set_close_reason(CloseReason reason) { close_reason_ = reason; }
  // Offers |stanza| to the listeners as the real strategy does; true when one took it.
  bool Deliver(const std::string& stanza_xml);
  bool Deliver(const xmpp::XmlElement& stanza);
  std::vector<std::unique_ptr<xmpp::XmlElement>>& sent() { return sent_; }
  size_t listener_count() const { return listeners_.size(); }

  // SignalStrategy:
  void Connect() override { SetStateForTest(CONNECTED); }
  void Disconnect() override { SetStateForTest(DISCONNECTED); }
  State GetState() const override { return state_; }
  std::string GetLocalJid() const override { return local_jid_; }
  void AddListener(Listener* listener) override;
  void RemoveListener(Listener* listener) override;
  bool SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) override;
  std::string GetNextId() override;
  CloseReason GetCloseReason() const override { return close_reason_; }

 private:
  bool HasListener(Listener* listener) const;

  const std::string local_jid_;
  State state_ = CONNECTED;
  bool send_fails_ = false;
  CloseReason close_reason_;
  int last_id_ = 0;
  std::vector<Listener*> listeners_;
  std::vector<std::unique_ptr<xmpp::XmlElement>> sent_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_JINGLE_GLUE_TESTING_FAKE_SIGNAL_STRATEGY_H_
