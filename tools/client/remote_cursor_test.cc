#include "tools/client/remote_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "duvazedi/proto/control.pb.h"

namespace duvazedi {
namespace {

protocol::CursorShape NewShape(int id, int width, int height, char fill = 'a') {
  protocol::CursorShape shape;
  shape.set_id(id);
  shape.set_width(width);
  shape.set_height(height);
  shape.set_hotspot_x(width / 2);
  shape.set_hotspot_y(height / 2);
  shape.set_data(std::string(static_cast<size_t>(width) * height * 4, fill));
  return shape;
}

protocol::CursorShape Named(int id) {
  protocol::CursorShape shape;
  shape.set_id(id);
  return shape;
}

TEST(RemoteCursorTest, SlotsKeepShapesThatAreNamedAgain) {
  RemoteCursor cursor;
  std::string error;
  EXPECT_FALSE(cursor.visible());
  ASSERT_TRUE(cursor.SetShape(NewShape(0, 16, 16, 'i'), &error)) << error;
  ASSERT_TRUE(cursor.SetShape(NewShape(5, 8, 8, 'x'), &error)) << error;
  EXPECT_FALSE(cursor.visible());  // no position yet
  cursor.SetPosition({3, 4});
  ASSERT_TRUE(cursor.visible());
  EXPECT_EQ(8, cursor.shape()->width);
  ASSERT_TRUE(cursor.SetShape(Named(0), &error)) << error;
  EXPECT_EQ(16, cursor.shape()->width);
  EXPECT_EQ('i', cursor.shape()->pixels[0]);
  EXPECT_EQ(8, cursor.shape()->hotspot_x);
  // A new shape in a slot replaces the old one there.
  ASSERT_TRUE(cursor.SetShape(NewShape(0, 2, 2, 'z'), &error)) << error;
  ASSERT_TRUE(cursor.SetShape(Named(5), &error));
  ASSERT_TRUE(cursor.SetShape(Named(0), &error));
  EXPECT_EQ('z', cursor.shape()->pixels[0]);
}

TEST(RemoteCursorTest, ShapesThatBreakTheRulesChangeNothing) {
  protocol::CursorShape off_hotspot = NewShape(1, 4, 4);
  off_hotspot.set_hotspot_y(4);
  protocol::CursorShape short_data = NewShape(1, 4, 4);
  short_data.mutable_data()->pop_back();
  const struct {
    protocol::CursorShape shape;
    const char* error;
  } cases[] = {
      {NewShape(-1, 4, 4), "outside 0..31"},      {NewShape(32, 4, 4), "outside 0..31"},
      {protocol::CursorShape(), "outside 0..31"},  // no slot at all
      {Named(7), "named before it was sent"},     {NewShape(1, 257, 1), "beyond 1..256"},
      {NewShape(1, 0, 4), "beyond 1..256"},       {short_data, "63 bytes for 4x4 pixels"},
      {off_hotspot, "hot spot off the shape"},
  };
  for (const auto& c : cases) {
    RemoteCursor cursor;
    std::string error;
    ASSERT_TRUE(cursor.SetShape(NewShape(3, 2, 2, 'k'), &error));
    EXPECT_FALSE(cursor.SetShape(c.shape, &error)) << c.error;
    EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    ASSERT_TRUE(cursor.shape());
    EXPECT_EQ('k', cursor.shape()->pixels[0]) << c.error;
  }
}

// The helper's moves are drawn at once; their echoes from the host do not pull the pointer
// back, while a move of the local user's (a position the helper never sent) does.
TEST(RemoteCursorTest, EchoesOfTheHelpersMovesAreNotMoves) {
  RemoteCursor cursor;
  EXPECT_TRUE(cursor.SetPosition({100, 100}));
  EXPECT_FALSE(cursor.SetPosition({100, 100}));
  cursor.MovedByHelper({10, 10});
  cursor.MovedByHelper({20, 10});
  cursor.MovedByHelper({30, 10});
  EXPECT_EQ((ScreenPoint{30, 10}), cursor.position());
  EXPECT_FALSE(cursor.SetPosition({10, 10}));  // late echoes
  EXPECT_FALSE(cursor.SetPosition({30, 10}));
  EXPECT_EQ((ScreenPoint{30, 10}), cursor.position());
  // {20, 10} was passed over: no longer a pending move, so a report of it is a move.
  EXPECT_TRUE(cursor.SetPosition({20, 10}));
  EXPECT_EQ((ScreenPoint{20, 10}), cursor.position());

  cursor.MovedByHelper({40, 40});
  EXPECT_TRUE(cursor.SetPosition({500, 300}));  // the local user took the pointer
  EXPECT_EQ((ScreenPoint{500, 300}), cursor.position());
  EXPECT_TRUE(cursor.SetPosition({40, 40}));  // forgotten once the local user moved
}

}  // namespace
}  // namespace duvazedi
