// The host's pointer as the helper's client knows it (the "cursor" extension): the shapes
// the host has put in its slots, the one it shows, and where to draw it.
//
// Where: the host reports its pointer's position, also after moves the helper made. Those
// reports come a round trip late, so the client draws the helper's own moves at once
// (MovedByHelper) and takes a host report for one of them as its echo, not as a move. Any
// other report (the local user moved the pointer, or kept the helper's move from
// happening) is where the pointer is.
//
// Pure logic, no I/O; one thread.
#ifndef TOOLS_CLIENT_REMOTE_CURSOR_H_
#define TOOLS_CLIENT_REMOTE_CURSOR_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "duvazedi/base/screen_region.h"

namespace duvazedi {

namespace protocol {
class CursorShape;
}  // namespace protocol

class RemoteCursor {
 public:
  // As the host sends it: width x height pixels, 4 bytes each (blue, green, red, alpha,
  // premultiplied), rows top to bottom.
  struct Shape {
    int width = 0;
    int height = 0;
    int hotspot_x = 0;
    int hotspot_y = 0;
    std::vector<uint8_t> pixels;
  };

  // How many of the helper's moves are kept to recognise their echoes.
  static constexpr size_t kRememberedMoves = 64;

  RemoteCursor();

  // A shape from the host: a new one for a slot, or a slot named again. False, with the
  // reason, for one that breaks the rules (a slot out of range or never filled, a size
  // beyond the bound, pixels that do not fit it, a hot spot off it); the pointer stays as
  // it was.
  bool SetShape(const protocol::CursorShape& message, std::string* error);
  // The host's report of its pointer. True when the pointer is to be drawn elsewhere.
  bool SetPosition(const ScreenPoint& position);
  // The helper moved the pointer to |position| (sent to the host): drawn there at once.
  void MovedByHelper(const ScreenPoint& position);

  // Null until the host has shown a shape.
  const Shape* shape() const;
  // Grows with every shape shown (also one shown again), so a drawer knows to redraw.
  uint64_t shape_serial() const { return shape_serial_; }
  bool has_position() const { return has_position_; }
  ScreenPoint position() const { return position_; }
  // A shape and a position are known: the client draws the pointer.
  bool visible() const { return shape() && has_position_; }

 private:
  std::vector<Shape> slots_;
  int current_ = -1;
  uint64_t shape_serial_ = 0;
  bool has_position_ = false;
  ScreenPoint position_;
  std::deque<ScreenPoint> helper_moves_;
};

}  // namespace duvazedi

#endif  // TOOLS_CLIENT_REMOTE_CURSOR_H_
