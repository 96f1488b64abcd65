// Parsing of shortcut texts into modifier bits and X key names.
#include "webview/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "records/text/ascii.hpp"

namespace th::webview {
namespace {

// Reads shortcut texts such as "Ctrl+Shift+K" into modifier bits and one X key name, and writes
// them back in a single fixed form. parse_accelerator splits the text at each plus sign, looks up
// all parts but the last as modifiers and hands the last to key_name. Both tables are searched
// from the start with lower-cased text, so their entries must be lower case, while their order
// does not matter.
struct Name {
  std::string_view text;  // lower case
  std::string_view value;
};

// Several spellings share one value; "cmdorctrl" means control here. A value other than shift,
// control or alt is turned into the super bit by parse_accelerator, so a new kind of modifier
// needs a branch there too.
constexpr Name kModifiers[] = {
    {"alt", "alt"},
    {"cmd", "super"},
    {"cmdorcontrol", "control"},
    {"cmdorctrl", "control"},
    {"command", "super"},
    {"commandorcontrol", "control"},
    {"commandorctrl", "control"},
    {"control", "control"},
    {"ctrl", "control"},
    {"meta", "super"},
    {"option", "alt"},
    {"shift", "shift"},
    {"super", "super"},
    {"win", "super"},
};

// The plus key is listed only by its word, because the sign itself separates the parts and never
// reaches this table.
constexpr Name kKeys[] = {
    {"'", "apostrophe"},
    {",", "comma"},
    {"-", "minus"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"=", "equal"},
    {"[", "bracketleft"},
    {"\\", "backslash"},
    {"]", "bracketright"},
    {"`", "grave"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"arrowup", "Up"},
    {"backquote", "grave"},
    {"backslash", "backslash"},
    {"backspace", "BackSpace"},
    {"bracketleft", "bracketleft"},
    {"bracketright", "bracketright"},
    {"comma", "comma"},
    {"del", "Delete"},
    {"delete", "Delete"},
    {"down", "Down"},
    {"end", "End"},
    {"enter", "Return"},
    {"equal", "equal"},
    {"esc", "Escape"},
    {"escape", "Escape"},
    {"home", "Home"},
    {"insert", "Insert"},
    {"left", "Left"},
    {"minus", "minus"},
    {"numpadenter", "KP_Enter"},
    {"pagedown", "Next"},
    {"pageup", "Prior"},
    {"pause", "Pause"},
    {"period", "period"},
    {"plus", "plus"},
    {"printscreen", "Print"},
    {"quote", "apostrophe"},
    {"return", "Return"},
    {"right", "Right"},
    {"semicolon", "semicolon"},
    {"slash", "slash"},
    {"space", "space"},
    {"tab", "Tab"},
    {"up", "Up"},
};

// Tries single characters, physical codes, keypad digits and function keys before the table.
// Letters come back in lower case, so "K" and "KeyK" both give "k".
std::optional<std::string> key_name(std::string_view part) {
  const std::string name = records::ascii_lower(part);
  // The cast matters because isalpha is undefined for negative char values, which bytes outside
  // ASCII can be.
  if (name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) return name;
  if (name.size() == 1 && std::isdigit(static_cast<unsigned char>(name[0]))) return name;
  // The page's physical key codes: KeyA, Digit5, Numpad5 / Num5.
  if (name.size() == 4 && name.starts_with("key") && std::isalpha(static_cast<unsigned char>(name[3]))) {
    return name.substr(3);
  }
  if (name.size() == 6 && name.starts_with("digit") && std::isdigit(static_cast<unsigned char>(name[5]))) {
    return name.substr(5);
  }
  for (std::string_view prefix : {"numpad", "num"}) {
    // The exact length keeps the prefixes apart: "num5" matches only the second, and "numpad12"
    // matches neither.
    if (name.size() == prefix.size() + 1 && name.starts_with(prefix) &&
        std::isdigit(static_cast<unsigned char>(name.back()))) {
      return "KP_" + name.substr(prefix.size());
    }
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most two digits get here, so stoi can neither fail nor overflow.
    const int number = std::stoi(name.substr(1));
    // "f24" passes; "f25" is out of range, and "f05" is refused for its leading zero.
    if (number >= 1 && number <= 24 && name[1] != '0') return "F" + name.substr(1);
    return std::nullopt;
  }
  for (const Name& key : kKeys) {
    if (key.text == name) return std::string(key.value);
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  const auto invalid = [&](std::string_view reason) {
    return fail_message("invalid shortcut \"" + std::string(text) + "\": " + std::string(reason));
  };
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (true) {
    const auto plus = rest.find('+');
    // Spaces around the signs are dropped, so "Ctrl + K" works. Without a plus sign the whole rest
    // is taken, so even an empty text yields one part, which is then refused as empty.
    parts.push_back(records::trim_ascii(rest.substr(0, plus)));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  Accelerator accelerator;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    // Also catches a doubled sign: "Ctrl++" splits into "Ctrl" and two empty parts.
    if (part.empty()) return invalid("an empty part");
    const bool last = i + 1 == parts.size();
    const std::string name = records::ascii_lower(part);
    const auto modifier = std::find_if(std::begin(kModifiers), std::end(kModifiers),
                                       [&](const Name& entry) { return entry.text == name; });
    if (modifier != std::end(kModifiers)) {
      if (last) return invalid("no key after the modifiers");
      const unsigned bit = modifier->value == "shift"     ? kShift
                           : modifier->value == "control" ? kControl
                           : modifier->value == "alt"     ? kAlt
                                                          : kSuper;
      // Naming a modifier twice, as in "Ctrl+Control+K", leaves the bits unchanged.
      accelerator.modifiers |= bit;
      continue;
    }
    // The key has to come last, so "K+Ctrl" is refused at "K".
    if (!last) return invalid("\"" + std::string(part) + "\" is not a modifier");
    auto key = key_name(part);
    if (!key) return invalid("unknown key \"" + std::string(part) + "\"");
    // Reached only for the last part, so a successful result has exactly one key.
    accelerator.key = std::move(*key);
  }
  return accelerator;
}

// The modifier order is fixed and aliases are already gone, so "shift+cmd+K" and
// "Super+Shift+KeyK" both give "Shift+Super+k". The key is written by its X name: "Ctrl+Enter"
// becomes "Ctrl+Return".
std::string canonical_text(const Accelerator& accelerator) {
  std::string text;
  if (accelerator.modifiers & kControl) text += "Ctrl+";
  if (accelerator.modifiers & kAlt) text += "Alt+";
  if (accelerator.modifiers & kShift) text += "Shift+";
  if (accelerator.modifiers & kSuper) text += "Super+";
  return text + accelerator.key;
}

}  // namespace th::webview
