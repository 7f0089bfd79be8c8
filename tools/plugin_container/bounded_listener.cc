/*
 * Accepts TCP sockets on a GLib main context and carries each through asynchronous head reads,
 * writes or a WebSocket until it is closed and idle. The listening source passes an accepted
 * socket to Adopt, which makes room, creates the connection and gives it to the user's callback.
 * Ending has two stages: Close marks the connection and cancels its work, and MaybeFinish releases
 * it once no operation, WebSocket or nested call is left. For this to hold, the callbacks GLib
 * makes into a connection open an Entry before they do anything that might close it.
 */
#include "tools/plugin_container/bounded_listener.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <algorithm>

#include "tools/plugin_container/request_head.h"

namespace duvazedi {
namespace {

// Connections waiting to be accepted; a burst beyond it is refused by the kernel.
constexpr int kBacklog = 128;
// Accepted in one turn of the loop, so that closing the old ones keeps pace.
constexpr int kAcceptsPerTurn = 16;

}  // namespace

// Marks a call into the connection, from GLib or from its user; the connection is handed
// back to the listener only once the outermost one returns.
class BoundedConnection::Entry {
 public:
  // Entries nest: OnDeadline raises the depth to 1 and its call to Close to 2, so the end of Close
  // cannot delete the object OnDeadline still uses.
  explicit Entry(BoundedConnection* connection) : connection_(connection) { ++connection_->depth_; }
  ~Entry() {
    // This may delete the connection. Declare the Entry first in a function, so that it is
    // destroyed after the other locals.
    if (--connection_->depth_ == 0) connection_->MaybeFinish();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

 private:
  BoundedConnection* const connection_;
};

// Takes over the caller's reference to the socket. The deadline runs from here, not from the first
// read.
BoundedConnection::BoundedConnection(BoundedListener* listener, GSocket* socket)
    : listener_(listener),
      socket_(socket),
      connection_(g_socket_connection_factory_create_connection(socket)),
      cancellable_(g_cancellable_new()) {
  deadline_ = g_timeout_source_new(static_cast<guint>(listener->limits_.deadline.count()));
  g_source_set_callback(deadline_, &BoundedConnection::OnDeadline, this, nullptr);
  g_source_attach(deadline_, listener->context_);
}

BoundedConnection::~BoundedConnection() {
  if (deadline_) {
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
  }
  if (websocket_) {
    g_signal_handlers_disconnect_by_data(websocket_, this);
    g_object_unref(websocket_);
  }
  g_object_unref(cancellable_);
  // The last reference closes the socket, and with it the descriptor.
  g_object_unref(connection_);
  g_object_unref(socket_);
}

// The head may already be in received_, in which case the callback runs before this returns. Only
// one head read may be under way, since the callback and the buffer are single members. On a
// closed connection the callback is dropped without being called.
void BoundedConnection::ReadHead(HeadCallback done) {
  Entry entry(this);
  if (closed_) return;
  head_done_ = std::move(done);
  ContinueHead();
}

void BoundedConnection::ContinueHead() {
  const size_t length = RequestHeadLength(received_);
  if (length > 0) {
    const std::string head = received_.substr(0, length);
    // Bytes after the head stay for the next ReadHead; they also make UpgradeToWebSocket refuse.
    received_.erase(0, length);
    EndHead(HeadResult::kHead, head);
    return;
  }
  if (received_.size() >= kMaxHeadBytes) {
    EndHead(HeadResult::kTooLarge, std::string());
    return;
  }
  // Asks only for what still fits: with 8000 bytes received, at most 192 more. The check above
  // keeps the size above zero, as an empty read would look like the end of the stream.
  read_buffer_.resize(kMaxHeadBytes - received_.size());
  // GLib gets a bare pointer to this object, so the count must keep it alive until OnRead has run.
  ++pending_;
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection_)),
                            read_buffer_.data(), read_buffer_.size(), G_PRIORITY_DEFAULT,
                            cancellable_, &BoundedConnection::OnRead, this);
}

// static
void BoundedConnection::OnRead(GObject* source, GAsyncResult* result, void* data) {
  auto* self = static_cast<BoundedConnection*>(data);
  Entry entry(self);
  // Counted down before the closed check, so that a cancelled read also lets the connection
  // finish.
  --self->pending_;
  const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (self->closed_) return;
  // Zero is the end of the stream and a negative value an error. The connection is not closed
  // here; that is left to the callback's user or the deadline.
  if (read <= 0) {
    self->EndHead(HeadResult::kEnded, std::string());
    return;
  }
  self->received_.append(self->read_buffer_.data(), static_cast<size_t>(read));
  self->ContinueHead();
}

void BoundedConnection::EndHead(HeadResult result, const std::string& head) {
  // Moved out first, so the callback can call ReadHead again without replacing the function that
  // is running.
  HeadCallback done = std::move(head_done_);
  head_done_ = nullptr;
  if (done) done(result, head);
}

