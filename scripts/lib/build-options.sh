# Sourced by test.sh and demo.sh: the CMake options both configure the build folder with,
# so that one run after the other rebuilds nothing it need not (a different debug-check or
# warning setting in the same folder would rebuild every file).
#   zv_build_options SANITIZER   prints one option a line
zv_build_options() {
  echo "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo}"
  echo "-DZV_SANITIZE=$1"
  echo "-DZV_DCHECK_ALWAYS_ON=ON"
  echo "-DZV_WERROR=ON"
}
