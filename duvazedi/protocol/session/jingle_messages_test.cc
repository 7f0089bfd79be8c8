/*
 * Checks the message classes in both directions: messages built in code are compared with exact
 * XML text, and hand-written stanzas are parsed and their fields or error text checked. The parser
 * inputs are assembled from nested string helpers, a candidate inside a transport, inside a
 * content, inside a complete iq stanza. The tests share no mutable state and can run in any order.
 * Because the writer tests compare entire strings, a change in element or attribute order breaks
 * them even where the XML means the same.
 */
#include "duvazedi/protocol/session/jingle_messages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace duvazedi {
namespace protocol {
namespace {

const std::string& Ns() { return P2PTransportNamespace(); }

// A parse error is recorded with EXPECT, which does not stop the test, so the result can still be
// null. Many callers use the result as a temporary that dies at the end of the statement, so
// nothing parsed from it may keep pointers into the tree.
std::unique_ptr<xmpp::XmlElement> Xml(const std::string& text) {
  std::string error;
  auto element = xmpp::XmlElement::Parse(text, &error);
  EXPECT_TRUE(element) << error << "\n" << text;
  return element;
}

// These values show up in the expected XML of SessionInitiateXml. The preference 0.5 is exact in
// binary and so prints as "0.5", and port 4000 lies inside the accepted range of 1000 to 65535.
jingle_glue::Candidate TestCandidate() {
  jingle_glue::Candidate c;
  c.name = "video";
  c.address = {"127.0.0.1", 4000};
  c.type = "local";
  c.protocol = "udp";
  c.username = "ufrag";
  c.password = "icepass";
  c.preference = 0.5f;
  c.generation = 0;
  return c;
}

// The element is in the description's own namespace. That is why it prints without an xmlns inside
// a description, which already declares it, but with one when it stands directly under the jingle
// element in session-info.
std::unique_ptr<xmpp::XmlElement> AuthElement() {
  auto auth = std::make_unique<xmpp::XmlElement>(xmpp::QName(kDuvazediNamespace, "authentication"));
  auth->SetAttr(xmpp::QName("", "method"), "spake2_plain");
  return auth;
}

// The expected text also pins what the writer adds by itself: type="set", the initiator, which
// equals message.from, the content's name and creator, and an initial resolution of 640 by 480.
TEST(JingleMessageTest, SessionInitiateXml) {
  JingleMessage message("host@example.com/zevodederi", JingleMessage::SESSION_INITIATE, "123");
  message.from = "client@example.com/res";
  message.description =
      std::make_unique<ContentDescription>(CandidateSessionConfig::CreateDefault(), AuthElement());
  message.candidates.push_back(TestCandidate());
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"host@example.com/zevodederi\" "
      "from=\"client@example.com/res\" "
      "type=\"set\"><jingle xmlns=\"urn:xmpp:jingle:1\" sid=\"123\" action=\"session-initiate\" "
      "initiator=\"client@example.com/res\"><content name=\"zevodederi\" creator=\"initiator\">"
      "<description xmlns=\"zadezi:remoting\"><control transport=\"stream\" version=\"2\"/>"
      "<event transport=\"stream\" version=\"2\"/><video transport=\"stream\" version=\"2\" "
      "codec=\"vp8\"/><initial-resolution width=\"640\" height=\"480\"/>"
      "<authentication method=\"spake2_plain\"/></description><transport xmlns=\"" +
          Ns() +
          "\"><candidate name=\"video\" address=\"127.0.0.1\" port=\"4000\" type=\"local\" "
          "protocol=\"udp\" username=\"ufrag\" password=\"icepass\" preference=\"0.5\" "
          "generation=\"0\"/></transport></content></jingle></iq>",
      message.ToXml()->Str());
}

// None of these messages sets from, and the expected text accordingly has no from or initiator
// attribute, rather than empty ones.
TEST(JingleMessageTest, TerminateAndInfoXml) {
  JingleMessage terminate("peer@x/r", JingleMessage::SESSION_TERMINATE, "7");
  terminate.reason = JingleMessage::DECLINE;
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"peer@x/r\" type=\"set\"><jingle "
      "xmlns=\"urn:xmpp:jingle:1\" "
      "sid=\"7\" action=\"session-terminate\"><reason><decline/></reason></jingle></iq>",
      terminate.ToXml()->Str());

