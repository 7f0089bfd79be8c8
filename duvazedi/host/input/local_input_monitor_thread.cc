#include "duvazedi/host/input/local_input_monitor_thread.h"

#include <pthread.h>

#include <string>
#include <utility>

#include "base/logging.h"

namespace duvazedi {

namespace {

// Made on first use and never destroyed, so it outlives every thread that may take it.
base::Lock& ProcessWideLock() {
  static base::Lock* lock = new base::Lock();
  return *lock;
}

constexpr char kThreadName[] = "LocalInputMonitor";

// Guarded by ProcessWideLock().
LocalInputMonitorThread* g_local_input_monitor_thread = nullptr;

}  // namespace

LocalInputMonitorThread::LocalInputMonitorThread(std::unique_ptr<PointerMotionSource> source)
    : source_(std::move(source)) {
  CHECK(source_);
}

LocalInputMonitorThread::~LocalInputMonitorThread() {
  CHECK(hosts_.empty());
  Stop();
}

// static
void LocalInputMonitorThread::AddHostToInputMonitor(scoped_refptr<LocalMouseMoveReceiver> host,
                                                    const SourceFactory& make_source) {
  CHECK(host);
  base::AutoLock lock(ProcessWideLock());
  if (!g_local_input_monitor_thread) {
    g_local_input_monitor_thread = new LocalInputMonitorThread(make_source.Run());
    g_local_input_monitor_thread->Start();
  }
  base::AutoLock hosts_lock(g_local_input_monitor_thread->hosts_lock_);
  LocalMouseMoveReceiver* key = host.get();
  g_local_input_monitor_thread->hosts_.emplace(key, std::move(host));
}

// static
void LocalInputMonitorThread::RemoveHostFromInputMonitor(LocalMouseMoveReceiver* host) {
  base::AutoLock lock(ProcessWideLock());
  CHECK(g_local_input_monitor_thread);
  bool last;
  {
    base::AutoLock hosts_lock(g_local_input_monitor_thread->hosts_lock_);
    g_local_input_monitor_thread->hosts_.erase(host);
    last = g_local_input_monitor_thread->hosts_.empty();
  }
  if (last) {
    g_local_input_monitor_thread->Stop();
    delete g_local_input_monitor_thread;
    g_local_input_monitor_thread = nullptr;
  }
}

void LocalInputMonitorThread::LocalMouseMoved(const ScreenPoint& position) {
  base::AutoLock lock(hosts_lock_);
  for (auto& [key, host] : hosts_) host->LocalMouseMoved(position);
}

void LocalInputMonitorThread::Start() {
  thread_ = std::thread(&LocalInputMonitorThread::ThreadMain, this);
  // Named from here, so that the name is there as soon as the host is added. The system
  // keeps 15 characters of it.
  pthread_setname_np(thread_.native_handle(), std::string(kThreadName).substr(0, 15).c_str());
}

void LocalInputMonitorThread::Stop() {
  if (!thread_.joinable()) return;
  source_->Quit();
  thread_.join();
}

void LocalInputMonitorThread::ThreadMain() {
  PlatformError error;
  if (!source_->Start(&error)) {
    // Hosts can still come and go; nothing is reported to them.
    LOG(ERROR) << "SetWindowHookEx failed: " << error.number << " (" << error.reason << ")";
    return;
  }
  if (!source_->Run(base::Bind(&LocalInputMonitorThread::OnMotion, base::Unretained(this)),
                    &error)) {
    LOG(ERROR) << "GetMessage failed: " << error.number << " (" << error.reason << ")";
  }
}

void LocalInputMonitorThread::OnMotion(const PointerMotion& motion) {
  // Injected movements are the remote user's (or another program's), not the local user's.
  if (motion.injected) return;
  LocalMouseMoved(motion.position);
}

}  // namespace duvazedi
