// Shortcut texts ("Ctrl+Shift+T") parsed into modifiers and an X key name.
#pragma once

#include <string>
#include <string_view>

#include "records/base/error.hpp"

namespace th::webview {

enum Modifier : unsigned {
  kShift = 1,
  kControl = 2,
  kAlt = 4,
  kSuper = 8,
};

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // X keysym name: "t", "F5", "space", "KP_5"
  bool operator==(const Accelerator&) const = default;
};

// Parts joined by "+", modifiers (any case; CommandOrControl and its short
// forms mean Ctrl on this platform) and then exactly one key: a letter, a
// digit, F1 to F24, a named key (Space, Enter, Left, PageUp, Num5, …) or one
// of the punctuation characters - = , . / ; ' ` [ ] \.
Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text: modifiers in the order Ctrl, Alt, Shift, Super, then the
// key name; two texts of the same shortcut give the same canonical text.
std::string canonical_text(const Accelerator& accelerator);

}  // namespace th::webview