  JingleMessage info("peer@x/r", JingleMessage::SESSION_INFO, "7");
  info.info = AuthElement();
  info.reason = JingleMessage::SUCCESS;  // session-info carries nothing but its payload
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"peer@x/r\" type=\"set\"><jingle "
      "xmlns=\"urn:xmpp:jingle:1\" "
      "sid=\"7\" action=\"session-info\"><authentication xmlns=\"zadezi:remoting\" "
      "method=\"spake2_plain\"/></jingle></iq>",
      info.ToXml()->Str());

  // With no candidates, the content and an empty transport element are still written; the parser
  // rejects a transport-info that has no content tag.
  JingleMessage transport_info("peer@x/r", JingleMessage::TRANSPORT_INFO, "7");
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"peer@x/r\" type=\"set\"><jingle "
      "xmlns=\"urn:xmpp:jingle:1\" "
      "sid=\"7\" action=\"transport-info\"><content name=\"zevodederi\" creator=\"initiator\">"
      "<transport xmlns=\"" +
          Ns() + "\"/></content></jingle></iq>",
      transport_info.ToXml()->Str());
}

TEST(JingleMessageTest, RoundTripKeepsEverything) {
  JingleMessage message("host@example.com/r", JingleMessage::SESSION_ACCEPT, "42");
  message.from = "client@example.com/r";
  message.description =
      std::make_unique<ContentDescription>(CandidateSessionConfig::CreateDefault(), AuthElement());
  // The address is held without brackets but written as "[::1]". Comparing the candidates at the
  // end shows that the parser takes the brackets off again, since the source still holds "::1".
  jingle_glue::Candidate v6 = TestCandidate();
  v6.address = {"::1", 5000};
  v6.preference = 0.1f;  // not exactly representable: must read back to the same float
  message.candidates = {TestCandidate(), v6};

  auto xml = message.ToXml();
  EXPECT_NE(std::string::npos, xml->Str().find("address=\"[::1]\""));
  JingleMessage parsed;
  std::string error;
  // ASSERT rather than EXPECT here and on the two pointers below, because later lines dereference
  // what was parsed.
  ASSERT_TRUE(parsed.ParseXml(xml.get(), &error)) << error;
  EXPECT_EQ(message.from, parsed.from);
  EXPECT_EQ(message.to, parsed.to);
  EXPECT_EQ(JingleMessage::SESSION_ACCEPT, parsed.action);
  EXPECT_EQ("42", parsed.sid);
  ASSERT_TRUE(parsed.description);
  ASSERT_TRUE(parsed.description->authenticator_message());
  EXPECT_EQ("spake2_plain",
            parsed.description->authenticator_message()->Attr(xmpp::QName("", "method")));
  EXPECT_EQ(message.candidates, parsed.candidates);
}

// The attributes are pasted in raw so that a case can leave out sid or action. The fixed from and
// id matter to the reply test, where they come back as the to and id of the answer.
std::string Stanza(const std::string& jingle_attrs, const std::string& body) {
  return "<iq xmlns=\"jabber:client\" from=\"a@b/c\" to=\"d@e/f\" type=\"set\" id=\"1\">"
         "<jingle xmlns=\"urn:xmpp:jingle:1\" " +
         jingle_attrs + ">" + body + "</jingle></iq>";
}

std::string Content(const std::string& inner) {
  return "<content name=\"zevodederi\" creator=\"initiator\">" + inner + "</content>";
}

std::string Transport(const std::string& candidates) {
  return "<transport xmlns=\"" + Ns() + "\">" + candidates + "</transport>";
}

