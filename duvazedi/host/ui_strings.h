// The localisable texts and text direction of the local user's windows. The web page
// localises them; the host keeps a copy for the windows to read.
#ifndef DUVAZEDI_HOST_UI_STRINGS_H_
#define DUVAZEDI_HOST_UI_STRINGS_H_

#include <string>

namespace duvazedi {

struct UiStrings {
  enum Direction {
    RTL = 0,
    LTR = 1,
  };

  Direction direction = LTR;
  std::u16string product_name = u"Zevodederi";
  // "$1" stands for the remote user's name.
  std::u16string disconnect_message = u"Your desktop is currently being shared with $1.";
  // The same while the remote user may only watch.
  std::u16string disconnect_message_watch_only =
      u"Your desktop is currently being shared with $1, who can only watch.";
  // Shown when the disconnect hot key could not be grabbed.
  std::u16string disconnect_button_text = u"Disconnect";
  std::u16string disconnect_button_text_plus_shortcut = u"Disconnect (Ctrl+Alt+Esc)";
  std::u16string continue_prompt =
      u"You are currently sharing this machine with another user. Please confirm that you "
      u"want to continue sharing.";
  std::u16string continue_button_text = u"Continue";
  std::u16string stop_sharing_button_text = u"Stop Sharing";
};

}  // namespace duvazedi

#endif  // DUVAZEDI_HOST_UI_STRINGS_H_
