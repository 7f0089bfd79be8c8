// Run by the suite in ASan+UBSan builds: each kind of undefined arithmetic that a number
// from a peer could cause must stop the process (so that fuzz targets report it), not
// print a warning and go on.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  volatile int64_t seconds = 9999999999999;  // thirteen digits of a time attribute
  volatile int bits = 40;
  volatile double huge = 1e300;
  int64_t result = 0;
  if (std::strcmp(argv[1], "signed-integer-overflow") == 0) {
    result = seconds * 1000000;
  } else if (std::strcmp(argv[1], "shift") == 0) {
    result = 1 << bits;
  } else if (std::strcmp(argv[1], "float-cast-overflow") == 0) {
    result = static_cast<int32_t>(huge);
  } else {
    return 2;
  }
  std::printf("went on after %s (%lld)\n", argv[1], static_cast<long long>(result));
  return 0;
}
