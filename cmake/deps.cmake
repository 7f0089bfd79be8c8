# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(Protobuf REQUIRED)
if(ZV_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
pkg_check_modules(NICE IMPORTED_TARGET nice)
pkg_check_modules(VPX IMPORTED_TARGET vpx)
pkg_check_modules(XCB IMPORTED_TARGET xcb xcb-shm xcb-xtest xcb-xinput)
pkg_check_modules(XCB_DAMAGE IMPORTED_TARGET xcb-damage xcb-xfixes)
pkg_check_modules(XCB_RANDR IMPORTED_TARGET xcb-randr)
# Input tests only: XTEST's device events move Xvfb's own mouse (libXtst over Xlib and libXi).
pkg_check_modules(XLIB_TEST IMPORTED_TARGET x11 xi xtst)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(X11 IMPORTED_TARGET x11)
# libyuv: the client's colour conversion. Debian ships it without a pkg-config file.
find_library(ZV_LIBYUV_LIBRARY NAMES yuv REQUIRED)
find_path(ZV_LIBYUV_INCLUDE_DIR NAMES libyuv.h REQUIRED)
add_library(LibYUV::LibYUV INTERFACE IMPORTED)
target_link_libraries(LibYUV::LibYUV INTERFACE ${ZV_LIBYUV_LIBRARY})
target_include_directories(LibYUV::LibYUV SYSTEM INTERFACE ${ZV_LIBYUV_INCLUDE_DIR})
pkg_check_modules(SQLITE3 IMPORTED_TARGET sqlite3)
pkg_check_modules(JSON_GLIB IMPORTED_TARGET json-glib-1.0)
pkg_check_modules(SOUP3 IMPORTED_TARGET libsoup-3.0)
# Wayland desktops: the compositor connection, keymaps, PipeWire streams, the bar as a layer.
pkg_check_modules(WAYLAND IMPORTED_TARGET wayland-client xkbcommon)
pkg_check_modules(PIPEWIRE IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(GTK_LAYER_SHELL IMPORTED_TARGET gtk-layer-shell-0)

# The gtest main every test executable shares. Death tests re-execute the binary, so fatal
# checks stay testable in processes that started threads. debug.log lands beside each test
# executable, which is also the directory its tests run in.
add_library(zv_test_main STATIC ${PROJECT_SOURCE_DIR}/cmake/test_main.cc)
target_link_libraries(zv_test_main PUBLIC GTest::gtest Threads::Threads)
