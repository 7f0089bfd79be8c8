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

// Finds the end of a skipped stanza with nothing but a depth count and the state of the
// markup it is in, so that neither depth nor size costs memory. It checks only what it
// needs to find the end: tags, quoted attribute values, comments, CDATA sections and
// processing instructions are recognised; names and references are not checked.
class XmlParser::Skipper {
 public:
  // |open| elements of the stanza are open (the stanza's own included); |in_cdata| when
  // the skip starts inside a CDATA section.
  void Start(int64_t open, bool in_cdata) {
    open_ = open;
    state_ = in_cdata ? kCdata : kText;
    run_ = 0;
  }
  bool done() const { return open_ == 0; }

  // Consumes bytes up to and including the stanza's last '>', or all of them. False when
  // the bytes cannot be XML.
  bool Scan(const char* data, size_t length, size_t* used) {
    size_t i = 0;
    for (; i < length && open_ > 0; ++i) {
      if (!Step(data[i])) return false;
    }
    *used = i;
    return true;
  }

 private:
  enum State {
    kText,
    kMarkupOpen,  // after '<'
    kStartTag,
    kEmptyTagEnd,  // after '/' in a start tag
    kQuoted,       // attribute value; quote_ says which quote ends it
    kEndTag,
    kBang,     // after "<!": a comment or a CDATA section
    kComment,  // run_ counts trailing '-'
    kCdata,    // run_ counts trailing ']'
    kInstruction,
  };

  bool Step(char c) {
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
        }
        return true;
      case kStartTag:
        if (c == '>') {
          ++open_;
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
          --open_;
          state_ = kText;
        }
        return true;
      case kBang: {
        // "<!" is followed by "--" or "[CDATA["; run_ counts the characters matched.
        if (run_ == 0) bang_is_comment_ = c == '-';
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
    }
    return false;
  }

  int64_t open_ = 0;
  State state_ = kText;
  int run_ = 0;
  char quote_ = '"';
  bool bang_is_comment_ = false;
};

void XmlParser::ExpatDeleter::operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }

