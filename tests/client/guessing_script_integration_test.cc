// Someone who knows only a host's support ID (the first seven digits of its access code)
// tries secrets at it: a script of the attacker's own, signed in from a third account,
// against the real chain (the plug-in container with the host module, the host page in
// Chromium, Prosody and the directory bot). It opens Jingle sessions to the host with
// guessed secrets, checks each session-accept against its guess as SPAKE2 lets it (the
// host's first message already carries the host's hash), and ends each session a way of
// its own. The host counts every session that got that message and did not authenticate,
// whatever its end; the fifth ends the episode, and the script never learns the secret.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "duvazedi/host/directory/directory_lookup_request.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "duvazedi/protocol/auth/authentication_method.h"
#include "duvazedi/protocol/auth/negotiating_authenticator.h"
#include "duvazedi/protocol/session/candidate_session_config.h"
#include "duvazedi/protocol/session/content_description.h"
#include "duvazedi/protocol/session/jingle_messages.h"
#include "tests/client/host_chain.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

namespace duvazedi {
namespace {

using protocol::JingleMessage;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSupportIdDigits = 7;
constexpr int kPageDisconnected = 0;
constexpr int kPageReceivedAccessCode = 3;

// Runs the loop until |done| holds, for at most |timeout|. Sign-ins quit the loop when
// their state changes, so a run may end early: run again.
bool WaitFor(const std::function<bool()>& done, base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!done() && base::TimeTicks::Now() < deadline) {
    base::RunLoopUntil(done, deadline - base::TimeTicks::Now());
  }
  return done();
}

// Resident memory of process |pid| in kB, or -1.
int64_t ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// The attacker's script: one Jingle session per guess, each ended its own way once the
// host has answered it.
class GuessingScript : public SignalStrategy::Listener {
 public:
  // What the script does once session-accept came: end the session with a
  // session-terminate of that reason, answer the host's requests and nothing more
  // (half-done), or answer nothing at all.
  enum End { kDecline, kSuccess, kGeneralError, kHalfDone, kMute };

  struct Attempt {
    std::string secret;
    End end = kDecline;
    std::unique_ptr<protocol::Authenticator> authenticator;
    std::unique_ptr<IqRequest> initiate;
    std::unique_ptr<IqRequest> terminate;
    bool accepted = false;       // session-accept came: the guess could be tested
    bool refused = false;        // session-terminate came instead
    bool unreachable = false;    // the server answered for the host: it is gone
    bool ended_by_host = false;  // session-terminate after session-accept
    bool answered() const { return accepted || refused || unreachable; }
  };

  GuessingScript(const XmppServer& server, const std::string& token)
      : sign_in_(server, "guesser", token, "oauth2") {}
  ~GuessingScript() override {
    attempts_.clear();
    iq_sender_.reset();
    if (sign_in_.strategy()) sign_in_.strategy()->RemoveListener(this);
  }

  bool SignIn() {
    if (!sign_in_.ConnectAndWait()) return false;
    sign_in_.strategy()->AddListener(this);
    iq_sender_ = std::make_unique<IqSender>(sign_in_.strategy());
    return true;
  }

  // Asks the directory which host holds |support_id|.
  bool LookUp(const std::string& directory, const std::string& support_id) {
    DirectoryLookupRequest lookup(sign_in_.strategy(), directory);
    bool done = false;
    lookup.Send(support_id, [&](DirectoryLookupRequest::Result result, const std::string& jid) {
      if (result == DirectoryLookupRequest::kFound) host_jid_ = jid;
      done = true;
    });
    return WaitFor([&] { return done; }, base::TimeDelta::FromSeconds(20)) && !host_jid_.empty();
  }

