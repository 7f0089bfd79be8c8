// Reads a binary PPM (P6, 8 bits) as the screenshot tools write it.
#ifndef TESTS_SUPPORT_PPM_FILE_H_
#define TESTS_SUPPORT_PPM_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace duvazedi {

// The pixels of |path| as 0xRRGGBB, row by row; empty when the file is not a P6 image of
// |width| x |height| with 8-bit samples.
std::vector<uint32_t> ReadPpm(const std::string& path, int width, int height);

}  // namespace duvazedi

#endif  // TESTS_SUPPORT_PPM_FILE_H_
