/*
 * Drives XmlParser with literal XML and compares what it reports with what is expected. A
 * recording handler turns the callbacks into strings, so one vector comparison checks order,
 * depth, names and text together. The tests go from a plain stream, through input that must fail
 * the parser and stanzas that must be skipped while the stream lives on, to stopping, Reset and
 * the end of input. The last group needs no expected events: it parses each input uncut and
 * demands the same outcome from many other ways of cutting it. Options are set far below their
 * defaults, so that short strings reach the bounds.
 */
#include "xmpp/xml_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing/test_name.h"

namespace xmpp {
namespace {

// Records events as compact strings so a test can compare the whole sequence.
class RecordingHandler : public XmlParseHandler {
 public:
  // The event is recorded before the stop request, so the element that triggers the stop is still
  // in the list. An empty stop_on matches nothing, because an element's local name is not empty; a
  // test that sets stop_on must also set stop_parser, which is used without a null check.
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
  // Pieces that arrive in a row are joined into one event, since the parser may split text
  // anywhere. The test on the prefix "text" is enough to recognise an earlier piece: the other
  // events begin with "start", "end" or "skipped".
  void CharacterData(XmlParser*, int depth, const char* text, size_t length) override {
    std::string piece(text, length);
    if (!events.empty() && events.back().rfind("text", 0) == 0) {
      events.back() += piece;
    } else {
      events.push_back("text" + std::to_string(depth) + " " + piece);
    }
  }
  void StanzaSkipped(XmlParser*, int reason) override {
    events.push_back("skipped " + std::to_string(reason));
  }
  // Errors are counted apart from the event list, so a test can require exactly one report, and
  // positions in events are not shifted by a failure.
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

// The root element is left open, so whatever a test appends becomes a child at depth 1, a stanza
// under the default options. This is an array and not a pointer because callers take its length as
// sizeof minus 1, which leaves out the terminating zero.
const char kStreamStart[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' from='example.com' version='1.0'>";

TEST(XmlParserTest, StreamEventsAreTheSameWhenFedByteByByte) {
  const std::string input = std::string(kStreamStart) +
                            "<message to='a@b'><body>hi &amp; bye</body></message>"
                            "<!-- ignored --><iq type='get'/>";
  // The namespace declarations do not show up as attributes, the comment between the stanzas
  // leaves no event, and the entity reference is merged into the text around it. The empty iq
  // still gives a start and an end.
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
  // The root was never closed, so one element is still open.
  EXPECT_EQ(1, bytewise_parser.depth());
  EXPECT_EQ(0, bytewise.errors);
}

struct RefusedCase {
  const char* name;
  std::string input;
  XmlParser::Error error;
  int stanza_depth = 1;  // 0: a document, where no element can be skipped
};

class XmlParserRefusalTest : public testing::TestWithParam<RefusedCase> {};

// The input is passed as not final, so the failure has to come from the content itself and not
// from its being unfinished.
TEST_P(XmlParserRefusalTest, RefusesWithOneErrorAndStaysFailed) {
  RecordingHandler handler;
  XmlParser::Options options;
  options.stanza_depth = GetParam().stanza_depth;
  options.max_stanza_bytes = 1000;
  options.max_markup_bytes = 1000;
  options.max_depth = 10;
  XmlParser parser(&handler, options);
  const std::string& input = GetParam().input;
  EXPECT_FALSE(parser.Parse(input.data(), input.size(), false));
  EXPECT_EQ(GetParam().error, parser.error()) << parser.error_message();
  EXPECT_EQ(1, handler.errors);
  EXPECT_EQ(GetParam().error, handler.last_error);
  // Well-formed input is refused as well once the parser has failed, and the handler hears nothing
  // more: the count stays at 1.
  EXPECT_FALSE(parser.Parse("<a/>", 4, false));
  EXPECT_EQ(1, handler.errors);

  // Reset gives a working parser again.
  parser.Reset();
  EXPECT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
}

// Builds nine entities on top of lol, each made of ten references to the one before. If expanded,
// lol9 would be 10^9 copies of a three-byte string, about 3 GB, from a document of well under 1
// KB. The test expects the refusal to come from the DOCTYPE, before any expansion.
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

// Opens elements without closing them. Placed directly inside a stanza at depth 1, the first is at
// depth 2 and the n-th at depth n + 1.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  return s;
}

// Cases with a trailing 0 are documents, where a broken bound is fatal; in a stream the same
// content would only be skipped. The stream's own start tag and the comment between stanzas belong
// to no stanza, so max_markup_bytes applies to them. In malformed_inside_skipped_stanza the ninth
// nested element reaches depth 10 and starts a skip, and the broken tag after it must still fail
// the stream although expat no longer reads there.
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
                    RefusedCase{"oversized_document", "<message>" + std::string(2000, 'x'),
                                XmlParser::ERROR_TOO_BIG, 0},
                    RefusedCase{"oversized_attribute_of_the_stream",
                                "<stream a='" + std::string(5000, 'x'), XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"endless_start_tag",
                                std::string(5000, ' ') + "<stream" + std::string(5000, ' '),
                                XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"endless_comment_between_stanzas",
                                std::string(kStreamStart) + "<!--" + std::string(5000, ' '),
                                XmlParser::ERROR_TOO_BIG},
                    RefusedCase{"too_deep_document", Nested(20), XmlParser::ERROR_TOO_DEEP, 0},
                    RefusedCase{"malformed_inside_skipped_stanza",
                                std::string(kStreamStart) + "<message>" + Nested(12) + "<a <",
                                XmlParser::ERROR_SYNTAX},
                    RefusedCase{"garbage_after_root", "<a/>junk", XmlParser::ERROR_SYNTAX}),
    base::NameMember());

// Matches Nested: equal arguments give balanced markup, which a skipped stanza needs if its end is
// to be found.
std::string Closed(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

struct SkippedCase {
  const char* name;
  std::string stanza;
  XmlParser::Error reason;
};

class XmlParserSkipTest : public testing::TestWithParam<SkippedCase> {
 protected:
  // Feeds a stream with the hostile stanza between two good ones, in pieces of |step|
  // bytes, and checks that only the hostile one is lost.
  void FeedInPieces(size_t step) {
    RecordingHandler handler;
    XmlParser::Options options;
    options.max_stanza_bytes = 1000;
    // Kept above the stanza bound so that an oversized start tag can be tried on both sides of it:
    // one of about 1500 bytes breaks only the stanza bound, one of about 9000 breaks both. Either
    // way just the stanza may be lost.
    options.max_markup_bytes = 4000;
    options.max_depth = 10;
    XmlParser parser(&handler, options);
    // The features element uses the prefix declared on the stream's root. It resolves after the
    // skip only if the fresh expat parser was primed with that start tag. The white space around
    // the stanza is not passed on, so it adds no events.
    const std::string input = std::string(kStreamStart) + "<iq id='before'/> " + GetParam().stanza +
                              "\n<stream:features/><iq id='after'/>" + "</stream:stream>";
    for (size_t offset = 0; offset < input.size(); offset += step) {
      size_t piece = std::min(step, input.size() - offset);
      ASSERT_TRUE(parser.Parse(input.data() + offset, piece, false))
          << "at " << offset << ": " << parser.error_message();
    }
    // The root is closed by now, so ending the input here must succeed.
    ASSERT_TRUE(parser.Parse("", 0, true)) << parser.error_message();
    EXPECT_EQ(0, handler.errors);
    EXPECT_EQ(1, parser.skipped_stanzas());
    EXPECT_EQ(0, parser.depth());
    // Nothing of the hostile stanza after its skip; the stream's own prefix still works.
    std::vector<std::string> tail(handler.events.end() - 6, handler.events.end());
    // Only the last six events are compared, because the stanza's beginning may have been
    // delivered before the bound was met. In the too_deep case that can be message and the eight
    // elements at depths 2 to 9.
    const std::vector<std::string> expected_tail = {
        "skipped " + std::to_string(GetParam().reason),
        "start1 {http://etherx.jabber.org/streams}features",
        "end1 features",
        "start1 {jabber:client}iq id=after",
        "end1 iq",
        "end0 stream",
    };
    EXPECT_EQ(expected_tail, tail) << "fed in pieces of " << step;
    EXPECT_EQ("start1 {jabber:client}iq id=before", handler.events[1]);
  }
};

TEST_P(XmlParserSkipTest, SkipsTheStanzaWholeAndGoesOn) {
  // One byte splits every token, seven drifts across token borders, and 100000 exceeds every input
  // here, so the whole stream goes in with one call.
  for (size_t step : {size_t{1}, size_t{7}, size_t{100000}}) FeedInPieces(step);
}

// Much of this checks that the skip finds the stanza's true end. In too_deep_at_empty_element, b
// is at depth 10 and closes itself, so counting it as still open would run past the end of
// message. The tricky case hides end tags and closing brackets in quoted values, a comment, a
// processing instruction and CDATA, none of which may change the count, and puts white space
// inside real end tags.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlParserSkipTest,
    testing::Values(SkippedCase{"too_deep",
                                "<message from='x@y/z'>" + Nested(20) + Closed(20) + "</message>",
                                XmlParser::ERROR_TOO_DEEP},
                    SkippedCase{"too_deep_at_empty_element",
                                "<message>" + Nested(8) + "<b/><c/>" + Closed(8) + "</message>",
                                XmlParser::ERROR_TOO_DEEP},
                    SkippedCase{"too_deep_with_tricky_content",
                                "<message>" + Nested(12) +
                                    "<x a='>' b=\"/>\"><!-- </a></a> --><?pi </a>?>"
                                    "<![CDATA[</a></message>]]></x >" +
                                    Closed(12) + "</message >",
                                XmlParser::ERROR_TOO_DEEP},
                    SkippedCase{"too_big_text",
                                "<message><body>" + std::string(3000, 'x') + "</body></message>",
                                XmlParser::ERROR_TOO_BIG},
                    SkippedCase{"too_big_inside_cdata",
                                "<message><body><![CDATA[" + std::string(3000, 'x') +
                                    "</body></message>]]></body></message>",
                                XmlParser::ERROR_TOO_BIG},
                    SkippedCase{"too_big_many_children",
                                "<message>" +
                                    [] {
                                      std::string children;
                                      // Each child is only 10 to 12 bytes, but 200 of them make
                                      // 2290, so the bound of 1000 is broken by their sum and not
                                      // by any one piece.
                                      for (int i = 0; i < 200; ++i)
                                        children += "<c n='" + std::to_string(i) + "'/>";
                                      return children;
                                    }() +
                                    "</message>",
                                XmlParser::ERROR_TOO_BIG},
                    SkippedCase{"too_big_attribute_then_text",
                                "<message a='" + std::string(1500, 'x') + "'>t</message>",
                                XmlParser::ERROR_TOO_BIG},
                    // Larger than any markup expat may hold whole: still the stanza's alone.
                    SkippedCase{"start_tag_beyond_the_markup_bound",
                                "<message a='" + std::string(9000, 'x') + "' b=\"'>\"/>",
                                XmlParser::ERROR_TOO_BIG}),
    base::NameMember());

TEST(XmlParserTest, SkipsStanzasBackToBack) {
  RecordingHandler handler;
  XmlParser::Options options;
  options.max_depth = 4;
  XmlParser parser(&handler, options);
  std::string input = kStreamStart;
  // With max_depth 4 and m at depth 1, the third nested element is the one refused. Each skip ends
  // exactly where the next stanza begins, so one miscounted end tag would change the total of 100.
  for (int i = 0; i < 100; ++i) input += "<m>" + Nested(5) + Closed(5) + "</m>";
  input += "<ok/>";
  ASSERT_TRUE(parser.Parse(input.data(), input.size(), false)) << parser.error_message();
  EXPECT_EQ(100, parser.skipped_stanzas());
  // The last event is the end of ok, so its start is the one before it.
  EXPECT_EQ("start1 {jabber:client}ok", handler.events[handler.events.size() - 2]);
}

TEST(XmlParserTest, SizeBoundIsPerStanza) {
  RecordingHandler handler;
  XmlParser::Options options;
  options.max_stanza_bytes = 200;
  XmlParser parser(&handler, options);
  ASSERT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
  // Many small stanzas add up to far more than the bound; each alone is fine.
  const std::string stanza = "<message><body>" + std::string(100, 'x') + "</body></message>";
  // Each stanza is 15 + 100 + 17 = 132 bytes, below the bound of 200. Two counted together would
  // already make 264, so the count has to start afresh with every stanza.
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
  // The stop was asked for in the start event of proceed, so even that element's own end is
  // dropped, along with the element after it. Stopping is not failing: Parse keeps returning true.
  ASSERT_EQ(2u, handler.events.size());
  EXPECT_EQ("start1 {jabber:client}proceed", handler.events.back());
  // The stop outlasts the call it was made in; later input is swallowed until Reset.
  EXPECT_TRUE(parser.Parse("<more/>", 7, false));
  EXPECT_EQ(2u, handler.events.size());
  EXPECT_EQ(0, handler.errors);
  parser.Reset();
  handler.stop_on.clear();
  ASSERT_TRUE(parser.Parse(kStreamStart, sizeof(kStreamStart) - 1, false));
  // The handler keeps its list across Reset, so these are the two earlier events and the new
  // stream's start.
  EXPECT_EQ(3u, handler.events.size());
}

TEST(XmlParserTest, UnfinishedDocumentIsAnErrorWhenFinal) {
  RecordingHandler handler;
  XmlParser parser(&handler, XmlParser::Options());
  EXPECT_TRUE(parser.Parse("<a>", 3, false));
  // An open element is no fault while more input may come; the empty final call is what turns it
  // into one.
  EXPECT_FALSE(parser.Parse("", 0, true));
  EXPECT_EQ(XmlParser::ERROR_SYNTAX, parser.error());
}

// Everything a parser reports for |input| fed in the pieces that |cuts| (ascending
// offsets) make, then ended: its events (text joined), its error and the stanzas skipped.
std::vector<std::string> Outcome(const std::string& input, const std::vector<size_t>& cuts) {
  // The stanza bound is 200 and the markup bound 300, so inputs stay small enough to try every
  // cut. The stream's start, 139 bytes with its XML declaration, fits within both.
  XmlParser::Options options;
  options.max_stanza_bytes = 200;
  options.max_markup_bytes = 300;
  options.max_depth = 10;
  RecordingHandler handler;
  XmlParser parser(&handler, options);
  size_t start = 0;
  for (size_t cut : cuts) {
    // The result is ignored on purpose: after a failure the remaining pieces and the final call
    // are still made, and must add nothing to the outcome.
    parser.Parse(input.data() + start, cut - start, false);
    start = cut;
  }
  parser.Parse(input.data() + start, input.size() - start, false);
  parser.Parse("", 0, true);
  std::vector<std::string> outcome = handler.events;
  // Expat words a syntax error by what it had in hand when it met it; only the error
  // itself must not depend on the cutting.
  const bool syntax = parser.error() == XmlParser::ERROR_SYNTAX;
  outcome.push_back("error " + std::to_string(parser.error()) + " " +
                    (syntax ? std::string() : parser.error_message()) + ", " +
                    std::to_string(handler.errors) + " reported");
  outcome.push_back("skipped " + std::to_string(parser.skipped_stanzas()));
  return outcome;
}

// No expected result is stored. The run on the uncut input is the reference for all other
// cuttings.
struct SegmentationCase {
  const char* name;
  std::string stanza;  // goes between two good stanzas
};

class XmlParserSegmentationTest : public testing::TestWithParam<SegmentationCase> {};

// However TCP cuts the stream, the parser must come to the same result: the same events,
// the same stanzas skipped, the same error. Every single cut is tried, and every pair of
// cuts near the size bound, where the parser switches from expat to skipping.
TEST_P(XmlParserSegmentationTest, TheOutcomeDoesNotDependOnHowTheStreamIsCut) {
  const std::string head = std::string(kStreamStart) + "<iq id='before'/> ";
  const std::string input =
      head + GetParam().stanza + "\n<iq id='after'>x</iq>" + "</stream:stream>";
  const std::vector<std::string> whole = Outcome(input, {});
  // Outcome adds two lines of its own at the end, so at least three means that some event was
  // delivered and the comparisons are not between empty runs.
  ASSERT_GE(whole.size(), 3u);

  std::vector<size_t> every_byte;
  for (size_t i = 1; i < input.size(); ++i) every_byte.push_back(i);
  ASSERT_EQ(whole, Outcome(input, every_byte)) << "fed byte by byte";
  for (size_t cut = 1; cut < input.size(); ++cut) {
    ASSERT_EQ(whole, Outcome(input, {cut})) << "cut at " << cut << " of " << input.size();
  }
  // This is the input offset at which the stanza's first 200 bytes end. The 24 offsets from 12
  // before it to 11 after it give 276 pairs, which is affordable where all pairs of the input
  // would not be.
  const size_t bound = head.size() + 200;
  for (size_t a = bound - 12; a < bound + 12 && a < input.size(); ++a) {
    for (size_t b = a + 1; b < bound + 12 && b < input.size(); ++b) {
      ASSERT_EQ(whole, Outcome(input, {a, b})) << "cut at " << a << " and " << b;
    }
  }
}

// The size is that of the whole result, not of the filling: with 15 bytes of open, 17 of close and
// size 200, the fill is 168 bytes. The size must be at least open and close together, or the
// unsigned subtraction wraps round to a huge count.
std::string Filled(const std::string& open, size_t size, char fill, const std::string& close) {
  return open + std::string(size - open.size() - close.size(), fill) + close;
}

// Stanzas of the bound's size and around it, with what straddles the bound in each place
// where the parser keeps state: text, CDATA (its end "]]>" at every offset near the bound),
// comments, attribute values, a start tag larger than all markup, malformed text.
std::vector<SegmentationCase> SegmentationCases() {
  std::vector<SegmentationCase> cases;
  const std::string end = "</body></message>";
  for (size_t size : {199, 200, 201, 260}) {
    cases.push_back({"text", Filled("<message><body>", size, 't', end)});
  }
  for (int shift = -4; shift <= 4; ++shift) {
    const std::string open = "<message><body><![CDATA[";
    const std::string close = "]]>" + end;
    // Adding the length of end puts the last byte of the CDATA terminator at stanza byte 200 +
    // shift, so it moves from 196 to 204 across the bound. The filling is also made of square
    // brackets, so the terminator is the tail of a long run and has to be recognised there even
    // when a cut falls inside it.
    cases.push_back(
        {"cdata_end_near_the_bound", Filled(open, 200 + shift + end.size(), ']', close)});
  }
  cases.push_back({"cdata_with_markup_inside",
                   Filled("<message><body><![CDATA[</body>", 240, '<', "]]>" + end)});
  for (int shift = -2; shift <= 2; ++shift) {
    cases.push_back(
        {"comment_end_near_the_bound", Filled("<message><!--", 200 + shift, '-', "->" + end)});
  }
  for (size_t size : {199, 201, 290, 310, 2000}) {
    // The stanza sizes lie on both sides of 200 and of 300, and at 2000 the start tag alone is
    // larger than either bound. The fill character would end a tag if it were not inside a quoted
    // value.
    cases.push_back({"attribute", Filled("<message a='", size, '>', "'><body/></message>")});
  }
  for (int shift = -3; shift <= 3; ++shift) {
    // The undefined entity is followed by 17 bytes of end tags, so it ends between bytes 180 and
    // 186. The fault therefore lies before the bound even when the whole stanza, at up to 203
    // bytes, runs past it.
    cases.push_back({"malformed_text_near_the_bound",
                     Filled("<message><body>", 200 + shift, 'm', "&bogus;" + end)});
    cases.push_back({"bad_character_near_the_bound",
                     Filled("<message><body>", 200 + shift, 'm', std::string("\x01") + end)});
  }
  // The seventh nested element's tag ends exactly at byte 200 (9 + 170 + 21), and the ninth, the
  // first at depth 10, begins at byte 204. The size and depth bounds are thus met within a few
  // bytes of each other.
  cases.push_back({"too_deep_near_the_bound",
                   "<message>" + std::string(170, ' ') + Nested(12) + Closed(12) + "</message>"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, XmlParserSegmentationTest, testing::ValuesIn(SegmentationCases()),
                         base::NameFrom([](const SegmentationCase& c) {
                           // Several cases share a name, such as the four called text, and gtest
                           // requires the names within a suite to be distinct, so the stanza's
                           // size is made part of the name.
                           return base::TestName(c.name, "_", c.stanza.size(), "_bytes");
                         }));

}  // namespace
}  // namespace xmpp
