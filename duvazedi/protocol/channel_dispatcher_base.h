// Base of the channel dispatchers: opens one named stream channel on the session and
// keeps its socket. Network thread only.
#ifndef DUVAZEDI_PROTOCOL_CHANNEL_DISPATCHER_BASE_H_
#define DUVAZEDI_PROTOCOL_CHANNEL_DISPATCHER_BASE_H_

#include <memory>
#include <string>

#include "base/callback.h"
#include "base/weak_ptr.h"
#include "net/socket.h"

namespace duvazedi {
namespace protocol {

class Session;

class ChannelDispatcherBase {
 public:
  // Runs once: true when the channel is ready, false when it could not be connected.
  typedef base::Callback<void(bool connected)> InitializedCallback;

  ChannelDispatcherBase(const ChannelDispatcherBase&) = delete;
  ChannelDispatcherBase& operator=(const ChannelDispatcherBase&) = delete;
  // Cancels the channel if it is still being created.
  virtual ~ChannelDispatcherBase();

  // |session| (not owned) must outlive the dispatcher.
  void Init(Session* session, const InitializedCallback& callback);

  bool is_connected() const { return channel_ != nullptr; }

  // Runs once if the channel stops carrying messages on its own: with the reader's
  // error (ERR_CONNECTION_CLOSED when the peer ended the stream). Set before Init.
  typedef base::Callback<void(int error)> ClosedCallback;
  void set_closed_callback(const ClosedCallback& callback) { closed_callback_ = callback; }
  const std::string& channel_name() const { return channel_name_; }

 protected:
  explicit ChannelDispatcherBase(const char* channel_name);

  net::StreamSocket* channel() const { return channel_.get(); }

  // The channel socket has arrived; runs before the initialized callback.
  virtual void OnInitialized() = 0;

  // For subclasses whose reader stopped; tells the owner.
  void NotifyClosed(int error);

 private:
  void OnChannelReady(std::unique_ptr<net::StreamSocket> socket);

  const std::string channel_name_;
  Session* session_ = nullptr;
  InitializedCallback initialized_callback_;
  ClosedCallback closed_callback_;
  std::unique_ptr<net::StreamSocket> channel_;
  base::WeakPtrFactory<ChannelDispatcherBase> weak_factory_{this};
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_CHANNEL_DISPATCHER_BASE_H_
