#include "duvazedi/host/registration/register_support_host_request.h"

#include <cerrno>
#include <cstdlib>

#include "base/decimal.h"
#include "base/logging.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/jingle_glue/signaling_settings.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {

namespace {

// A whole decimal integer of at least 1, with nothing before or after it, and at most
// what the page's 32-bit number holds (68 years), so that it fits every use made of it.
bool ParseLifetime(const std::string& text, int64_t* seconds) {
  return base::ParseDecimal<int64_t>(text, 1, INT32_MAX, seconds);
}

}  // namespace

RegisterSupportHostRequest::RegisterSupportHostRequest(SignalStrategy* signal_strategy,
                                                       HostKeyPair* key_pair,
                                                       const RegisterCallback& callback)
    : RegisterSupportHostRequest(signal_strategy, key_pair,
                                 SignalingSettings::Get().directory_bot_jid, kDefaultTimeout,
                                 callback) {}

RegisterSupportHostRequest::RegisterSupportHostRequest(SignalStrategy* signal_strategy,
                                                       HostKeyPair* key_pair,
                                                       const std::string& directory_bot_jid,
                                                       base::TimeDelta timeout,
                                                       const RegisterCallback& callback)
    : signal_strategy_(signal_strategy),
      key_pair_(key_pair),
      directory_bot_jid_(directory_bot_jid),
      timeout_(timeout),
      callback_(callback) {
  CHECK(signal_strategy_);
  CHECK(key_pair_);
  signal_strategy_->AddListener(this);
  iq_sender_ = std::make_unique<IqSender>(signal_strategy_);
}

RegisterSupportHostRequest::~RegisterSupportHostRequest() {
  request_.reset();
  iq_sender_.reset();
  if (signal_strategy_) signal_strategy_->RemoveListener(this);
}

void RegisterSupportHostRequest::OnSignalStrategyStateChange(SignalStrategy::State state) {
  if (state == SignalStrategy::CONNECTED) {
    CHECK(!callback_.is_null());
    if (!key_pair_->has_key()) {
      LOG(ERROR) << "The host has no key; it cannot register with the directory.";
      Fail(Failure::kNoKey);
      return;
    }
    request_ = iq_sender_->SendIq(
        xmpp::kTypeSet, directory_bot_jid_,
        CreateRegistrationRequest(signal_strategy_->GetLocalJid()),
        base::Bind(&RegisterSupportHostRequest::ProcessResponse, base::Unretained(this)));
    // A directory that never answers would leave the page waiting for ever.
    if (request_ && timeout_ > base::TimeDelta()) request_->SetTimeout(timeout_);
  } else if (state == SignalStrategy::DISCONNECTED) {
    // The connection failed or closed before a result came.
    Fail(Failure::kSignalling);
  }
}

bool RegisterSupportHostRequest::OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) {
  return false;
}

std::unique_ptr<xmpp::XmlElement> RegisterSupportHostRequest::CreateRegistrationRequest(
    const std::string& jid) {
  std::unique_ptr<xmpp::XmlElement> signature = CreateSignature(jid);
  return MakeRegisterSupportHost(key_pair_->GetPublicKey(), signature->Attr(DirectoryQName("time")),
                                 signature->BodyText(), support_id_);
}

std::unique_ptr<xmpp::XmlElement> RegisterSupportHostRequest::CreateSignature(
    const std::string& jid) {
  auto signature = std::make_unique<xmpp::XmlElement>(DirectoryQName("signature"));
  int64_t time = static_cast<int64_t>(base::Time::Now().ToDoubleT());
  std::string time_text = std::to_string(time);
  signature->SetAttr(DirectoryQName("time"), time_text);
  signature->SetBodyText(key_pair_->GetSignature(RegistrationSignedMessage(jid, time_text)));
  return signature;
}

void RegisterSupportHostRequest::ProcessResponse(IqRequest* request,
                                                 const xmpp::XmlElement* response) {
  if (!response) {
    LOG(ERROR) << "The directory " << directory_bot_jid_
               << " did not answer the host registration within " << timeout_.InSecondsF() << " s.";
    Fail(Failure::kNoAnswer);
    return;
  }
  std::string support_id;
  base::TimeDelta lifetime;
  const Failure failure = ParseResponse(response, &support_id, &lifetime);
  if (failure == Failure::kNone) {
    CallCallback(true, support_id, lifetime);
  } else {
    Fail(failure);
  }
}

RegisterSupportHostRequest::Failure RegisterSupportHostRequest::ParseResponse(
    const xmpp::XmlElement* response, std::string* support_id, base::TimeDelta* lifetime) {
  const std::string& type = response->Attr(xmpp::kQnType);
  if (type == xmpp::kTypeError) {
    LOG(ERROR) << "Received error in response to heartbeat: " << response->Str();
    return Failure::kErrorAnswer;
  }
  if (type != xmpp::kTypeResult) {
    LOG(ERROR) << "Received unexpect stanza of type \"" << type << "\"";
    return Failure::kBadAnswer;
  }
  const xmpp::XmlElement* result =
      response->FirstNamed(DirectoryQName("register-support-host-result"));
  if (!result) {
    LOG(ERROR) << "<register-support-host-result> is missing in the host registration response: "
               << response->Str();
    return Failure::kBadAnswer;
  }
  const xmpp::XmlElement* id = result->FirstNamed(DirectoryQName("support-id"));
  if (!id) {
    LOG(ERROR) << "<support-id> is missing in the host registration response: " << response->Str();
    return Failure::kBadAnswer;
  }
  const xmpp::XmlElement* lifetime_element =
      result->FirstNamed(DirectoryQName("support-id-lifetime"));
  if (!lifetime_element) {
    LOG(ERROR) << "<support-id-lifetime> is missing in the host registration response: "
               << response->Str();
    return Failure::kBadAnswer;
  }
  int64_t seconds = 0;
  if (!ParseLifetime(lifetime_element->BodyText(), &seconds)) {
    LOG(ERROR) << "<support-id-lifetime> is malformed in the host registration response: "
               << response->Str();
    return Failure::kBadAnswer;
  }
  if (!support_id_.empty() && id->BodyText() != support_id_) {
    LOG(ERROR) << "The directory answered the renewal of a support ID with another one.";
    return Failure::kBadAnswer;
  }
  *support_id = id->BodyText();
  *lifetime = base::TimeDelta::FromSeconds(seconds);
  return Failure::kNone;
}

void RegisterSupportHostRequest::Fail(Failure failure) {
  // Only the first outcome counts; nothing is reported after it.
  if (callback_.is_null()) return;
  failure_ = failure;
  CallCallback(false, std::string(), base::TimeDelta());
}

void RegisterSupportHostRequest::CallCallback(bool success, const std::string& support_id,
                                              base::TimeDelta lifetime) {
  // Cleaned up first, so the result is delivered once even if the connection drops later,
  // and the callback may destroy this object.
  request_.reset();
  iq_sender_.reset();
  if (signal_strategy_) {
    signal_strategy_->RemoveListener(this);
    signal_strategy_ = nullptr;
  }
  if (callback_.is_null()) return;
  RegisterCallback callback = callback_;
  callback_.Reset();
  callback.Run(success, support_id, lifetime);
}

}  // namespace duvazedi