XmlParser::XmlParser(XmlParseHandler* handler, const Options& options)
    : handler_(handler), options_(options), skipper_(std::make_unique<Skipper>()) {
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
  XML_SetCdataSectionHandler(p, &XmlParser::OnStartCdata, &XmlParser::OnEndCdata);
  XML_SetStartDoctypeDeclHandler(p, &XmlParser::OnStartDoctype);
  XML_SetEntityDeclHandler(p, &XmlParser::OnEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  // Comments and processing instructions are ignored, but count as progress.
  XML_SetCommentHandler(
      p, [](void* user_data, const char*) { static_cast<XmlParser*>(user_data)->NoteProgress(); });
  XML_SetProcessingInstructionHandler(p, [](void* user_data, const char*, const char*) {
    static_cast<XmlParser*>(user_data)->NoteProgress();
  });
}

void XmlParser::Reset() {
  depth_ = 0;
  error_ = ERROR_NONE;
  error_message_.clear();
  stopped_ = in_stanza_ = in_cdata_ = skip_begun_ = priming_ = false;
  skipper_->Start(0, false);
  stream_start_tag_.clear();
  expat_origin_ = stanza_start_ = last_event_end_ = consumed_ = 0;
  skipped_stanzas_ = 0;
  CreateExpatParser();
}

bool XmlParser::Parse(const char* data, size_t length, bool is_final) {
  if (failed()) return false;
  if (stopped_) return true;
  size_t offset = 0;
  bool final_fed = false;
  while (offset < length || (is_final && !final_fed)) {
    if (!skipper_->done()) {
      size_t used = 0;
      if (!skipper_->Scan(data + offset, length - offset, &used)) {
        Fail(ERROR_SYNTAX, "not well-formed (inside a skipped stanza)");
        return false;
      }
      offset += used;
      consumed_ += static_cast<int64_t>(used);
      if (!skipper_->done()) break;
      RestartAfterSkip();
      if (failed()) return false;
      continue;
    }
    size_t piece = std::min(kFeedChunk, length - offset);
    bool last = is_final && offset + piece == length;
    int64_t piece_start = consumed_;
    enum XML_Status status =
        XML_Parse(parser_.get(), data + offset, static_cast<int>(piece), last ? 1 : 0);
    final_fed = last;
    if (failed()) return false;
    if (stopped_) return true;
    if (skip_begun_) {
      offset += TakeOverFromExpat(piece_start, piece);
      if (failed()) return false;
      final_fed = false;  // the rest goes to the skipper, then to a fresh expat
      continue;
    }
    offset += piece;
    consumed_ += static_cast<int64_t>(piece);
    if (status != XML_STATUS_OK) {
      enum XML_Error code = XML_GetErrorCode(parser_.get());
      Error error = code == XML_ERROR_NO_MEMORY ? ERROR_INTERNAL : ERROR_SYNTAX;
      Fail(error, std::string(XML_ErrorString(code)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser_.get())));
      return false;
    }
    // Whatever expat holds unparsed is bounded too: an endless start tag or comment.
    if (consumed_ - last_event_end_ > static_cast<int64_t>(options_.max_markup_bytes)) {
      Fail(ERROR_TOO_BIG,
           "markup larger than " + std::to_string(options_.max_markup_bytes) + " bytes");
      return false;
    }
  }
  if (is_final && !skipper_->done()) {
    Fail(ERROR_SYNTAX, "input ended inside a skipped stanza");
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
  if (parser_) XML_StopParser(parser_.get(), XML_FALSE);
  handler_->Error(this, error, message);
}

int64_t XmlParser::EventStart() const {
  return expat_origin_ + XML_GetCurrentByteIndex(parser_.get());
}

bool XmlParser::NoteProgress() {
  if (failed() || stopped_ || skip_begun_) return false;
  int64_t end = EventStart() + XML_GetCurrentByteCount(parser_.get());
  last_event_end_ = std::max(last_event_end_, end);
  if (in_stanza_ && end - stanza_start_ > static_cast<int64_t>(options_.max_stanza_bytes)) {
    BeginSkip(ERROR_TOO_BIG);
    return false;
  }
  return true;
}

void XmlParser::BeginSkip(Error reason) {
  // A stanza can be skipped only inside a stream whose start tag is known, since a fresh
  // expat must be primed with it.
  if (options_.stanza_depth != 1 || stream_start_tag_.empty()) {
    Fail(reason, reason == ERROR_TOO_DEEP ? TooDeepMessage(options_.max_depth)
                                          : TooBigMessage(options_.max_stanza_bytes));
    return;
  }
  skip_begun_ = true;
  XML_StopParser(parser_.get(), XML_FALSE);
  handler_->StanzaSkipped(this, reason);
}

size_t XmlParser::TakeOverFromExpat(int64_t piece_start, size_t piece) {
  skip_begun_ = false;
  // Expat stopped right after the event that began the skip; that event ended in this
  // piece, since it was completed by it.
  int64_t used = last_event_end_ - piece_start;
  if (used < 0 || used > static_cast<int64_t>(piece)) {
    Fail(ERROR_INTERNAL, "lost the position of a skipped stanza");
    return piece;
  }
  consumed_ = last_event_end_;
  skipper_->Start(depth_ - options_.stanza_depth, in_cdata_);
  if (skipper_->done()) RestartAfterSkip();
  return static_cast<size_t>(used);
}

void XmlParser::RestartAfterSkip() {
  ++skipped_stanzas_;
  in_stanza_ = in_cdata_ = false;
  CreateExpatParser();
  if (failed()) return;
  depth_ = 0;
  expat_origin_ = consumed_ - static_cast<int64_t>(stream_start_tag_.size());
  priming_ = true;
  enum XML_Status status = XML_Parse(parser_.get(), stream_start_tag_.data(),
                                     static_cast<int>(stream_start_tag_.size()), 0);
  priming_ = false;
  last_event_end_ = consumed_;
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
  if (self->priming_) {
    ++self->depth_;
    return;
  }
  bool deliver = self->NoteProgress();
  int depth = self->depth_++;
  if (!deliver) return;
  if (depth >= self->options_.max_depth) {
    self->BeginSkip(ERROR_TOO_DEEP);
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
  if (depth == self->options_.stanza_depth) {
    self->in_stanza_ = true;
    self->stanza_start_ = self->EventStart();
  }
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
  bool deliver = !self->priming_ && self->NoteProgress();
  int depth = --self->depth_;
  if (!deliver) return;
  if (depth == self->options_.stanza_depth) self->in_stanza_ = false;
  self->handler_->EndElement(self, depth, SplitName(name));
}

void XmlParser::OnCharacterData(void* user_data, const char* text, int length) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  if (self->priming_ || !self->NoteProgress()) return;
  self->handler_->CharacterData(self, self->depth_ - 1, text, static_cast<size_t>(length));
}

void XmlParser::OnStartCdata(void* user_data) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  self->in_cdata_ = true;
  self->NoteProgress();
}

void XmlParser::OnEndCdata(void* user_data) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  self->in_cdata_ = false;
  self->NoteProgress();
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
