/*
 * Keeps the directory's XMPP component connected and sends pings over it. Start connects; state
 * changes come to OnStateChange, which announces service, reports a first failure or schedules a
 * retry that replaces the component. Stanzas reach HandleStanza, which keeps the answers to its
 * own pings and passes the rest to the service; the service calls back into Probe to learn whether
 * a host is there. An answer, a timeout and a closed stream all end a probe through FinishProbe.
 */
#include "tools/directory/directory_bot.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "base/logging.h"
#include "base/message_loop.h"
#include "base/rand_util.h"
#include "duvazedi/jingle_glue/xmpp_socket_adapter.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

constexpr char kProbeIdPrefix[] = "zv-probe-";
// Answers waiting for the server: some 200,000 of them.
constexpr size_t kMaxWriteQueue = 64 * 1024 * 1024;

}  // namespace

DirectoryBot::DirectoryBot(const Settings& settings, const DirectoryService::Options& options,
                           DirectoryStore* store, const base::Clock* clock)
    : settings_(settings), service_(store, settings.component.domain, options, clock, this) {}

DirectoryBot::~DirectoryBot() {
  Stop();
  // Probes still waiting are dropped without running their callbacks, and their timers go with
  // them, while service_ still exists.
  probes_.clear();
}

void DirectoryBot::Start(FailedCallback failed) {
  failed_ = std::move(failed);
  purge_timer_.Start(settings_.purge_interval, [this] {
    const int dropped = service_.PurgeExpired();
    if (dropped > 0) LOG(INFO) << "Dropped " << dropped << " expired registrations";
  });
  Connect();
}

void DirectoryBot::Stop() {
  // Set before Disconnect, so that OnStateChange takes the close that follows for a wanted one and
  // neither reports nor retries it.
  stopped_ = true;
  retry_timer_.Stop();
  purge_timer_.Stop();
  if (component_ && component_->state() != xmpp::XmppComponent::STATE_CLOSED) {
    component_->Disconnect();
  }
}

void DirectoryBot::Connect() {
  if (component_) closed_.push_back(std::move(component_));
  component_ = std::make_unique<xmpp::XmppComponent>();
  component_->AddStanzaHandler(this);
  component_->set_state_callback(base::Bind(&DirectoryBot::OnStateChange, base::Unretained(this)));
  // A plain TCP stream: the component port is meant for loopback or a private network.
  // It carries the answers to every host of the node, so a loaded server may leave far
  // more of them waiting than a host's stream ever holds.
  XmppSocketAdapter::Settings stream;
  stream.max_write_queue = kMaxWriteQueue;
  component_->Connect(settings_.component, std::make_unique<XmppSocketAdapter>(stream));
}

void DirectoryBot::OnStateChange(xmpp::XmppComponent::State state) {
  if (state == xmpp::XmppComponent::STATE_OPEN) {
    attempts_ = 0;
    LOG(INFO) << "Directory serving " << (served_ ? "again " : "") << "as "
              << settings_.component.domain;
    std::cout << "zevodederi-directory: " << (served_ ? "serving again" : "ready") << " as "
              << settings_.component.domain << std::endl;
    served_ = true;
    return;
  }
  if (state != xmpp::XmppComponent::STATE_CLOSED || stopped_) return;
  // Pings sent on that stream will not be answered.
  std::vector<std::string> ids;
  // FinishProbe erases from probes_, so the ids are copied first. The service may reply to these
  // false results, but the stream is no longer open and the callback in HandleStanza drops such
  // replies.
  for (const auto& [id, probe] : probes_) ids.push_back(id);
  for (const std::string& id : ids) FinishProbe(id, false);
  const std::string why = DescribeClose();
  if (!served_) {
    if (failed_) {
      // Moved out before the call, so that it runs once at most and failed_ is already empty if
      // the callback comes back into the bot.
      FailedCallback failed = std::move(failed_);
      failed_ = nullptr;
      failed(why);
    }
    return;
  }
  // attempts_ is zero only at the first loss since the stream last opened, so failed retries do
  // not repeat the warning.
  if (attempts_ == 0) LOG(WARNING) << "Lost the connection to the server: " << why;
  ScheduleRetry();
}

