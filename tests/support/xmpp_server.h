// A private XMPP server for integration tests, started through the project's own scripts
// in deploy/ (the ones a deployer uses by hand): ProsodyServer or EjabberdServer. Tests
// that must pass on either hold an XmppServer.
//
// The destructor of each kind stops its server and removes its directory, so nothing is
// left running. Not thread-safe; use it from the test's main thread.
#ifndef TESTS_SUPPORT_XMPP_SERVER_H_
#define TESTS_SUPPORT_XMPP_SERVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace duvazedi {

class XmppServer {
 public:
  struct Options {
    std::string domain = "localhost";
    // SASL mechanisms the server offers; empty means the scripts' default (both token
    // mechanisms). Prosody only.
    std::vector<std::string> mechanisms;
    // Relay-information answer: STUN servers as "host:udp", relay hosts, relay token.
    // Prosody only.
    std::vector<std::string> stun_servers;
    std::vector<std::string> relay_servers;
    std::string relay_token;
    // The largest stanza a client may send (0: Prosody's default, 256 KiB). Prosody only.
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

  enum class Kind { kProsody, kEjabberd };
  static std::unique_ptr<XmppServer> Create(Kind kind, Options options);
  static const char* KindName(Kind kind);

  XmppServer(const XmppServer&) = delete;
  XmppServer& operator=(const XmppServer&) = delete;
  // Stops the server.
  virtual ~XmppServer();

  // Starts the server on a free port and waits until it accepts connections. On failure
  // returns false with a message naming the step and the server's last output.
  virtual bool Start(std::string* error) = 0;

  // The rest runs the kind's deploy scripts (stop.sh, restart.sh, add-account,
  // issue-token), in the server's network namespace if it has one.

  // Stops the server (bounded wait) and removes its directory. Idempotent.
  void Stop();
  // Stops the server process but keeps its directory (accounts, tokens, port), and starts
  // it again: what clients see of a server restart.
  bool Pause(std::string* error);
  bool Resume(std::string* error);

  // Creates an account that can sign in only with a token.
  bool AddAccount(const std::string& user, std::string* error);
  // A token for |bare_jid|, valid for |ttl_seconds| (on Prosody, 0 or less gives one that
  // has already expired). Empty with |error| set on failure.
  std::string IssueToken(const std::string& bare_jid, int ttl_seconds, std::string* error);
  // The server's own log, for diagnostics in failure messages.
  std::string ReadLog() const;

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

  // |argv| run in the server's network namespace, if it has one ("ip netns exec NS ...").
  std::vector<std::string> InNamespace(std::vector<std::string> argv) const;

 protected:
  // |name| for messages ("Prosody"); the kind's deploy scripts in |script_dir|; its log at
  // |log_file| inside the server's directory.
  XmppServer(Options options, std::string name, std::string script_dir, std::string log_file);
  // Runs deploy/<kind>/start.sh's |argv| and reads what it prints ("<PREFIX>_DIR=...").
  bool StartScript(const std::vector<std::string>& argv, const std::string& prefix,
                   std::string* error);

  const std::string& script_dir() const { return script_dir_; }

  Options options_;
  std::string host_ = "127.0.0.1";
  uint16_t port_ = 0;
  std::string domain_;
  std::string ca_file_;
  std::string dir_;
  int pid_ = 0;
  std::string component_domain_;
  uint16_t component_port_ = 0;
  std::string component_secret_file_;

 private:
  // Runs the script |argv| starts with, from script_dir(), in the namespace; false with
  // |error| set when the server is not running or the script fails.
  bool RunScript(std::vector<std::string> argv, std::string* out, std::string* error) const;
  void Forget();

  const std::string name_;
  const std::string script_dir_;
  const std::string log_file_;
};

// Runs |argv| (no shell) and collects its standard output; false with |error| holding the
// exit status and standard error when it fails. Shared by the fixtures.
bool RunCommand(const std::vector<std::string>& argv, std::string* out, std::string* error);

// "KEY=VALUE" lines' value for |key|, or "".
std::string FieldOf(const std::string& text, const std::string& key);
std::string TrimRight(std::string s);

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_XMPP_SERVER_H_
