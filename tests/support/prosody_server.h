// A private Prosody on loopback (or in a Netlab namespace) for integration tests, started
// through deploy/prosody/ (the same scripts a developer uses by hand).
//
//   ProsodyServer server;
//   std::string error;
//   ASSERT_TRUE(server.Start(&error)) << error;    // a server that cannot start fails the test
//   ASSERT_TRUE(server.AddAccount("alice", &error)) << error;
//   std::string token = server.IssueToken("alice@" + server.domain(), 3600, &error);
//
// The destructor stops the server and removes its directory, so nothing is left running.
#ifndef TESTS_SUPPORT_PROSODY_SERVER_H_
#define TESTS_SUPPORT_PROSODY_SERVER_H_

#include <string>

#include "tests/support/xmpp_server.h"

namespace duvazedi {

class ProsodyServer : public XmppServer {
 public:
  using Options = XmppServer::Options;

  ProsodyServer();
  explicit ProsodyServer(Options options);

  bool Start(std::string* error) override;

  // Where the deploy/prosody scripts are.
  static std::string ScriptDir();
};

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_PROSODY_SERVER_H_
