/*
 * Checks defaults, overrides and port parsing by setting variables for the length of a scope and
 * reading them back. The tests call FromEnvironment rather than Get, whose cached first result
 * would hide later changes.
 */
#include "duvazedi/jingle_glue/signaling_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/scoped_env.h"

namespace duvazedi {
namespace {

using base::ScopedEnv;

// Clears all six variables first, so that values set where the tests are run cannot change the
// result.
TEST(SignalingSettingsTest, DefaultsWithoutEnvironment) {
  ScopedEnv host("ZV_XMPP_HOST", nullptr);
  ScopedEnv port("ZV_XMPP_PORT", nullptr);
  ScopedEnv ca("ZV_XMPP_CA_FILE", nullptr);
  ScopedEnv ns("ZV_AUTH_NAMESPACE", nullptr);
  ScopedEnv directory("ZV_DIRECTORY_BOT_JID", nullptr);
  ScopedEnv logging("ZV_LOGGING_BOT_JID", nullptr);
  SignalingSettings settings = SignalingSettings::FromEnvironment();
  EXPECT_EQ("directory.zeradovi.com", settings.directory_bot_jid);
  EXPECT_EQ("directory.zeradovi.com", settings.logging_bot_jid);
  EXPECT_EQ("talk.zeradovi.com", settings.xmpp_host);
  EXPECT_EQ(5222, settings.xmpp_port);
  EXPECT_EQ("", settings.ca_file);
  EXPECT_EQ("http://www.zeradovi.com/vorm/protocol/auth", settings.auth_namespace);
}

TEST(SignalingSettingsTest, EnvironmentOverrides) {
  ScopedEnv host("ZV_XMPP_HOST", "127.0.0.1");
  ScopedEnv port("ZV_XMPP_PORT", "15222");
  ScopedEnv ca("ZV_XMPP_CA_FILE", "/tmp/ca.pem");
  ScopedEnv ns("ZV_AUTH_NAMESPACE", "http://auth.test/vorm/protocol/auth");
  SignalingSettings settings = SignalingSettings::FromEnvironment();
  EXPECT_EQ("127.0.0.1", settings.xmpp_host);
  EXPECT_EQ(15222, settings.xmpp_port);
  EXPECT_EQ("/tmp/ca.pem", settings.ca_file);
  EXPECT_EQ("http://auth.test/vorm/protocol/auth", settings.auth_namespace);
}

// With only the directory bot set, the logging bot takes the same value; once it has its own, the
// two differ.
TEST(SignalingSettingsTest, LoggingBotFollowsTheDirectoryBotUnlessSetItself) {
  ScopedEnv directory("ZV_DIRECTORY_BOT_JID", "directory.localhost");
  ScopedEnv logging("ZV_LOGGING_BOT_JID", nullptr);
  EXPECT_EQ("directory.localhost", SignalingSettings::FromEnvironment().logging_bot_jid);
  // Replaces the cleared value from above; scopes end in reverse order, so this one is undone
  // first.
  ScopedEnv own("ZV_LOGGING_BOT_JID", "logs.localhost");
  SignalingSettings settings = SignalingSettings::FromEnvironment();
  EXPECT_EQ("directory.localhost", settings.directory_bot_jid);
  EXPECT_EQ("logs.localhost", settings.logging_bot_jid);
}

TEST(SignalingSettingsTest, InvalidPortKeepsTheDefault) {
  // "0", "-1" and "65536" fall outside the range, "52x" has text left over, "" counts as unset,
  // and the twenty-digit number is beyond a 64-bit long.
  for (const char* bad : {"0", "65536", "52x", "-1", "", "99999999999999999999"}) {
    ScopedEnv port("ZV_XMPP_PORT", bad);
    EXPECT_EQ(5222, SignalingSettings::FromEnvironment().xmpp_port) << bad;
  }
}

}  // namespace
}  // namespace duvazedi
