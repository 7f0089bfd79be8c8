/*
 * Simulates hosts and helpers on one event-loop thread and measures how the directory answers
 * them. RunLoad checks the options, sets up TLS and takes a Load through Start and Run. A
 * repeating Tick opens connections, sends look-ups and churns hosts, while the connection
 * callbacks turn answers into counters and latency samples. Timers that act for a signed-in host
 * carry its session number and do nothing once that has moved on. Finish takes the last readings
 * before it closes the connections.
 */
#include "tools/load/load_run.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "base/time.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "tools/load/event_loop.h"
#include "tools/load/load_connection.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

constexpr char kNs[] = "zadezi:remoting";
constexpr int kMaxConnections = 19000;  // a process here holds at most 20,000 descriptors
constexpr int kMaxSeconds = 24 * 3600;
const base::TimeDelta kSecond = base::TimeDelta::FromSeconds(1);
base::TimeDelta Seconds(int n) { return base::TimeDelta::FromSeconds(n); }

bool IsLoopback(in_addr address) { return (ntohl(address.s_addr) >> 24) == 127; }

// Wall-clock time, unlike the TimeTicks used for latencies, so the burst stamps of several
// processes on one machine share a scale.
int64_t EpochMs() { return base::Time::Now().ToMicrosecondsSinceEpoch() / 1000; }

// The name of the first child of <error> in the stanza-error namespace, passing over the free-form
// <text>; for example "item-not-found". "none" when there is no such child. Callers append it to
// counter names and decide on retries by it.
std::string ErrorCondition(const xmpp::XmlElement& stanza) {
  const xmpp::XmlElement* error = stanza.FirstNamed(xmpp::QName(xmpp::kNsClient, "error"));
  if (!error) return "none";
  for (const xmpp::XmlElement* child = error->FirstElement(); child; child = child->NextElement()) {
    if (child->Name().Namespace() == xmpp::kNsStanzas && child->Name().LocalPart() != "text") {
      return child->Name().LocalPart();
    }
  }
  return "none";
}

// One run's state; every method on the loop's thread.
class Load : public LoadConnection::Delegate {
 public:
  // |options|, |tls| and |result| are borrowed and must outlive this object.
  Load(const LoadOptions& options, SSL_CTX* tls, LoadResult* result)
      : options_(options), tls_(tls), result_(result), random_(std::random_device()()) {}

  bool Start(std::string* error);
  void Run();

  // LoadConnection::Delegate:
  void OnReady(LoadConnection* connection, const std::string& jid) override;
  void OnStanza(LoadConnection* connection, const xmpp::XmlElement& stanza) override;
  void OnClosed(LoadConnection* connection, bool signed_in, const std::string& why) override;

 private:
  // A host's ID goes through three stages: |support_id| empty, an ID held and |confirmed|, and an
  // ID kept but unconfirmed while the host is away after losing its connection. A registration may
  // be in flight in the first two.
  struct Host {
    std::unique_ptr<LoadConnection> connection;
    int server = 0;
    std::string support_id;
    base::TimeTicks expires;
    bool confirmed = false;  // the directory holds |support_id| for this connection
    // Empty when nothing is awaited. Only the latest request counts: an answer with another id is
    // dropped.
    std::string pending_iq;  // a registration in flight
    base::TimeTicks pending_since;
    bool renewing = false;   // it asks for |support_id| again
    bool leaving = false;    // churned out, signs in again soon
    // Raised when a connection is lost or churned as well, so old timers go stale at once and not
    // only at the next sign-in.
    int session = 0;         // counts sign-ins, so timers of an old one do nothing
    bool in_burst = false;   // its first registration went out with the burst
    int renew_failures = 0;  // refusals of the ID asked for again, as the host counts
  };
  // Keeps the ID that was asked for, because the host may hold another one by the time the answer
  // comes.
  struct Lookup {
    base::TimeTicks sent;
    int host;
    std::string support_id;
  };

  // Indices run through hosts first and helpers after: with 10 hosts and 2 helpers, 0 to 9 are
  // hosts, 10 and 11 helpers. The same index picks the account.
  bool IsHost(const LoadConnection* connection) const {
    return connection->user_data < options_.hosts;
  }
  void Count(const std::string& name, int64_t n = 1) { result_->counters[name] += n; }
  void Connect(int index, int server);
  LoadConnection::Endpoint EndpointFor(int server);
  void Register(int index, bool renew);
  void SendLog(int index);
  void SendLookup();
  void OnHostStanza(int index, const xmpp::XmlElement& stanza);
  void OnHelperStanza(const xmpp::XmlElement& stanza);
  void Churn();
  void Tick();
  void Finish();