// Port and preference are text, not numbers, so that cases can pass values such as "+2000" or
// "high". The other fields are fixed and valid, so a rejection comes from one of the three
// arguments.
std::string CandidateXml(const std::string& port, const std::string& username,
                         const std::string& preference) {
  return "<candidate name=\"video\" address=\"10.0.0.1\" port=\"" + port +
         "\" type=\"local\" protocol=\"udp\" username=\"" + username +
         "\" password=\"p\" preference=\"" + preference + "\" generation=\"0\"/>";
}

// The label becomes part of the test's name, so it must be unique within the list and made of
// letters, digits and underscores.
struct ParseFailureCase {
  const char* label;
  std::string stanza;
  std::string error;
};

class JingleParseFailureTest : public ::testing::TestWithParam<ParseFailureCase> {};

// The stanza must be well-formed XML, hence the ASSERT: the message parser is under test, not the
// XML parser. The error is compared as a whole, so a stanza with two defects would make the result
// depend on which check runs first.
TEST_P(JingleParseFailureTest, FailsWithText) {
  auto stanza = Xml(GetParam().stanza);
  ASSERT_TRUE(stanza);
  JingleMessage message;
  std::string error;
  EXPECT_FALSE(message.ParseXml(stanza.get(), &error));
  EXPECT_EQ(GetParam().error, error);
}

// Each case is valid up to the point it tests: no_sid has a known action, and no_action has a sid.
// The port cases sit just outside the limits, at 999 and 65536, while LenientCases covers 1000 and
// 65535. The candidate defects share one error text, which does not tell which field was bad.
INSTANTIATE_TEST_SUITE_P(
    Cases, JingleParseFailureTest,
    ::testing::Values(
        ParseFailureCase{"not_iq", "<message xmlns=\"jabber:client\"/>", "Not a jingle message"},
        ParseFailureCase{"get",
                         "<iq xmlns=\"jabber:client\" type=\"get\"><jingle "
                         "xmlns=\"urn:xmpp:jingle:1\" sid=\"1\" action=\"session-info\"/></iq>",
                         "Not a jingle message"},
        ParseFailureCase{"no_action", Stanza("sid=\"1\"", ""), "action attribute is missing"},
        ParseFailureCase{"bad_action", Stanza("sid=\"1\" action=\"dance\"", ""),
                         "Unknown action dance"},
        ParseFailureCase{"no_sid", Stanza("action=\"transport-info\"", ""),
                         "sid attribute is missing"},
        ParseFailureCase{"no_content", Stanza("sid=\"1\" action=\"transport-info\"", ""),
                         "content tag is missing"},
        ParseFailureCase{"content_name",
                         Stanza("sid=\"1\" action=\"transport-info\"",
                                "<content name=\"other\" creator=\"initiator\"/>"),
                         "Unexpected content name: other"},
        ParseFailureCase{"no_description",
                         Stanza("sid=\"1\" action=\"session-initiate\"", Content("")),
                         "Missing zevodederi content description"},
        ParseFailureCase{"video_without_codec",
                         Stanza("sid=\"1\" action=\"session-accept\"",
                                Content("<description xmlns=\"zadezi:remoting\"><video "
                                        "transport=\"stream\" version=\"2\"/></description>")),
                         "Failed to parse content description"},
        ParseFailureCase{"port_low",
                         Stanza("sid=\"1\" action=\"transport-info\"",
                                Content(Transport(CandidateXml("999", "u", "1")))),
                         "Failed to parse candidates"},
        ParseFailureCase{"port_high",
                         Stanza("sid=\"1\" action=\"transport-info\"",
                                Content(Transport(CandidateXml("65536", "u", "1")))),
                         "Failed to parse candidates"},
        ParseFailureCase{"empty_username",
                         Stanza("sid=\"1\" action=\"transport-info\"",
                                Content(Transport(CandidateXml("1000", "", "1")))),
                         "Failed to parse candidates"},
        ParseFailureCase{"bad_preference",
                         Stanza("sid=\"1\" action=\"transport-info\"",
                                Content(Transport(CandidateXml("2000", "u", "high")))),
                         "Failed to parse candidates"}),
    [](const auto& info) { return std::string(info.param.label); });

