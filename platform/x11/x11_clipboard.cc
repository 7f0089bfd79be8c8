/*
 * Shares the CLIPBOARD selection between the host and other X programs from one thread that owns
 * the X connection. Inbound, an XFixes owner change leads to Request, the answer is gathered
 * through ReadTransfer, and Deliver passes it to the delegate. Outbound, SetText leaves text under
 * a mutex and wakes the thread, which fetches a server time, takes the selection and then answers
 * requests, in pieces when the text is large. Only the pending text and the quit flag cross
 * threads under the lock; the transfer state belongs to the thread alone.
 */
#include "platform/x11/x11_clipboard.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/utf_string_conversions.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xcb_handles.h"

namespace duvazedi {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer that makes no progress for this long is given up.
constexpr auto kTransferTimeout = std::chrono::seconds(5);

// ISO 8859-1, as STRING carries it, to UTF-8 and back (what Latin-1 cannot hold becomes "?").
std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // Code points 0x80 to 0xFF need two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
      // 0xA9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  // UTF-16 makes the test per character simple: a euro sign is one unit above 0xFF and gives one
  // "?", while an emoji is a surrogate pair whose first half gives the "?" and whose second is
  // skipped.
  const std::u16string utf16 = base::UTF8ToUTF16(utf8);
  out.reserve(utf16.size());
  for (char16_t c : utf16) {
    if (c >= 0xDC00 && c <= 0xDFFF) continue;  // the second half of a pair: one "?" is enough
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
  }
  return out;
}

class X11ClipboardImpl : public X11Clipboard {
 public:
  X11ClipboardImpl(std::string display, size_t max_piece)
      : display_(std::move(display)), max_piece_(max_piece) {}
  ~X11ClipboardImpl() override { Stop(); }

