#include "tools/client/remote_cursor.h"

#include <algorithm>

#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/client_stub.h"

namespace duvazedi {

using protocol::ClientStub;

RemoteCursor::RemoteCursor() : slots_(ClientStub::kCursorSlots) {}

bool RemoteCursor::SetShape(const protocol::CursorShape& message, std::string* error) {
  if (!message.has_id() || message.id() < 0 || message.id() >= ClientStub::kCursorSlots) {
    *error = "pointer shape in slot " + std::to_string(message.id()) + ", outside 0.." +
             std::to_string(ClientStub::kCursorSlots - 1);
    return false;
  }
  Shape& slot = slots_[static_cast<size_t>(message.id())];
  if (!message.has_data()) {
    if (slot.pixels.empty()) {
      *error = "pointer shape " + std::to_string(message.id()) + " named before it was sent";
      return false;
    }
    current_ = message.id();
    ++shape_serial_;
    return true;
  }
  const int width = message.width(), height = message.height();
  if (width < 1 || height < 1 || width > ClientStub::kMaxCursorSize ||
      height > ClientStub::kMaxCursorSize) {
    *error = "pointer shape of " + std::to_string(width) + "x" + std::to_string(height) +
             ", beyond 1.." + std::to_string(ClientStub::kMaxCursorSize);
    return false;
  }
  if (message.data().size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    *error = "pointer shape with " + std::to_string(message.data().size()) + " bytes for " +
             std::to_string(width) + "x" + std::to_string(height) + " pixels";
    return false;
  }
  if (message.hotspot_x() < 0 || message.hotspot_x() >= width || message.hotspot_y() < 0 ||
      message.hotspot_y() >= height) {
    *error = "pointer shape with its hot spot off the shape";
    return false;
  }
  slot.width = width;
  slot.height = height;
  slot.hotspot_x = message.hotspot_x();
  slot.hotspot_y = message.hotspot_y();
  slot.pixels.assign(message.data().begin(), message.data().end());
  current_ = message.id();
  ++shape_serial_;
  return true;
}

bool RemoteCursor::SetPosition(const ScreenPoint& position) {
  auto echo = std::find(helper_moves_.begin(), helper_moves_.end(), position);
  if (echo != helper_moves_.end()) {
    // The host has caught up with this move; the later ones are still to come.
    helper_moves_.erase(helper_moves_.begin(), echo + 1);
    return false;
  }
  helper_moves_.clear();
  const bool moved = !has_position_ || !(position == position_);
  has_position_ = true;
  position_ = position;
  return moved;
}

void RemoteCursor::MovedByHelper(const ScreenPoint& position) {
  helper_moves_.push_back(position);
  if (helper_moves_.size() > kRememberedMoves) helper_moves_.pop_front();
  has_position_ = true;
  position_ = position;
}

const RemoteCursor::Shape* RemoteCursor::shape() const {
  return current_ < 0 ? nullptr : &slots_[static_cast<size_t>(current_)];
}

}  // namespace duvazedi
