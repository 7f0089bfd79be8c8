// The sign-in options that our command-line programs share (--server, --jid,
// --token-service, --token-file, --ca-file, --proxy), how the token is read, and the
// signal strategy made from them. Tokens come from a file or standard input, never from
// the command line, where other local users see them.
#ifndef TOOLS_COMMON_SIGN_IN_ARGS_H_
#define TOOLS_COMMON_SIGN_IN_ARGS_H_

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "duvazedi/jingle_glue/xmpp_transport.h"
#include "tools/common/program_settings.h"

namespace duvazedi {

class JingleThread;
class XmppSignalStrategy;

struct SignInArgs {
  std::string server_host;
  int server_port = 0;
  std::vector<std::pair<std::string, int>> other_servers;  // after the first, in turn
  std::string jid;                                         // bare USER@DOMAIN
  std::string token_service = "oauth2";
  bool token_service_given = false;
  std::string token_file;  // "-" is standard input
  std::string token;       // filled by ReadSignInToken
  std::string ca_file;
  ProxyConfig proxy;
};

// The lines of a usage text that describe the options above.
extern const char kSignInUsage[];

// The settings-file keys of those options, for a program's list.
std::vector<SettingKey> SignInSettingKeys();

enum class SignInFlag {
  kNotOurs,  // not a sign-in option
  kTaken,    // stored in the arguments
  kBad,      // a sign-in option with a bad value; |error| says why
};

// Takes |flag| and its |value| when |flag| is one of the sign-in options.
SignInFlag ParseSignInFlag(const std::string& flag, const std::string& value, SignInArgs* args,
                           std::string* error);

// For the loop over a command line, where argv[*i] is an option that takes a value: moves
// *i onto the value, then as ParseSignInFlag. kBad ("missing value after FLAG") when no
// value follows.
SignInFlag TakeSignInFlag(const std::vector<std::string>& argv, size_t* i, SignInArgs* args,
                          std::string* error);

// True when every required option was given.
bool CheckSignInArgs(const SignInArgs& args, std::string* error);

// Reads the token's first line from the file named by --token-file, or from |in| for "-".
// A line "SERVICE:TOKEN" also names the token's service, unless --token-service did.
// The token never appears in |error|.
bool ReadSignInToken(SignInArgs* args, std::istream& in, std::string* error);

// "socks5://[USER:PASS@]HOST:PORT" or "https://..." (user and password percent-decoded).
bool ParseProxyUrl(const std::string& url, ProxyConfig* proxy, std::string* error);

// USER@DOMAIN with no resource.
bool IsBareJid(const std::string& jid);

// The signal strategy that signs in as |args| say, with |resource| as the bound resource
// (empty: the host's default). |thread| as for XmppSignalStrategy.
std::unique_ptr<XmppSignalStrategy> CreateSignalStrategy(const SignInArgs& args,
                                                         JingleThread* thread,
                                                         const std::string& resource);

}  // namespace duvazedi

#endif  // TOOLS_COMMON_SIGN_IN_ARGS_H_
