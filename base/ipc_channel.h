// A point-to-point inter-process channel over a Unix domain socket.
//
// The channel name is the socket's path. The server end binds and listens on it and serves
// one peer at a time (the next waits until the current one goes); the client end connects
// to it. Messages are framed as described in
// base/ipc_message.h.
//
// Channel lives on one I/O thread, which must run GLib (a base::MessageLoop of type
// TYPE_GLIB, or a plain GLib main loop on its thread-default context): its socket watches
// are GLib sources there. Everything, construction and destruction included, happens on
// that thread. Listener calls come from inside the channel's watches; the listener must not
// destroy the channel from them.
//
// ChannelProxy gives any thread a channel that runs on an I/O thread: construct it anywhere,
// Send from any thread (the message is copied to the I/O thread), Close or destroy it on the
// thread that made it. Its listener is called on the I/O thread; after Close returns it is
// not called again. The listener must not call Close from one of its callbacks.
//
// Failures (no socket, a refused connection, a peer that goes away) are logged and reported
// to the listener's OnChannelError. A client that is not connected tries again on its next
// Send, so a server that starts late still gets later messages. A server accepts only
// peers running as the same user (or root): anything else could send it requests.
#ifndef BASE_IPC_CHANNEL_H_
#define BASE_IPC_CHANNEL_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/ipc_message.h"
#include "base/lock.h"
#include "base/message_loop_proxy.h"
#include "base/ref_counted.h"

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace IPC {

class Listener {
 public:
  virtual ~Listener() = default;
  // Answers whether the message was handled; unhandled messages are dropped.
  virtual bool OnMessageReceived(const Message& message) = 0;
  // A peer is connected; its process ID.
  virtual void OnChannelConnected(int32_t peer_pid) {}
  // The channel could not connect, or the peer went away or broke the framing.
  virtual void OnChannelError() {}
};

class Channel {
 public:
  enum Mode {
    MODE_NONE = 0,
    MODE_SERVER = 1,
    MODE_CLIENT = 2,
  };

  // Bytes waiting to be written before further Sends are refused: a peer that stops
  // reading must not make us buffer without bound.
  static constexpr size_t kMaximumQueuedBytes = 1024 * 1024;

  Channel(std::string name, Mode mode, Listener* listener);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // Server: starts listening. Client: connects. False (logged, and OnChannelError) when it
  // cannot.
  bool Connect();
  // Queues |message| and writes what the socket takes now; the rest follows when it is
  // writable. False when the message was dropped (not connected and cannot connect, or too
  // much is queued).
  bool Send(const Message& message);
  // Closes every socket; a server also removes its socket file.
  void Close();

  bool is_connected() const { return peer_fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  struct SourceDeleter {
    void operator()(GSource* source) const;
  };
  using ScopedSource = std::unique_ptr<GSource, SourceDeleter>;

  bool Listen();
  bool ConnectToServer();
  void AcceptPeer();
  void AdoptPeer(int fd);
  void ClosePeer();
  // Reads what is there and dispatches complete messages; false once the peer is gone.
  bool ReadFromPeer();
  // Writes queued bytes; false once the peer is gone.
  bool WriteToPeer();
  void UpdatePeerWatch();
  // Drops the peer; |failure| says whether to log it as an error or as a plain close.
  void OnPeerError(const std::string& why, bool failure);
  // A GLib watch on |fd| for |condition| (GIOCondition bits) that calls back here.
  ScopedSource Watch(int fd, unsigned condition, bool listening);

 public:
  // Called by the watches.
  void OnListenReady();
  void OnPeerReady(unsigned condition);

 private:
  const std::string name_;
  const Mode mode_;
  Listener* const listener_;
  GMainContext* context_ = nullptr;
  int listen_fd_ = -1;
  int peer_fd_ = -1;
  bool watching_output_ = false;
  bool socket_file_created_ = false;
  ScopedSource listen_source_;
  ScopedSource peer_source_;
  MessageFrameReader reader_;
  std::string output_;
};

class ChannelProxy {
 public:
  // |ipc_task_runner| is the I/O thread the channel runs on (see above).
  ChannelProxy(const std::string& name, Channel::Mode mode, Listener* listener,
               scoped_refptr<base::MessageLoopProxy> ipc_task_runner);
  ChannelProxy(const ChannelProxy&) = delete;
  ChannelProxy& operator=(const ChannelProxy&) = delete;
  ~ChannelProxy();

  // Fire and forget: false only when the I/O thread is gone. Delivery failures are logged
  // on the I/O thread.
  bool Send(const Message& message);
  void Close();

 private:
  class Context;
  scoped_refptr<Context> context_;
};

}  // namespace IPC

#endif  // BASE_IPC_CHANNEL_H_
