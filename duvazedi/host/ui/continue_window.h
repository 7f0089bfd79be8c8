// The local user's periodic prompt: may sharing go on?
#ifndef DUVAZEDI_HOST_UI_CONTINUE_WINDOW_H_
#define DUVAZEDI_HOST_UI_CONTINUE_WINDOW_H_

#include <memory>

#include "base/callback.h"

namespace duvazedi {

class ZevodederiHost;

// Used on the UI thread only. Show only while hidden; Hide on a hidden prompt does nothing.
// The host must outlive the shown window.
class ContinueWindow {
 public:
  // Runs with true for Continue, false for Stop Sharing; never for Hide.
  typedef base::Callback<void(bool)> ContinueSessionCallback;

  virtual ~ContinueWindow() {}

  // Creates and shows the prompt. If it cannot be created, logs and returns; the callback
  // is then never run.
  virtual void Show(ZevodederiHost* host, const ContinueSessionCallback& callback) = 0;
  // Closes the prompt without running the callback.
  virtual void Hide() = 0;

  // The platform's window, chosen in platform/backends.cc (never defined by the host).
  static std::unique_ptr<ContinueWindow> Create();
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_CONTINUE_WINDOW_H_
