// The container's web server as a browser (and a page of another site) meets it: the
// one-use ticket, the session cookie, the Host and Origin checks, the web root's
// bounds, and one page at a time on the bridge.
#include "tools/plugin_container/web_server.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <fstream>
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

// What one request got back. A status of 0 means that no HTTP answer arrived at all, so it cannot
// match an expected status.
struct Response {
  guint status = 0;
  std::string body;
  std::string set_cookie;
  std::string policy;
};

// Runs a real server on its own thread against a client and a PageBridge on the test thread. Plain
// file requests can block this thread, since the server answers them without it. Bridge traffic
// needs this thread's context to be served, so those steps go through Spin.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char dir[] = "/tmp/zv_web_server_test_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    root_ = dir;
    std::ofstream(root_ + "/index.html") << "<!doctype html><title>page</title>";
    // Lands beside the root, in /tmp. The file really exists, so a 404 for it shows the root's
    // bounds at work and not a missing file.
    std::ofstream(root_ + "/../zv_web_server_test_outside.txt") << "secret";
    ASSERT_EQ(0, symlink((root_ + "/../zv_web_server_test_outside.txt").c_str(),
                         (root_ + "/escape.txt").c_str()));
    // Pushed as the thread default before the session's asynchronous calls begin, so that their
    // callbacks are dispatched by iterating |context_|.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    bridge_ = std::make_unique<PageBridge>(context_, &delegate_);
    server_ = std::make_unique<WebServer>(root_, bridge_.get());
    delegate_.server = server_.get();
    std::string error;
    // Port 0 picks any free port, so test runs do not collide; Origin() is meaningful only after
    // this call.
    ASSERT_TRUE(server_->Start(0, &error)) << error;
    session_ = soup_session_new();
    // Loopback needs no proxy; the system resolver would also run on a GIO worker thread.
    soup_session_set_proxy_resolver(session_, nullptr);
  }

  void TearDown() override {
    g_object_unref(session_);
    // The server goes before the bridge it points to. The context is then drained without
    // blocking, so that work already queued on it runs while the bridge still exists.
    server_->Stop();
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

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // Blocking GET. Redirects are not followed, because the 303 itself and its Set-Cookie are what
  // the tests look at. The session is given no cookie jar, so a request carries a cookie only when
  // the caller passes one.
  Response Get(const std::string& url, const std::string& cookie = "",
               const std::string& host = "") {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    soup_message_set_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* request = soup_message_get_request_headers(msg);
    if (!cookie.empty()) soup_message_headers_replace(request, "Cookie", cookie.c_str());
    if (!host.empty()) soup_message_headers_replace(request, "Host", host.c_str());
    Response response;
    GBytes* body = soup_session_send_and_read(session_, msg, nullptr, nullptr);
    response.status = soup_message_get_status(msg);
    if (body) {
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
      response.body.assign(data ? data : "", size);
      g_bytes_unref(body);
    }
    SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
    const char* set_cookie = soup_message_headers_get_one(headers, "Set-Cookie");
    const char* policy = soup_message_headers_get_one(headers, "Content-Security-Policy");
    response.set_cookie = set_cookie ? set_cookie : "";
    response.policy = policy ? policy : "";
    g_object_unref(msg);
    return response;
  }

  // The session cookie, traded for the printed address.
  std::string Cookie() {
    // Spends the one-use ticket, so a test can call this only once and cannot fetch url() itself
    // first.
    Response response = Get(server_->url());
    EXPECT_EQ(SOUP_STATUS_SEE_OTHER, response.status);
    // Keeps the name=value pair and drops the attributes: "a=b; HttpOnly" becomes "a=b", the form
    // a Cookie header takes.
    return response.set_cookie.substr(0, response.set_cookie.find(';'));
  }

  // Opens the bridge; the first text message, or "error: ..." when it could not connect.
  std::string OpenBridge(const std::string& cookie, const std::string& origin,
                         SoupWebsocketConnection** kept = nullptr) {
    SoupMessage* msg = soup_message_new("GET", (Origin() + "/_bridge").c_str());
    if (!cookie.empty()) {
      soup_message_headers_replace(soup_message_get_request_headers(msg), "Cookie", cookie.c_str());
    }
    // Lives on this stack frame and is handed to both callbacks as user data, since C callbacks
    // cannot capture.
    struct Result {
      SoupWebsocketConnection* connection = nullptr;
      std::string error;
      bool done = false;
      std::string first;
    } result;
    soup_session_websocket_connect_async(
        session_, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          auto* result = static_cast<Result*>(data);
          GError* error = nullptr;
          result->connection =
              soup_session_websocket_connect_finish(SOUP_SESSION(source), async, &error);
          if (error) {
            result->error = error->message;
            g_error_free(error);
          }
          result->done = true;
        },
        &result);
    Spin([&] { return result.done; });
    g_object_unref(msg);
    // A refused handshake ends here. The prefix lets tests tell it from a message, as the bridge's
    // messages start with a brace.
    if (!result.connection) return "error: " + result.error;
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(result.connection, "message",
                     G_CALLBACK(+[](SoupWebsocketConnection*, int, GBytes* message, gpointer data) {
                       auto* result = static_cast<Result*>(data);
                       gsize size = 0;
                       const char* text =
                           static_cast<const char*>(g_bytes_get_data(message, &size));
                       // Later messages must not overwrite the first one. The size is passed
                       // because GBytes data need not end in a null.
                       if (result->first.empty()) result->first.assign(text, size);
                     }),
                     &result);
    Spin([&] { return !result.first.empty(); });
    // A kept connection outlives |result|, so the handler must go before this function returns.
    g_signal_handlers_disconnect_by_data(result.connection, &result);
    // With |kept| the caller takes over the reference and has to close and unref the connection.
    if (kept) {
      *kept = result.connection;
    } else {
      soup_websocket_connection_close(result.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      Spin([&] {
        return soup_websocket_connection_get_state(result.connection) ==
               SOUP_WEBSOCKET_STATE_CLOSED;
      });
      g_object_unref(result.connection);
    }
    return result.first;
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

TEST_F(WebServerTest, TheTicketBuysTheCookieOnce) {
  EXPECT_EQ(SOUP_STATUS_FORBIDDEN, Get(Origin() + "/").status);
  // A wrong ticket must not use up the real one, which still has to work on the next request.
  EXPECT_EQ(SOUP_STATUS_FORBIDDEN, Get(Origin() + "/?ticket=00").status);

  Response first = Get(server_->url());
  EXPECT_EQ(SOUP_STATUS_SEE_OTHER, first.status);
  EXPECT_NE(std::string::npos, first.set_cookie.find("HttpOnly"));
  EXPECT_NE(std::string::npos, first.set_cookie.find("SameSite=Strict"));
  const std::string cookie = first.set_cookie.substr(0, first.set_cookie.find(';'));
  // Sent without the cookie, so only the spent ticket could let it in.
  EXPECT_EQ(SOUP_STATUS_FORBIDDEN, Get(server_->url()).status);

  Response page = Get(Origin() + "/", cookie);
  EXPECT_EQ(SOUP_STATUS_OK, page.status);
  EXPECT_EQ("<!doctype html><title>page</title>", page.body);
  EXPECT_NE(std::string::npos, page.policy.find("frame-ancestors 'none'"));
  // Another name for this machine is another site (DNS rebinding): refused.
  EXPECT_EQ(SOUP_STATUS_FORBIDDEN,
            Get(Origin() + "/", cookie, "localhost:" + std::to_string(server_->port())).status);
  EXPECT_EQ(SOUP_STATUS_FORBIDDEN, Get(Origin() + "/", "zv_page=guess").status);
}

TEST_F(WebServerTest, FilesComeFromTheWebRootOnly) {
  // Without a valid cookie these requests would get 403 and say nothing about the web root.
  const std::string cookie = Cookie();
  EXPECT_EQ(SOUP_STATUS_NOT_FOUND, Get(Origin() + "/escape.txt", cookie).status);
  // "%2e%2e" is ".." percent-encoded; once decoded, the path names the file beside the root.
  EXPECT_EQ(SOUP_STATUS_NOT_FOUND,
            Get(Origin() + "/%2e%2e/zv_web_server_test_outside.txt", cookie).status);
  EXPECT_EQ(SOUP_STATUS_NOT_FOUND, Get(Origin() + "/missing.js", cookie).status);
}

TEST_F(WebServerTest, OnlyThisPageOpensTheBridgeAndOnlyOnceAtATime) {
  const std::string cookie = Cookie();
  // Each attempt lacks just one thing: the first has the cookie but a foreign Origin, the second
  // the right Origin but no cookie. rfind with position 0 matches only at the start, so 0 means
  // the text begins with "error: ".
  EXPECT_EQ(0, OpenBridge(cookie, "http://evil.example").rfind("error: ", 0));
  EXPECT_EQ(0, OpenBridge("", Origin()).rfind("error: ", 0));
  EXPECT_EQ(0, delegate_.connected);

  SoupWebsocketConnection* first = nullptr;
  EXPECT_EQ("{\"op\":\"hello\",\"test\":true}", OpenBridge(cookie, Origin(), &first));
  EXPECT_EQ(1, delegate_.connected);
  // The second page does get a WebSocket, but its first message is the refusal, and the delegate
  // never hears of it: |connected| stays at 1.
  EXPECT_EQ(std::string("{\"op\":\"refused\",\"reason\":\"") + WebServer::kRefusedReason + "\"}",
            OpenBridge(cookie, Origin()));
  EXPECT_EQ(1, delegate_.connected);

  soup_websocket_connection_close(first, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
  // The close travels through the server's thread back to this context, so the counter changes
  // only while the context is being served.
  Spin([&] { return delegate_.closed == 1; });
  EXPECT_EQ(1, delegate_.closed);
  g_object_unref(first);
  // Closed, a page (the same one reloaded) may connect again.
  EXPECT_EQ("{\"op\":\"hello\",\"test\":true}", OpenBridge(cookie, Origin()));
  EXPECT_EQ(2, delegate_.connected);
}

}  // namespace
}  // namespace duvazedi
