#include "tools/client/input_script.h"

#include <gtest/gtest.h>

namespace duvazedi {
namespace {

// Prints only the fields that the event's kind uses. The usage has six hex digits, so Enter reads
// 070028: page 7, usage 28.
std::string Describe(const ScriptEvent& e) {
  const std::string at = std::to_string(e.at_ms) + " ";
  switch (e.kind) {
    case ScriptEvent::Kind::kKey: {
      char usage[16];
      snprintf(usage, sizeof(usage), "%06X", e.usage);
      return at + "key " + usage + (e.down ? " down" : " up");
    }
    case ScriptEvent::Kind::kMove:
      return at + "move " + std::to_string(e.x) + "," + std::to_string(e.y);
    case ScriptEvent::Kind::kButton:
      return at + "button " + std::to_string(e.button) + (e.down ? " down" : " up");
    case ScriptEvent::Kind::kWheel:
      return at + "wheel " + std::to_string(e.x) + "," + std::to_string(e.y);
  }
  return "?";
}

// A parse failure is reported with its error but does not stop the test.
std::vector<std::string> Parse(const std::string& text) {
  std::vector<ScriptEvent> events;
  std::string error;
  EXPECT_TRUE(ParseInputScript(text, &events, &error)) << error;
  std::vector<std::string> out;
  for (const ScriptEvent& e : events) out.push_back(Describe(e));
  return out;
}

TEST(InputScriptTest, EveryActionInTimeOrder) {
  EXPECT_EQ((std::vector<std::string>{"0 move 10,20", "5 button 1 down", "6 button 1 up",
                                      "10 button 3 down", "10 button 3 up", "20 wheel 0,-2",
                                      "30 key 070028 down", "30 key 070028 up",
                                      "40 key 0700E1 down", "50 key 0700E1 up"}),
            Parse("# comment\n"
                  "\n"
                  "20 wheel 0 -2\n"
                  "   0 move 10 20\r\n"
                  "5 button left down\n"
                  "6 button left up\n"
                  "10 click right\n"
                  "30 key Enter\n"
                  "40 key ShiftLeft down\n"
                  "50 key ShiftLeft up\n"));
}

TEST(InputScriptTest, TypeKeepsSpacesAndShiftsCapitals) {
  EXPECT_EQ((std::vector<std::string>{"7 key 0700E1 down", "7 key 07000B down", "7 key 07000B up",
                                      "7 key 0700E1 up", "7 key 07002C down", "7 key 07002C up",
                                      "7 key 07000C down", "7 key 07000C up"}),
            Parse("7 type H i\n"));
}

TEST(InputScriptTest, BadLinesAreNamed) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {Case{"x move 1 2", "line 1: 'x' is no time"},
                 Case{"\n-5 move 1 2", "line 2: '-5' is no time"},
                 Case{"1 move 1", "line 1: move needs X Y"}, Case{"1 move -1 2", "move needs X Y"},
                 Case{"1 wheel 0 1000", "wheel needs DX DY"}, Case{"1 button left", "button needs"},
                 Case{"1 click up", "click needs"}, Case{"1 key Nope", "unknown key name 'Nope'"},
                 Case{"1 key KeyA sideways", "key needs"}, Case{"1 type", "type needs some text"},
                 Case{"1 type \xc3\xa9", "a US keyboard has no key"},
                 Case{"1 dance", "unknown action 'dance'"}, Case{"1", "a time needs an action"}}) {
    std::vector<ScriptEvent> events;
    std::string error;
    EXPECT_FALSE(ParseInputScript(c.text, &events, &error)) << c.text;
    EXPECT_NE(std::string::npos, error.find(c.error)) << c.text << ": " << error;
  }
}

}  // namespace
}  // namespace duvazedi
