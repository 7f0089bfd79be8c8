// Serves the local user's page on 127.0.0.1 and bridges one page at a time to the plug-in
// over a WebSocket (libsoup), on a thread of its own with its own GLib context.
//
// Only the page this run served may connect:
// - the printed address carries a one-use ticket; the first request with it gets a
//   session cookie (HttpOnly, SameSite=Strict) and is sent on to the clean address, so the
//   ticket is worth nothing afterwards and never reaches the page's own history;
// - every request needs that cookie and the Host this server listens as; the WebSocket
//   also needs the page's Origin;
// - while one page is connected, another one (a second tab) is told so and closed.
// Files come from the web root only (no "..", no symlinks out of it).
//
// Start and Stop on the thread that made it; Send from any thread.
#ifndef TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_
#define TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace duvazedi {

class PageBridge;

class WebServer {
 public:
  // The close code a refused second page gets, and what it is told.
  static constexpr int kRefusedCloseCode = 4001;
  static const char kRefusedReason[];

  // |bridge| (not owned) gets the page's events on the server's thread.
  WebServer(const std::string& web_root, PageBridge* bridge);
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();

  // Listens on 127.0.0.1:|port| (0: any free port). False with |error| on failure.
  bool Start(int port, std::string* error);
  void Stop();

  // The address to open: http://127.0.0.1:PORT/?ticket=...
  std::string url() const { return url_; }
  int port() const { return port_; }

  void Send(const std::string& text);

 private:
  static void HandleFile(SoupServer* server, SoupServerMessage* msg, const char* path, void* query,
                         void* data);
  static void CheckBridgeRequest(SoupServer* server, SoupServerMessage* msg, const char* path,
                                 void* query, void* data);
  static void HandleBridge(SoupServer* server, SoupServerMessage* msg, const char* path,
                           SoupWebsocketConnection* connection, void* data);
  static void OnMessage(SoupWebsocketConnection* connection, int type, void* message, void* data);
  static void OnClosed(SoupWebsocketConnection* connection, void* data);

  // Server thread: sends what Send queued.
  static int SendQueued(void* data);
  void Run();
  // Whether |msg| comes from the page this run served (cookie and Host).
  bool IsOurPage(SoupServerMessage* msg) const;
  void Respond(SoupServerMessage* msg, int status, const char* content_type,
               const std::string& body);

  const std::string web_root_;
  PageBridge* const bridge_;

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  std::thread thread_;

  std::mutex start_mutex_;
  std::condition_variable started_;
  bool start_done_ = false;
  bool start_ok_ = false;
  std::string start_error_;
  int requested_port_ = 0;

  int port_ = 0;
  std::string url_;
  std::string host_;    // "127.0.0.1:PORT"
  std::string origin_;  // "http://127.0.0.1:PORT"
  std::string ticket_;
  std::atomic<bool> ticket_used_{false};
  std::string session_;

  std::mutex outbox_mutex_;
  std::deque<std::string> outbox_;

  // Server thread only.
  SoupWebsocketConnection* page_ = nullptr;
};

}  // namespace duvazedi

#endif  // TOOLS_PLUGIN_CONTAINER_WEB_SERVER_H_
