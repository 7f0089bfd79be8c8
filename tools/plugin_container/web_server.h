// Serves the local user's page on 127.0.0.1 and bridges one page at a time to the plug-in
// over a WebSocket, on a thread of its own with its own GLib context.
//
// Only the page this run served opens the bridge (see page_gate.h for why): its first
// message must carry the ticket of the printed address, or the session key the ticket was
// traded for. The page's files themselves hold nothing secret and are served to any
// request that names this server as its Host (no other name: DNS rebinding); the bridge
// also needs the page's exact Origin. While one page is connected, another (a second tab)
// is told so and closed. Files come from the web root only (no "..", no symlinks out of
// it). Every request is answered from its head alone and the connection closed, so no
// body is read; connections are bounded as bounded_listener.h says.
//
// Start and Stop on the thread that made it; Send from any thread (after Stop it drops
// the text).
#ifndef TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_
#define TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/plugin_container/bounded_listener.h"
#include "tools/plugin_container/page_gate.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace duvazedi {

class PageBridge;
struct RequestHead;

class WebServer {
 public:
  // How the bridge refuses a page: {"op":"refused","why":WHY,"reason":TEXT}, then a close
  // with the code. WHY is "busy" (another page is connected: kRefusedReason), "used" (the
  // address's ticket again) or "unknown" (no secret of this run).
  static constexpr int kRefusedCloseCode = 4001;
  static constexpr int kNotThisPageCloseCode = 4003;
  static const char kRefusedReason[];
  // The largest message the page may send; its requests are a few hundred bytes.
  static constexpr size_t kMaxMessageBytes = 256 * 1024;

  // |bridge| (not owned) gets the page's events on the server's thread.
  WebServer(const std::string& web_root, PageBridge* bridge,
            BoundedListener::Limits limits = BoundedListener::Limits::ForThisProcess());
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Listens on 127.0.0.1:|port| (0: any free port). False with |error| on failure.
  bool Start(int port, std::string* error);
  void Stop();

  // The address to open, once: http://127.0.0.1:PORT/#ticket=...
  std::string url() const { return origin_ + "/#ticket=" + gate_.ticket(); }
  std::string origin() const { return origin_; }
  int port() const { return port_; }

  void Send(const std::string& text);

 private:
  void Run();
  // Server thread: sends what Send queued.
  static int SendQueued(void* data);

  void OnConnection(BoundedConnection* connection);
  void OnHead(BoundedConnection* connection, const RequestHead& head);
  void ServeFile(BoundedConnection* connection, const RequestHead& head);
  void Upgrade(BoundedConnection* connection, const RequestHead& head);
  static void OnMessage(SoupWebsocketConnection* websocket, int type, void* message, void* data);
  void OnHello(SoupWebsocketConnection* websocket, const std::string& text);
  void OnSocketClosed(SoupWebsocketConnection* websocket);
  // Answers with |status| and its one-line text, and closes.
  void Refuse(BoundedConnection* connection, int status);
  // Answers and closes. |head_only| leaves the body out (HEAD).
  void Respond(BoundedConnection* connection, int status, const char* content_type,
               const std::string& body, bool head_only = false);

  std::string web_root_;
  PageBridge* const bridge_;
  const BoundedListener::Limits limits_;
  PageGate gate_;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;

  std::mutex start_mutex_;
  std::condition_variable started_;
  bool start_done_ = false;
  bool start_ok_ = false;
  std::string start_error_;
  int requested_port_ = 0;

  int port_ = 0;
  std::string host_;    // "127.0.0.1:PORT"
  std::string origin_;  // "http://127.0.0.1:PORT"

  std::mutex outbox_mutex_;
  std::deque<std::string> outbox_;
  bool serving_ = false;  // the loop runs; Send wakes it

  // Server thread only.
  std::unique_ptr<BoundedListener> listener_;
  // WebSockets that have not said hello yet, and the connection under each.
  std::map<SoupWebsocketConnection*, BoundedConnection*> greeting_;
  SoupWebsocketConnection* page_ = nullptr;  // the page's, once it said hello
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_
