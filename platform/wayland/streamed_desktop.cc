/*
 * Shares one desktop session between screen capture, input and pointer monitoring. Get opens it
 * through an Opener and waits for a first picture; if a restore token came with it, the session is
 * closed again until Holder or Sink calls Resume. Pictures flow from the PipeWire stream into
 * store_, and cursor positions flow through OnCursor to the motion sources. Sink notes the
 * absolute positions it injects so that OnCursor can mark their echoes. open_lock_ serialises
 * opening and closing, while lock_ guards the state that the stream, input and monitor threads
 * share.
 */
#include "platform/wayland/streamed_desktop.h"

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "platform/input/mouse_actions.h"
#include "platform/input/scan_code_to_evdev.h"
#include "platform/wayland/mutter_remote_desktop.h"
#include "platform/wayland/portal_remote_desktop.h"
#include "platform/wayland/stream_screen_source.h"

namespace duvazedi {

namespace {

constexpr int kFirstFrameTimeoutMs = 5000;
// Injected positions remembered until the cursor shows them; older ones are dropped.
constexpr size_t kMaxInjected = 32;

}  // namespace

// Keeps the desktop alive for the screen source that owns it, and opens its session again
// when captures start.
class StreamedDesktop::Holder : public FrameStream {
 public:
  explicit Holder(std::shared_ptr<StreamedDesktop> desktop) : desktop_(std::move(desktop)) {}

  void Start() override {
    // Set before the attempt, so a failed Resume is logged once and not repeated with each
    // capture.
    if (started_) return;
    started_ = true;
    std::string error;
    if (!desktop_->Resume(&error)) LOG(ERROR) << "Cannot share the desktop: " << error;
  }

 private:
  std::shared_ptr<StreamedDesktop> desktop_;
  bool started_ = false;  // the capture thread's
};

class StreamedDesktop::Sink : public InputSink {
 public:
  explicit Sink(std::shared_ptr<StreamedDesktop> desktop) : desktop_(std::move(desktop)) {}

  bool SendInput(const InputRecord& record, std::string* error) override {
    // Input may come before any capture, so it too can reopen the session. The shared pointer
    // keeps the session alive for the whole call, even if it is closed meanwhile.
    const std::shared_ptr<RemoteDesktopSession> session = desktop_->Resume(error);
    if (!session) return false;
    if (!session->takes_input()) {
      *error = "the desktop lets the helper watch but not use it";
      return false;
    }
    if (record.type == InputRecord::KEYBOARD) {
      const uint16_t evdev = ScanCodeToEvdev(record.keyboard.scan_code);
      if (evdev == 0) {
        char text[64];
        std::snprintf(text, sizeof(text), "scan code 0x%X names no key", record.keyboard.scan_code);
        *error = text;
        return false;
      }
      // The flag marks a release, so its absence means the key goes down.
      session->KeyboardKeycode(evdev, !(record.keyboard.flags & KeyboardInput::kKeyUp));
      return true;
    }
    MouseActions actions;
    if (!DecodeMouse(record.mouse, &actions, error)) return false;
    if (actions.move && actions.absolute) {
      const ScreenSize size = desktop_->store_->size();
      if (size.is_empty()) {
        *error = "the screen's size is not known yet";
        return false;
      }
      const ScreenPoint p{AbsoluteToPixel(actions.dx, size.width()),
                          AbsoluteToPixel(actions.dy, size.height())};
      // Noted before it is sent: the cursor's report arrives on another thread and could otherwise
      // find no entry to match.
      desktop_->NoteInjected(p);
      session->PointerMotionAbsolute(p.x, p.y);
    } else if (actions.move) {
      session->PointerMotionRelative(actions.dx, actions.dy);
    }
    // Buttons follow the movement of the same record, so a click lands at the new position.
    for (const MouseActions::ButtonChange& change : actions.buttons) {
      session->PointerButton(EvdevButton(change.button), change.down);
    }
    // Positive steps scroll down; a notch away from the user scrolls up.
    if (actions.vertical_notches) session->PointerAxisDiscrete(0, -actions.vertical_notches);
    if (actions.horizontal_notches) session->PointerAxisDiscrete(1, actions.horizontal_notches);
    return true;
  }

