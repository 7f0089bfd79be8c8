// The page's hello: the ticket opens the bridge once and buys the session key, the key
// opens it on every reload, and nothing else does.
#include "tools/plugin_container/page_gate.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

std::string Hello(const std::string& member, const std::string& value) {
  return "{\"op\":\"hello\",\"" + member + "\":\"" + value + "\"}";
}

TEST(PageGateTest, TheTicketOpensOnceAndBuysTheKeyForReloads) {
  PageGate gate;
  EXPECT_EQ(64u, gate.ticket().size());
  std::string session;
  ASSERT_EQ(PageGate::Answer::kOpen, gate.Check(Hello("ticket", gate.ticket()), &session));
  ASSERT_EQ(64u, session.size());
  EXPECT_NE(gate.ticket(), session);

  std::string again;
  EXPECT_EQ(PageGate::Answer::kUsed, gate.Check(Hello("ticket", gate.ticket()), &again));
  EXPECT_EQ("", again);
  for (int reload = 0; reload < 2; ++reload) {
    EXPECT_EQ(PageGate::Answer::kOpen, gate.Check(Hello("session", session), &again));
    EXPECT_EQ("", again) << "the key is not handed out again";
  }
}

TEST(PageGateTest, NothingButOurSecretsOpensIt) {
  PageGate gate;
  std::string session;
  const std::string ticket = gate.ticket();
  const std::string almost = ticket.substr(0, 63) + (ticket[63] == '0' ? "1" : "0");
  const std::string kHellos[] = {
      "",
      "not json",
      "[]",
      "{\"op\":\"hello\"}",
      Hello("ticket", ""),
      Hello("ticket", almost),
      Hello("ticket", ticket.substr(0, 32)),
      Hello("session", ticket),  // the ticket is not a session key
      Hello("cookie", ticket),
      "{\"op\":\"call\",\"ticket\":\"" + ticket + "\"}",
      "{\"op\":\"hello\",\"ticket\":1}",
  };
  for (const std::string& hello : kHellos) {
    EXPECT_EQ(PageGate::Answer::kUnknown, gate.Check(hello, &session)) << hello;
  }
  // None of that used the ticket up.
  EXPECT_EQ(PageGate::Answer::kOpen, gate.Check(Hello("ticket", ticket), &session));
  EXPECT_EQ(PageGate::Answer::kUnknown, PageGate().Check(Hello("session", session), &session))
      << "another run's key";
}

}  // namespace
}  // namespace duvazedi
