// The host's video path as the host runs it: the capturer for $DISPLAY on a capture
// thread, the screen recorder with the VP8 encoder on an encode thread, and sending on the
// current thread, which must run a loop (the network thread).
#ifndef BENCH_SUPPORT_STREAMING_HOST_H_
#define BENCH_SUPPORT_STREAMING_HOST_H_

#include <memory>

#include "base/ref_counted.h"
#include "base/thread.h"

namespace duvazedi {

class Capturer;
class ScreenRecorder;

namespace protocol {
class ConnectionToClient;
}  // namespace protocol

class StreamingHost {
 public:
  StreamingHost();
  StreamingHost(const StreamingHost&) = delete;
  StreamingHost& operator=(const StreamingHost&) = delete;
  // Stops recording first if it still runs.
  ~StreamingHost();

  // Starts the threads and makes the capturer; false when the display cannot be captured.
  bool Init();

  // On the current thread: records the screen for |connection| (which must outlive Stop).
  void StartRecording(protocol::ConnectionToClient* connection);

  // Stops the recorder in its stages and returns once it has stopped, running the
  // current loop meanwhile.
  void Stop();

 private:
  base::Thread capture_thread_{"ZevodederiMainThread"};
  base::Thread encode_thread_{"ZevodederiEncodeThread"};
  std::unique_ptr<Capturer> capturer_;
  scoped_refptr<ScreenRecorder> recorder_;
  protocol::ConnectionToClient* connection_ = nullptr;
};

}  // namespace duvazedi

#endif  // BENCH_SUPPORT_STREAMING_HOST_H_
