// The container's web server as a browser, a page of another site and a plain program
// meet it: the page's files, the gate of its bridge (the ticket once, then its key), one
// page at a time, requests answered from their heads, and connections that cannot pile up.
#include "tools/plugin_container/web_server.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/plugin_container/page_bridge.h"

namespace duvazedi {
namespace {

// Stands in for the plug-in behind the bridge and counts page events. The counters are plain ints
// because the bridge runs on the test thread's context, so no other thread is meant to touch them.
// The fields set in |hello| reach the page merged after the bridge's own "op" member, which the
// bridge test compares exactly.
class RecordingDelegate : public PageBridge::Delegate {
 public:
  NPObject* OnPageConnected(std::string* hello) override {
    ++connected;
    *hello = "{\"test\":true}";
    return nullptr;
  }
  void OnPageClosed() override { ++closed; }
  void SendToPage(const std::string& text) override {
    // Null until SetUp has built the server, because the bridge needs this delegate first; text
    // sent before that is dropped.
    if (server) server->Send(text);
  }
  NPP instance() override { return nullptr; }

  WebServer* server = nullptr;
  int connected = 0;
  int closed = 0;
};

// A plain TCP client: it sends exactly what it is given.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval wait{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(fd_); }

  bool connected() const { return connected_; }
  // Open, and nothing has come.
  bool Waiting() {
    char byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), send(fd_, bytes.data(), bytes.size(), 0));
  }
  // Everything until the server closes (or 10 s pass); "timeout" if it never did.
  std::string ReadToEnd() {
    std::string out;
    char buffer[4096];
    while (true) {
      const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n > 0) {
        out.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return out + "timeout";
      return out;
    }
  }

 private:
  const int fd_;
  bool connected_ = false;
};

int StatusOf(const std::string& response) {
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(response.c_str() + 9) : 0;
}

// What the bridge said to a WebSocket client before it settled: the messages, and
// whether it is still open.
struct BridgeVisit {
  std::string error;  // the handshake failed
  std::vector<std::string> messages;
  SoupWebsocketConnection* connection = nullptr;  // when kept open
  unsigned short close_code = 0;

  std::string Op(size_t i) const {
    if (i >= messages.size()) return "";
    JsonParser* parser = json_parser_new();
    std::string op;
    if (json_parser_load_from_data(parser, messages[i].c_str(), -1, nullptr)) {
      JsonObject* object = json_node_get_object(json_parser_get_root(parser));
      op = json_object_get_string_member_with_default(object, "op", "");
      if (op == "refused") op += ":" + std::string(json_object_get_string_member(object, "why"));
    }
    g_object_unref(parser);
    return op;
  }
};

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv_web_server_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root_ = dir;
    std::ofstream(root_ + "/index.html") << "<!doctype html><title>page</title>";
    std::ofstream(root_ + "/../zv_web_server_test_outside.txt") << "secret";
    ASSERT_EQ(0, symlink((root_ + "/../zv_web_server_test_outside.txt").c_str(),
                         (root_ + "/escape.txt").c_str()));
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bridge_ = std::make_unique<PageBridge>(context_, &delegate_);
    session_ = soup_session_new();
    // Loopback needs no proxy; the system resolver would also run on a GIO worker thread.
    soup_session_set_proxy_resolver(session_, nullptr);
  }

  void Start(BoundedListener::Limits limits = {16, std::chrono::seconds(5)}) {
    server_ = std::make_unique<WebServer>(root_, bridge_.get(), limits);
    delegate_.server = server_.get();
    std::string error;
    ASSERT_TRUE(server_->Start(0, &error)) << error;
  }

  void TearDown() override {
    g_object_unref(session_);
    if (server_) server_->Stop();
    server_.reset();
    while (g_main_context_iteration(context_, FALSE)) {
    }
    bridge_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    unlink((root_ + "/index.html").c_str());
    unlink((root_ + "/escape.txt").c_str());
    unlink((root_ + "/../zv_web_server_test_outside.txt").c_str());
    rmdir(root_.c_str());
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
  std::string Ticket() const { return server_->url().substr(server_->url().find('=') + 1); }

  std::string Request(const std::string& bytes) {
    RawClient client(server_->port());
    EXPECT_TRUE(client.connected());
    client.Send(bytes);
    return client.ReadToEnd();
  }
  std::string Get(const std::string& path, const std::string& host = "") {
    return Request("GET " + path + " HTTP/1.1\r\nHost: " + (host.empty() ? Host() : host) +
                   "\r\nCookie: zv_page=anything\r\n\r\n");
  }

  // Opens a WebSocket to the bridge with |origin|, sends |hello| and collects what comes
  // until the plug-in's hello, a refusal or the close. |keep| keeps it open.
  BridgeVisit Visit(const std::string& origin, const std::string& hello, bool keep = false) {
    SoupMessage* msg = soup_message_new("GET", ("http://" + Host() + "/_bridge").c_str());
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Cookie",
                                 "zv_page=anything");
    BridgeVisit visit;
    bool done = false;
    struct Pending {
      BridgeVisit* visit;
      bool* done;
    } pending{&visit, &done};
    soup_session_websocket_connect_async(
        session_, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          pending->visit->connection =
              soup_session_websocket_connect_finish(SOUP_SESSION(source), async, &error);
          if (error) {
            pending->visit->error = error->message;
            g_error_free(error);
          }
          *pending->done = true;
        },
        &pending);
    Spin([&] { return done; });
    g_object_unref(msg);
    if (!visit.connection) return visit;
    SoupWebsocketConnection* connection = visit.connection;
    g_signal_connect(connection, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, int, GBytes* message, gpointer data) {
                       gsize size = 0;
                       const char* text =
                           static_cast<const char*>(g_bytes_get_data(message, &size));
                       static_cast<BridgeVisit*>(data)->messages.emplace_back(text, size);
                     }),
                     &visit);
    if (!hello.empty()) soup_websocket_connection_send_text(connection, hello.c_str());
    auto settled = [&] {
      const std::string last = visit.Op(visit.messages.size() - 1);
      return last == "hello" || last.rfind("refused", 0) == 0 ||
             soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED;
    };
    Spin(settled);
    g_signal_handlers_disconnect_by_data(connection, &visit);
    if (keep) return visit;
    Spin([&] {
      return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED ||
             visit.Op(visit.messages.size() - 1) == "hello";
    });
    if (soup_websocket_connection_get_state(connection) != SOUP_WEBSOCKET_STATE_CLOSED) {
      soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    }
    Spin([&] {
      return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED;
    });
    visit.close_code = soup_websocket_connection_get_close_code(connection);
    g_object_unref(connection);
    visit.connection = nullptr;
    return visit;
  }

  std::string Hello(const std::string& member, const std::string& value) {
    return "{\"op\":\"hello\",\"" + member + "\":\"" + value + "\"}";
  }

  // Serves this thread's context (where the bridge and the client run) until |done|.
  template <typename Done>
  void Spin(Done done) {
    // The clock counts microseconds, so this is 10 * 1,000,000, ten seconds ahead. Spin does not
    // report whether |done| came true; callers check the outcome themselves.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
  }

  std::string root_;
  GMainContext* context_ = nullptr;
  RecordingDelegate delegate_;
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<WebServer> server_;
  SoupSession* session_ = nullptr;
};