  const LoadOptions& options_;
  SSL_CTX* const tls_;
  LoadResult* const result_;
  std::mt19937 random_;
  // Declared before the connections, which keep a pointer to it, so that it is destroyed after
  // them.
  EventLoop loop_;
  std::vector<std::unique_ptr<HostKeyPair>> keys_;
  std::vector<std::string> public_keys_;
  std::vector<Host> hosts_;
  std::vector<std::unique_ptr<LoadConnection>> helpers_;
  std::map<std::string, Lookup> lookups_;
  std::vector<base::TimeTicks> opened_at_;
  base::TimeTicks start_;
  base::TimeTicks registrations_open_;
  int next_to_open_ = 0;
  int next_source_ = 0;
  uint64_t next_id_ = 0;
  // Fractions of a look-up or churn carried from tick to tick, which is how rates below ten a
  // second work.
  double lookup_credit_ = 0;
  double churn_credit_ = 0;
  // 0 until the burst has gone out; Tick uses that to send it only once.
  int64_t first_registration_ms_ = 0;
  int64_t burst_done_ms_ = 0;
  int burst_registrations_ = 0;
  std::vector<double> login_ms_;
  std::vector<double> register_ms_;
  std::vector<double> lookup_ms_;
};

// Prepares keys and connection objects but opens nothing; that begins with the first Tick. Must
// succeed before Run.
bool Load::Start(std::string* error) {
  if (!loop_.ok()) {
    *error = "cannot make an epoll descriptor";
    return false;
  }
  // At least one key even for --keys 0, since Register takes a remainder by the number of keys.
  // Hosts share the pool rather than having a key apiece.
  for (int i = 0; i < std::max(1, options_.key_pool); ++i) {
    keys_.push_back(std::make_unique<HostKeyPair>());
    if (!keys_.back()->Generate()) {
      *error = "cannot generate an RSA key";
      return false;
    }
    public_keys_.push_back(keys_.back()->GetPublicKey());
  }
  // Sized once and not changed afterwards, so references to a Host stay valid throughout the run.
  hosts_.resize(static_cast<size_t>(options_.hosts));
  opened_at_.resize(static_cast<size_t>(options_.hosts + options_.helpers));
  for (int i = 0; i < options_.hosts; ++i) {
    hosts_[i].connection = std::make_unique<LoadConnection>(&loop_, tls_, this);
    hosts_[i].connection->user_data = i;
    // Deals the hosts out in turn: with three servers, hosts 0 to 5 start on 0, 1, 2, 0, 1, 2.
    hosts_[i].server = i % static_cast<int>(options_.servers.size());
  }
  for (int i = 0; i < options_.helpers; ++i) {
    helpers_.push_back(std::make_unique<LoadConnection>(&loop_, tls_, this));
    helpers_.back()->user_data = options_.hosts + i;
  }
  return true;
}

// Sources rotate with each attempt, reconnections included, not per host. This spreads connections
// over the ephemeral ports of several local addresses.
LoadConnection::Endpoint Load::EndpointFor(int server) {
  LoadConnection::Endpoint endpoint;
  endpoint.server = options_.servers[static_cast<size_t>(server) % options_.servers.size()];
  endpoint.source.sin_family = AF_INET;
  endpoint.source.sin_addr =
      options_.sources[static_cast<size_t>(next_source_++) % options_.sources.size()];
  return endpoint;
}

void Load::Connect(int index, int server) {
  const auto& account = options_.accounts[static_cast<size_t>(index)];
  LoadConnection* connection = index < options_.hosts
                                   ? hosts_[index].connection.get()
                                   : helpers_[static_cast<size_t>(index - options_.hosts)].get();
  // Stamped before Open, so the sign-in time covers TCP, TLS, authentication and binding. A new
  // attempt starts the clock again.
  opened_at_[static_cast<size_t>(index)] = base::TimeTicks::Now();
  // When Open returns false, OnClosed is not called, so the retry has to be set up here. Failures
  // after that point come back through OnClosed.
  if (!connection->Open(EndpointFor(server), options_.domain, account.first, account.second)) {
    Count("connect_failures");
    loop_.After(kSecond, [this, index, server] { Connect(index, server); });
  }
}

