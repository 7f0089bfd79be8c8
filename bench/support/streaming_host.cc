#include "bench/support/streaming_host.h"

#include <atomic>

#include "base/message_loop.h"
#include "base/testing/run_loop_until.h"
#include "duvazedi/codec/encoder_vp8.h"
#include "duvazedi/host/capture/capturer.h"
#include "duvazedi/host/capture/screen_recorder.h"

namespace duvazedi {

StreamingHost::StreamingHost() = default;

StreamingHost::~StreamingHost() {
  Stop();
  encode_thread_.Stop();
  capture_thread_.Stop();
  capturer_.reset();
}

bool StreamingHost::Init() {
  if (!capture_thread_.Start() || !encode_thread_.Start()) return false;
  capturer_ = Capturer::Create();
  return capturer_ != nullptr;
}

void StreamingHost::StartRecording(protocol::ConnectionToClient* connection) {
  connection_ = connection;
  recorder_ = base::MakeRefCounted<ScreenRecorder>(
      capture_thread_.message_loop(), encode_thread_.message_loop(),
      base::MessageLoop::current()->message_loop_proxy(), capturer_.get(),
      std::make_unique<EncoderVp8>());
  recorder_->AddConnection(connection);
  recorder_->Start();
}

void StreamingHost::Stop() {
  if (!recorder_) return;
  recorder_->RemoveConnection(connection_);
  // Shared ownership keeps the flag valid for the callback even if this function has already
  // returned.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  recorder_->Stop([stopped] { *stopped = true; });
  base::RunLoopUntil([stopped] { return stopped->load(); });
  recorder_ = nullptr;
}

}  // namespace duvazedi
