// The X11 clipboard (the CLIPBOARD selection): XFixes tells when another program takes it,
// and its text is asked for as UTF8_STRING (STRING when that is all there is), whole or in
// increments (INCR); text the host sets is served from a window of its own to whoever
// pastes it (TARGETS, TIMESTAMP, UTF8_STRING, TEXT, text/plain;charset=utf-8, STRING),
// in increments when it is larger than a request may be.
//
// A thread of its own runs the X connection, from Start to Stop.
#ifndef PLATFORM_X11_X11_CLIPBOARD_H_
#define PLATFORM_X11_X11_CLIPBOARD_H_

#include <cstddef>
#include <memory>
#include <string>

#include "duvazedi/host/input/clipboard.h"

namespace duvazedi {

class X11Clipboard : public Clipboard {
 public:
  // On |display| (empty: $DISPLAY). Start says whether it can be followed. Text larger
  // than |max_piece| bytes (0: what one request may carry) is pasted in increments.
  static std::unique_ptr<X11Clipboard> Create(const std::string& display = std::string(),
                                              size_t max_piece = 0);
};

}  // namespace duvazedi

#endif  // PLATFORM_X11_X11_CLIPBOARD_H_