void Load::Run() {
  start_ = base::TimeTicks::Now();
  registrations_open_ = start_ + base::TimeDelta::FromSeconds(options_.register_after_s);
  // Goes through the loop even for the first tick, so that Tick runs on it like the other
  // callbacks.
  loop_.After(base::TimeDelta(), [this] { Tick(); });
  loop_.RunUntil(start_ + base::TimeDelta::FromSeconds(options_.seconds));
  Finish();
}

// Ten times a second: open the next sign-ins, send due look-ups, churn, expire IQs.
void Load::Tick() {
  const base::TimeTicks now = base::TimeTicks::Now();
  const int total = options_.hosts + options_.helpers;
  // Whole sign-ins per tick, at least one: a rate of 200 opens 20 a tick, 25 opens 2, and 5 still
  // opens 1. |next_to_open_| only covers the first sign-in; returning hosts reconnect from their
  // own timers.
  for (int n = 0; n < std::max(1, options_.connect_rate / 10) && next_to_open_ < total; ++n) {
    const int index = next_to_open_++;
    Connect(index, index < options_.hosts ? hosts_[index].server
                                          : index % static_cast<int>(options_.servers.size()));
  }
  // Happens once, on the first tick after the holding time, and only with --register-after. A host
  // that is not signed in by now registers from OnReady instead and is not part of the burst.
  if (now >= registrations_open_ && options_.register_after_s > 0 && burst_registrations_ == 0 &&
      first_registration_ms_ == 0) {
    // The held registrations go out together: the burst measures the directory's rate.
    first_registration_ms_ = EpochMs();
    for (int i = 0; i < options_.hosts; ++i) {
      if (hosts_[i].connection->ready() && hosts_[i].support_id.empty()) {
        hosts_[i].in_burst = true;
        Register(i, false);
      }
    }
  }
  const bool steady = now >= start_ + base::TimeDelta::FromSeconds(options_.steady_after_s);
  // At 20 a second this adds 2 a tick; at 0.5 it adds 0.05, so one look-up goes out about every 20
  // ticks. Before the steady part nothing is added, so no backlog builds up.
  lookup_credit_ += steady ? options_.lookups_per_s / 10 : 0;
  while (lookup_credit_ >= 1) {
    lookup_credit_ -= 1;
    // The credit is spent even when SendLookup finds no suitable host or helper; missed look-ups
    // are not made up for later.
    SendLookup();
  }
  churn_credit_ += steady ? options_.churn_per_s / 10 : 0;
  while (churn_credit_ >= 1) {
    churn_credit_ -= 1;
    Churn();
  }
  const base::TimeDelta lookup_timeout = Seconds(options_.lookup_timeout_s);
  for (auto it = lookups_.begin(); it != lookups_.end();) {
    // Also clears look-ups whose helper lost its connection. An answer that arrives after this
    // finds no entry and is ignored.
    if (now - it->second.sent > lookup_timeout) {
      Count("lookup_timeouts");
      it = lookups_.erase(it);
    } else {
      ++it;
    }
  }
  for (int i = 0; i < options_.hosts; ++i) {
    Host& host = hosts_[i];
    if (!host.pending_iq.empty() &&
        now - host.pending_since > Seconds(options_.register_timeout_s)) {
      Count(host.renewing ? "refresh_timeouts" : "registration_timeouts");
      // Forgetting the id first means that a late answer to the old request cannot be taken for
      // the answer to the new one.
      host.pending_iq.clear();
      if (host.connection->ready()) Register(i, host.renewing);
    } else if (host.confirmed && host.pending_iq.empty() && now > host.expires - Seconds(10)) {
      // The ID ends: a new episode gets a new one.
      host.support_id.clear();
      host.confirmed = false;
      Register(i, false);
    }
  }
  const int64_t elapsed = (now - start_).InSeconds();
  // |elapsed| is in whole seconds, so the test on milliseconds narrows the report to the first
  // tenth of a matching second, about one tick.
  if (options_.progress_interval_s > 0 && elapsed > 0 &&
      elapsed % options_.progress_interval_s == 0 && (now - start_).InMilliseconds() % 1000 < 100) {
    int ready = 0;
    for (const Host& host : hosts_) ready += host.confirmed && host.connection->ready();
    std::fprintf(stderr,
                 "zevodederi-load: %" PRId64 " s: %d of %d hosts registered, %" PRId64
                 " registrations, %" PRId64 " look-ups\n",
                 elapsed, ready, options_.hosts, result_->counters["registrations"],
                 result_->counters["lookups"]);
  }
  // The divisions by 10 above assume this period; change them together.
  loop_.After(base::TimeDelta::FromMilliseconds(100), [this] { Tick(); });
}