// Ports, generations and preferences are decimal numbers and nothing else: what the
// C library would also read (spaces, signs, hexadecimal, "nan", "inf") does not write
// back as the same text, or as a number at all.
TEST(JingleMessageTest, CandidateNumbersMustBeDecimal) {
  // Each refused row has one bad value beside a good one, so the failure can be pinned on it. 1e39
  // is beyond the largest float, about 3.4e38, though a double could hold it; 1e400 is beyond
  // double as well. A negative preference is allowed. The point needs a digit on at least one
  // side: ".5" and "5." pass, "." does not.
  struct Case {
    const char* port;
    const char* preference;
    bool ok;
  } cases[] = {
      {"2000", "0.5", true},  {"2000", "-1e-3", true}, {"2000", "1E+2", true},
      {"2000", ".5", true},   {"2000", "5.", true},    {" 2000", "1", false},
      {"+2000", "1", false},  {"2000 ", "1", false},   {"2000", "nan", false},
      {"2000", "inf", false}, {"2000", "-INF", false}, {"2000", "0x1p-1", false},
      {"2000", " 1", false},  {"2000", "1e39", false}, {"2000", "1e", false},
      {"2000", ".", false},   {"2000", "--1", false},  {"2000", "1e400", false},
  };
  for (const Case& c : cases) {
    auto stanza = Xml(Stanza("sid=\"1\" action=\"transport-info\"",
                             Content(Transport(CandidateXml(c.port, "u", c.preference)))));
    JingleMessage m;
    std::string error;
    EXPECT_EQ(c.ok, m.ParseXml(stanza.get(), &error)) << c.port << " " << c.preference;
  }
}

// Inputs that are sparse or unfamiliar but must still parse. Each parse gets a new message, so a
// field such as reason cannot be left over from the one before.
TEST(JingleMessageTest, LenientCases) {
  JingleMessage m;
  std::string error;
  // A terminate needs no content; its reason is read; an unknown reason is 0.
  ASSERT_TRUE(m.ParseXml(
      Xml(Stanza("sid=\"1\" action=\"session-terminate\"", "<reason><decline/></reason>")).get(),
      &error));
  EXPECT_EQ(JingleMessage::DECLINE, m.reason);
  JingleMessage m2;
  ASSERT_TRUE(m2.ParseXml(
      Xml(Stanza("sid=\"1\" action=\"session-terminate\"", "<reason><timeout/></reason>")).get(),
      &error));
  EXPECT_EQ(JingleMessage::UNKNOWN_REASON, m2.reason);
  JingleMessage m3;
  ASSERT_TRUE(m3.ParseXml(Xml(Stanza("sid=\"1\" action=\"session-terminate\"", "<reason/>")).get(),
                          &error));
  EXPECT_EQ(JingleMessage::UNKNOWN_REASON, m3.reason);

  // session-info: no child gives null info; several children keep only the first.
  JingleMessage info;
  ASSERT_TRUE(info.ParseXml(Xml(Stanza("sid=\"1\" action=\"session-info\"", "")).get(), &error));
  EXPECT_FALSE(info.info);
  JingleMessage info2;
  ASSERT_TRUE(
      info2.ParseXml(Xml(Stanza("sid=\"1\" action=\"session-info\"", "<a/><b/>")).get(), &error));
  // The parsed stanza was a temporary and is gone by now, so info must own its element rather than
  // point into that tree.
  ASSERT_TRUE(info2.info);
  EXPECT_EQ("a", info2.info->Name().LocalPart());

  // transport-info: no description, candidates from content/transport; port 1000 and
  // 65535 are the limits that still pass.
  JingleMessage ti;
  ASSERT_TRUE(ti.ParseXml(Xml(Stanza("sid=\"1\" action=\"transport-info\"",
                                     Content(Transport(CandidateXml("1000", "u", "0.25") +
                                                       CandidateXml("65535", "u", "1")))))
                              .get(),
                          &error))
      << error;
  EXPECT_FALSE(ti.description);
  ASSERT_EQ(2u, ti.candidates.size());
  EXPECT_EQ(1000, ti.candidates.front().address.port);
  EXPECT_FLOAT_EQ(0.25f, ti.candidates.front().preference);
}

