// A cursor source the test speaks for: it reports what the test says, on the test's thread.
#ifndef DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CURSOR_SOURCE_H_
#define DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CURSOR_SOURCE_H_

#include <memory>
#include <string>

#include "duvazedi/host/capture/cursor_source.h"

namespace duvazedi {

class FakeCursorSource : public CursorSource {
 public:
  bool Start(Delegate* delegate, std::string* error) override;
  void Stop() override { delegate_ = nullptr; }

  // The delegate while started, else null.
  Delegate* delegate() const { return delegate_; }
  int starts() const { return starts_; }
  // Start fails from now on.
  void set_refuse(bool refuse) { refuse_ = refuse; }

 private:
  Delegate* delegate_ = nullptr;
  int starts_ = 0;
  bool refuse_ = false;
};

// A |width| x |height| shape of |fill| bytes with its hot spot at |hot_x|, |hot_y|.
std::shared_ptr<const CursorImage> MakeCursorImage(int width, int height, uint8_t fill,
                                                   int hot_x = 0, int hot_y = 0);

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_CAPTURE_TESTING_FAKE_CURSOR_SOURCE_H_