void Load::OnReady(LoadConnection* connection, const std::string& jid) {
  const int index = connection->user_data;
  // Helpers' sign-ins are part of these samples too.
  login_ms_.push_back(
      (base::TimeTicks::Now() - opened_at_[static_cast<size_t>(index)]).InMillisecondsF());
  Count("sign_ins");
  if (!IsHost(connection)) return;
  Host& host = hosts_[index];
  host.leaving = false;
  const int session = ++host.session;
  // |support_id| and |expires| survive a lost connection, but Churn clears the ID. A host with an
  // ID here is therefore one that came back, and one without is new.
  if (!host.support_id.empty() && base::TimeTicks::Now() >= host.expires) {
    // The code's lifetime ended while the host was away: a new episode, a new ID.
    Count("reconnects");
    Count("expired_while_away");
    host.support_id.clear();
    Register(index, false);
  } else if (!host.support_id.empty()) {
    // Signed in again after losing the server: keep the code the user read out.
    Count("reconnects");
    host.renew_failures = 0;
    // Not subject to the holding time, which concerns first registrations only.
    Register(index, true);
  } else if (base::TimeTicks::Now() >= registrations_open_ || options_.register_after_s == 0) {
    Register(index, false);
  }
  // Spread the periodic work over the interval.
  std::uniform_int_distribution<int> jitter(1, std::max(1, options_.log_interval_s));
  // The delay is drawn from 1 to the interval. The session check ends this chain after a
  // disconnection; the next sign-in starts its own.
  loop_.After(base::TimeDelta::FromSeconds(jitter(random_)), [this, index, session] {
    if (hosts_[index].session == session) SendLog(index);
  });
}

// Sends the request and returns; OnHostStanza handles the answer and Tick the lack of one. Does
// nothing while the connection is not ready, since OnReady registers again. A renewal without an
// ID to renew becomes a first registration.
void Load::Register(int index, bool renew) {
  Host& host = hosts_[index];
  LoadConnection* connection = host.connection.get();
  if (!connection->ready()) return;
  // A host has the same key for the whole run, so a renewal is signed by the key that registered
  // the ID. With 4 keys, host 6 uses key 2.
  const size_t key = static_cast<size_t>(index) % keys_.size();
  const std::string time_text = std::to_string(base::Time::Now().ToTimeT());
  // The signature covers the full JID, a space and the time. The JID can change with each sign-in,
  // so a signature cannot be kept for reuse, and the time sent below has to be the very text
  // signed here.
  const std::string signature = keys_[key]->GetSignature(connection->jid() + " " + time_text);
  // The first letter tells the kinds of request apart: r for registrations, g for logs, l for
  // look-ups. OnHostStanza relies on the g. The number is shared, so ids do not repeat within a
  // run.
  host.pending_iq = "r" + std::to_string(next_id_++);
  host.pending_since = base::TimeTicks::Now();
  host.renewing = renew && !host.support_id.empty();
  std::string xml = "<iq type='set' id='" + host.pending_iq + "' to='" + options_.directory +
                    "'><register-support-host xmlns='" + kNs + "'><public-key>" +
                    public_keys_[key] + "</public-key><signature xmlns:p='" + kNs + "' p:time='" +
                    time_text + "'>" + signature + "</signature>";
  if (host.renewing) xml += "<support-id>" + XmlAttribute(host.support_id) + "</support-id>";
  xml += "</register-support-host></iq>";
  connection->Send(xml);
}

void Load::SendLog(int index) {
  Host& host = hosts_[index];
  if (host.connection->ready()) {
    host.connection->Send(
        "<iq type='set' id='g" + std::to_string(next_id_++) + "' to='" + options_.directory +
        "'><log xmlns='" + kNs +
        "'><entry connection-type='direct' cpu='x86_64' event-name='session-state' mode='it2me' "
        "os-name='Linux' os-version='6.1.0' role='host' session-state='connected'/></log></iq>");
    Count("logs");
  }
  // Sets up the next log whether or not this one was sent. One chain runs per session, because
  // OnReady starts one and each call continues only its own.
  const int session = host.session;
  loop_.After(base::TimeDelta::FromSeconds(std::max(1, options_.log_interval_s)),
              [this, index, session] {
                if (hosts_[index].session == session) SendLog(index);
              });
}

