#include "xmpp/xml_parser.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace xmpp {

namespace {

// Separates namespace and local name in expat's names; cannot occur in a name, and a
// valid namespace name cannot contain it either.
constexpr char kNsSeparator = '\n';
// Input is fed to expat in pieces of at most this size, so the bounds are checked while a
// large chunk is being parsed.
constexpr size_t kFeedChunk = 4096;

std::string TooBigMessage(size_t bound) {
  return "element larger than " + std::to_string(bound) + " bytes";
}

std::string TooDeepMessage(int bound) {
  return "elements nested deeper than " + std::to_string(bound);
}

}  // namespace

// Follows the markup byte by byte with nothing but a depth count and the state of the
// markup it is in, so that neither depth nor size costs memory: tags, quoted attribute
// values, comments, CDATA sections, processing instructions and declarations are
// recognised; names and references are not checked. It runs ahead of expat to find where
// the bounds fall, and alone through a skipped stanza.
class XmlParser::Scanner {
 public:
  enum State {
    kText,
    kMarkupOpen,  // after '<'
    kStartTag,
    kEmptyTagEnd,  // after '/' in a start tag
    kQuoted,       // attribute value; quote_ says which quote ends it
    kEndTag,
    kBang,         // after "<!": a comment, a CDATA section or a declaration
    kComment,      // run_ counts trailing '-'
    kCdata,        // run_ counts trailing ']'
    kInstruction,  // run_ is 1 after '?'
    kDeclaration,  // "<!DOCTYPE ...>": run_ counts open '[', quote_ is set inside quotes
  };

  State state() const { return state_; }
  // Elements open, the stream's root included.
  int64_t depth() const { return depth_; }
  // True right after the byte that made the markup a start tag (the one after '<').
  bool start_tag_began() const { return start_tag_began_; }

  // Steps over one byte. False when it cannot be XML here.
  bool Step(char c) {
    start_tag_began_ = false;
    if (!StepCharacter(static_cast<unsigned char>(c))) return false;
    switch (state_) {
      case kText:
        if (c == '<') state_ = kMarkupOpen;
        return true;
      case kMarkupOpen:
        if (c == '/') {
          state_ = kEndTag;
        } else if (c == '!') {
          state_ = kBang;
          run_ = 0;
        } else if (c == '?') {
          state_ = kInstruction;
          run_ = 0;
        } else if (c == '<' || c == '>' || c == '=' || c == '"' || c == '\'' || c == ' ' ||
                   c == '\t' || c == '\r' || c == '\n') {
          return false;
        } else {
          state_ = kStartTag;
          start_tag_began_ = true;
        }
        return true;
      case kStartTag:
        if (c == '>') {
          ++depth_;
          state_ = kText;
        } else if (c == '/') {
          state_ = kEmptyTagEnd;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
          state_ = kQuoted;
        } else if (c == '<') {
          return false;
        }
        return true;
      case kEmptyTagEnd:
        if (c != '>') return false;
        state_ = kText;
        return true;
      case kQuoted:
        if (c == '<') return false;
        if (c == quote_) state_ = kStartTag;
        return true;
      case kEndTag:
        if (c == '<' || c == '"' || c == '\'') return false;
        if (c == '>') {
          if (depth_ == 0) return false;
          --depth_;
          state_ = kText;
        }
        return true;
      case kBang: {
        // "<!" is followed by "--", "[CDATA[" or a declaration's name; run_ counts the
        // characters matched.
        if (run_ == 0) {
          if (c >= 'A' && c <= 'Z') {
            state_ = kDeclaration;
            quote_ = 0;
            return true;
          }
          bang_is_comment_ = c == '-';
        }
        const char* expected = bang_is_comment_ ? "--" : "[CDATA[";
        if (c != expected[run_]) return false;
        if (expected[++run_] == '\0') {
          state_ = bang_is_comment_ ? kComment : kCdata;
          run_ = 0;
        }
        return true;
      }
      case kComment:
        if (c == '>' && run_ >= 2) {
          state_ = kText;
        } else {
          run_ = c == '-' ? run_ + 1 : 0;
        }
        return true;
      case kCdata:
        if (c == '>' && run_ >= 2) {
          state_ = kText;
        } else {
          run_ = c == ']' ? run_ + 1 : 0;
        }
        return true;
      case kInstruction:
        if (c == '>' && run_ > 0) {
          state_ = kText;
        } else {
          run_ = c == '?' ? 1 : 0;
        }
        return true;
      case kDeclaration:
        if (quote_) {
          if (c == quote_) quote_ = 0;
        } else if (c == '"' || c == '\'') {
          quote_ = c;
        } else if (c == '[') {
          ++run_;
        } else if (c == ']' && run_ > 0) {
          --run_;
        } else if (c == '>' && run_ == 0) {
          state_ = kText;
        }
        return true;
    }
    return false;
  }