TEST_F(WebServerTest, TheFilesNeedNoSecretOnlyThisHostsName) {
  Start();
  EXPECT_EQ(0u, server_->url().find(server_->origin() + "/#ticket="));
  const std::string page = Get("/");
  EXPECT_EQ(200, StatusOf(page));
  EXPECT_NE(std::string::npos, page.find("\r\n\r\n<!doctype html><title>page</title>"));
  EXPECT_NE(std::string::npos, page.find("frame-ancestors 'none'"));
  EXPECT_NE(std::string::npos, page.find("Connection: close\r\n"));
  EXPECT_EQ(std::string::npos, page.find("Set-Cookie"));
  const std::string head = Request("HEAD / HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n");
  EXPECT_EQ(200, StatusOf(head));
  EXPECT_EQ(head.size(), head.find("\r\n\r\n") + 4) << "no body for HEAD";

  // Another name for this machine is another site (DNS rebinding).
  EXPECT_EQ(403, StatusOf(Get("/", "localhost:" + std::to_string(server_->port()))));
  for (const char* path : {"/escape.txt", "/%2e%2e/zv_web_server_test_outside.txt",
                           "/../zv_web_server_test_outside.txt", "/missing.js", "/_bridge/"}) {
    EXPECT_EQ(404, StatusOf(Get(path))) << path;
  }
}