void Load::SendLookup() {
  // The random picks below need a range with at least one element.
  if (helpers_.empty() || hosts_.empty()) return;
  std::uniform_int_distribution<int> pick_host(0, options_.hosts - 1);
  // A few tries for a host that holds a confirmed ID right now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int index = pick_host(random_);
    const Host& host = hosts_[index];
    // Passes over hosts whose ID may change while the question is under way: those with a
    // registration in flight and those within 5 seconds of expiry. Otherwise ordinary changes
    // would be mixed up with broken codes.
    if (!host.confirmed || !host.connection->ready() || !host.pending_iq.empty() ||
        base::TimeTicks::Now() > host.expires - Seconds(5)) {
      continue;
    }
    std::uniform_int_distribution<size_t> pick_helper(0, helpers_.size() - 1);
    LoadConnection* helper = helpers_[pick_helper(random_)].get();
    // Gives this look-up up without counting it.
    if (!helper->ready()) return;
    const std::string id = "l" + std::to_string(next_id_++);
    // Recorded under the id that the answer will carry; OnHelperStanza finds the time, host and ID
    // here.
    lookups_[id] = Lookup{base::TimeTicks::Now(), index, host.support_id};
    helper->Send("<iq type='get' id='" + id + "' to='" + options_.directory +
                 "'><lookup-support-host xmlns='" + kNs + "'><support-id>" + host.support_id +
                 "</support-id></lookup-support-host></iq>");
    Count("lookups");
    return;
  }
}

void Load::Churn() {
  std::uniform_int_distribution<int> pick(0, options_.hosts - 1);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int index = pick(random_);
    Host& host = hosts_[index];
    if (!host.connection->ready() || host.leaving) continue;
    // Close does not lead to OnClosed, so the clean-up done there is repeated below by hand, and
    // the ID is dropped as well: it belonged to the visitor who left.
    host.connection->Close();
    // Holds until OnReady. It keeps the host from being churned again and lets Finish tell a
    // planned absence from a lost host.
    host.leaving = true;
    ++host.session;
    host.support_id.clear();
    host.confirmed = false;
    host.pending_iq.clear();
    Count("churned");
    // A new visitor on the same account a second later: a new sign-in and a new ID.
    loop_.After(kSecond, [this, index] { Connect(index, hosts_[index].server); });
    return;
  }
}

void Load::OnStanza(LoadConnection* connection, const xmpp::XmlElement& stanza) {
  // Messages and presence are ignored; the directory answers in iq stanzas.
  if (stanza.Name() != xmpp::QName(xmpp::kNsClient, "iq")) return;
  if (IsHost(connection)) {
    OnHostStanza(connection->user_data, stanza);
  } else {
    OnHelperStanza(stanza);
  }
}

