/*
 * Wraps one inner authenticator at a time and adds the negotiation around it. Incoming messages
 * settle the method first, then go to the inner authenticator; outgoing ones are stamped with the
 * method name. |state_| follows the inner state, except where this class rejects a message itself
 * or picks a method from the peer's list and must send next. Callers must follow state():
 * ProcessMessage() while waiting, GetNextMessage() when a message is ready,
 * CreateChannelAuthenticator() once accepted.
 */
#include "duvazedi/protocol/auth/negotiating_authenticator.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/logging.h"
#include "duvazedi/protocol/auth/channel_authenticator.h"
#include "duvazedi/protocol/auth/v2_authenticator.h"

namespace duvazedi {
namespace protocol {
namespace {

xmpp::QName MethodAttr() { return AuthAttributeName("method"); }
xmpp::QName SupportedMethodsAttr() { return AuthAttributeName("supported-methods"); }

constexpr char kSupportedMethodsSeparator = ',';

}  // namespace

bool NegotiatingAuthenticator::IsNegotiableMessage(const xmpp::XmlElement* message) {
  return message && message->HasAttr(SupportedMethodsAttr());
}

std::unique_ptr<NegotiatingAuthenticator> NegotiatingAuthenticator::CreateForClient(
    const std::string& authentication_tag, const std::string& shared_secret,
    const std::vector<AuthenticationMethod>& methods) {
  // Ready to send, but without a method or an inner authenticator yet: the first GetNextMessage()
  // call sets both.
  std::unique_ptr<NegotiatingAuthenticator> result(new NegotiatingAuthenticator(MESSAGE_READY));
  result->authentication_tag_ = authentication_tag;
  result->shared_secret_ = shared_secret;
  for (const AuthenticationMethod& method : methods)
    if (method.is_valid()) result->methods_.push_back(method);
  DCHECK(!result->methods_.empty());
  return result;
}

std::unique_ptr<NegotiatingAuthenticator> NegotiatingAuthenticator::CreateForHost(
    const std::string& local_cert, const crypto::RSAPrivateKey& local_private_key,
    const std::string& shared_secret_hash, const std::vector<AuthenticationMethod>& methods) {
  std::unique_ptr<NegotiatingAuthenticator> result(new NegotiatingAuthenticator(WAITING_MESSAGE));
  result->local_cert_ = local_cert;
  // Having a key is what makes is_host_side() true, which selects the role in
  // CreateAuthenticator().
  result->local_private_key_ = local_private_key.Copy();
  result->shared_secret_hash_ = shared_secret_hash;
  for (const AuthenticationMethod& method : methods)
    if (method.is_valid()) result->methods_.push_back(method);
  return result;
}

NegotiatingAuthenticator::NegotiatingAuthenticator(State initial_state) : state_(initial_state) {}

NegotiatingAuthenticator::~NegotiatingAuthenticator() {
  OPENSSL_cleanse(shared_secret_hash_.data(), shared_secret_hash_.size());
  OPENSSL_cleanse(shared_secret_.data(), shared_secret_.size());
}

bool NegotiatingAuthenticator::IsSupported(const AuthenticationMethod& method) const {
  return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
}

void NegotiatingAuthenticator::ProcessMessage(const xmpp::XmlElement* message) {
  DCHECK(state_ == WAITING_MESSAGE);
  if (state_ != WAITING_MESSAGE) return;
  if (!message) {
    state_ = REJECTED;
    rejection_reason_ = PROTOCOL_ERROR;
    return;
  }

  AuthenticationMethod method = AuthenticationMethod::FromString(message->Attr(MethodAttr()));
  // A valid method that this side does not support is treated like a missing one, so both cases
  // fall back to the peer's list.
  if (method.is_valid() && !IsSupported(method)) method = AuthenticationMethod::Invalid();

  if (!method.is_valid()) {
    // The peer's choice is unusable: pick from its list and start afresh with that method,
    // ignoring the rest of this message (it belongs to the method we did not choose).
    const std::string& supported = message->Attr(SupportedMethodsAttr());
    if (supported.empty()) {
      VLOG(1) << "Authentication message names no usable method";
      state_ = REJECTED;
      rejection_reason_ = PROTOCOL_ERROR;
      return;
    }
    // Walks the list in the peer's order and stops at the first method both sides support,
    // skipping unusable items. For "a,b", of length 3, the items are at [0,1) and [2,3); |start|
    // then becomes 4 and the loop ends.
    size_t start = 0;
    while (start <= supported.size()) {
      size_t end = supported.find(kSupportedMethodsSeparator, start);
      if (end == std::string::npos) end = supported.size();
      AuthenticationMethod candidate =
          AuthenticationMethod::FromString(supported.substr(start, end - start));
      if (candidate.is_valid() && IsSupported(candidate)) {
        method = candidate;
        break;
      }
      start = end + 1;
    }
    if (!method.is_valid()) {
      VLOG(1) << "No common authentication method in \"" << supported << "\"";
      state_ = REJECTED;
      rejection_reason_ = PROTOCOL_ERROR;
      return;
    }
    // The new inner authenticator starts by sending, and the WAITING_MESSAGE test at the end keeps
    // this message away from it.
    state_ = MESSAGE_READY;
  }

  // The inner authenticator holds the progress of the exchange, so it is replaced only when the
  // method changes. On the initiating side this happens when the host answers with a method other
  // than the favourite.
  if (!(method == current_method_)) {
    current_method_ = method;
    VLOG(1) << "Authentication method: " << current_method_.ToString();
    CreateAuthenticator(state_);
  }

  if (state_ == WAITING_MESSAGE) {
    current_authenticator_->ProcessMessage(message);
    UpdateState();
  }
}

std::unique_ptr<xmpp::XmlElement> NegotiatingAuthenticator::GetNextMessage() {
  DCHECK(state_ == MESSAGE_READY);
  bool add_supported_methods = false;
  if (!current_method_.is_valid()) {
    // The initiator's first message: offer everything, start with the favourite.
    DCHECK(!is_host_side());
    current_method_ = methods_.front();
    CreateAuthenticator(MESSAGE_READY);
    add_supported_methods = true;
  }

  std::unique_ptr<xmpp::XmlElement> result;
  // When the inner authenticator has nothing to send, an empty message still carries the method
  // name to the peer.
  if (current_authenticator_->state() == MESSAGE_READY)
    result = current_authenticator_->GetNextMessage();
  else
    result = CreateEmptyAuthenticatorMessage();
  UpdateState();

  result->SetAttr(MethodAttr(), current_method_.ToString());
  if (add_supported_methods) {
    std::string names;
    for (const AuthenticationMethod& method : methods_) {
      if (!names.empty()) names += kSupportedMethodsSeparator;
      names += method.ToString();
    }
    result->SetAttr(SupportedMethodsAttr(), names);
  }
  return result;
}

std::unique_ptr<ChannelAuthenticator> NegotiatingAuthenticator::CreateChannelAuthenticator() const {
  DCHECK(state_ == ACCEPTED);
  return current_authenticator_->CreateChannelAuthenticator();
}

// The host's secret is used as given, whichever method was chosen, while the initiator's is hashed
// anew for each method, because the hash function is part of the method.
void NegotiatingAuthenticator::CreateAuthenticator(State initial_state) {
  if (is_host_side()) {
    current_authenticator_ = V2Authenticator::CreateForHost(local_cert_, *local_private_key_,
                                                            shared_secret_hash_, initial_state);
  } else {
    current_authenticator_ = V2Authenticator::CreateForClient(
        AuthenticationMethod::ApplyHashFunction(current_method_.hash_function(),
                                                authentication_tag_, shared_secret_),
        initial_state);
  }
}

// Has to run after the inner authenticator has processed or produced a message, since either may
// move it to another state; state() would otherwise report a stale one.
void NegotiatingAuthenticator::UpdateState() {
  state_ = current_authenticator_->state();
  if (state_ == REJECTED) rejection_reason_ = current_authenticator_->rejection_reason();
}

}  // namespace protocol
}  // namespace duvazedi
