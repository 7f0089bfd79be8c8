#include "xmpp/xml_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmpp {
namespace {

// Records events as compact strings so a test can compare the whole sequence.
class RecordingHandler : public XmlParseHandler {
 public:
  void StartElement(XmlParser*, int depth, const QName& name,
                    const Attributes& attributes) override {
    std::string event = "start" + std::to_string(depth) + " " + name.Merged();
    for (const auto& [attr, value] : attributes) event += " " + attr.Merged() + "=" + value;
    events.push_back(event);
    if (stop_on == name.LocalPart()) stop_parser->StopAfterCurrentEvent();
  }
  void EndElement(XmlParser*, int depth, const QName& name) override {
    events.push_back("end" + std::to_string(depth) + " " + name.LocalPart());
  }
  void CharacterData(XmlParser*, int depth, const char* text, size_t length) override {
    std::string piece(text, length);
    if (!events.empty() && events.back().rfind("text", 0) == 0) {
      events.back() += piece;
    } else {
      events.push_back("text" + std::to_string(depth) + " " + piece);
    }
  }
  void Error(XmlParser*, int code, const std::string& message) override {
    ++errors;
    last_error = code;
  }

  std::vector<std::string> events;
  int errors = 0;
  int last_error = 0;
  std::string stop_on;
  XmlParser* stop_parser = nullptr;
};

const char kStreamStart[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='example.com' version='1.0'>";

TEST(XmlParserTest, StreamEventsAreTheSameWhenFedByteByByte) {
  const std::string input = std::string(kStreamStart) +
                            "<message to='a@b'><body>hi &amp; bye</body></message>"
                            "<!-- ignored --><iq type='get'/>";
  const std::vector<std::string> expected = {
      "start0 {http://etherx.jabber.org/streams}stream from=example.com version=1.0",
      "start1 {jabber:client}message to=a@b",
      "start2 {jabber:client}body",
      "text2 hi & bye",
      "end2 body",
      "end1 message",
      "start1 {jabber:client}iq type=get",
      "end1 iq",
  };
  RecordingHandler whole;
  XmlParser whole_parser(&whole, XmlParser::Options());
  ASSERT_TRUE(whole_parser.Parse(input.data(), input.size(), false));
  EXPECT_EQ(expected, whole.events);

  RecordingHandler bytewise;
  XmlParser bytewise_parser(&bytewise, XmlParser::Options());
  for (char c : input) ASSERT_TRUE(bytewise_parser.Parse(&c, 1, false));
  EXPECT_EQ(expected, bytewise.events);
  EXPECT_EQ(1, bytewise_parser.depth());
  EXPECT_EQ(0, bytewise.errors);
}

struct RefusedCase {
  const char* name;
  std::string input;
  XmlParser::Error error;
};

class XmlParserRefusalTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(XmlParserRefusalTest, RefusesWithOneErrorAndStaysFailed) {
  RecordingHandler handler;
  XmlParser::Options options;
  options.max_stanza_bytes = 1000;
  options.max_depth = 10;
  XmlParser parser(&handler, options);
  const std::string& input = GetParam().input;
  EXPECT_FALSE(parser.Parse(input.data(), input.size(), false));
  EXPECT_EQ(GetParam().error, parser.error()) << parser.error_message();
  EXPECT_EQ(1, handler.errors);
  EXPECT_EQ(GetParam().error, handler.last_error);
  EXPECT_FALSE(parser.Parse("<a/>", 4, false));
  EXPECT_EQ(1, handler.errors);

  // Reset gives a working parser again.
  parser.Reset();
  EXPECT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
}

std::string BillionLaughs() {
  std::string doc = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol 'lol'>";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " '";
    for (int j = 0; j < 10; ++j)
      doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    doc += "'>";
  }
  return doc + "]><lolz>&lol9;</lolz>";
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParserRefusalTest,
    testing::Values(RefusedCase{"billion_laughs", BillionLaughs(), XmlParser::ERROR_DTD_REFUSED},
                    RefusedCase{"doctype_in_stream", "<!DOCTYPE x SYSTEM 'file:///etc/passwd'><x/>",
                                XmlParser::ERROR_DTD_REFUSED},
                    RefusedCase{"undefined_entity", std::string(kStreamStart) + "<a>&xxe;</a>",
                                XmlParser::ERROR_SYNTAX},
                    RefusedCase{"mismatched_tags", std::string(kStreamStart) + "<a></b>",
                                XmlParser::ERROR_SYNTAX},
                    RefusedCase{"undeclared_prefix", std::string(kStreamStart) + "<p:a/>",
                                XmlParser::ERROR_SYNTAX},
                    RefusedCase{"oversized_stanza",
                                std::string(kStreamStart) + "<message>" + std::string(2000, 'x'),
                                XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"oversized_attribute",
                                std::string(kStreamStart) + "<message a='" + std::string(5000, 'x'),
                                XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"endless_start_tag",
                                std::string(5000, ' ') + "<stream" + std::string(5000, ' '),
                                XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"too_deep", std::string(kStreamStart) + Nested(20),
                                XmlParser::ERROR_TOO_DEEP},
                    RefusedCase{"garbage_after_root", "<a/>junk", XmlParser::ERROR_SYNTAX}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(XmlParserTest, SizeBoundIsPerStanza) {
  RecordingHandler handler;
  XmlParser::Options options;
  options.max_stanza_bytes = 200;
  XmlParser parser(&handler, options);
  ASSERT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
  // Many small stanzas add up to far more than the bound; each alone is fine.
  const std::string stanza = "<message><body>" + std::string(100, 'x') + "</body></message>";
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(parser.Parse(stanza.data(), stanza.size(), false));
  EXPECT_EQ(0, handler.errors);
}

TEST(XmlParserTest, StopDropsTheRestOfTheInputUntilReset) {
  RecordingHandler handler;
  XmlParser parser(&handler, XmlParser::Options());
  handler.stop_on = "proceed";
  handler.stop_parser = &parser;
  const std::string input = std::string(kStreamStart) + "<proceed/><after/>";
  EXPECT_TRUE(parser.Parse(input.data(), input.size(), false));
  ASSERT_EQ(2u, handler.events.size());
  EXPECT_EQ("start1 {jabber:client}proceed", handler.events.back());
  EXPECT_TRUE(parser.Parse("<more/>", 7, false));
  EXPECT_EQ(2u, handler.events.size());
  EXPECT_EQ(0, handler.errors);
  parser.Reset();
  handler.stop_on.clear();
  ASSERT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
  EXPECT_EQ(3u, handler.events.size());
}

TEST(XmlParserTest, UnfinishedDocumentIsAnErrorWhenFinal) {
  RecordingHandler handler;
  XmlParser parser(&handler, XmlParser::Options());
  EXPECT_TRUE(parser.Parse("<a>", 3, false));
  EXPECT_FALSE(parser.Parse("", 0, true));
  EXPECT_EQ(XmlParser::ERROR_SYNTAX, parser.error());
}

}  // namespace
}  // namespace xmpp