void BoundedConnection::Write(std::string bytes, Closure done) {
  Entry entry(this);
  if (closed_) return;
  // GLib does not copy the bytes, so write_buffer_ must stay untouched until OnWritten; start no
  // second write before then.
  write_buffer_ = std::move(bytes);
  write_done_ = std::move(done);
  ++pending_;
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(connection_)),
                                  write_buffer_.data(), write_buffer_.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, &BoundedConnection::OnWritten, this);
}

// static
void BoundedConnection::OnWritten(GObject* source, GAsyncResult* result, void* data) {
  auto* self = static_cast<BoundedConnection*>(data);
  Entry entry(self);
  --self->pending_;
  const bool ok =
      g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
  if (self->closed_) return;
  if (!ok) {
    // The write's callback never runs in this case; the user hears of the failure through the
    // close callback.
    self->Close();
    return;
  }
  Closure done = std::move(self->write_done_);
  self->write_done_ = nullptr;
  if (done) done();
}

SoupWebsocketConnection* BoundedConnection::UpgradeToWebSocket(const std::string& origin,
                                                               size_t max_message_bytes) {
  // A client waits for the answer to its upgrade before it sends a frame.
  if (closed_ || websocket_ || !received_.empty()) return nullptr;
  GUri* uri = g_uri_parse((origin + "/_bridge").c_str(), G_URI_FLAGS_NONE, nullptr);
  websocket_ =
      soup_websocket_connection_new(G_IO_STREAM(connection_), uri, SOUP_WEBSOCKET_CONNECTION_SERVER,
                                    origin.c_str(), nullptr, nullptr);
  if (uri) g_uri_unref(uri);
  // The cast is needed because g_object_set takes variable arguments and reads this property as 64
  // bits.
  g_object_set(websocket_, "max-incoming-payload-size", static_cast<guint64>(max_message_bytes),
               nullptr);
  g_signal_connect(websocket_, "closed", G_CALLBACK(&BoundedConnection::OnWebSocketClosed), this);
  return websocket_;
}

// static
void BoundedConnection::OnWebSocketClosed(SoupWebsocketConnection* websocket, void* data) {
  auto* self = static_cast<BoundedConnection*>(data);
  Entry entry(self);
  g_signal_handlers_disconnect_by_data(websocket, self);
  self->Close();
  // Let go of it last: its user may still look at it in the close callback.
  g_object_unref(self->websocket_);
  // While this was set, MaybeFinish could not release the connection. Now the Entry above can,
  // when it goes out of scope.
  self->websocket_ = nullptr;
}

// Nothing undoes a hold. A held connection still counts towards max_connections.
void BoundedConnection::Hold() {
  held_ = true;
  if (deadline_) {
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
    deadline_ = nullptr;
  }
}

// static
int BoundedConnection::OnDeadline(void* data) {
  auto* self = static_cast<BoundedConnection*>(data);
  Entry entry(self);
  // Cleared before Close, which would otherwise destroy and release the source a second time; the
  // return value removes it from the context.
  g_source_unref(self->deadline_);
  self->deadline_ = nullptr;
  self->Close();
  return G_SOURCE_REMOVE;
}

void BoundedConnection::Close() {
  Entry entry(this);
  if (closed_) return;
  // Set before anything below can call back in, so that a nested Close or a late completion
  // returns early.
  closed_ = true;
  if (deadline_) {
    g_source_destroy(deadline_);
    g_source_unref(deadline_);
    deadline_ = nullptr;
  }
  // Our reads and writes end at once; a WebSocket's end when it sees the socket shut and
  // says "closed".
  g_cancellable_cancel(cancellable_);
  g_socket_shutdown(socket_, TRUE, TRUE, nullptr);
  head_done_ = nullptr;
  write_done_ = nullptr;
  // Moved out so that it runs once at most, even if it calls Close itself.
  Closure on_close = std::move(on_close_);
  on_close_ = nullptr;
  if (on_close) on_close();
}

void BoundedConnection::MaybeFinish() {
  if (!closed_ || pending_ > 0 || websocket_ || depth_ > 0 || finished_) return;
  finished_ = true;
  if (listener_) {
    listener_->Finished(this);  // deletes it
  } else {
    delete this;  // its listener went first (see ~BoundedListener)
  }
}

BoundedListener::Limits BoundedListener::Limits::ForThisProcess() {
  struct rlimit limit;
  size_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<size_t>(limit.rlim_cur);
  }
  // For example, 1024 descriptors give 128, cut to 64; 256 give 32; 16 give 2, raised to 4. An
  // unlimited or unreadable limit counts as 1024.
  return {std::clamp<size_t>(descriptors / 8, 4, 64), std::chrono::seconds(5)};
}

BoundedListener::BoundedListener(GMainContext* context, Limits limits, OnConnection on_connection)
    : context_(context), limits_(limits), on_connection_(std::move(on_connection)) {}

