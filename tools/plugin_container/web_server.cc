#include "tools/plugin_container/web_server.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>

#include <cstdio>

#include "tools/plugin_container/page_bridge.h"

namespace duvazedi {
namespace {

const char kCookieName[] = "zv_page";
// A file of exactly 4194304 bytes is still served; a larger one is answered with 404.
constexpr gsize kMaxFileBytes = 4 * 1024 * 1024;

// 32 random bytes from the kernel, as hex.
std::string RandomToken() {
  unsigned char bytes[32];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from got until all 32 are there.
  while (got < sizeof(bytes)) {
    ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // The high four bits come first: 0xa7 gives "a7", so 32 bytes make 64 characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Compares without stopping at the first difference, so timing tells nothing.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The first match wins; empty when there is none. For "a=1; zv_page=ff" the first pair does not
// match, the second loses its leading space, its first 8 characters equal "zv_page=", and "ff" is
// returned. Including the "=" keeps a longer name such as zv_page2 from matching.
std::string CookieValue(const char* header, const std::string& name) {
  if (!header) return std::string();
  std::string cookies = header;
  size_t pos = 0;
  while (pos < cookies.size()) {
    size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string pair = cookies.substr(pos, end - pos);
    size_t start = pair.find_first_not_of(' ');
    if (start != std::string::npos) pair = pair.substr(start);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::string();
}

// The ending decides, and case matters. Respond sends nosniff, so browsers do not correct the
// fallback type; a new kind of page file needs a line here.
const char* ContentType(const std::string& path) {
  auto ends_with = [&](const char* suffix) { return g_str_has_suffix(path.c_str(), suffix); };
  if (ends_with(".html")) return "text/html; charset=utf-8";
  if (ends_with(".css")) return "text/css; charset=utf-8";
  if (ends_with(".js")) return "text/javascript; charset=utf-8";
  if (ends_with(".json")) return "application/json";
  if (ends_with(".svg")) return "image/svg+xml";
  if (ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

// HandleBridge puts this text into JSON unescaped, so it must hold no double quote, backslash or
// control character.
const char WebServer::kRefusedReason[] =
    "This host is already open in another tab or window. Close this one and use that.";

WebServer::WebServer(const std::string& web_root, PageBridge* bridge)
    : web_root_(web_root), bridge_(bridge), ticket_(RandomToken()), session_(RandomToken()) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(int port, std::string* error) {
  char resolved[PATH_MAX];
  // Links in the root are resolved once here, because HandleFile compares each file's resolved
  // path with the root as a plain prefix.
  if (!realpath(web_root_.c_str(), resolved) || !g_file_test(resolved, G_FILE_TEST_IS_DIR)) {
    *error = "web root " + web_root_ + " is not a folder";
    return false;
  }
  const_cast<std::string&>(web_root_) = resolved;
  requested_port_ = port;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(start_mutex_);
  // Run sets the port and addresses before it sets start_done_ under this mutex, so they are
  // complete once Start returns.
  started_.wait(lock, [this] { return start_done_; });
  if (!start_ok_) {
    *error = start_error_;
    lock.unlock();
    thread_.join();
    return false;
  }
  return true;
}

void WebServer::Run() {
  context_ = g_main_context_new();
  // libsoup attaches its sources to the thread-default context; pushing ours before the server
  // exists makes the handlers run on this thread.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  server_ = soup_server_new("server-header", "zevodederi-plugin-container", nullptr);
  soup_server_add_handler(server_, nullptr, reinterpret_cast<SoupServerCallback>(&HandleFile), this,
                          nullptr);
  soup_server_add_early_handler(server_, "/_bridge",
                                reinterpret_cast<SoupServerCallback>(&CheckBridgeRequest), this,
                                nullptr);

  GError* gerror = nullptr;
  bool ok =
      soup_server_listen_local(server_, requested_port_, SOUP_SERVER_LISTEN_IPV4_ONLY, &gerror);
  if (ok) {
    // For port 0 the system chooses one, so the real port is read back before the addresses are
    // built from it.
    GSList* uris = soup_server_get_uris(server_);
    port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;
    url_ = origin_ + "/?ticket=" + ticket_;
    // Added only now because it needs the origin, against which libsoup checks the handshake. No
    // request is handled before the loop runs, so none can miss it.
    soup_server_add_websocket_handler(server_, "/_bridge", origin_.c_str(), nullptr,
                                      reinterpret_cast<SoupServerWebsocketCallback>(&HandleBridge),
                                      this, nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    start_done_ = true;
    start_ok_ = ok;
    if (!ok) {
      start_error_ = std::string("cannot listen on 127.0.0.1:") + std::to_string(requested_port_) +
                     ": " + (gerror ? gerror->message : "unknown error");
    }
  }
  if (gerror) g_error_free(gerror);
  started_.notify_all();
  if (ok) g_main_loop_run(loop_);

  if (page_) {
    soup_websocket_connection_close(page_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "host stopped");
    g_object_unref(page_);
    page_ = nullptr;
  }
  soup_server_disconnect(server_);
  g_object_unref(server_);
  server_ = nullptr;
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void WebServer::Stop() {
  // The thread is not joinable before Start, after a failed Start or after an earlier Stop, so the
  // call then does nothing.
  if (!thread_.joinable()) return;
  // The quit is posted to the loop's own context. Called directly just after Start, it could come
  // before g_main_loop_run, which would mark the loop as running again and leave the join below
  // waiting forever.
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
}

void WebServer::Send(const std::string& text) {
  // Queued under our own lock, so the hand-over to the server's thread is one that every
  // tool (ThreadSanitizer among them) can follow; GLib only wakes that thread.
  bool wake;
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    // A non-empty queue already has a wake-up on its way, so only the first text of a batch asks
    // for one.
    wake = outbox_.empty();
    outbox_.push_back(text);
  }
  if (wake) g_main_context_invoke(context_, &WebServer::SendQueued, this);
}

// static
int WebServer::SendQueued(void* data) {
  auto* self = static_cast<WebServer*>(data);
  std::deque<std::string> outbox;
  {
    std::lock_guard<std::mutex> lock(self->outbox_mutex_);
    // Taking the whole queue leaves it empty, so the next Send wakes this thread again, and
    // sending happens without the lock.
    outbox.swap(self->outbox_);
  }
  SoupWebsocketConnection* page = self->page_;
  for (const std::string& text : outbox) {
    // With no open page the texts are dropped, not kept for the next one.
    if (page && soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(page, text.c_str());
    }
  }
  return G_SOURCE_REMOVE;
}

bool WebServer::IsOurPage(SoupServerMessage* msg) const {
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(headers, "Host");
  if (!host || host_ != host) return false;
  return SameSecret(CookieValue(soup_message_headers_get_one(headers, "Cookie"), kCookieName),
                    session_);
}

void WebServer::Respond(SoupServerMessage* msg, int status, const char* content_type,
                        const std::string& body) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
  const std::string policy = "default-src 'self'; connect-src 'self' ws://" + host_ +
                             "; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
                             "form-action 'none'";
  soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, content_type, SOUP_MEMORY_COPY, body.data(), body.size());
}

// static
void WebServer::HandleFile(SoupServer*, SoupServerMessage* msg, const char* path, void* query,
                           void* data) {
  auto* self = static_cast<WebServer*>(data);
  const char* method = soup_server_message_get_method(msg);
  if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    self->Respond(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "Only GET is served.\n");
    return;
  }
  // The printed address: trade the ticket, once, for the session cookie.
  auto* params = static_cast<GHashTable*>(query);
  const char* ticket =
      params ? static_cast<const char*>(g_hash_table_lookup(params, "ticket")) : nullptr;
  if (ticket) {
    bool expected = false;
    // The ticket is compared first, so a wrong one does not use it up; the atomic exchange then
    // lets one request win. A wrong ticket and a used one get the same answer.
    if (SameSecret(ticket, self->ticket_) &&
        self->ticket_used_.compare_exchange_strong(expected, true)) {
      SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
      const std::string cookie =
          std::string(kCookieName) + "=" + self->session_ + "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
      // The redirect does not go through Respond, so the headers that keep the ticket's address
      // from being stored or passed on are set here.
      soup_message_headers_replace(headers, "Cache-Control", "no-store");
      soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
      soup_server_message_set_redirect(msg, SOUP_STATUS_SEE_OTHER, "/");
      return;
    }
    self->Respond(msg, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8",
                  "This address has been used already. Open the host page in the browser that "
                  "first opened it, or restart the container for a new address.\n");
    return;
  }
  if (!self->IsOurPage(msg)) {
    self->Respond(msg, SOUP_STATUS_FORBIDDEN, "text/plain; charset=utf-8",
                  "Open the address that zevodederi-plugin-container printed.\n");
    return;
  }
  std::string relative = path && *path ? path : "/";
  if (relative == "/") relative = "/index.html";
  if (relative.find("..") != std::string::npos || relative.find('\0') != std::string::npos ||
      relative[0] != '/') {
    self->Respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "Not found.\n");
    return;
  }
  const std::string file = self->web_root_ + relative;
  char resolved[PATH_MAX];
  gchar* contents = nullptr;
  gsize length = 0;
  // The resolved path must still lie under the root, and the added slash matters: with root
  // /srv/web, a link that leads to /srv/web2/x differs from "/srv/web/" in the ninth character and
  // gets 404. contents stays null unless the file was read, and g_free accepts null.
  if (!realpath(file.c_str(), resolved) ||
      std::string(resolved).compare(0, self->web_root_.size() + 1, self->web_root_ + "/") != 0 ||
      !g_file_test(resolved, G_FILE_TEST_IS_REGULAR) ||
      !g_file_get_contents(resolved, &contents, &length, nullptr) || length > kMaxFileBytes) {
    g_free(contents);
    self->Respond(msg, SOUP_STATUS_NOT_FOUND, "text/plain", "Not found.\n");
    return;
  }
  self->Respond(msg, SOUP_STATUS_OK, ContentType(relative), std::string(contents, length));
  g_free(contents);
}

// static
void WebServer::CheckBridgeRequest(SoupServer*, SoupServerMessage* msg, const char*, void*,
                                   void* data) {
  auto* self = static_cast<WebServer*>(data);
  // This runs before the handshake; once a status is set, libsoup does not upgrade the connection
  // and the browser sees 403.
  if (!self->IsOurPage(msg)) soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
}

// static
void WebServer::HandleBridge(SoupServer*, SoupServerMessage* msg, const char*,
                             SoupWebsocketConnection* connection, void* data) {
  auto* self = static_cast<WebServer*>(data);
  if (!self->IsOurPage(msg)) {
    soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                    "not this host's page");
    return;
  }
  if (self->page_) {
    // The page already connected keeps the bridge. The newcomer gets no signal handlers, so
    // neither its messages nor its close reach the bridge.
    gchar* reason = g_strdup_printf("{\"op\":\"refused\",\"reason\":\"%s\"}", kRefusedReason);
    soup_websocket_connection_send_text(connection, reason);
    g_free(reason);
    soup_websocket_connection_close(connection, kRefusedCloseCode, "another page is connected");
    return;
  }
  // libsoup gives up its reference after this callback; ours keeps the connection alive until
  // OnClosed or the end of Run.
  self->page_ = SOUP_WEBSOCKET_CONNECTION(g_object_ref(connection));
  g_signal_connect(connection, "message", G_CALLBACK(&WebServer::OnMessage), self);
  g_signal_connect(connection, "closed", G_CALLBACK(&WebServer::OnClosed), self);
  // Queued ahead of the page's first message, which this same thread delivers later; the bridge
  // ignores messages until it has handled this event.
  self->bridge_->ReceiveConnected();
}

// static
void WebServer::OnMessage(SoupWebsocketConnection* connection, int type, void* message,
                          void* data) {
  auto* self = static_cast<WebServer*>(data);
  // Binary messages are ignored, as the protocol is text only.
  if (connection != self->page_ || type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const char* text =
      static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(message), &size));
  self->bridge_->Receive(std::string(text ? text : "", size));
}

// static
void WebServer::OnClosed(SoupWebsocketConnection* connection, void* data) {
  auto* self = static_cast<WebServer*>(data);
  if (connection != self->page_) return;
  g_signal_handlers_disconnect_by_data(connection, self);
  g_object_unref(self->page_);
  // Makes room for the next page, whose connected event can only be queued after the closed event
  // below, as both come from this thread.
  self->page_ = nullptr;
  self->bridge_->ReceiveClosed();
}

}  // namespace duvazedi