  // Opens a session with |secret| as the last five digits; its index.
  size_t Try(const std::string& support_id, const std::string& secret, End end) {
    auto attempt = std::make_unique<Attempt>();
    attempt->secret = secret;
    attempt->end = end;
    attempt->authenticator = protocol::NegotiatingAuthenticator::CreateForClient(
        "", support_id + secret,
        {protocol::AuthenticationMethod::Spake2(protocol::AuthenticationMethod::NONE)});
    const std::string sid = "guess-" + std::to_string(attempts_.size());
    JingleMessage message(host_jid_, JingleMessage::SESSION_INITIATE, sid);
    message.from = sign_in_.strategy()->GetLocalJid();
    message.description = std::make_unique<protocol::ContentDescription>(
        protocol::CandidateSessionConfig::CreateDefault(),
        attempt->authenticator->GetNextMessage());
    Attempt* raw = attempt.get();
    attempt->initiate =
        iq_sender_->SendIq(message.ToXml(), [raw](IqRequest*, const xmpp::XmlElement* reply) {
          if (!reply || reply->Attr(xmpp::kQnType) != xmpp::kTypeResult) raw->unreachable = true;
        });
    if (attempt->initiate) attempt->initiate->SetTimeout(base::TimeDelta::FromSeconds(20));
    by_sid_[sid] = attempts_.size();
    attempts_.push_back(std::move(attempt));
    return attempts_.size() - 1;
  }

  const Attempt& attempt(size_t i) const { return *attempts_[i]; }
  size_t attempts() const { return attempts_.size(); }
  // The secret of a session whose session-accept matched its guess; empty while none did.
  const std::string& learned() const { return learned_; }

  // SignalStrategy::Listener:
  void OnSignalStrategyStateChange(SignalStrategy::State) override {}
  bool OnSignalStrategyIncomingStanza(const xmpp::XmlElement* stanza) override {
    if (!JingleMessage::IsJingleMessage(stanza)) return false;
    JingleMessage message;
    std::string error;
    if (!message.ParseXml(stanza, &error)) return false;
    auto it = by_sid_.find(message.sid);
    if (it == by_sid_.end()) return false;
    Attempt& attempt = *attempts_[it->second];
    if (attempt.end != kMute) {
      sign_in_.strategy()->SendStanza(protocol::JingleMessageReply().ToXml(stanza));
    }
    if (message.action == JingleMessage::SESSION_ACCEPT) {
      attempt.accepted = true;
      Check(&attempt, message);
      switch (attempt.end) {
        case kDecline:
          Terminate(&attempt, message.sid, JingleMessage::DECLINE);
          break;
        case kSuccess:
          Terminate(&attempt, message.sid, JingleMessage::SUCCESS);
          break;
        case kGeneralError:
          Terminate(&attempt, message.sid, JingleMessage::GENERAL_ERROR);
          break;
        case kHalfDone:
        case kMute:
          break;
      }
    } else if (message.action == JingleMessage::SESSION_TERMINATE) {
      (attempt.accepted ? attempt.ended_by_host : attempt.refused) = true;
    }
    return true;
  }

 private:
  // The offline check SPAKE2 allows: the host's hash in session-accept matches only the
  // right secret.
  void Check(Attempt* attempt, const JingleMessage& accept) {
    const xmpp::XmlElement* auth =
        accept.description ? accept.description->authenticator_message() : nullptr;
    if (!auth || attempt->authenticator->state() != protocol::Authenticator::WAITING_MESSAGE) {
      return;
    }
    attempt->authenticator->ProcessMessage(auth);
    if (attempt->authenticator->state() != protocol::Authenticator::REJECTED) {
      learned_ = attempt->secret;
    }
  }

  void Terminate(Attempt* attempt, const std::string& sid, JingleMessage::Reason reason) {
    JingleMessage message(host_jid_, JingleMessage::SESSION_TERMINATE, sid);
    message.reason = reason;
    attempt->terminate = iq_sender_->SendIq(message.ToXml(), IqSender::ReplyCallback());
  }