void DirectoryBot::ScheduleRetry() {
  // first * 2^attempts, capped, and up to a fifth less so that bots do not come back in step.
  int64_t delay_ms = settings_.first_retry.InMilliseconds() << std::min(attempts_, 20);
  // With the default settings, attempts_ = 3 gives 1000 << 3 = 8000 ms; 5 gives 32000, cut to
  // 30000, from which the random part leaves 24000 to 30000. Capping first keeps the spread at the
  // longest delay too.
  delay_ms = std::min(delay_ms, settings_.max_retry.InMilliseconds());
  delay_ms -= base::RandInt(0, static_cast<int>(delay_ms / 5));
  ++attempts_;
  LOG(INFO) << "Connecting to the server again in " << delay_ms << " ms";
  retry_timer_.Start(base::TimeDelta::FromMilliseconds(delay_ms), [this] {
    // The closed component goes on this turn, outside its own calls.
    closed_.clear();
    Connect();
  });
}

bool DirectoryBot::HandleStanza(const xmpp::XmlElement* stanza) {
  const std::string& type = stanza->Attr(xmpp::kQnType);
  const std::string& id = stanza->Attr(xmpp::kQnId);
  if (stanza->Name() == xmpp::QName(xmpp::kNsComponent, xmpp::kStanzaIq) &&
      (type == xmpp::kTypeResult || type == xmpp::kTypeError) && id.rfind(kProbeIdPrefix, 0) == 0) {
    FinishProbe(id, type == xmpp::kTypeResult);
    return true;
  }
  // May be deleted by the time a late reply comes, so the callback compares the pointer with
  // component_ before it reads the state through it.
  xmpp::XmppComponent* component = component_.get();
  return service_.HandleIq(*stanza, [weak = weak_factory_.GetWeakPtr(),
                                     component](std::unique_ptr<xmpp::XmlElement> reply) {
    // A reply that waited for a probe goes out only on the stream its request came by.
    DirectoryBot* self = weak.get();
    if (!self || self->component_.get() != component ||
        component->state() != xmpp::XmppComponent::STATE_OPEN) {
      return;
    }
    component->SendStanza(*reply);
  });
}

void DirectoryBot::Probe(const std::string& jid, std::function<void(bool)> done) {
  if (!component_ || component_->state() != xmpp::XmppComponent::STATE_OPEN) {
    done(false);
    return;
  }
  // The counter goes up with each ping, so a late answer to one that timed out finds no entry and
  // cannot settle a newer probe.
  const std::string id = kProbeIdPrefix + std::to_string(++next_probe_);
  xmpp::XmlElement ping(xmpp::QName(xmpp::kNsComponent, xmpp::kStanzaIq));
  ping.SetAttr(xmpp::kQnType, xmpp::kTypeGet);
  ping.SetAttr(xmpp::kQnFrom, settings_.probe_domain.empty() ? settings_.component.domain
                                                             : settings_.probe_domain);
  ping.SetAttr(xmpp::kQnTo, jid);
  ping.SetAttr(xmpp::kQnId, id);
  ping.AddElement(std::make_unique<xmpp::XmlElement>(xmpp::QName(xmpp::kNsPing, "ping"), true));
  auto pending = std::make_unique<PendingProbe>();
  pending->done = std::move(done);
  pending->timer.Start(settings_.probe_timeout, [this, id] { FinishProbe(id, false); });
  // Stored before sending: if the send closes the stream, OnStateChange finds this probe and ends
  // it.
  probes_[id] = std::move(pending);
  component_->SendStanza(ping);
}

void DirectoryBot::FinishProbe(const std::string& id, bool reachable) {
  auto found = probes_.find(id);
  if (found == probes_.end()) return;
  // Taken out of the map before done runs, so that done may start another probe and a second
  // ending of this one finds nothing.
  std::unique_ptr<PendingProbe> probe = std::move(found->second);
  probes_.erase(found);
  probe->timer.Stop();
  probe->done(reachable);
}

std::string DirectoryBot::DescribeClose() const {
  int subcode = 0;
  switch (component_->GetError(&subcode)) {
    case xmpp::XmppComponent::ERROR_SOCKET:
      // Has to come before the general text, which would give only the system's wording for
      // ENOBUFS.
      if (subcode == ENOBUFS) return "the server stopped taking the directory's answers";
      return subcode > 0 ? std::string("cannot reach the server (") + g_strerror(subcode) + ")"
                         : "cannot reach the server";
    case xmpp::XmppComponent::ERROR_HANDSHAKE:
      return "the server refused the component secret for " + component_->domain();
    case xmpp::XmppComponent::ERROR_STREAM:
      return "the server ended the stream (" + component_->stream_error_condition() + ")";
    case xmpp::XmppComponent::ERROR_TIMEOUT:
      return "the server did not finish the handshake in time";
    case xmpp::XmppComponent::ERROR_XML:
      return "the server sent XML that cannot be parsed";
    default:
      return "the server closed the connection";
  }
}

}  // namespace duvazedi