void Load::OnHostStanza(int index, const xmpp::XmlElement& stanza) {
  Host& host = hosts_[index];
  const std::string& id = stanza.Attr(xmpp::kQnId);
  const std::string& type = stanza.Attr(xmpp::kQnType);
  // Log answers are not matched to their requests. Only refusals are counted, by condition.
  if (!id.empty() && id[0] == 'g') {
    if (type != xmpp::kTypeResult) Count("log_refused_" + ErrorCondition(stanza));
    return;
  }
  // Drops answers to requests that timed out or were replaced.
  if (id.empty() || id != host.pending_iq) return;
  // Cleared before the branches below, as they may register again and set a new id.
  // |pending_since| and |renewing| still describe the request just answered.
  host.pending_iq.clear();
  const double ms = (base::TimeTicks::Now() - host.pending_since).InMillisecondsF();
  const xmpp::XmlElement* answer =
      stanza.FirstNamed(xmpp::QName(kNs, "register-support-host-result"));
  // A result without the expected element is treated as a refusal too, normally with the condition
  // "none".
  if (type != xmpp::kTypeResult || !answer) {
    const std::string condition = ErrorCondition(stanza);
    if (host.renewing) {
      Count("refresh_refused_" + condition);
      // As the host does: a few tries (the directory may be signing in again itself), and
      // a refusal that names the ID as gone is final.
      const bool final = condition == "item-not-found" || condition == "conflict";
      // Only refusals that are not final add to the count: the first and second lead to another
      // try after 2 seconds, the third gives the ID up.
      if (!final && ++host.renew_failures < 3) {
        const int session = host.session;
        loop_.After(Seconds(2), [this, index, session] {
          // Another registration may have begun during the 2 seconds; this one then stands back.
          if (hosts_[index].session == session && hosts_[index].pending_iq.empty()) {
            Register(index, true);
          }
        });
        return;
      }
      // The directory no longer holds this host's ID: the code its user read out is dead,
      // lost unless its lifetime had ended by the time the directory looked.
      Count(host.pending_since + Seconds(1) >= host.expires ? "expired_while_away"
                                                            : "lost_registrations");
      host.support_id.clear();
      host.confirmed = false;
      // Starts over at once with a request for a new ID, which counts as a first registration when
      // it is answered.
      Register(index, false);
    } else {
      Count("registration_refused_" + condition);
      const int session = host.session;
      // There is no limit on these tries; they end when the host has an ID or its session changes.
      loop_.After(Seconds(2), [this, index, session] {
        if (hosts_[index].session == session && hosts_[index].support_id.empty()) {
          Register(index, false);
        }
      });
    }
    return;
  }
  const std::string support_id = answer->TextNamed(xmpp::QName(kNs, "support-id"));
  const std::string lifetime = answer->TextNamed(xmpp::QName(kNs, "support-id-lifetime"));
  // A renewal may be accepted with a different ID. The old code is then just as dead as after a
  // refusal, so it counts as lost, and as a refresh as well.
  if (host.renewing && support_id != host.support_id) {
    Count("lost_registrations");
  }
  host.renew_failures = 0;
  if (host.renewing) {
    Count("refreshes");
  } else {
    Count("registrations");
    register_ms_.push_back(ms);
    if (host.in_burst) {
      host.in_burst = false;
      ++burst_registrations_;
      // Overwritten by each answer of the burst, so it ends up as the time of the last one.
      burst_done_ms_ = EpochMs();
    }
  }
  host.support_id = support_id;
  host.confirmed = true;
  // A missing or unreadable lifetime gives 0 from atoll and is raised to 1 second.
  host.expires = base::TimeTicks::Now() +
                 base::TimeDelta::FromSeconds(std::max<int64_t>(1, std::atoll(lifetime.c_str())));
  // The next refresh: the same ID asked for again.
  const int session = host.session;
  const std::string held = support_id;
  // Each accepted answer sets one timer, which makes the refreshing a chain. Comparing |held|
  // stops the timer of an ID that was replaced within the same session. If a registration is in
  // flight when the timer fires, its answer carries the chain on.
  loop_.After(
      base::TimeDelta::FromSeconds(std::max(1, options_.refresh_interval_s)),
      [this, index, session, held] {
        Host& h = hosts_[index];
        if (h.session == session && h.confirmed && h.support_id == held && h.pending_iq.empty()) {
          Register(index, true);
        }
      });
}

void Load::OnHelperStanza(const xmpp::XmlElement& stanza) {
  auto found = lookups_.find(stanza.Attr(xmpp::kQnId));
  if (found == lookups_.end()) return;
  // A copy, because erasing the entry would leave a reference dangling.
  const Lookup lookup = found->second;
  lookups_.erase(found);
  // Refusals count towards the look-up latency like good answers.
  lookup_ms_.push_back((base::TimeTicks::Now() - lookup.sent).InMillisecondsF());
  const Host& host = hosts_[lookup.host];
  // Whether the code still belonged to a live, registered host when the answer came.
  const bool host_holds_it =
      host.confirmed && host.connection->ready() && host.support_id == lookup.support_id;
  if (stanza.Attr(xmpp::kQnType) == xmpp::kTypeResult) {
    const xmpp::XmlElement* answer =
        stanza.FirstNamed(xmpp::QName(kNs, "lookup-support-host-result"));
    const std::string jid = answer ? answer->TextNamed(xmpp::QName(kNs, "host-jid")) : "";
    // Compared with the full JID of the present connection, so an address from before a
    // reconnection is a wrong answer.
    if (host_holds_it && jid == host.connection->jid()) {
      Count("lookups_ok");
    } else if (host_holds_it) {
      Count("broken_codes");
      Count("lookup_wrong_host");
    } else {
      Count("lookup_host_changed");
    }
    return;
  }
  const std::string condition = ErrorCondition(stanza);
  // Kept apart from broken codes: the directory did not say that the ID is unknown.
  if (condition == "recipient-unavailable") {
    Count("lookup_try_again");
  } else if (condition == "item-not-found" && host_holds_it) {
    // The failure that the tool looks for: a live, registered host whose code the directory
    // denies. If the host had meanwhile let go of the ID, the same answer is only a refusal,
    // counted below.
    Count("broken_codes");
    Count("lookup_not_found");
  } else {
    Count("lookup_refused_" + condition);
  }
}

