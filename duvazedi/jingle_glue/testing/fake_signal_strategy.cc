/*
 * Stands in for a signalling connection with plain in-memory state: no thread, socket or message
 * loop takes part, so listeners run inside the call that triggers them. State changes and
 * delivered stanzas go through a copy of listeners_, with a membership check before each call, so
 * a callback may add or remove listeners. Sending depends on the state, but Deliver does not check
 * it.
 */
#include "duvazedi/jingle_glue/testing/fake_signal_strategy.h"

#include <algorithm>

#include "base/logging.h"

namespace duvazedi {

FakeSignalStrategy::FakeSignalStrategy(const std::string& local_jid) : local_jid_(local_jid) {}

FakeSignalStrategy::~FakeSignalStrategy() { CHECK(listeners_.empty()); }

void FakeSignalStrategy::SetStateForTest(State state) {
  if (state == state_) return;
  state_ = state;
  std::vector<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    if (HasListener(listener)) listener->OnSignalStrategyStateChange(state);
  }
}

bool FakeSignalStrategy::Deliver(const std::string& stanza_xml) {
  // Parsed inside a stream element, so that unprefixed stanzas are in "jabber:client".
  std::unique_ptr<xmpp::XmlElement> wrapper(
      xmpp::XmlElement::ForStr("<stream xmlns='jabber:client'>" + stanza_xml + "</stream>"));
  // Malformed test XML, or text without an element, aborts here; of several top-level elements
  // only the first is delivered.
  CHECK(wrapper && wrapper->FirstElement());
  return Deliver(*wrapper->FirstElement());
}

bool FakeSignalStrategy::Deliver(const xmpp::XmlElement& stanza) {
  std::vector<Listener*> listeners = listeners_;
  for (Listener* listener : listeners) {
    if (HasListener(listener) && listener->OnSignalStrategyIncomingStanza(&stanza)) return true;
  }
  return false;
}

void FakeSignalStrategy::AddListener(Listener* listener) {
  CHECK(!HasListener(listener));
  listeners_.push_back(listener);
}

void FakeSignalStrategy::RemoveListener(Listener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it != listeners_.end()) listeners_.erase(it);
}

bool FakeSignalStrategy::HasListener(Listener* listener) const {
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

bool FakeSignalStrategy::SendStanza(std::unique_ptr<xmpp::XmlElement> stanza) {
  if (send_fails_ || state_ != CONNECTED) return false;
  sent_.push_back(std::move(stanza));
  return true;
}

std::string FakeSignalStrategy::GetNextId() {
  if (state_ != CONNECTED) return std::string();
  // Counts up from 0 before use, so the first id is "1" and the next "2"; a reconnect does not
  // restart the count.
  return std::to_string(++last_id_);
}

}  // namespace duvazedi
