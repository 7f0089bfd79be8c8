/*
 * Moves framed messages over a Unix domain socket with non-blocking calls driven by GLib watches.
 * A server end listens, and swaps its listening watch for a peer watch while it serves somebody; a
 * client end goes straight to the peer. Incoming bytes pass through the frame reader to the
 * listener, outgoing ones through output_, which the peer watch drains later if the socket was
 * full. Losing a peer goes through ClosePeer, which puts a server's listening watch back. The
 * proxy posts its work to the I/O thread as tasks that share ownership of a Context, whose lock
 * guards the listener pointer.
 */
#include "base/ipc_channel.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.h"
#include "base/message_loop.h"

namespace IPC {

namespace {

std::string ErrnoText(int error) { return std::string(std::strerror(error)); }

bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL that the memset provides, and an empty one
  // would name an abstract address instead of a file.
  if (path.empty() || path.size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// A non-blocking stream socket and the address of |path|; -1 (logged) when either cannot be
// had.
int OpenSocket(const std::string& path, sockaddr_un* address) {
  if (!MakeAddress(path, address)) {
    LOG(ERROR) << "IPC channel " << path << ": not a usable socket path";
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LOG(ERROR) << "IPC channel " << path << ": cannot make a socket: " << ErrnoText(errno);
  }
  return fd;
}

gboolean ListenCallback(gint, GIOCondition, gpointer data) {
  static_cast<Channel*>(data)->OnListenReady();
  return G_SOURCE_CONTINUE;
}

gboolean PeerCallback(gint, GIOCondition condition, gpointer data) {
  static_cast<Channel*>(data)->OnPeerReady(condition);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void Channel::SourceDeleter::operator()(GSource* source) const {
  // Dropping the reference alone would leave the source attached to its context and still calling
  // into the channel.
  g_source_destroy(source);
  g_source_unref(source);
}

Channel::Channel(std::string name, Mode mode, Listener* listener)
    : name_(std::move(name)), mode_(mode), listener_(listener) {
  CHECK(mode_ == MODE_SERVER || mode_ == MODE_CLIENT);
  CHECK(listener_);
}

Channel::~Channel() {
  Close();
  if (context_) g_main_context_unref(context_);
}

bool Channel::Connect() {
  if (!context_) {
    // The watches go to the context this thread iterates. A base loop with the default pump
    // iterates none: the watches would never fire there.
    base::MessageLoop* loop = base::MessageLoop::current();
    if (loop && !loop->glib_context()) {
      LOG(ERROR) << "IPC channel " << name_ << ": its thread does not run GLib";
      listener_->OnChannelError();
      return false;
    }
    context_ = g_main_context_ref_thread_default();
  }
  const bool ok = mode_ == MODE_SERVER ? Listen() : ConnectToServer();
  // Listen and ConnectToServer only log, so the listener hears of a failed start from here; Send
  // does the same for its own attempt.
  if (!ok) listener_->OnChannelError();
  return ok;
}

bool Channel::Listen() {
  if (listen_fd_ >= 0) return true;
  sockaddr_un address;
  int fd = OpenSocket(name_, &address);
  if (fd < 0) return false;
  // Only this user may connect: the socket file is made without group or other access.
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": cannot bind: " << ErrnoText(errno);
    close(fd);
    return false;
  }
  // From here the file is this channel's to remove; Close leaves the path alone when bind never
  // succeeded.
  socket_file_created_ = true;
  if (listen(fd, 4) != 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": cannot listen: " << ErrnoText(errno);
    close(fd);
    // bind already made the file, and closing the socket does not remove it.
    unlink(name_.c_str());
    socket_file_created_ = false;
    return false;
  }
  listen_fd_ = fd;
  listen_source_ = Watch(listen_fd_, G_IO_IN, /*listening=*/true);
  return true;
}

bool Channel::ConnectToServer() {
  if (peer_fd_ >= 0) return true;
  sockaddr_un address;
  int fd = OpenSocket(name_, &address);
  if (fd < 0) return false;
  // A local connect either completes or fails at once; EAGAIN means the server's backlog
  // is full, which is a failure for this attempt too.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": cannot connect: " << ErrnoText(errno);
    close(fd);
    return false;
  }
  AdoptPeer(fd);
  return true;
}

void Channel::OnListenReady() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    // These mean that no connection is waiting or the call was interrupted; the watch stays and
    // fires again when there is one.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      LOG(ERROR) << "IPC channel " << name_ << ": accept failed: " << ErrnoText(errno);
    }
    return;
  }
  // Filled in by the kernel, not by the peer, with the identity it had when it connected.
  ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": cannot identify a peer: " << ErrnoText(errno);
    close(fd);
    return;
  }
  if (credentials.uid != geteuid() && credentials.uid != 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": refused a peer running as user " << credentials.uid;
    close(fd);
    return;
  }
  AdoptPeer(fd);
  listener_->OnChannelConnected(credentials.pid);
}

