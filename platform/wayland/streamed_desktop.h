// Sharing a Wayland desktop through a remote-desktop session with its screen cast (mutter's
// own interfaces on GNOME, the desktop portal's elsewhere): one desktop for the capturer, the
// input sink and the local input monitor of one host process while any of them lives,
// which is one sharing episode.
//
// - The screen: the screen cast's PipeWire stream, into a FrameStore.
// - Input: the session's keyboard (evdev codes, which the compositor turns into the local
//   user's layout's characters) and pointer (absolute positions on the stream).
// - The local user's mouse: the stream's cursor metadata; a position this host did not
//   just inject is the local user's movement.
// - The question: opening the desktop opens a session, so a portal asks the local user
//   then (at Share). Where the session gave a restore token, it is closed at once and
//   opened again with the token when a helper starts watching, which spares the second
//   question, and the desktop's own sharing indicator stays off while nobody watches;
//   where it gave none (mutter, Debian 12's portal for remote control), it stays open for
//   the episode. The token lives with this object: it never outlives the episode.
#ifndef PLATFORM_WAYLAND_STREAMED_DESKTOP_H_
#define PLATFORM_WAYLAND_STREAMED_DESKTOP_H_

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "duvazedi/host/capture/screen_source.h"
#include "duvazedi/host/input/input_sink.h"
#include "duvazedi/host/input/pointer_motion_source.h"
#include "platform/wayland/frame_store.h"
#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/queued_motion_source.h"
#include "platform/wayland/remote_desktop_session.h"

namespace duvazedi {

class StreamedDesktop : public std::enable_shared_from_this<StreamedDesktop> {
 public:
  // Opens a session, restored from |restore_token| when it is not empty; the new
  // session's own token (or "") goes to |next_token|. Null with |error|.
  using Opener = std::function<std::unique_ptr<RemoteDesktopSession>(
      const std::string& restore_token, std::string* next_token, std::string* error)>;

  // Through mutter's own interfaces; through the portal (asking the local user), with
  // the keyboard and pointer when |remote_control|, else a screen cast alone.
  static Opener MutterOpener();
  static Opener PortalOpener(bool remote_control);

  // The process's desktop, opened through |opener| by the first caller and closed when the
  // last holder lets go. Null with |error| when the session or its picture cannot be had.
  // Any thread.
  static std::shared_ptr<StreamedDesktop> Get(const Opener& opener, std::string* error);

  ~StreamedDesktop();

  // Each holds the desktop while it lives.
  std::unique_ptr<ScreenSource> CreateScreenSource();
  std::unique_ptr<InputSink> CreateInputSink();
  std::unique_ptr<PointerMotionSource> CreateMotionSource();

  // How many sessions were opened so far, the first one included. Any thread.
  int sessions_opened() const;
  // Whether a session is open now. Any thread.
  bool is_open() const { return open_; }

 private:
  class Holder;
  class Sink;
  class MotionSource;

  explicit StreamedDesktop(Opener opener) : opener_(std::move(opener)) {}
  // Opens a session and its stream; closes them again when the session persists.
  bool Start(std::string* error);
  // The session, opened again with the token if it was closed. Any thread.
  std::shared_ptr<RemoteDesktopSession> Resume(std::string* error);
  // With open_lock_ held.
  bool OpenSession(std::string* error);
  void CloseSession();

  // PipeWire's thread.
  void OnCursor(const ScreenPoint& position);

  // Any thread.
  void NoteInjected(const ScreenPoint& position);
  void AddMotionSource(QueuedMotionSource* source);
  void RemoveMotionSource(QueuedMotionSource* source);

  const Opener opener_;
  std::shared_ptr<FrameStore> store_ = std::make_shared<FrameStore>();

  // Opening and closing the session, from whichever thread needs it first.
  std::mutex open_lock_;
  std::unique_ptr<PipeWireStream> stream_;
  std::string restore_token_;
  std::atomic<bool> open_{false};
  bool resume_failed_ = false;

  mutable std::mutex lock_;
  std::shared_ptr<RemoteDesktopSession> session_;
  int sessions_opened_ = 0;
  // Positions this host injected that the cursor has not shown yet, oldest first.
  std::deque<ScreenPoint> injected_;
  std::vector<QueuedMotionSource*> motion_sources_;
};

}  // namespace duvazedi

#endif  // PLATFORM_WAYLAND_STREAMED_DESKTOP_H_
