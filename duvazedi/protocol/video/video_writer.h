// VideoWriter sends the host's video packets to the client over the session's
// video channel(s). Create() picks the writer for the video transport chosen for
// the session.
//
// Threads: the network thread only, except GetPendingPackets (any thread).
// Lifetime: the connection owns the writer; the session must outlive it (or the
// writer must be closed first).
#ifndef DUVAZEDI_PROTOCOL_VIDEO_VIDEO_WRITER_H_
#define DUVAZEDI_PROTOCOL_VIDEO_VIDEO_WRITER_H_

#include <memory>

#include "base/callback.h"
#include "base/message_loop_proxy.h"
#include "duvazedi/protocol/session/session_config.h"
#include "duvazedi/protocol/video/video_stub.h"

namespace duvazedi {
namespace protocol {

class Session;

class VideoWriter : public VideoStub {
 public:
  // Runs once: true when the channel(s) are connected, false when one failed.
  typedef base::Callback<void(bool ready)> InitializedCallback;

  ~VideoWriter() override;

  // A writer for |video_config|'s transport, or null for a transport without one.
  // |message_loop| is the network thread.
  static std::unique_ptr<VideoWriter> Create(scoped_refptr<base::MessageLoopProxy> message_loop,
                                             const ChannelConfig& video_config);

  // Opens the channel(s) on |session| (not owned).
  virtual void Init(Session* session, const InitializedCallback& callback) = 0;

  // Stops writing and drops the channel(s), cancelling those still being created.
  virtual void Close() = 0;

  // True once every channel exists.
  virtual bool is_connected() = 0;
};

}  // namespace protocol
}  // namespace duvazedi

#endif  // DUVAZEDI_PROTOCOL_VIDEO_VIDEO_WRITER_H_