void Channel::AdoptPeer(int fd) {
  // One peer at a time: the next waits in the listen backlog until this one goes.
  listen_source_.reset();
  peer_fd_ = fd;
  // A fresh reader, so that half a frame from the previous peer is not joined to the first bytes
  // of this one.
  reader_ = MessageFrameReader();
  watching_output_ = !output_.empty();
  peer_source_ = Watch(peer_fd_, G_IO_IN | (watching_output_ ? G_IO_OUT : 0), false);
}

void Channel::ClosePeer() {
  // The watch goes before the descriptor is closed, since the number may be reused at once by
  // another file.
  peer_source_.reset();
  if (peer_fd_ >= 0) close(peer_fd_);
  peer_fd_ = -1;
  watching_output_ = false;
  output_.clear();
  if (listen_fd_ >= 0 && !listen_source_) listen_source_ = Watch(listen_fd_, G_IO_IN, true);
}

void Channel::Close() {
  // The listening socket goes first: ClosePeer would otherwise find listen_fd_ still open and
  // start watching it again.
  listen_source_.reset();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  ClosePeer();
  if (socket_file_created_) unlink(name_.c_str());
  socket_file_created_ = false;
}

bool Channel::Send(const Message& message) {
  if (message.payload().size() > Message::kMaximumPayloadSize) {
    LOG(ERROR) << "IPC channel " << name_ << ": message type " << message.type()
               << " is too large to send";
    return false;
  }
  if (peer_fd_ < 0 && mode_ == MODE_CLIENT) {
    if (!ConnectToServer()) {
      listener_->OnChannelError();
      return false;
    }
  }
  if (peer_fd_ < 0) {
    LOG(ERROR) << "IPC channel " << name_ << ": no peer; message type " << message.type()
               << " dropped";
    return false;
  }
  // An exact fit passes. With 1048500 bytes queued and a 16-byte header, a 60-byte payload reaches
  // the limit of 1048576 and is queued, while one of 61 bytes is refused.
  if (output_.size() + Message::kHeaderSize + message.payload().size() > kMaximumQueuedBytes) {
    LOG(ERROR) << "IPC channel " << name_ << ": the peer is not reading; message type "
               << message.type() << " dropped";
    return false;
  }
  output_ += message.Serialize();
  if (!WriteToPeer()) return false;
  UpdatePeerWatch();
  return true;
}

bool Channel::WriteToPeer() {
  while (!output_.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a process-ending SIGPIPE.
    ssize_t n = send(peer_fd_, output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      OnPeerError("write failed: " + ErrnoText(errno), true);
      return false;
    }
    // A short write keeps the tail: of 100 bytes with 60 taken, the last 40 go round again.
    output_.erase(0, static_cast<size_t>(n));
  }
  return true;
}

// Reads until the socket is empty, handing over whole frames as they complete; a partial frame
// stays in reader_ for the next call.
bool Channel::ReadFromPeer() {
  char buffer[4096];
  for (;;) {
    ssize_t n = recv(peer_fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      OnPeerError("read failed: " + ErrnoText(errno), true);
      return false;
    }
    if (n == 0) {
      OnPeerError("the peer closed the channel", /*failure=*/false);
      return false;
    }
    reader_.Append(buffer, static_cast<size_t>(n));
    Message message(0, 0, Message::PRIORITY_NORMAL);
    while (reader_.Next(&message)) {
      if (!listener_->OnMessageReceived(message)) {
        VLOG(1) << "IPC channel " << name_ << ": unhandled message type " << message.type();
      }
      // The listener may have sent a reply whose write failed, which drops the peer inside this
      // loop.
      if (peer_fd_ < 0) return false;
    }
    // Next also answers false on a bad header, so the end of the loop has to be told apart from
    // merely needing more bytes.
    if (reader_.failed()) {
      OnPeerError("the peer broke the message framing", true);
      return false;
    }
  }
}

void Channel::OnPeerReady(unsigned condition) {
  // Hang-up and error lead to a read as well, so bytes the peer sent before leaving are delivered
  // before the end is noticed.
  if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) {
    if (!ReadFromPeer()) return;
  }
  if (condition & G_IO_OUT) {
    if (!WriteToPeer()) return;
  }
  UpdatePeerWatch();
}

