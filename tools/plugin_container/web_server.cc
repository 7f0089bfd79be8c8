/*
 * Answers HTTP requests with files from one folder and turns one kind of request into a WebSocket
 * that links a page to the PageBridge. Run owns a thread with its own GLib context, and the
 * connection callbacks work there: OnConnection reads a head, OnHead routes it, and the request
 * ends in Respond or Upgrade. An upgraded socket waits in greeting_ until its first message passes
 * the gate; then it becomes page_ and its later texts go to the bridge. Texts for the page cross
 * from other threads through outbox_, guarded by its mutex. Start must have succeeded before the
 * address or port is meaningful.
 */
#include "tools/plugin_container/web_server.h"

#include <glib.h>
#include <json-glib/json-glib.h>
#include <libsoup/soup.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tools/plugin_container/page_bridge.h"
#include "tools/plugin_container/request_head.h"

namespace duvazedi {
namespace {

// The limit is inclusive: a file of exactly 4194304 bytes is still served, and one byte more gives
// 404.
constexpr off_t kMaxFileBytes = 4 * 1024 * 1024;
// Fixed by the WebSocket standard (RFC 6455), so it must not be changed: clients compute the same
// digest and drop the connection if it differs.
constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char kUsedReason[] =
    "This address has been used already. Open the host page in the browser that first opened "
    "it, or restart the container for a new address.";
constexpr char kUnknownReason[] = "Open the address that zevodederi-plugin-container printed.";

// The suffix is matched with its case. Respond sends nosniff, so a browser will not run a script
// or apply a style sheet labelled application/octet-stream; a new kind of page file needs its line
// here.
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

// Covers the statuses this server passes to Respond. The 101 of an upgrade is written out in
// Upgrade instead.
const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
  }
  return "Error";
}

// What a refused request is told, in one line.
const char* RefusalText(int status) {
  // A 400 has no case of its own and takes the last line, as would a status added without a text.
  switch (status) {
    case 403:
      return "This is not an address of this host page.\n";
    case 405:
      return "Only GET is served.\n";
    case 413:
      return "No request here has a body.\n";
    case 431:
      return "The request's head is too large.\n";
    case 404:
      return "Not found.\n";
  }
  return "Bad request.\n";
}

// Sec-WebSocket-Accept for the client's key.
std::string WebSocketAccept(const std::string& key) {
  const std::string text = key + kWebSocketGuid;
  guint8 digest[20];
  // In and out: the room in the digest going in, the bytes written coming out. SHA-1 fills all 20,
  // which become 28 Base64 characters.
  gsize length = sizeof(digest);
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  g_checksum_get_digest(sha1, digest, &length);
  g_checksum_free(sha1);
  gchar* encoded = g_base64_encode(digest, length);
  std::string accept = encoded;
  g_free(encoded);
  return accept;
}

// Built with json-glib so that quotes or backslashes in the texts are escaped. The root node is
// the caller's to release, apart from the builder.
std::string Refusal(const char* why, const char* reason) {
  JsonBuilder* builder = json_builder_new();
  json_builder_begin_object(builder);
  json_builder_set_member_name(builder, "op");
  json_builder_add_string_value(builder, "refused");
  json_builder_set_member_name(builder, "why");
  json_builder_add_string_value(builder, why);
  json_builder_set_member_name(builder, "reason");
  json_builder_add_string_value(builder, reason);
  json_builder_end_object(builder);
  JsonNode* node = json_builder_get_root(builder);
  gchar* text = json_to_string(node, FALSE);
  std::string out = text;
  g_free(text);
  json_node_unref(node);
  g_object_unref(builder);
  return out;
}

}  // namespace

const char WebServer::kRefusedReason[] =
    "This host is already open in another tab or window. Close this one and use that.";

WebServer::WebServer(const std::string& web_root, PageBridge* bridge,
                     BoundedListener::Limits limits)
    : web_root_(web_root), bridge_(bridge), limits_(limits) {}