void Load::OnClosed(LoadConnection* connection, bool signed_in, const std::string& why) {
  const int index = connection->user_data;
  Count(signed_in ? "disconnects" : "sign_in_failures");
  // Prints the first five failures only, so that a deployment that is down does not flood the
  // terminal; the counter keeps the total.
  if (!signed_in && result_->counters["sign_in_failures"] <= 5) {
    std::fprintf(stderr, "zevodederi-load: %s: %s\n",
                 options_.accounts[static_cast<size_t>(index)].first.c_str(), why.c_str());
  }
  // A helper goes back to the server it started on; only hosts move on.
  int server = index % static_cast<int>(options_.servers.size());
  if (IsHost(connection)) {
    Host& host = hosts_[index];
    // |support_id| and |expires| are left alone on purpose, since OnReady asks for the same ID
    // again. Clearing |confirmed| keeps look-ups away from the host until the directory has
    // answered.
    host.pending_iq.clear();
    host.confirmed = false;
    ++host.session;
    // The next server, as the host's list of servers has it.
    host.server = (host.server + 1) % static_cast<int>(options_.servers.size());
    server = host.server;
  }
  // 1 s, a little randomised, as the host's reconnector waits first.
  std::uniform_int_distribution<int> delay_ms(800, 1000);
  loop_.After(base::TimeDelta::FromMilliseconds(delay_ms(random_)),
              [this, index, server] { Connect(index, server); });
}

void Load::Finish() {
  int held = 0;
  int registered = 0;
  // Churned out in the last second or so, the next visit not signed in yet: hosts the
  // servers do not hold at this moment by design, not hosts they failed to hold.
  int between_visits = 0;
  for (const Host& host : hosts_) {
    // A ready connection adds 1. These readings must be taken before the connections are closed at
    // the end.
    held += host.connection->ready();
    registered += host.confirmed && host.connection->ready();
    between_visits += host.leaving;
  }
  int helpers = 0;
  for (const auto& helper : helpers_) helpers += helper->ready();
  auto& c = result_->counters;
  auto& f = result_->figures;
  c["hosts"] = options_.hosts;
  c["helpers"] = options_.helpers;
  c["hosts_held"] = held;
  c["hosts_registered"] = registered;
  c["hosts_between_visits"] = between_visits;
  c["helpers_held"] = helpers;
  c["first_registration_ms"] = first_registration_ms_;
  c["burst_done_ms"] = burst_done_ms_;
  c["burst_registrations"] = burst_registrations_;
  const double elapsed_s = (base::TimeTicks::Now() - start_).InSecondsF();
  f["elapsed_s"] = elapsed_s;
  // Left out of the figures unless a burst was answered over a measurable time. For instance,
  // 5,000 registrations in 2,500 ms give 2,000 a second.
  if (burst_done_ms_ > first_registration_ms_ && first_registration_ms_ > 0) {
    f["registrations_per_s"] = burst_registrations_ * 1000.0 /
                               static_cast<double>(burst_done_ms_ - first_registration_ms_);
  }
  // Over the steady part, when the look-ups ran.
  f["lookups_per_s"] =
      static_cast<double>(c["lookups"]) / std::max(elapsed_s - options_.steady_after_s, 1.0);
  f["login_p50_ms"] = Percentile(&login_ms_, 0.5);
  f["login_p99_ms"] = Percentile(&login_ms_, 0.99);
  f["register_p50_ms"] = Percentile(&register_ms_, 0.5);
  f["register_p99_ms"] = Percentile(&register_ms_, 0.99);
  f["lookup_p50_ms"] = Percentile(&lookup_ms_, 0.5);
  f["lookup_p90_ms"] = Percentile(&lookup_ms_, 0.9);
  f["lookup_p99_ms"] = Percentile(&lookup_ms_, 0.99);
  f["lookup_max_ms"] = Percentile(&lookup_ms_, 1.0);
  // Adding 0 creates the entry, so these names appear in the JSON even when nothing was counted.
  for (const char* always : {"broken_codes", "lost_registrations", "lookups", "registrations"}) {
    c[always] += 0;
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Resident memory with the connections still open. The number follows the 6 characters of
    // "VmRSS:"; atoll skips the blanks before it and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) c["process_rss_kb"] = std::atoll(line.c_str() + 6);
  }
  // Close is not reported to OnClosed, so ending the run adds no disconnects to the counters.
  for (Host& host : hosts_) host.connection->Close();
  for (auto& helper : helpers_) helper->Close();
}

}  // namespace

