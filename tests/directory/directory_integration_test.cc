// The directory bot against a real Prosody (and ejabberd): hosts register through
// RegisterSupportHostRequest, helpers look IDs up, bad registrations are refused, and connection
// logs reach SQLite.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/message_loop.h"
#include "duvazedi/host/directory/directory_lookup_request.h"
#include "duvazedi/host/directory/directory_messages.h"
#include "duvazedi/host/registration/host_key_pair.h"
#include "duvazedi/host/registration/log_to_server.h"
#include "duvazedi/host/registration/register_support_host_request.h"
#include "duvazedi/jingle_glue/iq_sender.h"
#include "tests/support/directory_bot_process.h"
#include "tests/support/needs_root.h"
#include "tests/support/prosody_server.h"
#include "tests/xmpp/xmpp_test_util.h"
#include "tools/directory/directory_store.h"
#include "xmpp/constants.h"
#include "xmpp/xml_element.h"

#ifndef ZV_DIRECTORY_BOT
#error "ZV_DIRECTORY_BOT must name the zevodederi-directory executable"
#endif

namespace duvazedi {
namespace {

// Short, so that the expiry test can wait it out: there the loop runs 2 * 1000 + 200 = 2200 ms
// with a condition that is never true. The ID is also looked up once before that, so registration,
// bob's sign-in and the first look-up must fit into these two seconds.
constexpr int kLifetimeSeconds = 2;

// Gives each test its own XMPP server, bot and database, with alice in the host's place and bob in
// the helper's. SetUp only prepares the two sign-ins; a test calls ConnectAndWait itself, so it
// can attach a registration or a log to the strategy while still offline.
class DirectoryIntegrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Made once for each suite and shared by its tests. Suites derived from this fixture use the
    // same two pointers: each suite's teardown deletes the pairs and the next suite's setup
    // replaces them.
    key_ = new HostKeyPair();
    other_key_ = new HostKeyPair();
    ASSERT_TRUE(key_->Generate());
    ASSERT_TRUE(other_key_->Generate());
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  void SetUp() override {
    // Must stay ahead of everything that starts a process, because TearDown returns at once for a
    // skipped test.
    if (ServerKind() == XmppServer::Kind::kEjabberd) ZV_SKIP_UNLESS_ROOT("ejabberd");
    XmppServer::Options options;
    options.component = "directory";
    server_ = XmppServer::Create(ServerKind(), options);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Kept in the server's own directory; the log test opens this same file beside the running
    // bot.
    db_ = server_->dir() + "/directory.db";
    // The bot comes after the server because it signs in there as a component. LifetimeSeconds()
    // is virtual and takes effect here, in SetUp, where a derived class's override is already in
    // place.
    ASSERT_TRUE(
        bot_.Start(*server_, db_, {"--lifetime", std::to_string(LifetimeSeconds())}, &error))
        << error;
    for (const char* user : {"alice", "bob"}) {
      ASSERT_TRUE(server_->AddAccount(user, &error)) << error;
    }
    alice_ = SignInAs("alice");
    bob_ = SignInAs("bob");
  }
  void TearDown() override {
    if (IsSkipped()) return;  // nothing was started
    // The order matters: both users go first, then the bot stops while its server still runs, and
    // the server goes last. A bot that ends with a status other than 0 fails the test even when
    // its body passed.
    alice_.reset();
    bob_.reset();
    EXPECT_EQ(0, bot_.Stop()) << bot_.Output();
    server_.reset();
  }

  // Each call fetches a new token, valid for an hour, so the restart test can call it again for a
  // second connection. An empty token is only recorded as a failure, since ASSERT macros cannot be
  // used in a function that returns a value.
  std::unique_ptr<SignIn> SignInAs(const std::string& user) {
    std::string error;
    std::string token = server_->IssueToken(user + "@" + server_->domain(), 3600, &error);
    EXPECT_FALSE(token.empty()) << error;
    return std::make_unique<SignIn>(*server_, user, token, "oauth2");
  }