  duvazedi::SignIn sign_in_;
  std::unique_ptr<IqSender> iq_sender_;
  std::string host_jid_;
  std::vector<std::unique_ptr<Attempt>> attempts_;
  std::map<std::string, size_t> by_sid_;
  std::string learned_;
};

class GuessingScriptTestBase : public ::testing::Test {
 protected:
  static void StartChain(int code_lifetime_seconds) {
    setup_error_.clear();
    chain_ = new HostChain();
    chain_->set_code_lifetime(code_lifetime_seconds);
    if (!chain_->Start(kWidth, kHeight, &setup_error_) ||
        !chain_->server().AddAccount("guesser", &setup_error_)) {
      setup_error_ += " ";
    }
  }
  static void TearDownTestSuite() {
    delete chain_;
    chain_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // The local user shares; the script signs in and looks up the code's support ID.
  void ShareAndLookUp() {
    std::string error;
    code_ = chain_->Share(&error);
    ASSERT_EQ(12u, code_.size()) << error;
    shared_at_ = base::TimeTicks::Now();
    const std::string token =
        chain_->server().IssueToken("guesser@" + chain_->server().domain(), 3600, &error);
    ASSERT_FALSE(token.empty()) << error;
    script_ = std::make_unique<GuessingScript>(chain_->server(), token);
    ASSERT_TRUE(script_->SignIn());
    ASSERT_TRUE(script_->LookUp(chain_->server().component_domain(), support_id()));
  }
  std::string support_id() const { return code_.substr(0, kSupportIdDigits); }
  std::string secret() const { return code_.substr(kSupportIdDigits); }
  // The |n|th five-digit secret that is not the host's.
  std::string Wrong(int n) const {
    char text[8];
    snprintf(text, sizeof(text), "%05d", n);
    return text == secret() ? Wrong(n + 50000) : text;
  }
  size_t Try(const std::string& secret, GuessingScript::End end) {
    return script_->Try(support_id(), secret, end);
  }
  bool Answered(size_t i, int seconds) {
    return WaitFor([&] { return script_->attempt(i).answered(); },
                   base::TimeDelta::FromSeconds(seconds));
  }
  int PageState() {
    std::string error;
    const int state = chain_->PageState(&error);
    EXPECT_LE(0, state) << error;
    return state;
  }

  static HostChain* chain_;
  static std::string setup_error_;
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  std::string code_;
  base::TimeTicks shared_at_;
  std::unique_ptr<GuessingScript> script_;
};

HostChain* GuessingScriptTestBase::chain_ = nullptr;
std::string GuessingScriptTestBase::setup_error_;

// The code lives 60 s here: long enough for the lockout to come first.
class GuessingScriptTest : public GuessingScriptTestBase {
 protected:
  static constexpr int kLifetimeSeconds = 60;
  static void SetUpTestSuite() { StartChain(kLifetimeSeconds); }
};

TEST_F(GuessingScriptTest, GuessingScript) {
  ShareAndLookUp();
  const int64_t before_kb = ResidentKb(chain_->host_pid());
  int n = 0;

  // Three guesses, each session ended another way once the host answered it.
  for (GuessingScript::End end :
       {GuessingScript::kDecline, GuessingScript::kSuccess, GuessingScript::kGeneralError}) {
    const size_t i = Try(Wrong(n++), end);
    ASSERT_TRUE(Answered(i, 20));
    EXPECT_TRUE(script_->attempt(i).accepted) << i;
  }
  // The fourth answers nothing, not even the host's requests: the host gives up on it.
  const size_t mute = Try(Wrong(n++), GuessingScript::kMute);
  ASSERT_TRUE(Answered(mute, 20));
  EXPECT_TRUE(script_->attempt(mute).accepted);
  // The half-done sessions begin well after it, so that the mute one's end (four failed
  // attempts, the episode goes on) is read before the first of them can run out of time,
  // even on a loaded machine.
  WaitFor([] { return false; }, base::TimeDelta::FromSeconds(10));

  // 5,000 half-done sessions: each answers the host's requests and goes no further. The
  // right secret is among them, from the second on.
  constexpr int kHalfDone = 5000;
  std::vector<size_t> half_done;
  for (int k = 0; k < kHalfDone; ++k) {
    half_done.push_back(Try(k % 500 == 1 ? secret() : Wrong(n++), GuessingScript::kHalfDone));
  }

  // The mute one is over; four attempts failed, and the episode goes on.
  ASSERT_TRUE(WaitFor([&] { return script_->attempt(mute).ended_by_host; },
                      base::TimeDelta::FromSeconds(30)));
  EXPECT_EQ(kPageReceivedAccessCode, PageState());

  ASSERT_TRUE(WaitFor(
      [&] {
        for (size_t i : half_done) {
          if (!script_->attempt(i).answered()) return false;
        }
        return true;
      },
      base::TimeDelta::FromSeconds(120)));
  const int64_t after_kb = ResidentKb(chain_->host_pid());
  // Only the first could still be an attempt: the others were refused.
  EXPECT_TRUE(script_->attempt(half_done[0]).accepted);
  int accepted = 0;
  for (size_t k = 1; k < half_done.size(); ++k) accepted += script_->attempt(half_done[k]).accepted;
  EXPECT_EQ(0, accepted);

  // The host gives up on the first half-done session too: the fifth failed attempt, and
  // the episode ends.
  EXPECT_TRUE(
      WaitFor([&] { return PageState() == kPageDisconnected; }, base::TimeDelta::FromSeconds(60)));
  // The page hears of the end before the script has read the host's session-terminate.
  EXPECT_TRUE(WaitFor([&] { return script_->attempt(half_done[0]).ended_by_host; },
                      base::TimeDelta::FromSeconds(30)));

  // For the rest of the code's lifetime the script goes on, with the right secret too.
  const base::TimeTicks code_end = shared_at_ + base::TimeDelta::FromSeconds(kLifetimeSeconds);
  while (base::TimeTicks::Now() < code_end + base::TimeDelta::FromSeconds(1)) {
    const size_t i = Try(secret(), GuessingScript::kDecline);
    EXPECT_TRUE(Answered(i, 25));
    EXPECT_FALSE(script_->attempt(i).accepted);
    WaitFor([] { return false; }, base::TimeDelta::FromSeconds(2));
  }
  EXPECT_EQ("", script_->learned());
  // Five sessions in the code's whole lifetime could test a guess.
  int tested = 0;
  for (size_t i = 0; i < script_->attempts(); ++i) tested += script_->attempt(i).accepted;
  EXPECT_EQ(5, tested);

  RecordProperty("sessions_answered_with_session_accept", tested);
  RecordProperty("sessions_tried", static_cast<int>(script_->attempts()));
  RecordProperty("host_rss_before_kb", std::to_string(before_kb));
  RecordProperty("host_rss_after_5000_half_done_kb", std::to_string(after_kb));
  printf("host memory: %lld kB before, %lld kB after %d half-done sessions\n",
         static_cast<long long>(before_kb), static_cast<long long>(after_kb), kHalfDone);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's allocator keeps freed memory resident, so only plain builds say.)
  EXPECT_LT(after_kb - before_kb, 5 * 1024);
#endif
}

// The code lives 5 s here.
class GuessingScriptLifetimeTest : public GuessingScriptTestBase {
 protected:
  static constexpr int kLifetimeSeconds = 5;
  static void SetUpTestSuite() { StartChain(kLifetimeSeconds); }
};

// Once the directory's lifetime for the code is over, the host refuses even the right
// secret: the code is dead, not only shown as expired.
TEST_F(GuessingScriptLifetimeTest, TheHostRefusesTheCodePastItsLifetime) {
  ShareAndLookUp();
  WaitFor([&] { return base::TimeTicks::Now() - shared_at_ > base::TimeDelta::FromSeconds(6); },
          base::TimeDelta::FromSeconds(10));
  const size_t i = Try(secret(), GuessingScript::kDecline);
  ASSERT_TRUE(Answered(i, 20));
  EXPECT_TRUE(script_->attempt(i).refused);
  EXPECT_FALSE(script_->attempt(i).accepted);
  EXPECT_EQ(kPageReceivedAccessCode, PageState());
  std::string error;
  EXPECT_TRUE(chain_->StopSharing(&error)) << error;
}

}  // namespace
}  // namespace duvazedi
