// The one thread of the process that watches the local pointer for every host being
// monitored (local_input_monitor.h). It is made with the first host added and ended with the
// last one removed; a later host makes a new one.
//
// Threads: AddHostToInputMonitor and RemoveHostFromInputMonitor are called from any thread
// (the UI thread, in the host); the movements are reported on the monitor thread, named
// "LocalInputMonitor". Locks: a process-wide lock guards making, using and ending the thread
// object; the host set has its own lock, always taken after the process-wide one. Receivers
// are called with the host-set lock held, so they must only post work: never block, never
// call back in here.
#ifndef DUVAZEDI_HOST_INPUT_LOCAL_INPUT_MONITOR_THREAD_H_
#define DUVAZEDI_HOST_INPUT_LOCAL_INPUT_MONITOR_THREAD_H_

#include <map>
#include <memory>
#include <thread>

#include "base/callback.h"
#include "base/lock.h"
#include "base/ref_counted.h"
#include "duvazedi/base/screen_region.h"
#include "duvazedi/host/input/pointer_motion_source.h"

namespace duvazedi {

// Hears of the local user's real pointer movements. A host is reached through one of these
// (see SharedLocalInputMonitor); tests use their own.
class LocalMouseMoveReceiver : public base::RefCountedThreadSafe<LocalMouseMoveReceiver> {
 public:
  virtual void LocalMouseMoved(const ScreenPoint& position) = 0;

 protected:
  friend class base::RefCountedThreadSafe<LocalMouseMoveReceiver>;
  virtual ~LocalMouseMoveReceiver() = default;
};

class LocalInputMonitorThread {
 public:
  typedef base::Callback<std::unique_ptr<PointerMotionSource>()> SourceFactory;

  // Starts the thread if there is none, watching the source |make_source| makes, and adds
  // |host|, which the thread keeps a reference to until it is removed.
  static void AddHostToInputMonitor(scoped_refptr<LocalMouseMoveReceiver> host,
                                    const SourceFactory& make_source);
  // The thread must exist. Removes |host|; with the last host gone, ends the thread and
  // waits for it.
  static void RemoveHostFromInputMonitor(LocalMouseMoveReceiver* host);

  // Tells every host, in the set's order, under the host-set lock.
  void LocalMouseMoved(const ScreenPoint& position);

 private:
  explicit LocalInputMonitorThread(std::unique_ptr<PointerMotionSource> source);
  LocalInputMonitorThread(const LocalInputMonitorThread&) = delete;
  LocalInputMonitorThread& operator=(const LocalInputMonitorThread&) = delete;
  ~LocalInputMonitorThread();

  void Start();
  // Asks the body to end and joins it (also when it ended by itself).
  void Stop();
  void ThreadMain();
  void OnMotion(const PointerMotion& motion);

  const std::unique_ptr<PointerMotionSource> source_;
  std::thread thread_;
  base::Lock hosts_lock_;
  // Guarded by hosts_lock_. Keyed by address, as a set of the hosts.
  std::map<LocalMouseMoveReceiver*, scoped_refptr<LocalMouseMoveReceiver>> hosts_;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_LOCAL_INPUT_MONITOR_THREAD_H_
