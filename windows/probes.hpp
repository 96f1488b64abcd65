// The active-window, idle, sound and drive-type probes: the portable rules
// around them and the system calls behind one narrow interface, whose body
// the build picks (Win32 on Windows, the fixed answers everywhere else).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/tracking_rules.hpp"

namespace th::windows {

// The foreground window: its title as the system gives it and the file name
// of the program that owns it, when that could be read.
struct ActiveWindow {
  std::string title;
  std::optional<std::string> app;
  bool operator==(const ActiveWindow&) const = default;
};

// Window titles are read into this many UTF-16 units (so at most one fewer
// come back); program image paths into this many.
inline constexpr std::size_t kTitleBufferUnits = 512;
inline constexpr std::size_t kImagePathBufferUnits = 1024;

// UTF-16 units as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);
// UTF-8 as UTF-16 units; ill-formed bytes become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// The part of an image path after its last "\" or "/".
std::string_view program_file_name(std::string_view image_path);

// The probe's answer from what the system gave: the title and, when the
// process could be queried, its image path. None when the title is blank and
// no program name is known.
std::optional<ActiveWindow> active_window_from(std::string title, std::optional<std::string> image_path);

// "program|title", the program empty when unknown; none without a window.
std::optional<std::string> active_window_key(const std::optional<ActiveWindow>& window);

// Whether the user's ignore list leaves this window alone: "exe" items match
// the lower-cased program name exactly, every other kind is a piece of the
// lower-cased title; items blank after trimming match nothing.
bool is_ignored(const ActiveWindow& window, const std::vector<records::TrackingIgnored>& ignored);

// The first enabled rule, in the order given, whose lower-cased pattern the
// lower-cased title contains; none when the window is ignored or none does.
std::optional<records::RuleMatch> match_window(const ActiveWindow& window,
                                               const std::vector<records::TrackingIgnored>& ignored,
                                               const std::vector<records::TrackingRule>& rules);

// Whole seconds between two readings of the 32-bit millisecond tick counter,
// right across its wrap.
std::uint32_t idle_seconds_from_ticks(std::uint32_t now, std::uint32_t last_input);

// The drive root ("C:\") that a path's drive prefix names; none without one.
std::optional<std::string> drive_root_of(std::string_view path);

// The drive-type codes the system answers that give a storage warning.
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveRemote = 4;
// "removable" or "network" for those codes; none for every other.
std::optional<std::string> storage_kind_of_drive_type(std::uint32_t code);

// The system calls. The Windows build asks Win32; other builds answer as a
// system without these facilities: no window, 0 idle seconds, silence and
// an unknown drive type.
std::optional<ActiveWindow> active_window_probe();
std::uint32_t idle_seconds();
void play_system_sound();
std::uint32_t drive_type_probe(std::string_view root);

// The drive-type step of the storage warning: the kind for a data folder by
// the type of drive its prefix names; none off Windows or for local drives.
std::optional<std::string> drive_storage_kind(std::string_view folder);

}  // namespace th::windows
