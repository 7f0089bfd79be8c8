// For tests and fuzz targets: what differs between two session messages or two
// descriptions, field by field; empty when they are the same.
#ifndef DUVAZEDI_PROTOCOL_SESSION_TESTING_MESSAGE_DIFFERENCE_H_
#define DUVAZEDI_PROTOCOL_SESSION_TESTING_MESSAGE_DIFFERENCE_H_

#include <string>

#include "duvazedi/protocol/session/content_description.h"
#include "duvazedi/protocol/session/jingle_messages.h"

namespace duvazedi {
namespace protocol {

// Either may be null.
std::string DescriptionDifference(const ContentDescription* a, const ContentDescription* b);
std::string MessageDifference(const JingleMessage& a, const JingleMessage& b);

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_SESSION_TESTING_MESSAGE_DIFFERENCE_H_
