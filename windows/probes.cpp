// The portable rules around the window, idle and drive probes.
#include "windows/probes.hpp"

#include "records/text/ascii.hpp"
#include "records/text/text.hpp"
#include "records/text/utf8.hpp"

namespace th::windows {
namespace {

// Converts text between UTF-16 and UTF-8, matches a foreground window against the user's ignore
// list and rules, and turns tick counts and drive-type codes into answers. A window is built by
// active_window_from; match_window first lets is_ignored veto it, then takes the first rule that
// fits. drive_storage_kind chains the drive helpers around drive_type_probe, the one system call
// made here. No state is kept between calls.
constexpr char32_t kReplacement = 0xFFFD;

// An empty part is found in every text, so both callers skip empty values before asking.
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string utf8_from_utf16(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // The bounds test comes before the look at the next unit, so a high half at the end counts as
    // lone. A pair gives one character: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      records::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only this unit is replaced; whatever follows a lone high half is read on its own in the
      // next round.
      records::append_utf8(out, kReplacement);
    } else {
      records::append_utf8(out, unit);
    }
  }
  return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const records::Utf8Sequence sequence = records::decode_utf8(text, i);
    if (!sequence.valid) {
      out += static_cast<char16_t>(kReplacement);
      // One byte is skipped whatever its sequence claimed, so decoding picks up again at the next
      // well-formed character; one broken sequence can give several U+FFFD.
      ++i;
      continue;
    }
    const char32_t c = sequence.value;
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
      // DE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += sequence.length;
  }
  return out;
}

std::string_view program_file_name(std::string_view image_path) {
  const std::size_t slash = image_path.find_last_of("\\/");
  // The result is a view into the argument and must not outlive it. A path ending in a separator
  // gives an empty name, which active_window_from treats as unknown.
  return slash == std::string_view::npos ? image_path : image_path.substr(slash + 1);
}

std::optional<ActiveWindow> active_window_from(std::string title, std::optional<std::string> image_path) {
  ActiveWindow window{std::move(title), std::nullopt};
  if (image_path && !image_path->empty()) {
    std::string_view name = program_file_name(*image_path);
    if (!name.empty()) window.app = std::string(name);
  }
  // Trimming serves this test only; the title is kept with its blanks.
  if (records::trim_ascii(window.title).empty() && !window.app) return std::nullopt;
  return window;
}

std::optional<std::string> active_window_key(const std::optional<ActiveWindow>& window) {
  if (!window) return std::nullopt;
  // Without a known program, the title "a.txt" gives "|a.txt".
  return window->app.value_or("") + "|" + window->title;
}

bool is_ignored(const ActiveWindow& window, const std::vector<records::TrackingIgnored>& ignored) {
  const std::string title = records::unicode_lowercase(window.title);
  const std::optional<std::string> app =
      window.app ? std::optional(records::unicode_lowercase(*window.app)) : std::nullopt;
  for (const records::TrackingIgnored& item : ignored) {
    const std::string value = records::unicode_lowercase(records::trim_ascii(item.value));
    if (value.empty()) continue;
    // An "exe" item never falls back to the title: with the program unknown it matches nothing.
    if (item.kind == "exe" ? app && *app == value : contains(title, value)) return true;
  }
  return false;
}

std::optional<records::RuleMatch> match_window(const ActiveWindow& window,
                                               const std::vector<records::TrackingIgnored>& ignored,
                                               const std::vector<records::TrackingRule>& rules) {
  if (is_ignored(window, ignored)) return std::nullopt;
  const std::string title = records::unicode_lowercase(window.title);
  for (const records::TrackingRule& rule : rules) {
    // The pattern is not trimmed: a pattern of blanks matches titles holding them.
    if (!rule.enabled || rule.app_pattern.empty()) continue;
    if (!contains(title, records::unicode_lowercase(rule.app_pattern))) continue;
    // Lower case is used for comparing only; the match carries the title and pattern as written.
    // The title stands in for a description that is absent, not for one that is empty.
    return records::RuleMatch{
        .task = window.title,
        .description = rule.default_description.value_or(window.title),
        .project_id = rule.default_project_id,
        .tag_ids = rule.default_tag_ids,
        .pattern = rule.app_pattern,
        .exe = window.app,
    };
  }
  return std::nullopt;
}

std::uint32_t idle_seconds_from_ticks(std::uint32_t now, std::uint32_t last_input) {
  // Unsigned subtraction wraps with the counter: now = 500 and last_input = 4294966796 differ by
  // 1000 ms, so 1 second.
  return static_cast<std::uint32_t>(now - last_input) / 1000u;
}

std::optional<std::string> drive_root_of(std::string_view path) {
  // The one prefix a path can still have once the start-up's network test
  // ("\\" and "//") has passed: a drive letter and a colon.
  if (path.size() < 2 || path[1] != ':') return std::nullopt;
  const char letter = path[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  // The letter's case is kept and the rest dropped: "c:data" gives "c:\".
  return std::string(path.substr(0, 2)) + "\\";
}

std::optional<std::string> storage_kind_of_drive_type(std::uint32_t code) {
  if (code == kDriveRemovable) return "removable";
  if (code == kDriveRemote) return "network";
  // Code 0, the answer of builds without the probe, ends here too.
  return std::nullopt;
}

std::optional<std::string> drive_storage_kind(std::string_view folder) {
  std::optional<std::string> root = drive_root_of(folder);
  if (!root) return std::nullopt;
  return storage_kind_of_drive_type(drive_type_probe(*root));
}

}  // namespace th::windows
