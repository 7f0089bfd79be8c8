/*
 * Runs one registration request at a time and turns its result into the registered, kept or lost
 * callback. A first success stores the ID, and only from then on do connection changes matter
 * here: a drop schedules a reconnect, and the connection's return starts a renewal with the stored
 * ID. A failed renewal is repeated by timer until the attempts for that connection run out, which
 * stops the keeper for good.
 */
#include "duvazedi/host/registration/registration_keeper.h"

#include "base/logging.h"

namespace duvazedi {

RegistrationKeeper::RegistrationKeeper(SignalStrategy* strategy, HostKeyPair* key_pair,
                                       RequestFactory factory, Callbacks callbacks,
                                       SignalingReconnector::Options reconnect)
    : strategy_(strategy),
      key_pair_(key_pair),
      factory_(std::move(factory)),
      callbacks_(std::move(callbacks)),
      reconnector_(strategy, reconnect) {
  strategy_->AddListener(this);
  // The first request listens for CONNECTED itself, or goes at once when it is up.
  request_ = factory_(strategy_, key_pair_,
                      base::Bind(&RegistrationKeeper::OnFirstResult, weak_factory_.GetWeakPtr()));
  if (strategy_->GetState() == SignalStrategy::CONNECTED) {
    request_->OnSignalStrategyStateChange(SignalStrategy::CONNECTED);
  }
}

RegistrationKeeper::~RegistrationKeeper() {
  request_.reset();
  strategy_->RemoveListener(this);
}

void RegistrationKeeper::Stop() {
  stopped_ = true;
  reconnector_.Cancel();
  retry_timer_.Stop();
  request_.reset();
}

void RegistrationKeeper::OnSignalStrategyStateChange(SignalStrategy::State state) {
  // Before the first registration succeeds there is no ID to keep, so a drop then starts no
  // reconnect here.
  if (stopped_ || support_id_.empty()) return;
  if (state == SignalStrategy::DISCONNECTED) {
    // A retry left running could fire after a quick reconnect, replace the renewal in flight and
    // use up an attempt.
    retry_timer_.Stop();
    const base::TimeDelta delay = reconnector_.ScheduleReconnect();
    LOG(WARNING) << "Signalling lost; signing in again in " << delay.InMilliseconds()
                 << " ms to keep the support ID";
  } else if (state == SignalStrategy::CONNECTED) {
    reconnector_.Reset();
    renew_attempts_ = 0;
    Renew();
  }
}

void RegistrationKeeper::OnFirstResult(bool success, const std::string& support_id,
                                       base::TimeDelta lifetime) {
  // The failure is read first because reset() destroys the request that holds it.
  if (request_) last_failure_ = request_->failure();
  request_.reset();
  if (!success) {
    Lose();
    return;
  }
  support_id_ = support_id;
  // Copied: the callback may destroy this object, and the function with it.
  auto registered = callbacks_.registered;
  if (registered) registered(support_id, lifetime);
}

void RegistrationKeeper::Renew() {
  if (stopped_ || strategy_->GetState() != SignalStrategy::CONNECTED) return;
  ++renew_attempts_;
  request_ = factory_(strategy_, key_pair_,
                      base::Bind(&RegistrationKeeper::OnRenewResult, weak_factory_.GetWeakPtr()));
  // The ID must be set before the state change below, which sends the request.
  request_->set_support_id(support_id_);
  // Signalling is up already: the request would wait for a CONNECTED that came before it.
  request_->OnSignalStrategyStateChange(SignalStrategy::CONNECTED);
}

void RegistrationKeeper::OnRenewResult(bool success, const std::string& support_id,
                                       base::TimeDelta lifetime) {
  if (request_) last_failure_ = request_->failure();
  request_.reset();
  if (success) {
    LOG(INFO) << "Signed in again; the directory keeps the support ID";
    auto kept = callbacks_.kept;
    if (kept) kept();
    return;
  }
  // Signalling dropped again before the answer: the next sign-in asks anew.
  if (strategy_->GetState() != SignalStrategy::CONNECTED) return;
  // The count includes the attempt that just failed: failures 1 and 2 wait kRenewRetry, failure 3
  // gives up.
  if (renew_attempts_ >= kRenewAttempts) {
    LOG(ERROR) << "The directory did not keep the support ID; the access code is lost";
    Lose();
    return;
  }
  retry_timer_.Start(kRenewRetry, [this] { Renew(); });
}

void RegistrationKeeper::Lose() {
  if (stopped_) return;
  // Stopping comes first because the callback may destroy the keeper, so no member may be touched
  // after it.
  Stop();
  auto lost = callbacks_.lost;
  if (lost) lost();
}

}  // namespace duvazedi
