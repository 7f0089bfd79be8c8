// A streaming XML parser over expat with namespace processing, for XMPP streams and
// single documents. Hostile input is expected: document type declarations (and with them
// every entity declaration, so "billion laughs" cannot start) are refused, and elements
// are bounded in nesting depth and in size.
//
// In a stream (stanza_depth 1), a stanza that breaks a bound is the sender's problem, not
// the stream's: the parser tells the handler (StanzaSkipped), counts its way to the
// stanza's end without building or keeping anything of it, and goes on with the next
// stanza, whatever part of the stanza is large (its text, a CDATA section, a comment, one
// attribute of its start tag). Only faults of the stream itself stop it: XML that is not
// well-formed, a document type declaration, or markup outside any stanza (the stream's own
// start tag, a comment between stanzas) larger than max_markup_bytes. In a document
// (stanza_depth 0) every refusal is such a fault. A fault is reported once to the handler;
// the parser then stays failed until Reset.
//
// The outcome does not depend on how the input is cut into Parse calls: the bounds are
// applied at byte offsets found by a scanner that follows the markup ahead of expat, and
// expat is given exactly the bytes before such an offset, so the events delivered and the
// errors reported are the same for any cutting (text may arrive in other pieces).
//
// Single-threaded. The handler is not owned and must outlive the parser.
#ifndef XMPP_XML_PARSER_H_
#define XMPP_XML_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xmpp/qname.h"

struct XML_ParserStruct;

namespace xmpp {

class XmlParser;

class XmlParseHandler {
 public:
  using Attributes = std::vector<std::pair<QName, std::string>>;

  virtual ~XmlParseHandler() = default;
  // |depth| is the element's depth: 0 for the document (or stream) root.
  virtual void StartElement(XmlParser* parser, int depth, const QName& name,
                            const Attributes& attributes) = 0;
  virtual void EndElement(XmlParser* parser, int depth, const QName& name) = 0;
  // Text inside the element at |depth|, in one piece or several. It is held until the
  // next other event, so that text which turns out to come just before a fault is not
  // delivered whether or not the input was cut inside it. In a stream, text between
  // stanzas (keep-alive white space) is not passed on.
  virtual void CharacterData(XmlParser* parser, int depth, const char* text, size_t length) = 0;
  // The current stanza broke a bound (|reason| is ERROR_TOO_DEEP or ERROR_TOO_BIG): it
  // will not end. Its start and some of its content may have been delivered, or nothing of
  // it when its start tag alone is too big. The handler drops what it built of it; the next
  // event belongs to a later stanza.
  virtual void StanzaSkipped(XmlParser* parser, int reason) = 0;
  // Called once when parsing fails; no further events follow until Reset.
  virtual void Error(XmlParser* parser, int error_code, const std::string& message) = 0;
};

class XmlParser {
 public:
  enum Error {
    ERROR_NONE = 0,
    ERROR_SYNTAX = 1,       // not well-formed (expat's message says why)
    ERROR_DTD_REFUSED = 2,  // a DOCTYPE, and with it any entity declaration
    ERROR_TOO_BIG = 3,      // an element, or one piece of markup, grew beyond its bound
    ERROR_TOO_DEEP = 4,     // nesting deeper than max_depth
    ERROR_INTERNAL = 5,     // expat could not allocate
  };

  struct Options {
    // Depth whose elements are the unit of bounding: 1 for a stream (its stanzas, which
    // are skipped when they break a bound), 0 for a document (which fails).
    int stanza_depth = 1;
    // Bound on the bytes of one element at stanza_depth.
    size_t max_stanza_bytes = 512 * 1024;
    // Elements at this depth or deeper are refused.
    int max_depth = 64;
    // Bound on one piece of markup outside any stanza (the stream's start tag, a comment
    // or processing instruction between stanzas), which expat must hold whole.
    size_t max_markup_bytes = 1024 * 1024;
  };

