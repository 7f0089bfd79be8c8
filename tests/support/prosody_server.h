// A private Prosody on loopback for integration tests, started through the project's own
// scripts in deploy/prosody/ (the same ones a developer uses by hand).
//
//   ProsodyServer server;
//   std::string error;
//   ASSERT_TRUE(server.Start(&error)) << error;    // a server that cannot start fails the test
//   ASSERT_TRUE(server.AddAccount("alice", &error)) << error;
//   std::string token = server.IssueToken("alice@" + server.domain(), 3600, &error);
//
// The destructor stops the server and removes its directory, so nothing is left running.
// Not thread-safe; use it from the test's main thread.
#ifndef TESTS_SUPPORT_PROSODY_SERVER_H_
#define TESTS_SUPPORT_PROSODY_SERVER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

class ProsodyServer {
 public:
  struct Options {
    std::string domain = "localhost";
    // SASL mechanisms the server offers; empty means the scripts' default (both token
    // mechanisms).
    std::vector<std::string> mechanisms;
    // Relay-information answer: STUN servers as "host:udp", relay hosts, relay token.
    std::vector<std::string> stun_servers;
    std::vector<std::string> relay_servers;
    std::string relay_token;
    // The largest stanza a client may send (0: Prosody's default, 256 KiB).
    int stanza_size_limit = 0;
    // An external component's subdomain label ("directory" gives directory.<domain>),
    // served on its own loopback port with a secret of this run; empty for none.
    std::string component;
    // Run inside this network namespace (see Netlab), listening on |interface|.
    std::string netns;
    std::string interface = "127.0.0.1";
    // Hand out credentials for this TURN server ("ADDRESS:PORT") with the shared secret
    // in |turn_secret_file| (external service discovery; no relay-information answer).
    std::string turn;
    std::string turn_secret_file;
  };

  ProsodyServer();
  explicit ProsodyServer(Options options);
  ProsodyServer(const ProsodyServer&) = delete;
  ProsodyServer& operator=(const ProsodyServer&) = delete;
  ~ProsodyServer();

  // Starts the server on a free loopback port and waits until it accepts connections.
  // On failure returns false with a message naming the step and Prosody's last output.
  bool Start(std::string* error);
  // Stops the server (SIGTERM, bounded wait) and removes its directory. Idempotent.
  void Stop();
  // Stops the server process but keeps its directory (accounts, tokens, port), and starts
  // it again: what clients see of a server restart.
  bool Pause(std::string* error);
  bool Resume(std::string* error);

  // Creates an account that can sign in only with a token.
  bool AddAccount(const std::string& user, std::string* error);
  // A token for |bare_jid|, valid for |ttl_seconds| (0 or less: already expired). Empty
  // with |error| set on failure.
  std::string IssueToken(const std::string& bare_jid, int ttl_seconds, std::string* error);

  bool running() const { return !dir_.empty(); }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  const std::string& domain() const { return domain_; }
  // PEM file of the CA that signed the server's certificate (for this run only).
  const std::string& ca_file() const { return ca_file_; }
  const std::string& dir() const { return dir_; }
  // The server process (for measurements); 0 when not running.
  int pid() const { return pid_; }
  // The component, when Options::component asked for one.
  const std::string& component_domain() const { return component_domain_; }
  uint16_t component_port() const { return component_port_; }
  // Its secret's file (mode 0600).
  const std::string& component_secret_file() const { return component_secret_file_; }
  // Prosody's own log, for diagnostics in failure messages.
  std::string ReadLog() const;

  // Where the deploy/prosody scripts are.
  static std::string ScriptDir();

 private:
  Options options_;
  std::vector<std::string> InNamespace(std::vector<std::string> argv) const;

  std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  std::string domain_;
  std::string ca_file_;
  std::string dir_;
  int pid_ = 0;
  std::string component_domain_;
  uint16_t component_port_ = 0;
  std::string component_secret_file_;
};

// Runs |argv| (no shell) and collects its standard output; false with |error| holding the
// exit status and standard error when it fails. Shared by the fixtures.
bool RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* error);

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_PROSODY_SERVER_H_
