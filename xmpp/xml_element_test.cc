/*
 * Builds element trees by hand or parses them from strings, then compares the serialised text
 * exactly, so attribute order, placement of xmlns, prefix choice and escaping are all pinned down.
 * Several tests feed the output back through the parser and look values up by qualified name,
 * which shows that the written form keeps its meaning and not just its looks. Trees are filled
 * through raw pointers that stay usable after the parent has taken ownership. Each test has its
 * own elements, so no state passes between them.
 */
#include "xmpp/xml_element.h"

#include <gtest/gtest.h>

#include <memory>

#include "xmpp/constants.h"

namespace xmpp {
namespace {

const char kRemoting[] = "zadezi:remoting";
const char kJingle[] = "urn:xmpp:jingle:1";

// A failed parse is recorded with the input and the parser's reason, but does not end the test:
// null is still returned, so callers assert the result before using it.
std::unique_ptr<XmlElement> MustParse(const std::string& text) {
  std::string error;
  std::unique_ptr<XmlElement> element = XmlElement::Parse(text, &error);
  EXPECT_TRUE(element) << text << ": " << error;
  return element;
}

TEST(XmlElementTest, AttributesKeepInsertionOrderAndReplaceInPlace) {
  XmlElement iq(kQnIq, true);
  iq.SetAttr(kQnTo, "bot@example.com");
  iq.SetAttr(kQnType, "get");
  iq.SetAttr(kQnId, "1");
  // The second value for "to" takes over the first slot, so "to" is still written ahead of "type"
  // and "id".
  iq.SetAttr(kQnTo, "other@example.com");
  EXPECT_EQ("<iq xmlns=\"jabber:client\" to=\"other@example.com\" type=\"get\" id=\"1\"/>",
            iq.Str());
  iq.ClearAttr(kQnType);
  EXPECT_FALSE(iq.HasAttr(kQnType));
  // An absent attribute reads the same as an empty one; only HasAttr tells them apart.
  EXPECT_EQ("", iq.Attr(kQnType));
  EXPECT_EQ("<iq xmlns=\"jabber:client\" to=\"other@example.com\" id=\"1\"/>", iq.Str());
}

// The Jingle shape: only elements whose namespace changes (or that were built declaring
// it) carry xmlns, and no element gets a prefix.
TEST(XmlElementTest, DefaultNamespaceDeclaredWhereItChanges) {
  XmlElement iq(kQnIq, true);
  iq.SetAttr(kQnType, "set");
  auto* jingle = new XmlElement(QName(kJingle, "jingle"), true);
  jingle->SetAttr(QName("", "sid"), "42");
  iq.AddElement(jingle);
  // Built without use_default_ns and in the same namespace as its parent, so it is expected to be
  // written as a bare <content>.
  auto* content = new XmlElement(QName(kJingle, "content"));
  jingle->AddElement(content);
  content->AddElement(new XmlElement(QName(kRemoting, "description"), true));
  auto* same_ns_declared = new XmlElement(QName(kJingle, "transport"), true);
  content->AddElement(same_ns_declared);
  EXPECT_EQ(
      "<iq xmlns=\"jabber:client\" type=\"set\"><jingle xmlns=\"urn:xmpp:jingle:1\" sid=\"42\">"
      "<content><description xmlns=\"zadezi:remoting\"/>"
      "<transport xmlns=\"urn:xmpp:jingle:1\"/></content></jingle></iq>",
      iq.Str());
  // Written inside a stream whose default is jabber:client, a plain iq needs no xmlns.
  XmlElement plain(kQnIq);
  std::string out;
  plain.WriteTo(&out, kNsClient);
  EXPECT_EQ("<iq/>", out);
  // An element without namespace inside a namespaced parent must undeclare it.
  XmlElement parent(QName(kRemoting, "a"));
  // Without xmlns="" a reader would place b in the namespace inherited from a.
  parent.AddElement(new XmlElement(QName("", "b")));
  EXPECT_EQ("<a xmlns=\"zadezi:remoting\"><b xmlns=\"\"/></a>", parent.Str());
}

TEST(XmlElementTest, NamespacedAttributesGetDeclaredPrefixes) {
  const std::string auth_ns = "http://auth.example.com/vorm/protocol/auth";
  XmlElement auth(QName(kNsSasl, "auth"), true);
  auth.SetAttr(QName("", "mechanism"), "X-OAUTH2");
  // The expected prefix "auth" is the last segment of the namespace. It is declared once, just
  // before the first attribute that needs it, and shared by the next one.
  auth.SetAttr(QName(auth_ns, "service"), "oauth2");
  auth.SetAttr(QName(auth_ns, "allow-generated-jid"), "true");
  auth.AddText("AGFAYgB0");
  EXPECT_EQ(
      "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-OAUTH2\" "
      "xmlns:auth=\"http://auth.example.com/vorm/protocol/auth\" auth:service=\"oauth2\" "
      "auth:allow-generated-jid=\"true\">AGFAYgB0</auth>",
      auth.Str());

  // A prefix declared on a parent is reused by children; a clashing hint gets a number.
  XmlElement reg(QName(kRemoting, "register-support-host"), true);
  reg.SetAttr(QName("urn:other:remoting", "x"), "1");
  auto* signature = new XmlElement(QName(kRemoting, "signature"));
  // A default namespace does not apply to attributes, so "time" needs a prefix even though its
  // element is in the same namespace. The hint "remoting" is already bound to urn:other:remoting
  // on the parent, hence remoting1.
  signature->SetAttr(QName(kRemoting, "time"), "100");
  signature->SetAttr(QName("urn:other:remoting", "y"), "2");
  reg.AddElement(signature);
  std::string text = reg.Str();
  EXPECT_EQ(
      "<register-support-host xmlns=\"zadezi:remoting\" xmlns:remoting=\"urn:other:remoting\" "
      "remoting:x=\"1\"><signature xmlns:remoting1=\"zadezi:remoting\" remoting1:time=\"100\" "
      "remoting:y=\"2\"/></register-support-host>",
      text);
  // And the declarations survive a round trip as namespaces.
  auto parsed = MustParse(text);
  ASSERT_TRUE(parsed);
  const XmlElement* parsed_signature = parsed->FirstNamed(QName(kRemoting, "signature"));
  ASSERT_TRUE(parsed_signature);
  EXPECT_EQ("100", parsed_signature->Attr(QName(kRemoting, "time")));
  EXPECT_EQ("2", parsed_signature->Attr(QName("urn:other:remoting", "y")));
  EXPECT_EQ("1", parsed->Attr(QName("urn:other:remoting", "x")));
}

TEST(XmlElementTest, EscapesTextAndAttributes) {
  XmlElement e(QName("", "e"));
  // Tab, newline and carriage return must be written as numeric references, since an XML parser
  // turns literal ones in an attribute value into spaces.
  e.SetAttr(QName("", "a"), "<&>\"'\t\n\r");
  e.AddText("a<b & c>d \"q\" 'p'");
  std::string text = e.Str();
  EXPECT_EQ(
      "<e a=\"&lt;&amp;&gt;&quot;&apos;&#9;&#10;&#13;\">a&lt;b &amp; c&gt;d &quot;q&quot; "
      "&apos;p&apos;</e>",
      text);
  auto parsed = MustParse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ("<&>\"'\t\n\r", parsed->Attr(QName("", "a")));
  EXPECT_EQ("a<b & c>d \"q\" 'p'", parsed->BodyText());
  // Control bytes XML cannot carry are replaced, so the output still parses.
  XmlElement bad(QName("", "b"));
  bad.AddText(std::string("x\x01y", 3));
  ASSERT_TRUE(MustParse(bad.Str()));
  // EF BF BD is U+FFFD in UTF-8: the single byte 01 comes back as one replacement character, with
  // x and y untouched.
  EXPECT_EQ("x\xEF\xBF\xBDy", MustParse(bad.Str())->BodyText());
}

TEST(XmlElementTest, RoundTripKeepsChildrenAndTextInOrder) {
  const std::string text =
      "<query xmlns=\"zadezi:jingleinfo\"><stun><server host=\"a\" udp=\"1\"/>"
      "<server host=\"b\" udp=\"2\"/></stun>text<relay><token>t&amp;k</token></relay>"
      "tail</query>";
  auto parsed = MustParse(text);
  ASSERT_TRUE(parsed);
  // Exact equality works because the input already has the writer's form: double quotes, escaped
  // ampersand, and no whitespace between tags.
  EXPECT_EQ(text, parsed->Str());
  XmlElement copy(*parsed);
  EXPECT_EQ(text, copy.Str());
  const QName server("zadezi:jingleinfo", "server");
  const XmlElement* stun = parsed->FirstNamed(QName("zadezi:jingleinfo", "stun"));
  ASSERT_TRUE(stun);
  const XmlElement* first = stun->FirstNamed(server);
  ASSERT_TRUE(first);
  EXPECT_EQ("a", first->Attr(QName("", "host")));
  ASSERT_TRUE(first->NextNamed(server));
  EXPECT_EQ("b", first->NextNamed(server)->Attr(QName("", "host")));
  EXPECT_EQ(nullptr, first->NextNamed(server)->NextNamed(server));
  // Joins "text" and "tail" across the relay element between them, and leaves out the "t&k" held
  // by a descendant.
  EXPECT_EQ("texttail", parsed->BodyText());
  EXPECT_EQ("t&k", parsed->FirstNamed(QName("zadezi:jingleinfo", "relay"))
                       ->TextNamed(QName("zadezi:jingleinfo", "token")));
}

TEST(XmlElementTest, ChildEditing) {
  XmlElement root(QName("", "r"));
  auto* a = new XmlElement(QName("", "a"));
  root.AddElement(a);
  root.AddText("1");
  root.AddText("2");
  auto* b = new XmlElement(QName("", "b"));
  root.AddElement(b);
  EXPECT_EQ("<r><a/>12<b/></r>", root.Str());
  // The merged text "12" lies between a and b and is skipped.
  EXPECT_EQ(b, a->NextElement());
  // The old text is dropped and the new text appended last, so x lands after b instead of where
  // "12" was.
  root.SetBodyText("x");
  EXPECT_EQ("<r><a/><b/>x</r>", root.Str());
  // This deletes b, so the pointer must not be used afterwards.
  root.RemoveChild(b);
  EXPECT_EQ("<r><a/>x</r>", root.Str());
  // Unlike removal, this keeps a alive, now owned by the unique_ptr.
  std::unique_ptr<XmlElement> released = root.ReleaseChild(a);
  EXPECT_EQ("<r>x</r>", root.Str());
  root.AddElement(std::move(released));  // a released child can be re-added
  EXPECT_EQ("<r>x<a/></r>", root.Str());
  root.ClearChildren();
  EXPECT_EQ("<r/>", root.Str());
  EXPECT_EQ(nullptr, root.FirstElement());
}

TEST(XmlElementTest, ParseFailuresGiveNull) {
  // Covers missing, unclosed and mismatched elements, a duplicate attribute, a second root, an
  // undefined entity and bytes that are not UTF-8. The DOCTYPE case is well-formed XML, refused by
  // the parser's own rule.
  const char* const kBad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a x='1' x='2'/>",
      "<p:a/>",  // undeclared prefix
      "<a/><b/>",
      "<a>&unknown;</a>",
      "<!DOCTYPE a><a/>",
      "<a>\xff\xfe</a>",
  };
  for (const char* text : kBad) {
    // ForStr hands over a raw pointer; wrapping it frees the element should a bad input ever
    // parse.
    std::unique_ptr<XmlElement> element(XmlElement::ForStr(text));
    EXPECT_EQ(nullptr, element) << text;
  }
}

TEST(XmlElementTest, LongSiblingRunDoesNotExhaustStack) {
  XmlElement root(QName("", "r"));
  // Copying this list, and destroying both trees at the end of the test, must loop over siblings:
  // recursion from one to the next would need about 200000 nested calls.
  for (int i = 0; i < 200000; ++i) root.AddElement(new XmlElement(QName("", "c")));
  XmlElement copy(root);
  EXPECT_NE(nullptr, copy.FirstElement());
}

}  // namespace
}  // namespace xmpp
