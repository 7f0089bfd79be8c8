// What the directory bot answers, without I/O: registrations of support hosts, look-ups of
// a support ID, and connection logs. It takes an IQ addressed to the bot's domain and
// hands the reply to send to a callback, so it is tested with stanzas, a clock and a
// probe of the test's own.
//
//   DirectoryService service(store, "directory.example.com", options,
//                            base::DefaultClock::GetInstance(), &probe);
//   if (!service.HandleIq(iq, [&](auto reply) { Send(*reply); })) { /* not ours */ }
//
// A registration is accepted when its public key is an RSA SubjectPublicKeyInfo, its
// "time" is within |max_clock_skew| of the clock, and its signature verifies over the
// sender's full JID, a space and the time text; it gets a random 7-digit support ID that
// no live registration holds, valid for |lifetime|. One that asks for a support ID again
// (the host signed in anew) keeps that ID and its expiry when the same account holds it
// with the same key. An account may hold |max_ids_per_account| live IDs at once.
// Look-ups are limited per requesting account (bare JID) to |lookups_per_minute|, and a
// found host is asked whether it is there (HostProbe) before its JID is given out: a
// host whose server went away is answered "try again", never with an address it no
// longer has. Connection logs are limited to |log_bytes_per_minute| per account. Each
// refusal has its own stanza error and text; an account going over a cap is logged once,
// not once per refused stanza. Nothing secret (signatures, keys, support IDs) is logged.
//
// Single-threaded. The store and the probe are not owned and must outlive the service.
// Replies still waiting for a probe are dropped when the service goes.
#ifndef TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_
#define TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/time.h"
#include "base/weak_ptr.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class DirectoryStore;

class DirectoryService {
 public:
  // A support ID candidate: seven decimal digits. Tests replace it to force collisions.
  using IdGenerator = std::function<std::string()>;
  using ReplyCallback = std::function<void(std::unique_ptr<xmpp::XmlElement>)>;

  // Whether a full JID answers at the moment (an XMPP ping through the server).
  class HostProbe {
   public:
    virtual ~HostProbe() = default;
    // |done| runs once, later, with true when the JID answered; false for an error or no
    // answer in a few seconds.
    virtual void Probe(const std::string& jid, std::function<void(bool reachable)> done) = 0;
  };

  struct Options {
    base::TimeDelta lifetime = base::TimeDelta::FromSeconds(300);
    base::TimeDelta max_clock_skew = base::TimeDelta::FromMinutes(5);
    int lookups_per_minute = 10;
    // A host needs one live ID; a few more let a user share again before the last expired.
    int max_ids_per_account = 5;
    // Bytes of "log" stanzas (as sent) per account and minute.
    int log_bytes_per_minute = 32 * 1024;
  };

  // |clock| is not owned and must outlive the service. |probe| may be null: found hosts
  // are then given out without asking.
  DirectoryService(DirectoryStore* store, const std::string& domain, const Options& options,
                   const base::Clock* clock, HostProbe* probe = nullptr);
  DirectoryService(const DirectoryService&) = delete;
  DirectoryService& operator=(const DirectoryService&) = delete;
  ~DirectoryService();

  void set_id_generator(IdGenerator generator) { id_generator_ = std::move(generator); }

  // False when |iq| is nothing this service serves. Otherwise |reply| runs exactly once
  // with the answer, "from" the address |iq| was sent to: at once, or later for a look-up
  // that waits for its probe.
  bool HandleIq(const xmpp::XmlElement& iq, ReplyCallback reply);

  // Drops registrations that have expired; the number dropped, -1 on an error.
  int PurgeExpired();

  // A random ID in 1000000..9999999.
  static std::string RandomSupportId();

 private:
  // Times and sizes of what one account did within the last minute.
  using Window = std::deque<std::pair<base::Time, int64_t>>;

  std::unique_ptr<xmpp::XmlElement> Register(const xmpp::XmlElement& iq);
  void Lookup(const xmpp::XmlElement& iq, ReplyCallback reply);
  std::unique_ptr<xmpp::XmlElement> StoreLog(const xmpp::XmlElement& iq);
  std::unique_ptr<xmpp::XmlElement> Error(const xmpp::XmlElement& iq, const char* type,
                                          const char* condition, const std::string& text);
  std::unique_ptr<xmpp::XmlElement> Result(const xmpp::XmlElement& iq,
                                           std::unique_ptr<xmpp::XmlElement> body);
  // Adds |amount| for |account| to |windows| when the minute's total stays within |limit|;
  // false (nothing added) when it would not.
  static bool Admit(std::map<std::string, Window>* windows, const std::string& account,
                    base::Time now, int64_t amount, int64_t limit);
  // Logs |message| the first time |account| is refused under |cap|, and again only after
  // the account was let through once.
  void LogRefusalOnce(const char* cap, const std::string& account, const std::string& message);
  void ClearRefusal(const char* cap, const std::string& account);

  DirectoryStore* const store_;
  const std::string domain_;
  const Options options_;
  const base::Clock* const clock_;
  HostProbe* const probe_;
  IdGenerator id_generator_;
  std::map<std::string, Window> lookups_;
  std::map<std::string, Window> log_bytes_;
  // (cap, account) pairs refused since they were last let through.
  std::set<std::pair<std::string, std::string>> refused_;
  base::WeakPtrFactory<DirectoryService> weak_factory_{this};
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_