 private:
  std::shared_ptr<StreamedDesktop> desktop_;
};

class StreamedDesktop::MotionSource : public QueuedMotionSource {
 public:
  // The base class is complete by now, so OnCursor may post to it as soon as it is registered.
  explicit MotionSource(std::shared_ptr<StreamedDesktop> desktop) : desktop_(std::move(desktop)) {
    desktop_->AddMotionSource(this);
  }
  // Runs before the base class and its queue are destroyed. RemoveMotionSource takes lock_, which
  // OnCursor holds while posting, so no post is under way once it returns.
  ~MotionSource() override { desktop_->RemoveMotionSource(this); }

 private:
  std::shared_ptr<StreamedDesktop> desktop_;
};

// static
StreamedDesktop::Opener StreamedDesktop::MutterOpener() {
  // Mutter's sessions ask nothing and have no tokens.
  return [](const std::string&, std::string* next_token,
            std::string* error) -> std::unique_ptr<RemoteDesktopSession> {
    next_token->clear();
    return MutterRemoteDesktop::Open(error);
  };
}

// static
StreamedDesktop::Opener StreamedDesktop::PortalOpener(bool remote_control) {
  // One connection for the episode's sessions, which a restore token needs; it goes with
  // the opener, so the token is good for this episode only.
  auto bus = std::make_shared<std::shared_ptr<GDBusConnection>>();
  return [remote_control, bus](const std::string& restore_token, std::string* next_token,
                               std::string* error) -> std::unique_ptr<RemoteDesktopSession> {
    // Connects on first use and retries on the next call if that failed. The outer shared pointer
    // lets copies of the opener share one connection.
    if (!*bus) *bus = OpenSessionBus(error);
    if (!*bus) return nullptr;
    PortalRemoteDesktop::Options options;
    options.input = remote_control;
    options.restore_token = restore_token;
    options.bus = *bus;
    std::unique_ptr<PortalRemoteDesktop> session = PortalRemoteDesktop::Open(options, error);
    // A failed opening yields an empty token, which makes the caller forget the one it just used.
    next_token->assign(session ? session->restore_token() : "");
    return session;
  };
}

// static
std::shared_ptr<StreamedDesktop> StreamedDesktop::Get(const Opener& opener, std::string* error) {
  // Held through Start, so a second caller waits and then gets the same desktop. The weak pointer
  // lets the desktop end with its last user. While one lives, |opener| is ignored.
  static std::mutex lock;
  static std::weak_ptr<StreamedDesktop> current;
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<StreamedDesktop> desktop = current.lock();
  if (desktop) return desktop;
  desktop.reset(new StreamedDesktop(opener));
  if (!desktop->Start(error)) return nullptr;
  current = desktop;
  return desktop;
}

StreamedDesktop::~StreamedDesktop() {
  std::lock_guard<std::mutex> hold(open_lock_);
  CloseSession();
}

bool StreamedDesktop::Start(std::string* error) {
  std::lock_guard<std::mutex> hold(open_lock_);
  if (!OpenSession(error)) return false;
  // The first picture gives the screen's size before anyone watches.
  if (!store_->WaitForFirstFrame(kFirstFrameTimeoutMs)) {
    *error = "the desktop's screen cast sent no picture";
    return false;
  }
  // With a token the session can be reopened later without a question, so it need not run while
  // nobody watches. Without one it stays open. The store keeps the size learnt from the first
  // picture.
  if (!restore_token_.empty()) CloseSession();
  return true;
}

std::shared_ptr<RemoteDesktopSession> StreamedDesktop::Resume(std::string* error) {
  // Checked again under open_lock_: if capture and input arrive together, the second waits and
  // finds the session already open.
  if (!open_) {
    std::lock_guard<std::mutex> hold(open_lock_);
    // Tried once: a local user who declined the question again is not asked again and again.
    if (!open_ && !resume_failed_ && !OpenSession(error)) {
      resume_failed_ = true;
      return nullptr;
    }
  }
  // Also reached after an earlier failed attempt; session_ is then null and the caller gets this
  // error.
  std::lock_guard<std::mutex> hold(lock_);
  if (!session_) *error = "the desktop does not share the screen any more";
  return session_;
}

bool StreamedDesktop::OpenSession(std::string* error) {
  std::string next_token;
  std::shared_ptr<RemoteDesktopSession> session = opener_(restore_token_, &next_token, error);
  // A token is good once; the next one comes with the new session.
  restore_token_ = next_token;
  // By now the old token is replaced even if opening failed, so it is not offered twice.
  if (!session) return false;
  // The callback holds a plain |this|: stream_ belongs to this object, and a shared pointer would
  // form a cycle that keeps both alive.
  std::unique_ptr<PipeWireStream> stream = PipeWireStream::Open(
      session->TakePipeWireFd(), session->node_id(), store_,
      [this](const ScreenPoint& position) { OnCursor(position); }, error);
  if (!stream) return false;
  stream_ = std::move(stream);
  std::lock_guard<std::mutex> hold(lock_);
  session_ = std::move(session);
  // Positions sent to the previous session will not be echoed by this one.
  injected_.clear();
  ++sessions_opened_;
  open_ = true;
  return true;
}

void StreamedDesktop::CloseSession() {
  // The stream first: its thread calls back into this object.
  stream_.reset();
  // Taken only after the stream is gone, because OnCursor on the stream's thread needs lock_ as
  // well.
  std::lock_guard<std::mutex> hold(lock_);
  session_.reset();
  open_ = false;
}

std::unique_ptr<ScreenSource> StreamedDesktop::CreateScreenSource() {
  return std::make_unique<StreamScreenSource>(store_, std::make_unique<Holder>(shared_from_this()));
}

std::unique_ptr<InputSink> StreamedDesktop::CreateInputSink() {
  return std::make_unique<Sink>(shared_from_this());
}

std::unique_ptr<PointerMotionSource> StreamedDesktop::CreateMotionSource() {
  return std::make_unique<MotionSource>(shared_from_this());
}

int StreamedDesktop::sessions_opened() const {
  std::lock_guard<std::mutex> hold(lock_);
  return sessions_opened_;
}

void StreamedDesktop::OnCursor(const ScreenPoint& position) {
  PointerMotion motion;
  motion.position = position;
  std::lock_guard<std::mutex> hold(lock_);
  // With (10,10), (20,20) and (30,30) pending, a cursor at (20,20) removes the first two and
  // leaves (30,30). Dropping the earlier one matters because the cursor may jump past positions
  // without showing them.
  auto echo = std::find(injected_.begin(), injected_.end(), position);
  if (echo != injected_.end()) {
    // Ours: the cursor shows it (and has passed everything injected before it).
    injected_.erase(injected_.begin(), echo + 1);
    motion.injected = true;
  }
  for (QueuedMotionSource* source : motion_sources_) source->Post(motion);
}

void StreamedDesktop::NoteInjected(const ScreenPoint& position) {
  std::lock_guard<std::mutex> hold(lock_);
  // Drops the oldest of 32, so positions the cursor skipped cannot pile up.
  if (injected_.size() >= kMaxInjected) injected_.pop_front();
  injected_.push_back(position);
}

void StreamedDesktop::AddMotionSource(QueuedMotionSource* source) {
  std::lock_guard<std::mutex> hold(lock_);
  motion_sources_.push_back(source);
}

void StreamedDesktop::RemoveMotionSource(QueuedMotionSource* source) {
  std::lock_guard<std::mutex> hold(lock_);
  motion_sources_.erase(std::remove(motion_sources_.begin(), motion_sources_.end(), source),
                        motion_sources_.end());
}

}  // namespace duvazedi
