/*
 * Answers the IQ stanzas of a directory where support hosts register under a short numeric ID and
 * others look that ID up, and takes in connection logs. HandleIq sorts a stanza by its type and
 * child element; Register checks the sender's signature before it touches the store, Lookup reads
 * the store and then asks the probe, and StoreLog writes entries. Registrations and logs live in
 * the store, while the per-minute windows and the record of refused accounts are kept in memory
 * and start empty with each service. Error and Result build the replies that go to the caller's
 * callback.
 */
#include "tools/directory/directory_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/decimal.h"
#include "base/logging.h"
#include "base/rand_util.h"
#include "crypto/rsa_signature.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "tools/directory/directory_store.h"
#include "xmpp/base64.h"
#include "xmpp/constants.h"
#include "xmpp/jid.h"
#include "xmpp/xml_element.h"
#include "xmpp/xmpp_stream.h"

namespace duvazedi {

namespace {

constexpr int kIdAttempts = 50;
// Shared by the look-up and log caps. An entry exactly this old no longer counts.
const base::TimeDelta kWindow = base::TimeDelta::FromMinutes(1);
// Accounts whose counts all left the window are forgotten once this many are tracked.
constexpr size_t kPruneThreshold = 1000;
// These names are the first half of the keys in |refused_|, so being refused under one cap does
// not silence the warning for the other.
constexpr char kRegistrationCap[] = "registrations";
constexpr char kLogCap[] = "log";

// A registration's time lies this close to the epoch or is refused as too far from the
// clock, before it is turned into microseconds (where 13 digits would overflow).
constexpr int64_t kMaxTimeSeconds = 1000000000000;  // some 31700 years

}  // namespace

DirectoryService::DirectoryService(DirectoryStore* store, const std::string& domain,
                                   const Options& options, const base::Clock* clock,
                                   HostProbe* probe)
    : store_(store),
      domain_(domain),
      options_(options),
      clock_(clock),
      probe_(probe),
      id_generator_(&DirectoryService::RandomSupportId) {}

DirectoryService::~DirectoryService() = default;

std::string DirectoryService::RandomSupportId() {
  return std::to_string(base::RandInt(1000000, 9999999));
}

// Register and StoreLog return their reply, which is sent before this returns. Lookup takes over
// the callback because a probe may keep it longer. When the result is false, |reply| has not been
// called.
bool DirectoryService::HandleIq(const xmpp::XmlElement& iq, ReplyCallback reply) {
  if (iq.Name() != xmpp::QName(xmpp::kNsComponent, xmpp::kStanzaIq)) return false;
  const std::string& type = iq.Attr(xmpp::kQnType);
  if (type == xmpp::kTypeSet && iq.FirstNamed(DirectoryQName("register-support-host"))) {
    reply(Register(iq));
    return true;
  }
  if (type == xmpp::kTypeGet && iq.FirstNamed(DirectoryQName("lookup-support-host"))) {
    Lookup(iq, std::move(reply));
    return true;
  }
  if (type == xmpp::kTypeSet && iq.FirstNamed(DirectoryQName("log"))) {
    reply(StoreLog(iq));
    return true;
  }
  return false;
}

int DirectoryService::PurgeExpired() { return store_->PurgeExpired(clock_->Now()); }

// The checks run from the form of the stanza to the signature, and only then is the store used, so
// a sender that cannot sign with its key changes no registration and uses up no ID.
std::unique_ptr<xmpp::XmlElement> DirectoryService::Register(const xmpp::XmlElement& iq) {
  const xmpp::Jid sender(iq.Attr(xmpp::kQnFrom));
  // The full JID is both what the signature covers and what a look-up later gives out, so a bare
  // one would serve neither.
  if (!sender.IsFull()) {
    return Error(iq, "modify", "bad-request", "the registration must come from a full JID");
  }
  SupportHostRegistration registration;
  std::string problem;
  if (!ParseRegisterSupportHost(iq, &registration, &problem)) {
    LOG(WARNING) << "Refused a registration from " << sender.Str() << ": " << problem;
    return Error(iq, "modify", "bad-request", problem);
  }
  std::string key;
  if (!xmpp::Base64Decode(registration.public_key, &key) || !crypto::IsRsaPublicKeyInfo(key)) {
    LOG(WARNING) << "Refused a registration from " << sender.Str() << ": not an RSA key";
    return Error(iq, "modify", "bad-request",
                 "public-key is not a Base64 DER SubjectPublicKeyInfo of an RSA key");
  }
  const base::Time now = clock_->Now();
  int64_t seconds = 0;
  // The whole 64-bit range is parsed, so a number that is merely far off gets the clock error
  // below. Text such as "17e8" or "9223372036854775808" fails here.
  if (!base::ParseDecimal<int64_t>(registration.time_text, INT64_MIN, INT64_MAX, &seconds)) {
    return Error(iq, "modify", "bad-request", "time is not a whole number of seconds");
  }
  // 1000000000000 s is 10^18 microseconds, which fits in 64 bits; "9999999999999" would need about
  // 10^19, so it takes the fixed skew below instead of being converted.
  const bool representable = seconds >= -kMaxTimeSeconds && seconds <= kMaxTimeSeconds;
  const base::TimeDelta skew =
      representable
          ? base::Time::FromTimeT(static_cast<time_t>(seconds)) - now
          : base::TimeDelta::FromSeconds(seconds < 0 ? -kMaxTimeSeconds : kMaxTimeSeconds);
  // Both comparisons are strict: with a skew of 300 s allowed, a time 300 s off passes and one 301
  // s off is refused.
  if (skew > options_.max_clock_skew || skew < base::TimeDelta() - options_.max_clock_skew) {
    LOG(WARNING) << "Refused a registration from " << sender.Str() << ": time is "
                 << skew.InSeconds() << " s away from the directory's clock";
    return Error(iq, "modify", "not-acceptable",
                 "time is more than " + std::to_string(options_.max_clock_skew.InSeconds()) +
                     " s away from the directory's clock");
  }
  std::string signature;
  // The message is rebuilt from the sender's JID and the time text as received, not from the
  // parsed number, so the host must sign exactly the text it sends.
  if (!xmpp::Base64Decode(registration.signature, &signature) ||
      !crypto::VerifyPkcs1v15(key, crypto::SignatureHash::kSha1,
                              RegistrationSignedMessage(sender.Str(), registration.time_text),
                              signature)) {
    LOG(WARNING) << "Refused a registration from " << sender.Str()
                 << ": the signature does not verify";
    return Error(iq, "auth", "not-authorized",
                 "the signature does not verify for the sender's JID and time with this key");
  }

  DirectoryStore::Registration row;
  // The JID may change when a host signs in again; the bare account and the key digest are what a
  // renewal is matched by.
  row.host_jid = sender.Str();
  row.account = sender.BareJid().Str();
  row.key_digest = DirectoryStore::KeyDigest(key);
  // Each outcome of a renewal returns from here, so it never reaches the cap below: an account
  // that already holds its full number of IDs can still renew one.
  if (!registration.support_id.empty()) {
    // The host signed in again and keeps the code its user already read out.
    row.support_id = registration.support_id;
    base::Time expires_at;
    switch (store_->RenewRegistration(row, now, &expires_at)) {
      case DirectoryStore::RenewResult::kRenewed: {
        LOG(INFO) << "Support host " << sender.Str() << " keeps its support ID";
        // Whole seconds left, rounded up: the ID lives at least as long as said.
        const int64_t left = ((expires_at - now).InMilliseconds() + 999) / 1000;
        // With 199500 ms left, (199500 + 999) / 1000 gives 200. The lower bound of 1 keeps a reply
        // from announcing a lifetime of zero.
        return Result(iq,
                      MakeRegisterSupportHostResult(row.support_id, std::max<int64_t>(left, 1)));
      }
      case DirectoryStore::RenewResult::kNotLive:
        LOG(WARNING) << "Refused to renew a support ID for " << sender.Str() << ": it expired";
        return Error(iq, "cancel", "item-not-found", "the support ID is no longer registered");
      case DirectoryStore::RenewResult::kOtherKey:
        LOG(WARNING) << "Refused to renew a support ID for " << sender.Str()
                     << ": another account or key holds it";
        return Error(iq, "cancel", "conflict", "another host holds this support ID");
      case DirectoryStore::RenewResult::kFailed:
        return Error(iq, "wait", "internal-server-error", "the directory cannot store it");
    }
  }

  const int live = store_->CountLiveRegistrations(row.account, now);
  // A negative count means the store failed. It has to be caught before the comparison below,
  // where it would pass as being under the cap.
  if (live < 0) return Error(iq, "wait", "internal-server-error", "the directory cannot store it");
  // This registration would add one more, so with a cap of 5 an account holding 4 goes on and one
  // holding 5 is refused.
  if (live >= options_.max_ids_per_account) {
    LogRefusalOnce(kRegistrationCap, row.account,
                   "Refused registrations from " + row.account + ": it holds " +
                       std::to_string(live) + " live support IDs");
    return Error(iq, "wait", "policy-violation",
                 "this account holds " + std::to_string(options_.max_ids_per_account) +
                     " live support IDs; try again when one expires");
  }
  ClearRefusal(kRegistrationCap, row.account);
  // The store itself reports whether a candidate is taken, so there is no separate check
  // beforehand. A taken one leads to a new draw, up to kIdAttempts; a store failure ends the loop
  // at once.
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    row.support_id = id_generator_();
    switch (store_->AddRegistration(row, now, now + options_.lifetime)) {
      case DirectoryStore::kAdded:
        LOG(INFO) << "Registered support host " << sender.Str() << " for "
                  << options_.lifetime.InSeconds() << " s";
        return Result(iq,
                      MakeRegisterSupportHostResult(row.support_id, options_.lifetime.InSeconds()));
      case DirectoryStore::kIdTaken:
        continue;
      case DirectoryStore::kFailed:
        return Error(iq, "wait", "internal-server-error", "the directory cannot store it");
    }
  }
  LOG(ERROR) << "No free support ID after " << kIdAttempts << " attempts";
  return Error(iq, "wait", "resource-constraint", "no support ID is free; try again later");
}

