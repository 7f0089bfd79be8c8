// What zevodederi-load does: simulated hosts that sign in, register with the directory,
// refresh their registration, log connection events and stay; simulated helpers that look
// the hosts' support IDs up at a set rate; churn (hosts leaving and signing in anew); hosts
// whose server goes away sign in again to the next server and ask for their same ID, as
// the real host does. Everything goes to loopback addresses only, and the run is bounded
// in connections and time. The result is counters and percentiles (LoadResult::ToJson).
//
// Single-threaded: Run owns an EventLoop and returns when the time is up.
#ifndef TOOLS_LOAD_LOAD_RUN_H_
#define TOOLS_LOAD_LOAD_RUN_H_

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace duvazedi {

struct LoadOptions {
  std::vector<sockaddr_in> servers;  // hosts and helpers spread over them in turn
  std::vector<in_addr> sources;      // local addresses to connect from, in turn
  std::string domain = "localhost";
  std::string directory;  // the directory bot's JID
  std::string ca_file;
  // "USER@DOMAIN TOKEN" lines; hosts take |hosts| lines from |first|, helpers the next.
  std::vector<std::pair<std::string, std::string>> accounts;
  int hosts = 0;
  int helpers = 0;
  int connect_rate = 500;       // new sign-ins a second
  int register_after_s = 0;     // hold registrations until then (0: at once)
  int steady_after_s = 0;       // look-ups and churn from then on
  int refresh_interval_s = 60;  // each host asks for its ID again this often
  int log_interval_s = 60;      // and sends a connection log this often
  double lookups_per_s = 0;     // over all helpers
  double churn_per_s = 0;       // hosts that leave and sign in anew
  int seconds = 60;             // the whole run
  int key_pool = 8;             // RSA keys shared by the hosts
  // As long as the host waits for its registration and the client for a look-up.
  int register_timeout_s = 30;
  int lookup_timeout_s = 10;
  int progress_interval_s = 10;  // a line on standard error this often (0: none)
};

struct LoadResult {
  std::map<std::string, int64_t> counters;
  std::map<std::string, double> figures;
  std::string ToJson() const;
};

// Checks |options| (loopback only, bounds); false with |error| when they will not do.
bool CheckLoadOptions(const LoadOptions& options, std::string* error);

// Runs the load; false with |error| when it cannot start (TLS set-up, keys).
bool RunLoad(const LoadOptions& options, LoadResult* result, std::string* error);

// The |fraction| percentile (0..1) of |samples| (sorted in place); 0 for none.
double Percentile(std::vector<double>* samples, double fraction);

}  // namespace duvazedi

#endif  // TOOLS_LOAD_LOAD_RUN_H_
