// A small network made of Linux network namespaces for tests, made and removed by the
// test (root only, as CI runs):
//
//   server  198.51.100.2 (XMPP) and .3 (relay) on a bridge: the "public" segment
//   host    on the segment itself (.21), or behind a NAT router (wan .11, lan 10.201.1.0/24)
//   helper  on the segment itself (.22), or behind a NAT router (wan .12, lan 10.201.2.0/24)
//
// A cone NAT is nftables masquerade (ports kept, replies from the peer a packet was sent
// to let in); a symmetric NAT is masquerade with fully random ports, so each destination
// sees another port and hole punching cannot work. The helper's link can lose packets
// (nftables, both directions) and be delayed (a vde_switch hub and a wirefilter spliced
// into it: this kernel has no netem).
//
// Names carry the test process's pid ("zvlab<pid>-..."); Start first removes what dead
// test processes left behind. Stop (and the destructor) kills what runs in the
// namespaces and deletes them, also after a failed assertion.
#ifndef TESTS_SUPPORT_NETLAB_H_
#define TESTS_SUPPORT_NETLAB_H_

#include <string>
#include <vector>

namespace duvazedi {

class Netlab {
 public:
  enum class Nat { kNone, kCone, kSymmetric };
  struct Options {
    Nat host_nat = Nat::kNone;
    Nat helper_nat = Nat::kNone;
    // On the helper's link, each direction.
    int helper_loss_percent = 0;
    int helper_delay_ms = 0;
    int helper_jitter_ms = 0;
  };

  Netlab();
  Netlab(const Netlab&) = delete;
  Netlab& operator=(const Netlab&) = delete;
  ~Netlab();

  // False with |error| naming the failed step (and leaving nothing behind).
  bool Start(const Options& options, std::string* error);
  void Stop();

  const std::string& server_ns() const { return server_ns_; }
  const std::string& host_ns() const { return host_ns_; }
  const std::string& helper_ns() const { return helper_ns_; }
  static const char kServerAddress[];
  static const char kRelayAddress[];
  // The address each end has on its own interface (private behind a NAT).
  const std::string& host_address() const { return host_address_; }
  const std::string& helper_address() const { return helper_address_; }

  // |argv| run inside namespace |ns| ("ip netns exec NS ...").
  static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);

  // Changes the helper link's loss while the lab runs; 100 cuts it off entirely.
  bool SetHelperLoss(int percent, std::string* error);

 private:
  bool Run(const std::vector<std::string>& argv, std::string* error);
  bool RunIn(const std::string& ns, const std::vector<std::string>& argv, std::string* error);
  bool AddEnd(const std::string& role, Nat nat, int index, std::string* address,
              std::string* error);
  bool DelayHelperLink(int delay_ms, int jitter_ms, std::string* error);
  static void RemoveLeftovers();
  static void Remove(const std::string& prefix);

  std::string prefix_;
  std::string server_ns_, host_ns_, helper_ns_;
  std::string host_address_, helper_address_;
  std::string helper_link_;  // the server-side end of the helper's link
  std::string dir_;          // vde sockets and logs
  std::vector<std::string> namespaces_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_NETLAB_H_
