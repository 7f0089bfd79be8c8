// Texts the window tests show: the defaults, a right-to-left (Hebrew) set, and user names.
#ifndef TESTS_WINDOWS_WINDOW_TEST_STRINGS_H_
#define TESTS_WINDOWS_WINDOW_TEST_STRINGS_H_

#include "duvazedi/host/ui_strings.h"

namespace duvazedi {

inline UiStrings HebrewStrings() {
  UiStrings s;
  s.direction = UiStrings::RTL;
  s.disconnect_message = u"שולחן העבודה שלך משותף כעת עם $1.";
  s.disconnect_button_text = u"ניתוק";
  s.disconnect_button_text_plus_shortcut = u"ניתוק (Ctrl+Alt+Esc)";
  s.continue_prompt = u"אתה משתף כעת את המחשב הזה עם משתמש אחר. אנא אשר שברצונך להמשיך לשתף.";
  s.continue_button_text = u"המשך";
  s.stop_sharing_button_text = u"הפסק לשתף";
  return s;
}

inline constexpr char kShortName[] = "helper@example.com";
// A long, localised (Greek) name that still fits the work area.
inline constexpr char kLongName[] = "Κωνσταντίνα Παπαδοπούλου@παράδειγμα.ελ";

}  // namespace duvazedi

#endif  // TESTS_WINDOWS_WINDOW_TEST_STRINGS_H_