// Each reply is built from the request: its from becomes the reply's to, and its id is copied so
// that the sender can match the two. A plain result carries nothing else, while an error repeats
// the request's jingle element ahead of the error element.
TEST(JingleMessageReplyTest, ResultAndErrors) {
  auto request = Xml(Stanza("sid=\"1\" action=\"session-info\"", "<x/>"));
  EXPECT_EQ("<iq xmlns=\"jabber:client\" to=\"a@b/c\" id=\"1\" type=\"result\"/>",
            JingleMessageReply().ToXml(request.get())->Str());
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"a@b/c\" id=\"1\" type=\"error\"><jingle "
      "xmlns=\"urn:xmpp:jingle:1\" sid=\"1\" action=\"session-info\"><x/></jingle><error "
      "type=\"modify\"><item-not-found/><text xml:lang=\"en\">Invalid SID</text></error></iq>",
      JingleMessageReply(JingleMessageReply::INVALID_SID).ToXml(request.get())->Str());
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" to=\"a@b/c\" id=\"1\" type=\"error\"><jingle "
      "xmlns=\"urn:xmpp:jingle:1\" sid=\"1\" action=\"session-info\"><x/></jingle><error "
      "type=\"cancel\"><feature-bad-request/><text xml:lang=\"en\">nope</text></error></iq>",
      JingleMessageReply(JingleMessageReply::NOT_IMPLEMENTED, "nope").ToXml(request.get())->Str());
  // The searched text closes the error directly after its condition, so this also checks that no
  // text element is written when none was given.
  EXPECT_NE(std::string::npos,
            JingleMessageReply(JingleMessageReply::UNSUPPORTED_INFO)
                .ToXml(request.get())
                ->Str()
                .find("<error type=\"modify\"><feature-not-implemented/></error>"));
}

// Separates what makes a description unreadable from what is merely ignored. A foreign namespace,
// an unknown codec or transport name and a version with trailing characters are fatal; a codec on
// a control channel is not.
TEST(ContentDescriptionTest, ParseRules) {
  // A control element's codec is ignored; no channel elements at all is fine.
  auto d = ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><control transport=\"stream\" version=\"2\" "
          "codec=\"vp8\"/><video transport=\"datagram\" version=\"3\" "
          "codec=\"zip\"/></description>")
          .get());
  ASSERT_TRUE(d);
  ASSERT_EQ(1u, d->config()->control_configs().size());
  EXPECT_EQ(ChannelConfig::CODEC_UNDEFINED, d->config()->control_configs()[0].codec);
  EXPECT_EQ(ChannelConfig(ChannelConfig::TRANSPORT_DATAGRAM, 3, ChannelConfig::CODEC_ZIP),
            d->config()->video_configs()[0]);
  EXPECT_FALSE(d->Copy());  // no authentication element

  // The screen-content codec reads and writes as "screen".
  auto screen = ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><video transport=\"stream\" version=\"2\" "
          "codec=\"screen\"/><video transport=\"stream\" version=\"2\" codec=\"vp8\"/>"
          "</description>")
          .get());
  ASSERT_TRUE(screen);
  ASSERT_EQ(2u, screen->config()->video_configs().size());
  EXPECT_EQ(ChannelConfig::CODEC_SCREEN, screen->config()->video_configs()[0].codec);
  // The fragment ends in the start of the second video element, which checks that the screen entry
  // is still written first: the order of the list is kept both ways.
  EXPECT_NE(std::string::npos,
            screen->ToXml()->Str().find("<video transport=\"stream\" version=\"2\" "
                                        "codec=\"screen\"/><video"));
  EXPECT_FALSE(ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><video transport=\"stream\" version=\"2\" "
          "codec=\"vp9\"/></description>")
          .get()));

  auto empty = ContentDescription::ParseXml(Xml("<description xmlns=\"zadezi:remoting\"/>").get());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->config()->video_configs().empty());

  EXPECT_FALSE(ContentDescription::ParseXml(Xml("<description xmlns=\"other\"/>").get()));
  EXPECT_FALSE(ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><event transport=\"tcp\" version=\"2\"/>"
          "</description>")
          .get()));
  // The leading 2 would satisfy a parser that stops at the first non-digit; the entire attribute
  // has to be numeric.
  EXPECT_FALSE(ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><event transport=\"stream\" version=\"2x\"/>"
          "</description>")
          .get()));
}

