// Where the host learns how the local screen is divided into monitors (on X11, RandR's
// monitors), so that a helper can look at one of them.
#ifndef DUVAZEDI_HOST_CAPTURE_MONITOR_SOURCE_H_
#define DUVAZEDI_HOST_CAPTURE_MONITOR_SOURCE_H_

#include <memory>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

// One monitor: the part of the captured screen it shows, and what the platform calls it.
struct Monitor {
  ScreenRect rect;
  std::string name;
  bool primary = false;

  friend bool operator==(const Monitor& a, const Monitor& b) = default;
};

// Contract: made on any thread and owned by the desktop environment. Start and Stop come
// alternately, from one thread (the host's network thread); between them the source calls
// its delegate from a thread of its own with the monitors there are now, then again after
// every change (one added, removed, moved or resized), in order, left to right and top to
// bottom. After Stop returns the delegate is not called again.
class MonitorSource {
 public:
  class Delegate {
   public:
    // On the source's thread; must be cheap (post a task).
    virtual void OnMonitorsChanged(const std::vector<Monitor>& monitors) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // The platform's source for the local screen, or null where monitors cannot be told
  // apart (a session then shows the whole screen only). Defined by the backend choice the
  // program links (platform/backends.cc), never by the host.
  static std::unique_ptr<MonitorSource> Create();

  virtual ~MonitorSource() = default;

  // Starts reporting to |delegate| (not owned; it outlives the reports). False, with the
  // reason, when the monitors cannot be followed.
  virtual bool Start(Delegate* delegate, std::string* error) = 0;
  virtual void Stop() = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_MONITOR_SOURCE_H_