 private:
  // Whether the byte continues well-formed UTF-8 of characters XML allows, so that a
  // character expat would refuse is refused at the same byte however the input is cut.
  bool StepCharacter(unsigned char c) {
    if (pending_ > 0) {
      // The second byte of a sequence rules out overlong forms, surrogates and code points
      // past U+10FFFF; U+FFFE and U+FFFF are not characters.
      unsigned char low = 0x80, high = 0xbf;
      if (read_ == 1 && lead_ == 0xe0) low = 0xa0;
      if (read_ == 1 && lead_ == 0xed) high = 0x9f;
      if (read_ == 1 && lead_ == 0xf0) low = 0x90;
      if (read_ == 1 && lead_ == 0xf4) high = 0x8f;
      if (c < low || c > high) return false;
      if (read_ == 1) second_ = c;
      ++read_;
      --pending_;
      return !(pending_ == 0 && lead_ == 0xef && second_ == 0xbf && c >= 0xbe);
    }
    if (c < 0x80) return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    if (c >= 0xc2 && c <= 0xdf) {
      pending_ = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      pending_ = 2;
    } else if (c >= 0xf0 && c <= 0xf4) {
      pending_ = 3;
    } else {
      return false;
    }
    lead_ = c;
    read_ = 1;
    return true;
  }

  State state_ = kText;
  int64_t depth_ = 0;
  // The UTF-8 sequence being read: continuation bytes still due, its first two bytes, and
  // how many of its bytes have come.
  int pending_ = 0;
  unsigned char lead_ = 0;
  unsigned char second_ = 0;
  int read_ = 0;
  int64_t run_ = 0;
  char quote_ = '"';
  bool bang_is_comment_ = false;
  bool start_tag_began_ = false;
};

void XmlParser::ExpatDeleter::operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }

XmlParser::XmlParser(XmlParseHandler* handler, const Options& options)
    : handler_(handler), options_(options), scanner_(std::make_unique<Scanner>()) {
  CHECK(handler_);
  CHECK(options_.max_depth > options_.stanza_depth);
  CreateExpatParser();
}

XmlParser::~XmlParser() = default;

void XmlParser::CreateExpatParser() {
  parser_.reset(XML_ParserCreateNS("UTF-8", kNsSeparator));
  if (!parser_) {
    Fail(ERROR_INTERNAL, "cannot create XML parser");
    return;
  }
  XML_Parser p = parser_.get();
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, &XmlParser::OnStartElement, &XmlParser::OnEndElement);
  XML_SetCharacterDataHandler(p, &XmlParser::OnCharacterData);
  XML_SetStartDoctypeDeclHandler(p, &XmlParser::OnStartDoctype);
  XML_SetEntityDeclHandler(p, &XmlParser::OnEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 6)
  // Deferring a reparse until more input arrives would make what is delivered by a given
  // byte depend on how the input was cut.
  XML_SetReparseDeferralEnabled(p, XML_FALSE);
#endif
}

void XmlParser::Reset() {
  depth_ = 0;
  error_ = ERROR_NONE;
  error_message_.clear();
  stopped_ = priming_ = skipping_ = false;
  skip_reason_ = ERROR_NONE;
  scanner_ = std::make_unique<Scanner>();
  stream_start_tag_.clear();
  position_ = 0;
  stanza_start_ = markup_start_ = -1;
  skipped_stanzas_ = 0;
  text_.clear();
  CreateExpatParser();
}