// A std::thread that is still joinable when destroyed ends the process, so the thread is joined
// before the members go.
WebServer::~WebServer() { Stop(); }

// Blocks until the new thread has reported whether it could listen, so port_, host_ and origin_
// are settled when this returns true.
bool WebServer::Start(int port, std::string* error) {
  char resolved[PATH_MAX];
  if (!realpath(web_root_.c_str(), resolved) || !g_file_test(resolved, G_FILE_TEST_IS_DIR)) {
    *error = "web root " + web_root_ + " is not a folder";
    return false;
  }
  // Kept with its symlinks resolved, because ServeFile compares it with the start of other
  // resolved paths.
  web_root_ = resolved;
  requested_port_ = port;
  thread_ = std::thread([this] { Run(); });
  std::unique_lock<std::mutex> lock(start_mutex_);
  // The condition also covers a thread that reports before this wait begins, and a wake-up without
  // cause.
  started_.wait(lock, [this] { return start_done_; });
  if (!start_ok_) {
    *error = start_error_;
    lock.unlock();
    // Run has skipped its loop and is cleaning up, so this join ends soon, and a later Stop finds
    // nothing to join.
    thread_.join();
    return false;
  }
  return true;
}

void WebServer::Run() {
  context_ = g_main_context_new();
  // Makes GLib's asynchronous work started on this thread call back on this context and not on the
  // process's default one.
  g_main_context_push_thread_default(context_);
  loop_ = g_main_loop_new(context_, FALSE);
  listener_ = std::make_unique<BoundedListener>(
      context_, limits_, [this](BoundedConnection* connection) { OnConnection(connection); });
  std::string error;
  const bool ok = listener_->Listen(requested_port_, &error);
  if (ok) {
    // Taken from the listener, since a requested port of 0 leaves the choice to the system. The
    // Host and Origin checks need the real number.
    port_ = listener_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
    origin_ = "http://" + host_;
  }
  {
    std::lock_guard<std::mutex> lock(start_mutex_);
    start_done_ = true;
    start_ok_ = ok;
    start_error_ = error;
  }
  if (ok) {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    serving_ = true;
  }
  started_.notify_all();
  // Runs until Stop quits it. When listening failed, control falls straight through to the same
  // cleanup.
  if (ok) g_main_loop_run(loop_);
  {
    // What the plug-in still sends from here on has nowhere to go.
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    // Cleared under the lock before the context is released below, so a Send that saw it set has
    // finished using context_.
    serving_ = false;
    outbox_.clear();
  }

  // The page is told, then every connection closes (the listener waits for them).
  if (page_) {
    soup_websocket_connection_close(page_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "host stopped");
  }
  listener_.reset();
  // Closing the connections can run OnSocketClosed, which releases the reference and clears page_,
  // so it is tested again here.
  if (page_) g_object_unref(page_);
  page_ = nullptr;
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

void WebServer::Stop() {
  if (!thread_.joinable()) return;
  // The quit is run by the loop's own context rather than called from here. If the thread has not
  // yet entered g_main_loop_run, the request stays queued until it does, whereas a direct quit
  // would be lost.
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
  {
    std::lock_guard<std::mutex> lock(outbox_mutex_);
    if (!serving_) return;
    // Only the text that makes the queue non-empty attaches a source. Three sends before the loop
    // gets its turn cause one wake-up, which delivers all three in order.
    const bool wake = outbox_.empty();
    outbox_.push_back(text);
    // Woken under the lock, since the context lives while serving_ is set; by a source
    // that runs in its turn, never here and now (which would take the lock again).
    if (wake) {
      GSource* source = g_idle_source_new();
      g_source_set_callback(source, &WebServer::SendQueued, this, nullptr);
      g_source_attach(source, context_);
      // The context holds its own reference once the source is attached.
      g_source_unref(source);
    }
  }
}

// static
int WebServer::SendQueued(void* data) {
  auto* self = static_cast<WebServer*>(data);
  std::deque<std::string> outbox;
  {
    std::lock_guard<std::mutex> lock(self->outbox_mutex_);
    // Taking the whole queue at once keeps the lock short, and a Send during delivery finds the
    // queue empty and attaches a new source.
    outbox.swap(self->outbox_);
  }
  SoupWebsocketConnection* page = self->page_;
  for (const std::string& text : outbox) {
    // Without an open page the texts are dropped, not kept for the next page.
    if (page && soup_websocket_connection_get_state(page) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(page, text.c_str());
    }
  }
  return G_SOURCE_REMOVE;
}

void WebServer::OnConnection(BoundedConnection* connection) {
  connection->ReadHead(
      [this, connection](BoundedConnection::HeadResult result, const std::string& text) {
        // The connection ended before a whole head arrived, so there is no request to answer.
        if (result == BoundedConnection::HeadResult::kEnded) return connection->Close();
        if (result == BoundedConnection::HeadResult::kTooLarge) {
          return Refuse(connection, 431);
        }
        RequestHead head;
        if (!ParseRequestHead(text, &head)) {
          return Refuse(connection, 400);
        }
        OnHead(connection, head);
      });
}

void WebServer::OnHead(BoundedConnection* connection, const RequestHead& head) {
  const RequestDecision decision = DecideRequest(head, host_, origin_);
  switch (decision.route) {
    case RequestDecision::kRefused:
      return Refuse(connection, decision.status);
    case RequestDecision::kFile:
      return ServeFile(connection, head);
    case RequestDecision::kBridge:
      return Upgrade(connection, head);
  }
}

void WebServer::Refuse(BoundedConnection* connection, int status) {
  Respond(connection, status, "text/plain; charset=utf-8", RefusalText(status));
}

void WebServer::Respond(BoundedConnection* connection, int status, const char* content_type,
                        const std::string& body, bool head_only) {
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  auto header = [&](const std::string& name, const std::string& value) {
    response += name + ": " + value + "\r\n";
  };
  header("Content-Type", content_type);
  // The full body's size even for HEAD, which reports the length a GET would have.
  header("Content-Length", std::to_string(body.size()));
  header("Cache-Control", "no-store");
  header("X-Content-Type-Options", "nosniff");
  header("Referrer-Policy", "no-referrer");
  header("X-Frame-Options", "DENY");
  header("Content-Security-Policy",
         "default-src 'self'; connect-src 'self' ws://" + host_ +
             "; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
             "form-action 'none'");
  header("Server", "zevodederi-plugin-container");
  header("Connection", "close");
  response += "\r\n";
  if (!head_only) response += body;
  // The close waits for the write's callback so that it does not cut the response short.
  connection->Write(std::move(response), [connection] { connection->Close(); });
}

void WebServer::ServeFile(BoundedConnection* connection, const RequestHead& head) {
  // The path has already lost its query, so "/host.js?v=2" looks up "/host.js".
  std::string relative = head.path == "/" ? "/index.html" : head.path;
  // Plain names only: nothing encoded, nothing that climbs.
  if (relative.find("..") != std::string::npos || relative.find('%') != std::string::npos ||
      relative.find('\\') != std::string::npos) {
    return Refuse(connection, 404);
  }
  const std::string file = web_root_ + relative;
  char resolved[PATH_MAX];
  struct stat info;
  gchar* contents = nullptr;
  gsize length = 0;
  // The check on the resolved path catches symlinks leading out of the root. The slash in the
  // comparison matters: with the root /srv/web, the file /srv/web2/a would otherwise match. Each
  // failure gives the same 404.
  if (!realpath(file.c_str(), resolved) ||
      std::string(resolved).compare(0, web_root_.size() + 1, web_root_ + "/") != 0 ||
      stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes ||
      !g_file_get_contents(resolved, &contents, &length, nullptr)) {
    g_free(contents);
    return Refuse(connection, 404);
  }
  const std::string body(contents, length);
  g_free(contents);
  // The type follows the name requested, not the name a symlink resolves to.
  Respond(connection, 200, ContentType(relative), body, head.method == "HEAD");
}

void WebServer::Upgrade(BoundedConnection* connection, const RequestHead& head) {
  // Find is not tested for null because DecideRequest chooses kBridge only when the key is present
  // and well formed.
  const std::string response =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      WebSocketAccept(*head.Find("sec-websocket-key")) + "\r\n\r\n";
  // The connection turns into a WebSocket only once the 101 is written, as frames may not come
  // before it.
  connection->Write(response, [this, connection] {
    SoupWebsocketConnection* websocket = connection->UpgradeToWebSocket(origin_, kMaxMessageBytes);
    if (!websocket) return connection->Close();
    greeting_[websocket] = connection;
    g_signal_connect(websocket, "message", G_CALLBACK(&WebServer::OnMessage), this);
    connection->set_on_close([this, websocket] { OnSocketClosed(websocket); });
  });
}

// static
void WebServer::OnMessage(SoupWebsocketConnection* websocket, int type, void* message, void* data) {
  auto* self = static_cast<WebServer*>(data);
  // Binary messages are ignored, and do not use up the socket's one greeting.
  if (type != SOUP_WEBSOCKET_DATA_TEXT) return;
  gsize size = 0;
  const char* bytes =
      static_cast<const char*>(g_bytes_get_data(static_cast<GBytes*>(message), &size));
  // GLib may give a null pointer for an empty message, and a std::string must not be built from
  // one.
  const std::string text(bytes ? bytes : "", size);
  if (websocket == self->page_) {
    self->bridge_->Receive(text);
  } else if (self->greeting_.count(websocket)) {
    self->OnHello(websocket, text);
  }
}

void WebServer::OnHello(SoupWebsocketConnection* websocket, const std::string& text) {
  BoundedConnection* connection = greeting_[websocket];
  // Removed whatever the answer, so a socket has one try. The caller has checked that the entry
  // exists; otherwise the lookup above would insert a null one.
  greeting_.erase(websocket);
  auto refuse = [&](int code, const char* why, const char* reason) {
    soup_websocket_connection_send_text(websocket, Refusal(why, reason).c_str());
    soup_websocket_connection_close(websocket, static_cast<gushort>(code), why);
  };
  // Told before the secret is looked at: a second tab of the page has none of its own.
  if (page_) return refuse(kRefusedCloseCode, "busy", kRefusedReason);
  std::string session;
  switch (gate_.Check(text, &session)) {
    case PageGate::Answer::kUsed:
      return refuse(kNotThisPageCloseCode, "used", kUsedReason);
    case PageGate::Answer::kUnknown:
      return refuse(kNotThisPageCloseCode, "unknown", kUnknownReason);
    case PageGate::Answer::kOpen:
      break;
  }
  connection->Hold();
  // Holds a reference of its own, released in OnSocketClosed or at the end of Run.
  page_ = SOUP_WEBSOCKET_CONNECTION(g_object_ref(websocket));
  // Sent before the bridge hears of the page, so it precedes whatever the bridge sends in
  // response. The key is put into the JSON unescaped and so must contain no quotes or backslashes.
  if (!session.empty()) {
    soup_websocket_connection_send_text(
        websocket, ("{\"op\":\"session\",\"key\":\"" + session + "\"}").c_str());
  }
  bridge_->ReceiveConnected();
}

void WebServer::OnSocketClosed(SoupWebsocketConnection* websocket) {
  greeting_.erase(websocket);
  // A tab that was refused or left without a greeting ends here, so the bridge hears only of the
  // connected page's closing.
  if (websocket != page_) return;
  g_object_unref(page_);
  page_ = nullptr;
  bridge_->ReceiveClosed();
}

}  // namespace duvazedi