  // Sends |body| as a "set" from alice to the bot; the reply, or "" on time-out.
  std::string AliceAsksBot(std::unique_ptr<xmpp::XmlElement> body) {
    IqSender sender(alice_->strategy());
    std::string reply;
    bool done = false;
    // The callback writes to this function's locals, so the function must not return before the
    // answer or the time-out; the 5 seconds below bound that wait. A null stanza leaves the reply
    // empty, which makes a caller's search for any text in it fail.
    auto request = sender.SendIq("set", server_->component_domain(), std::move(body),
                                 [&](IqRequest*, const xmpp::XmlElement* stanza) {
                                   done = true;
                                   if (stanza) reply = stanza->Str();
                                   base::MessageLoop::current()->Quit();
                                 });
    EXPECT_TRUE(request);
    request->SetTimeout(base::TimeDelta::FromSeconds(5));
    RunUntil([&] { return done; });
    return reply;
  }

  // Needs bob to be connected. The result starts as kFailed, so a look-up without an answer can be
  // taken neither for kFound nor for kNotFound; in that case |jid| keeps its earlier value.
  DirectoryLookupRequest::Result BobLooksUp(const std::string& id, std::string* jid) {
    DirectoryLookupRequest lookup(bob_->strategy(), server_->component_domain());
    bool done = false;
    DirectoryLookupRequest::Result result = DirectoryLookupRequest::kFailed;
    lookup.Send(id, [&](DirectoryLookupRequest::Result r, const std::string& host) {
      done = true;
      result = r;
      *jid = host;
      base::MessageLoop::current()->Quit();
    });
    RunUntil([&] { return done; });
    return result;
  }

  virtual XmppServer::Kind ServerKind() const { return XmppServer::Kind::kProsody; }
  virtual int LifetimeSeconds() const { return kLifetimeSeconds; }

