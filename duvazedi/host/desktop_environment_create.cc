// DesktopEnvironment::Create, apart from the class: it reaches the platform's backends
// (Capturer::Create, EventExecutor::Create, CursorSource::Create, ...), which only programs link,
// while tests build environments from fakes with the constructor alone.
#include <utility>

#include "base/logging.h"
#include "duvazedi/host/desktop_environment.h"
#include "duvazedi/host/host_context.h"
#include "duvazedi/host/input/session_event_executor.h"

namespace duvazedi {

std::unique_ptr<DesktopEnvironment> DesktopEnvironment::Create(HostContext* context) {
  std::unique_ptr<Capturer> capturer = Capturer::Create();
  std::unique_ptr<EventExecutor> event_executor;
  if (capturer)
    event_executor = EventExecutor::Create(context->desktop_message_loop(), capturer.get());
  if (!capturer || !event_executor) {
    // The executor, if any, goes before the capturer it reads.
    LOG(ERROR) << "Unable to create DesktopEnvironment";
    return nullptr;
  }
  auto session_event_executor = std::make_unique<SessionEventExecutor>(
      context->desktop_message_loop(), context->io_message_loop(), std::move(event_executor));
  auto environment = std::make_unique<DesktopEnvironment>(context, std::move(capturer),
                                                          std::move(session_event_executor));
  environment->set_cursor_source(CursorSource::Create());
  environment->set_clipboard(Clipboard::Create());
  environment->set_monitor_source(MonitorSource::Create());
  return environment;
}

}  // namespace duvazedi
