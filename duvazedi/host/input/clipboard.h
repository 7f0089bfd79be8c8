// The local desktop's clipboard, as the host shares it with a helper: plain text only.
#ifndef DUVAZEDI_HOST_INPUT_CLIPBOARD_H_
#define DUVAZEDI_HOST_INPUT_CLIPBOARD_H_

#include <cstddef>
#include <memory>
#include <string>

namespace duvazedi {

// Contract: made on any thread and owned by the desktop environment. Start and Stop come
// alternately, from one thread (the host's network thread); between them the clipboard
// calls its delegate from a thread of its own with each text the local user copies (never
// one that came through SetText), in order. After Stop returns the delegate is not called
// again. SetText may be called from any thread while started.
class Clipboard {
 public:
  // The most text that crosses in one copy; longer text is cut at a character boundary.
  static constexpr size_t kMaxTextBytes = 1 << 20;

  class Delegate {
   public:
    // On the clipboard's thread; must be cheap (post a task). |text| is well-formed UTF-8
    // of at most kMaxTextBytes; |truncated| says that the local user copied more.
    virtual void OnClipboardText(const std::string& text, bool truncated) = 0;

   protected:
    virtual ~Delegate() = default;
  };

  // The platform's clipboard for the local desktop, or null where the host cannot follow
  // it (sessions then share none). Defined by the backend choice the program links
  // (platform/backends.cc), never by the host.
  static std::unique_ptr<Clipboard> Create();

  virtual ~Clipboard() = default;

  // Starts following the clipboard for |delegate| (not owned; it outlives the reports).
  // False, with the reason, when it cannot be followed.
  virtual bool Start(Delegate* delegate, std::string* error) = 0;
  virtual void Stop() = 0;
  // Makes |text| (UTF-8) what the local desktop pastes.
  virtual void SetText(const std::string& text) = 0;
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_INPUT_CLIPBOARD_H_
