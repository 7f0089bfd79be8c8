// Command lines of the demo programs. Parsing only: no I/O besides reading a token file.
#ifndef TOOLS_DEMO_DEMO_ARGS_H_
#define TOOLS_DEMO_DEMO_ARGS_H_

#include <string>
#include <vector>

namespace duvazedi {

// What both programs need to sign in.
struct SignInArgs {
  std::string server_host;
  int server_port = 0;
  std::string jid;  // bare USER@DOMAIN
  std::string token;
  std::string token_service = "oauth2";
  std::string ca_file;
  // Addresses ICE gathers on besides the discovered ones (loopback is never discovered).
  std::vector<std::string> local_addresses;
  // STUN and relay candidates besides the host's own addresses ("--nat-traversal on|off");
  // for the demo host this stands in for the NAT traversal policy.
  bool nat_traversal = true;
};

struct HostArgs {
  SignInArgs sign_in;
  bool once = false;
  bool draw_test_pattern = false;
  // How often the test pattern's square moves ("--animate-ms"; a typing-like workload).
  int animate_ms = 100;
  // Move this display's pointer where the client's mouse events say.
  bool inject_mouse = false;
};

struct ClientArgs {
  SignInArgs sign_in;
  std::string host_jid;  // full JID of the host
  std::string access_code;
  int seconds = 10;
  std::string snapshot;
};

// Both answer false with a one-line |error| on bad input. "--token -" reads the token from
// standard input and "--token-file FILE" from a file, which keeps it out of the process
// list; the token itself never appears in |error|.
bool ParseHostArgs(const std::vector<std::string>& argv, HostArgs* args, std::string* error);
bool ParseClientArgs(const std::vector<std::string>& argv, ClientArgs* args, std::string* error);

}  // namespace duvazedi

#endif  // TOOLS_DEMO_DEMO_ARGS_H_
