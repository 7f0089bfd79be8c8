// Sharing a GNOME session: one remote-desktop session of mutter with its screen cast,
// shared by the capturer, the input sink and the local input monitor of one host process
// while any of them lives.
//
// - The screen: the screen cast's PipeWire stream, into a FrameStore.
// - Input: the remote-desktop session's keyboard (evdev codes, which mutter turns into the
//   local user's layout's characters) and pointer (absolute positions on the stream).
// - The local user's mouse: the stream's cursor metadata; a position this host did not
//   just inject is the local user's movement.
#ifndef PLATFORM_WAYLAND_MUTTER_DESKTOP_H_
#define PLATFORM_WAYLAND_MUTTER_DESKTOP_H_

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duvazedi/host/capture/screen_source.h"
#include "duvazedi/host/input/input_sink.h"
#include "duvazedi/host/input/pointer_motion_source.h"
#include "platform/wayland/frame_store.h"
#include "platform/wayland/mutter_remote_desktop.h"
#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/queued_motion_source.h"

namespace duvazedi {

class MutterDesktop : public std::enable_shared_from_this<MutterDesktop> {
 public:
  // The process's session, opened by the first caller and closed when the last holder
  // lets go. Null with |error| when mutter's interfaces or PipeWire cannot be had. Any
  // thread.
  static std::shared_ptr<MutterDesktop> Get(std::string* error);

  ~MutterDesktop();

  // Each holds the session while it lives.
  std::unique_ptr<ScreenSource> CreateScreenSource();
  std::unique_ptr<InputSink> CreateInputSink();
  std::unique_ptr<PointerMotionSource> CreateMotionSource();

 private:
  class Holder;
  class Sink;
  class MotionSource;

  MutterDesktop() = default;
  bool Open(std::string* error);

  // PipeWire's thread.
  void OnCursor(const ScreenPoint& position);

  // Any thread.
  void NoteInjected(const ScreenPoint& position);
  void AddMotionSource(QueuedMotionSource* source);
  void RemoveMotionSource(QueuedMotionSource* source);

  std::unique_ptr<MutterRemoteDesktop> session_;
  std::shared_ptr<FrameStore> store_ = std::make_shared<FrameStore>();
  std::unique_ptr<PipeWireStream> stream_;

  std::mutex lock_;
  // Positions this host injected that the cursor has not shown yet, oldest first.
  std::deque<ScreenPoint> injected_;
  std::vector<QueuedMotionSource*> motion_sources_;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_MUTTER_DESKTOP_H_
