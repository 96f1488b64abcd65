// Shortcut texts: the page's forms, aliases of the modifiers, and the refusals.
#include <gtest/gtest.h>

#include "webview/accelerator.hpp"

namespace th::webview {
namespace {

// Feeds shortcut texts to parse_accelerator from two tables, one of texts that must parse and one
// of texts that must be refused. A parsed text is checked for its modifier bits, its key name and
// the form canonical_text builds, so different spellings of one shortcut must end in the same
// text. A refused text is checked for its whole error message.
TEST(Accelerator, ParsesThePagesShortcutTexts) {
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;
    const char* canonical;
  } cases[] = {
      {"Ctrl+Shift+T", kControl | kShift, "t", "Ctrl+Shift+t"},
      {"CommandOrControl+Shift+T", kControl | kShift, "t", "Ctrl+Shift+t"},
      {"CmdOrCtrl+K", kControl, "k", "Ctrl+k"},
      {"shift+ctrl+t", kControl | kShift, "t", "Ctrl+Shift+t"},
      {" Ctrl + Alt + Space ", kControl | kAlt, "space", "Ctrl+Alt+space"},
      {"Super+F12", kSuper, "F12", "Super+F12"},
      {"Alt+Num5", kAlt, "KP_5", "Alt+KP_5"},
      {"Ctrl+Up", kControl, "Up", "Ctrl+Up"},
      {"Ctrl+PageDown", kControl, "Next", "Ctrl+Next"},
      {"Ctrl+NumpadEnter", kControl, "KP_Enter", "Ctrl+KP_Enter"},
      {"Ctrl+Enter", kControl, "Return", "Ctrl+Return"},
      {"Ctrl+-", kControl, "minus", "Ctrl+minus"},
      {"Ctrl+\\", kControl, "backslash", "Ctrl+backslash"},
      {"Ctrl+`", kControl, "grave", "Ctrl+grave"},
      {"Ctrl+Plus", kControl, "plus", "Ctrl+plus"},
      {"Ctrl+KeyA", kControl, "a", "Ctrl+a"},
      {"Ctrl+Digit7", kControl, "7", "Ctrl+7"},
      {"Option+Meta+1", kAlt | kSuper, "1", "Alt+Super+1"},
      {"F5", 0, "F5", "F5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    // Stops the test before an empty result is dereferenced, so the rows after a failing one do
    // not run.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(canonical_text(*parsed), c.canonical);
  }
}

// The last part is the key and the parts before it must be modifiers, so "T+Ctrl" fails on "T". A
// plus sign only separates: "Ctrl++T" has an empty part in the middle.
TEST(Accelerator, RefusesWhatIsNoShortcut) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "an empty part"},
      {"   ", "an empty part"},
      {"Ctrl+", "an empty part"},
      {"Ctrl++T", "an empty part"},
      {"Ctrl+Shift", "no key after the modifiers"},
      {"T+Ctrl", "\"T\" is not a modifier"},
      {"Ctrl+A+B", "\"A\" is not a modifier"},
      {"Hyper+T", "\"Hyper\" is not a modifier"},
      {"Ctrl+F25", "unknown key \"F25\""},
      {"Ctrl+F0", "unknown key \"F0\""},
      {"Ctrl+Banana", "unknown key \"Banana\""},
      {"Ctrl+Ä", "unknown key \"Ä\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed.has_value());
    // The message quotes the text as given, with its blanks untrimmed.
    EXPECT_EQ(parsed.error().text(), std::string("invalid shortcut \"") + c.text + "\": " + c.reason);
  }
}

}  // namespace
}  // namespace th::webview
