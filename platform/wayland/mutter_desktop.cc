/*
 * Turns input records into calls on one shared mutter session and tells the cursor movements they
 * cause from the local user's. The sink stores each absolute position before sending it; the
 * stream's cursor callback later looks the reported position up in that list and posts a motion,
 * marked as injected on a match, to every registered motion source. The list and the sources are
 * shared between threads under one mutex. Screen source, sink and motion source each hold a shared
 * pointer to the desktop, so the session closes when the last of them is gone.
 */
#include "platform/wayland/mutter_desktop.h"

#include <algorithm>
#include <cstdio>

#include "base/logging.h"
#include "platform/input/mouse_actions.h"
#include "platform/input/scan_code_to_evdev.h"
#include "platform/wayland/stream_screen_source.h"

namespace duvazedi {

namespace {

constexpr int kFirstFrameTimeoutMs = 5000;
// Injected positions remembered until the cursor shows them; older ones are dropped.
constexpr size_t kMaxInjected = 32;

}  // namespace

// Keeps the session alive for the screen source that owns it.
class MutterDesktop::Holder : public FrameStream {
 public:
  explicit Holder(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {}

 private:
  std::shared_ptr<MutterDesktop> desktop_;
};

class MutterDesktop::Sink : public InputSink {
 public:
  explicit Sink(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {}

  bool SendInput(const InputRecord& record, std::string* error) override {
    MutterRemoteDesktop* session = desktop_->session_.get();
    if (record.type == InputRecord::KEYBOARD) {
      const uint16_t evdev = ScanCodeToEvdev(record.keyboard.scan_code);
      // Zero means that the scan code has no evdev key; the record is refused and nothing is sent.
      if (evdev == 0) {
        char text[64];
        std::snprintf(text, sizeof(text), "scan code 0x%X names no key", record.keyboard.scan_code);
        *error = text;
        return false;
      }
      session->KeyboardKeycode(evdev, !(record.keyboard.flags & KeyboardInput::kKeyUp));
      return true;
    }
    MouseActions actions;
    if (!DecodeMouse(record.mouse, &actions, error)) return false;
    if (actions.move && actions.absolute) {
      const ScreenSize size = desktop_->store_->size();
      // Absolute coordinates are scaled to the screen's pixels, so without a size there is nothing
      // to scale them to.
      if (size.is_empty()) {
        *error = "the screen's size is not known yet";
        return false;
      }
      const ScreenPoint p{AbsoluteToPixel(actions.dx, size.width()),
                          AbsoluteToPixel(actions.dy, size.height())};
      // Noted before it is sent: the cursor report comes on another thread, and if it won the race
      // the position would pass for the local user's.
      desktop_->NoteInjected(p);
      session->PointerMotionAbsolute(p.x, p.y);
    } else if (actions.move) {
      session->PointerMotionRelative(actions.dx, actions.dy);
    }
    // Buttons follow the motion, so that a record with both clicks at the new position.
    for (const MouseActions::ButtonChange& change : actions.buttons) {
      session->PointerButton(EvdevButton(change.button), change.down);
    }
    // Mutter's positive steps scroll down; a notch away from the user scrolls up.
    if (actions.vertical_notches) session->PointerAxisDiscrete(0, -actions.vertical_notches);
    if (actions.horizontal_notches) session->PointerAxisDiscrete(1, actions.horizontal_notches);
    return true;
  }

 private:
  std::shared_ptr<MutterDesktop> desktop_;
};

class MutterDesktop::MotionSource : public QueuedMotionSource {
 public:
  explicit MotionSource(std::shared_ptr<MutterDesktop> desktop) : desktop_(std::move(desktop)) {
    desktop_->AddMotionSource(this);
  }
  // Unregisters while the base class is still whole. Removal takes the lock under which OnCursor
  // posts, so no post can reach this object afterwards.
  ~MotionSource() override { desktop_->RemoveMotionSource(this); }

 private:
  std::shared_ptr<MutterDesktop> desktop_;
};

// static
std::shared_ptr<MutterDesktop> MutterDesktop::Get(std::string* error) {
  static std::mutex lock;
  static std::weak_ptr<MutterDesktop> current;
  // Held through Open as well, so that a second caller waits for the first one's session instead
  // of opening another. A failed Open leaves the weak pointer unset, and the next call tries
  // again.
  std::lock_guard<std::mutex> hold(lock);
  std::shared_ptr<MutterDesktop> desktop = current.lock();
  if (desktop) return desktop;
  // The constructor is private, which rules out make_shared.
  desktop.reset(new MutterDesktop());
  if (!desktop->Open(error)) return nullptr;
  current = desktop;
  return desktop;
}

bool MutterDesktop::Open(std::string* error) {
  session_ = MutterRemoteDesktop::Open(error);
  if (!session_) return false;
  // The callback captures a bare this, which is why the destructor must end the stream before
  // anything else. The -1 selects the user's own PipeWire daemon.
  stream_ = PipeWireStream::Open(
      -1, session_->node_id(), store_, [this](const ScreenPoint& position) { OnCursor(position); },
      error);
  if (!stream_) return false;
  if (!store_->WaitForFirstFrame(kFirstFrameTimeoutMs)) {
    *error = "mutter's screen cast sent no picture";
    return false;
  }
  return true;
}

MutterDesktop::~MutterDesktop() {
  // The stream first: its thread calls back into this object.
  stream_.reset();
  session_.reset();
}

std::unique_ptr<ScreenSource> MutterDesktop::CreateScreenSource() {
  // The store alone would not keep the session open; the Holder does, for as long as the screen
  // source keeps it.
  return std::make_unique<StreamScreenSource>(store_, std::make_unique<Holder>(shared_from_this()));
}

std::unique_ptr<InputSink> MutterDesktop::CreateInputSink() {
  return std::make_unique<Sink>(shared_from_this());
}

std::unique_ptr<PointerMotionSource> MutterDesktop::CreateMotionSource() {
  return std::make_unique<MotionSource>(shared_from_this());
}

// With (10,10), (20,20) and (30,30) noted, a cursor at (20,20) drops the first two, leaves (30,30)
// and is marked as injected. A cursor at (25,25) matches nothing, so the list stays as it is and
// the mark is not set.
void MutterDesktop::OnCursor(const ScreenPoint& position) {
  PointerMotion motion;
  motion.position = position;
  std::lock_guard<std::mutex> hold(lock_);
  auto echo = std::find(injected_.begin(), injected_.end(), position);
  if (echo != injected_.end()) {
    // Ours: the cursor shows it (and has passed everything injected before it).
    injected_.erase(injected_.begin(), echo + 1);
    motion.injected = true;
  }
  // Posted under the lock, so that a source cannot be unregistered and destroyed halfway through
  // the loop.
  for (QueuedMotionSource* source : motion_sources_) source->Post(motion);
}

void MutterDesktop::NoteInjected(const ScreenPoint& position) {
  std::lock_guard<std::mutex> hold(lock_);
  if (injected_.size() >= kMaxInjected) injected_.pop_front();
  injected_.push_back(position);
}

void MutterDesktop::AddMotionSource(QueuedMotionSource* source) {
  std::lock_guard<std::mutex> hold(lock_);
  motion_sources_.push_back(source);
}

void MutterDesktop::RemoveMotionSource(QueuedMotionSource* source) {
  std::lock_guard<std::mutex> hold(lock_);
  motion_sources_.erase(std::remove(motion_sources_.begin(), motion_sources_.end(), source),
                        motion_sources_.end());
}

}  // namespace duvazedi