BoundedListener::~BoundedListener() {
  // The sources go first, so that the loop turns below accept nothing new.
  for (GSource* source : {incoming_, resume_}) {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  }
  if (socket_) {
    g_socket_close(socket_, nullptr);
    g_object_unref(socket_);
  }
  // Closed, a connection lets go once its cancelled reads and writes have come back,
  // which takes a turn or two of the loop.
  for (BoundedConnection* connection : std::list<BoundedConnection*>(connections_)) {
    connection->Close();
  }
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (!connections_.empty() && g_get_monotonic_time() < deadline) {
    // Does not block, so the two-second limit is checked even when nothing is ready.
    g_main_context_iteration(context_, FALSE);
  }
  // Whatever is still out there deletes itself when it comes back.
  for (BoundedConnection* connection : connections_) connection->listener_ = nullptr;
}

bool BoundedListener::Listen(int port, std::string* error) {
  GError* gerror = nullptr;
  socket_ =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &gerror);
  if (socket_) {
    // Accepting must not block the loop; OnIncoming relies on the would-block error to know that
    // the queue is empty.
    g_socket_set_blocking(socket_, FALSE);
    g_socket_set_listen_backlog(socket_, kBacklog);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    g_object_unref(loopback);
    const bool ok =
        g_socket_bind(socket_, address, TRUE, &gerror) && g_socket_listen(socket_, &gerror);
    g_object_unref(address);
    if (ok) {
      // Reads the port back, since for port 0 the kernel chose it. port_ stays 0 until every step
      // has worked and so serves as the success test below.
      GSocketAddress* local = g_socket_get_local_address(socket_, &gerror);
      if (local) {
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
        g_object_unref(local);
      }
    }
  }
  if (port_ == 0) {
    *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
             (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    if (socket_) g_object_unref(socket_);
    socket_ = nullptr;
    return false;
  }
  WatchIncoming();
  return true;
}

void BoundedListener::WatchIncoming() {
  incoming_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
  g_source_set_callback(incoming_, G_SOURCE_FUNC(&BoundedListener::OnIncoming), this, nullptr);
  g_source_attach(incoming_, context_);
}

// Swaps the listening source for a timer, so only one of incoming_ and resume_ is set at a time.
// Waiting clients stay in the kernel's queue meanwhile.
void BoundedListener::PauseAccepting(unsigned milliseconds) {
  g_source_destroy(incoming_);
  g_source_unref(incoming_);
  incoming_ = nullptr;
  resume_ = g_timeout_source_new(milliseconds);
  g_source_set_callback(resume_, &BoundedListener::OnResume, this, nullptr);
  g_source_attach(resume_, context_);
}

// static
int BoundedListener::OnResume(void* data) {
  auto* self = static_cast<BoundedListener*>(data);
  g_source_unref(self->resume_);
  self->resume_ = nullptr;
  self->WatchIncoming();
  return G_SOURCE_REMOVE;
}

// static
int BoundedListener::OnIncoming(GSocket*, int, void* data) {
  auto* self = static_cast<BoundedListener*>(data);
  // Clients left over after this many make the source ready again on the next turn.
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    // Dropped connections let go of their descriptors a turn later; until they have, at
    // most twice the limit are in use.
    if (self->connections_.size() >= 2 * self->limits_.max_connections) {
      self->PauseAccepting(10);
      return G_SOURCE_CONTINUE;  // destroyed already
    }
    GError* error = nullptr;
    GSocket* socket = g_socket_accept(self->socket_, nullptr, &error);
    if (!socket) {
      const bool drained = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (drained) return G_SOURCE_CONTINUE;
      // Out of descriptors or memory: the listener stays readable, so wait a moment.
      self->PauseAccepting(100);
      return G_SOURCE_CONTINUE;
    }
    self->Adopt(socket);
  }
  return G_SOURCE_CONTINUE;
}

void BoundedListener::Adopt(GSocket* socket) {
  // Closed connections stay in the list until their work has come back, so its size will not do:
  // with 4 open and 2 closing it is 6, but only 4 count against the limit.
  const size_t open = static_cast<size_t>(std::count_if(
      connections_.begin(), connections_.end(), [](BoundedConnection* c) { return !c->closed_; }));
  if (open >= limits_.max_connections) {
    auto oldest = std::find_if(connections_.begin(), connections_.end(),
                               [](BoundedConnection* c) { return !c->closed_ && !c->held_; });
    // Every open connection is held, so the newcomer is turned away instead.
    if (oldest == connections_.end()) {
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      return;
    }
    (*oldest)->Close();
  }
  auto* connection = new BoundedConnection(this, socket);
  // Listed before the user sees it, at the back, which keeps the oldest first for the search
  // above.
  connections_.push_back(connection);
  // Keeps the connection alive through the callback, which may close it straight away.
  BoundedConnection::Entry entry(connection);
  on_connection_(connection);
}

void BoundedListener::Finished(BoundedConnection* connection) {
  connections_.remove(connection);
  delete connection;
}

}  // namespace duvazedi
