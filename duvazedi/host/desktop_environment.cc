/*
 * Takes ownership of the capturer and the event executor and keeps both until destruction, while
 * the context is only pointed to.
 */
#include "duvazedi/host/desktop_environment.h"

#include <utility>

namespace duvazedi {

DesktopEnvironment::DesktopEnvironment(HostContext* context, std::unique_ptr<Capturer> capturer,
                                       std::unique_ptr<EventExecutor> event_executor)
    : context_(context),
      capturer_(std::move(capturer)),
      event_executor_(std::move(event_executor)) {}

DesktopEnvironment::~DesktopEnvironment() = default;

}  // namespace duvazedi