TEST_F(WebServerTest, RequestsAreAnsweredFromTheirHeadAlone) {
  Start();
  const std::string host = "Host: " + Host() + "\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } kCases[] = {
      {"two Host headers", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"an absolute URI", "GET http://" + Host() + "/ HTTP/1.1\r\n" + host + "\r\n", 400},
      // The body is never sent: the answer must not wait for it.
      {"a 256 MB body announced",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 268435456\r\n\r\n", 413},
      {"a chunked body", "POST /_bridge HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
       413},
      {"a head past 8 KB",
       "GET / HTTP/1.1\r\n" + host + "X-Pad: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const auto& c : kCases) {
    const gint64 start = g_get_monotonic_time();
    EXPECT_EQ(c.status, StatusOf(Request(c.request))) << c.name;
    EXPECT_LT(g_get_monotonic_time() - start, 4 * G_USEC_PER_SEC) << c.name << ": it waited";
  }
}

TEST_F(WebServerTest, OnlyTheTicketOrItsKeyOpensTheBridgeAndOnePageAtATime) {
  Start();
  const std::string origin = server_->origin();
  // Browsers of other sites say where they come from; the check is exact.
  EXPECT_NE("", Visit("http://evil.example", Hello("ticket", Ticket())).error);
  EXPECT_NE("", Visit("HTTP://" + Host(), Hello("ticket", Ticket())).error);
  // A plain program forges the Origin, and any cookie, but has no secret.
  for (const std::string& hello :
       {std::string(), Hello("ticket", std::string(64, '0')), Hello("session", Ticket()),
        std::string("{\"op\":\"get\",\"name\":\"state\"}")}) {
    if (hello.empty()) continue;  // saying nothing is the deadline's (below)
    BridgeVisit visit = Visit(origin, hello);
    EXPECT_EQ("refused:unknown", visit.Op(0)) << hello;
    EXPECT_EQ(WebServer::kNotThisPageCloseCode, visit.close_code);
  }
  EXPECT_EQ(0, delegate_.connected);

  BridgeVisit page = Visit(origin, Hello("ticket", Ticket()), /*keep=*/true);
  ASSERT_NE(nullptr, page.connection) << page.error;
  ASSERT_EQ(2u, page.messages.size());
  EXPECT_EQ("session", page.Op(0));
  EXPECT_EQ("{\"op\":\"hello\",\"test\":true}", page.messages[1]);
  const std::string key = page.messages[0].substr(page.messages[0].find("\"key\":\"") + 7, 64);
  EXPECT_EQ(1, delegate_.connected);

  // While it is connected, nothing else is, even with the right key (a second tab).
  for (const std::string& hello : {Hello("session", key), Hello("ticket", Ticket())}) {
    BridgeVisit second = Visit(origin, hello);
    EXPECT_EQ("refused:busy", second.Op(0));
    EXPECT_NE(std::string::npos, second.messages[0].find(WebServer::kRefusedReason));
    EXPECT_EQ(WebServer::kRefusedCloseCode, second.close_code);
  }
  EXPECT_EQ(1, delegate_.connected);

  soup_websocket_connection_close(page.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  Spin([&] { return delegate_.closed == 1; });
  EXPECT_EQ(1, delegate_.closed);
  g_object_unref(page.connection);
  // The address worked once; its key opens the bridge again (the page reloaded).
  EXPECT_EQ("refused:used", Visit(origin, Hello("ticket", Ticket())).Op(0));
  BridgeVisit reload = Visit(origin, Hello("session", key));
  ASSERT_EQ(1u, reload.messages.size());
  EXPECT_EQ("hello", reload.Op(0));
  EXPECT_EQ(2, delegate_.connected);
}

TEST_F(WebServerTest, AFloodOfIdleConnectionsDropsTheOldestAndKeepsNeitherPageOut) {
  Start({4, std::chrono::seconds(60)});  // no deadline comes into it
  BridgeVisit page = Visit(server_->origin(), Hello("ticket", Ticket()), /*keep=*/true);
  ASSERT_NE(nullptr, page.connection) << page.error;

  // Ten times the limit: the oldest go as new ones come, so the page loads at once while
  // the newest are still open.
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(server_->port()));
  for (int i = 0; i < 36; ++i) EXPECT_EQ("", flood[i]->ReadToEnd()) << i;
  for (int i = 36; i < 40; ++i) EXPECT_TRUE(flood[i]->Waiting()) << i;
  EXPECT_EQ(200, StatusOf(Get("/")));
  // The page's bridge is held: the flood did not touch it.
  EXPECT_EQ(SOUP_WEBSOCKET_STATE_OPEN, soup_websocket_connection_get_state(page.connection));
  EXPECT_EQ(0, delegate_.closed);
  soup_websocket_connection_close(page.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  Spin([&] { return delegate_.closed == 1; });
  g_object_unref(page.connection);
}

TEST_F(WebServerTest, IdleHalfSentAndSilentConnectionsAreDroppedAtTheirDeadline) {
  Start({16, std::chrono::milliseconds(1500)});
  BridgeVisit page = Visit(server_->origin(), Hello("ticket", Ticket()), /*keep=*/true);
  ASSERT_NE(nullptr, page.connection) << page.error;

  RawClient idle(server_->port());
  RawClient half(server_->port());
  half.Send("GET / HTTP/1.1\r\nHost: " + Host() + "\r\n");
  BridgeVisit silent = Visit(server_->origin(), "", /*keep=*/true);
  ASSERT_NE(nullptr, silent.connection) << silent.error;
  EXPECT_EQ("", idle.ReadToEnd());
  EXPECT_EQ("", half.ReadToEnd());
  Spin([&] {
    return soup_websocket_connection_get_state(silent.connection) == SOUP_WEBSOCKET_STATE_CLOSED;
  });
  EXPECT_EQ(SOUP_WEBSOCKET_STATE_CLOSED, soup_websocket_connection_get_state(silent.connection));
  g_object_unref(silent.connection);

  // The page's bridge has no deadline once it said hello.
  EXPECT_EQ(SOUP_WEBSOCKET_STATE_OPEN, soup_websocket_connection_get_state(page.connection));
  EXPECT_EQ(0, delegate_.closed);
  soup_websocket_connection_close(page.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  Spin([&] { return delegate_.closed == 1; });
  g_object_unref(page.connection);
}

}  // namespace
}  // namespace duvazedi
