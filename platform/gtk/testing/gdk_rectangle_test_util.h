// Lets test expectations compare GDK rectangles and print them when they differ.
#ifndef PLATFORM_GTK_TESTING_GDK_RECTANGLE_TEST_UTIL_H_
#define PLATFORM_GTK_TESTING_GDK_RECTANGLE_TEST_UTIL_H_

#include <gdk/gdk.h>

#include <ostream>

// In the global namespace, beside GdkRectangle, so that lookup finds them.
inline void PrintTo(const GdkRectangle& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}

inline bool operator==(const GdkRectangle& a, const GdkRectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

#endif  // PLATFORM_GTK_TESTING_GDK_RECTANGLE_TEST_UTIL_H_