// Extensions ride in the description as elements of their own, which a peer that does not
// know them skips; one that cannot be read is dropped, never the description.
TEST(ContentDescriptionTest, ExtensionsRoundTripAndNeverFailTheDescription) {
  auto config = CandidateSessionConfig::CreateDefault();
  config->mutable_extensions()->AddCursor();
  config->mutable_extensions()->AddFrameRate(60);
  // A clone goes in because config itself is compared with the parsed result below.
  ContentDescription description(config->Clone(), nullptr);
  const std::string xml = description.ToXml()->Str();
  // The fragment runs on into initial-resolution, so it fixes both the order of the extensions and
  // their place before that element.
  EXPECT_NE(std::string::npos, xml.find("<extension name=\"cursor\"/><extension "
                                        "name=\"frame-rate\" max-fps=\"60\"/><initial-resolution"))
      << xml;
  auto parsed = ContentDescription::ParseXml(Xml(xml).get());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(config->extensions(), parsed->config()->extensions());
  EXPECT_EQ(config->video_configs(), parsed->config()->video_configs());

  // Three extensions go in and two come out. The one with no name is dropped; cursor stays but
  // loses its attribute from a foreign namespace; teleport, an arbitrary name, is kept with its
  // plain attribute as a parameter.
  auto lenient = ContentDescription::ParseXml(
      Xml("<description xmlns=\"zadezi:remoting\"><video transport=\"stream\" version=\"2\" "
          "codec=\"vp8\"/><extension max-fps=\"60\"/><extension name=\"cursor\" "
          "xmlns:x=\"urn:x\" x:colour=\"red\"/><extension name=\"teleport\" to=\"mars\"/>"
          "</description>")
          .get());
  ASSERT_TRUE(lenient);
  ASSERT_EQ(2u, lenient->config()->extensions().list().size());
  EXPECT_EQ("cursor", lenient->config()->extensions().list()[0].name);
  EXPECT_TRUE(lenient->config()->extensions().list()[0].parameters.empty());
  EXPECT_EQ("mars", lenient->config()->extensions().Find("teleport")->parameters.at("to"));

  // A flood of offers is cut at the bound.
  std::string flood = "<description xmlns=\"zadezi:remoting\">";
  // The names e0 to e99 are distinct, so duplicates cannot account for the lower count. The check
  // below holds only while the bound is at most 100; with a larger one the loop has to grow.
  for (int i = 0; i < 100; ++i) flood += "<extension name=\"e" + std::to_string(i) + "\"/>";
  auto bounded = ContentDescription::ParseXml(Xml(flood + "</description>").get());
  ASSERT_TRUE(bounded);
  EXPECT_EQ(SessionExtensions::kMaxExtensions, bounded->config()->extensions().list().size());
}

}  // namespace
}  // namespace protocol
}  // namespace duvazedi
