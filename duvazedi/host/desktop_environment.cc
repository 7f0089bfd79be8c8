#include "duvazedi/host/desktop_environment.h"

namespace duvazedi {

// The injector goes first (it reads the capturer's screen size), then the capturer.
DesktopEnvironment::~DesktopEnvironment() = default;

}  // namespace duvazedi
