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
// Input is fed to expat in pieces of at most this size, so the size bound is checked
// while a large chunk is being parsed.
constexpr size_t kFeedChunk = 4096;

}  // namespace

void XmlParser::ExpatDeleter::operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }

XmlParser::XmlParser(XmlParseHandler* handler, const Options& options)
    : handler_(handler), options_(options) {
  CHECK(handler_);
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
  stopped_ = false;
  in_stanza_ = false;
  stanza_start_ = last_event_ = bytes_fed_ = 0;
  CreateExpatParser();
}

bool XmlParser::Parse(const char* data, size_t length, bool is_final) {
  if (failed()) return false;
  if (stopped_) return true;
  size_t offset = 0;
  do {
    size_t piece = std::min(kFeedChunk, length - offset);
    bool last = is_final && offset + piece == length;
    enum XML_Status status =
        XML_Parse(parser_.get(), data + offset, static_cast<int>(piece), last ? 1 : 0);
    offset += piece;
    bytes_fed_ += static_cast<int64_t>(piece);
    if (failed()) return false;
    if (stopped_) return true;
    if (status != XML_STATUS_OK) {
      enum XML_Error code = XML_GetErrorCode(parser_.get());
      Error error = code == XML_ERROR_NO_MEMORY ? ERROR_INTERNAL : ERROR_SYNTAX;
      Fail(error, std::string(XML_ErrorString(code)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser_.get())));
      return false;
    }
    // Whatever expat holds unparsed is bounded too: an endless start tag or text run.
    int64_t since = in_stanza_ ? stanza_start_ : last_event_;
    if (bytes_fed_ - since > static_cast<int64_t>(options_.max_stanza_bytes)) {
      Fail(ERROR_TOO_BIG,
           "element larger than " + std::to_string(options_.max_stanza_bytes) + " bytes");
      return false;
    }
  } while (offset < length);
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

bool XmlParser::NoteProgress() {
  if (failed() || stopped_) return false;
  last_event_ = XML_GetCurrentByteIndex(parser_.get());
  if (in_stanza_ && last_event_ - stanza_start_ > static_cast<int64_t>(options_.max_stanza_bytes)) {
    Fail(ERROR_TOO_BIG,
         "element larger than " + std::to_string(options_.max_stanza_bytes) + " bytes");
    return false;
  }
  return true;
}

QName XmlParser::SplitName(const char* expat_name) {
  const char* sep = std::strrchr(expat_name, kNsSeparator);
  if (!sep) return QName(std::string(), expat_name);
  return QName(std::string(expat_name, sep - expat_name), std::string(sep + 1));
}

void XmlParser::OnStartElement(void* user_data, const char* name, const char** attributes) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  if (!self->NoteProgress()) return;
  int depth = self->depth_;
  if (depth >= self->options_.max_depth) {
    self->Fail(ERROR_TOO_DEEP,
               "elements nested deeper than " + std::to_string(self->options_.max_depth));
    return;
  }
  if (depth == self->options_.stanza_depth) {
    self->in_stanza_ = true;
    self->stanza_start_ = self->last_event_;
  }
  XmlParseHandler::Attributes attrs;
  size_t count = 0;
  while (attributes[count]) ++count;
  attrs.reserve(count / 2);
  for (const char** a = attributes; a[0] && a[1]; a += 2) {
    attrs.emplace_back(SplitName(a[0]), a[1]);
  }
  ++self->depth_;
  self->handler_->StartElement(self, depth, SplitName(name), attrs);
}

void XmlParser::OnEndElement(void* user_data, const char* name) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  if (!self->NoteProgress()) return;
  int depth = --self->depth_;
  if (depth == self->options_.stanza_depth) self->in_stanza_ = false;
  self->handler_->EndElement(self, depth, SplitName(name));
}

void XmlParser::OnCharacterData(void* user_data, const char* text, int length) {
  XmlParser* self = static_cast<XmlParser*>(user_data);
  if (!self->NoteProgress()) return;
  self->handler_->CharacterData(self, self->depth_ - 1, text, static_cast<size_t>(length));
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