  static HostKeyPair* key_;
  static HostKeyPair* other_key_;
  // Declared ahead of the server and the sign-ins: members are destroyed in reverse order, so the
  // loop outlives them.
  base::MessageLoop loop_{base::MessageLoop::TYPE_GLIB};
  std::unique_ptr<XmppServer> server_;
  DirectoryBotProcess bot_{ZV_DIRECTORY_BOT};
  std::string db_;
  std::unique_ptr<SignIn> alice_;
  std::unique_ptr<SignIn> bob_;
};

HostKeyPair* DirectoryIntegrationTest::key_ = nullptr;
HostKeyPair* DirectoryIntegrationTest::other_key_ = nullptr;

// On each server a deployer may run (the bot is an external component of either).
class DirectoryOnEachServerTest : public DirectoryIntegrationTest,
                                  public testing::WithParamInterface<XmppServer::Kind> {
 protected:
  XmppServer::Kind ServerKind() const override { return GetParam(); }
};

TEST_P(DirectoryOnEachServerTest, RegisteredHostIsFoundWhileItsIdLivesAndNotAfter) {
  bool done = false;
  bool success = false;
  std::string support_id;
  base::TimeDelta lifetime;
  // Created before alice connects, so the request goes out on the strategy's own change to
  // connected, as it does for a host. The restart test has to trigger it by hand instead.
  RegisterSupportHostRequest registration(
      alice_->strategy(), key_, server_->component_domain(),
      RegisterSupportHostRequest::kDefaultTimeout,
      [&](bool ok, const std::string& id, base::TimeDelta life) {
        done = true;
        success = ok;
        support_id = id;
        lifetime = life;
        base::MessageLoop::current()->Quit();
      });
  ASSERT_TRUE(alice_->ConnectAndWait());
  ASSERT_TRUE(RunUntil([&] { return done; })) << bot_.Output();
  ASSERT_TRUE(success) << bot_.Output();
  // The ID is the first seven characters of the twelve-character access code.
  EXPECT_EQ(7u, support_id.size());
  EXPECT_EQ(base::TimeDelta::FromSeconds(kLifetimeSeconds), lifetime);

  ASSERT_TRUE(bob_->ConnectAndWait());
  std::string jid;
  EXPECT_EQ(DirectoryLookupRequest::kFound, BobLooksUp(support_id, &jid));
  EXPECT_EQ(alice_->strategy()->GetLocalJid(), jid);
  // Has the length of a real ID, so the answer is about an unknown ID and not about a malformed
  // one.
  EXPECT_EQ(DirectoryLookupRequest::kNotFound, BobLooksUp("1000000", &jid));

  // Past its lifetime the ID leads nowhere.
  RunUntil([] { return false; }, kLifetimeSeconds * 1000 + 200);
  EXPECT_EQ(DirectoryLookupRequest::kNotFound, BobLooksUp(support_id, &jid));
  // The bot's output names no support ID.
  EXPECT_EQ(std::string::npos, bot_.Output().find(support_id)) << bot_.Output();
}

// The last argument names each instance after its server instead of by a bare index.
INSTANTIATE_TEST_SUITE_P(Servers, DirectoryOnEachServerTest,
                         testing::Values(XmppServer::Kind::kProsody, XmppServer::Kind::kEjabberd),
                         [](const auto& info) { return XmppServer::KindName(info.param); });

// IDs that outlive a server restart.
class DirectoryRestartTest : public DirectoryIntegrationTest {
 protected:
  // Must outlast the restart: the wait for the bot alone may take 20 seconds, and with the default
  // of 2 the ID would expire before bob asks.
  int LifetimeSeconds() const override { return 300; }
};

// The server restarts under the bot: the bot signs in again by itself, and the ID it gave
// before still leads to its host (which signed in again too).
TEST_F(DirectoryRestartTest, TheBotSignsInAgainAfterItsServerRestartsAndKeepsItsIds) {
  ASSERT_TRUE(alice_->ConnectAndWait());
  std::string support_id;
  RegisterSupportHostRequest registration(alice_->strategy(), key_, server_->component_domain(),
                                          base::TimeDelta::FromSeconds(5),
                                          [&](bool ok, const std::string& id, base::TimeDelta) {
                                            // A refusal must end the wait too, so it stores a word
                                            // that is not empty; "failed" has six characters and
                                            // then fails the length check of seven.
                                            support_id = ok ? id : "failed";
                                            base::MessageLoop::current()->Quit();
                                          });
  // Alice was connected before this object existed, so no state change is coming to start the
  // request; this call stands in for it.
  registration.OnSignalStrategyStateChange(SignalStrategy::CONNECTED);
  ASSERT_TRUE(RunUntil([&] { return !support_id.empty(); }));
  ASSERT_EQ(7u, support_id.size()) << bot_.Output();

  std::string error;
  // Only the server goes down and comes back. The bot process is never restarted here, so signing
  // in again has to be its own doing.
  ASSERT_TRUE(server_->Pause(&error)) << error;
  ASSERT_TRUE(server_->Resume(&error)) << error;
  ASSERT_TRUE(RunUntil(
      [&] {
        // The bot's output is no event of this loop. The delayed Quit ends each turn after 50 ms
        // so that the output is looked at again, instead of the loop sleeping on until the time
        // limit.
        base::MessageLoop::current()->PostDelayedTask(
            "duvazedi::DirectoryIntegrationTest::Poll",
            [] { base::MessageLoop::current()->Quit(); }, base::TimeDelta::FromMilliseconds(50));
        return bot_.Output().find("serving again as") != std::string::npos;
      },
      20000))
      << bot_.Output();
  alice_ = SignInAs("alice");
  ASSERT_TRUE(alice_->ConnectAndWait());
  ASSERT_TRUE(bob_->ConnectAndWait());
  std::string jid;
  EXPECT_EQ(DirectoryLookupRequest::kFound, BobLooksUp(support_id, &jid)) << bot_.Output();
  // The test sends no second registration, so the old entry must match the JID of alice's new
  // connection.
  EXPECT_EQ(alice_->strategy()->GetLocalJid(), jid);
}

TEST_F(DirectoryIntegrationTest, ForgedStaleAndMismatchedRegistrationsAreRefused) {
  ASSERT_TRUE(alice_->ConnectAndWait());
  const std::string jid = alice_->strategy()->GetLocalJid();
  const std::string now = std::to_string(base::Time::Now().ToTimeT());
  // Ten minutes old. The time is signed as well, so the signature fits and only the age is wrong.
  const std::string stale = std::to_string(base::Time::Now().ToTimeT() - 600);
  // Each case spoils one thing. "forged" sends key_'s public half but signs with other_key_, and
  // "mismatched key" does the reverse. The bare JID case has a genuine signature over a JID
  // without the resource, while the accepted message signs the full one. Signature trouble gives
  // not-authorized, a wrong time not-acceptable.
  const struct {
    const char* name;
    std::string public_key;
    std::string time;
    HostKeyPair* signer;
    std::string signed_jid;
    const char* condition;
  } cases[] = {
      {"forged", key_->GetPublicKey(), now, other_key_, jid, "not-authorized"},
      {"stale", key_->GetPublicKey(), stale, key_, jid, "not-acceptable"},
      {"mismatched key", other_key_->GetPublicKey(), now, key_, jid, "not-authorized"},
      {"bare JID signed", key_->GetPublicKey(), now, key_, "alice@localhost", "not-authorized"},
  };
  for (const auto& c : cases) {
    std::string reply = AliceAsksBot(MakeRegisterSupportHost(
        c.public_key, c.time,
        c.signer->GetSignature(RegistrationSignedMessage(c.signed_jid, c.time))));
    // An empty reply after a time-out fails here too, so silence does not count as a refusal.
    EXPECT_NE(std::string::npos, reply.find("type=\"error\"")) << c.name << ": " << reply;
    EXPECT_NE(std::string::npos, reply.find(c.condition)) << c.name << ": " << reply;
    EXPECT_NE(std::string::npos, reply.find("<text")) << c.name << ": " << reply;
  }
  // A good one from the same connection still works.
  std::string good = AliceAsksBot(MakeRegisterSupportHost(
      key_->GetPublicKey(), now, key_->GetSignature(RegistrationSignedMessage(jid, now))));
  EXPECT_NE(std::string::npos, good.find("register-support-host-result")) << good;
}

TEST_F(DirectoryIntegrationTest, EntriesLoggedWhileOfflineArriveInOneStanzaAfterSignIn) {
  LogToServer log(nullptr, ServerLogEntry::IT2ME, alice_->strategy(), server_->component_domain());
  protocol::TransportRoute route;
  route.type = protocol::TransportRoute::RELAY;
  // Nothing can be sent yet: these three events wait in |log| until alice connects below.
  log.OnClientRouteChange("bob@localhost/client", "video", route);
  log.OnClientAuthenticated("bob@localhost/client");
  log.OnClientDisconnected("bob@localhost/client");
  ASSERT_TRUE(alice_->ConnectAndWait());
  const std::string alice_jid = alice_->strategy()->GetLocalJid();

  std::string error;
  // A second connection to the database the bot is writing, opened while the bot runs.
  std::unique_ptr<DirectoryStore> store = DirectoryStore::Open(db_, &error);
  ASSERT_TRUE(store) << error;
  std::vector<DirectoryStore::LogRow> rows;
  // The bot answers nothing the host waits for, so watch the database.
  ASSERT_TRUE(RunUntil(
      [&] {
        // Keep the loop turning so the stanza goes out.
        base::MessageLoop::current()->PostDelayedTask(
            "duvazedi::DirectoryIntegrationTest::Poll",
            [] { base::MessageLoop::current()->Quit(); }, base::TimeDelta::FromMilliseconds(20));
        // The wait ends at the first rows seen, so the count of 15 below also requires that the
        // rows of one stanza become visible together.
        return store->ReadLog(&rows) && !rows.empty();
      },
      10000))
      << bot_.Output();
  std::vector<std::string> states;
  for (const auto& row : rows) {
    // Equal stanza values in all rows show that both entries travelled together.
    EXPECT_EQ(rows[0].stanza, row.stanza);
    EXPECT_EQ(alice_jid, row.sender);
    if (row.name == "session-state") states.push_back(row.value);
    if (row.name == "connection-type") {
      EXPECT_EQ("relay", row.value);
    }
  }
  EXPECT_EQ((std::vector<std::string>{"connected", "closed"}), states);
  EXPECT_EQ(15u, rows.size());  // 8 fields connected, 7 closed
}

// Runs the bot with |args|; its exit status, with standard output and error in |output|.
int RunBot(const std::vector<std::string>& args, std::string* output) {
  // The pointers refer to the strings in |args|, which stay unchanged until the bot has ended; the
  // list must end with a null.
  std::vector<gchar*> argv = {const_cast<gchar*>(ZV_DIRECTORY_BOT)};
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  // Blocks until the bot exits, so it suits only arguments with which the bot stops by itself.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                    &status, nullptr)) {
    return -1;
  }
  *output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  // A bot killed by a signal gives -1, like one that could not be started, and no test expects
  // that status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DirectoryBotCommandLineTest, HelpBadArgumentsAndRefusedSecretHaveTheirExitStatus) {
  std::string output;
  EXPECT_EQ(0, RunBot({"--help"}, &output));
  EXPECT_NE(std::string::npos, output.find("usage: zevodederi-directory")) << output;

