/*
 * Checks how text becomes a Jid and how Jids compare. A table of inputs drives one parameterised
 * test, which parses each input and compares its validity, its three parts and the text written
 * back. A second test covers the three-part constructor, bare forms, ordering and an overlong
 * node.
 */
#include "xmpp/jid.h"

#include <gtest/gtest.h>

#include "base/testing/test_name.h"

namespace xmpp {
namespace {

struct JidCase {
  const char* input;
  // When false, the four strings below are empty, since a refused address keeps no parts.
  bool valid;
  const char* node;
  const char* domain;
  const char* resource;
  const char* str;
};

class JidParseTest : public testing::TestWithParam<JidCase> {};

TEST_P(JidParseTest, Parses) {
  const JidCase& c = GetParam();
  Jid jid{std::string(c.input)};
  EXPECT_EQ(c.valid, jid.IsValid()) << c.input;
  EXPECT_EQ(c.node, jid.node()) << c.input;
  EXPECT_EQ(c.domain, jid.domain()) << c.input;
  EXPECT_EQ(c.resource, jid.resource()) << c.input;
  EXPECT_EQ(c.str, jid.Str()) << c.input;
}

// The first slash ends the domain, so a@b/c@d/e is valid with resource c@d/e, while a@b@c is
// refused. A trailing dot on the domain is dropped, but a slash with nothing after it is an error,
// not a bare address.
INSTANTIATE_TEST_SUITE_P(
    Cases, JidParseTest,
    testing::Values(
        JidCase{"user@example.com/zevodederi", true, "user", "example.com", "zevodederi",
                "user@example.com/zevodederi"},
        JidCase{"User@Example.COM/Res", true, "user", "example.com", "Res", "user@example.com/Res"},
        JidCase{"example.com", true, "", "example.com", "", "example.com"},
        JidCase{"example.com./r", true, "", "example.com", "r", "example.com/r"},
        JidCase{"a@b/c@d/e", true, "a", "b", "c@d/e", "a@b/c@d/e"},
        JidCase{"a@[::1]", true, "a", "[::1]", "", "a@[::1]"}, JidCase{"", false, "", "", "", ""},
        JidCase{"@example.com", false, "", "", "", ""}, JidCase{"user@", false, "", "", "", ""},
        JidCase{"user@example.com/", false, "", "", "", ""},
        JidCase{"a@b@c", false, "", "", "", ""},
        JidCase{"us er@example.com", false, "", "", "", ""},
        JidCase{"user@exa mple.com", false, "", "", "", ""},
        JidCase{"user@example..com", false, "", "", "", ""},
        JidCase{"<x>@example.com", false, "", "", "", ""},
        JidCase{"user@example.com/r\n", false, "", "", "", ""}),
    base::NameFrom([](const JidCase& c) { return c.input; }));

TEST(JidTest, ComparisonAndBare) {
  Jid full("a@b.c/r1");
  Jid other_resource("A@B.C/r2");
  EXPECT_TRUE(full.BareEquals(other_resource));
  EXPECT_NE(full, other_resource);
  EXPECT_EQ(Jid("a@b.c"), full.BareJid());
  EXPECT_TRUE(full.BareJid().IsBare());
  EXPECT_TRUE(full.IsFull());
  // The node is compared before the domain, so a against b decides.
  EXPECT_LT(Jid("a@b.c"), Jid("b@b.c"));
  EXPECT_EQ(Jid("a", "B.c", "r"), Jid("a@b.c/r"));
  EXPECT_FALSE(Jid("a b", "b.c", "").IsValid());
  // A node of 2000 characters is refused, which leaves Str() empty.
  EXPECT_EQ(std::string(), Jid(std::string(2000, 'a') + "@b.c").Str());
}

}  // namespace
}  // namespace xmpp
