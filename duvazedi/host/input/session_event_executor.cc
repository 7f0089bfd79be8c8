#include "duvazedi/host/input/session_event_executor.h"

#include <string>
#include <utility>

#include "base/ipc_channel.h"
#include "base/lock.h"
#include "base/logging.h"
#include "base/message_loop.h"
#include "base/thread.h"
#include "duvazedi/host/input/desktop.h"
#include "duvazedi/host/input/thread_desktop_switcher.h"
#include "duvazedi/proto/event.pb.h"

namespace duvazedi {

namespace {
constexpr int32_t kScrollLockVirtualKey = 0x91;
}  // namespace

// What runs on the desktop thread. Queued tasks hold a reference; the executor detaches it
// when it goes, after which queued events are dropped.
class SessionEventExecutor::Core : public base::RefCountedThreadSafe<Core>, public IPC::Listener {
 public:
  Core(std::unique_ptr<EventExecutor> nested_executor,
       scoped_refptr<base::MessageLoopProxy> io_message_loop, const std::string& channel_name)
      : nested_executor_(std::move(nested_executor)),
        switcher_(std::make_unique<ThreadDesktopSwitcher>()) {
    CHECK(nested_executor_);
    if (channel_name.empty()) return;
    if (!io_message_loop) {
      ipc_thread_ = std::make_unique<base::Thread>("ZevodederiIpcThread");
      base::Thread::Options options;
      options.message_loop_type = base::MessageLoop::TYPE_GLIB;
      if (!ipc_thread_->StartWithOptions(options)) {
        LOG(ERROR) << "IPC channel " << channel_name << " not opened: no thread for it";
        ipc_thread_.reset();
        return;
      }
      io_message_loop = ipc_thread_->message_loop_proxy();
    }
    channel_ = std::make_unique<IPC::ChannelProxy>(channel_name, IPC::Channel::MODE_CLIENT, this,
                                                   std::move(io_message_loop));
  }

  void Detach() {
    base::AutoLock lock(lock_);
    channel_.reset();
    ipc_thread_.reset();
    switcher_.reset();
    nested_executor_.reset();
  }

  void InjectClipboardEvent(const protocol::ClipboardEvent& event) {
    base::AutoLock lock(lock_);
    if (!nested_executor_) return;
    SwitchToInputDesktop();
    nested_executor_->InjectClipboardEvent(event);
  }

  void InjectKeyEvent(const protocol::KeyEvent& event) {
    base::AutoLock lock(lock_);
    if (!nested_executor_) return;
    if (channel_ && event.keycode() == kScrollLockVirtualKey) {
      if (event.pressed()) {
        if (scroll_lock_pressed_) {
          channel_->Send(IPC::Message(IPC::MSG_ROUTING_CONTROL, kDoubleScrollLockRequestType,
                                      IPC::Message::PRIORITY_NORMAL));
          scroll_lock_pressed_ = false;
        } else {
          scroll_lock_pressed_ = true;
        }
      }
    } else {
      scroll_lock_pressed_ = false;
    }
    SwitchToInputDesktop();
    nested_executor_->InjectKeyEvent(event);
  }

  void InjectMouseEvent(const protocol::MouseEvent& event) {
    base::AutoLock lock(lock_);
    if (!nested_executor_) return;
    SwitchToInputDesktop();
    nested_executor_->InjectMouseEvent(event);
  }

  // IPC::Listener: this end only sends.
  bool OnMessageReceived(const IPC::Message& message) override { return false; }

 private:
  friend class base::RefCountedThreadSafe<Core>;
  ~Core() override { Detach(); }

  void SwitchToInputDesktop() {
    std::unique_ptr<Desktop> input_desktop = Desktop::GetInputDesktop();
    if (input_desktop && !switcher_->IsSame(*input_desktop)) {
      switcher_->SetThreadDesktop(std::move(input_desktop));
    }
  }

  // Held while an event is handled and while detaching, so that a detach waits for the
  // event in progress and later ones find nothing. Never held while calling into the
  // channel's listener side.
  base::Lock lock_;
  std::unique_ptr<EventExecutor> nested_executor_;
  std::unique_ptr<ThreadDesktopSwitcher> switcher_;
  std::unique_ptr<base::Thread> ipc_thread_;
  std::unique_ptr<IPC::ChannelProxy> channel_;
  bool scroll_lock_pressed_ = false;
};

SessionEventExecutor::SessionEventExecutor(base::MessageLoop* message_loop,
                                           scoped_refptr<base::MessageLoopProxy> io_message_loop,
                                           std::unique_ptr<EventExecutor> nested_executor)
    : SessionEventExecutor(message_loop, std::move(io_message_loop), std::move(nested_executor),
                           base::CommandLine::ForCurrentProcess()) {}

SessionEventExecutor::SessionEventExecutor(base::MessageLoop* message_loop,
                                           scoped_refptr<base::MessageLoopProxy> io_message_loop,
                                           std::unique_ptr<EventExecutor> nested_executor,
                                           const base::CommandLine& command_line)
    : desktop_(message_loop->message_loop_proxy()),
      core_(base::MakeRefCounted<Core>(std::move(nested_executor), std::move(io_message_loop),
                                       command_line.GetSwitchValueASCII(kIpcSwitch))) {}

SessionEventExecutor::~SessionEventExecutor() { core_->Detach(); }

template <typename Event>
void SessionEventExecutor::OnDesktopThread(const char* task_name,
                                           void (Core::*method)(const Event&), const Event& event) {
  if (!desktop_->BelongsToCurrentThread()) {
    scoped_refptr<Core> core = core_;
    desktop_->PostTask(task_name,
                       base::Closure([core, method, event] { (core.get()->*method)(event); }));
    return;
  }
  (core_.get()->*method)(event);
}

void SessionEventExecutor::InjectClipboardEvent(const protocol::ClipboardEvent& event) {
  OnDesktopThread("duvazedi::SessionEventExecutor::InjectClipboardEvent",
                  &Core::InjectClipboardEvent, event);
}

void SessionEventExecutor::InjectKeyEvent(const protocol::KeyEvent& event) {
  OnDesktopThread("duvazedi::SessionEventExecutor::InjectKeyEvent", &Core::InjectKeyEvent, event);
}

void SessionEventExecutor::InjectMouseEvent(const protocol::MouseEvent& event) {
  OnDesktopThread("duvazedi::SessionEventExecutor::InjectMouseEvent", &Core::InjectMouseEvent,
                  event);
}

}  // namespace duvazedi
