// TCP connections on 127.0.0.1 for a server on one GLib context, kept within bounds that no
// client (another local user among them) can push the process past:
// - at most |max_connections| are open at once, well below the descriptor limit; one more
//   drops the oldest that is not held (the page's bridge is held), so accepting always goes
//   on and a flood of idle connections cannot keep the page out for long;
// - a connection that is not held is dropped |deadline| after it was accepted: an idle
//   client, a request sent a byte at a time, a reader that never reads;
// - when the process is out of descriptors, accepting pauses a moment and goes on, rather
//   than spinning on a listener that stays readable or stopping for good.
//
// Everything runs on the context's thread. A connection belongs to the listener; its user
// learns of its end through set_on_close, whichever side ends it.
#ifndef TOOLS_PLUGIN_CONTAINER_BOUNDED_LISTENER_H_
#define TOOLS_PLUGIN_CONTAINER_BOUNDED_LISTENER_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>

typedef struct _GAsyncResult GAsyncResult;
typedef struct _GCancellable GCancellable;
typedef struct _GMainContext GMainContext;
typedef struct _GObject GObject;
typedef struct _GSocket GSocket;
typedef struct _GSocketConnection GSocketConnection;
typedef struct _GSource GSource;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace duvazedi {

class BoundedListener;

class BoundedConnection {
 public:
  // A request head longer than this is refused; browsers send a few hundred bytes.
  static constexpr size_t kMaxHeadBytes = 8192;

  enum class HeadResult { kHead, kTooLarge, kEnded };
  using HeadCallback = std::function<void(HeadResult result, const std::string& head)>;
  using Closure = std::function<void()>;

  BoundedConnection(const BoundedConnection&) = delete;
  BoundedConnection& operator=(const BoundedConnection&) = delete;

  // Reads until the request head is complete.
  void ReadHead(HeadCallback done);
  // Writes |bytes|, then runs |done| (may be null) unless the connection ended first.
  void Write(std::string bytes, Closure done);
  // A WebSocket over the connection, owned by it; null if the client sent anything after
  // its head. |origin| is the page's, |max_message_bytes| bounds what one message may be.
  SoupWebsocketConnection* UpgradeToWebSocket(const std::string& origin, size_t max_message_bytes);
  // Exempts it from the deadline and from being dropped for a newer connection.
  void Hold();
  // Ends it: reads and writes stop, the socket is shut down, and its descriptor is closed
  // once nothing uses it. The connection may be gone when this returns.
  void Close();
  void set_on_close(Closure on_close) { on_close_ = std::move(on_close); }

 private:
  friend class BoundedListener;
  class Entry;

  BoundedConnection(BoundedListener* listener, GSocket* socket);
  ~BoundedConnection();

  static void OnRead(GObject* source, GAsyncResult* result, void* data);
  static void OnWritten(GObject* source, GAsyncResult* result, void* data);
  static void OnWebSocketClosed(SoupWebsocketConnection* websocket, void* data);
  static int OnDeadline(void* data);
  void ContinueHead();
  void EndHead(HeadResult result, const std::string& head);
  // Hands the connection back to the listener once it is closed and nothing uses it.
  void MaybeFinish();

  BoundedListener* listener_;
  GSocket* socket_;
  GSocketConnection* connection_;
  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
  SoupWebsocketConnection* websocket_ = nullptr;
  HeadCallback head_done_;
  std::string read_buffer_;
  std::string received_;  // read and not yet taken as a head
  std::string write_buffer_;
  Closure write_done_;
  Closure on_close_;
  int pending_ = 0;  // reads and writes under way
  int depth_ = 0;    // calls into it under way
  bool held_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

class BoundedListener {
 public:
  struct Limits {
    size_t max_connections;
    std::chrono::milliseconds deadline;
    // An eighth of this process's descriptor limit (at most 64), and 5 s.
    static Limits ForThisProcess();
  };
  using OnConnection = std::function<void(BoundedConnection* connection)>;

  BoundedListener(GMainContext* context, Limits limits, OnConnection on_connection);
  BoundedListener(const BoundedListener&) = delete;
  BoundedListener& operator=(const BoundedListener&) = delete;
  // Closes every connection and waits, serving the context, until they let go.
  ~BoundedListener();

  // Listens on 127.0.0.1:|port| (0: a free port). False with |error| on failure.
  bool Listen(int port, std::string* error);
  int port() const { return port_; }
  size_t connections() const { return connections_.size(); }

 private:
  friend class BoundedConnection;

  static int OnIncoming(GSocket* socket, int condition, void* data);
  static int OnResume(void* data);
  void WatchIncoming();
  void PauseAccepting(unsigned milliseconds);
  void Adopt(GSocket* socket);
  void Finished(BoundedConnection* connection);

  GMainContext* const context_;
  const Limits limits_;
  const OnConnection on_connection_;
  GSocket* socket_ = nullptr;
  GSource* incoming_ = nullptr;
  GSource* resume_ = nullptr;
  int port_ = 0;
  std::list<BoundedConnection*> connections_;  // oldest first; owned
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_BOUNDED_LISTENER_H_