  // Everything but the secret file is given, so the complaint can only be about that option.
  EXPECT_EQ(1, RunBot({"--server", "127.0.0.1:1", "--domain", "d.localhost", "--db", "/tmp/x.db"},
                      &output));
  EXPECT_EQ(
      "zevodederi-directory: --secret-file FILE is required (the secret never goes on "
      "the command line) (see --help)\n",
      output);

  ProsodyServer::Options options;
  options.component = "directory";
  ProsodyServer server(options);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  const std::string secret_file = server.dir() + "/wrong-secret";
  {
    std::FILE* file = std::fopen(secret_file.c_str(), "w");
    ASSERT_TRUE(file);
    std::fputs("not-the-secret\n", file);
    std::fclose(file);
  }
  // Set explicitly because the mode of a new file depends on the umask. The two runs below share
  // their arguments and differ only in this mode: with 0644 the bot stops over the file with
  // status 1, with 0600 it gets as far as the server, which refuses the secret, and ends with
  // status 2.
  chmod(secret_file.c_str(), 0644);
  const std::vector<std::string> args = {
      "--server",      "127.0.0.1:" + std::to_string(server.component_port()),
      "--domain",      server.component_domain(),
      "--secret-file", secret_file,
      "--db",          server.dir() + "/d.db",
      "--log-file",    server.dir() + "/bot.log"};
  EXPECT_EQ(1, RunBot(args, &output));
  EXPECT_NE(std::string::npos, output.find("chmod 600")) << output;
  chmod(secret_file.c_str(), 0600);
  EXPECT_EQ(2, RunBot(args, &output));
  // The bot says where its log is, then why it stops.
  EXPECT_EQ("zevodederi-directory: log: " + server.dir() +
                "/bot.log\nzevodederi-directory: cannot serve as directory.localhost: the server "
                "refused the component secret for directory.localhost\n",
            output);
  // Looks at the second run, the one that presented the secret; RunBot replaces |output| each
  // time.
  EXPECT_EQ(std::string::npos, output.find("not-the-secret"));
}

}  // namespace
}  // namespace duvazedi