bool XmlParser::Parse(const char* data, size_t length, bool is_final) {
  if (failed()) return false;
  if (stopped_) return true;
  size_t offset = 0;
  while (offset < length) {
    if (skipping_) {
      size_t used = 0;
      if (!Skip(data + offset, length - offset, &used)) {
        Fail(ERROR_SYNTAX, "not well-formed (inside a skipped stanza)");
        return false;
      }
      offset += used;
      if (skipping_) break;
      RestartAfterSkip();
      if (failed()) return false;
      continue;
    }
    Stop stop = Stop::kNone;
    const size_t piece = Track(data + offset, std::min(kFeedChunk, length - offset), &stop);
    if (piece > 0 && !Feed(data + offset, piece, false)) return !failed();
    offset += piece;
    switch (stop) {
      case Stop::kNone:
        break;
      case Stop::kSkip:
        BeginSkip(skip_reason_);
        if (failed()) return false;
        break;
      case Stop::kTooBig:
        Fail(ERROR_TOO_BIG,
             "markup larger than " + std::to_string(options_.max_markup_bytes) + " bytes");
        return false;
      case Stop::kNotXml:
        // Expat had the byte and should have refused it itself.
        Fail(ERROR_SYNTAX, "not well-formed");
        return false;
    }
  }
  if (!is_final) return true;
  if (skipping_) {
    Fail(ERROR_SYNTAX, "input ended inside a skipped stanza");
    return false;
  }
  if (!Feed("", 0, true)) return !failed();
  FlushText();
  return true;
}

void XmlParser::FlushText() {
  if (text_.empty()) return;
  std::string text;
  text.swap(text_);
  handler_->CharacterData(this, text_depth_, text.data(), text.size());
}

size_t XmlParser::Track(const char* data, size_t length, Stop* stop) {
  for (size_t i = 0; i < length; ++i) {
    // Bounds are checked before the byte that would break them, so expat never sees it.
    if (stanza_start_ >= 0 &&
        position_ - stanza_start_ >= static_cast<int64_t>(options_.max_stanza_bytes)) {
      skip_reason_ = ERROR_TOO_BIG;
      *stop = Stop::kSkip;
      return i;
    }
    if (markup_start_ >= 0 &&
        position_ - markup_start_ >= static_cast<int64_t>(options_.max_markup_bytes)) {
      *stop = Stop::kTooBig;
      return i;
    }
    const Scanner::State before = scanner_->state();
    ++position_;
    if (!scanner_->Step(data[i])) {
      *stop = Stop::kNotXml;
      return i + 1;
    }
    const Scanner::State after = scanner_->state();
    if (before == Scanner::kText && after == Scanner::kMarkupOpen && stanza_start_ < 0) {
      markup_start_ = position_ - 1;
    }
    if (scanner_->start_tag_began()) {
      const int64_t element_depth = scanner_->depth();
      if (element_depth == options_.stanza_depth) {
        // The markup is the stanza's start tag: the stanza's bound applies from its '<'.
        stanza_start_ = markup_start_;
        markup_start_ = -1;
      }
      if (element_depth >= options_.max_depth) {
        // Expat holds "<" and the first letter of the name, and never reports the tag.
        skip_reason_ = ERROR_TOO_DEEP;
        *stop = Stop::kSkip;
        return i + 1;
      }
    }
    if (after == Scanner::kText) {
      markup_start_ = -1;
      if (stanza_start_ >= 0 && scanner_->depth() == options_.stanza_depth) stanza_start_ = -1;
    }
  }
  return length;
}

bool XmlParser::Feed(const char* data, size_t length, bool is_final) {
  const enum XML_Status status =
      XML_Parse(parser_.get(), data, static_cast<int>(length), is_final ? 1 : 0);
  if (failed()) return false;
  if (stopped_) return false;
  if (status != XML_STATUS_OK) {
    const enum XML_Error code = XML_GetErrorCode(parser_.get());
    const Error error = code == XML_ERROR_NO_MEMORY ? ERROR_INTERNAL : ERROR_SYNTAX;
    Fail(error, std::string(XML_ErrorString(code)) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser_.get())));
    return false;
  }
  return true;
}

void XmlParser::StopAfterCurrentEvent() {
  if (stopped_ || failed()) return;
  stopped_ = true;
  XML_StopParser(parser_.get(), XML_FALSE);
}

void XmlParser::Fail(Error error, const std::string& message) {
  if (failed()) return;
  error_ = error;
  error_message_ = message;
  text_.clear();
  if (parser_) XML_StopParser(parser_.get(), XML_FALSE);
  handler_->Error(this, error, message);
}

