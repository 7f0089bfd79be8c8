#include "tools/directory/directory_service.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
const base::TimeDelta kLookupWindow = base::TimeDelta::FromMinutes(1);
// Accounts whose look-ups all left the window are forgotten once this many are tracked.
constexpr size_t kLookupPruneThreshold = 1000;

// Whole seconds since the epoch, in plain decimal (an optional minus sign, digits).
bool ParseSeconds(const std::string& text, int64_t* seconds) {
  if (text.empty() || text.size() > 20) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-' && text.size() > 1)) {
      return false;
    }
  }
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *seconds = value;
  return true;
}

}  // namespace

DirectoryService::DirectoryService(DirectoryStore* store, const std::string& domain,
                                   const Options& options, const base::Clock* clock)
    : store_(store),
      domain_(domain),
      options_(options),
      clock_(clock),
      id_generator_(&DirectoryService::RandomSupportId) {}

DirectoryService::~DirectoryService() = default;

std::string DirectoryService::RandomSupportId() {
  return std::to_string(base::RandInt(1000000, 9999999));
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::HandleIq(const xmpp::XmlElement& iq) {
  if (iq.Name() != xmpp::QName(xmpp::kNsComponent, xmpp::kStanzaIq)) return nullptr;
  const std::string& type = iq.Attr(xmpp::kQnType);
  if (type == xmpp::kTypeSet && iq.FirstNamed(DirectoryQName("register-support-host"))) {
    return Register(iq);
  }
  if (type == xmpp::kTypeGet && iq.FirstNamed(DirectoryQName("lookup-support-host"))) {
    return Lookup(iq);
  }
  if (type == xmpp::kTypeSet && iq.FirstNamed(DirectoryQName("log"))) return StoreLog(iq);
  return nullptr;
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::Register(const xmpp::XmlElement& iq) {
  const xmpp::Jid sender(iq.Attr(xmpp::kQnFrom));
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
  if (!ParseSeconds(registration.time_text, &seconds)) {
    return Error(iq, "modify", "bad-request", "time is not a whole number of seconds");
  }
  const base::TimeDelta skew = base::Time::FromTimeT(static_cast<time_t>(seconds)) - now;
  if (skew > options_.max_clock_skew || skew < base::TimeDelta() - options_.max_clock_skew) {
    LOG(WARNING) << "Refused a registration from " << sender.Str() << ": time is "
                 << skew.InSeconds() << " s away from the directory's clock";
    return Error(iq, "modify", "not-acceptable",
                 "time is more than " + std::to_string(options_.max_clock_skew.InSeconds()) +
                     " s away from the directory's clock");
  }
  std::string signature;
  if (!xmpp::Base64Decode(registration.signature, &signature) ||
      !crypto::VerifyPkcs1v15(key, crypto::SignatureHash::kSha1,
                              RegistrationSignedMessage(sender.Str(), registration.time_text),
                              signature)) {
    LOG(WARNING) << "Refused a registration from " << sender.Str()
                 << ": the signature does not verify";
    return Error(iq, "auth", "not-authorized",
                 "the signature does not verify for the sender's JID and time with this key");
  }

  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    const std::string id = id_generator_();
    switch (store_->AddRegistration(id, sender.Str(), now, now + options_.lifetime)) {
      case DirectoryStore::kAdded:
        LOG(INFO) << "Registered support host " << sender.Str() << " for "
                  << options_.lifetime.InSeconds() << " s";
        return Result(iq, MakeRegisterSupportHostResult(id, options_.lifetime.InSeconds()));
      case DirectoryStore::kIdTaken:
        continue;
      case DirectoryStore::kFailed:
        return Error(iq, "wait", "internal-server-error", "the directory cannot store it");
    }
  }
  LOG(ERROR) << "No free support ID after " << kIdAttempts << " attempts";
  return Error(iq, "wait", "resource-constraint", "no support ID is free; try again later");
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::Lookup(const xmpp::XmlElement& iq) {
  const xmpp::Jid sender(iq.Attr(xmpp::kQnFrom));
  const base::Time now = clock_->Now();
  if (!AllowLookup(sender.BareJid().Str(), now)) {
    LOG(WARNING) << "Too many look-ups from " << sender.BareJid().Str();
    return Error(iq, "wait", "resource-constraint",
                 "more than " + std::to_string(options_.lookups_per_minute) +
                     " look-ups in a minute; try again later");
  }
  std::string support_id;
  if (!ParseLookupSupportHost(iq, &support_id)) {
    return Error(iq, "modify", "bad-request", "support-id is missing");
  }
  std::string host_jid;
  if (!store_->FindLiveRegistration(support_id, now, &host_jid)) {
    return Error(iq, "cancel", "item-not-found", "no host holds this support ID");
  }
  return Result(iq, MakeLookupSupportHostResult(host_jid));
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::StoreLog(const xmpp::XmlElement& iq) {
  std::vector<LogEntryFields> entries;
  ParseLogEntries(iq, &entries);
  if (!store_->AddLogStanza(iq.Attr(xmpp::kQnFrom), clock_->Now(), entries)) {
    return Error(iq, "wait", "internal-server-error", "the directory cannot store the log");
  }
  return Result(iq, nullptr);
}

bool DirectoryService::AllowLookup(const std::string& account, base::Time now) {
  if (lookups_.size() > kLookupPruneThreshold) {
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      if (it->second.empty() || now - it->second.back() >= kLookupWindow) {
        it = lookups_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::deque<base::Time>& times = lookups_[account];
  while (!times.empty() && now - times.front() >= kLookupWindow) times.pop_front();
  if (static_cast<int>(times.size()) >= options_.lookups_per_minute) return false;
  times.push_back(now);
  return true;
}

std::unique_ptr<xmpp::XmlElement> DirectoryService::Error(const xmpp::XmlElement& iq,
                                                          const char* type, const char* condition,
                                                          const std::string& text) {
  std::unique_ptr<xmpp::XmlElement> reply = xmpp::MakeIqErrorReply(iq, type, condition, text);
  reply->SetAttr(xmpp::kQnFrom, iq.HasAttr(xmpp::kQnTo) ? iq.Attr(xmpp::kQnTo) : domain_);
  return reply;
}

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