// An idle socket is nearly always writable, so G_IO_OUT stays on only while bytes wait; otherwise
// the loop would spin.
void Channel::UpdatePeerWatch() {
  const bool want_output = !output_.empty();
  if (peer_fd_ < 0 || want_output == watching_output_) return;
  watching_output_ = want_output;
  peer_source_ = Watch(peer_fd_, G_IO_IN | (want_output ? G_IO_OUT : 0), false);
}

void Channel::OnPeerError(const std::string& why, bool failure) {
  if (failure) {
    LOG(ERROR) << "IPC channel " << name_ << ": " << why;
  } else {
    LOG(INFO) << "IPC channel " << name_ << ": " << why;
  }
  // Closed before the listener is told, so is_connected is already false when OnChannelError
  // starts.
  ClosePeer();
  listener_->OnChannelError();
}

Channel::ScopedSource Channel::Watch(int fd, unsigned condition, bool listening) {
  GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(condition));
  g_source_set_callback(source,
                        listening ? G_SOURCE_FUNC(ListenCallback) : G_SOURCE_FUNC(PeerCallback),
                        this, nullptr);
  g_source_attach(source, context_);
  return ScopedSource(source);
}

// The I/O-thread half of a proxy. It outlives the proxy while tasks for it are queued.
class ChannelProxy::Context : public base::RefCountedThreadSafe<Context>, public Listener {
 public:
  Context(std::string name, Channel::Mode mode, Listener* listener,
          scoped_refptr<base::MessageLoopProxy> ipc_task_runner)
      : ipc_task_runner_(std::move(ipc_task_runner)),
        name_(std::move(name)),
        mode_(mode),
        listener_(listener) {
    CHECK(ipc_task_runner_);
  }

  base::MessageLoopProxy* ipc_task_runner() const { return ipc_task_runner_.get(); }

  void Open() {
    channel_ = std::make_unique<Channel>(name_, mode_, this);
    channel_->Connect();
  }
  void Send(const Message& message) {
    // Null once CloseChannel has run; sends that arrive later are dropped without a report.
    if (channel_) channel_->Send(message);
  }
  void CloseChannel() { channel_.reset(); }
  void DetachListener() {
    // Waits for a listener call in progress, since those hold the lock for their whole length;
    // afterwards none can start with the old pointer.
    base::AutoLock lock(listener_lock_);
    listener_ = nullptr;
  }

  // Listener, on the I/O thread:
  bool OnMessageReceived(const Message& message) override {
    base::AutoLock lock(listener_lock_);
    return listener_ && listener_->OnMessageReceived(message);
  }
  void OnChannelConnected(int32_t peer_pid) override {
    base::AutoLock lock(listener_lock_);
    if (listener_) listener_->OnChannelConnected(peer_pid);
  }
  void OnChannelError() override {
    base::AutoLock lock(listener_lock_);
    if (listener_) listener_->OnChannelError();
  }

 private:
  friend class base::RefCountedThreadSafe<Context>;
  ~Context() override = default;

  const scoped_refptr<base::MessageLoopProxy> ipc_task_runner_;
  const std::string name_;
  const Channel::Mode mode_;
  std::unique_ptr<Channel> channel_;  // I/O thread only.
  base::Lock listener_lock_;
  Listener* listener_;  // Guarded by listener_lock_.
};

ChannelProxy::ChannelProxy(const std::string& name, Channel::Mode mode, Listener* listener,
                           scoped_refptr<base::MessageLoopProxy> ipc_task_runner)
    : context_(base::MakeRefCounted<Context>(name, mode, listener, std::move(ipc_task_runner))) {
  // The task's own reference keeps the Context alive even if the proxy is destroyed before the
  // task runs.
  scoped_refptr<Context> context = context_;
  if (!context_->ipc_task_runner()->PostTask("IPC::ChannelProxy::Context::Open",
                                             base::Closure([context] { context->Open(); }))) {
    LOG(ERROR) << "IPC channel " << name << ": its I/O thread is gone";
  }
}

ChannelProxy::~ChannelProxy() { Close(); }

bool ChannelProxy::Send(const Message& message) {
  if (!context_) return false;
  scoped_refptr<Context> context = context_;
  return context_->ipc_task_runner()->PostTask(
      "IPC::ChannelProxy::Context::Send",
      base::Closure([context, message] { context->Send(message); }));
}

void ChannelProxy::Close() {
  if (!context_) return;
  // Detaching happens on the calling thread, so the listener may be destroyed after Close even
  // though the channel itself goes later, on the I/O thread.
  context_->DetachListener();
  scoped_refptr<Context> context = context_;
  context_->ipc_task_runner()->PostTask("IPC::ChannelProxy::Context::CloseChannel",
                                        base::Closure([context] { context->CloseChannel(); }));
  context_ = nullptr;
}

}  // namespace IPC
