/*
 * Forwards pointer shapes and positions from the source's thread to the client stub on the network
 * thread. Shapes are bounded, then looked up in a table of slots that mirrors what has been sent,
 * which decides between a full message and a bare slot id. Positions pass through a single pending
 * value, sent at once or by a one-shot timer. Both paths check started_ after the thread hop, so
 * reports posted before Stop are dropped if they arrive after it.
 */
#include "duvazedi/host/capture/cursor_recorder.h"

#include <algorithm>
#include <string>

#include "base/logging.h"
#include "base/message_loop.h"
#include "duvazedi/proto/control.pb.h"
#include "duvazedi/protocol/client_stub.h"

namespace duvazedi {

namespace {

using protocol::ClientStub;

// A shape within what a client takes: at most kMaxCursorSize on each side (a larger one
// keeps its top-left part, where hot spots are), at least one pixel, the hot spot on it.
std::shared_ptr<const CursorImage> Bounded(std::shared_ptr<const CursorImage> image) {
  const int width = std::clamp(image->width, 1, ClientStub::kMaxCursorSize);
  const int height = std::clamp(image->height, 1, ClientStub::kMaxCursorSize);
  // The buffer must hold exactly 4 bytes per pixel for the stated size; otherwise the copy below
  // is skipped and the result stays transparent. Widening to size_t before multiplying avoids int
  // overflow.
  const bool pixels_fit = image->width > 0 && image->height > 0 &&
                          image->pixels.size() == static_cast<size_t>(image->width) *
                                                      static_cast<size_t>(image->height) * 4;
  if (width == image->width && height == image->height && pixels_fit && image->hotspot_x >= 0 &&
      image->hotspot_x < width && image->hotspot_y >= 0 && image->hotspot_y < height) {
    return image;
  }
  auto bounded = std::make_shared<CursorImage>();
  bounded->width = width;
  bounded->height = height;
  bounded->hotspot_x = std::clamp(image->hotspot_x, 0, width - 1);
  bounded->hotspot_y = std::clamp(image->hotspot_y, 0, height - 1);
  bounded->pixels.assign(static_cast<size_t>(width) * height * 4, 0);  // transparent
  if (pixels_fit) {
    for (int y = 0; y < std::min(height, image->height); ++y) {
      // Source and target rows have different strides when the width is cut: for a 300 wide image
      // bounded to 256, row 1 is read from byte 1200 and written at byte 1024.
      std::copy_n(image->pixels.data() + static_cast<size_t>(y) * image->width * 4,
                  std::min(width, image->width) * 4,
                  bounded->pixels.data() + static_cast<size_t>(y) * width * 4);
    }
  }
  return bounded;
}

}  // namespace

CursorRecorder::CursorRecorder(CursorSource* source, protocol::ClientStub* client_stub)
    : source_(source),
      client_stub_(client_stub),
      network_loop_(base::MessageLoopProxy::current()),
      weak_self_(weak_factory_.GetWeakPtr()) {}

CursorRecorder::~CursorRecorder() { Stop(); }

bool CursorRecorder::Start() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  if (started_) return true;
  std::string error;
  if (!source_->Start(this, &error)) {
    LOG(WARNING) << "The pointer is not sent: " << error;
    return false;
  }
  started_ = true;
  return true;
}

void CursorRecorder::Stop() {
  DCHECK(network_loop_->BelongsToCurrentThread());
  // Stops a delayed send, whose callback holds an unretained pointer to this object. The
  // destructor comes through here too.
  position_timer_.Stop();
  if (!started_) return;
  started_ = false;
  source_->Stop();
}

void CursorRecorder::OnCursorShape(std::shared_ptr<const CursorImage> image) {
  // The source's thread only copies the weak pointer; it is tested inside the task, on the network
  // thread, where the recorder is destroyed.
  base::WeakPtr<CursorRecorder> self = weak_self_;
  network_loop_->PostTask("duvazedi::CursorRecorder::OnCursorShape", [self, image] {
    if (self) self->SendShape(image);
  });
}

void CursorRecorder::OnCursorPosition(const ScreenPoint& position) {
  base::WeakPtr<CursorRecorder> self = weak_self_;
  network_loop_->PostTask("duvazedi::CursorRecorder::OnCursorPosition", [self, position] {
    if (self) self->QueuePosition(position);
  });
}

void CursorRecorder::SendShape(std::shared_ptr<const CursorImage> image) {
  if (!started_ || !image) return;
  // Bounding precedes the lookup because the slots hold bounded images; a cut shape compared in
  // its original size would miss its own stored copy.
  image = Bounded(std::move(image));
  protocol::CursorShape shape;
  // A use counter serves as the clock for eviction: the slot with the smallest last_used is the
  // one replaced.
  ++uses_;
  auto known = std::find_if(slots_.begin(), slots_.end(),
                            [&](const Slot& slot) { return *slot.image == *image; });
  if (known != slots_.end()) {
    known->last_used = uses_;
    // The slot's index is its id on the wire, so entries are overwritten in place and never erased
    // or reordered.
    shape.set_id(static_cast<int32_t>(known - slots_.begin()));
    client_stub_->SetCursorShape(shape);
    return;
  }
  size_t slot = slots_.size();
  if (slots_.size() < static_cast<size_t>(ClientStub::kCursorSlots)) {
    slots_.push_back({});
  } else {
    slot = static_cast<size_t>(
        std::min_element(slots_.begin(), slots_.end(),
                         [](const Slot& a, const Slot& b) { return a.last_used < b.last_used; }) -
        slots_.begin());
  }
  slots_[slot] = {image, uses_};
  shape.set_id(static_cast<int32_t>(slot));
  shape.set_width(image->width);
  shape.set_height(image->height);
  shape.set_hotspot_x(image->hotspot_x);
  shape.set_hotspot_y(image->hotspot_y);
  shape.set_data(image->pixels.data(), image->pixels.size());
  client_stub_->SetCursorShape(shape);
}

void CursorRecorder::QueuePosition(const ScreenPoint& position) {
  if (!started_) return;
  pending_position_ = position;
  position_pending_ = true;
  // A send is already due and will pick up the position just stored.
  if (position_timer_.IsRunning()) return;
  const base::TimeTicks now = base::MessageLoop::current()->tick_clock()->NowTicks();
  const base::TimeDelta since = now - last_position_time_;
  // A null time means nothing has been sent yet. With a send at 0 ms, a move at 3 ms starts a 5 ms
  // timer, and one at 6 ms only replaces the pending position.
  if (last_position_time_.is_null() || since >= kPositionInterval) {
    SendPendingPosition();
    return;
  }
  position_timer_.Start(kPositionInterval - since,
                        base::Bind(&CursorRecorder::SendPendingPosition, base::Unretained(this)));
}

void CursorRecorder::SendPendingPosition() {
  if (!started_ || !position_pending_) return;
  position_pending_ = false;
  // A pointer that returned to the last sent place costs no message. Leaving before
  // last_position_time_ is updated means the skipped send does not hold back the next move.
  if (position_known_ && pending_position_ == sent_position_) return;
  position_known_ = true;
  sent_position_ = pending_position_;
  last_position_time_ = base::MessageLoop::current()->tick_clock()->NowTicks();
  protocol::CursorPosition message;
  message.set_x(sent_position_.x);
  message.set_y(sent_position_.y);
  client_stub_->SetCursorPosition(message);
}

}  // namespace duvazedi
