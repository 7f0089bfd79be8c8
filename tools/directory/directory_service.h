// What the directory bot answers, without I/O: registrations of support hosts, look-ups of
// a support ID, and connection logs. It takes an IQ addressed to the bot's domain and
// gives the reply to send, so it is tested with stanzas and a clock of the test's own.
//
//   DirectoryService service(store, "directory.example.com", options,
//                            base::DefaultClock::GetInstance());
//   std::unique_ptr<xmpp::XmlElement> reply = service.HandleIq(iq);  // null: not ours
//
// A registration is accepted when its public key is an RSA SubjectPublicKeyInfo, its
// "time" is within |max_clock_skew| of the clock, and its signature verifies over the
// sender's full JID, a space and the time text; it gets a random 7-digit support ID that
// no live registration holds, valid for |lifetime|. Look-ups are limited per requesting
// account (bare JID) to |lookups_per_minute|. A bad request is answered with an IQ error
// whose text says what was wrong. Nothing secret (signatures, keys, support IDs) is
// logged.
//
// Single-threaded. The store is not owned and must outlive the service.
#ifndef TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_
#define TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/time.h"

namespace xmpp {
class XmlElement;
}  // namespace xmpp

namespace duvazedi {

class DirectoryStore;

class DirectoryService {
 public:
  // A support ID candidate: seven decimal digits. Tests replace it to force collisions.
  using IdGenerator = std::function<std::string()>;

  struct Options {
    base::TimeDelta lifetime = base::TimeDelta::FromSeconds(300);
    base::TimeDelta max_clock_skew = base::TimeDelta::FromMinutes(5);
    int lookups_per_minute = 10;
  };

  // |clock| is not owned and must outlive the service.
  DirectoryService(DirectoryStore* store, const std::string& domain, const Options& options,
                   const base::Clock* clock);
  DirectoryService(const DirectoryService&) = delete;
  DirectoryService& operator=(const DirectoryService&) = delete;
  ~DirectoryService();

  void set_id_generator(IdGenerator generator) { id_generator_ = std::move(generator); }

  // The reply to |iq| (a "get" or "set" in the component namespace), "from" the address
  // it was sent to; null when |iq| is nothing this service serves.
  std::unique_ptr<xmpp::XmlElement> HandleIq(const xmpp::XmlElement& iq);

  // A random ID in 1000000..9999999.
  static std::string RandomSupportId();

 private:
  std::unique_ptr<xmpp::XmlElement> Register(const xmpp::XmlElement& iq);
  std::unique_ptr<xmpp::XmlElement> Lookup(const xmpp::XmlElement& iq);
  std::unique_ptr<xmpp::XmlElement> StoreLog(const xmpp::XmlElement& iq);
  std::unique_ptr<xmpp::XmlElement> Error(const xmpp::XmlElement& iq, const char* type,
                                          const char* condition, const std::string& text);
  std::unique_ptr<xmpp::XmlElement> Result(const xmpp::XmlElement& iq,
                                           std::unique_ptr<xmpp::XmlElement> body);
  // Counts a look-up by |account|; false when it is over the limit.
  bool AllowLookup(const std::string& account, base::Time now);

  DirectoryStore* const store_;
  const std::string domain_;
  const Options options_;
  const base::Clock* const clock_;
  IdGenerator id_generator_;
  // Look-up times per account within the last minute.
  std::map<std::string, std::deque<base::Time>> lookups_;
};

}  // namespace duvazedi

#endif  // TOOLS_DIRECTORY_DIRECTORY_SERVICE_H_