// Nearest rank, without interpolation. Of 101 samples, 0.99 gives index 99; of 4, 0.5 gives rank
// 1.5, rounded to index 2. Sorts the caller's vector in place, and |fraction| must lie between 0
// and 1. Without samples the result is 0.
double Percentile(std::vector<double>* samples, double fraction) {
  if (samples->empty()) return 0;
  std::sort(samples->begin(), samples->end());
  const double rank = fraction * static_cast<double>(samples->size() - 1);
  return (*samples)[static_cast<size_t>(std::llround(rank))];
}

// Writes one pair to a line, which the integration test's reader depends on. Names are not
// escaped, so they must not contain quotes or backslashes.
std::string LoadResult::ToJson() const {
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const auto& [name, value] : counters) {
    out << (first ? "" : ",") << "\n  \"" << name << "\": " << value;
    first = false;
  }
  for (const auto& [name, value] : figures) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    out << (first ? "" : ",") << "\n  \"" << name << "\": " << text;
    first = false;
  }
  out << "\n}\n";
  return out.str();
}

// Stops at the first rule broken and describes it in |*error|, which is untouched on success.
// RunLoad relies on what is checked here: at least one server and an account for every index.
bool CheckLoadOptions(const LoadOptions& options, std::string* error) {
  if (options.servers.empty()) {
    *error = "--servers is required";
    return false;
  }
  for (const sockaddr_in& server : options.servers) {
    if (!IsLoopback(server.sin_addr)) {
      *error = "servers must be loopback addresses (127.x.x.x): this tool loads this machine only";
      return false;
    }
  }
  for (const in_addr& source : options.sources) {
    if (!IsLoopback(source)) {
      *error = "source addresses must be loopback addresses (127.x.x.x)";
      return false;
    }
  }
  if (options.directory.empty() || options.ca_file.empty()) {
    *error = "--directory and --ca-file are required";
    return false;
  }
  // The signs are tested one by one, so a negative count cannot be hidden by the other in the sum.
  if (options.hosts < 0 || options.helpers < 0 || options.hosts + options.helpers < 1 ||
      options.hosts + options.helpers > kMaxConnections) {
    *error = "--hosts and --helpers must add up to 1 .. " + std::to_string(kMaxConnections) +
             " (a process here holds at most 20,000 descriptors: run several processes)";
    return false;
  }
  if (static_cast<int>(options.accounts.size()) < options.hosts + options.helpers) {
    *error = "the accounts file has fewer accounts than --hosts and --helpers need";
    return false;
  }
  if (options.seconds < 1 || options.seconds > kMaxSeconds) {
    *error = "--seconds must be 1 .. " + std::to_string(kMaxSeconds);
    return false;
  }
  if (options.connect_rate < 1 || options.lookups_per_s < 0 || options.churn_per_s < 0 ||
      options.lookups_per_s > 100000 || options.churn_per_s > 10000) {
    *error = "rates must be positive and bounded (look-ups up to 100000/s, churn 10000/s)";
    return false;
  }
  return true;
}

bool RunLoad(const LoadOptions& options, LoadResult* result, std::string* error) {
  // Repeated here so that the loopback rule and the limits hold for any caller, not only for main.
  if (!CheckLoadOptions(options, error)) return false;
  // Declared before |load|, so the context is freed after the connections that use it.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()),
                                                        &SSL_CTX_free);
  if (!tls || SSL_CTX_load_verify_locations(tls.get(), options.ca_file.c_str(), nullptr) != 1) {
    *error = "cannot load the CA file " + options.ca_file;
    return false;
  }
  // The handshake fails when the server's certificate does not chain to the CA file loaded above.
  SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(tls.get(), TLS1_2_VERSION);
  // Idle connections give their buffers back: thousands of them wait most of the time.
  SSL_CTX_set_mode(tls.get(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  Load load(options, tls.get(), result);
  if (!load.Start(error)) return false;
  // Blocks for the length of the run. What goes wrong from here on shows in |result|, not in the
  // return value.
  load.Run();
  return true;
}

}  // namespace duvazedi
