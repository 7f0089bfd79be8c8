// For tests: a fresh directory under /tmp, removed with everything in it when the object
// goes away.
//
//   base::ScopedTempDir dir("zv-store-");
//   ASSERT_TRUE(dir.valid());
//   Open(dir.path() + "/d.db");
#ifndef BASE_TESTING_SCOPED_TEMP_DIR_H_
#define BASE_TESTING_SCOPED_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace base {

class ScopedTempDir {
 public:
  // Makes /tmp/<prefix>XXXXXX; path() stays empty when that fails.
  explicit ScopedTempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  // Links inside are removed, not followed.
  ~ScopedTempDir() {
    std::error_code ignored;
    if (valid()) std::filesystem::remove_all(path_, ignored);
  }

  bool valid() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace base

#endif  // BASE_TESTING_SCOPED_TEMP_DIR_H_
