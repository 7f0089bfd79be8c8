// A private ejabberd cluster for integration tests, started through
// deploy/ejabberd/start-cluster.sh: N nodes on loopback sharing a private PostgreSQL, a
// directory bot (the real zevodederi-directory) attached to each node, and coturn.
//
//   EjabberdCluster cluster;
//   ASSERT_TRUE(cluster.Start(2, ZV_DIRECTORY_BOT, &error)) << error;
//   auto accounts = cluster.AddAccounts("host", 1, &error);
//   cluster.KillNode(1, &error);   // SIGKILL, as a crash
//
// The destructor stops everything and removes the folder; the cluster also stops when
// the test process ends. Not thread-safe. Fails (never skips) when ejabberd, PostgreSQL
// or erlang-p1-pgsql is missing.
#ifndef TESTS_SUPPORT_EJABBERD_CLUSTER_H_
#define TESTS_SUPPORT_EJABBERD_CLUSTER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace duvazedi {

class EjabberdCluster {
 public:
  EjabberdCluster() = default;
  EjabberdCluster(const EjabberdCluster&) = delete;
  EjabberdCluster& operator=(const EjabberdCluster&) = delete;
  ~EjabberdCluster();

  // |extra_args| go to start-cluster.sh (--lifetime, --lookups-per-minute ...).
  bool Start(int nodes, const std::string& directory_bot, std::string* error,
             const std::vector<std::string>& extra_args = {});
  void Stop();

  // Accounts PREFIX1 ... PREFIXCOUNT: (bare JID, token) each.
  std::vector<std::pair<std::string, std::string>> AddAccounts(const std::string& prefix, int count,
                                                               std::string* error);
  // node.sh's kill (SIGKILL), stop (SIGTERM) and start, for node |node| (from 1).
  bool KillNode(int node, std::string* error);
  bool StartNode(int node, std::string* error);

  bool running() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  const std::string& domain() const { return domain_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& component_domain() const { return component_; }
  // The cluster's coturn as HOST:PORT, which every node offers for STUN and TURN.
  const std::string& turn() const { return turn_; }
  // The client port of node |node| (from 1), and all of them as "127.0.0.1:P,...".
  uint16_t port(int node) const { return ports_.at(static_cast<size_t>(node - 1)); }
  std::string ServerList() const;
  // A node's process id as it started (for measurements).
  int pid(int node) const { return pids_.at(static_cast<size_t>(node - 1)); }
  // The end of a node's log and its bot's output, for failure messages.
  std::string NodeReport(int node) const;

 private:
  bool Node(int node, const std::string& what, std::string* error);

  std::string dir_;
  std::string domain_;
  std::string ca_file_;
  std::string component_;
  std::string turn_;
  std::vector<uint16_t> ports_;
  std::vector<int> pids_;
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_EJABBERD_CLUSTER_H_
