// A streaming XML parser over expat with namespace processing, for XMPP streams and
// single documents. Hostile input is expected: document type declarations (and with them
// every entity declaration, so "billion laughs" cannot start) are refused, and elements
// are bounded in nesting depth and in size.
//
// In a stream (stanza_depth 1), a stanza that breaks a bound is the sender's problem, not
// the stream's: the parser tells the handler (StanzaSkipped), counts its way to the
// stanza's end without building or keeping anything of it, and goes on with the next
// stanza. Only faults of the stream itself stop it: XML that is not well-formed, a
// document type declaration, or a single piece of markup (a start tag, a comment) larger
// than max_markup_bytes, which the parser could not count through without holding it
// whole. In a document (stanza_depth 0) every refusal is such a fault. A fault is
// reported once to the handler; the parser then stays failed until Reset.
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
  // Text inside the element at |depth| (may arrive in several pieces).
  virtual void CharacterData(XmlParser* parser, int depth, const char* text, size_t length) = 0;
  // The stanza whose start (and perhaps some of its content) was delivered broke a bound
  // (|reason| is ERROR_TOO_DEEP or ERROR_TOO_BIG): it will not end. The handler drops what
  // it built of it; the next event belongs to a later stanza.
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
    // Bound on the bytes expat holds between two parse events (one start tag, comment or
    // text run outside any element).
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
  class Skipper;

  static void OnStartElement(void* user_data, const char* name, const char** attributes);
  static void OnEndElement(void* user_data, const char* name);
  static void OnCharacterData(void* user_data, const char* text, int length);
  static void OnStartCdata(void* user_data);
  static void OnEndCdata(void* user_data);
  static void OnStartDoctype(void* user_data, const char* name, const char* system_id,
                             const char* public_id, int has_internal_subset);
  static void OnEntityDecl(void* user_data, const char* name, int is_parameter_entity,
                           const char* value, int value_length, const char* base,
                           const char* system_id, const char* public_id, const char* notation_name);

  void CreateExpatParser();
  void Fail(Error error, const std::string& message);
  // Records the position of the current event. False when the event is not to be
  // delivered: the parser has failed or stopped, a skip is under way, or this event took
  // the current stanza past its size bound (which starts the skip).
  bool NoteProgress();
  // The current stanza broke a bound: expat stops after the current event, and the
  // skipper takes over at its end.
  void BeginSkip(Error reason);
  // Called when XML_Parse returned because a skip began; |piece_start| is the stream
  // offset of the piece just given to expat. Returns how many bytes of it expat used.
  size_t TakeOverFromExpat(int64_t piece_start, size_t piece);
  // The skipped stanza has ended: a fresh expat parser, primed with the stream's start
  // tag, reads on from here. A new parser also gives back what expat took for the
  // stanza's depth.
  void RestartAfterSkip();
  // Stream offset of the start of the current expat event.
  int64_t EventStart() const;
  static QName SplitName(const char* expat_name);

  XmlParseHandler* const handler_;
  const Options options_;
  std::unique_ptr<XML_ParserStruct, ExpatDeleter> parser_;
  std::unique_ptr<Skipper> skipper_;
  int depth_ = 0;
  Error error_ = ERROR_NONE;
  std::string error_message_;
  bool stopped_ = false;
  bool in_stanza_ = false;
  bool in_cdata_ = false;
  bool skip_begun_ = false;       // expat was stopped for a skip; the skipper takes over
  bool priming_ = false;          // a fresh expat is being fed the stream's start tag
  std::string stream_start_tag_;  // as it arrived, for priming after a skip
  int64_t expat_origin_ = 0;      // stream offset of the current expat's byte 0
  int64_t stanza_start_ = 0;      // stream offset where the current stanza began
  int64_t last_event_end_ = 0;    // stream offset just past the latest parse event
  int64_t consumed_ = 0;          // stream bytes taken by expat or the skipper
  int64_t skipped_stanzas_ = 0;
};

}  // namespace xmpp

#endif  // XMPP_XML_PARSER_H_
