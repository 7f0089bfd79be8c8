/*
 * Turns the text of a script into a flat list of events sorted by time. ParseInputScript splits
 * the lines and numbers them, ParseLine checks one line and appends its events, and the key names
 * and typed text go through the key map. One line may give several events with the same time, so
 * their order in the list matters up to the end.
 */
#include "tools/client/input_script.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tools/client/key_map.h"

namespace duvazedi {

namespace {

// One day, and the latest time a line may have.
constexpr int64_t kMaxTimeMs = 24LL * 3600 * 1000;
constexpr int kMaxCoordinate = 1 << 16;

// Takes a whole decimal number within min and max, both included; "12x" fails because the parse
// stops at the x. At most 12 characters are let through, so strtoll cannot overflow. |value| is
// left alone on failure.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

// The numbers are those of ScriptEvent::button. 0 stands for an unknown name, which ParseLine
// rejects.
int ButtonFromName(const std::string& name) {
  if (name == "left") return 1;
  if (name == "middle") return 2;
  if (name == "right") return 3;
  return 0;
}

// One line's events, appended to |events|. False with |error| (without the line number).
bool ParseLine(const std::string& line, std::vector<ScriptEvent>* events, std::string* error) {
  std::istringstream in(line);
  std::string time, verb;
  in >> time >> verb;
  ScriptEvent event;
  if (!ParseInt(time, 0, kMaxTimeMs, &event.at_ms)) {
    *error = "'" + time + "' is no time in milliseconds";
    return false;
  }
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  if (verb == "move" || verb == "wheel") {
    int64_t a, b;
    // Coordinates run from 0 to the limit, wheel notches from minus the limit to the limit.
    const int64_t limit = verb == "move" ? kMaxCoordinate : 100;
    if (words.size() != 2 || !ParseInt(words[0], verb == "move" ? 0 : -limit, limit, &a) ||
        !ParseInt(words[1], verb == "move" ? 0 : -limit, limit, &b)) {
      *error = verb == "move" ? "move needs X Y (pixels)" : "wheel needs DX DY (-100..100 notches)";
      return false;
    }
    event.kind = verb == "move" ? ScriptEvent::Kind::kMove : ScriptEvent::Kind::kWheel;
    event.x = static_cast<int>(a);
    event.y = static_cast<int>(b);
    events->push_back(event);
  } else if (verb == "button" || verb == "click") {
    event.kind = ScriptEvent::Kind::kButton;
    event.button = words.empty() ? 0 : ButtonFromName(words[0]);
    const bool click = verb == "click";
    if (event.button == 0 || words.size() != (click ? 1u : 2u) ||
        (!click && words[1] != "down" && words[1] != "up")) {
      *error = click ? "click needs left, middle or right"
                     : "button needs left, middle or right, then down or up";
      return false;
    }
    // A click is down first; the same event is pushed again below with down cleared.
    event.down = click || words[1] == "down";
    events->push_back(event);
    if (click) {
      event.down = false;
      events->push_back(event);
    }
  } else if (verb == "key") {
    event.kind = ScriptEvent::Kind::kKey;
    event.usage = words.empty() ? 0 : UsbUsageFromKeyName(words[0]);
    if (event.usage == 0 || words.size() > 2 ||
        (words.size() == 2 && words[1] != "down" && words[1] != "up")) {
      *error = words.empty() || event.usage != 0
                   ? "key needs a key name (KeyA, Enter, ShiftLeft ...), then down, up or nothing"
                   : "unknown key name '" + words[0] + "'";
      return false;
    }
    if (words.size() == 2) {
      event.down = words[1] == "down";
      events->push_back(event);
    } else {
      event.down = true;
      events->push_back(event);
      event.down = false;
      events->push_back(event);
    }
  } else if (verb == "type") {
    // The text is the rest of the line after one separating space, spaces kept.
    const size_t start = line.find("type") + 4;
    // For "7 type H i" the verb is found at 2, start is 6 and the text is "H i". The first "type"
    // is the verb, since the time before it has passed as a number.
    const std::string text = start < line.size() ? line.substr(start + 1) : std::string();
    std::vector<KeyStroke> strokes;
    if (text.empty() || !KeyStrokesForText(text, &strokes, error)) {
      if (text.empty()) *error = "type needs some text";
      return false;
    }
    event.kind = ScriptEvent::Kind::kKey;
    for (const KeyStroke& stroke : strokes) {
      const auto key = [&](uint32_t usage, bool down) {
        event.usage = usage;
        event.down = down;
        events->push_back(event);
      };
      // Shift is pressed and let go around each stroke that needs it, so it never carries over to
      // the next character.
      if (stroke.shift) key(kUsbLeftShift, true);
      key(stroke.usage, true);
      key(stroke.usage, false);
      if (stroke.shift) key(kUsbLeftShift, false);
    }
  } else {
    *error = verb.empty() ? "a time needs an action after it"
                          : "unknown action '" + verb + "' (move, button, click, wheel, key, type)";
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first bad line. |events| then holds what the lines before it gave, not yet sorted.
bool ParseInputScript(const std::string& text, std::vector<ScriptEvent>* events,
                      std::string* error) {
  events->clear();
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    // Blank lines and comments are skipped but still counted, so the number in an error matches
    // the text.
    if (first == std::string::npos || line[first] == '#') continue;
    std::string why;
    if (!ParseLine(line.substr(first), events, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
  }
  // The sort has to be stable: a click's down and up share one time, as do all the strokes of a
  // typed text, and swapping them would leave a button or key held.
  std::stable_sort(events->begin(), events->end(),
                   [](const ScriptEvent& a, const ScriptEvent& b) { return a.at_ms < b.at_ms; });
  return true;
}

}  // namespace duvazedi