void XmlParser::BeginSkip(Error reason) {
  // A stanza can be skipped only inside a stream whose start tag is known, since a fresh
  // expat must be primed with it.
  if (options_.stanza_depth != 1 || stream_start_tag_.empty()) {
    Fail(reason, reason == ERROR_TOO_DEEP ? TooDeepMessage(options_.max_depth)
                                          : TooBigMessage(options_.max_stanza_bytes));
    return;
  }
  skipping_ = true;
  stanza_start_ = markup_start_ = -1;
  text_.clear();
  handler_->StanzaSkipped(this, reason);
}

bool XmlParser::Skip(const char* data, size_t length, size_t* used) {
  for (size_t i = 0; i < length; ++i) {
    ++position_;
    if (!scanner_->Step(data[i])) return false;
    if (scanner_->state() == Scanner::kText && scanner_->depth() == options_.stanza_depth) {
      skipping_ = false;
      *used = i + 1;
      return true;
    }
  }
  *used = length;
  return true;
}

void XmlParser::RestartAfterSkip() {
  ++skipped_stanzas_;
  CreateExpatParser();
  if (failed()) return;
  depth_ = 0;
  priming_ = true;
  const enum XML_Status status = XML_Parse(parser_.get(), stream_start_tag_.data(),
                                           static_cast<int>(stream_start_tag_.size()), 0);
  priming_ = false;
  if (status != XML_STATUS_OK || depth_ != options_.stanza_depth) {
    Fail(ERROR_INTERNAL, "cannot resume the stream after a skipped stanza");
  }
}

QName XmlParser::SplitName(const char* expat_name) {
  const char* sep = std::strrchr(expat_name, kNsSeparator);
  if (!sep) return QName(std::string(), expat_name);
  return QName(std::string(expat_name, sep - expat_name), std::string(sep + 1));
}

void XmlParser::OnStartElement(void* user_data, const char* name, const char** attributes) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  const int depth = self->depth_++;
  if (!self->Deliverable()) return;
  if (depth >= self->options_.max_depth) {
    // The scanner stops every element this deep before expat sees it.
    self->Fail(ERROR_TOO_DEEP, TooDeepMessage(self->options_.max_depth));
    return;
  }
  if (depth == 0 && self->options_.stanza_depth == 1) {
    // Kept as it arrived (the namespace declarations matter), for priming after a skip.
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(self->parser_.get(), &offset, &size);
    int count = XML_GetCurrentByteCount(self->parser_.get());
    if (context && count > 0 && offset >= 0 && offset + count <= size) {
      self->stream_start_tag_.assign(context + offset, static_cast<size_t>(count));
    }
  }
  self->FlushText();
  XmlParseHandler::Attributes attrs;
  size_t count = 0;
  while (attributes[count]) ++count;
  attrs.reserve(count / 2);
  for (const char** a = attributes; a[0] && a[1]; a += 2) {
    attrs.emplace_back(SplitName(a[0]), a[1]);
  }
  self->handler_->StartElement(self, depth, SplitName(name), attrs);
}

void XmlParser::OnEndElement(void* user_data, const char* name) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  const int depth = --self->depth_;
  if (!self->Deliverable()) return;
  self->FlushText();
  self->handler_->EndElement(self, depth, SplitName(name));
}

void XmlParser::OnCharacterData(void* user_data, const char* text, int length) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  if (!self->Deliverable()) return;
  // Text between stanzas (white space that keeps the connection alive) is nobody's, and
  // without a bound of its own: it is not passed on. Inside a stanza, its bound holds it.
  if (self->depth_ - 1 < self->options_.stanza_depth) return;
  self->text_depth_ = self->depth_ - 1;
  self->text_.append(text, static_cast<size_t>(length));
}

void XmlParser::OnStartDoctype(void* user_data, const char*, const char*, const char*, int) {
  static_cast<XmlParser*>(user_data)->Fail(ERROR_DTD_REFUSED,
                                           "document type declarations are not allowed");
}

void XmlParser::OnEntityDecl(void* user_data, const char*, int, const char*, int, const char*,
                             const char*, const char*, const char*) {
  static_cast<XmlParser*>(user_data)->Fail(ERROR_DTD_REFUSED,
                                           "entity declarations are not allowed");
}

}  // namespace xmpp
