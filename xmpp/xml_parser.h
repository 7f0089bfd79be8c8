// A streaming XML parser over expat with namespace processing, for XMPP streams and
// single documents. Hostile input is expected: document type declarations (and with them
// every entity declaration, so "billion laughs" cannot start) are refused, and each
// element at the configured stanza depth is bounded in size, as are the bytes between
// two parse events and the nesting depth. Every refusal is an error reported once to the
// handler; the parser then stays failed until Reset.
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
  // Called once when parsing fails; no further events follow until Reset.
  virtual void Error(XmlParser* parser, int error_code, const std::string& message) = 0;
};

class XmlParser {
 public:
  enum Error {
    ERROR_NONE = 0,
    ERROR_SYNTAX = 1,       // not well-formed (expat's message says why)
    ERROR_DTD_REFUSED = 2,  // a DOCTYPE, and with it any entity declaration
    ERROR_TOO_BIG = 3,      // an element at the stanza depth grew beyond the bound
    ERROR_TOO_DEEP = 4,     // nesting deeper than max_depth
    ERROR_INTERNAL = 5,     // expat could not allocate
  };

  struct Options {
    // Depth whose elements are bounded: 1 for a stream (its stanzas), 0 for a document.
    int stanza_depth = 1;
    // Bound on the bytes of one element at stanza_depth, and on the bytes between two
    // parse events outside such an element.
    size_t max_stanza_bytes = 512 * 1024;
    // Elements nested deeper than this are refused.
    int max_depth = 64;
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

 private:
  struct ExpatDeleter {
    void operator()(XML_ParserStruct* parser) const;
  };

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
  // Records the position of the current event; false (after failing) when the bound has
  // been passed.
  bool NoteProgress();
  static QName SplitName(const char* expat_name);

  XmlParseHandler* const handler_;
  const Options options_;
  std::unique_ptr<XML_ParserStruct, ExpatDeleter> parser_;
  int depth_ = 0;
  Error error_ = ERROR_NONE;
  std::string error_message_;
  bool stopped_ = false;
  bool in_stanza_ = false;
  int64_t stanza_start_ = 0;  // byte offset where the current bounded element began
  int64_t last_event_ = 0;    // byte offset of the latest parse event
  int64_t bytes_fed_ = 0;
};

}  // namespace xmpp

#endif  // XMPP_XML_PARSER_H_