// The look-up is counted before its content is read, so one with a missing or unknown ID uses up
// the allowance just like one that finds a host.
void DirectoryService::Lookup(const xmpp::XmlElement& iq, ReplyCallback reply) {
  const xmpp::Jid sender(iq.Attr(xmpp::kQnFrom));
  const base::Time now = clock_->Now();
  if (!Admit(&lookups_, sender.BareJid().Str(), now, 1, options_.lookups_per_minute)) {
    LOG(WARNING) << "Too many look-ups from " << sender.BareJid().Str();
    reply(Error(iq, "wait", "resource-constraint",
                "more than " + std::to_string(options_.lookups_per_minute) +
                    " look-ups in a minute; try again later"));
    return;
  }
  std::string support_id;
  if (!ParseLookupSupportHost(iq, &support_id)) {
    reply(Error(iq, "modify", "bad-request", "support-id is missing"));
    return;
  }
  std::string host_jid;
  if (!store_->FindLiveRegistration(support_id, now, &host_jid)) {
    reply(Error(iq, "cancel", "item-not-found", "no host holds this support ID"));
    return;
  }
  if (!probe_) {
    reply(Result(iq, MakeLookupSupportHostResult(host_jid)));
    return;
  }
  // |iq| is only borrowed for the call, while the probe may answer later, so the reply is built
  // from a copy. It is held by a shared_ptr because a std::function must be copyable.
  auto request = std::make_shared<xmpp::XmlElement>(iq);
  probe_->Probe(host_jid, [weak = weak_factory_.GetWeakPtr(), request, host_jid,
                           reply = std::move(reply)](bool reachable) {
    // The probe can outlast the service. The weak pointer is then null, and the callback ends
    // without touching the service or replying.
    DirectoryService* self = weak.get();
    if (!self) return;
    if (reachable) {
      reply(self->Result(*request, MakeLookupSupportHostResult(host_jid)));
      return;
    }
    reply(self->Error(*request, "wait", "recipient-unavailable",
                      "the host of this support ID cannot be reached at the moment (it may be "
                      "signing in again); try again in a few seconds"));
  });
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::StoreLog(const xmpp::XmlElement& iq) {
  const std::string account = xmpp::Jid(iq.Attr(xmpp::kQnFrom)).BareJid().Str();
  // The whole serialized stanza counts, so one with few or no entries still costs its envelope.
  const int64_t size = static_cast<int64_t>(iq.Str().size());
  if (!Admit(&log_bytes_, account, clock_->Now(), size, options_.log_bytes_per_minute)) {
    LogRefusalOnce(kLogCap, account,
                   "Refused connection logs from " + account + ": more than " +
                       std::to_string(options_.log_bytes_per_minute) + " bytes in a minute");
    return Error(iq, "wait", "resource-constraint",
                 "more than " + std::to_string(options_.log_bytes_per_minute) +
                     " bytes of log in a minute; try again later");
  }
  ClearRefusal(kLogCap, account);
  std::vector<LogEntryFields> entries;
  ParseLogEntries(iq, &entries);
  // The cap is kept per bare account, but the store gets the sender as written, with its resource.
  // The bytes stay counted even if storing fails.
  if (!store_->AddLogStanza(iq.Attr(xmpp::kQnFrom), clock_->Now(), entries)) {
    return Error(iq, "wait", "internal-server-error", "the directory cannot store the log");
  }
  return Result(iq, nullptr);
}

bool DirectoryService::Admit(std::map<std::string, Window>* windows, const std::string& account,
                             base::Time now, int64_t amount, int64_t limit) {
  // Sizes are appended in time order, so if the newest entry has left the window all of them have.
  // This runs before the reference below is taken, since it may erase the account's own window.
  if (windows->size() > kPruneThreshold) {
    for (auto it = windows->begin(); it != windows->end();) {
      if (it->second.empty() || now - it->second.back().first >= kWindow) {
        it = windows->erase(it);
      } else {
        ++it;
      }
    }
  }
  Window& window = (*windows)[account];
  int64_t total = 0;
  while (!window.empty() && now - window.front().first >= kWindow) window.pop_front();
  for (const auto& [time, size] : window) total += size;
  // With a limit of 3 and three look-ups in the window, a fourth makes 3 + 1 > 3 and is refused.
  // It is not recorded, so repeated tries do not prolong the wait.
  if (total + amount > limit) return false;
  window.emplace_back(now, amount);
  return true;
}

void DirectoryService::LogRefusalOnce(const char* cap, const std::string& account,
                                      const std::string& message) {
  // The insert succeeds only if the pair was absent, which is the first refusal since ClearRefusal
  // last removed it.
  if (refused_.insert({cap, account}).second) LOG(WARNING) << message;
}

void DirectoryService::ClearRefusal(const char* cap, const std::string& account) {
  refused_.erase({cap, account});
}

// The reply comes from the address the stanza was sent to; |domain_| stands in when the stanza
// names none.
std::unique_ptr<xmpp::XmlElement> DirectoryService::Error(const xmpp::XmlElement& iq,
                                                          const char* type, const char* condition,
                                                          const std::string& text) {
  std::unique_ptr<xmpp::XmlElement> reply = xmpp::MakeIqErrorReply(iq, type, condition, text);
  reply->SetAttr(xmpp::kQnFrom, iq.HasAttr(xmpp::kQnTo) ? iq.Attr(xmpp::kQnTo) : domain_);
  return reply;
}

// Sender and recipient are swapped and the id is copied so the requester can match the answer. A
// null |body| gives an empty result, as StoreLog uses to acknowledge a log.
std::unique_ptr<xmpp::XmlElement> DirectoryService::Result(const xmpp::XmlElement& iq,
                                                           std::unique_ptr<xmpp::XmlElement> body) {
  auto reply = std::make_unique<xmpp::XmlElement>(iq.Name());
  reply->SetAttr(xmpp::kQnType, xmpp::kTypeResult);
  if (iq.HasAttr(xmpp::kQnFrom)) reply->SetAttr(xmpp::kQnTo, iq.Attr(xmpp::kQnFrom));
  if (iq.HasAttr(xmpp::kQnId)) reply->SetAttr(xmpp::kQnId, iq.Attr(xmpp::kQnId));
  reply->SetAttr(xmpp::kQnFrom, iq.HasAttr(xmpp::kQnTo) ? iq.Attr(xmpp::kQnTo) : domain_);
  if (body) reply->AddElement(std::move(body));
  return reply;
}

}  // namespace duvazedi