  // A second call while the thread exists changes nothing and keeps the first delegate. The thread
  // is started last, so it finds the atoms, the window and the chunk size already set.
  bool Start(Delegate* delegate, std::string* error) override {
    if (thread_.joinable()) return true;
    wake_fd_ = std::make_unique<ScopedFd>(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_fd_->get() < 0) {
      *error = std::string("eventfd: ") + std::strerror(errno);
      return false;
    }
    XFixesConnection x;
    if (!ConnectWithXFixes(display_, 1, "does not report selection owners", &x, error))
      return false;
    connection_ = std::move(x.connection);
    xfixes_first_event_ = x.first_event;
    xcb_connection_t* c = connection_.get();
    xcb_screen_t* screen = x.screen;
    for (auto [atom, name] : {std::pair{&clipboard_, "CLIPBOARD"},
                              {&utf8_string_, "UTF8_STRING"},
                              {&targets_, "TARGETS"},
                              {&timestamp_, "TIMESTAMP"},
                              {&incr_, "INCR"},
                              {&text_, "TEXT"},
                              {&text_plain_, "text/plain;charset=utf-8"},
                              {&transfer_, "ZV_CLIPBOARD_TRANSFER"},
                              {&clock_, "ZV_CLIPBOARD_CLOCK"}}) {
      *atom = Intern(name);
      if (*atom == XCB_ATOM_NONE) {
        *error = std::string("the X server did not name ") + name;
        return false;
      }
    }
    // A window of its own, never shown: it owns the selection and receives transfers.
    window_ = xcb_generate_id(c);
    // The values must follow the order of the mask bits: override-redirect first, then the event
    // mask. Property changes are needed both for the clock property and for incoming pieces.
    const uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_xfixes_select_selection_input(c, window_, clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // Half of what one request may carry leaves room for the request's own fields.
    max_chunk_ = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4 / 2;
    if (max_piece_ > 0) max_chunk_ = std::min(max_chunk_, max_piece_);
    xcb_flush(c);
    delegate_ = delegate;
    quit_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Joins even when the thread has already ended by itself after an error. The connection and the
  // eventfd are released only after the join, since Run uses both. It must not be called from the
  // delegate's callback, which runs on the very thread being joined.
  void Stop() override {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    Wake();
    thread_.join();
    connection_.reset();
    wake_fd_.reset();
  }

  // Does no X work itself. A second text set before the thread looks replaces the first, and one
  // set before Start waits until the thread's first pass.
  void SetText(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_text_ = text;
    }
    Wake();
  }

 private:
  // A paste in increments, for a requestor that asked for more than a request may carry.
  struct Outgoing {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
    size_t sent = 0;
    bool finished = false;  // the zero-length end went out
    Clock::time_point last;
  };
  // What the thread is reading from the selection's owner.
  struct Incoming {
    xcb_atom_t target = XCB_ATOM_NONE;
    // The type the owner gave its answer: STRING is Latin-1, anything else taken as UTF-8.
    xcb_atom_t type = XCB_ATOM_NONE;
    bool incremental = false;
    std::string data;
    bool truncated = false;
    Clock::time_point last;
  };

  xcb_atom_t Intern(const char* name) {
    xcb_connection_t* c = connection_.get();
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  void Wake() {
    const uint64_t one = 1;
    // EAGAIN means the eventfd's counter is full, so it is readable already and the thread will
    // wake anyway.
    if (wake_fd_ && write(wake_fd_->get(), &one, sizeof(one)) < 0 && errno != EAGAIN) {
      LOG(ERROR) << "Cannot wake the clipboard thread: " << std::strerror(errno);
    }
  }

  void Run() {
    xcb_connection_t* c = connection_.get();
    while (true) {
      // Drained before the poll below, because xcb may have read events off the socket while
      // waiting for a reply; those sit in its own queue and would not make the descriptor
      // readable.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        Handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c)) {
        LOG(ERROR) << "The clipboard's X connection failed; the clipboard is no longer shared";
        return;
      }
      std::optional<std::string> text;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return;
        // Swapped out under the lock, so the X work in Take happens without holding up SetText.
        text.swap(pending_text_);
      }
      if (text) Take(std::move(*text));
      DropStalledTransfers();
      // Requests collect in xcb's output buffer; without the flush the thread could sleep on
      // answers to something it has not sent.
      xcb_flush(c);
      pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_fd_->get(), POLLIN, 0}};
      // The one-second limit lets stalled transfers be noticed even when no event arrives.
      if (poll(fds, 2, 1000) < 0 && errno != EINTR) {
        LOG(ERROR) << "The clipboard thread cannot wait: " << std::strerror(errno);
        return;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        // Reading sets the counter back to zero; the descriptor is non-blocking, so the next read
        // fails and ends the loop.
        while (read(wake_fd_->get(), &count, sizeof(count)) > 0) {
        }
      }
    }
  }

  void Handle(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client, as a SelectionNotify from the owner is, so
    // it is masked off. Errors of unchecked requests, such as one to a requestor's window that has
    // gone, come through here as type 0 and match no branch.
    const uint8_t type = event->response_type & 0x7F;
    // The server assigns an extension's event numbers, so this one cannot be a constant in the
    // switch on type.
    if (type == xfixes_first_event_ + XCB_XFIXES_SELECTION_NOTIFY) {
      auto* e = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event);
      // Another program copied: ask it for the text. Our own taking is not news.
      if (e->selection == clipboard_ && e->owner != window_ && e->owner != XCB_WINDOW_NONE) {
        Request(utf8_string_, e->selection_timestamp);
      }
    } else if (type == XCB_SELECTION_NOTIFY) {
      OnSelectionNotify(reinterpret_cast<xcb_selection_notify_event_t*>(event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
      OnPropertyNotify(reinterpret_cast<xcb_property_notify_event_t*>(event));
    } else if (type == XCB_SELECTION_REQUEST) {
      OnSelectionRequest(reinterpret_cast<xcb_selection_request_event_t*>(event));
    } else if (type == XCB_SELECTION_CLEAR) {
      auto* e = reinterpret_cast<xcb_selection_clear_event_t*>(event);
      // Later requests are then refused, but increments already under way go on, since each
      // Outgoing holds its own copy of the data.
      if (e->selection == clipboard_) owned_.reset();
    }
  }

  // ---- Reading what another program copied ----------------------------------------------

  void Request(xcb_atom_t target, xcb_timestamp_t time) {
    // Replaces any transfer still running: a newer copy makes the older one worthless. The
    // property is deleted first, so that nothing left from before can be taken for the new answer.
    incoming_ = Incoming{target, XCB_ATOM_NONE, false, std::string(), false, Clock::now()};
    request_time_ = time;
    xcb_delete_property(connection_.get(), window_, transfer_);
    xcb_convert_selection(connection_.get(), window_, clipboard_, target, transfer_, time);
  }

  void OnSelectionNotify(xcb_selection_notify_event_t* e) {
    if (e->requestor != window_ || e->selection != clipboard_ || !incoming_) return;
    if (e->property == XCB_ATOM_NONE) {
      // An owner that has no UTF-8 may still have Latin-1.
      if (incoming_->target == utf8_string_) {
        // Asks with the same time, so the second question still refers to the ownership that was
        // announced. A refusal of STRING as well ends the attempt, and nothing is reported.
        Request(XCB_ATOM_STRING, request_time_);
      } else {
        incoming_.reset();
      }
      return;
    }
    xcb_atom_t type = XCB_ATOM_NONE;
    size_t length = 0;
    if (!ReadTransfer(&type, &length)) return;
    if (type == incr_) {
      // The owner sends in pieces, each after we delete the last; the delete just made
      // starts it.
      incoming_->incremental = true;
      incoming_->data.clear();
      return;
    }
    Deliver();
  }

  // Three conversations share this event: the time stamp asked for by Take, the next incoming
  // piece, and a requestor's deletion that asks for the next outgoing piece. A new value of the
  // transfer property before incremental is set is ignored, because SelectionNotify announces that
  // one.
  void OnPropertyNotify(xcb_property_notify_event_t* e) {
    if (e->window == window_ && e->atom == clock_ && e->state == XCB_PROPERTY_NEW_VALUE) {
      TakeOwnership(e->time);
      return;
    }
    if (e->window == window_ && e->atom == transfer_ && e->state == XCB_PROPERTY_NEW_VALUE &&
        incoming_ && incoming_->incremental) {
      xcb_atom_t type = XCB_ATOM_NONE;
      size_t length = 0;
      if (!ReadTransfer(&type, &length)) return;
      // A piece of nothing ends it.
      if (length == 0) Deliver();
      return;
    }
    if (e->state == XCB_PROPERTY_DELETE) {
      auto it = outgoing_.find({e->window, e->atom});
      if (it != outgoing_.end()) SendNextPiece(it);
    }
  }

  // Reads (and deletes) the transfer property into incoming_, keeping what fits under the
  // cap; |*length| is the size of what the owner put there. False when it is gone.
  bool ReadTransfer(xcb_atom_t* type, size_t* length) {
    xcb_connection_t* c = connection_.get();
    // A little more than the cap, so that text beyond it shows as cut.
    const uint32_t longs = static_cast<uint32_t>((kMaxTextBytes + 8) / 4);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window_, transfer_, XCB_GET_PROPERTY_TYPE_ANY, 0, longs),
        nullptr));
    if (!reply) {
      incoming_.reset();
      return false;
    }
    *type = reply->type;
    const size_t read = static_cast<size_t>(xcb_get_property_value_length(reply.get()));
    *length = read + reply->bytes_after;
    // Not all of it was read, so it was not deleted: delete it, or the owner waits.
    if (reply->bytes_after > 0) {
      incoming_->truncated = true;
      xcb_delete_property(c, window_, transfer_);
    }
    // Each piece restarts the stall timer, so a slow but steady owner is not cut off.
    incoming_->last = Clock::now();
    if (reply->type == incr_) return true;
    // An empty closing piece does not change the type, so the one that came with the text decides
    // the conversion.
    if (read > 0) incoming_->type = reply->type;
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    // The store stops at the cap plus 8 bytes. With 3 bytes more than the cap held, room is 5, so
    // a piece of 4096 adds 5 and marks the text as cut. Once room is 0, pieces are still read and
    // deleted, or the owner could not reach its end.
    const size_t room = kMaxTextBytes + 8 - std::min(incoming_->data.size(), kMaxTextBytes + 8);
    if (read > room) incoming_->truncated = true;
    incoming_->data.append(value, std::min(read, room));
    return true;
  }

  // Ends the transfer before calling out, on the clipboard thread. The cap is applied again after
  // conversion because Latin-1 can double in size as UTF-8: text exactly at the cap and made only
  // of accented letters would come out twice as long.
  void Deliver() {
    Incoming in = std::move(*incoming_);
    incoming_.reset();
    std::string text = in.type == XCB_ATOM_STRING ? Latin1ToUtf8(in.data) : base::MendUTF8(in.data);
    const std::string_view kept = base::UTF8Prefix(text, kMaxTextBytes);
    const bool truncated = in.truncated || kept.size() < text.size();
    text.resize(kept.size());
    delegate_->OnClipboardText(text, truncated);
  }

  // ---- Serving what the host set ----------------------------------------------------------

  // The selection is taken with a real server time (ICCCM): a zero-length change of a
  // property of our own brings one.
  void Take(std::string text) {
    taking_ = std::move(text);
    // Appending zero bytes leaves the property's content alone but still raises the event that
    // carries the server's time.
    xcb_change_property(connection_.get(), XCB_PROP_MODE_APPEND, window_, clock_, XCB_ATOM_STRING,
                        8, 0, nullptr);
  }

  void TakeOwnership(xcb_timestamp_t time) {
    if (!taking_) return;
    xcb_connection_t* c = connection_.get();
    xcb_set_selection_owner(c, window_, clipboard_, time);
    // The server silently ignores a request whose time is older than the last change of owner, so
    // the result is read back. owned_ is set only once the window is known to hold the selection.
    XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
    if (!owner || owner->owner != window_) {
      LOG(WARNING) << "Could not take the clipboard to paste the helper's text";
      taking_.reset();
      return;
    }
    owned_ = Owned{std::move(*taking_), time};
    taking_.reset();
  }

  void OnSelectionRequest(xcb_selection_request_event_t* e) {
    xcb_connection_t* c = connection_.get();
    xcb_selection_notify_event_t reply = {};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = e->time;
    reply.requestor = e->requestor;
    reply.selection = e->selection;
    reply.target = e->target;
    // Stays none unless a branch below stores the data, and none tells the requestor that it was
    // refused: a target not offered, or text no longer owned.
    reply.property = XCB_ATOM_NONE;
    // Old clients name no property: the target is the property then.
    const xcb_atom_t property = e->property != XCB_ATOM_NONE ? e->property : e->target;
    if (e->selection == clipboard_ && owned_ && e->owner == window_) {
      if (e->target == targets_) {
        const xcb_atom_t offered[] = {targets_, timestamp_,  utf8_string_,
                                      text_,    text_plain_, XCB_ATOM_STRING};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, e->requestor, property, XCB_ATOM_ATOM, 32,
                            std::size(offered), offered);
        reply.property = property;
      } else if (e->target == timestamp_) {
        // Answers with the time the selection was taken, as TakeOwnership kept it.
        const uint32_t time = owned_->since;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, e->requestor, property, XCB_ATOM_INTEGER, 32,
                            1, &time);
        reply.property = property;
      } else if (e->target == utf8_string_ || e->target == text_ || e->target == text_plain_) {
        // Whichever of the three names was asked for, the data is labelled UTF8_STRING, which
        // states its real encoding.
        Send(e->requestor, property, utf8_string_, owned_->text);
        reply.property = property;
      } else if (e->target == XCB_ATOM_STRING) {
        Send(e->requestor, property, XCB_ATOM_STRING, Utf8ToLatin1(owned_->text));
        reply.property = property;
      }
    }
    xcb_send_event(c, 0, e->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&reply));
  }

  void Send(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, std::string data) {
    xcb_connection_t* c = connection_.get();
    if (data.size() <= max_chunk_) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                          static_cast<uint32_t>(data.size()), data.data());
      return;
    }
    // Too large for one request: the requestor deletes each piece to ask for the next.
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the INCR property is written; otherwise the requestor could delete it before
    // we listen, and the transfer would never start.
    xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &events);
    const uint32_t size = static_cast<uint32_t>(data.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    // Keyed by window and property, so one window can run several transfers at once; a new request
    // for the same pair replaces the old one.
    outgoing_[{requestor, property}] = Outgoing{type, std::move(data), 0, false, Clock::now()};
  }

  // Runs once for each deletion by the requestor. With chunks of 4096, a text of 100000 bytes goes
  // out as 24 full pieces and one of 1696, then an empty one that marks the end. The deletion of
  // that empty piece finds finished set and drops the entry.
  void SendNextPiece(std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing>::iterator it) {
    xcb_connection_t* c = connection_.get();
    Outgoing& out = it->second;
    if (out.finished) {
      Forget(it);
      return;
    }
    const size_t length = std::min(max_chunk_, out.data.size() - out.sent);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->first.first, it->first.second, out.type, 8,
                        static_cast<uint32_t>(length), out.data.data() + out.sent);
    out.sent += length;
    out.finished = length == 0;
    out.last = Clock::now();
  }

  void Forget(std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing>::iterator it) {
    // Copied out first, because erasing the entry invalidates the iterator.
    const xcb_window_t requestor = it->first.first;
    outgoing_.erase(it);
    for (const auto& [key, out] : outgoing_) {
      if (key.first == requestor) return;
    }
    // No transfer left to that window: its property changes are no longer ours to hear.
    const uint32_t none = 0;
    // An event mask is kept per client, so this clears only our own interest and leaves the
    // requestor's untouched.
    xcb_change_window_attributes(connection_.get(), requestor, XCB_CW_EVENT_MASK, &none);
  }

  void DropStalledTransfers() {
    const Clock::time_point now = Clock::now();
    if (incoming_ && now - incoming_->last > kTransferTimeout) {
      LOG(WARNING) << "The program that owns the clipboard stopped sending its text";
      incoming_.reset();
    }
    for (auto it = outgoing_.begin(); it != outgoing_.end();) {
      // Taken before Forget may erase the current entry; erasing from a map leaves its other
      // iterators valid.
      auto next = std::next(it);
      if (now - it->second.last > kTransferTimeout) Forget(it);
      it = next;
    }
  }

  struct Owned {
    std::string text;
    xcb_timestamp_t since = 0;
  };

  const std::string display_;
  const size_t max_piece_;
  ScopedXcbConnection connection_;
  std::unique_ptr<ScopedFd> wake_fd_;
  std::thread thread_;
  Delegate* delegate_ = nullptr;

  std::mutex mutex_;
  // Start sets it back to false before making the thread, so a thread started after a Stop does
  // not end at once.
  bool quit_ = false;                        // guarded by mutex_
  std::optional<std::string> pending_text_;  // guarded by mutex_

  // Set in Start, then the thread's.
  uint8_t xfixes_first_event_ = 0;
  xcb_window_t window_ = 0;
  size_t max_chunk_ = 0;
  xcb_atom_t clipboard_ = 0, utf8_string_ = 0, targets_ = 0, timestamp_ = 0, incr_ = 0, text_ = 0,
             text_plain_ = 0, transfer_ = 0, clock_ = 0;

  // The thread's.
  std::optional<Incoming> incoming_;
  xcb_timestamp_t request_time_ = 0;
  // Holds text between Take and TakeOwnership, while the server's time is awaited; owned_ keeps
  // serving the previous text meanwhile.
  std::optional<std::string> taking_;
  std::optional<Owned> owned_;
  std::map<std::pair<xcb_window_t, xcb_atom_t>, Outgoing> outgoing_;
};

}  // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::Create(const std::string& display, size_t max_piece) {
  return std::make_unique<X11ClipboardImpl>(display, max_piece);
}

}  // namespace duvazedi