  XmlParser(XmlParseHandler* handler, const Options& options);
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;
  ~XmlParser();

  // Feeds bytes. |is_final| says no more input follows (an unfinished document is then
  // an error). Returns false once the parser has failed.
  bool Parse(const char* data, size_t length, bool is_final);
  // Called from a handler: the rest of the input given to the current Parse call is
  // dropped without error. Used when the stream restarts (after STARTTLS or SASL), where
  // the peer must not send anything more on the old stream.
  void StopAfterCurrentEvent();
  // Back to a fresh document (new stream).
  void Reset();

  bool failed() const { return error_ != ERROR_NONE; }
  Error error() const { return error_; }
  const std::string& error_message() const { return error_message_; }
  int depth() const { return depth_; }
  // Stanzas skipped whole since the last Reset.
  int64_t skipped_stanzas() const { return skipped_stanzas_; }

 private:
  struct ExpatDeleter {
    void operator()(XML_ParserStruct* parser) const;
  };
  class Scanner;
  // Why the scanner stopped short of the end of the bytes it was given.
  enum class Stop { kNone, kSkip, kTooBig, kNotXml };

  static void OnStartElement(void* user_data, const char* name, const char** attributes);
  static void OnEndElement(void* user_data, const char* name);
  static void OnCharacterData(void* user_data, const char* text, int length);
  static void OnStartDoctype(void* user_data, const char* name, const char* system_id,
                             const char* public_id, int has_internal_subset);
  static void OnEntityDecl(void* user_data, const char* name, int is_parameter_entity,
                           const char* value, int value_length, const char* base,
                           const char* system_id, const char* public_id, const char* notation_name);

  void CreateExpatParser();
  void Fail(Error error, const std::string& message);
  // Whether expat's events go to the handler: not after a failure or a stop.
  bool Deliverable() const { return !failed() && !stopped_ && !priming_; }
  // Hands the text held so far to the handler.
  void FlushText();
  // Follows up to |length| bytes with the scanner, up to where a bound or a fault stops
  // the stream's normal course (|*stop|). Returns how many bytes expat is to be given.
  size_t Track(const char* data, size_t length, Stop* stop);
  // Gives expat |length| bytes. False when parsing is to end here (failed or stopped).
  bool Feed(const char* data, size_t length, bool is_final);
  // The current stanza broke a bound: from here the scanner alone reads to its end.
  void BeginSkip(Error reason);
  // Reads the skipped stanza's bytes; |*used| of them belonged to it. False when they are
  // not XML.
  bool Skip(const char* data, size_t length, size_t* used);
  // The skipped stanza has ended: a fresh expat parser, primed with the stream's start
  // tag, reads on from here. A new parser also gives back what expat took for the
  // stanza's depth.
  void RestartAfterSkip();
  static QName SplitName(const char* expat_name);

  XmlParseHandler* const handler_;
  const Options options_;
  std::unique_ptr<XML_ParserStruct, ExpatDeleter> parser_;
  std::unique_ptr<Scanner> scanner_;
  int depth_ = 0;  // expat's element depth
  Error error_ = ERROR_NONE;
  std::string error_message_;
  bool stopped_ = false;
  bool priming_ = false;   // a fresh expat is being fed the stream's start tag
  bool skipping_ = false;  // the scanner reads a skipped stanza; expat waits
  Error skip_reason_ = ERROR_NONE;
  std::string stream_start_tag_;  // as it arrived, for priming after a skip
  int64_t position_ = 0;          // stream offset of the next byte to be scanned
  int64_t stanza_start_ = -1;     // stream offset of the current stanza's '<', or -1
  int64_t markup_start_ = -1;     // the same for markup outside any stanza
  int64_t skipped_stanzas_ = 0;
  std::string text_;  // text not yet handed over, inside the element at text_depth_
  int text_depth_ = 0;
};

}  // namespace xmpp

#endif  // XMPP_XML_PARSER_H_
